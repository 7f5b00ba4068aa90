// The grid statements over a mask opened from a maskgen image, run on instruction cells as the
// compilers write them (p1 the mask class or none, p2 the designation, p3 the titles or the
// line): saving and restoring a grid's current line on the line stack, the line statements on a
// mask in no window, the refusals of the designation, and the column titles the client gets.
#include "ui/gridstmt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ui/opened_mask.h"
#include "ui/statement_cells.h"

#include "comm/sysvar.h"
#include "eval/deflist.h"
#include "interp/uiservices.h"
#include "support/case_name.h"
#include "support/var_fixture.h"
#include "ui/mkges.h"
#include "ui/mklook.h"

namespace {

using namespace tvltest;

// The grid LINES (rank 1) with the columns ITEM and QTY, and a plain zone CODE (rank 2).
const char* const GRID = R"(mask GRID GRD
window 0 0 200 80
table LINES 8 16 2 1 id 3
column ITEM 378 10 edit 10 "X:10X"
column QTY 302 4 edit 5 "N:5#"
zone CODE 378 10 1 8 2 2 edit 10 "K:10X"
)";

constexpr int POKLTB = 177, PIKLTB = 178, TITCOL = 165, INSLI = 210, SUPLI = 211;

class GridStatements : public OpenedMask {
protected:
    void SetUp() override {
        OpenedMask::SetUp();
        owned = std::make_unique<statement_cells>("grid statements");
        slot = build_and_open(GRID, "GRID");
        ASSERT_GT(slot, 0);
        grid = &Pg[slot].tables[0];
        ASSERT_EQ(grid->t_ncol, 2);
        const int32_t current[] = {slot, 0};
        ASSERT_EQ(set_def(MASK_KIND, current), 0);
        ASSERT_NE(owned->program, nullptr);
        rest();
    }
    void TearDown() override {
        // The stack is shared by every grid: what a case left is taken off.
        while (line_stack_height() >= grid->t_ncol && run(PIKLTB, name_cell("LINES")) >= 0) {
        }
        raz_err();
        const int32_t none[] = {0};
        set_def(MASK_KIND, none);
        OpenedMask::TearDown();
    }
    varan* var(const char* name) { return cher_var(static_cast<int>(mk_inf(slot, MKI_CLASS)), name); }
    Indexes at(int line) { return {static_cast<int16_t>(var("ITEM")->low + line)}; }

    int name_cell(const char* name) { return owned->name_cell(name); }
    int numbers_cell(int first, int last) { return owned->numbers_cell(first, last); }
    int text_cells(const std::vector<std::string>& titles) { return owned->text_cells(titles); }
    // Runs the statement on a cell of its own; the handler's answer.
    int run(int code, int designation, int titles = 0, int flag = 0) {
        const s_ins cell{code, flag, 0, 0, designation, titles, 0};
        const int node = st_cel(&owned->program->gr_ins, &cell, 1);
        tvl::result result{};
        auto* r = reinterpret_cast<res_u*>(&result);
        const int st = code == TITCOL                     ? coltit_i(r, owned->program, node)
                       : code == INSLI || code == SUPLI ? fnsat_i(r, owned->program, node)
                                                        : pilltb_i(r, owned->program, node);
        result.releaseGroup();
        return st;
    }
    // Lines a, b, c, ... in ITEM as the lines in use.
    void fill(const std::string& items) {
        for (size_t i = 0; i < items.size(); ++i)
            ASSERT_EQ(put(var("ITEM"), at(static_cast<int>(i)), std::string(1, items[i])), 0);
        grid->t_nls = static_cast<int16_t>(items.size());
        grid->t_ncl = grid->t_nls;
    }
    std::string line(int n) { return read(var("ITEM"), at(n)) + "/" + read(var("QTY"), at(n)); }

    std::unique_ptr<statement_cells> owned;
    int slot = 0;
    mktbl* grid = nullptr;
};

// A push then a pop restores the current line; two of each restore in reverse order.
TEST_F(GridStatements, PushesAndPopsRestoreTheCurrentLine) {
    grid->t_lig = 2;
    ASSERT_EQ(put(var("ITEM"), at(1), std::string("a")), 0);
    ASSERT_EQ(put(var("QTY"), at(1), 1), 0);
    const int height = line_stack_height();
    ASSERT_EQ(run(POKLTB, name_cell("LINES")), 0) << Errmes;
    EXPECT_EQ(line_stack_height(), height + 2);
    ASSERT_EQ(put(var("ITEM"), at(1), std::string("b")), 0);
    ASSERT_EQ(put(var("QTY"), at(1), 2), 0);
    ASSERT_EQ(run(POKLTB, numbers_cell(1, 1)), 0) << Errmes;
    ASSERT_EQ(put(var("ITEM"), at(1), std::string("c")), 0);
    ASSERT_EQ(run(PIKLTB, name_cell("LINES")), 0) << Errmes;
    EXPECT_EQ(line(1), "b/2");
    ASSERT_EQ(run(PIKLTB, name_cell("LINES")), 0) << Errmes;
    EXPECT_EQ(line(1), "a/1");
    EXPECT_EQ(line_stack_height(), height);
    // Nothing went to the client.
    EXPECT_TRUE(rest().empty());
}

