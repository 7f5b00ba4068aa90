// The builder's flow graph through the exprcheck driver: each case feeds builder calls (one per
// line, every node absent) and compares the whole listing of instruction cells, the entry, the
// status and the error or refusal printed after it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/shell_run.h"
#include "support/tmpdir.h"

using namespace tvltest;

namespace {

const std::string EXPRCHECK = TVL_EXPRCHECK;

struct FlowCase {
    const char* name;
    const char* input;     // builder calls, one per line
    const char* expected;  // the driver's whole output
};

class Flow : public ::testing::TestWithParam<FlowCase> {
protected:
    Output run(const std::string& input, const std::string& env = "") {
        const auto file = root_.tmp() / "input";
        std::ofstream(file) << input;
        return run_shell(env + EXPRCHECK + " flow < " + file.string(), root_.tmp() / "err");
    }
    TempRoot root_;
};

TEST_P(Flow, ListsTheCellsOfTheProgram) {
    const Output r = run(GetParam().input);
    EXPECT_EQ(r.status, driver_status(r.out)) << r.err;
    EXPECT_EQ(r.out, GetParam().expected) << GetParam().input;
}

// Exact listings of the main constructs.
const FlowCase LISTINGS[] = {
    {"WhileLoop", "stmt 107\nwhile\nstmt 107\nwend\nstmt 13\n",
     "I 1 107 0 3 0 0 0 Assign line 0\nI 2 107 0 4 0 0 0 Assign line 0\n"
     "I 3 5 1 2 0 5 0 While line 0\nI 4 6 1 5 0 0 3 Wend line 0\nI 5 13 0 0 0 0 0 End line 0\n"
     "ENTRY 1\nSTATUS 0\n"},
    {"IfElse", "if\nstmt 107\nelse\nstmt 107\nendif\nstmt 13\n",
     "I 1 107 0 2 0 0 0 Assign line 0\nI 2 0 0 7 0 0 0 - line 0\nI 3 107 0 4 0 0 0 Assign line 0\n"
     "I 4 0 0 7 0 0 0 - line 0\nI 5 9 0 7 0 3 0 Else line 0\nI 6 7 0 5 0 1 0 If line 0\n"
     "I 7 13 0 0 0 0 0 End line 0\nENTRY 6\nSTATUS 0\n"},
    {"GotoForward", "goto LAB1\nstmt 107\nlabel LAB1\nstmt 13\n",
     "I 1 11 0 2 21 0 4 Goto line 0\nI 2 107 0 3 0 0 0 Assign line 0\n"
     "I 3 254 0 4 21 0 0 Label line 0\nI 4 13 0 0 0 0 0 End line 0\nENTRY 1\nSTATUS 0\n"},
    // Depth flags 2 (inner) and 1 (outer); the inner WEND's exit is the outer WEND.
    {"NestedWhile", "stmt 1\nwhile\nwhile\nstmt 2\nwend\nwend\nstmt 3\n",
     "I 1 1 0 5 0 0 0 For line 0\nI 2 2 0 4 0 0 0 To line 0\nI 3 5 2 2 0 6 0 While line 0\n"
     "I 4 6 2 6 0 6 3 Wend line 0\nI 5 5 1 3 0 7 0 While line 0\nI 6 6 1 7 0 0 5 Wend line 0\n"
     "I 7 3 0 0 0 0 0 Next line 0\nENTRY 1\nSTATUS 0\n"},
    {"EmptyWhile", "while\nwend\nstmt 2\n",
     "I 1 5 1 2 0 3 0 While line 0\nI 2 6 1 3 0 0 1 Wend line 0\nI 3 2 0 0 0 0 0 To line 0\n"
     "ENTRY 1\nSTATUS 0\n"},
    // REPEAT stands before the body; UNTIL has flag 0 at top level and loops back to the body.
    {"RepeatUntil", "stmt 1\nrepeat\nstmt 2\nuntil\nstmt 3\n",
     "I 1 1 0 2 0 0 0 For line 0\nI 2 88 0 3 0 0 0 Repeat line 0\nI 3 2 0 4 0 0 0 To line 0\n"
     "I 4 91 0 5 0 0 3 Until line 0\nI 5 3 0 0 0 0 0 Next line 0\nENTRY 1\nSTATUS 0\n"},
    // Without ELSE the head's next is the statement after ENDIF.
    {"IfWithoutElse", "if\nstmt 1\nendif\nstmt 2\n",
     "I 1 1 0 2 0 0 0 For line 0\nI 2 0 0 4 0 0 0 - line 0\nI 3 7 0 4 0 1 0 If line 0\n"
     "I 4 2 0 0 0 0 0 To line 0\nENTRY 3\nSTATUS 0\n"},
    {"IfElsifElse", "if\nstmt 1\nelsif\nstmt 2\nelse\nstmt 3\nendif\nstmt 4\n",
     "I 1 1 0 2 0 0 0 For line 0\nI 2 0 0 10 0 0 0 - line 0\nI 3 2 0 4 0 0 0 To line 0\n"
     "I 4 0 0 10 0 0 0 - line 0\nI 5 56 0 8 0 3 0 Elsif line 0\nI 6 3 0 7 0 0 0 Next line 0\n"
     "I 7 0 0 10 0 0 0 - line 0\nI 8 9 0 10 0 6 0 Else line 0\nI 9 7 0 5 0 1 0 If line 0\n"
     "I 10 4 0 0 0 0 0 Step line 0\nENTRY 9\nSTATUS 0\n"},
    // The heads chain CASE -> WHEN -> WHEN; every branch end flows past ENDCASE.
    {"CaseTwoWhens", "case\nwhen\nstmt 1\nwhen\nstmt 2\nendcase\nstmt 3\n",
     "I 1 1 0 2 0 0 0 For line 0\nI 2 0 0 8 0 0 0 - line 0\nI 3 92 0 6 0 1 0 When line 0\n"
     "I 4 2 0 5 0 0 0 To line 0\nI 5 0 0 8 0 0 0 - line 0\nI 6 92 0 8 0 4 0 When line 0\n"
     "I 7 84 0 3 0 0 0 Case line 0\nI 8 3 0 0 0 0 0 Next line 0\nENTRY 7\nSTATUS 0\n"},
    // FOR's next and NEXT's loop-back are the NEXT itself; FOR's exit the statement after.
    {"EmptyFor", "for\nnext\nstmt 1\n",
     "I 1 3 0 3 0 0 1 Next line 0\nI 2 1 1 1 0 3 0 For line 0\nI 3 1 0 0 0 0 0 For line 0\n"
     "ENTRY 2\nSTATUS 0\n"},
    {"BreakOutsideLoops", "break\nstmt 1\n",
     "I 1 83 0 2 0 0 0 Break line 0\nI 2 1 0 0 0 0 0 For line 0\nENTRY 1\nSTATUS 0\n"},
    // A BREAK in a loop carries the loop's number and jumps to the loop's WEND.
    {"BreakInWhile", "while\nbreak\nwend\nstmt 9\n",
     "I 1 83 1 3 0 0 3 Break line 0\nI 2 5 1 1 0 4 0 While line 0\nI 3 6 1 4 0 0 2 Wend line 0\n"
     "I 4 9 0 0 0 0 0 Else line 0\nENTRY 2\nSTATUS 0\n"},
    // Parameter declarations after SUBPROG (the last one BOOLEAN) chain from the header's p3;
    // the first other statement ends the chain and follows the header.
    {"SubprogParameters",
     "stmt 100\nstmt 36 0 102\nstmt 256 0 103\nstmt 38 0 104\nstmt 107\n",
     "I 1 100 0 5 0 0 2 Procedure line 0\nI 2 36 0 3 0 102 0 Integer line 0\n"
     "I 3 256 0 4 0 103 0 - line 0\nI 4 38 0 0 0 104 0 Char line 0\n"
     "I 5 107 0 0 0 0 0 Assign line 0\nENTRY 1\nSTATUS 0\n"},
    // A script ending with a construct (no end-of-file statement): every exit still waiting
    // for the next statement leads to the end of the run, none back into the construct.
    {"FinalForExitEndsTheRun", "for 1 7\nstmt 1\nnext\n",
     "I 1 1 0 2 0 0 0 For line 0\nI 2 3 0 0 0 0 1 Next line 0\nI 3 1 1 1 0 0 0 For line 0\n"
     "ENTRY 3\nSTATUS 0\n"},
    {"FinalIfElseEndsTheRun", "if\nstmt 1\nelse\nstmt 2\nendif\n",
     "I 1 1 0 2 0 0 0 For line 0\nI 2 0 0 0 0 0 0 - line 0\nI 3 2 0 4 0 0 0 To line 0\n"
     "I 4 0 0 0 0 0 0 - line 0\nI 5 9 0 0 0 3 0 Else line 0\nI 6 7 0 5 0 1 0 If line 0\nENTRY 6\n"
     "STATUS 0\n"},
    {"FinalIfEndsTheRun", "if\nstmt 1\nendif\n",
     "I 1 1 0 2 0 0 0 For line 0\nI 2 0 0 0 0 0 0 - line 0\nI 3 7 0 0 0 1 0 If line 0\nENTRY 3\n"
     "STATUS 0\n"},
    {"FinalCaseEndsTheRun", "case\nwhen\nstmt 1\nendcase\n",
     "I 1 1 0 2 0 0 0 For line 0\nI 2 0 0 0 0 0 0 - line 0\nI 3 92 0 0 0 1 0 When line 0\n"
     "I 4 84 0 3 0 0 0 Case line 0\nENTRY 4\nSTATUS 0\n"},
    {"ForExitIsTheNextStatement", "for 1 7\nstmt 1\nnext\nstmt 2\n",
     "I 1 1 0 2 0 0 0 For line 0\nI 2 3 0 4 0 0 1 Next line 0\nI 3 1 1 1 0 4 0 For line 0\n"
     "I 4 2 0 0 0 0 0 To line 0\nENTRY 3\nSTATUS 0\n"},
    // A label names the first instruction after it: a WHILE, or the next label's cell.
    {"LabelBeforeWhile", "stmt 1\nlabel L\nwhile\nstmt 2\nwend\ngoto L\n",
     "I 1 1 0 2 0 0 0 For line 0\nI 2 254 0 4 15 0 0 Label line 0\nI 3 2 0 5 0 0 0 To line 0\n"
     "I 4 5 1 3 0 6 0 While line 0\nI 5 6 1 6 0 0 4 Wend line 0\nI 6 11 0 0 15 0 4 Goto line 0\n"
     "ENTRY 1\nSTATUS 0\n"},
    {"TwoLabelsInARow", "label A\nlabel B\nstmt 1\ngoto A\ngoto B\n",
     "I 1 254 0 2 21 0 0 Label line 0\nI 2 254 0 3 23 0 0 Label line 0\n"
     "I 3 1 0 4 0 0 0 For line 0\nI 4 11 0 5 21 0 2 Goto line 0\nI 5 11 0 0 23 0 3 Goto line 0\n"
     "ENTRY 1\nSTATUS 0\n"},
    {"EmptyOnEvent", "onevent 0 0 0\nstmt 1\n",
     "I 1 150 0 2 0 0 0 Onevent line 0\nI 2 1 0 0 0 0 0 For line 0\nENTRY 1\nSTATUS 0\n"},
    // The handler target stays outside the flow: its next is 0, the ONEVENT's p2 names it.
    {"OnEventWithGosub", "onevent 3 7 0 LAB\nlabel LAB\nstmt 2\n",
     "I 1 12 0 0 7 0 4 Gosub line 0\nI 2 150 0 3 3 1 0 Onevent line 0\n"
     "I 3 254 0 4 21 0 0 Label line 0\nI 4 2 0 0 0 0 0 To line 0\nENTRY 2\nSTATUS 0\n"},
    {"OnKey", "stmt 1\nonkey\nstmt 2\n",
     "I 1 1 0 3 0 0 0 For line 0\nI 2 99 1 0 0 0 0 Call line 0\nI 3 101 0 4 0 2 0 Onkey line 0\n"
     "I 4 2 0 0 0 0 0 To line 0\nENTRY 1\nSTATUS 0\n"},
    {"ClassWithoutMembers", "classend\n",
     "I 1 13 0 0 0 0 0 End line 0\nCLASSEND 2\nENTRY 2\nSTATUS 0\n"},
    // Members chain by their first statements; the END follows the last member.
    {"ClassMembers", "members\nmember\nstmt 21\nendmember\nmember\nstmt 22\nendmember\n"
                     "endmembers\nclassend\n",
     "I 1 21 0 2 0 0 0 Mask line 0\nI 2 22 0 3 0 0 0 Run line 0\nI 3 13 0 2 0 0 0 End line 0\n"
     "CLASSEND 1\nENTRY 1\nSTATUS 0\n"},
    // A READ block: its head names the first body statement, which leads nowhere else.
    {"ReadBlock", "stmt 1\nread 16\nstmt 2\nendread\nstmt 3\n",
     "I 1 1 0 3 0 0 0 For line 0\nI 2 2 0 0 0 0 0 To line 0\nI 3 16 0 4 2 0 0 Read line 0\n"
     "I 4 3 0 0 0 0 0 Next line 0\nENTRY 1\nSTATUS 0\n"},
    {"ReadLockBlock", "read 43\nstmt 2\nendread\nstmt 3\n",
     "I 1 2 0 0 0 0 0 To line 0\nI 2 43 0 3 1 0 0 Readlock line 0\nI 3 3 0 0 0 0 0 Next line 0\n"
     "ENTRY 2\nSTATUS 0\n"},
    {"LookBlock", "read 19\nendread\n",
     "I 1 19 0 0 0 0 0 Look line 0\nENTRY 1\nSTATUS 0\n"},
    {"LinkBlock", "link\nstmt 2\nendlink\nstmt 3\n",
     "I 1 2 0 0 0 0 0 To line 0\nI 2 128 0 3 0 1 0 Link line 0\nI 3 3 0 0 0 0 0 Next line 0\n"
     "ENTRY 2\nSTATUS 0\n"},
    {"UpdateBlock", "update\nstmt 2\nendupdate\nstmt 3\n",
     "I 1 2 0 0 0 0 0 To line 0\nI 2 149 321 3 0 0 0 Update line 0\nI 3 3 0 0 0 0 0 Next line 0\n"
     "ENTRY 2\nSTATUS 0\n"},
    // The READ of a box stays out of the flow: the statements around it are linked directly.
    {"BoxWithStaysOutsideTheFlow", "stmt 1\nboxwith\nstmt 2\n",
     "I 1 1 0 3 0 0 0 For line 0\nI 2 16 309 0 0 6 0 Read line 0\nI 3 2 0 0 0 0 0 To line 0\n"
     "ENTRY 1\nSTATUS 0\n"},
    // Loop-tagged instructions carry the innermost loop's number; BREAK jumps to its WEND.
    {"LoopNumbers", "while\ndbgaff\nwhile\nbreak\nwend\nwend\ndbgaff\n",
     "I 1 59 1 3 0 0 0 Dbgaff line 0\nI 2 83 2 4 0 0 4 Break line 0\nI 3 5 2 2 0 6 0 While line 0\n"
     "I 4 6 2 6 0 6 3 Wend line 0\nI 5 5 1 1 0 7 0 While line 0\nI 6 6 1 7 0 0 5 Wend line 0\n"
     "I 7 59 0 0 0 0 0 Dbgaff line 0\nENTRY 5\nSTATUS 0\n"},
    // The inner UNTIL's exit is the outer UNTIL; the outer loops back to the inner REPEAT.
    {"NestedRepeat", "repeat\nrepeat\nstmt 1\nuntil\nuntil\n",
     "I 1 88 0 2 0 0 0 Repeat line 0\nI 2 88 1 3 0 0 0 Repeat line 0\nI 3 1 0 4 0 0 0 For line 0\n"
     "I 4 91 1 5 0 5 3 Until line 0\nI 5 91 0 0 0 0 2 Until line 0\nENTRY 1\nSTATUS 0\n"},
    {"EndInstructionAtTheRoot", "stmt 1\nend\n",
     "I 1 1 0 2 0 0 0 For line 0\nI 2 0 0 0 0 0 0 - line 0\nENTRY 1\nSTATUS 0\n"},
    {"DeclaredProgramUsed", "prog P1\nuse P1\nstmt 1\n", "I 1 1 0 0 0 0 0 For line 0\nENTRY 1\n"
                                                         "STATUS 0\n"},
};

// Labels and programs refused, with the first error kept.
const FlowCase REFUSED[] = {
    {"GotoUndefinedLabel", "goto NOPE\n",
     "I 1 11 0 0 21 0 0 Goto line 0\nENTRY 0\nSTATUS -39\nERR 39 NOPE (line -1)\nVERRL -1\n"},
    {"UsedProgramUndeclared", "use P1\nstmt 1\n",
     "I 1 1 0 0 0 0 0 For line 0\nENTRY 0\nSTATUS -39\nERR 39 P1 (line 0)\nVERRL 0\n"},
    {"LabelTwice", "label LAB1\nstmt 1\nlabel LAB1\nstmt 2\n",
     "I 1 254 0 2 21 0 0 Label line 0\nI 2 1 0 3 0 0 0 For line 0\n"
     "I 3 254 0 0 21 0 0 Label line 0\nI 4 2 0 0 0 0 0 To line 0\nENTRY 0\nSTATUS -5\n"
     "EXC Label already defined LAB1\n"},
    {"LabelNamedAfterAProgram", "prog LAB1\nlabel LAB1\nstmt 1\n",
     "I 1 254 0 0 21 0 0 Label line 0\nI 2 1 0 0 0 0 0 For line 0\nENTRY 0\nSTATUS -5\n"
     "EXC Prog already defined LAB1\n"},
    {"ProgramNamedAfterALabel", "label LAB1\nstmt 1\nprog LAB1\n",
     "I 1 254 0 2 21 0 0 Label line 0\nI 2 1 0 0 0 0 0 For line 0\nENTRY 0\nSTATUS -5\n"
     "EXC Label already defined LAB1\n"},
};

// Closing statements without their construct, and constructs left open, are refused.
const FlowCase NESTING[] = {
    {"WendAlone", "wend\n", "ENTRY 0\nSTATUS -5\nEXC WEND without WHILE\n"},
    {"NextAlone", "stmt 1\nnext\n",
     "I 1 1 0 0 0 0 0 For line 0\nENTRY 0\nSTATUS -5\nEXC NEXT without FOR\n"},
    {"UntilAlone", "until\n", "ENTRY 0\nSTATUS -5\nEXC UNTIL without REPEAT\n"},
    {"EndifAlone", "endif\n", "ENTRY 0\nSTATUS -5\nEXC ENDIF without IF\n"},
    {"ElseAlone", "else\n", "ENTRY 0\nSTATUS -5\nEXC ELSE without IF\n"},
    {"EndcaseAlone", "endcase\n", "ENTRY 0\nSTATUS -5\nEXC ENDCASE without CASE\n"},
    {"EndifInsideWhile", "while\nstmt 1\nendif\n",
     "I 1 1 0 0 0 0 0 For line 0\nENTRY 0\nSTATUS -5\nEXC ENDIF without IF\n"},
    {"WendInsideIf", "while\nif\nwend\n", "ENTRY 0\nSTATUS -5\nEXC WEND without WHILE\n"},
    {"WhenInsideIf", "if\nwhen\n", "ENTRY 0\nSTATUS -5\nEXC WHEN without CASE\n"},
    {"ElseAfterElse", "if\nelse\nelse\n",
     "I 1 0 0 0 0 0 0 - line 0\nENTRY 0\nSTATUS -5\nEXC ELSE without IF\n"},
    {"EndLinkAlone", "endlink\n", "ENTRY 0\nSTATUS -5\nEXC end of LINK without LINK\n"},
    {"EndReadAtTheRoot", "endread\n", "ENTRY 0\nSTATUS -5\nEXC end of READ without READ\n"},
    {"EndReadInsideWhile", "while\nstmt 1\nendread\nstmt 2\n",
     "I 1 1 0 0 0 0 0 For line 0\nENTRY 0\nSTATUS -5\nEXC end of READ without READ\n"},
    {"EndReadInsideIf", "if\nstmt 1\nendread\n",
     "I 1 1 0 0 0 0 0 For line 0\nENTRY 0\nSTATUS -5\nEXC end of READ without READ\n"},
    {"EndReadInsideLink", "link\nstmt 1\nendread\n",
     "I 1 1 0 0 0 0 0 For line 0\nENTRY 0\nSTATUS -5\nEXC end of READ without READ\n"},
    {"WhileLeftOpen", "while\nstmt 1\n",
     "I 1 1 0 0 0 0 0 For line 0\nENTRY 0\nSTATUS -5\n"
     "EXC WHILE not closed at the end of the script\n"},
    {"IfLeftOpen", "if\nstmt 1\nelse\n",
     "I 1 1 0 2 0 0 0 For line 0\nI 2 0 0 0 0 0 0 - line 0\nENTRY 0\nSTATUS -5\n"
     "EXC ELSE not closed at the end of the script\n"},
};

std::string caseName(const ::testing::TestParamInfo<FlowCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Listings, Flow, ::testing::ValuesIn(LISTINGS), caseName);
INSTANTIATE_TEST_SUITE_P(Refused, Flow, ::testing::ValuesIn(REFUSED), caseName);
INSTANTIATE_TEST_SUITE_P(Nesting, Flow, ::testing::ValuesIn(NESTING), caseName);

}  // namespace
