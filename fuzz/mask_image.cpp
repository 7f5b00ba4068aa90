// Fuzz target: the bytes as a compiled mask file of the current folder, opened as a mask page.
// The first byte chooses whether the open reads the abbreviation from the file's header (even) or
// names it (odd); the rest is the file. Properties: every zone, table, column and variable record
// the open built points inside the page's arrays and names a cell of the mask program, and the
// flag maps cover every variable's bytes. The open page is then sent to a client of protocol
// version 1 on a memory channel whose answers to the attach requests are the input's bytes, and
// attached to a window with its tab, help texts and block titles: every identifier the answers
// make stays inside its record with its zero end, the block table holds no more blocks than the
// program has cells, and the records still point inside the page. A refused open leaves no page
// and no group behind. The page is freed after each input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "interp/uiservices.h"
#include "support.h"
#include "ui/mkges.h"
#include "ui/mkload.h"
#include "ui/uireq.h"
#include "values/varan.h"

namespace {

constexpr const char* FOLDER = "FZ";

bool start() {
    tvlfuzz::start_mask_pages("mask_image", FOLDER);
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

bool ends_inside(const char* text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

constexpr int CLIENT = 1;

// Sends the page to an old client that answers with the input's bytes.
void load_into_old_client(int slot, const uint8_t* answers, size_t n) {
    static tvlfuzz::memory_channel channel(CLIENT);
    channel.load(answers, n, 1);
    Tcomid = CLIENT;
    iniCreateTable();
    mk_fnd(slot);
    // Then attached to a window as a page is shown: the root block, the tab, the help texts and
    // the block titles.
    char tab[3];
    mskrat(1, 0x10000, "W", slot);
    gtcbog(0x10000, slot, tab);
    mskhlp(slot);
    msktbk(slot);
    const mkpg& p = Pg[slot];
    for (int k = 0; k < p.zone_count; ++k)
        if (!ends_inside(p.zones[k].ident, sizeof p.zones[k].ident) ||
            !ends_inside(p.zones[k].textbuf, sizeof p.zones[k].textbuf))
            tvlfuzz::property_failed("mask_image", "zone identifier or text without its end");
    for (int t = 0; t < p.table_count; ++t)
        if (!ends_inside(p.tables[t].ident, sizeof p.tables[t].ident))
            tvlfuzz::property_failed("mask_image", "table identifier without its end");
    if (p.blocks.gc_cmx > p.program.gr_exp.gc_cmx)
        tvlfuzz::property_failed("mask_image", "more blocks than cells");
    for (uint32_t b = 0; b <= p.blocks.gc_cmx && p.blocks.gc_data != nullptr; ++b) {
        const auto* block = reinterpret_cast<const s_blk*>(gcl_get_element_at(&p.blocks, b));
        if (block != nullptr && !ends_inside(block->ident, sizeof block->ident))
            tvlfuzz::property_failed("mask_image", "block identifier without its end");
    }
    if (!ends_inside(p.tab.ident, sizeof p.tab.ident))
        tvlfuzz::property_failed("mask_image", "tab identifier without its end");
    if (page_prefix(slot).size() > BLOCK_ID_MAX)
        tvlfuzz::property_failed("mask_image", "page prefix past its room");
    Tcomid = 0;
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
        load_into_old_client(request.slot, data + 1, size - 1);
        check_page(Pg[request.slot]);
    } else {
        // Every input starts on an empty table: a refused open leaves it so.
        for (int k = 1; k <= MASK_PAGES; ++k)
            if (Pg[k].slot != 0 || Pg[k].group != 0)
                tvlfuzz::property_failed("mask_image", "a refused open left a page");
        if (request.group != 0) tvlfuzz::property_failed("mask_image", "a refused open kept its group");
    }
    c_noma(0, 1, 0);
    raz_err();
    return 0;
}
