// Fuzz target: the bytes as a folder's parameter file "APL.ini" (folder "out" of the fixture's
// root), run twice: by get_apl_ref, which reads the reference folder, and by extsup, which runs
// every system-variable assignment of the file. Properties: get_apl_ref leaves the folder map,
// its hosts and the accessor of tvlmother as they were, and gives the last entry of the run of
// names of the reference map from entry 0, never more than 12 characters; extsup leaves the
// reference map as it was and changes only folder-map entries 1 to 8, each to an empty name or
// to "demo", the one folder whose ".users" file exists (volume A); and neither evaluates more
// than literals and the arithmetic of a constant index: no variable is read, no built-in runs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "comm/classes.h"
#include "comm/sysvar.h"
#include "eval/calc.h"
#include "foundation/cbu.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/toktab.h"
#include "support.h"
#include "tables/foldermap.h"
#include "tables/tabsysvar.h"
#include "tables/zqsm.h"
#include "values/result.h"

namespace {

constexpr int TVLMBM = 69;
constexpr int TVLTMS = 71;

[[noreturn]] void broken(const char* property) {
    std::fprintf(stderr, "apl_file: %s\n", property);
    std::abort();
}

// The general evaluation table, and the one the runs use: every cell goes through `watched`.
calc_fn General[CALC_SLOTS];
calc_fn Watched[CALC_SLOTS];

int watched(res_u* value, grctx* program, s_exp* cell) {
    switch (cell->code) {
    case 256:  // minus sign
    case 258:  // +
    case 259:  // -
    case 260:  // *
    case 261:  // /
    case 302:  // Integer literal
    case 306:  // text literal
    case 386:  // 64-bit Integer literal
        return General[cell->code](value, program, cell);
    default:
        std::fprintf(stderr, "apl_file: cell code %d evaluated\n", cell->code);
        broken("a parameter file ran more than literals and arithmetic");
    }
}

bool start() {
    tvlfuzz::start();
    int v = 0, s = 0;
    if (iniTokTab() < 0 || obj_ini_malloc(1 << 16) < 0 || cbu_ini(512) < 0 ||
        ini_var(&v, &s) < 0)
        broken("start-up");
    std::copy_n(general_calculator(), CALC_SLOTS, General);
    std::fill_n(Watched, CALC_SLOTS, watched);
    Calculator = Watched;
    Calc_max_steps = 100000;
    if (st_sys(TVLMOTHER, Vnomap[1], TYP_CHAR, 13, 8, io_map) < 0 ||
        st_sys(TVLMBM, &Mbfnbb, TYP_INTEGER, 4, 1, io_mbm) < 0 ||
        st_sys(TVLTMS, Vtvltms, TYP_CHAR, 254, 1, io_tms) < 0)
        broken("system variables");
    raz_err();
    return true;
}

struct maps {
    char folders[FOLDER_ENTRIES][FOLDER_NAME_SIZE];
    char hosts[FOLDER_ENTRIES][255];
    char references[FOLDER_ENTRIES][FOLDER_NAME_SIZE];
};

maps now() {
    maps m;
    std::memcpy(m.folders, Vnomap, sizeof m.folders);
    std::memcpy(m.hosts, Hstapl, sizeof m.hosts);
    std::memcpy(m.references, VRefnomap, sizeof m.references);
    return m;
}

void restore(const maps& m) {
    std::memcpy(Vnomap, m.folders, sizeof m.folders);
    std::memcpy(Hstapl, m.hosts, sizeof m.hosts);
    std::memcpy(VRefnomap, m.references, sizeof m.references);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = start();
    (void)started;
    if (size > 1 << 16) return 0;
    tvlfuzz::next_input();
    std::ofstream(tvlfuzz::root() + "/out/APL.ini", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::strcpy(Vnomap[0], "out");
    const maps before = now();
    const var_accessor normal = sysvar(TVLMOTHER)->accessor;

    char out[FOLDER_NAME_SIZE + 3];
    std::memset(out, 'x', sizeof out);
    if (get_apl_ref("", "out", out) < 0) broken("get_apl_ref failed with tvlmother present");
    if (std::memcmp(out + FOLDER_NAME_SIZE, "xxx", 3) != 0) broken("write past the name");
    if (strnlen(out, FOLDER_NAME_SIZE) > 12) broken("reference name not terminated");
    int last = -1;
    while (last < 8 && VRefnomap[last + 1][0] != 0) ++last;
    if (std::strcmp(out, last < 0 ? "" : VRefnomap[last]) != 0) broken("wrong reference");
    const maps read = now();
    if (std::memcmp(read.folders, before.folders, sizeof read.folders) != 0 ||
        std::memcmp(read.hosts, before.hosts, sizeof read.hosts) != 0)
        broken("get_apl_ref changed the folder map");
    if (sysvar(TVLMOTHER)->accessor != normal) broken("accessor not put back");
    if (Errtvl != 0) broken("error left recorded by get_apl_ref");

    extsup(nullptr, "out", nullptr, 0);
    const maps ran = now();
    if (std::memcmp(ran.references, read.references, sizeof ran.references) != 0)
        broken("extsup changed the reference map");
    for (int i = 0; i < FOLDER_ENTRIES; ++i) {
        if (std::memcmp(ran.folders[i], read.folders[i], FOLDER_NAME_SIZE) == 0) continue;
        if (i == 0 || i == 9) broken("extsup changed a folder-map entry outside tvlmother");
        if (ran.folders[i][0] != 0 && std::strcmp(ran.folders[i], "demo") != 0)
            broken("a folder without a readable .users file entered the folder map");
    }
    if (Errtvl != 0) broken("error left recorded by extsup");
    restore(before);
    return 0;
}
