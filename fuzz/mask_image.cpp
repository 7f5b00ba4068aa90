// Fuzz target: the bytes as a compiled mask file of the current folder, opened as a mask page.
// The first byte chooses whether the open reads the abbreviation from the file's header (even) or
// names it (odd); the rest is the file. Properties: every zone, table, column and variable record
// the open built points inside the page's arrays and names a cell of the mask program, and the
// flag maps cover every variable's bytes. The page is freed after each input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "comm/classes.h"
#include "eval/calc.h"
#include "foundation/cbu.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "server/security.h"
#include "store/toktab.h"
#include "support.h"
#include "ui/mkges.h"
#include "values/varan.h"

namespace {

constexpr const char* FOLDER = "FZ";

bool start() {
    tvlfuzz::start();
    int v = 0, s = 0;
    if (iniTokTab() < 0 || obj_ini_malloc(1 << 16) < 0 || cbu_ini(512) < 0 || ini_var(&v, &s) < 0)
        tvlfuzz::property_failed("mask_image", "start-up");
    Calculator = general_calculator();
    Calc_max_steps = 100000;
    // The mask lies in the harness's own folder, which no sandbox entry covers.
    IsWhitelistDisabled = true;
    std::filesystem::create_directories(std::filesystem::path(FOLDER) / "ECR");
    std::snprintf(Vnomap[0], sizeof Vnomap[0], "%s", FOLDER);
    Vnomap[1][0] = 0;
    raz_err();
    return true;
}

bool cell_inside(const mkpg& p, int cell) {
    return cell > 0 && static_cast<uint32_t>(cell) <= p.program.gr_exp.gc_cmx;
}

bool var_inside(const mkpg& p, const s_mkv* v) {
    return v >= p.vars && v < p.vars + p.var_count && v->var != nullptr &&
           v->map_offset + v->var->dim / 8 + 1 <= p.map_size;
}

void check_page(const mkpg& p) {
    for (int k = 0; k < p.zone_count; ++k) {
        const mkzn& z = p.zones[k];
        if (!cell_inside(p, z.cell)) tvlfuzz::property_failed("mask_image", "zone cell outside the program");
        if (!var_inside(p, z.var)) tvlfuzz::property_failed("mask_image", "zone variable outside the page");
        if (z.kind == ZONE_KIND_TABLE && (z.mk_ind < 1 || z.mk_ind > p.table_count))
            tvlfuzz::property_failed("mask_image", "table zone naming no table");
    }
    for (int t = 0; t < p.table_count; ++t) {
        const mktbl& table = p.tables[t];
        if (table.t_ncol > 0 && (table.columns < p.columns ||
                                 table.columns + table.t_ncol > p.columns + p.column_count))
            tvlfuzz::property_failed("mask_image", "table columns outside the page");
    }
    for (int c = 0; c < p.column_count; ++c)
        if (!cell_inside(p, p.columns[c].cell) || !var_inside(p, p.columns[c].var))
            tvlfuzz::property_failed("mask_image", "column outside the page");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = start();
    (void)started;
    if (size < 1) return 0;
    tvlfuzz::next_input();
    {
        std::ofstream out(std::filesystem::path(FOLDER) / "ECR" / "FZ.msk", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    mkpg request{};
    std::snprintf(request.name, sizeof request.name, "FZ");
    if ((data[0] & 1) != 0) std::snprintf(request.abbrev, sizeof request.abbrev, "FZ");
    if (cmifnot(&request, 1, 0) == 0) {
        if (request.slot < 1 || request.slot > MASK_PAGES || Pg[request.slot].slot != request.slot)
            tvlfuzz::property_failed("mask_image", "an open without its page");
        check_page(Pg[request.slot]);
    }
    c_noma(0, 1, 0);
    raz_err();
    return 0;
}
