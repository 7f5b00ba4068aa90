// A grid page entered for real, the test playing the UI client over an in-process socket pair:
// a maskgen page with two grids (LINES of 10 lines, columns ITEM and NOTE, with the options the
// case gives; OTHER of 3 lines), event code bound from a treatment in the page's folder, the
// client's answers queued before the input runs and what the engine sent read back as a log.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "support/bytes.h"
#include "ui/mkges.h"
#include "ui/mkgrops.h"
#include "ui/mkmaps.h"
#include "ui/page_events.h"
#include "ui/pageinput.h"
#include "values/result.h"
#include "values/varan.h"

namespace tvltest {

inline std::string grid_mask(const char* options) {
    return std::string("mask GRIN GRI\nwindow 0 0 200 80\n") + "table LINES 10 16 2 1 id 3" +
           (options[0] != 0 ? std::string(" options \"") + options + "\"" : std::string()) +
           "\ncolumn ITEM 306 10 edit 10 \"X:10X\"\ncolumn NOTE 306 10 edit 10 \"X:10X\"\n"
           "table OTHER 3 48 2 2 id 4 options \"R\"\ncolumn OITEM 306 10 edit 10 \"X:10X\"\n";
}

// The client's answer on the bottom line (no value) or on a grid cell (a Char 10 value; none for
// a null text, the cell keeping its value), at
// protocol version 2: the code, the field (page prefix "P", grid "t" or "u", column 'a' or 'b';
// at most four characters) with its line, and the data the bottom line carries.
inline Bytes bottom(int code, const Bytes& data = {}, const char* field = "Pta", int line = 0) {
    Bytes b = bytes({0, 0});
    const int n = 8 + static_cast<int>(data.size());
    b = b + bytes({n >> 8, n & 255, (code >> 8) & 255, code & 255});
    const size_t f = strnlen(field, 4);
    for (size_t i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(i < f ? field[i] : 0));
    b = b + bytes({line >> 8, line & 255}) + data;
    return b;
}
inline Bytes cell(const char* text, int code, const char* field = "Pta", int line = 0) {
    Bytes b = text != nullptr ? bytes({306 - 256, 10}) : bytes({0, 0});
    const size_t n = text != nullptr ? std::strlen(text) : 0;
    for (size_t i = 0; text != nullptr && i < 10; ++i)
        b.push_back(i < n ? static_cast<unsigned char>(text[i]) : 0);
    b = b + bytes({0, 8, (code >> 8) & 255, code & 255});
    const size_t f = strnlen(field, 4);
    for (size_t i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(i < f ? field[i] : 0));
    b = b + bytes({line >> 8, line & 255});
    return b;
}
// A line and a line count as a bottom-line answer carries them.
inline Bytes lines(int line, int count = -1) {
    Bytes b = bytes({line >> 8, line & 255});
    if (count >= 0) b = b + bytes({count >> 8, count & 255});
    return b;
}

// The requests the engine sent, one word each: "B<line><column>" a bottom line, "E<line>
// <column>" an edit request, "V<line><column>" a value, "A<position>+<count>" lines added,
// "D<position>-<count>" lines deleted; other requests are left out.
inline std::string request_log(const Bytes& sent) {
    std::string log;
    for (size_t at = 0; at + 3 <= sent.size();) {
        const size_t length = static_cast<size_t>(sent[at + 1] << 8 | sent[at + 2]);
        const unsigned char* b = reinterpret_cast<const unsigned char*>(sent.data()) + at + 3;
        at += 3 + length;
        if (length < 8) continue;
        const int line = b[6] << 8 | b[7];
        const char column = static_cast<char>(b[4] != 0 ? b[4] : '-');
        std::string word;
        if (b[0] == 14 && b[1] == 12)
            word = "B" + std::to_string(line) + column;
        else if (b[0] == 14 && b[1] == 30)
            word = "E" + std::to_string(line) + column;
        else if (b[0] == 17 && b[1] == 70)
            word = "V" + std::to_string(line) + column;
        else if (b[0] == 14 && (b[1] == 10 || b[1] == 11) && length >= 12)
            word = std::string(b[1] == 11 ? "A" : "D") + std::to_string(b[8] << 8 | b[9]) +
                   (b[1] == 11 ? "+" : "-") + std::to_string(b[10] << 8 | b[11]);
        if (word.empty()) continue;
        if (!log.empty()) log += ' ';
        log += word;
    }
    return log;
}

class GridInput : public PageEvents {
protected:
    GridInput() : PageEvents("grid input") {}

