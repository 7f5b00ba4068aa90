// Finding compiled scripts through the folder list and loading them through the script cache.
#pragma once

#include <cstdint>

#include "interp/scriptcache.h"

// Looks the name up in the cache, or resolves DIRECTORY/NAME.tvl through the current folder list
// and caches the entry when the file exists. The entry's status (0 or more), or a negative error:
// a missing file is error 20 "The file <canonical path> was not found" (status -20, nothing
// raised when `silent`). *entry receives the cached entry, or, after a failure, null: a failed
// lookup is never cached and leaves nothing behind.
int findTvl(const char* name, const char* directory, CacheManagement<s_cachedGrammar>& cache,
            s_cachedGrammar** entry, bool silent);
// The silent lookup of a treatment script (directory TRT): -20 without an error when missing.
int findScript(const char* name, const char* directory, s_cachedGrammar** entry);
// Hands out the program of the script, loading or reloading it as its entry asks, with its use
// count raised and its group kept (release it with prunus). 0 or more, or minus the error; a
// failed load leaves no entry and no program behind. `flag` is not used.
int loadTvl(const char* name, const char* directory, CacheManagement<s_cachedGrammar>& cache,
            grctx** program, int flag);
// Where a script's name led the last time it was looked up: while the script cache shows the same
// stamp, no node was added or erased since, so the name still leads to the entry (stamps are
// never shared between caches). Kept by a caller that names the same script again and again.
struct script_hint {
    uint64_t stamp = 0;
    s_cachedGrammar* entry = nullptr;
};
// prg_load of a script whose name led to hint->entry before, when the hint still holds: the
// name is not looked up again; *hint is brought up to date.
int prg_load(const char* script, script_hint* hint, grctx** program);
// Stores a timestamp other than 0 in the entry.
void setTimestamp(s_cachedGrammar* entry, uint64_t timestamp);
