// Grid lines on the client and the entry brackets of a grid, over a page filled by hand: the
// requests each call sends, by the client's line count, the lines in use and the version, and
// the counts left behind.
#include "ui/mkgrlin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/log.h"
#include "support/case_name.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "ui/mkges.h"
#include "ui/pageinput.h"
#include "mask_page.h"
#include "ui_channel.h"

namespace {

using namespace tvltest;

// The grid's identity at protocol version 2 and more: "PT" padded to four bytes, line 0.
const Bytes GRID = bytes({'P', 'T', 0, 0, 0, 0});

Bytes u16(int v) { return bytes({(v >> 8) & 255, v & 255}); }
// A line request as the client reads it.
Bytes line_request(int operation, int position, int count) {
    return frame(0, bytes({14, operation}) + GRID + u16(position) + u16(count));
}
// A bracket request, with the count from version 4.
Bytes bracket(int option, int lines = -1) {
    return frame(0, bytes({14, 38}) + GRID + bytes({option}) + (lines >= 0 ? u16(lines) : Bytes{}));
}

// Page 1 with prefix "P" and one grid "T" of 10 lines.
class GridLines : public UiChannel {
protected:
    void SetUp() override {
        UiChannel::SetUp();
        group = hand_page("GRIDS");
        ASSERT_NE(group, 0u);
        mkpg& pg = Pg[1];
        ini_cl(&pg.blocks, group, sizeof(s_blk), 4, false);
        ASSERT_EQ(gc_ext(&pg.blocks, 1), 0);
        *reinterpret_cast<s_blk*>(gcl_get_element_at(&pg.blocks, 0)) = s_blk{0x11A00, 0, "P"};
        table = mktbl{};
        table.page = 1;
        table.t_nbl = 10;
        table.t_lpp = 5;
        std::snprintf(table.ident, sizeof table.ident, "T");
        pg.tables = &table;
        pg.table_count = 1;
        state = stpg{};
        state.p_mkp = &pg;
    }
    void TearDown() override {
        drop_hand_page(group);
        UiChannel::TearDown();
    }
    uint32_t group = 0;
    mktbl table{};
    stpg state{};
};

struct LineCase {
    const char* name;
    int on_client;  // lines the client holds before
    int operation, position, count;
    std::vector<Bytes> sent;
    int on_client_after;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineCounts : public GridLines, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineCounts, FollowTheClient) {
    const LineCase& c = GetParam();
    table.t_ncl = static_cast<int16_t>(c.on_client);
    EXPECT_EQ(tblchl(&table, c.operation, c.position, c.count), 0) << Errmes;
    Bytes expected;
    for (const Bytes& b : c.sent) expected = expected + b;
    EXPECT_EQ(hex(rest()), hex(expected));
    EXPECT_EQ(table.t_ncl, c.on_client_after);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, LineCounts,
    ::testing::Values(
        LineCase{"add_below_the_line_count", 3, FN_ALT, 4, 2, {line_request(11, 4, 2)}, 5},
        LineCase{"add_to_a_full_client_sends_nothing", 10, FN_ALT, 5, 2, {}, 10},
        // Reaching the line count: the false last line goes first, then the lines that fit.
        LineCase{"add_up_to_the_line_count", 8, FN_ALT, 9, 5,
                 {line_request(10, 9, 1), line_request(11, 8, 2)}, 10},
        // From an empty client the false last line becomes a real one.
        LineCase{"fill_an_empty_client", 0, FN_ALT, 1, 10, {line_request(11, 1, 9)}, 10},
        LineCase{"negative_count_moves_nothing", 3, FN_ALT, 1, -4, {}, 3},
        LineCase{"delete_below_the_line_count", 5, FN_SLT, 1, 2, {line_request(10, 1, 2)}, 3},
        LineCase{"delete_from_a_full_client_readds_the_false_last", 10, FN_SLT, 2, 3,
                 {line_request(11, 10, 1), line_request(10, 2, 3)}, 7},
        LineCase{"delete_more_than_held_leaves_none", 2, FN_SLT, 1, 5, {line_request(10, 1, 5)}, 0},
        LineCase{"other_operations_go_as_given", 4, 12, 3, 1, {line_request(12, 3, 1)}, 4},
        LineCase{"nothing_for_a_zero_count", 4, 12, 3, 0, {}, 4}),
    case_name);

struct BracketCase {
    const char* name;
    int version;
    int no_action;
    int in_use, per_page, page_sent;
    std::vector<int> options;
    std::vector<Bytes> sent;
    int brackets_after;
};
void PrintTo(const BracketCase& c, std::ostream* os) { *os << c.name; }

class Brackets : public GridLines, public ::testing::WithParamInterface<BracketCase> {};

TEST_P(Brackets, SendOneStartAndOneEnd) {
    const BracketCase& c = GetParam();
    use_version(c.version);
    state.p_fkl = c.no_action;
    table.t_nls = static_cast<int16_t>(c.in_use);
    table.t_lpp = static_cast<int16_t>(c.per_page);
    table.t_sent = static_cast<int16_t>(c.page_sent);
    table.t_ncl = static_cast<int16_t>(c.in_use);  // the client holds them
    for (int option : c.options) EXPECT_EQ(tabac(&state, 1, option), 0) << Errmes;
    Bytes expected;
    for (const Bytes& b : c.sent) expected = expected + b;
    EXPECT_EQ(hex(rest()), hex(expected));
    EXPECT_EQ(table.t_brackets, c.brackets_after);
}

INSTANTIATE_TEST_SUITE_P(
    Entry, Brackets,
    ::testing::Values(
        BracketCase{"nested", 2, 0, 3, 5, 0, {0, 0, 1, 1}, {bracket(0), bracket(1)}, 0},
        // More lines than a page: the start goes as option 2 with the page's lines.
        BracketCase{"paging_from_v4", 4, 0, 30, 10, 0, {0, 1}, {bracket(2, 10), bracket(1, 10)}, 0},
        BracketCase{"count_from_v4", 4, 0, 3, 5, 0, {0}, {bracket(0, 3)}, 1},
        BracketCase{"page_sent_from_v4", 4, 0, 30, 10, 1, {0}, {bracket(0, 30)}, 1},
        // Option 3: the lines past the first page.
        BracketCase{"rest_of_the_lines", 4, 0, 30, 10, 1, {3}, {bracket(3, 20)}, 1},
        // An end without its start sends nothing and does not hold back the next start.
        BracketCase{"end_without_start", 2, 0, 3, 5, 0, {1, 0}, {bracket(0)}, 1},
        BracketCase{"no_action", 2, 1, 3, 5, 0, {0, 0, 1},
                    {frame(0, bytes({17, 21}) + GRID)}, 2}),
    case_name);

TEST_F(GridLines, EntryAddsTheLinesInUseTheClientLacks) {
    table.t_nls = 4;
    table.t_ncl = 1;
    ASSERT_EQ(tabac(&state, 1, 0), 0);
    EXPECT_EQ(hex(rest()), hex(bracket(0) + line_request(11, 2, 3)));
    EXPECT_EQ(table.t_ncl, 4);
}

// The UI channel follows each step: the call, the kind of change, the false last line and
// every request.
TEST_F(GridLines, TraceOfADeleteFromAFullClient) {
    TempRoot root;
    const auto trace = trace_into(root.path() / "trace.log", tvl::log::UI);
    table.t_ncl = 10;
    ASSERT_EQ(tblchl(&table, FN_SLT, 2, 3), 0);
    const std::string text = trace_text(trace);
    tvl::log::close();
    for (const char* line : {"tblchl(opt:10, rng:2, nbl:3)\n", "Sup. lignes (FN_SLT)\n",
                             "Ajouter fausse derniere - Envoi demande au client\n",
                             "Envoi demande au client - opt 11 - rng 10 - nbl 1 \n",
                             "Envoi demande au client - opt 10 - rng 2 - nbl 3 \n"})
        EXPECT_NE(text.find(std::string("<channel 32>") + line), std::string::npos) << line << text;
}

TEST_F(GridLines, AGridThePageDoesNotHaveIsRefused) {
    for (int t : {0, 2, -1}) EXPECT_EQ(tabac(&state, t, 0), -35) << t;
    EXPECT_EQ(rest(), Bytes{});
}

TEST_F(GridLines, LinesInUseStayWithinTheLineCount) {
    EXPECT_EQ(chgnlstb(&table, 4), 4);
    EXPECT_EQ(chgnlstb(&table, 11), 10);
    EXPECT_EQ(chgnlstb(&table, -2), 0);
    EXPECT_EQ(table.t_nls, 0);
}

TEST_F(GridLines, GreySwitchOfAListItem) {
    EXPECT_EQ(grise(0x12101, 1), 0);
    expect_sent(frame(0, bytes({14, 64, 0, 1, 0x21, 1, 1})));
}

}  // namespace
