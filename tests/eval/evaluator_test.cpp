// The evaluator core. The value rules are data: each file of tests/eval/cells holds programs of
// hand-built cells and the result line each evaluation must give (support/cells.h); every file
// runs in this process and, once, through the exprcheck driver. The cases below the files are
// the ones a cells program cannot show: the table switch, partial records and call order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "eval/calc.h"
#include "foundation/catalogue.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/grctx.h"
#include "support/cells.h"
#include "support/memory_use.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "support/case_name.h"

namespace {

// The closing slash belongs to the value: file names are appended to it directly.
const std::string CELLS_DIR = std::string(TVL_SOURCE_DIR) + "/tests/eval/cells/";
const std::string EXPRCHECK = TVL_EXPRCHECK;

// The parameter is the name of a file in CELLS_DIR, so each file is reported as a test of its own.
class CellsFile : public ::testing::TestWithParam<const char*> {};

TEST_P(CellsFile, EveryEvaluationGivesItsExpectedLineAndKeepsNoMemory) {
    // The engine is started before memory is measured, so what it allocates once for the process
    // is not taken for a leak of the file.
    ASSERT_EQ(tvltest::eval_engine_start(), 0);
    std::ifstream in(CELLS_DIR + GetParam());
    ASSERT_TRUE(in.good()) << GetParam();
    const auto before = tvltest::memory_in_use();
    const auto rows = tvltest::run_cells(in);
    // The check comes right after the run and does not stop the test, so a leak is reported
    // together with any wrong lines.
    EXPECT_EQ(tvltest::memory_in_use(), before)
        << "memory or groups left behind by " << GetParam();
    // A file that yields no evaluation would otherwise pass without having compared anything.
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        // An evaluation without an expected line in the file is a failure of its own, so a new
        // case cannot be added with its result forgotten.
        EXPECT_FALSE(row.expected.empty()) << row.where << ": no expected line for " << row.result;
        EXPECT_EQ(row.result, row.expected) << row.where;
    }
}

// The files are named one by one, not searched for in the directory; a new cells file runs once it
// is added here.
INSTANTIATE_TEST_SUITE_P(Files, CellsFile,
                         ::testing::Values("arithmetic.cells", "power.cells", "logic.cells",
                                           "loaders.cells", "strings.cells", "variables.cells",
                                           "lists.cells"),
    tvltest::case_name);

// The engine's error texts in the tests' catalogue are the built-in ones.
TEST(CellsCatalogue, ErrorTextsAgreeWithTheBuiltInTable) {
    ASSERT_EQ(tvltest::eval_engine_start(), 0);
    int listed = 0;
    for (int code = 1; code < 172; ++code) {
        const std::string text = message(0, 13, code);
        // Codes without a text in the catalogue are passed over, so just the listed ones must
        // agree with the table. The count below keeps an empty catalogue from passing.
        if (text.empty()) continue;
        ++listed;
        EXPECT_EQ(text, errorMessages[code]) << "error " << code;
    }
    EXPECT_GT(listed, 0) << "the catalogue holds no error text";
}

// The driver gives the same lines as a process of its own.
TEST(CellsDriver, PrintsTheExpectedLinesOfAFile) {
    tvltest::TempRoot root;
    for (const char* file : {"arithmetic.cells", "logic.cells", "variables.cells"}) {
        const auto out = tvltest::run_shell(EXPRCHECK + " cells < " + CELLS_DIR + file,
                                            root.path() / "err");
        EXPECT_EQ(out.status, 0) << out.err;
        std::ifstream in(CELLS_DIR + file);
        std::string expected;
        // Lines that start with "=> " hold the expected results; the three characters are cut off
        // and the rest is joined in file order. The whole output is then compared, so an extra,
        // absent or misplaced line fails.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("=> ", 0) == 0) expected += line.substr(3) + "\n";
        EXPECT_EQ(out.out, expected) << file;
    }
}