    void SetUp() override {
        Calculator = general_calculator();
        PageEvents::SetUp();
        Vtvlgtb = 0;
    }
    void TearDown() override {
        clientGridSaveLines(grid, 0);
        PageEvents::TearDown();
    }
    // Builds and opens the page with these options on LINES, named as the client names it.
    void open_page(const char* options) {
        slot = build_and_open(grid_mask(options), "GRIN");
        ASSERT_GT(slot, 0);
        mkpg& p = Pg[slot];
        ini_cl(&p.blocks, p.group, sizeof(s_blk), 4, false);
        ASSERT_GE(gcl_push(&p.blocks), 0);
        s_blk* root = reinterpret_cast<s_blk*>(gcl_get_element_at(&p.blocks, 0));
        std::strcpy(root->ident, "P");
        root->client_id = static_cast<uint32_t>(slot) << 16 | 0x1A00;
        ASSERT_EQ(p.table_count, 2);
        for (int t = 0; t < p.table_count; ++t) {
            mktbl& g = p.tables[t];
            const char id = static_cast<char>('t' + t);
            std::snprintf(g.ident, sizeof g.ident, "%c", id);
            mkzn& z = p.zones[g.t_nuz - 1];
            std::snprintf(z.ident, sizeof z.ident, "%c", id);
            // The options cell, as loading the grid into the client records it.
            const s_exp* node = mk_cell(&p.program, z.cell);
            const s_exp* description =
                node != nullptr ? mk_cell(&p.program, node->header) : nullptr;
            const s_exp* options =
                description != nullptr ? mk_cell(&p.program, description->header) : nullptr;
            ASSERT_NE(options, nullptr);
            g.options = static_cast<uint32_t>(options->type);
            for (int c = 0; c < g.t_ncol; ++c) {
                s_ctb& column = g.columns[c];
                column.code[0] = id;
                column.code[1] = static_cast<char>('a' + c);
                column.code[2] = 0;
                column.ordinal = static_cast<uint8_t>(c + 1);
                column.kind = 1;
            }
        }
        grid = &p.tables[0];
        ASSERT_EQ(grid->t_nbl, 10);
        grid->t_lpp = 2;
        mam(0, slot, 1);
        mam(2, slot, 1);
        rest();
    }
    varan* var(const char* name) { return cher_var(static_cast<int>(Pg[slot].cls), name); }
    // ITEM of lines a, b, c, ... as the lines in use, the client holding them.
    void fill(const std::string& items) {
        for (size_t i = 0; i < items.size(); ++i)
            set_item(static_cast<int>(i) + 1, items.substr(i, 1));
        grid->t_nls = static_cast<int16_t>(items.size());
        grid->t_ncl = grid->t_nls;
    }
    void set_item(int line, const std::string& text) {
        tvl::result v{};
        v.type = TYP_CLBFILE;
        ASSERT_GE(v.allocateVsu(32, "test"), 0);
        ASSERT_GE(v.copyStringUtf(text), 0);
        int16_t index[] = {static_cast<int16_t>(var("ITEM")->low + line - 1)};
        ASSERT_GE(assign(var("ITEM"), index, 1, reinterpret_cast<res_u*>(&v)), 0) << Errmes;
        v.releaseGroup();
    }
    // ITEM of the lines in use, comma-separated, without padding ("." for an empty one).
    std::string items() {
        std::string s;
        for (int i = 0; i < grid->t_nls; ++i) {
            tvl::result v{};
            int16_t index[] = {static_cast<int16_t>(var("ITEM")->low + i)};
            EXPECT_GE(get_value(var("ITEM"), index, 1, reinterpret_cast<res_u*>(&v)), 0);
            std::string text = v.toString();
            v.releaseGroup();
            while (!text.empty() && (text.back() == ' ' || text.back() == 0)) text.pop_back();
            if (!s.empty()) s += ',';
            s += text.empty() ? "." : text;
        }
        return s;
    }
    // Queues the answers, then no more: an input that asks once more reads the end.
    void answers(const std::vector<Bytes>& list) {
        for (const Bytes& a : list) ASSERT_TRUE(put(client, a));
        ::shutdown(client, SHUT_WR);
    }
    // A page input state on the grid's zone, as the mask input loop hands it over.
    void start() {
        picine(&state, &Pg[slot], 0);
        state.p_tbl = grid;
        state.p_nuz = grid->t_nuz;
        state.p_mkz = &Pg[slot].zones[grid->t_nuz - 1];
        grid->t_lig = 1;
        grid->t_col = 1;
    }
    int slot = 0;
    mktbl* grid = nullptr;
    stpg state{};
};

}  // namespace tvltest
