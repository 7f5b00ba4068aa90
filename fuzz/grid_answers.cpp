// Fuzz target: the grid input loop and its bottom line reading the client's answers. A page with
// one grid of 6 lines (columns ITEM and NOTE, option "R") is opened once; each input starts the
// grid afresh: the first byte gives the lines in use (0 to 6), the second the line input starts
// on (0 to 7), the third the protocol version (bit 0: 1 or 2) and the display flag (bit 1); the
// rest is what the client answers on a memory channel, read until it is used up (answer codes,
// bottom-line data parts of any length, line operations on any lines). Properties: the lines in
// use and the lines the client holds stay within 0 and the line count, and the bits of flag maps
// 0 and 2 outside the grid's lines are never touched.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "comm/channel.h"
#include "comm/classes.h"
#include "comm/request.h"
#include "comm/sysvar.h"
#include "eval/calc.h"
#include "foundation/cbu.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/signal.h"
#include "grid_page.h"
#include "interp/keys.h"
#include "interp/uiservices.h"
#include "server/security.h"
#include "store/toktab.h"
#include "support.h"
#include "ui/cepage.h"
#include "ui/identity.h"
#include "ui/mkges.h"
#include "ui/mkgrinp.h"
#include "ui/mkgrops.h"
#include "ui/mkmaps.h"
#include "ui/pageinput.h"
#include "ui/sapvars.h"
#include "values/varan.h"

namespace {

constexpr int ID = 1;
constexpr const char* FOLDER = "FZ";

[[noreturn]] void broken(const char* property) {
    tvlfuzz::property_failed("grid_answers", property);
}

// The page opened once, named as a client names it: prefix "P", grid "t", columns "ta" and
// "tb", the options cell recorded as loading the grid into the client records it.
int open_page() {
    tvlfuzz::start_mask_pages("grid_answers", FOLDER);
    if (ini_sap() < 0) broken("start-up");
    if (Grpact == 0) Grpact = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "Event");
    {
        std::ofstream out(std::filesystem::path(FOLDER) / "ECR" / "GRIN.msk", std::ios::binary);
        out.write(reinterpret_cast<const char*>(tvlfuzz::GRID_PAGE), sizeof tvlfuzz::GRID_PAGE);
    }
    mkpg request{};
    std::snprintf(request.name, sizeof request.name, "GRIN");
    if (cmifnot(&request, 1, 0) < 0) broken("the grid page does not open");
    mkpg& p = Pg[request.slot];
    if (p.table_count != 1) broken("the grid page has no grid");
    ini_cl(&p.blocks, p.group, sizeof(s_blk), 4, false);
    if (gcl_push(&p.blocks) < 0) broken("page blocks");
    s_blk* root = reinterpret_cast<s_blk*>(gcl_get_element_at(&p.blocks, 0));
    std::strcpy(root->ident, "P");
    root->client_id = static_cast<uint32_t>(request.slot) << 16 | 0x1A00;
    mktbl& g = p.tables[0];
    std::strcpy(g.ident, "t");
    mkzn& zone = p.zones[g.t_nuz - 1];
    std::strcpy(zone.ident, "t");
    const s_exp* node = mk_cell(&p.program, zone.cell);
    const s_exp* description = node != nullptr ? mk_cell(&p.program, node->header) : nullptr;
    const s_exp* options =
        description != nullptr ? mk_cell(&p.program, description->header) : nullptr;
    if (options == nullptr) broken("grid options cell");
    g.options = static_cast<uint32_t>(options->type);
    for (int c = 0; c < g.t_ncol; ++c) {
        s_ctb& column = g.columns[c];
        column.code[0] = 't';
        column.code[1] = static_cast<char>('a' + c);
        column.code[2] = 0;
        column.ordinal = static_cast<uint8_t>(c + 1);
        column.kind = 1;
    }
    raz_err();
    return request.slot;
}

bool column_byte(const mktbl& g, uint32_t at) {
    for (int c = 0; c < g.t_ncol; ++c) {
        const s_mkv* v = g.columns[c].var;
        if (at >= v->map_offset && at < v->map_offset + v->var->dim / 8 + 1) return true;
    }
    return false;
}

// Maps 0 and 2 before and after: bytes of no column unchanged, and in a column's bytes the
// bits past its elements unchanged.
void check_maps(const mkpg& p, const mktbl& g, const std::vector<unsigned char>& before) {
    for (const int map : {0, 2}) {
        const unsigned char* now = p.maps + map * p.map_size;
        const unsigned char* was = before.data() + map * p.map_size;
        for (uint32_t at = 0; at < p.map_size; ++at)
            if (!column_byte(g, at) && now[at] != was[at])
                broken("a map byte outside the grid changed");
        for (int c = 0; c < g.t_ncol; ++c) {
            const s_mkv* v = g.columns[c].var;
            for (int e = v->var->dim; e < (v->var->dim / 8 + 1) * 8; ++e) {
                const uint32_t at = v->map_offset + static_cast<uint32_t>(e / 8);
                const unsigned bit = 1u << (e % 8);
                if ((now[at] & bit) != (was[at] & bit)) broken("a map bit past the lines changed");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int slot = open_page();
    static tvlfuzz::memory_channel channel(ID);
    if (size < 3) return 0;
    tvlfuzz::next_input();
    Sigflg = 0;
    mkpg& p = Pg[slot];
    mktbl& g = p.tables[0];
    clientGridSaveLines(&g, 0);
    mam(0, slot, 1);
    mam(2, slot, 1);
    g.t_nls = static_cast<int16_t>(data[0] % (g.t_nbl + 1));
    g.t_ncl = g.t_nls;
    g.t_sent = 0;
    g.t_ins = 0;
    g.t_act = 0;
    g.t_end = 0;
    const int version = (data[2] & 1) != 0 ? 2 : 1;
    channel.load(data + 3, size - 3, version);
    Tcomid = ID;
    Reqist = version <= 1 ? reqais : reqnis;
    Vmkstat = 0;
    Vstatus = 0;
    Vzonsui[0] = 0;
    PcstAfterLeftList = 0;
    stpg state{};
    picine(&state, &p, (data[2] & 2) != 0 ? 1 : 0);
    state.p_tbl = &g;
    state.p_nuz = g.t_nuz;
    state.p_mkz = &p.zones[g.t_nuz - 1];
    g.t_lig = static_cast<int16_t>(data[1] % (g.t_nbl + 2));
    g.t_col = 1;
    const std::vector<unsigned char> before(p.maps, p.maps + MASK_MAPS * p.map_size);
    if (clientManageGrid(&state, 0) != 1) broken("the grid input returns 1");
    if (g.t_nls < 0 || g.t_nls > g.t_nbl) broken("lines in use beyond the line count");
    if (g.t_ncl < 0 || g.t_ncl > g.t_nbl) broken("client lines beyond the line count");
    check_maps(p, g, before);
    Tcomid = 0;
    raz_err();
    return 0;
}
