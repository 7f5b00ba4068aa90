// Command whitelist: the spawn entries of the runtime configuration, each a pattern that a whole
// command line must match and what the entry then allows (program path, arguments to check).
#pragma once

#include "foundation/regex.h"

// Argument positions an entry can list; unused positions are 0, and a 0 ends the list.
inline constexpr int SPAWN_MAX_PARAMS = 10;

// One whitelist entry; a list of them ends with an entry whose pattern is null. The texts are
// owned by whoever builds the list and must live as long as it is installed.
struct s_sspawn {
    const char* pattern;  // whole-command pattern; null ends the list, empty never matches
    int pattern_length;
    const char* path;     // program path admitted; "*" admits any program
    int path_length;      // leading characters of path that the checker compares
    int params[SPAWN_MAX_PARAMS];  // 1-based argument positions to pass the sandbox path check
    const char* modes;    // one character per listed position: 'w' write access, else read
    TRex* compiled;       // set by compile_spawn
};

// The installed list, null until compile_spawn installs one.
extern s_sspawn* white_list;

// Installs list as white_list, then compiles its patterns in order; 0, or minus the error (5 for a
// pattern that does not compile: the entries after it stay uncompiled).
int compile_spawn(s_sspawn* list);
// 1 when an entry's pattern matches the whole command, with the first such entry's path, path
// length, argument positions and modes written to the outputs; 0 (outputs untouched) otherwise.
int accept_spawn(const char* command, const char** path, int* path_length, const int** params,
                 const char** modes);
