// Control flow through `exprcheck gen -s` on real scripts: the exits, loop-backs, chains and read
// riders the interpreter follows for conditionals, loops in each form, jumps, labels and ends;
// the read mode of each key-loop option; the scripts refused.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "codegen/script_run.h"

using namespace tvltest;

namespace {

class FlowListing : public ListingScript {};

TEST_P(FlowListing, CompilesToTheseCells) { expectListing(); }

// Name positions 1 to 20 hold the class letters (L is 15); the first name of a script is at 21.
const ListingCase LISTINGS[] = {
    // The exit (p2) and the NEXT's next are filled by the statement after the loop; NEXT's p3 is
    // the loop's first statement, here itself; the values chain start, end, step.
    {"ForStepVariable", "N = 0\nFOR I = 1 TO 10 STEP 2\nNEXT I\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 309 0 2 0 0 0 VARIA\n"
     "E 4 302 0 2 0 0 5 LINTG\nE 5 302 0 3 0 0 6 LINTG\nE 6 302 0 4 0 0 0 LINTG\n"
     "E 7 309 0 2 0 0 0 VARIA\nI 1 255 0 3 1 2 0 Set line 1\nI 2 3 0 4 7 0 2 Next line 3\n"
     "I 3 1 1 2 3 4 4 For line 2\nI 4 0 0 0 0 0 0 - line 0\nINT 1 0\nINT 2 1\nINT 3 10\nINT 4 2\n"
     "NAME 21 N\nNAME 23 I\nCID 1 0 21\nCID 2 0 23\nENTRY 1\n"},
    // The IF cell leads to its branch (p2) and on to the ELSE cell; both branch ends and the ELSE
    // cell go to the statement after ENDIF.
    {"IfElse", "IF A = 1\nB = 2\nELSE\nB = 3\nENDIF\n",
     "STATUS 6\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 271 0 0 1 2 0 CEQUA\n"
     "E 4 309 0 2 0 0 0 VARIA\nE 5 302 0 2 0 0 0 LINTG\nE 6 309 0 2 0 0 0 VARIA\n"
     "E 7 302 0 3 0 0 0 LINTG\nI 1 255 0 2 4 5 0 Set line 2\nI 2 0 0 7 0 0 0 - line 1\n"
     "I 3 255 0 4 6 7 0 Set line 4\nI 4 0 0 7 0 0 0 - line 3\nI 5 9 0 7 0 3 0 Else line 3\n"
     "I 6 7 0 5 3 1 0 If line 1\nI 7 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 2\nINT 3 3\nNAME 21 A\n"
     "NAME 23 B\nCID 1 0 21\nCID 2 0 23\nENTRY 6\n"},
    {"IfElsifElse", "IF A\nELSIF B\nELSE\nENDIF\nX = 1\n",
     "STATUS 6\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nE 3 309 0 3 0 0 0 VARIA\n"
     "E 4 302 0 1 0 0 0 LINTG\nI 1 0 0 7 0 0 0 - line 1\nI 2 0 0 7 0 0 0 - line 2\n"
     "I 3 56 0 5 2 2 0 Elsif line 2\nI 4 0 0 7 0 0 0 - line 3\nI 5 9 0 7 0 4 0 Else line 3\n"
     "I 6 7 0 3 1 1 0 If line 1\nI 7 255 0 8 3 4 0 Set line 5\nI 8 0 0 0 0 0 0 - line 0\nINT 1 1\n"
     "NAME 21 A\nNAME 23 B\nCID 1 0 21\nCID 2 0 23\nCID 3 0 19\nENTRY 6\n"},
    // A list loop is kind 2; its values are chained.
    {"ForCommaList", "FOR I = 1, 3, 5\nNEXT\n",
     "STATUS 2\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 3 LINTG\nE 3 302 0 2 0 0 4 LINTG\n"
     "E 4 302 0 3 0 0 0 LINTG\nI 1 3 0 3 0 0 1 Next line 2\nI 2 1 2 1 1 3 2 For line 1\n"
     "I 3 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 3\nINT 3 5\nNAME 21 I\nCID 1 0 21\nENTRY 2\n"},
    // Without a final line feed no statement follows the loop: its exit is the end of the run (0),
    // never the end value's cell.
    {"FinalForWithoutLineFeed", "FOR I = 1 TO 2\nNEXT",
     "STATUS 2\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 3 LINTG\nE 3 302 0 2 0 0 0 LINTG\n"
     "I 1 3 0 0 0 0 1 Next line 2\nI 2 1 1 1 1 0 2 For line 1\nINT 1 1\nINT 2 2\nNAME 21 I\n"
     "CID 1 0 21\nENTRY 2\n"},
    // The inner loop leaves to the outer NEXT, the outer one to the end of the run.
    {"NestedForsWithoutLineFeed", "FOR I = 1 TO 2\nFOR J = 1 TO 2\nNEXT\nNEXT",
     "STATUS 4\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 3 LINTG\nE 3 302 0 2 0 0 0 LINTG\n"
     "E 4 309 0 2 0 0 0 VARIA\nE 5 302 0 3 0 0 6 LINTG\nE 6 302 0 4 0 0 0 LINTG\n"
     "I 1 3 0 3 0 3 1 Next line 3\nI 2 1 1 1 4 3 5 For line 2\nI 3 3 0 0 0 0 2 Next line 4\n"
     "I 4 1 1 2 1 0 2 For line 1\nINT 1 1\nINT 2 2\nINT 3 1\nINT 4 2\nNAME 21 I\nNAME 23 J\n"
     "CID 1 0 21\nCID 2 0 23\nENTRY 4\n"},
    // A bare key name is a key named by a variable's value: 312 over it, read kind 311 through a
    // class identifier.
    {"ForKeyBareIdentifier", "FOR K\nNEXT\n",
     "STATUS 3\nE 1 309 0 1 0 0 0 VARIA\nE 2 312 0 1 0 0 0 EXPR\nE 3 0 0 0 0 0 4 -\n"
     "E 4 0 0 0 0 0 0 -\nI 1 3 0 4 0 0 1 Next line 2\nI 2 16 311 0 2 0 0 Read line 2\n"
     "I 3 1 3 1 2 4 3 For line 1\nI 4 0 0 0 0 0 0 - line 0\nNAME 21 K\nCID 1 0 21\nCID 2 2 0\n"
     "ENTRY 3\n"},
    // A key name with a class: 309 with the index in the variable's header.
    {"ForKeyNameClassIndex", "FOR [M]K(2)\nNEXT\n",
     "STATUS 3\nE 1 309 0 1 2 0 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 0 0 0 0 0 4 -\n"
     "E 4 0 0 0 0 0 0 -\nI 1 3 0 4 0 0 1 Next line 2\nI 2 16 309 0 1 0 0 Read line 2\n"
     "I 3 1 3 1 2 4 3 For line 1\nI 4 0 0 0 0 0 0 - line 0\nINT 1 2\nNAME 21 K\nCID 1 5 21\n"
     "ENTRY 3\n"},
    // Option chain: WHERE marker, last marker, then FROM, a marker, TO.
    {"ForKeyFromTo", "FOR [M]K FROM 1 TO 5\nNEXT\n",
     "STATUS 3\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 5 LINTG\nE 3 302 0 2 0 0 0 LINTG\n"
     "E 4 0 0 0 0 0 6 -\nE 5 0 0 0 0 0 3 -\nE 6 0 0 0 0 0 2 -\nI 1 3 0 4 0 0 1 Next line 2\n"
     "I 2 16 309 0 1 0 0 Read line 2\nI 3 1 3 1 2 4 4 For line 1\nI 4 0 0 0 0 0 0 - line 0\n"
     "INT 1 1\nINT 2 5\nNAME 21 K\nCID 1 5 21\nENTRY 3\n"},
    // FROM alone: an 85 cell and a marker before the FROM values.
    {"ForKeyFromOnly", "FOR [M]K FROM 1\nNEXT\n",
     "STATUS 3\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 0 0 0 0 0 6 -\n"
     "E 4 85 0 0 0 0 5 tvltrans\nE 5 0 0 0 0 0 2 -\nE 6 0 0 0 0 0 4 -\n"
     "I 1 3 0 4 0 0 1 Next line 2\nI 2 16 309 0 1 0 0 Read line 2\nI 3 1 3 1 2 4 3 For line 1\n"
     "I 4 0 0 0 0 0 0 - line 0\nINT 1 1\nNAME 21 K\nCID 1 5 21\nENTRY 3\n"},
    // TO alone: the bounds start at the marker, so the TO values stay reachable.
    {"ForKeyToOnly", "FOR [M]K TO 5\nNEXT\n",
     "STATUS 3\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 0 0 0 0 0 5 -\n"
     "E 4 0 0 0 0 0 2 -\nE 5 0 0 0 0 0 4 -\nI 1 3 0 4 0 0 1 Next line 2\n"
     "I 2 16 309 0 1 0 0 Read line 2\nI 3 1 3 1 2 4 3 For line 1\nI 4 0 0 0 0 0 0 - line 0\n"
     "INT 1 5\nNAME 21 K\nCID 1 5 21\nENTRY 3\n"},
    // MAXROWS: its marker leads, the WHERE condition follows, then the last marker and the 130
    // cell.
    {"ForKeyMaxRowsWhere", "FOR [M]K MAXROWS 10 WHERE A = 1\nNEXT\n",
     "STATUS 3\nE 1 309 0 1 0 0 0 VARIA\nE 2 0 0 0 0 0 7 -\nE 3 302 0 1 0 0 0 LINTG\n"
     "E 4 130 0 0 3 0 0 clalev\nE 5 309 0 2 0 0 0 VARIA\nE 6 302 0 2 0 0 0 LINTG\n"
     "E 7 271 0 0 5 6 8 CEQUA\nE 8 0 0 0 0 0 4 -\nI 1 3 0 4 0 0 1 Next line 2\n"
     "I 2 16 309 0 1 0 0 Read line 2\nI 3 1 3 1 2 4 2 For line 1\nI 4 0 0 0 0 0 0 - line 0\n"
     "INT 1 10\nINT 2 1\nNAME 21 K\nNAME 23 A\nCID 1 5 21\nCID 2 0 23\nENTRY 3\n"},
    // The hint is a bare name (kind 311) but the loop key is a key name: the read keeps 309 and
    // the hint in p2.
    {"ForKeyHintKeepsTheLoopKeyKind", "FOR [M]K HINT KEY H\nNEXT\n",
     "STATUS 3\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nE 3 312 0 2 0 0 0 EXPR\n"
     "E 4 0 0 0 0 0 5 -\nE 5 0 0 0 0 0 0 -\nI 1 3 0 4 0 0 1 Next line 2\n"
     "I 2 16 309 0 1 3 0 Read line 2\nI 3 1 3 1 2 4 4 For line 1\nI 4 0 0 0 0 0 0 - line 0\n"
     "NAME 21 K\nNAME 23 H\nCID 1 5 21\nCID 2 0 23\nENTRY 3\n"},
    {"ForKeyNoHint", "FOR [M]K NOHINT\nNEXT\n",
     "STATUS 3\nE 1 309 0 1 0 0 0 VARIA\nE 2 176 0 0 0 0 0 noHint\nE 3 0 0 0 0 0 4 -\n"
     "E 4 0 0 0 0 0 0 -\nI 1 3 0 4 0 0 1 Next line 2\nI 2 16 309 0 1 2 0 Read line 2\n"
     "I 3 1 3 1 2 4 3 For line 1\nI 4 0 0 0 0 0 0 - line 0\nNAME 21 K\nCID 1 5 21\nENTRY 3\n"},
    // BREAK carries its loop's identifier (0 outside any loop) and leaves to the statement after
    // WEND.
    // An SQL loop: instruction 166 over the first result column, p3 the AS class, flag the
    // code-0 cell of type 166 over the FROM value and the SQL text.
    {"ForSql", "FOR (INTEGER X, CHAR S(5)) FROM 1 SQL \"s\" AS [M]\nNEXT\n",
     "STATUS 2\nE 1 309 0 1 0 0 0 VARIA\nE 2 0 302 0 0 1 5 -\nE 3 309 4 2 0 0 0 VARIA\n"
     "E 4 302 0 1 0 0 0 LINTG\nE 5 0 378 0 0 3 0 -\nE 6 302 0 2 0 0 0 LINTG\n"
     "E 7 306 0 1 0 0 0 LSTRG\nE 8 0 166 0 6 7 0 -\nI 1 3 0 3 0 0 1 Next line 2\n"
     "I 2 166 8 1 2 3 5 Sql line 1\nI 3 0 0 0 0 0 0 - line 0\nINT 1 5\nINT 2 1\nSTR 1 s\n"
     "CID 1 0 19\nCID 2 0 3\nENTRY 2\n"},
    {"WhileBreakRepeat", "WHILE A\nBREAK\nWEND\nBREAK\nREPEAT\nUNTIL B\n",
     "STATUS 2\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nI 1 83 1 3 0 0 3 Break line 2\n"
     "I 2 5 1 1 1 4 0 While line 1\nI 3 6 1 4 0 0 2 Wend line 3\nI 4 83 0 5 0 0 0 Break line 4\n"
     "I 5 88 0 6 0 0 0 Repeat line 5\nI 6 91 0 7 2 0 6 Until line 6\nI 7 0 0 0 0 0 0 - line 0\n"
     "NAME 21 A\nNAME 23 B\nCID 1 0 21\nCID 2 0 23\nENTRY 2\n"},
    {"CaseWhen", "CASE A\nWHEN 1, 2\nB = 1\nWHEN 3\nENDCASE\n",
     "STATUS 6\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 3 LINTG\nE 3 302 0 2 0 0 0 LINTG\n"
     "E 4 309 0 2 0 0 0 VARIA\nE 5 302 0 3 0 0 0 LINTG\nE 6 302 0 4 0 0 0 LINTG\n"
     "I 1 255 0 2 4 5 0 Set line 3\nI 2 0 0 7 0 0 0 - line 2\nI 3 92 0 5 2 1 0 When line 2\n"
     "I 4 0 0 7 0 0 0 - line 4\nI 5 92 0 7 6 4 0 When line 4\nI 6 84 0 3 1 0 0 Case line 1\n"
     "I 7 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 2\nINT 3 1\nINT 4 3\nNAME 21 A\nNAME 23 B\n"
     "CID 1 0 21\nCID 2 0 23\nENTRY 6\n"},
    // Jumps to another script are not checked against this one's labels; a text FROM is a name.
    {"JumpsAndEnds", "ONERRGO\nGOSUB L FROM \"LIB\"\nRETURN\nRESUME\nEND\n",
     "STATUS 1\nE 1 313 0 21 0 0 0 LIDEN\nI 1 51 0 2 0 0 0 Onerrgo line 1\n"
     "I 2 12 0 3 15 1 0 Gosub line 2\nI 3 14 0 4 0 0 0 Return line 3\n"
     "I 4 52 0 5 0 0 0 Resume line 4\nI 5 13 0 6 0 0 0 End line 5\nI 6 0 0 0 0 0 0 - line 0\n"
     "NAME 21 LIB\nENTRY 1\n"},
    // A jump within the script gets its label's instruction in p3.
    {"GosubToLabel", "GOSUB L\n$L\nRETURN 1\n",
     "STATUS 1\nE 1 302 0 1 0 0 0 LINTG\nI 1 12 0 2 15 0 3 Gosub line 1\n"
     "I 2 254 0 3 15 0 0 Label line 2\nI 3 14 0 4 1 0 0 Return line 3\nI 4 0 0 0 0 0 0 - line 0\n"
     "INT 1 1\nLAB 1 15 2 0\nENTRY 1\n"},
    {"GosubFromComputedName", "GOSUB L FROM =V\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 312 0 1 0 0 0 EXPR\nI 1 12 0 2 15 2 0 Gosub line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nCID 1 0 1\nENTRY 1\n"},
    {"CommentsShareText", "X = 1 #!x\nY = 2 #!x\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 309 0 2 0 0 0 VARIA\n"
     "E 4 302 0 2 0 0 0 LINTG\nI 1 255 0 2 1 2 0 Set line 1\nI 2 249 0 3 1 0 0 - line 1\n"
     "I 3 255 0 4 3 4 0 Set line 2\nI 4 249 0 5 1 0 0 - line 2\nI 5 0 0 0 0 0 0 - line 0\nINT 1 1\n"
     "INT 2 2\nNAME 21 Y\nCID 1 0 19\nCID 2 0 21\nENTRY 1\n"},
    {"DbgetnaAndAssign", "DBGETNA\nASSIGN A WITH B\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nI 1 254 0 2 21 0 0 Label line 1\n"
     "I 2 107 0 3 1 2 0 Assign line 2\nI 3 0 0 0 0 0 0 - line 0\nNAME 21 DBGETNA\nNAME 29 A\n"
     "NAME 31 B\nCID 1 0 29\nCID 2 0 31\nLAB 1 21 1 0\nENTRY 1\n"},
    // Away from instruction 1 each DBGETNA marks its own instruction with a label cell.
    {"DbgetnaTwice", "A = 1\nDBGETNA\nB = 2\nDBGETNA\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 309 0 2 0 0 0 VARIA\n"
     "E 4 302 0 2 0 0 0 LINTG\nI 1 255 0 2 1 2 0 Set line 1\nI 2 254 0 3 23 0 0 Label line 2\n"
     "I 3 255 0 4 3 4 0 Set line 3\nI 4 254 0 5 23 0 0 Label line 4\nI 5 0 0 0 0 0 0 - line 0\n"
     "INT 1 1\nINT 2 2\nNAME 21 A\nNAME 23 DBGETNA\nNAME 31 B\nCID 1 0 21\nCID 2 0 31\n"
     "LAB 1 23 2 0\nLAB 2 23 4 0\nENTRY 1\n"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, FlowListing, ::testing::ValuesIn(LISTINGS),
                         [](const auto& info) { return std::string(info.param.name); });

// The FOR instruction (code 1) of a listing: "flag p1 p2 p3", empty when there is none.
std::string forInstruction(const std::string& listing) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string kind;
        int n, code, flag, next, p1, p2, p3;
        if (f >> kind >> n >> code >> flag >> next >> p1 >> p2 >> p3 && kind == "I" && code == 1)
            return std::to_string(flag) + " " + std::to_string(p1) + " " + std::to_string(p2) +
                   " " + std::to_string(p3);
    }
    return "";
}

