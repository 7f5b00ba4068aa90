// Dictionary expressions through the compile driver on both paths: the probe compiles each text
// under release R (legacy expression grammar) and release S (dictionary-expression generator);
// a table gives, per path, the structural rendering of the program from its entry node or the
// first error recorded for a refused text. Also the expression mode of exprcheck, which compiles
// each line as a formula.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/catalogue_file.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

using namespace tvltest;

namespace {

const std::string PROBE = TVL_COMPILE_PROBE;
const std::string EXPRCHECK = TVL_EXPRCHECK;

struct Case {
    const char* text;
    const char* legacy;      // release R
    const char* classBased;  // release S
};

class DictionaryExpression : public ::testing::Test {
protected:
    void SetUp() override { write_catalogue(root_.path(), compiler_catalogue()); }

    // The rendering of the compiled text, or "error: " and the first error the path recorded
    // (the legacy grammar's report, the generator's exception text).
    std::string compile(char letter, const std::string& text) {
        const Output r = run_shell(std::string("TVL_VERSION=") + letter +
                                       " COMPILE_PROBE_TRACE=16896 " + PROBE + " expr " +
                                       shell_quoted(text),
                                   root_.tmp() / "err");
        EXPECT_EQ(r.status, driver_status(r.out)) << r.err;
        std::istringstream out(r.out);
        for (std::string line; std::getline(out, line);)
            if (line.rfind("tree ", 0) == 0) return line.substr(5);
        std::istringstream err(r.err);
        for (std::string line; std::getline(err, line);) {
            const std::string legacy = "gra_error(";
            const std::string generator = "Script error:";
            if (const size_t at = line.find(legacy); at != std::string::npos && line.back() == ')') {
                const size_t from = at + legacy.size();
                return "error: " + line.substr(from, line.size() - 1 - from);
            }
            if (const size_t at = line.find(generator); at != std::string::npos)
                return "error: " + line.substr(at + generator.size());
        }
        return "refused without a recorded error: " + r.out;
    }

    template <size_t N>
    void expectOnBothPaths(const Case (&cases)[N]) {
        for (const Case& c : cases) {
            EXPECT_EQ(compile('R', c.text), c.legacy) << c.text;
            EXPECT_EQ(compile('S', c.text), c.classBased) << c.text;
        }
    }

