// Runtime security configuration: the process-wide switches and the sandbox tables read once at
// start-up from the installation's "configRuntime.json" in the "!cfg" directory: the whitelist
// and console switches, the secured-environment switch, the sandbox directory entries used by the
// path check, the spawn rules of the command whitelist (comm/whitelist.h) and the volume table
// (foundation/designation.h Vvolume / Vlvol).
#pragma once

#include <cstdint>

#include "foundation/regex.h"

// Patterns and extensions one directory entry holds.
inline constexpr int SECPATH_MAX_PATTERNS = 17;
inline constexpr int SECPATH_MAX_EXTENSIONS = 17;
// Volumes the configuration may define (entries 1 to 15 of the volume table).
inline constexpr int SECURITY_MAX_VOLUMES = 15;

// A sandbox directory entry. A table of them ends with an entry whose path is null.
struct s_secpath {
    const char* path;  // directory prefix the entry covers
    char volume;       // volume letter, 0 for none
    int path_length = 0;
    int pattern_count = 0;  // 0: any rest of the path is covered
    const char* patterns[SECPATH_MAX_PATTERNS] = {};
    // Compiled patterns; one left null (the load failed before reaching it) matches nothing.
    TRex* compiled[SECPATH_MAX_PATTERNS] = {};
    int extension_count = 0;  // 0: no file, directories only; a first "*": every extension
    const char* extensions[SECPATH_MAX_EXTENSIONS] = {};
    bool secured = false;   // counts for checks at level 2
    bool writable = false;  // modes that write ("w", "a", "+") are allowed
};

// Switches, with their values before the file is read.
extern bool IsWhitelistDisabled;  // false; true: the path and command checks accept everything
extern int AllowConsole;          // 0; whether the client may switch the whitelist off
extern int SecuredEnv;            // 1; the secured-environment switch
// Bounds on what one request may spend, each a whole number from 1 in the file:
// "requestSteps", the evaluation work of the conditions one read tests (2^26 steps, at most
// REQUEST_STEPS_MAX); "requestMilliseconds", its time (10,000 ms, at most
// REQUEST_MILLISECONDS_MAX); "commandOutputBytes", the output a command-output table spools (1 GiB).
inline constexpr int64_t REQUEST_STEPS_MAX = int64_t{1} << 40;
inline constexpr int64_t REQUEST_MILLISECONDS_MAX = INT32_MAX;
extern int64_t Request_steps;
extern int64_t Request_milliseconds;
extern int64_t Spool_limit;
// The directory table, null when the configuration has none. Tables stay for the process's life.
extern const s_secpath* Secured_path;

// Reads the configuration once: switches, directory table, spawn rules (installed and compiled
// through compile_spawn) and volumes. Returns 0 or minus an engine error code; a file that is
// missing, empty or unreadable leaves every default, one that does not parse leaves them too and
// gives 0. A directory entry with more than 17 patterns or extensions is left out of the table
// with error 26 while the rest loads.
int load_system_security();
