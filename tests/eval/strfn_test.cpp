// String built-ins, compiled from expression texts by the legacy grammar and evaluated in the
// engine start-up stand-in: each row is a text and the result line its evaluation gives.
#include <gtest/gtest.h>

#include <string>

#include "eval/calc.h"
#include "eval/strfn.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "support/cells.h"

namespace {

// Compiles "@" + text and gives the result line of its evaluation (or "C=code M=text" when it
// does not compile).
std::string run(const std::string& text) {
    // A program that cannot be set up gives "no program", a text no row expects, so the row fails
    // with a readable result.
    grctx program{};
    if (init_pt_exp(&program, 0) < 0 || valpin(&program) < 0) return "no program";
    // Errors are reset before compiling and again after the program is freed, so the Errmes put in
    // a "C=" line belongs to this text and not to an earlier row.
    raz_err();
    const std::string source = "@" + text;
    // A positive return is the root to evaluate. Zero or less means the text did not compile, and
    // its negation is the code: -8 would give "C=8 M=...". Errors met later, during evaluation,
    // come from eval_line as "E=" lines instead.
    const int root = an_expr(&program, source.c_str());
    std::string line;
    if (root <= 0)
        line = "C=" + std::to_string(-root) + " M=" + Errmes;
    else
        line = tvltest::eval_line(&program, root);
    // The root belongs to the program, so freeing has to wait until eval_line has put the result
    // into the string.
    Grammar_free(&program);
    raz_err();
    return line;
}

// The text is written without its leading "@". The expected line is compared whole, so an error
// row must give its message as well as its code.
struct row {
    const char* text;
    const char* expected;
};

class StringBuiltins : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::eval_engine_start(), 0);
        // The static makes the token table load once per process, at the first test; later tests
        // only check the stored count again.
        static const int keywords = iniTokTab();
        ASSERT_GT(keywords, 0);
        // The call hands back the version it replaces, which TearDown puts back so that tests
        // outside this fixture don't inherit 'R'.
        previous = setTvlDefaultVersion('R');
    }
    void TearDown() override { setTvlDefaultVersion(previous); }
    void check(std::initializer_list<row> rows) {
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and each row
        // compiles in a program of its own.
        for (const row& r : rows) EXPECT_EQ(run(r.text), r.expected) << r.text;
    }
    char previous = 0;
};

// RIGHT$ takes a start position, not a count: 3 on "abcdef" drops two characters and leaves
// "cdef". The third argument of MID$ is a length but that of SEG$ an inclusive end, so (2,3) and
// (2,4) both give "bcd". A start of 0 gives the whole text in RIGHT$ but an empty one in MID$ and
// SEG$.
TEST_F(StringBuiltins, Extraction) {
    check({
        {R"(right$("abcdef",3))", "T=381 V=cdef"},
        {R"(right$("abcdef",0))", "T=381 V=abcdef"},
        {R"(right$("abc",9))", "T=381 V="},
        {R"(right$("abc",-1))", "E=50 M=right$"},
        {R"(left$("abc",10))", "T=381 V=abc"},
        {R"(left$("abc",0))", "T=381 V="},
        {R"(left$("abc",-1))", "E=50 M=left$"},
        {R"(mid$("abcdef",2,3))", "T=381 V=bcd"},
        {R"(mid$("abcdef",0,3))", "T=381 V="},
        {R"(mid$("abcdef",5,10))", "T=381 V=ef"},
        {R"(mid$("abcdef",9,2))", "T=381 V="},
        {R"(mid$("abcdef",-1,2))", "E=50 M=mid$"},
        {R"(mid$("abcdef",1,-2))", "E=50 M=mid$"},
        {R"(seg$("abcdef",2,4))", "T=381 V=bcd"},
        {R"(seg$("abcdef",4,2))", "T=381 V="},
        {R"(seg$("abcdef",0,3))", "T=381 V="},
        {R"(seg$("abcdef",5,99))", "T=381 V=ef"},
        {R"(seg$("abcdef",1,-3))", "E=50 M=seg$"},
        {R"(xgetchar("abc",4))", "T=381 V="},
        {R"(xgetchar("abc",0))", "T=381 V="},
        {R"(xgetchar("abc",1))", "T=381 V=a"},
        {R"(xgetchar("abc",3))", "T=381 V=c"},
        // A Date argument works on its date text.
        {"left$([15/03/2024],4)", "T=381 V=2024"},
        {"right$([15/03/2024],5)", "T=381 V=0315"},
        {"left$(12,1)", "E=10 M=left$"},
    });
}