TEST(CellsDriver, ReportsAnUnreadableLine) {
    tvltest::TempRoot root;
    const auto input = root.path() / "bad.cells";
    // The stream is a temporary, destroyed at the end of this statement, so the file is written
    // out and closed before the driver reads it.
    std::ofstream(input) << "case x\nexp 302 zero\n";
    const auto out = tvltest::run_shell(EXPRCHECK + " cells < " + input.string(), root.path() / "err");
    EXPECT_EQ(out.status, 1);
    // The word zero stands where the cell needs a number. The driver repeats the refused line
    // after BAD and ends with status 1, and the case line before it prints nothing.
    EXPECT_EQ(out.out, "BAD exp 302 zero\n");
}

// A program built directly, for the cases that look inside records.
class Evaluator : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::eval_engine_start(), 0);
        raz_err();
        group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "evaluator test");
        ASSERT_NE(group, 0u);
        // The program record itself lies in the group it is initialised with, so freeing the group
        // in TearDown releases the record too and p must not be used after that.
        p = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
        ASSERT_EQ(init_pt_exp(p, group), 0);
        // Calculator is the process-wide table of handlers that evaluations go through. Tests
        // replace it, so the original is remembered here.
        saved = Calculator;
    }
    void TearDown() override {
        // The tables that tests install are arrays on their own stack and are gone by now. The
        // pointer has to be put back before anything is evaluated again.
        Calculator = saved;
        tvg_unlock(group);
        tvg_free(group);
        raz_err();
    }
    // The constant is stored in the program first and the cell keeps its index. The result is the
    // node number, which op and evalue take.
    int integer(int32_t v) { return stfexp(p, 302, stfint(p, v), 0, 0, 0, 0); }
    // The text is converted to a decimal record and appended to the program's decimals; the cell
    // refers to it by index. No range check happens here, so tests can build constants such as
    // 1E81 that evalue refuses.
    int decimal(const char* text) {
        s_dcb d{};
        strdcb(&d, text);
        return stfexp(p, 303, st_cel(&p->gr_dcb, &d, 1), 0, 0, 0, 0);
    }
    // Both operands are node numbers and must have been built before the operator that refers to
    // them.
    int op(int code, int a, int b) { return stfexp(p, code, 0, a, b, 0, 0); }

    uint32_t group = 0;
    grctx* p = nullptr;
    calc_fn* saved = nullptr;
};

TEST_F(Evaluator, NoTableAndTheReducedTableReportUnknownFunctions) {
    const int three = stfexp(p, 3, 0, 0, 0, 0, 0);
    const int sum_node = op(258, integer(1), integer(2));
    res_u v{};
    // Without a table even an addition is refused. The call returns the negative code -4 while
    // Errtvl records it as a positive 4.
    Calculator = nullptr;
    EXPECT_EQ(evalue(&v, p, sum_node), -4);
    EXPECT_EQ(Errtvl, 4);
    raz_err();
    calc_fn reduced[CALC_SLOTS];
    fill_reduced_calculator(reduced);
    Calculator = reduced;
    EXPECT_EQ(evalue(&v, p, three), -4);
    // The message is the code of the function that was not found, which tells this refusal from
    // the one for 312 below.
    EXPECT_STREQ(Errmes, "3");
    raz_err();
    // Operators and the shared loaders are there; a sub-expression is not.
    EXPECT_EQ(evalue(&v, p, sum_node), TYP_INTEGER);
    EXPECT_EQ(v.int_val, 3);
    // The inner addition has just been evaluated with this table, so the failure comes from the
    // enclosing 312 cell, as the message confirms.
    EXPECT_EQ(evalue(&v, p, stfexp(p, 312, sum_node, 0, 0, 0, 0)), -4);
    EXPECT_STREQ(Errmes, "312");
}

// A table server's where clauses and keys call these functions and write text literals: the
// reduced table serves them with the general table's handlers; every other function code stays
// unknown there.
TEST(ReducedTable, ServesTheTableServersFunctionsAndTextLiterals) {
    std::vector<int> served = {2, 6, 28, 30, 31, 65, 90, 94, 95, 96, 115, 190, 306};
    for (int code = 37; code <= 50; ++code) served.push_back(code);
    for (int code = 53; code <= 59; ++code) served.push_back(code);
    for (int code = 73; code <= 79; ++code) served.push_back(code);
    for (int code = 98; code <= 102; ++code) served.push_back(code);
    // The list adds up to 13 single codes and ranges of 14, 7, 7 and 5. The check catches a bound
    // changed by mistake before the table is compared.
    ASSERT_EQ(served.size(), 46u);
    calc_fn reduced[CALC_SLOTS];
    fill_reduced_calculator(reduced);
    const calc_fn* general = general_calculator();
    for (int code : served) {
        // Unserved slots hold err_f. This check is needed beside the next one, since two tables
        // that both held err_f would also be equal.
        EXPECT_NE(reduced[code], err_f) << code;
        EXPECT_EQ(reduced[code], general[code]) << code;
    }
    // The reverse check covers codes up to 252, so 306, which is also served, is tested just in
    // the loop above.
    for (int code = 1; code <= 252; ++code) {
        if (std::find(served.begin(), served.end(), code) == served.end()) {
            EXPECT_EQ(reduced[code], err_f) << code;
        }
    }
}