    TempRoot root_;
};

TEST_F(DictionaryExpression, AssignmentsAndKeysOnBothPaths) {
    const Case cases[] = {
        {"<ITMREF-STOFCY", "[(key ITMREF + 0 0 0) (key STOFCY - 0 0 0)]",
         "[(key ITMREF + 0 0 0) (key STOFCY - 0 0 0)]"},
        {"LOCKWAIT = 5", "(1 16 (302 5) 0)", "(1 16 (302 5) 0)"},
        {"TITRE(2) = 'ABC'", "(1 28 (306 \"ABC\") (302 2))", "(1 28 (306 \"ABC\") (302 2))"},
        {"tvlsca=1\ntvllig(3)=2", "[(1 12 (302 1) 0) (1 15 (302 2) (302 3))]",
         "[(1 12 (302 1) 0) (1 15 (302 2) (302 3))]"},
        {"LOCALVAR = 1", "error: syntax error", "error: LOCALVAR isn't a system variable"},
        {"LOCKWAIT += 1", "error: syntax error", "error: The operator PLUSEQ isn't managed"},
        // A class without member compiles to a class number, never a cell: refused where a cell
        // must stand.
        {"LOCKWAIT = [V]", "error: syntax error", "error: a class without member is no operand of SET"},
        {"TITRE([V]) = 1", "error: syntax error", "error: a class without member is no operand of SET"},
        {"@[F:ITM]", "error: syntax error", "error: a class without member is no operand of a formula"},
        {"*[F:ITM]", "error: syntax error", "error: a class without member is no operand of ORDERITEM"},
        {"![F:ITM]X([V])", "error: syntax error", "error: a class without member is no operand of INSLIEXPR"},
        // Only assignments: any other statement has no handler.
        {"IF 1 : ENDIF", "error: syntax error", "error: mapStatements found no function  for IF "},
    };
    expectOnBothPaths(cases);
}

TEST_F(DictionaryExpression, OtherKindsOnBothPaths) {
    const Case cases[] = {
        {">$START", "(354 START)", "(354 START)"},
        // A label without its name is refused.
        {">$", "error: syntax error", "error: identifier or keyword missing"},
        {">end", "(355 13)", "(355 13)"},
        {">{\"Title\"}", "(353 \"Title\")", "(353 \"Title\")"},
        {">foo", "error: syntax error", "error: mapStatements found no function  for CFGFILE "},
        {">", "error: syntax error", "error: identifier or keyword missing pos 1 near line 1:"},
        // No property named: refused, never an empty cell.
        {">{}", "error: syntax error", "error: identifier or keyword missing"},
        {"%", "0", "0"},
        {"*A DESC; B", "[(332 (309 A)) (309 B)]", "[(332 (309 A)) (309 B)]"},
        {"![F:ITM]ITMREF(1)", "(358 [F:ITM] (313 ITMREF) (302 1))",
         "(358 [F:ITM] (313 ITMREF) (302 1))"},
        {"![F:ITM]ITMREF", "(358 [F:ITM] (313 ITMREF) 0)", "(358 [F:ITM] 0 0)"},
        // An index on anything but a plain name would give a symbol without a name.
        {"![F:ITM]ITMREF(1)(2,3)", "error: syntax error",
         "error: The indexed term of an insertion-list item must be a name"},
        {"!a.b(1)", "error: syntax error",
         "error: The indexed term of an insertion-list item must be a name"},
        {"#A, [F:ITM]", "[(309 A) (322 [F:ITM])]", "[(309 A) (322 [F:ITM])]"},
        {"@qty * 2", "(260 (309 QTY) (302 2))", "(260 (309 QTY) (302 2))"},
        // The probe's escapes: \x41 is "A"; a "\x" without two hex digits keeps the letter.
        {"@\\x41+\\xZZ", "(258 (309 A) (309 XZZ))", "(258 (309 A) (309 XZZ))"},
    };
    expectOnBothPaths(cases);
}

// On the class-based path "%1, 2" gives one cell per expression whose code word is the index of
// the expression's cell, linked in order.
TEST_F(DictionaryExpression, DefaultListCellsReferToTheExpressions) {
    const Output r = run_shell("TVL_VERSION=S " + PROBE + " expr --cells " + shell_quoted("%1, 2"),
                               root_.tmp() / "err");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("status 3\n"
                         "exp 1 302 0 1 0 0 0 LINTG\n"
                         "exp 2 302 0 2 0 0 0 LINTG\n"
                         "exp 3 1 0 0 0 0 4 -\n"
                         "exp 4 2 0 0 0 0 0 -\n"),
              std::string::npos)
        << r.out;
}

// exprcheck gen -e: each line is compiled as "@" + line into a program of its own; a refused
// line is reported and the next ones still compile.
TEST_F(DictionaryExpression, ExprcheckCompilesEachLineAsAFormula) {
    for (const char letter : {'R', 'S'}) {
        const Output r = run_shell(std::string("printf '1+2\\n1+\\n\\na*b\\n' | TVL_VERSION=") +
                                       letter + " " + EXPRCHECK + " gen -e",
                                   root_.tmp() / "err");
        ASSERT_EQ(r.status, 1) << r.err;  // a line was refused
        EXPECT_NE(r.out.find("LINE 1\nSTATUS 3\n"
                             "E 1 302 0 1 0 0 0 LINTG\nE 2 302 0 2 0 0 0 LINTG\n"
                             "E 3 258 0 0 1 2 0 DPLUS\nENTRY 3\n"),
                  std::string::npos)
            << letter << "\n" << r.out;
        EXPECT_NE(r.out.find("LINE 2\nSTATUS -5\nERR 5 <expression>:1:"), std::string::npos)
            << letter << "\n" << r.out;
        EXPECT_EQ(r.out.find("LINE 3\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("LINE 4\nSTATUS 3\n"), std::string::npos) << letter << "\n" << r.out;
    }
}

}  // namespace
