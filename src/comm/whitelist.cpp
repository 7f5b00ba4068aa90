// Command whitelist: compiles the spawn entries' patterns and finds the first entry whose pattern
// matches a whole command line.
#include "comm/whitelist.h"

#include "foundation/errors.h"
#include "foundation/log.h"

s_sspawn* white_list = nullptr;

int compile_spawn(s_sspawn* list) {
    if (list == nullptr) return err_tvl(26, "%s:%d.%s", "src/spawn_sandbox", 12, "compile_spawn");
    // Installed first, so that the list in place is the one given even when a pattern fails.
    white_list = list;
    for (s_sspawn* entry = list; entry->pattern != nullptr; ++entry) {
        if (entry->pattern[0] == '\0' || entry->compiled != nullptr) continue;
        const char* error = "";
        entry->compiled = trex_compile(entry->pattern, &error);
        if (entry->compiled == nullptr)
            return err_tvl(5, "COMPILE FAILED %s: %s\n", entry->pattern, error);
    }
    return 0;
}

int accept_spawn(const char* command, const char** path, int* path_length, const int** params,
                 const char** modes) {
    const s_sspawn* found = nullptr;
    for (const s_sspawn* entry = white_list; entry != nullptr && entry->pattern != nullptr; ++entry) {
        tvl::log::trace(tvl::log::SANDBOX, "pattern:%s", entry->pattern);
        if (entry->compiled != nullptr && trex_match(entry->compiled, command) == 1) {
            found = entry;
            break;
        }
    }
    if (found != nullptr) {
        *path = found->path;
        *path_length = found->path_length;
        *params = found->params;
        *modes = found->modes;
    }
    tvl::log::trace(tvl::log::SANDBOX, "accept_spawn(%s) %s", command, found != nullptr ? "OK" : "NOK");
    return found != nullptr ? 1 : 0;
}