TEST_F(Evaluator, CalculLeavesOutOfRangeValuesAsTheyAre) {
    // The upper bound lies between 9.5E79, which evalue accepts, and 1E80, which it refuses with
    // -13. The tiny 1E-83 is no error: evalue gives it back as an integer.
    struct row {
        const char* decimal;
        int evalue_result;
    } rows[] = {{"1E81", -13}, {"1E-83", TYP_INTEGER}, {"9.5E79", TYP_DECIMAL}, {"1E80", -13}};
    for (const auto& r : rows) {
        const int node = decimal(r.decimal);
        res_u a{};
        // The same node goes through both functions. calcul succeeds and keeps the decimal type in
        // all four rows, so the range rule is applied by evalue on top of it.
        EXPECT_EQ(calcul(&a, p, static_cast<unsigned>(node)), 0) << r.decimal;
        EXPECT_EQ(a.type, TYP_DECIMAL) << r.decimal;
        res_u b{};
        EXPECT_EQ(evalue(&b, p, node), r.evalue_result) << r.decimal;
        raz_err();
    }
}

// A budget bounds the cells of several outermost evaluations together, and the work charged
// beside them; a budget made while one is in force leaves that one alone; past its end the
// evaluations are bounded by their own limit only.
TEST_F(Evaluator, ABudgetBoundsSeveralEvaluationsTogether) {
    const int node = op(258, integer(1), integer(2));  // three cells
    res_u v{};
    {
        // Each evaluation costs three steps, one for the operator and one for each operand, so
        // three of them use nine of the ten.
        const calc_budget budget(10, 60000);
        EXPECT_EQ(calc_work_left(), 10);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(evalue(&v, p, node), TYP_INTEGER) << i;
        {
            // The larger budget neither raises what is left nor ends the outer one when it is
            // destroyed: one step is left both inside the block and after it.
            const calc_budget inner(1000, 60000);
            EXPECT_EQ(calc_work_left(), 1);
        }
        EXPECT_EQ(calc_work_left(), 1);
        // Three steps are needed and one is left. The message names the total of the budget, not
        // the rest.
        EXPECT_EQ(evalue(&v, p, node), -26);
        EXPECT_NE(std::string(Errmes).find("budget of 10 steps"), std::string::npos) << Errmes;
        raz_err();
    }
    // LONG_MAX means that no budget is in force, so even the very large charge on the next line is
    // accepted.
    EXPECT_EQ(calc_work_left(), LONG_MAX);
    EXPECT_EQ(calc_charge(1L << 40), 0);
    EXPECT_EQ(evalue(&v, p, node), TYP_INTEGER);
    {
        const calc_budget budget(10, 60000);
        // Charged work and evaluated cells draw on the same count: 10 - 8 leaves 2, too few for
        // the three cells.
        EXPECT_EQ(calc_charge(8), 0);
        EXPECT_EQ(calc_work_left(), 2);
        EXPECT_EQ(evalue(&v, p, node), -26);
        raz_err();
    }
    {
        const calc_budget budget(10, 60000);
        EXPECT_EQ(calc_charge(11), -26);
        // A charge beyond the budget leaves 0, not a negative rest.
        EXPECT_EQ(calc_work_left(), 0);
        raz_err();
    }
    {
        // Budgets beyond what the counters and the clock hold saturate: no bound is reached.
        const calc_budget budget(LONG_MAX, LONG_MAX);
        EXPECT_EQ(evalue(&v, p, node), TYP_INTEGER) << Errmes;
        EXPECT_EQ(calc_charge(1L << 40), 0) << Errmes;
        EXPECT_EQ(evalue(&v, p, node), TYP_INTEGER) << Errmes;
    }
    {
        // A time limit already past stops the work charged and the next evaluation's checks.
        const calc_budget budget(1L << 40, 0);
        // The pause of one millisecond makes sure that the clock has moved past a limit of 0 ms.
        // The steps are far from used up, so just the time can stop the charge.
        usleep(1000);
        EXPECT_EQ(calc_charge(1), -26);
        EXPECT_NE(std::string(Errmes).find("time limit of 0 ms"), std::string::npos) << Errmes;
        raz_err();
    }
}

