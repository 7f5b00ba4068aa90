// The lines of a grid over a mask opened from a maskgen image: the line operations of the bottom
// line as scenarios (the column values, the lines in use, what reached the client and the flag
// maps after each step), and the accessor of the grid's table variable as a table of cases.
#include "ui/mkgrops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/opened_mask.h"

#include "comm/varaccess.h"
#include "support/case_name.h"
#include "support/trace_file.h"
#include "support/var_fixture.h"
#include "ui/mkaccess.h"
#include "ui/mkgrid.h"
#include "ui/mklook.h"
#include "ui/mkmaps.h"
#include "values/varan.h"

namespace {

using namespace tvltest;

// The grid LINES (rank 1) has the columns NOTE, ITEM and QTY.
const char* const GRID = R"(mask GRID GRD
window 0 0 200 80
zone CODE 378 10 1 8 2 2 edit 10 "K:10X"
table LINES 8 16 2 1 id 3
column NOTE 378 10 edit 10 "X:10X"
column ITEM 378 10 edit 10 "X:10X"
column QTY 302 4 edit 5 "N:5#"
)";

class GridPage : public OpenedMask {
protected:
    void SetUp() override {
        OpenedMask::SetUp();
        use_version(open_version);
        slot = build_and_open(GRID, "GRID");
        ASSERT_GT(slot, 0);
        ASSERT_EQ(Pg[slot].table_count, 1);
        grid = &Pg[slot].tables[0];
        ASSERT_EQ(grid->t_ncol, 3);
        ASSERT_EQ(grid->t_nbl, 8);
        rest();
    }
    void TearDown() override {
        clientGridSaveLines(grid, 0);
        OpenedMask::TearDown();
    }
    varan* var(const char* name) {
        return cher_var(static_cast<int>(mk_inf(slot, MKI_CLASS)), name);
    }
    Indexes at(int line) { return {static_cast<int16_t>(var("ITEM")->low + line)}; }
    // Lines a, b, c, ... in ITEM (and their quantities) as the lines in use.
    void fill(const std::string& items) {
        for (size_t i = 0; i < items.size(); ++i) {
            ASSERT_EQ(put(var("ITEM"), at(static_cast<int>(i)), std::string(1, items[i])), 0);
            ASSERT_EQ(put(var("QTY"), at(static_cast<int>(i)), static_cast<int64_t>(i + 1)), 0);
        }
        grid->t_nls = static_cast<int16_t>(items.size());
        grid->t_ncl = grid->t_nls;
    }
    // ITEM of the lines in use, one character a line ("." for an empty one).
    std::string items() {
        std::string s;
        for (int i = 0; i < grid->t_nls; ++i) {
            const std::string v = read(var("ITEM"), at(i));
            s += v.empty() ? "." : v;
        }
        return s;
    }
    int map_bit(int map, const char* column, int line) {
        const mkpg& p = Pg[slot];
        return sp_div(p.maps + map * p.map_size, gt_mkv(slot, var(column)), line);
    }

    // The client's protocol version while the mask opens and after.
    int open_version = 2;
    int slot = 0;
    mktbl* grid = nullptr;
};

// One step: the current line and block end set, the status run.
struct Step {
    int line, end, status;
    int result;
    const char* items;  // the ITEM column after the step
    int saved;          // lines in the line buffer after the step
    bool sends;         // a line request reached the client
};
struct Scenario {
    const char* name;
    const char* start;
    std::vector<Step> steps;
};
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class LineOperations : public GridPage, public ::testing::WithParamInterface<Scenario> {};

