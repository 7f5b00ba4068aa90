// The legacy expression grammar through the compile probe (the compiler's state is
// process-wide): trees built for each kind of text, the precedence of the operators, index lists
// with their upper bounds, and the first error's message for refused texts, read from the trace.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/catalogue_file.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

using namespace tvltest;

namespace {

const std::string PROBE = TVL_COMPILE_PROBE;
constexpr const char* TRACE_GENERAL = "16896";

std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Compiled {
    std::string status;     // the status line
    std::string tree;       // the rendering after "tree ", empty when refused
    std::string last_error; // the last gra_error(...) trace record
};

class ExprGrammar : public ::testing::Test {
protected:
    void SetUp() override { write_catalogue(root_.path(), compiler_catalogue()); }

    Compiled compile(const std::string& text) {
        const Output r = run_shell("TVL_VERSION=R COMPILE_PROBE_TRACE=" + std::string(TRACE_GENERAL) +
                                       " " + PROBE + " expr " + quoted(text),
                                   root_.tmp() / "err");
        EXPECT_EQ(r.status, driver_status(r.out)) << r.err;
        Compiled c;
        std::istringstream out(r.out);
        for (std::string line; std::getline(out, line);) {
            if (line.rfind("status ", 0) == 0) c.status = line;
            if (line.rfind("tree ", 0) == 0) c.tree = line.substr(5);
        }
        std::istringstream err(r.err);
        for (std::string line; std::getline(err, line);) {
            const size_t at = line.find("gra_error(");
            if (at != std::string::npos) c.last_error = line.substr(at);
        }
        return c;
    }

