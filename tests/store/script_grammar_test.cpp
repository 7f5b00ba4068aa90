// The legacy script and object grammars through the compile probe (the compiler's state is
// process-wide): the instructions built for the block and general statements, loop slots and
// labels, member blocks of class descriptions, the first error's message for refused sources,
// read from the trace, and nesting past the parser's stack.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/catalogue_file.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

using namespace tvltest;
namespace fs = std::filesystem;

namespace {

const std::string PROBE = TVL_COMPILE_PROBE;
constexpr const char* TRACE_GENERAL = "16896";

struct Instruction {
    int code = 0, flag = 0, next = 0, elt1 = 0, elt2 = 0, elt3 = 0, line = 0, column = 0;
};

// What the probe printed for one compilation.
struct Compiled {
    std::string status;      // the status line
    std::string last_error;  // the last gra_error(...) trace record
    int entry = 0;
    std::map<int, Instruction> ins;
    std::map<int, std::string> exp;              // expression index -> rendering
    std::vector<std::string> labels;             // "NAME INSTRUCTION MEMBER"
    std::map<int, int> loops;                    // slot -> loop end instruction

    // Codes of the instruction chain from `first`, separated by blanks.
    std::string chain(int first) const {
        std::string out;
        for (int i = first, steps = 0; i != 0 && ins.count(i) != 0 && steps <= static_cast<int>(ins.size()); ++steps) {
            out += (out.empty() ? "" : " ") + std::to_string(ins.at(i).code);
            i = ins.at(i).next;
        }
        return out;
    }
    // The n-th instruction (1-based, by index) with this code; 0 when none.
    int find(int code, int nth = 1) const {
        for (const auto& [i, n] : ins)
            if (n.code == code && --nth == 0) return i;
        return 0;
    }
    std::string rendering(int index) const {
        return index == 0 ? "0" : exp.count(index) != 0 ? exp.at(index) : "?";
    }

    // A field named "CODE[/N].FIELD[#|>]": the N-th instruction with that code, its field
    // (code, flag, next, elt1, elt2, elt3, line, column) as an expression rendering, with "#" as
    // the raw number, with ">" as the chain of instruction codes it starts.
    std::string field(const std::string& key) const {
        const size_t dot = key.find('.');
        const size_t slash = key.find('/');
        const int code = std::stoi(key.substr(0, std::min(dot, slash)));
        const int nth = slash < dot ? std::stoi(key.substr(slash + 1, dot - slash - 1)) : 1;
        std::string name = key.substr(dot + 1);
        char mode = 'e';
        if (name.back() == '#' || name.back() == '>') {
            mode = name.back();
            name.pop_back();
        }
        const int i = find(code, nth);
        if (i == 0) return "no instruction " + key;
        const Instruction& n = ins.at(i);
        const std::map<std::string, int> fields = {
            {"code", n.code}, {"flag", n.flag}, {"next", n.next}, {"elt1", n.elt1},
            {"elt2", n.elt2}, {"elt3", n.elt3}, {"line", n.line}, {"column", n.column}};
        const int v = fields.at(name);
        if (mode == '#') return std::to_string(v);
        if (mode == '>') return chain(v);
        return rendering(v);
    }
};

class ScriptGrammar : public ::testing::Test {
protected:
    void SetUp() override {
        write_catalogue(root_.path(), compiler_catalogue());
        fs::create_directories(root_.path() / "DEMO" / "TRT");
        fs::create_directories(root_.path() / "DEMO" / "STC");
    }