// A pop with fewer cells on the stack than the grid has columns is refused with the stack and
// the line as they were.
TEST_F(GridStatements, APopBelowTheStackBaseIsRefused) {
    grid->t_lig = 1;
    ASSERT_EQ(put(var("ITEM"), at(0), std::string("kept")), 0);
    const int height = line_stack_height();
    ASSERT_LT(height, grid->t_ncol);
    EXPECT_EQ(run(PIKLTB, name_cell("LINES")), -26);
    EXPECT_STREQ(Errmes, "pilltb_i");
    raz_err();
    EXPECT_EQ(line_stack_height(), height);
    EXPECT_EQ(line(0), "kept/0");
}

// Designations that name no single grid: statement -> error and detail.
struct RefusalCase {
    const char* name;
    int code;
    const char* variable;  // the designation names this variable, or else
    int first, last;       // zone numbers (0: no designation)
    int error;
    const char* detail;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class GridRefusals : public GridStatements, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(GridRefusals, EndTheStatement) {
    const RefusalCase& c = GetParam();
    const int height = line_stack_height();
    const int designation = c.variable != nullptr ? name_cell(c.variable)
                            : c.first != 0        ? numbers_cell(c.first, c.last)
                                                  : 0;
    EXPECT_EQ(run(c.code, designation), -c.error);
    EXPECT_NE(std::string(Errmes).find(c.detail), std::string::npos) << Errmes;
    raz_err();
    EXPECT_EQ(line_stack_height(), height);
}

INSTANTIATE_TEST_SUITE_P(
    Designations, GridRefusals,
    ::testing::Values(RefusalCase{"PushWithoutDesignation", POKLTB, nullptr, 0, 0, 5, "pilltb_i"},
                      RefusalCase{"PushOfTwoZones", POKLTB, nullptr, 1, 2, 5, "pilltb_i"},
                      RefusalCase{"PopOfAPlainZone", PIKLTB, "CODE", 0, 0, 35, "pilltb_i"},
                      RefusalCase{"TitlesOfNoGrid", TITCOL, nullptr, 7, 7, 35, "coltit_i"},
                      RefusalCase{"TitlesOfNoVariable", TITCOL, "NOPE", 0, 0, 6, "NOPE"},
                      RefusalCase{"InsertInTwoZones", INSLI, nullptr, 1, 2, 5, "fnsat_i"},
                      RefusalCase{"InsertInAPlainZone", INSLI, "CODE", 0, 0, 35, "fnsat_i"},
                      RefusalCase{"DeleteInNoGrid", SUPLI, nullptr, 7, 7, 35, "fnsat_i"},
                      RefusalCase{"DeleteInNoVariable", SUPLI, "NOPE", 0, 0, 6, "NOPE"}),
    case_name);

// A mask in no window: neither statement changes a line, sends anything or touches the status.
TEST_F(GridStatements, LineStatementsOutsideAnyWindowDoNothing) {
    ASSERT_EQ(mk_inf(slot, MKI_BOX), 0);
    fill("abc");
    Vnolign = 2;
    Vstatus = 9;
    EXPECT_EQ(run(INSLI, name_cell("LINES")), 0) << Errmes;
    EXPECT_EQ(run(SUPLI, name_cell("LINES"), owned->integer_cell(1)), 0) << Errmes;
    EXPECT_EQ(line(0) + line(1) + line(2) + line(3), "a/0b/0c/0/0");
    EXPECT_EQ(Vstatus, 9);
    EXPECT_TRUE(rest().empty());
}

// Titles from the first shown column on, stopping at the last column; with a start column, from
// that one.
struct TitleCase {
    const char* name;
    std::vector<int> shown;  // ordinal of each column: 0 not shown
    std::vector<std::string> titles;
    const char* start;       // the start column's name, null for none
    const char* reached;     // the titles that reached the client, in order
};
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class ColumnTitles : public GridStatements, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(ColumnTitles, GoToTheColumnsInOrder) {
    const TitleCase& c = GetParam();
    for (int i = 0; i < grid->t_ncol; ++i) grid->columns[i].ordinal = static_cast<uint8_t>(c.shown[i]);
    int flag = 0;
    if (c.start != nullptr)
        flag = st_cel(&owned->program->gr_ide, c.start, static_cast<int>(std::strlen(c.start)) + 1);
    ASSERT_GE(run(TITCOL, name_cell("LINES"), text_cells(c.titles), flag), 0) << Errmes;
    const Bytes sent = rest();
    std::string reached;
    const std::string all(sent.begin(), sent.end());
    // Each title travels as 8-bit or 16-bit text: find them in the order sent.
    size_t from = 0;
    for (const std::string& t : c.titles) {
        std::string wide;
        for (char ch : t) wide += std::string{'\0', ch};
        size_t at = all.find(t, from);
        if (at == std::string::npos) at = all.find(wide, from);
        if (at == std::string::npos) continue;
        reached += t + " ";
        from = at + t.size();
    }
    EXPECT_EQ(reached, c.reached) << hex(sent);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, ColumnTitles,
    ::testing::Values(
        TitleCase{"FromTheFirstShownColumn", {0, 2}, {"Tq", "Tx"}, nullptr, "Tq "},
        TitleCase{"MoreTitlesThanColumns", {1, 2}, {"Ta", "Tb", "Tc"}, nullptr, "Ta Tb "},
        TitleCase{"FromTheNamedColumn", {1, 2}, {"Tq", "Tx"}, "QTY", "Tq "},
        TitleCase{"AnUnknownStartIsTheFirstColumn", {1, 2}, {"Ta", "Tb"}, "NONE", "Ta Tb "}),
    case_name);

}  // namespace
