// The line statements Insli and Supli on a grid page in a window, the test playing the UI client:
// the line of the expression or the current line Vnolign, the status put back afterwards, and the
// computed form whose text names the zone and the line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/sysvar.h"
#include "eval/deflist.h"
#include "interp/uiservices.h"
#include "support/case_name.h"
#include "ui/grid_input.h"
#include "ui/gridstmt.h"
#include "ui/inputbox.h"
#include "ui/mklook.h"
#include "ui/statement_cells.h"

namespace {

using namespace tvltest;

constexpr int INSLI = 210, SUPLI = 211, NEXT = 77;

class GridLines : public GridInput {
protected:
    void SetUp() override {
        GridInput::SetUp();
        open_page("R");
        // The grid's zone has no script: every delete is allowed.
        bind("End\n");
        const int box = obifnot("GRIDBOX", 0, 0, slot, 1);
        ASSERT_GT(box, 0) << Errmes;
        setmknuf(slot, box);
        const int32_t current[] = {slot, 0};
        ASSERT_EQ(set_def(MASK_KIND, current), 0);
        cells = std::make_unique<statement_cells>("grid line statements");
        ASSERT_NE(cells->program, nullptr);
    }
    void TearDown() override {
        const int32_t none[] = {0};
        set_def(MASK_KIND, none);
        cl_box(0, 0, 0);
        cells.reset();
        GridInput::TearDown();
    }
    // Runs the statement on a cell of its own: p1 mask, p2 designation, p3 line.
    int run(int code, int mask, int designation, int line) {
        const s_ins cell{code, 0, NEXT, mask, designation, line, 0};
        const int node = st_cel(&cells->program->gr_ins, &cell, 1);
        tvl::result result{};
        const int st = fnsat_i(reinterpret_cast<res_u*>(&result), cells->program, node);
        result.releaseGroup();
        return st;
    }

    std::unique_ptr<statement_cells> cells;
};

struct LineCase {
    const char* name;
    int code;
    int line;  // the line expression, 0 for none
    const char* after;
    const char* sent;  // the request of the line added or deleted (its 0-based position on insert)
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineStatements : public GridLines, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineStatements, TakeTheCurrentLineWithoutExpressionAndPutTheStatusBack) {
    const LineCase& c = GetParam();
    fill("abcd");
    Vnolign = 2;
    Vstatus = 9;
    // No answer: the entry after an insert reads the end of the exchange.
    answers({});
    EXPECT_EQ(run(c.code, 0, cells->name_cell("LINES"), c.line != 0 ? cells->integer_cell(c.line) : 0),
              NEXT)
        << Errmes;
    raz_err();
    EXPECT_EQ(items(), c.after);
    EXPECT_EQ(Vstatus, 9);
    const std::string log = request_log(rest());
    EXPECT_NE(log.find(c.sent), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Grid, LineStatements,
    ::testing::Values(LineCase{"DeleteTheCurrentLine", SUPLI, 0, "a,c,d", "D2-1"},
                      LineCase{"DeleteTheFirstLine", SUPLI, 1, "b,c,d", "D1-1"},
                      LineCase{"DeleteTheLastLine", SUPLI, 4, "a,b,c", "D4-1"},
                      LineCase{"InsertAtTheCurrentLine", INSLI, 0, "a,.,b,c,d", "A1+1"},
                      LineCase{"InsertAtTheFirstLine", INSLI, 1, ".,a,b,c,d", "A0+1"}),
    case_name);

// The computed form: p1 a text giving the zone and the line; a text without them is refused.
struct ComputedCase {
    const char* name;
    const char* text;
    int result;  // NEXT, or minus the error
    const char* detail;
    const char* after;
};
void PrintTo(const ComputedCase& c, std::ostream* os) { *os << c.name; }

class ComputedLines : public GridLines, public ::testing::WithParamInterface<ComputedCase> {};

TEST_P(ComputedLines, TakeTheirOperandsFromTheText) {
    const ComputedCase& c = GetParam();
    fill("abcd");
    Vnolign = 4;
    EXPECT_EQ(run(SUPLI, cells->text_cells({c.text}), 0, 0), c.result) << Errmes;
    if (c.result < 0) {
        EXPECT_NE(std::string(Errmes).find(c.detail), std::string::npos) << Errmes;
    }
    raz_err();
    EXPECT_EQ(items(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ComputedLines,
    ::testing::Values(ComputedCase{"ZoneAndLine", "LINES(3)", NEXT, "", "a,b,d"},
                      ComputedCase{"NoLineIsTheCurrentLine", "LINES()", NEXT, "", "a,b,c"},
                      ComputedCase{"NoDesignation", "LINES", -5, "fnsat_i", "a,b,c,d"},
                      ComputedCase{"NoGrid", "NOTE(1)", -35, "fnsat_i", "a,b,c,d"},
                      ComputedCase{"ATextThatDoesNotCompile", "1 + 2", -5, "text after the expression", "a,b,c,d"}),
    case_name);

// What a computed text compiles to must be the cell of the line operands.
TEST_F(GridLines, OnlyTheCellOfTheLineOperandsGivesOperands) {
    int parts[4] = {1, 1, 1, 1};
    const int number = cells->integer_cell(5);
    EXPECT_EQ(ana_fnsat(cells->program, number, parts), -26);
    EXPECT_STREQ(Errmes, "anafnsat : SUPEXP");
    raz_err();
    const s_exp operands{358, 0, 11, 12, 13, 0};
    const int cell = st_cel(&cells->program->gr_exp, &operands, 1);
    ASSERT_EQ(ana_fnsat(cells->program, cell, parts), 0);
    EXPECT_EQ(std::vector<int>(parts, parts + 4), (std::vector<int>{0, 11, 12, 13}));
}

}  // namespace