    // Compiles `text` as a script ('t') or a class description ('s') without the second pass.
    Compiled compile(const std::string& text, char kind = 't') {
        const bool classes = kind == 's';
        std::ofstream(root_.path() / "DEMO" / (classes ? "STC/x.stc" : "TRT/x.src"), std::ios::binary)
            << text;
        const Output r = run_shell("TVL_VERSION=R COMPILE_PROBE_TRACE=" + std::string(TRACE_GENERAL) +
                                       " " + PROBE + " script --no-pass2 DEMO x " + kind,
                                   root_.tmp() / "err");
        EXPECT_EQ(r.status, driver_status(r.out)) << r.err;
        Compiled c;
        std::istringstream out(r.out);
        for (std::string line; std::getline(out, line);) {
            std::istringstream words(line);
            std::string verb;
            words >> verb;
            if (verb == "status") {
                c.status = line;
            } else if (verb == "entry") {
                words >> c.entry;
            } else if (verb == "ins") {
                int i = 0;
                Instruction n;
                words >> i >> n.code >> n.flag >> n.next >> n.elt1 >> n.elt2 >> n.elt3 >> n.line >> n.column;
                c.ins[i] = n;
            } else if (verb == "exp") {
                int i = 0;
                words >> i;
                c.exp[i] = line.substr(line.find(' ', 4) + 1);
            } else if (verb == "label") {
                c.labels.push_back(line.substr(6));
            } else if (verb == "loop") {
                int slot = 0, end = 0;
                words >> slot >> end;
                c.loops[slot] = end;
            }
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

struct ShapeCase {
    const char* text;
    const char* chain;  // codes of the chain from the entry
    std::vector<std::pair<std::string, std::string>> fields;
};

void check_shapes(const Compiled& c, const ShapeCase& s) {
    EXPECT_EQ(c.status, "status 0") << s.text << c.last_error;
    EXPECT_EQ(c.chain(c.entry), s.chain) << s.text;
    for (const auto& [key, value] : s.fields) EXPECT_EQ(c.field(key), value) << s.text << ": " << key;
}

TEST_F(ScriptGrammar, StatementsBuildTheirInstructions) {
    const ShapeCase cases[] = {
        // A trailing separator ends with a code-0 instruction (the scanner delivers no line end
        // for a blank line).
        {"A = 1\n\n\nB = 2", "255 255", {}},
        {"A = 1 :", "255 0", {{"255.elt1", "(309 A)"}, {"255.elt2", "(302 1)"}, {"255.flag#", "0"}}},
        // THEN is optional; the If carries the condition's position.
        {"If A=1 : B=2 : Endif\n", "7 0",
         {{"7.elt1", "(271 (309 A) (302 1))"}, {"7.elt2>", "0 255 0"}, {"7.line#", "1"}, {"7.column#", "5"}}},
        {"If A=1\nB=2\nEndif\n", "7 0",
         {{"7.elt1", "(271 (309 A) (302 1))"}, {"7.elt2>", "0 255 0"}, {"7.line#", "1"}, {"7.column#", "5"}}},
        {"If A Then B=1 Elsif C : D=1 Elsif E : D=2 Else D=3 Endif\n", "7 56 56 9 0",
         {{"7.elt2>", "255"}, {"56.elt1", "(309 C)"}, {"56/2.elt1", "(309 E)"}, {"56/2.elt2>", "0 255"},
          {"9.elt2>", "255"}, {"9.elt1#", "0"}}},
        // Case: the Whens on elt3, the default one last with no values.
        {"Case A\nWhen 1,2 : B=1\nWhen Default\nB=2\nEndcase\n", "84 0",
         {{"84.elt1", "(309 A)"}, {"84.elt3>", "92 92"}, {"92.elt1", "[(302 1) (302 2)]"},
          {"92/2.elt1#", "0"}, {"92/2.elt2>", "0 255 0"}}},
        // For: start, limit and step chained, flag 1; a value list, flag 2; the body then Next.
        {"For I = 1 To 10 Step 2\nNext\n", "1 0 3 0",
         {{"1.elt1", "(309 I)"}, {"1.elt3", "[(302 1) (302 10) (302 2)]"}, {"1.flag#", "1"},
          {"3.elt2#", "0"}, {"3.elt1#", "0"}}},
        {"For I = 1, 5, 9\nA=I\nNext I\n", "1 0 255 3 0",
         {{"1.elt3", "[(302 1) (302 5) (302 9)]"}, {"1.flag#", "2"}, {"3.elt1", "(309 I)"}}},
        {"For I = 1 To 2 : Break : Next\n", "1 0 83 3 0", {{"83.flag#", "1"}, {"83.elt1#", "0"}}},
        // Compound assignments are two tokens: a blank may stand between them.
        {"A += 1\nA - = 1\nA *= 2\nA / = 2\n", "255 255 255 255 0",
         {{"255.flag#", "43"}, {"255/2.flag#", "45"}, {"255/3.flag#", "42"}, {"255/4.flag#", "47"},
          {"255/4.elt2", "(302 2)"}}},
        {"Wrseq A;B;\n", "49 0", {{"49.elt2", "[(309 A) (309 B) (0)]"}}},
        {"Wrseq ,A\n", "49 0", {{"49.elt2", "[(0) (309 A)]"}}},
        {"SetInstance X With [C]\nSetInstanceNoSys X With [C]\n", "255 172 0",
         {{"255.flag#", "2"}, {"255.elt1", "(309 X)"}, {"172.flag#", "2"}}},
        {"[A] = [B]\n", "255 0", {{"255.flag#", "1"}}},
        {"Iomode tvlium 1\n", "192 0", {{"192.elt1", "(302 1)"}, {"192.elt3#", "93"}}},
        // A label, with or without "$", and the branches to it.
        {"L\n$M\nGoto L\nGosub M From \"s\"\n", "254 254 11 12 0",
         {{"11.elt1#", "15"}, {"12.elt2", "(306 \"s\")"}}},
        {"Integer A, B(3)\nLocal Char C(10)(2)\nExtern Global Date D\n", "36 38 71 0",
         {{"36.elt3", "[(309 A) (309 B [(302 3)] 0)]"}, {"38.elt2#", "76"},
          {"38.elt3", "(309 C [(302 2)] 0)"}, {"71.elt1#", "95"}, {"71.elt2#", "75"}}},
        {"Variable Integer P(,3..5)\n", "36 0",
         {{"36.elt2#", "102"}, {"36.elt3", "(309 P [(0) (302 3)] [(0) (302 5)])"}}},
        {"Default [A],[B]\nDefault Mask [M]\n", "57 57 0",
         {{"57.elt1", "[(315 0 [A]) (315 0 [B])]"}, {"57/2.flag#", "21"}}},
        {"Call SUB(1,2) From \"lib\"\nCall \"s\" With 1\n", "99 99 0",
         {{"99.flag#", "1"}, {"99.elt2", "(306 \"lib\")"}, {"99.elt3", "[(302 1) (302 2)]"},
          {"99/2.flag#", "3"}, {"99/2.elt1", "(306 \"s\")"}, {"99/2.elt3", "(302 1)"}}},
        {"Seek First - 2\n", "89 0", {{"89.elt1#", "28"}, {"89.elt2", "(256 (302 2))"}}},
        {"Kill [A], [B]C\nRaz X, Instance Y\n", "61 60 0", {{"61.elt1", "[(311 [A]) (311 [B]C)]"}, {"60.elt1", "[(309 X) (330 (309 Y))]"}}},
        {"Sorta 3 A Order By B Desc\n", "125 0",
         {{"125.elt1", "(309 A)"}, {"125.elt2", "(309 B)"}, {"125.elt3", "(302 3)"}, {"125.flag#", "123"}}},
        {"Close Global File [A],[B]\n", "129 0", {{"129.elt1#", "20"}, {"129.flag#", "75"}}},
        {"End 1\nReturn\n", "13 14 0", {{"13.elt1", "(302 1)"}, {"14.elt1#", "0"}}},
        {"Onkey 1 Titled \"t\" A = 1\n", "101 0",
         {{"101.elt1", "(302 1)"}, {"101.elt3", "(306 \"t\")"}, {"101.elt2#", "1"}}},
        {"Local Instance I, J Using \"C\"\nInstance K Using NewInstance \"D\"\n", "213 213 0",
         {{"213.elt1", "(306 \"C\")"}, {"213.elt2#", "76"}, {"213.elt3", "[(309 I) (309 J)]"},
          {"213/2.elt1", "(113 5 0 0 0)"}, {"213/2.elt2#", "0"}}},
        {"Variable Instance P Using \"C\"\n", "213 0",
         {{"213.elt1", "(306 \"C\")"}, {"213.elt2#", "102"}, {"213.elt3", "(309 P)"}}},
        {"Calliu \"x\" With 1, 2 Using [S]\nCalliu \"x\" With Using \"y\"\n", "196 196 0",
         {{"196.elt2", "(306 \"x\")"}, {"196.elt3", "[(302 1) (302 2)]"}, {"196.flag#", "7"},
          {"196/2.elt2", "[(306 \"x\") (306 \"y\")]"}, {"196/2.flag#", "0"}}},
        {"Getseq 2, A, B Sized 1,2 Using [S]\n", "86 0",
         {{"86.elt1", "(302 2)"}, {"86.elt2", "[(309 A) (309 B)]"}, {"86.flag", "[(302 1) (302 2)]"}}},
        {"Optvllisten 1 With 2, 3 Using \"p\"\nVlqsend A Next\nCallmet X\n", "212 237 214 0",
         {{"212.flag#", "1"}, {"212.elt3", "(306 \"p\")"}, {"237.elt2#", "3"}, {"214.elt1", "(309 X)"}}},
        {"FreeInstance\nFreeInstance \"c\", X\nFreezeInstance X\n", "232 232 247 0",
         {{"232.flag#", "0"}, {"232/2.flag#", "1"}, {"232/2.elt1", "(309 X)"}, {"232/2.elt2", "(306 \"c\")"},
          {"247.elt2", "(309 X)"}}},
        {"Convxml A To B Filter 1\nGetFirstChild [S] With 1\n", "234 217 0",
         {{"234.flag", "(302 1)"}, {"234.elt2", "(309 B)"}, {"217.elt2#", "35"}, {"217.flag#", "322"},
          {"217.elt3", "(302 1)"}}},
        {"Setlob X With 1,2\nCallws 1 Using [A] 1:2@3\n", "186 202 0",
         {{"186.elt2", "(0 0 [(302 1) (302 2)] 0)"}, {"202.elt3", "(0 (302 1) (302 2) (302 3))"}}},
        {"System With 1 Using X\nReport \"r\"\n", "90 97 0",
         {{"90.elt2", "(271 (309 X) (306 \"\"))"}, {"90.elt3", "(94 0 (302 1) 0 0)"},
          {"97.elt2", "(306 \"r\")"}, {"97.elt3#", "0"}}},
        {"Additm 1 Titled 2 To 3 At 4\nDela 1, 2, 3 A\n", "53 127 0",
         {{"53.elt1", "(302 2)"}, {"53.elt2", "(302 1)"}, {"53.flag", "(302 4)"},
          {"127.elt1", "[(302 1) (302 2) (302 3)]"}, {"127.elt2", "(309 A)"}}},
        {"Onevent E A=1\nParseInstance X With Y\n", "150 255 0",
         {{"150.elt2>", "255"}, {"255/2.flag#", "7"}}},
        // Expressions in statements build the cells of the expression grammar.
        {"A = 1-2-3\n", "255 0", {{"255.elt2", "(259 (259 (302 1) (302 2)) (302 3))"}}},
        // After a class the keyword Key names the member KEY, as any identifier would.
        {"A = [F]KEY + 1\nKill [B]Key\n", "255 61 0",
         {{"255.elt2", "(258 (309 [F]KEY) (302 1))"}, {"61.elt1", "(311 [B]KEY)"}}},
    };
    for (const ShapeCase& s : cases) check_shapes(compile(s.text), s);
    // A script whose only instruction is the empty one has nothing to run: refused as an empty
    // source.
    for (const char* text : {"#<TvlTR>@(#)%I% \n", "\n\n", "#<TvlTR>@(#)%I% \n# a comment\n"})
        EXPECT_EQ(compile(text).status, "status -19 @DEMO.TRT/x$src") << text;
}

// Loop ends name the enclosing loop's slot; the loop table holds each loop's end instruction;
// While and Wend carry the depth inside the loop, Repeat and Until the depth outside.
TEST_F(ScriptGrammar, LoopSlotsAndDepths) {
    const Compiled w = compile("While A\nWhile B\nBreak\nWend\nWend\n");
    ASSERT_EQ(w.status, "status 0") << w.last_error;
    const int outer_wend = w.find(6, 2), inner_wend = w.find(6, 1);
    EXPECT_EQ(w.ins.at(inner_wend).elt2, 1);
    EXPECT_EQ(w.ins.at(outer_wend).elt2, 0);
    EXPECT_EQ(w.loops, (std::map<int, int>{{1, outer_wend}, {2, inner_wend}}));
    EXPECT_EQ(w.ins.at(inner_wend).flag, 2);
    EXPECT_EQ(w.ins.at(outer_wend).flag, 1);
    EXPECT_EQ(w.ins.at(w.entry).flag, 1);
    EXPECT_EQ(w.field("5.flag#"), "2");  // the inner While is built first
    EXPECT_EQ(w.ins.at(outer_wend).elt3, w.entry);
    EXPECT_EQ(w.ins.at(inner_wend).elt3, w.find(5));
    EXPECT_EQ(w.field("83.flag#"), "2");
    EXPECT_EQ(w.chain(w.entry), "5 0 5 0 83 0 6 0 6 0");

    const Compiled r = compile("While A\nRepeat\nA=1\nUntil A=1\nWend\n");
    ASSERT_EQ(r.status, "status 0") << r.last_error;
    EXPECT_EQ(r.field("88.flag#"), "1");
    EXPECT_EQ(r.field("91.flag#"), "1");
    EXPECT_EQ(r.field("91.elt2#"), "1");
    EXPECT_EQ(r.field("91.elt3#"), std::to_string(r.find(88)));
    EXPECT_EQ(r.field("91.elt1"), "(271 (309 A) (302 1))");
    EXPECT_EQ(r.loops, (std::map<int, int>{{1, r.find(6)}, {2, r.find(91)}}));

    // Slots are numbered afresh in each compilation.
    const Compiled again = compile("For I = 1 To 2\nNext\n");
    EXPECT_EQ(again.loops, (std::map<int, int>{{1, again.find(3)}}));
}

TEST_F(ScriptGrammar, LabelsAreRegisteredUnderTheirMember) {
    const Compiled c = compile("$L\nSubprog S(A, B)\nEnd\n");
    ASSERT_EQ(c.status, "status 0") << c.last_error;
    EXPECT_EQ(c.labels, (std::vector<std::string>{"L " + std::to_string(c.find(254)) + " 0",
                                                  "S " + std::to_string(c.find(100)) + " 0"}));
    EXPECT_EQ(c.field("100.elt2"), "[(313 A) (313 B)]");
}

struct RefusalCase {
    const char* text;
    char kind;
    const char* record;  // the last gra_error record
};

TEST_F(ScriptGrammar, RefusedSourcesReportTheFirstError) {
    const RefusalCase cases[] = {
        // A statement that starts with an error: the message follows the offending token.
        {"Wend\n", 't', "gra_error(Wend without While)"},
        {"Else\n", 't', "gra_error(Else/Endif/Elsif without If)"},
        {"Endif\n", 't', "gra_error(Else/Endif/Elsif without If)"},
        {"A=1\nElsif B\n", 't', "gra_error(Else/Endif/Elsif without If)"},
        {"Next\n", 't', "gra_error(Next without For)"},
        {"Until A\n", 't', "gra_error(Until without Repeat)"},
        {"When 1\n", 't', "gra_error(When without Case)"},
        {"Foo 1\n", 't', "gra_error(Unknown instruction)"},
        {"A=1\nThen\n", 't', "gra_error(Unknown instruction)"},
        // Only the first error counts, whatever follows.
        {"Wend\nFoo 1\nElse\n", 't', "gra_error(Wend without While)"},
        // An open block meets the end of the input: the innermost open block and its line.
        {"If A\n", 't', "gra_error(unterminated block: IF opened at line 1)"},
        {"While A\nB=1\n", 't', "gra_error(unterminated block: WHILE opened at line 1)"},
        {"For I = 1 To 2\n", 't', "gra_error(unterminated block: FOR opened at line 1)"},
        {"For I = 1 To 2\n  If A\n  Endif\n", 't', "gra_error(unterminated block: FOR opened at line 1)"},
        {"Foo 1", 't', "gra_error(syntax error)"},
        // Clause messages of expressions inside statements.
        {"A = f(1\n", 't', "gra_error(Closing parenthesis missing)"},
        {"A = 1 +\n", 't', "gra_error(Syntax Error)"},
        {"A = left$(B)\n", 't', "gra_error(Incorrect Number of Arguments)"},
        {"A = B--C\n", 't', "gra_error(+ / - in excess)"},
        {"A(1) 2\n", 't', "gra_error(An equal sign is expected)"},
        {"A 1\n", 't', "gra_error(Unknown instruction)"},
        // Statement-level refusals.
        {"$L\n$L\n", 't', "gra_error(Label already defined)"},
        {"L\nGoto L\n$L\n", 't', "gra_error(Label already defined)"},
        {"Subprog S\nEnd\nFunprog S\nEnd\n", 't', "gra_error(Label already defined)"},
        {"Break\n", 't', "gra_error(Next without For)"},
        {"Iomode nbzon 1\n", 't', "gra_error(Syntax Error)"},
        {"Vlqrecv A First\n", 't', "gra_error(Syntax Error)"},
        {"Default\n", 't', "gra_error(Syntax Error)"},
        {"Integer A(\n", 't', "gra_error(Syntax Error)"},
        // Class descriptions.
        {"%%\nSubprog GET\nEnd\nSubprog GET\nEnd\n", 's', "gra_error(Label already defined)"},
        {"Integer A {\nSubprog G\nSubprog G\n}\n%%\n", 's', "gra_error(Label already defined)"},
        {"%%\nRead [F]KEY = 1\n", 's', "gra_error(Unknown instruction)"},
        {"Char A(10\n%%\n", 's', "gra_error(Closing parenthesis missing)"},
        {"Integer A\n", 's', "gra_error(syntax error)"},
        {"Goto L\n%%\n", 's', "gra_error(syntax error)"},
        {"Global Integer A\n%%\n", 's', "gra_error(syntax error)"},
        {"Integer A {\nB=1\n", 's', "gra_error(syntax error)"},
    };
    for (const RefusalCase& c : cases) {
        const Compiled r = compile(c.text, c.kind);
        EXPECT_EQ(r.status.rfind("status -5 ", 0), 0u) << c.text << ": " << r.status;
        EXPECT_EQ(r.last_error, c.record) << c.text;
        EXPECT_TRUE(r.ins.empty()) << c.text;
    }
}

TEST_F(ScriptGrammar, ClassDescriptions) {
    // Members, End, methods.
    const Compiled empty = compile("%%", 's');
    ASSERT_EQ(empty.status, "status 0") << empty.last_error;
    EXPECT_EQ(empty.chain(empty.entry), "0 13 0");

    const Compiled c = compile("Integer A\n%%\nSubprog S\nA = 1-2-3\nEnd\n", 's');
    ASSERT_EQ(c.status, "status 0") << c.last_error;
    EXPECT_EQ(c.chain(c.entry), "36 0 13 0 100 255 13 0");
    EXPECT_EQ(c.field("36.elt3"), "(309 A)");
    EXPECT_EQ(c.field("255.elt2"), "(259 (259 (302 1) (302 2)) (302 3))");
    const Compiled k = compile("%%\nSubprog S\nA = [F]KEY + 1\nEnd\n", 's');
    ASSERT_EQ(k.status, "status 0") << k.last_error;
    EXPECT_EQ(k.field("255.elt2"), "(258 (309 [F]KEY) (302 1))");
    EXPECT_EQ(c.labels, (std::vector<std::string>{"S " + std::to_string(c.find(100)) + " 0"}));

    // The same subprogram name in two member blocks: registered under each member; the blocks'
    // statements hang on no chain, and a plain label stays unique across blocks.
    const Compiled m = compile(
        "Integer A {\nSubprog GET\nEnd\n}\nInstance B Using \"C\" {\nSubprog GET\nEnd\n}\n%%\nSubprog GET\nEnd", 's');
    ASSERT_EQ(m.status, "status 0") << m.last_error;
    EXPECT_EQ(m.chain(m.entry), "36 213 0 13 0 100 13");
    EXPECT_EQ(m.labels, (std::vector<std::string>{
                            "GET " + std::to_string(m.find(100, 1)) + " A",
                            "GET " + std::to_string(m.find(100, 2)) + " B",
                            "GET " + std::to_string(m.find(100, 3)) + " 0"}));
    const Compiled plain = compile("Integer A {\n$L\n}\nInteger B {\n$L\n}\n%%", 's');
    EXPECT_EQ(plain.last_error, "gra_error(Label already defined)");
}

// Nesting past the parser's stack limit ends with "memory exhausted" (result 2), never the
// process; a long script without nesting never grows the stacks.
TEST_F(ScriptGrammar, NestingPastTheStackLimit) {
    std::string blocks;
    for (int i = 0; i < 4000; ++i) blocks += "If A\n";
    blocks += "B=1\n";
    for (int i = 0; i < 4000; ++i) blocks += "Endif\n";
    const Compiled deep = compile(blocks);
    // Placed at the token where the parser's stack ran out.
    EXPECT_EQ(deep.status, "status -5 " + (root_.path() / "DEMO" / "TRT" / "x.src").string() + ":3333:5: memory exhausted");
    EXPECT_EQ(deep.last_error, "gra_error(memory exhausted)");

    const Compiled parens = compile("A = " + std::string(12000, '(') + "1" + std::string(12000, ')') + "\n");
    EXPECT_EQ(parens.last_error, "gra_error(memory exhausted)");

    const Compiled members = compile("Integer A {\nB = " + std::string(12000, '(') + "1\n}\n%%", 's');
    EXPECT_EQ(members.last_error, "gra_error(memory exhausted)");

    // A compile stopped by the scanner (a name over 254 characters) while the parser's stack
    // has grown: the stack is released with the program (a leak fails the run under ASan).
    std::string stopped;
    for (int i = 0; i < 1000; ++i) stopped += "While A\n";
    stopped += std::string(300, 'a') + " = 1\n";
    EXPECT_EQ(compile(stopped).status.rfind("status -", 0), 0u);

    std::string shallow;
    for (int i = 0; i < 1500; ++i) shallow += "If A\n";
    for (int i = 0; i < 1500; ++i) shallow += "Endif\n";
    EXPECT_EQ(compile(shallow).status, "status 0");

    std::string flat;
    for (int i = 0; i < 30000; ++i) flat += "A = 1\n";
    EXPECT_EQ(compile(flat).status, "status 0");
}

}  // namespace
