// Memory dump: the whole STANDARD group table as a semicolon-separated text file in "!tmp".
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "foundation/designation.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"

namespace {

// Category names as the dump prints them (the misspellings are the file format's).
constexpr const char* CATEGORY_NAMES[22] = {
    "Server", "Scripts", "Menus", "Tables", "Masks", "Variables", "Miscelleanous buffers",
    "Report", "Stack buffers", "Screens/Windows", "Libelles", "Oracle buffers", "-",
    "Debug buffers", "-", "-", "Communications", "Printers", "Sreen buffers", "Help windows",
    "Sequential files", "Classes"};

int dump_number = 0;  // number of the next dump of this process

// The program's name: the command of the process after its last "/", cut at its first ".".
std::string program_name() {
    std::string command = "tovrel";
    if (FILE* f = fopen("/proc/self/cmdline", "re")) {
        char buf[256] = {};
        const size_t n = fread(buf, 1, 255, f);
        fclose(f);
        if (n > 0) command.assign(buf, strnlen(buf, n));
    }
    std::string name = command.substr(command.find_last_of('/') + 1);
    if (name.size() > 254) name.resize(254);
    return name.substr(0, name.find('.'));
}

}  // namespace

void tvg_dump() {
    using tvl::log::GENERAL;
    tvl::log::trace(GENERAL, "tvg_dump");
    const std::string base = "memory_" + program_name() + "_" + std::to_string(getpid()) + "_" +
                             std::to_string(dump_number++) + ".tra";
    char path[1024];
    getTempPath(base.c_str(), sizeof path, path);
    tvl::log::trace(GENERAL, "memory dumped in %s", path);
    FILE* f = tvl::log::open_private_file(path, false);
    if (f == nullptr) return;

    const tvg::memory& m = tvlcMem();
    const char* header = "group;category;destination;used;kept;releasable;size";
    fprintf(f, "%s\n", header);
    tvl::log::trace(GENERAL, "%s", header);
    char line[400];
    for (int slot = 1; slot < TVG_SLOTS; ++slot) {
        const s_grp& g = m.groups[slot];
        char category[8];
        const char* category_name = category;
        if (g.category < std::size(CATEGORY_NAMES))
            category_name = CATEGORY_NAMES[g.category];
        else
            snprintf(category, sizeof category, "%u", g.category);
        snprintf(line, sizeof line, "%d;%s;%s;%d;%d;%d;%u", slot, category_name, g.name,
                 (g.flags & TVG_INUSE) ? 1 : 0, (g.flags & TVG_KEPT) ? 1 : 0,
                 m.isReleasable(slot) ? 1 : 0, static_cast<unsigned>(g.used));
        fprintf(f, "%s\n", line);
        tvl::log::trace(GENERAL, "%s", line);
    }
    snprintf(line, sizeof line, "\nMaxmem : %u, Memuse : %u", m.limit, m.used);
    fprintf(f, "%s\n", line);
    tvl::log::trace(GENERAL, "%s", line);
    fclose(f);
}