TEST_P(LineOperations, ColumnsLinesAndBufferAfterEachStep) {
    const Scenario& s = GetParam();
    fill(s.start);
    clientGridSaveLines(grid, 0);
    for (size_t i = 0; i < s.steps.size(); ++i) {
        const Step& step = s.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        grid->t_lig = static_cast<int16_t>(step.line);
        grid->t_end = static_cast<int16_t>(step.end);
        EXPECT_EQ(clientGridMiscOperations(grid, nullptr, step.status, nullptr), step.result);
        EXPECT_EQ(items(), step.items);
        EXPECT_EQ(clientGridSavedLines(), step.saved);
        EXPECT_EQ(!rest().empty(), step.sends);
        EXPECT_EQ(Errtvl, 0) << Errmes;
        EXPECT_GE(grid->t_nls, 0);
        EXPECT_LE(grid->t_nls, grid->t_nbl);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grid, LineOperations,
    ::testing::Values(
        Scenario{"DeleteALineSavesIt", "abcd", {{2, 0, ACK_SULI, 0, "acd", 1, true}}},
        Scenario{"DeleteTheLastLine", "abcd", {{4, 0, ACK_SULI, 0, "abc", 1, true}}},
        Scenario{"CopyThenPasteDuplicatesTheBlock", "abcd",
                 {{2, 3, ACK_CPBF, 0, "abcd", 2, false}, {5, 0, ACK_RCBF, 1, "abcdbc", 2, true}}},
        Scenario{"CutThenPasteMovesTheBlock", "abcd",
                 {{1, 2, ACK_SUBK, 0, "cd", 2, true}, {3, 0, ACK_RCBF, 1, "cdab", 2, true}}},
        Scenario{"DeleteBlockKeepsTheBuffer", "abcd",
                 {{4, 4, ACK_CPBF, 0, "abcd", 1, false}, {1, 2, ACK_DLBF, 0, "cd", 1, true},
                  {1, 0, ACK_RCBF, 1, "dcd", 1, true}}},
        Scenario{"BlockEndIsCutToTheLinesInUse", "abcd", {{3, 9, ACK_SUBK, 0, "ab", 2, true}}},
        Scenario{"PasteAnEmptyBufferChangesNothing", "abc", {{2, 0, ACK_RCBF, 1, "abc", 0, false}}},
        Scenario{"InsertAnEmptyLine", "abc", {{2, 0, ACK_INLI, 1, "a.bc", 0, true}}},
        Scenario{"LinesOffLimitAreNoOps", "abc",
                 {{0, 0, ACK_SULI, 0, "abc", 0, false}, {4, 0, ACK_SULI, 0, "abc", 0, false},
                  {5, 0, ACK_RCBF, 0, "abc", 0, false}, {4, 0, ACK_INLI, 0, "abc", 0, false},
                  {3, 2, ACK_CPBF, 0, "abc", 0, false}, {2, 1, ACK_DLBF, 0, "abc", 0, false}}},
        Scenario{"StatusesThatMoveNoLine", "ab",
                 {{1, 0, ACK_NAV2, 0, "ab", 0, false}, {1, 0, ACK_MOD1, 1, "ab", 0, false},
                  {1, 0, 1, -1, "ab", 0, false}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(GridPage, InsertOnAFullGridDoesNothing) {
    fill(std::string("abcdefghijklmnopqrstuvwxyz").substr(0, static_cast<size_t>(grid->t_nbl)));
    const std::string before = items();
    grid->t_lig = 1;
    EXPECT_EQ(clientGridMiscOperations(grid, nullptr, ACK_INLI, nullptr), 0);
    EXPECT_EQ(items(), before);
    EXPECT_EQ(grid->t_nls, grid->t_nbl);
    EXPECT_TRUE(rest().empty());
}

TEST_F(GridPage, InsertMarksTheNewLineAndMovesTheQuantities) {
    fill("abc");
    grid->t_lig = 2;
    grid->t_col = 3;
    ASSERT_EQ(clientGridMiscOperations(grid, nullptr, ACK_INLI, nullptr), 1);
    EXPECT_EQ(grid->t_ins, 2);
    EXPECT_EQ(grid->t_col, 1);
    EXPECT_EQ(read(var("QTY"), at(1)), "0");
    EXPECT_EQ(read(var("QTY"), at(2)), "2");
    EXPECT_EQ(read(var("QTY"), at(3)), "3");
}

TEST_F(GridPage, RepeatGoesPastTheLastLine) {
    fill("abc");
    grid->t_lig = 1;
    EXPECT_EQ(clientGridMiscOperations(grid, nullptr, ACK_REPR, nullptr), 1);
    EXPECT_EQ(grid->t_lig, 4);
    EXPECT_EQ(grid->t_col, 1);
}

// The vacated element of a deleted last line takes the inverse of the column's flags of maps 0
// and 2; a middle line's bits move up with the values.
TEST_F(GridPage, DeletingTheLastLineSetsTheVacatedBitsFromTheColumnFlags) {
    fill("abcd");
    s_ctb* note = &grid->columns[0];
    s_ctb* item = &grid->columns[1];
    note->flags = 1 | 4;
    item->flags = 0;
    for (const char* column : {"NOTE", "ITEM"}) {
        ASSERT_EQ(chav(0, gt_mkv(slot, var(column)), 3, column[0] == 'I' ? 0 : 1), 0);
        ASSERT_EQ(chav(2, gt_mkv(slot, var(column)), 3, column[0] == 'I' ? 0 : 1), 0);
    }
    grid->t_lig = 4;
    ASSERT_EQ(clientGridMiscOperations(grid, nullptr, ACK_SULI, nullptr), 0);
    EXPECT_EQ(map_bit(0, "NOTE", 3), 0);
    EXPECT_EQ(map_bit(2, "NOTE", 3), 0);
    EXPECT_EQ(map_bit(0, "ITEM", 3), 1);
    EXPECT_EQ(map_bit(2, "ITEM", 3), 1);
}

// The bits of the lines below a deleted line move up with their values; an inserted line's bit
// is the inverse of the column's flag.
TEST_F(GridPage, LineBitsMoveWithTheLines) {
    fill("abcd");
    s_mkv* item = gt_mkv(slot, var("ITEM"));
    grid->columns[1].flags = 0;
    ASSERT_EQ(chav(0, item, -1, 1), 0);
    ASSERT_EQ(chav(0, item, 2, 0), 0);
    grid->t_lig = 2;
    ASSERT_EQ(clientGridMiscOperations(grid, nullptr, ACK_SULI, nullptr), 0);
    EXPECT_EQ(map_bit(0, "ITEM", 1), 0);
    EXPECT_EQ(map_bit(0, "ITEM", 2), 1);
    ASSERT_EQ(chav(0, item, -1, 0), 0);
    grid->t_lig = 1;
    ASSERT_EQ(clientGridMiscOperations(grid, nullptr, ACK_INLI, nullptr), 1);
    EXPECT_EQ(map_bit(0, "ITEM", 0), 1);
    EXPECT_EQ(map_bit(0, "ITEM", 1), 0);
}

// A column's values moved as one block leave the values and the bits of maps 1 and 3 (written,
// reset, sent) exactly as the accessor leaves them moving one element at a time: the first and
// the last line, shifts by more than one and shifts of the whole range or more.
TEST_F(GridPage, BlockShiftsLeaveWhatElementShiftsLeave) {
    struct row {
        int first, shift, last;  // lines, 0-based
    } rows[] = {{0, 1, 7}, {0, -1, 7}, {7, -1, 7}, {0, 1, 0}, {2, 3, 7}, {1, -2, 6},
                {0, 8, 7}, {3, -5, 7}, {0, 7, 7}};
    for (const char* column : {"ITEM", "QTY"}) {
        varan* v = var(column);
        s_mkv* mkv = gt_mkv(slot, v);
        ASSERT_NE(mkv, nullptr);
        // The values and the column's bytes of maps 1 and 3 after a shift from the same start.
        auto after = [&](const row& r, bool block) {
            fill("abcdefgh");
            mkpg& p = Pg[slot];
            for (const int map : {1, 3})
                for (int line = 0; line < 8; ++line)
                    chav(map, mkv, v->low + line, (line * (map + 2)) % 3 == 0);
            const int first = v->low + r.first, last = v->low + r.last;
            const int st = block ? shift_mask_elements(v, first, r.shift, last)
                                 : shvtab(v, first, r.shift, last);
            std::string out = "status " + std::to_string(st) + ":";
            for (int line = 0; line < 8; ++line) out += read(v, at(line)) + ",";
            for (const int map : {1, 3}) {
                out += " map" + std::to_string(map) + " ";
                for (int line = 0; line < 8; ++line)
                    out += sp_div(p.maps + map * p.map_size, mkv, v->low + line) ? '1' : '0';
            }
            return out;
        };
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(column) + " lines " + std::to_string(r.first) + ".." +
                         std::to_string(r.last) + " by " + std::to_string(r.shift));
            const std::string element_by_element = after(r, false);
            EXPECT_EQ(after(r, true), element_by_element);
        }
    }
}

TEST_F(GridPage, ShiftsThatPassTheLineCountMoveNothing) {
    fill("ab");
    grid->t_lig = 1;
    grid->t_end = 2;
    ASSERT_EQ(clientGridSaveLines(grid, 2), 0);
    grid->t_nls = static_cast<int16_t>(grid->t_nbl - 1);
    EXPECT_EQ(clientGridShiftLine(grid, ACK_RCBF), -8);
    raz_err();
    EXPECT_EQ(read(var("ITEM"), at(0)), "a");
    EXPECT_EQ(read(var("ITEM"), at(1)), "b");
    EXPECT_EQ(clientGridShiftLine(grid, 'X'), -26);
}

// The line buffer holds lines of the grid last saved, one value per column: a grid of another
// column count pastes nothing from it, whichever of the two grids is the wider.
TEST_F(GridPage, APasteIntoAGridOfAnotherColumnCountMovesNothing) {
    const int other = build_and_open(R"(mask ONE ONE
window 0 0 200 80
table WORDS 8 16 2 1 id 3
column WORD 378 10 edit 10 "X:10X"
)",
                                     "ONE");
    ASSERT_GT(other, 0);
    mktbl* narrow = &Pg[other].tables[0];
    ASSERT_EQ(narrow->t_ncol, 1);
    struct Way {
        mktbl* from;
        mktbl* into;
    };
    for (const Way& way : {Way{narrow, grid}, Way{grid, narrow}}) {
        SCOPED_TRACE(way.from == narrow ? "narrow into wide" : "wide into narrow");
        fill("abc");
        narrow->t_nls = 3;
        way.from->t_lig = 1;
        way.from->t_end = 2;
        ASSERT_EQ(clientGridMiscOperations(way.from, nullptr, ACK_CPBF, nullptr), 0);
        ASSERT_EQ(clientGridSavedLines(), 2);
        rest();
        way.into->t_lig = 1;
        EXPECT_EQ(clientGridMiscOperations(way.into, nullptr, ACK_RCBF, nullptr), 1);
        EXPECT_EQ(way.into->t_nls, 3);
        EXPECT_EQ(items(), "abc");
        EXPECT_TRUE(rest().empty());
        EXPECT_EQ(Errtvl, 0) << Errmes;
    }
}

TEST_F(GridPage, OutOfRangeLinesAreTraced) {
    const auto file = root_->path() / "trace";
    trace_into(file, tvl::log::UI);
    fill("ab");
    grid->t_lig = 3;
    EXPECT_EQ(clientGridMiscOperations(grid, nullptr, ACK_SULI, nullptr), 0);
    grid->t_lig = 2;
    grid->t_end = 1;
    EXPECT_EQ(clientGridMiscOperations(grid, nullptr, ACK_SUBK, nullptr), 0);
    const std::string text = trace_text(file);
    trace_into("", tvl::log::channel{});
    EXPECT_NE(text.find("line off limit"), std::string::npos) << text;
    EXPECT_NE(text.find("inconsistent line"), std::string::npos) << text;
}

// The table variable LINES: reads, writes and resets through its accessor.
struct AccessCase {
    const char* name;
    int in_use;            // lines in use before
    const char* action;    // "read", "write", "reset", "index"
    int64_t value;         // written
    int status;
    const char* message;   // part of the error text
    int in_use_after;
};
void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class TableVariable : public GridPage, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(TableVariable, Access) {
    const AccessCase& c = GetParam();
    varan* lines = var("LINES");
    ASSERT_NE(lines, nullptr);
    grid->t_nls = static_cast<int16_t>(c.in_use);
    grid->t_sent = 1;
    const std::string action = c.action;
    const int64_t value = c.value == 99 ? grid->t_nbl : c.value == 100 ? grid->t_nbl + 1 : c.value;
    int st = 0;
    if (action == "read") {
        const std::string got = read(lines, {});
        EXPECT_EQ(got, std::to_string(c.in_use));
    } else if (action == "write") {
        st = put(lines, {}, value);
    } else if (action == "index") {
        st = put(lines, {1}, value);
    } else {
        st = raz_var(lines, nullptr, 0);
    }
    EXPECT_EQ(st, c.status);
    if (c.message != nullptr) {
        EXPECT_NE(std::string(Errmes).find(c.message), std::string::npos) << Errmes;
    }
    raz_err();
    EXPECT_EQ(grid->t_nls, c.in_use_after == 99 ? grid->t_nbl : c.in_use_after);
    if (action == "reset") {
        EXPECT_EQ(grid->t_sent, 0);
        EXPECT_EQ(map_bit(1, "LINES", 0), 1);
    }
}

// 99 stands for the line count, 100 for one more.
INSTANTIATE_TEST_SUITE_P(
    Grid, TableVariable,
    ::testing::Values(
        AccessCase{"ReadGivesTheLinesInUse", 3, "read", 0, 0, nullptr, 3},
        AccessCase{"WriteTheLineCount", 2, "write", 99, 0, nullptr, 99},
        AccessCase{"WriteFewerLines", 4, "write", 1, 0, nullptr, 1},
        AccessCase{"OneMoreThanTheLineCount", 2, "write", 100, -50,
                   "is greater than the number of lines", 2},
        AccessCase{"Negative", 2, "write", -1, -50, "is negative", 2},
        AccessCase{"AnIndex", 2, "index", 1, -8, nullptr, 2},
        AccessCase{"ResetZeroesTheLines", 4, "reset", 0, 0, nullptr, 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(GridPage, TableVariableRefusals) {
    Value value;
    // A variable of the page that no grid of it shows.
    EXPECT_EQ(clientGridGetSetBottomPageVariable(var("CODE"), nullptr, 0, value.get(), nullptr),
              -35);
    raz_err();
    // A page no longer loaded is no screen.
    varan* lines = var("LINES");
    const uint32_t group = Pg[slot].group;
    Pg[slot].group = 0;
    const int st = put(lines, {}, 1);
    Pg[slot].group = group;
    EXPECT_EQ(st, -47);
    raz_err();
}

TEST_F(GridPage, ListabEntriesNameTheColumns) {
    varan* lines = var("LINES");
    EXPECT_EQ(clientGridGetBottomPageVariable(slot, "LINES"), 1);
    EXPECT_EQ(clientGridGetBottomPageVariable(slot, "ITEM"), 0);
    EXPECT_EQ(ui_ops::clientGridGetBottomPageVariable(slot, lines), lines);
    static std::vector<std::string> names;
    names.clear();
    ASSERT_EQ(ui_ops::clientGridSetVaran(slot, lines, [](varan* v) {
        names.push_back(v->name);
        return 0;
    }), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"NOTE", "ITEM", "QTY"}));
    EXPECT_EQ(clientGridSetVaran(slot, 2, [](varan*) { return 0; }), -35);
    raz_err();
}

}  // namespace

namespace {

// The title of column 2 reaches the client as the value of its cell before version 2, and as the
// list title of the cell from version 2; the grid keeps its current line and column.
struct TitleCase {
    const char* name;
    int version;
    int code, function;  // the request's first two bytes
};
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class ColumnTitle : public GridPage, public ::testing::WithParamInterface<TitleCase> {
protected:
    ColumnTitle() { open_version = GetParam().version; }
};

TEST_P(ColumnTitle, ReachesTheClient) {
    const TitleCase& c = GetParam();
    grid->t_lig = 3;
    grid->t_col = 1;
    if (c.version < 2) {
        // As a page created on an old client holds them: the column's client kind and the
        // table zone's code.
        grid->columns[1].kind = 1;
        std::snprintf(Pg[slot].zones[grid->t_nuz - 1].ident, 3, "LT");
    }
    Value title;
    text(title, std::string("Price"));
    ASSERT_EQ(clientGridSetColumnTitle(grid, 2, title.get()), 0) << Errmes;
    const Bytes sent = rest();
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(sent[3], c.code);
    EXPECT_EQ(sent[4], c.function);
    const std::string all(sent.begin(), sent.end());
    std::string units;
    for (char ch : std::string("Price")) units += std::string{'\0', ch};
    EXPECT_TRUE(all.find("Price") != std::string::npos || all.find(units) != std::string::npos)
        << hex(sent);
    EXPECT_EQ(grid->t_lig, 3);
    EXPECT_EQ(grid->t_col, 1);
}

INSTANTIATE_TEST_SUITE_P(Grid, ColumnTitle,
                         ::testing::Values(TitleCase{"AsTheCellValueBeforeVersion2", 1, 17, 70},
                                           TitleCase{"AsTheListTitleFromVersion2", 2, 14, 51}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