// SPACE$ stops at 255 characters, so two texts of 200 are joined to get 400.
TEST_F(StringBuiltins, LongTextsAreNotCut) {
    // LEFT$ and MID$ of a text past 255 characters keep every character asked for.
    EXPECT_EQ(run(R"(len(left$(space$(200) + space$(200),300)))"), "T=302 V=300");
    // Characters 2 to 391 lie inside the 400, so the full 390 must come back.
    EXPECT_EQ(run(R"(len(mid$(space$(200) + space$(200),2,390)))"), "T=302 V=390");
}

// A number as second argument of STRING$ is a character code: 65 gives "AAA", while 70000 exceeds
// 16 bits and is refused. VAL changes type with the value: 42 is a 302, but 3000000000, past the
// 32-bit signed limit, is a 303 like 4.5.
TEST_F(StringBuiltins, BuildingTexts) {
    check({
        {"len(space$(300))", "T=302 V=255"},
        {"space$(3)", "T=381 V=   "},
        {"space$(-1)", "E=50 M=space$"},
        {R"(string$(3,"ab"))", "T=381 V=ababab"},
        {"string$(3,65)", "T=381 V=AAA"},
        {R"(string$(0,"ab"))", "T=381 V="},
        {"string$(2,70000)", "E=50 M=string$"},
        {R"(string$(-2,"a"))", "E=50 M=string$"},
        {R"(len(string$(1e12,"a")))", "T=302 V=255"},
        {R"(string$("3","a"))", "E=10 M=string$"},
        {"string$(2,[01/02/2003])", "T=381 V=2003020120030201"},
        {R"(string$(2147483647,"ab"))", "E=50 M=string$"},
        {"chr$(0)", "T=381 V="},
        {"chr$(65)", "T=381 V=A"},
        {"chr$(65536)", "E=50 M=chr$"},
        {"chr$(-1)", "E=50 M=chr$"},
        {R"(ascii(""))", "T=302 V=0"},
        {R"(ascii("AB"))", "T=302 V=65"},
        {"ascii(1)", "E=10 M=ascii"},
        {"num$(12)", "T=381 V=12"},
        {R"(val("42"))", "T=302 V=42"},
        {R"(val("4.5"))", "T=303 V=4.5"},
        {R"(val("3000000000"))", "T=303 V=3000000000"},
        {"val([15/03/2024])", "T=302 V=20240315"},
    });
}

// The number ending the message is the type of the refused argument, 303 for 1.5 and 302 for 1.
TEST_F(StringBuiltins, Lengths) {
    check({
        {R"(len("abc"))", "T=302 V=3"},
        {R"(len(""))", "T=302 V=0"},
        {"len(1.5)", "E=10 M=len unexpected type :303"},
        {"len(1)", "E=10 M=len unexpected type :302"},
        {"len2(1.5)", "E=10 M=len2 unexpected type :303"},
    });
}