TEST_F(Evaluator, ComparisonGivesABooleanWithItsIntegerCleared) {
    const int node = op(271, integer(5), integer(5));
    res_u v{};
    // The 77 is planted so that a comparison which set its boolean and left the integer alone
    // would be noticed.
    v.int_val = 77;
    ASSERT_EQ(evalue(&v, p, node), TYP_BOOLEAN);
    EXPECT_EQ(v.bool_val, 1);
    EXPECT_EQ(v.int_val, 0);
}

int calls = 0;
// Stands in as a handler that succeeds with the value 1 and counts its calls, so the count tells
// how many operands were evaluated.
int counting(res_u* v, grctx*, s_exp*) {
    ++calls;
    v->type = TYP_INTEGER;
    v->int_val = 1;
    return 0;
}

TEST_F(Evaluator, OperandsEvaluatedInOrderAndAFailedFirstStopsTheOperator) {
    calc_fn table[CALC_SLOTS];
    fill_reduced_calculator(table);
    // Slot 5 is given the counting handler while 3 stays unknown in the reduced table and fails
    // with -4. The two make an operand that counts and one that fails.
    table[5] = counting;
    Calculator = table;
    const int counted = stfexp(p, 5, 0, 0, 0, 0, 0);
    const int failing = stfexp(p, 3, 0, 0, 0, 0, 0);
    // Two rows differ from the rest. Operator 264 is settled by its first operand, whose value is
    // 1, and makes one call. Operator 265 still evaluates its second operand when the first one
    // fails, hence one call together with -4.
    struct row {
        int code;
        bool fail_first;
        int calls;
        int result;
    } rows[] = {
        {258, true, 0, -4},  {261, true, 0, -4}, {267, true, 0, -4}, {262, true, 0, -4},
        {258, false, 2, 0},  {264, false, 1, 0}, {266, false, 2, 0}, {265, false, 2, 0},
        {265, true, 1, -4},
    };
    for (const auto& r : rows) {
        calls = 0;
        raz_err();
        res_u v{};
        const int node = r.fail_first ? op(r.code, failing, counted) : op(r.code, counted, counted);
        const int st = calcul(&v, p, static_cast<unsigned>(node));
        // Any status that is not negative counts as success and is compared as 0.
        EXPECT_EQ(st < 0 ? st : 0, r.result) << r.code;
        EXPECT_EQ(calls, r.calls) << r.code;
    }
}

TEST_F(Evaluator, EvaintConvertsAndChecksTheRange) {
    // The fraction is cut off and not rounded, so 7.9 gives 7. 3E9 is a valid decimal but exceeds
    // the largest 32-bit integer, 2147483647, and gives -50, while 1E81 already fails with the -13
    // of the evaluation. Node 0 stands for no expression.
    struct row {
        int node;
        int result;
        int out;
    } rows[] = {
        {decimal("7.9"), 0, 7},
        {decimal("1E81"), -13, 0},
        {decimal("3E9"), -50, 0},
        {0, -26, 0},
    };
    for (const auto& r : rows) {
        // Starting from 99 shows that a failed call also writes its output, setting it to 0.
        int out = 99;
        EXPECT_EQ(evaint(p, r.node, &out), r.result) << r.node;
        EXPECT_EQ(out, r.out) << r.node;
        raz_err();
    }
}