    TempRoot root_;
};

struct TreeCase {
    const char* text;
    const char* tree;
};

TEST_F(ExprGrammar, TreesOfEachKindOfText) {
    const TreeCase cases[] = {
        // Precedence: "^" tightest and left-associative, prefix sign between "^" and "*".
        {"@1+2*3", "(258 (302 1) (260 (302 2) (302 3)))"},
        {"@(1+2)*3", "(260 (258 (302 1) (302 2)) (302 3))"},
        {"@2^3^2", "(262 (262 (302 2) (302 3)) (302 2))"},
        {"@2^^3", "(262 (302 2) (302 3))"},
        {"@2*3^2", "(260 (302 2) (262 (302 3) (302 2)))"},
        {"@-2^2", "(256 (262 (302 2) (302 2)))"},
        {"@+2*3", "(260 (302 2) (302 3))"},
        {"@a-(-b)", "(259 (309 A) (256 (309 B)))"},
        {"@a+-b", "(258 (309 A) (256 (309 B)))"},
        {"@1-2-3", "(259 (259 (302 1) (302 2)) (302 3))"},
        // "&" and "and" give the and cell (266), "|" and "or" the or cell (264), as the evaluator
        // runs those codes.
        {"@a and b", "(266 (309 A) (309 B))"},
        {"@a or b", "(264 (309 A) (309 B))"},
        {"@a<>b & !c | d ? e",
         "(264 (266 (272 (309 A) (309 B)) (257 (309 C))) (265 (309 D) (309 E)))"},
        {"@a<=b", "(270 (309 A) (309 B))"},
        {"@a>=b+1", "(268 (309 A) (258 (309 B) (302 1)))"},
        {"@a=b", "(271 (309 A) (309 B))"},
        // Literals.
        {"@\"x\"+1.5", "(258 (306 \"x\") (303 1.5))"},
        {"@[0/0/0]", "(307 0)"},
        {"@true", "(299 210)"},
        // Variables: classes, dotted elements, index lists.
        {"@[Z:ABCDEFGH]x", "(309 [Z:ABCDEFGH]X)"},
        {"@a.b.c", "(329 [(309 A) (309 B) (309 C)])"},
        {"@x(1,2..5)", "(309 X [(302 1) (302 2)] [(0) (302 5)])"},
        {"@x(1..2,3)", "(309 X [(302 1) (302 3)] [(302 2) (0)])"},
        {"@x(3..)", "(309 X [(302 3)] [(385)])"},
        {"@x(3..,4)", "(309 X [(302 3) (302 4)] [(385) (0)])"},
        {"@x(1)(2)", "(309 X [(302 1)] 0)"},
        {"@x()", "(309 X)"},
        // Built-in functions with a list: the argument count is the cell's objectId.
        {"@min(a)", "(73 1 (309 A) 0 0)"},
        {"@min(a,b,c)", "(73 3 [(309 A) (309 B) (309 C)] 0 0)"},
        {"@left$(a,2)", "(55 2 [(309 A) (302 2)] 0 0)"},
        {"@dbgattach(1,2,3)", "(174 3 [(302 1) (302 2) (302 3)] 0 0)"},
        // Functions with their own rules: objectId, header, tail, type.
        {"@pi()", "(1 0 0 0 0)"},
        {"@tab$(2)", "(82 1 (302 2) 0 0)"},
        {"@sigma(i=1,2,3)", "(90 4 [(302 1) (302 2) (302 3) (309 I)] 0 0)"},
        {"@sigma(1,2,3)", "(90 3 [(302 1) (302 2) (302 3)] 0 0)"},
        {"@dim(a,1,2)", "(81 2 [(309 A) (302 1) (302 2)] 0 0)"},
        {"@nbrecord([F])", "(83 1 [F] 0 314)"},
        {"@nbrecord(a)", "(83 1 (309 A) 0 312)"},
        {"@dbgcallstack(1,2)", "(167 1 (302 1) (302 2) 312)"},
        {"@cast(a,=1)", "(194 0 (309 A) (312 (302 1)) 0)"},
        {"@clacmp([A],[B])", "(203 0 [A] [B] 0)"},
        {"@func f.g(1)", "(80 0 (352 F G) (302 1) 0)"},
        {"@funciu \"n\" with (1)", "(87 0 (306 \"n\") (302 1) 0)"},
        {"@fmet a(1)", "(142 0 (309 A [(302 1)] 0) (302 1) 0)"},
        {"@a.b.clone(1,[C])", "(149 0 [(302 1) (322 [C])] (329 [(309 A) (309 B)]) 0)"},
        {"@newinstance [A],x(1)", "(113 0 [(313 X) (302 1)] [A] 0)"},
        {"@newinstance with \"c\"", "(113 0 (306 \"c\") 0 0)"},
        {"@[F]tvlsca", "(310 12 6)"},
        // Key is a keyword, but after a class it names the member KEY.
        {"@[F]KEY+1", "(258 (309 [F]KEY) (302 1))"},
        {"@[F:G]key(2)", "(309 [F:G]KEY [(302 2)] 0)"},
        {"@[F]Key.b", "(329 [(309 [F]KEY) (309 B)])"},
        // The other kinds of text.
        {"%", "0"},
        {"%[A],[B:CDE]", "[(class [A]) (class [B:CDE])]"},
        {"<A-B(10)", "[(key A + 0 0 0) (key B - 10 0 0)]"},
        {"<-A(1,-)", "(key A - 0 1 0)"},
        {"tvlsca=1:tvllig=2", "[(1 12 (302 1) 0) (1 15 (302 2) 0)]"},
        {"tvlsca=1\ntvllig(3)=2", "[(1 12 (302 1) 0) (1 15 (302 2) (302 3))]"},
        {"", "(1 0 0 0)"},
        {"*a;b desc", "[(309 A) (332 (309 B))]"},
        {"*a asc", "(309 A)"},
        {"#a,[B],=c", "[(309 A) (322 [B]) (312 (309 C))]"},
        {">$abc", "(354 ABC)"},
        {">{\"t\"}", "(353 \"t\")"},
        {"![M]x(1)", "(358 [M] (313 X) (302 1))"},
        {"!12", "(358 0 (302 12) 0)"},
    };
    for (const TreeCase& c : cases) {
        const Compiled r = compile(c.text);
        EXPECT_EQ(r.status.rfind("status -", 0), std::string::npos) << c.text << ": " << r.status;
        EXPECT_EQ(r.tree, c.tree) << c.text;
    }
}

struct RefusalCase {
    const char* text;
    const char* record;  // the last gra_error record
    const char* status = nullptr;  // the status line when not the driver's syntax-error report
};

TEST_F(ExprGrammar, RefusedTextsReportTheFirstError) {
    const RefusalCase cases[] = {
        {"@a--b", "gra_error(+ / - in excess)"},
        {"@a++b", "gra_error(+ / - in excess)"},
        {"@-(-a)--b", "gra_error(+ / - in excess)"},
        {"@left$(a)", "gra_error(Incorrect Number of Arguments)"},
        {"@[31/12/99]", "gra_error(Date Error Incorrect)"},
        // The date conversion has recorded the first error of the compile.
        {"@[31/2/1999]", "gra_error(Date Error Incorrect)", "status -5 Date Error Incorrect"},
        {"@[ABCDEFGHI]", "gra_error(Abbreviation length out of boundaries)"},
        {"@[ABCDEFGHI]x", "gra_error(Abbreviation length out of boundaries)"},
        {"@[Z:ABCDEFGHI]", "gra_error(Abbreviation length out of boundaries)"},
        {"@[Z:ABCDEFGHI]x", "gra_error(Abbreviation length out of boundaries)"},
        {"@x(1,3..)", "gra_error(Syntax Error)"},
        {"@(1+2", "gra_error(Closing parenthesis missing)"},
        {"@min 1", "gra_error(An opening parenthesis is missing)"},
        {"@1+", "gra_error(Syntax Error)"},
        {"@[A", "gra_error(A Class is Expected)"},
        {"@cast(a,1)", "gra_error(An identifier or ' =expression' is expected)"},
        {"@(", "gra_error(Syntax Error)"},
        {"@", "gra_error(Syntax Error)"},
        {"@1 2", "gra_error(syntax error)"},
        // An error at the top: no clause message, the entry is 0.
        {"tvlsca", "gra_error(syntax error)"},
        {")", "gra_error(syntax error)"},
        {"@a % b", "gra_error(syntax error)"},
        // Without a class the word stays the keyword.
        {"@key", "gra_error(Syntax Error)"},
        {"@key+1", "gra_error(Syntax Error)"},
    };
    for (const RefusalCase& c : cases) {
        const Compiled r = compile(c.text);
        // The driver's report: the place and the last message, then the text.
        const std::string record = c.record;
        const std::string message = record.substr(10, record.size() - 11);
        if (c.status != nullptr) {
            EXPECT_EQ(r.status, c.status) << c.text;
        } else {
            EXPECT_EQ(r.status.rfind("status -5 <expression>", 0), 0u) << c.text << ": " << r.status;
            const std::string tail = ": " + message + " in '" + std::string(c.text + 1) + "'";
            EXPECT_EQ(r.status.substr(r.status.size() - std::min(r.status.size(), tail.size())), tail) << c.text;
        }
        EXPECT_EQ(r.last_error, c.record) << c.text;
        EXPECT_EQ(r.tree, "") << c.text;
    }
}

// Nesting past the parser's stack limit ends with "memory exhausted", never the process.
TEST_F(ExprGrammar, NestingPastTheStackLimit) {
    const std::string deep = "@" + std::string(12000, '(') + "1" + std::string(12000, ')');
    const Compiled r = compile(deep);
    EXPECT_EQ(r.status.rfind("status -5 <expression>", 0), 0u) << r.status;
    EXPECT_NE(r.status.find(": memory exhausted in '(("), std::string::npos) << r.status;
    EXPECT_EQ(r.last_error, "gra_error(memory exhausted)");

    // A compile stopped by the scanner (a name over 254 characters) while the parser's stack
    // has grown: the stack is released with the program (a leak fails the run under ASan).
    const std::string stopped = "@" + std::string(500, '(') + std::string(300, 'a');
    const Compiled s = compile(stopped);
    EXPECT_EQ(s.status.rfind("status -", 0), 0u) << s.status;
    EXPECT_EQ(s.tree, "");

    const std::string shallow = "@" + std::string(3000, '(') + "1" + std::string(3000, ')');
    EXPECT_EQ(compile(shallow).tree, "(302 1)");
}

}  // namespace