// INSTR counts from the beginning of the text, not from the start position: searching "abcabc"
// from 4 finds "c" at 6. An empty search text is found at the start position itself, unless that
// lies past the end.
TEST_F(StringBuiltins, SearchAndPatterns) {
    check({
        {R"(instr(1,"abcabc","c"))", "T=302 V=3"},
        {R"(instr(4,"abcabc","c"))", "T=302 V=6"},
        {R"(instr(7,"abcabc","c"))", "T=302 V=0"},
        {R"(instr(0,"abc","a"))", "T=302 V=1"},
        {R"(instr(2,"abc",""))", "T=302 V=2"},
        {R"(instr(4,"abc",""))", "T=302 V=0"},
        {R"(instr(-1,"abc","a"))", "E=50 M=instr"},
        {R"(instr(1,[15/03/2024],"03"))", "T=302 V=5"},
        {R"(instr(1,"abc",2))", "E=10 M=instr"},
        {R"(pat("a1","!#"))", "T=302 V=1"},
        {R"(pat("1a","!#"))", "T=302 V=0"},
        {R"(pat("abc","a*"))", "T=302 V=1"},
        {R"(pat("abc",1))", "E=10 M=pat"},
    });
}

// With three arguments CTRANS replaces by position and drops characters that have no partner: "ab"
// to "x" turns "abc" into "xc". With one argument it uses a built-in translation, where é becomes
// e, code 9 a blank and code 21 a hyphen, while code 300 stays as it is.
TEST_F(StringBuiltins, BlanksCaseAndTranslation) {
    check({
        {R"(vireblc("  a  b  ",5))", "T=381 V= a b "},
        {R"(vireblc("  a  b  ",4))", "T=381 V=ab"},
        {R"(vireblc("  a  b  ",3))", "T=381 V=a"},
        {R"(vireblc("  a  b  ",2))", "T=381 V=a  b"},
        {R"(vireblc("  a  b  ",1))", "T=381 V=  a  b"},
        {R"(vireblc("  a  b  ",0))", "T=381 V=a  b  "},
        {R"(vireblc("  a  b  ",6))", "E=50 M=vireblc"},
        {R"(vireblc("  a  b  ",-1))", "E=50 M=vireblc"},
        {R"(vireblc("",2))", "T=381 V="},
        {"vireblc(5,1)", "E=10 M=vireblc"},
        {R"(toupper("abc"))", "T=381 V=ABC"},
        {R"(tolower("ABC"))", "T=381 V=abc"},
        // The sharp s becomes two units.
        {"toupper(chr$(223))", "T=381 V=SS"},
        {"toupper([15/03/2024])", "E=10 M=toupper"},
        {"tolower(1)", "E=10 M=tolower"},
        {R"(ctrans("abc","ab","x"))", "T=381 V=xc"},
        {R"(ctrans("abc","c","xyz"))", "T=381 V=abx"},
        {"ctrans(1)", "E=10 M=ctrans unsuppported type:302"},
        {R"(ctrans("abc",1,"x"))", "E=10 M=ctrans unsuppported type:302"},
        {R"(ctrans("école"))", "T=381 V=ecole"},
        {"ctrans(chr$(9) + chr$(21) + chr$(300))", "T=381 V= -\xC4\xAC"},
    });
}

// Values are compared inside the expression, so a row shows 1 or 0 and doesn't depend on how a
// date-time prints. The row one second off proves that the equality can fail.
TEST_F(StringBuiltins, DateTimes) {
    check({
        // A Date is the midnight of its day; a text is read as an ISO date-time.
        {R"(gdatetime$([15/03/2024]) = gdatetime$("2024-03-15T00:00:00Z"))", "T=299 V=1"},
        {R"(gdatetime$([15/03/2024]) = gdatetime$("2024-03-15T00:00:01Z"))", "T=299 V=0"},
        {R"(gdatetime$(gdatetime$("2024-03-15T10:20:30Z")) = gdatetime$("2024-03-15T10:20:30Z"))", "T=299 V=1"},
        {"gdatetime$(1)", "E=10 M=gdatetime$"},
        {R"(gdatetime$("2024-13-01"))", "E=56 M=rsconv datetime:2024-13-01"},
    });
}

}  // namespace