TEST_F(Evaluator, TextOfAnExpressionIntoABoundedBuffer) {
    const int text = stfexp(p, 378, stfstu(p, u"h\u00e9llo"), 0, 0, 0, 0);
    // The size counts bytes and includes the closing zero. With 4, the h takes one byte and the
    // accented letter two, which leaves room for the zero; the text is cut there and the call
    // still succeeds. An expression that is not text gives -10.
    struct row {
        int node;
        int size;
        int result;
        const char* out;
    } rows[] = {
        {text, 16, 0, "h\xc3\xa9llo"},
        {text, 4, 0, "h\xc3\xa9"},
        {integer(3), 16, -10, ""},
        // A high surrogate without its pair has no UTF-8 form.
        {stfexp(p, 378, stfstu(p, u"a\xD800"), 0, 0, 0, 0), 16, -10, ""},
    };
    for (const auto& r : rows) {
        char buffer[16] = {};
        EXPECT_EQ(str_ev(buffer, r.size, p, r.node), r.result) << r.node;
        EXPECT_STREQ(buffer, r.out) << r.node;
        raz_err();
    }
}

// A UUID constant is read from its text; a text with no UTF-8 form is refused, not thrown.
TEST_F(Evaluator, UuidConstantsAreReadFromTheirText) {
    const auto uuid = [&](const char16_t* text) {
        return tvltest::eval_line(p, stfexp(p, 383, stfstu(p, text), 0, 0, 0, 0));
    };
    // Capital hexadecimal digits are accepted in the constant, and the value is written in lower
    // case.
    EXPECT_EQ(uuid(u"01234567-89AB-cdef-0123-456789abcdef"),
              "T=383 V=01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_EQ(uuid(u"0123\xD800"), "E=10 M=UTF-16 string is missing a low surrogate");
}

TEST(TypeNames, DisplayNamesAndStorageNumbers) {
    // For the two Char types the number is 10 plus the length: 20 gives 30 and 5 gives 15. The
    // remaining types have fixed numbers.
    struct row {
        int type;
        int length;
        const char* name;
        int number;  // caltyp, or minus its error
    } rows[] = {
        {306, 20, "Char(20)", 30}, {378, 5, "Char(5)", 15},  {384, 0, "Datetime", 526},
        {0, 0, "", -1},            {299, 0, "Boolean", 0},   {302, 0, "Integer", 4},
        {303, 0, "Decimal", 7},    {381, 0, "Clbfile", 523}, {32, 0, "Struct", 524},
        {371, 0, "type=371", -26},
    };
    for (const auto& r : rows) {
        char name[32];
        // An unknown type is no error for the display name, which falls back to "type=371"; caltyp
        // refuses the same type with -26.
        EXPECT_EQ(debugType(r.type, r.length, name, sizeof name), 0);
        EXPECT_STREQ(name, r.name) << r.type;
        res_u out{};
        const int st = caltyp(r.type, r.length, &out);
        if (r.number == -26) {
            EXPECT_EQ(st, -26);
            EXPECT_STREQ(Errmes, "type_f");
        } else {
            EXPECT_EQ(st, 0) << r.type;
            EXPECT_EQ(out.type, TYP_INTEGER);
            EXPECT_EQ(out.int_val, r.number) << r.type;
        }
        raz_err();
    }
}

TEST(ZeroTests, IfnullAndIsNullByType) {
    // ifnull answers for booleans and integers and refuses the other types listed with -10.
    // is_null also answers for dates, texts, files and structures, and refuses just the UUID.
    struct row {
        uint16_t type;
        int64_t integer;
        int ifnull_result;
        int is_null_result;
    } rows[] = {
        {TYP_BOOLEAN, 0, 1, 1}, {TYP_INTEGER, 0, 1, 1}, {TYP_INTEGER, -3, 0, 0},
        {TYP_DATE, 0, -10, 1},  {TYP_LIBELLE, 0, -10, 1}, {TYP_CLBFILE, 0, -10, 1},
        {TYP_STRUCT, 0, -10, 1}, {TYP_UUIDENT, 0, -10, -10},
    };
    for (const auto& r : rows) {
        // The record starts zeroed, so a type other than boolean or integer is tested with no
        // content behind it.
        res_u v{};
        v.type = r.type;
        v.int_val = r.integer;
        EXPECT_EQ(ifnull(&v), r.ifnull_result) << r.type;
        EXPECT_EQ(is_null(&v), r.is_null_result) << r.type;
        raz_err();
    }
}

}  // namespace
