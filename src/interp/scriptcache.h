// The process-wide script cache: one entry per script name looked up, holding where its compiled
// file was found, its timestamp, its load status and, once loaded, the program. It bounds the
// number of entries and of loaded programs (Prgmax), counts the holders of each program so that
// programs in use are never freed, and answers the statistics, dump and invalidation functions.
#pragma once

#include <cstdint>

#include "foundation/cachemgmt.h"
#include "foundation/foldertime.h"
#include "store/grctx.h"
#include "values/result.h"

struct s_chf;

struct s_cachedGrammar {
    char* name;               // the key, whole
    s_chf* source;            // the compiled file in its folder; null when not found
    s_chf* localCopy;         // its copy in the local files cache; null when that cache is off
    int status;               // 0 or more: usable; otherwise minus the error met
    s_CacheFolder* folder;    // folder record of the local files cache; null when it is off
    uint64_t timestamp;       // timestamp of the file loaded or compared with
    int checkMode;            // 0 nothing pending, 1 to be checked, 2 to be reloaded
    grctx* program;           // null while not loaded
};

extern CacheManagement<s_cachedGrammar> CachedScripts;
// Cache entries holding a loaded program.
extern int PrgLoaded;

// A new entry named `name` in the "tvlCache" group, every other field empty; null (error
// recorded) when memory runs out.
s_cachedGrammar* newCachedGrammar(const char* name);
// A designation record in the "tvlCache" group; null (error recorded) when memory runs out.
s_chf* newCachedChf();
void freeCachedChf(s_chf*& chf);

// Frees the entry's program (its group's release hook erases the entry's node); the result of
// freeing the group.
int prg_free(s_cachedGrammar* entry);
// Removes and frees an entry: 1, or 0 when its program is kept (nothing changes).
int removeTvl(s_cachedGrammar* entry);
// Frees the entry's program, name, designations, local copy file and record; entry becomes null.
void freeTvl(s_cachedGrammar*& entry);
// Release hook of every loaded program's group: erases the nodes whose program lives there. 0.
int removeCachedScriptCallback(uint32_t group);

int getTvlmpr();

// Writes the cache as a CSV file "tvl_cache_<pid>_<n>.tra" of the "!tmp" volume; its physical
// path goes to out (256 bytes). 0 or minus the error.
int dumptvl(char* out);

// progcan 143, progsiz 144, progusd 145, progldd 146.
int prgfn_f(res_u* value, grctx* program, s_exp* cell);
// pushscript 205 and pullscript 207.
int pushscript_f(res_u* value, grctx* program, s_exp* cell);
int pullscript_f(res_u* value, grctx* program, s_exp* cell);
// pullobject 206: frees the loaded class named by the file argument once its program is no
// longer kept.
int pullobject_f(res_u* value, grctx* program, s_exp* cell);