struct KindCase {
    const char* name;
    const char* text;
    int kind;  // the FOR instruction's flag
};

class KeyLoopKind : public Script, public ::testing::WithParamInterface<KindCase> {};

TEST_P(KeyLoopKind, FlagOfTheForInstruction) {
    const KindCase& c = GetParam();
    const Output r = run(c.text);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string f = forInstruction(r.out);
    ASSERT_FALSE(f.empty()) << r.out;
    EXPECT_EQ(f.substr(0, f.find(' ')), std::to_string(c.kind)) << r.out;
}

const KindCase KINDS[] = {
    {"NoOption", "FOR [M]K\nNEXT\n", 3},
    {"Lock", "FOR [M]K WITH LOCK\nNEXT\n", 4},
    {"LockStability", "FOR [M]K WITH LOCK STABILITY\nNEXT\n", 12},
    {"NoHintWs", "FOR [M]K WITH NOHINTWS\nNEXT\n", 13},
    {"Stability", "FOR [M]K WITH STABILITY\nNEXT\n", 11},
    {"NoHintOption", "FOR [M]K WITH NOHINT\nNEXT\n", 11},
    // The option may also follow the bounds.
    {"OptionAfterBounds", "FOR [M]K FROM 1 TO 2 WITH LOCK STABILITY\nNEXT\n", 12},
    {"VariableTo", "FOR I = 1 TO 3\nNEXT\n", 1},
    {"VariableList", "FOR I = 1, 2\nNEXT\n", 2},
};

INSTANTIATE_TEST_SUITE_P(Scripts, KeyLoopKind, ::testing::ValuesIn(KINDS),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    const char* text;
    const char* message;
};

class FlowRefusal : public Script, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FlowRefusal, EndsWithStatusMinusFiveAndTheEntryRecords) {
    expectRefused(GetParam().text, GetParam().message);
}

const RefusalCase REFUSALS[] = {
    {"LabelTwice", "$L\nX = 1\n$L\n", "Label already defined L"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, FlowRefusal, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

// A jump to a label the script lacks is reported when the program closes, naming the label.
TEST_F(Script, GotoToAMissingLabelIsError39) {
    const Output r = run("GOTO NOWHERE\n");
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.rfind("STATUS -39\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("ERR 39 NOWHERE"), std::string::npos) << r.out;
}

}  // namespace
