// The debugger through tvlrun: a fixture debugger script whose labels append what they were
// given to a file of the case's folder, and small debugged programs that start an activation
// with Dbgaff.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_root.h"
#include "support/qorstand.h"
#include "support/shell_run.h"
#include "tvlrun_case.h"
#include "tvlrun_tables.h"

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);

namespace {

namespace fs = std::filesystem;

struct DbgCase {
    const char* name;
    const char* stop;      // body of INPDBG after its logging line (sets OPT)
    const char* main;      // DEMO/TRT/MAIN.src
    const char* log;       // the log file's text, exactly
    std::vector<const char*> prints = {};
    const char* out = "";
    int status = 0;
    const char* error_text = "";  // a part of the failure's report
};

// INIDBG, ENDDBG and INPDBG append a line each to DEMO.TRT/log$txt; INPDBG's is
// "stop <line> <description>".
std::string debugger(const char* stop) {
    return std::string(
               "End\n"
               "INIDBG:\n"
               "Openo \"DEMO.TRT/log$txt\" Using [DBL]\nWrseq \"start\" Using [DBL]\n"
               "Openo Using [DBL]\nEnd\n"
               "ENDDBG:\n"
               "Openo \"DEMO.TRT/log$txt\" Using [DBL]\nWrseq \"end\" Using [DBL]\n"
               "Openo Using [DBL]\nEnd\n"
               "Subprog INPDBG(P, L, D, BNB, BNF, OPT)\n"
               "Variable Integer BNB, OPT\n"
               "Openo \"DEMO.TRT/log$txt\" Using [DBL]\n"
               "Wrseq \"stop \" + num$(L) + \" \" + D Using [DBL]\nOpeno Using [DBL]\n") +
           stop + "End\n";
}

class DebugRun : public ::testing::Test {
protected:
    void SetUp() override { tvlrun_case::lay_out(root_.path()); }

    tvltest::Output run(const DbgCase& c, char release) {
        std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << c.main;
        std::ofstream(root_.path() / "DEMO" / "TRT" / "DEBUGGER.src") << debugger(c.stop);
        std::string options =
            "--folder DEMO --local-host testhost --compile DEBUGGER --compile MAIN --run MAIN";
        for (const char* p : c.prints) options += std::string(" --print ") + p;
        return tvltest::run_shell(tvlrun_case::command(root_.path(), release, options),
                                  root_.path() / "stderr");
    }

    // Runs MAIN (and compiles DEBUGGER when given) with the legacy compiler; prints are the
    // options that print variables.
    tvltest::Output run_legacy(const char* main, const char* debugger, const char* prints) {
        std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << main;
        std::string options = "--folder DEMO";
        if (debugger != nullptr) {
            std::ofstream(root_.path() / "DEMO" / "TRT" / "DEBUGGER.src") << debugger;
            options += " --compile DEBUGGER";
        }
        options += std::string(" --compile MAIN --run MAIN ") + prints;
        return tvltest::run_shell(tvlrun_case::command(root_.path(), 'R', options),
                                  root_.path() / "stderr");
    }

    // Runs the case and checks its status, output, log and error report.
    void expect_logged(const DbgCase& c, char release) {
        const tvltest::Output r = run(c, release);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out) << r.err;
        EXPECT_EQ(log(), c.log) << r.err;
        EXPECT_NE(r.err.find(c.error_text), std::string::npos) << r.err;
    }

    std::string log() {
        std::ifstream in(root_.path() / "DEMO" / "TRT" / "log.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    tvltest::TempRoot root_;
};

class Debugger : public DebugRun, public ::testing::WithParamInterface<std::tuple<DbgCase, char>> {};

// Without a debugger script, Dbgaff changes nothing: the program runs on normally.
TEST_F(Debugger, MissingScriptChangesNothing) {
    const tvltest::Output r = run_legacy("Integer A\nDbgaff\nA = 1\nA += 1\n", nullptr, "--print A");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A=2\n") << r.err;
}

// Asking for the debugger through dbgmode without a debugger script fails with the script's load
// error, and nothing is active afterwards: a later Dbgaff changes nothing either.
TEST_F(Debugger, MissingScriptFailsTheActivationWithItsLoadError) {
    const tvltest::Output r = run_legacy(
        "Integer A, E\nOnerrgo H\ndbgmode(0) = 1\ndbgmode(1) = 5\nA = 1\nDbgaff\nA += 1\nEnd\n"
        "H:\nE = errn\nResume\n",
        nullptr, "--print A --print E");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A=2\nE=20\n") << r.err;
}

// The variables INIDBG declares go to "LDB", where every later stop label of the activation
// finds them.
TEST_F(Debugger, VariablesOfTheStartLabelLastTheActivation) {
    const tvltest::Output r = run_legacy(
        "Integer A\nDbgaff\nA = 1\nA += 1\n",
        "End\nINIDBG:\nInteger SEEN\nSEEN = 5\nEnd\n"
        "Subprog INPDBG(P, L, D, BNB, BNF, OPT)\nVariable Integer OPT\nSEEN += 1\n"
        "Openo \"DEMO.TRT/log$txt\" Using [DBL]\nWrseq num$(SEEN) Using [DBL]\nOpeno Using [DBL]\n"
        "OPT = 201\nEnd\n",
        "--print A");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A=2\n") << r.err;
    EXPECT_EQ(log(), "6\n7\n");
}

// A failing INIDBG ends the activation again: the program runs on its normal handlers and the
// stop label is never called.
TEST_F(Debugger, FailingStartLabelLeavesNoActivation) {
    const tvltest::Output r = run_legacy("Integer A\nDbgaff\nA = 1\nA += 1\n",
                                         "End\nINIDBG:\nInteger Z\nZ = 1 / 0\nEnd\n"
                                         "Subprog INPDBG(P, L, D, BNB, BNF, OPT)\n"
                                         "Openo \"DEMO.TRT/log$txt\"\nWrseq \"stop\"\nOpeno\nEnd\n",
                                         "--print A");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A=2\n") << r.err;
    EXPECT_EQ(log(), "");
}

// A frame in a class script's method names its script with the extension "stc": the stop at
// the method's assignment (line 6 of PT) lists the stop's frame and the Callmet's.
TEST_F(Debugger, FramesOfClassScriptsNameTheirStc) {
    const tvltest::Output made = tvlrun_case::compile_class(
        root_.path(), "PT", "INTEGER A\n%%\nMETHOD Constructor\n[R]A = 5\nEND\nMETHOD SETA(X)\n[R]A = X\nEND\n");
    ASSERT_EQ(made.out, "status 0\n") << made.err;
    const DbgCase c{"", "If L = 6\nClbfile ANSWER\nX = dbgcallstack(0, ANSWER)\n"
                        "Openo \"DEMO.TRT/log$txt\" Using [DBL]\nWrseq ANSWER Using [DBL]\n"
                        "Openo Using [DBL]\nEndif\nOPT = 201\n",
                    "Instance P Using PT\nP = NewInstance PT\nDbgaff\nCallmet P.SETA(9)\n", ""};
    const tvltest::Output r = run(c, 'R');
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = log();
    EXPECT_NE(text.find("filename=\"zq://testhost:0/DEMO/PT.stc\" lineno=\"6\""), std::string::npos)
        << text;
    EXPECT_NE(text.find("filename=\"zq://testhost:0/DEMO/MAIN.src\" lineno=\"3\""), std::string::npos)
        << text;
}

// Stepping onto assignments to a member, a member through an instance reference, a reference
// and an array element: each stops, is described (a member by the statement's keyword, which an
// assignment has not), and runs.
TEST_F(Debugger, StepsOntoEveryKindOfTarget) {
    const tvltest::Output made = tvlrun_case::compile_class(
        root_.path(), "PT", "INTEGER A\nINSTANCE R USING PT\n%%\nMETHOD Constructor\n[R]A = 5\nEND\n");
    ASSERT_EQ(made.out, "status 0\n") << made.err;
    const DbgCase c{"", "OPT = 201\n",
                    "Instance P Using PT\nInstance Q Using PT\nInteger B(3), Y\n"
                    "P = NewInstance PT\nQ = NewInstance PT\nDbgaff\n"
                    "P.A = 7\nP.R = Q\nP.R.A = 8\nB(1) = 9\nY = P.A * 100 + Q.A * 10 + B(1)\n",
                    "start\nstop 6 \nstop 7 \nstop 8 \nstop 9 []B = ...\nstop 10 []Y = ...\n",
                    {"Y"}, "Y=789\n"};
    for (const char release : {'R', 'S'}) {
        SCOPED_TRACE(release);
        fs::remove(root_.path() / "DEMO" / "TRT" / "log.txt");
        expect_logged(c, release);
    }
}

TEST_P(Debugger, LogsTheCallsOfTheScript) {
    const auto& [c, release] = GetParam();
    expect_logged(c, release);
}

std::string name_of(const ::testing::TestParamInfo<std::tuple<DbgCase, char>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, Debugger,
    ::testing::Combine(
        ::testing::Values(
            DbgCase{"step_stops_at_every_statement", "OPT = 201\n",
                    "Integer A\nDbgaff\nA = 1\nA = 2\n", "start\nstop 2 []A = ...\nstop 3 []A = ...\n",
                    {"A"}, "A=2\n"},
            // The first stop sets a line breakpoint without program part, hit value 3 and "%",
            // and runs on: the 9 passes stop at the 3rd, 6th and 9th.
            DbgCase{"line_breakpoint_with_hit_value_3_and_modulo",
                    "If DBGBNB = 0\nDBGBNF(0) = \"3\"\nDBGBNB = 1\n"
                    "X = dbgbreakpointupdate(0, 2, 3)\nX = dbgbreakpointupdate(0, 3, \"%\")\nEndif\n"
                    "OPT = 203\n",
                    "Integer I, N\nDbgaff\nFor I = 1 To 9\n  N += 1\nNext\n",
                    "start\nstop 2 For\nstop 3 []N = ...\nstop 3 []N = ...\nstop 3 []N = ...\n",
                    {"N"}, "N=9\n"},
            // A conditional breakpoint with line 0 stops where its condition holds; one that does
            // not compile and one that fails to evaluate never stop and leave no error.
            DbgCase{"conditional_breakpoints",
                    "If DBGBNB = 0\nDBGBNF(0) = chr$(1) + \"N = \"\n"
                    "DBGBNF(1) = chr$(1) + \"1 / 0 = 1\"\nDBGBNF(2) = chr$(1) + \"N = 2\"\n"
                    "DBGBNB = 3\nEndif\nOPT = 203\n",
                    "Integer I, N, E\nDbgaff\nFor I = 1 To 3\n  N += 1\nNext\nE = errn\n",
                    "start\nstop 2 For\nstop 4 Next\nstop 3 []N = ...\n", {"N", "E"},
                    "N=3\nE=0\n"},
            // A conditional breakpoint that never holds, and one whose condition fails, leave the
            // program's own error to its Onerrgo label.
            DbgCase{"a_false_condition_leaves_the_programs_error",
                    "If DBGBNB = 0\nDBGBNF(0) = chr$(1) + \"A = 9\"\nDBGBNB = 1\nEndif\nOPT = 203\n",
                    "Integer A, E\nOnerrgo H\nDbgaff\nA = 1 / 0\nEnd\nH:\nE = errn\nResume\n",
                    "start\nstop 3 []A = ...\n", {"E"}, "E=53\n"},
            DbgCase{"a_failing_condition_leaves_the_programs_error",
                    "If DBGBNB = 0\nDBGBNF(0) = chr$(1) + \"1 / 0 = 1\"\nDBGBNB = 1\nEndif\nOPT = 203\n",
                    "Integer A, E\nOnerrgo H\nDbgaff\nA = 1 / 0\nEnd\nH:\nE = errn\nResume\n",
                    "start\nstop 3 []A = ...\n", {"E"}, "E=53\n"},
            // A watch on an element beyond its array cannot read the old value: the check ends
            // there and the statement runs as without the watch.
            DbgCase{"a_watch_that_cannot_be_read_lets_the_statement_run",
                    "If DBGBNB = 0\nX = dbgbreakpointadd(2, \"MAIN\", 1, \"B(7)\", 1, 0, \"\")\nEndif\n"
                    "OPT = 203\n",
                    "Dbgaff\nInteger B(3), Y\nB(1) = 5\nY = B(1) + errn\n",
                    "start\nstop 1 Integer\n", {"Y"}, "Y=5\n"},
            // Choice 7 ends the activation before the statement, which still runs.
            DbgCase{"choice_7_ends_the_activation", "OPT = 7\n",
                    "Integer A\nDbgaff\nA = 1\nA = 2\n", "start\nstop 2 []A = ...\nend\n",
                    {"A"}, "A=2\n"},
            // What the stop label does to status and indice is undone after the stop.
            DbgCase{"status_and_indice_are_the_programs_again_after_a_stop",
                    "status = 99\nindice = 98\nOPT = 201\n",
                    "Integer A, B\nstatus = 3\nindice = 4\nDbgaff\nA = status\nB = indice\n",
                    "start\nstop 4 []A = ...\nstop 5 []B = ...\n", {"A", "B"}, "A=3\nB=4\n"},
            // The mask status, the table line and the current zone that the stop label changes
            // are the program's again after the stop.
            DbgCase{"mask_state_is_the_programs_again_after_a_stop",
                    "mkstat = 97\nnolign = 99\nzoncou = \"OTHER\"\nOPT = 201\n",
                    "Integer A, C\nChar B(64)\nmkstat = 2\nnolign = 3\nzoncou = \"ZONE\"\nDbgaff\n"
                    "A = nolign\nB = zoncou\nC = mkstat\n",
                    "start\nstop 6 []A = ...\nstop 7 []B = ...\nstop 8 []C = ...\n",
                    {"A", "B", "C"}, "A=3\nB=ZONE\nC=2\n"},
            // The script and its labels are named by four system variables: the program reads
            // their first values and names another stop label, which ends the activation.
            DbgCase{"the_stop_label_named_by_tvldbc",
                    "OPT = 201\nEnd\nSubprog MYSTOP(P, L, D, BNB, BNF, OPT)\nVariable Integer OPT\n"
                    "Openo \"DEMO.TRT/log$txt\" Using [DBL]\nWrseq \"mystop \" + num$(L) Using [DBL]\n"
                    "Openo Using [DBL]\nOPT = 7\n",
                    "Char N(40)\nInteger A\nN = tvldpg + \",\" + tvldbo + \",\" + tvldbx + \",\" + tvldbc\n"
                    "tvldbc = \"MYSTOP\"\nDbgaff\nA = 1\nA = 2\n",
                    "start\nmystop 5\nend\n", {"N", "A"}, "N=DEBUGGER,INIDBG,ENDDBG,INPDBG\nA=2\n"},
            // An assignment to a system variable is described by its class and keyword.
            DbgCase{"description_of_a_system_variable_assignment", "OPT = 201\n",
                    "Dbgaff\nstatus = 3\n[S]indice = 4\n", "start\nstop 1 []status\nstop 2 [S]indice\n"},
            // Starting while an activation runs only sets the mode back to 201: the next statement
            // stops, and the start label does not run again.
            DbgCase{"dbgaff_while_active_stops_at_the_next_statement", "OPT = 203\n",
                    "Integer A\nDbgaff\nA = 1\nA = 2\nDbgaff\nA = 3\nA = 4\n",
                    "start\nstop 2 []A = ...\nstop 5 []A = ...\n", {"A"}, "A=4\n"},
            // A choice other than 201 to 204 and 7 steps like 201.
            DbgCase{"other_choices_step", "OPT = 5\n",
                    "Integer A\nDbgaff\nA = 1\nA = 2\n", "start\nstop 2 []A = ...\nstop 3 []A = ...\n",
                    {"A"}, "A=2\n"},
            // Ending an activation empties the definition texts and the breakpoints: the second
            // activation starts with none.
            DbgCase{"a_new_activation_starts_without_breakpoints",
                    "Openo \"DEMO.TRT/log$txt\" Using [DBL]\nWrseq num$(DBGBNB) + \"/\" + DBGBNF(0) Using [DBL]\n"
                    "Openo Using [DBL]\nDBGBNF(0) = \"9\"\nDBGBNB = 1\nOPT = 7\n",
                    "Integer A\nDbgaff\nA = 1\nDbgaff\nA = 2\n",
                    "start\nstop 2 []A = ...\n0/\nend\nstart\nstop 4 []A = ...\n0/\nend\n", {"A"},
                    "A=2\n"},
            // A disabled breakpoint (update item 1) does not stop.
            DbgCase{"a_disabled_breakpoint",
                    "If DBGBNB = 0\nX = dbgbreakpointadd(1, \"\", 3, \"\", 1, 0, \"\")\n"
                    "X = dbgbreakpointupdate(0, 1, 0)\nEndif\nOPT = 203\n",
                    "Integer I, N\nDbgaff\nFor I = 1 To 3\n  N += 1\nNext\n", "start\nstop 2 For\n",
                    {"N"}, "N=3\n"},
            // Step over a Gosub: its statements run without stops, the next stop is after it.
            DbgCase{"step_over_a_gosub", "OPT = 202\n",
                    "Integer A\nDbgaff\nGosub SUB\nA += 10\nEnd\nSUB:\nA = 1\nReturn\n",
                    "start\nstop 2 Gosub $SUB\nstop 3 []A = ...\nstop 4 End\n", {"A"}, "A=11\n"},
            // A breakpoint inside a stepped-over subroutine still stops it (line 7, A = 2).
            DbgCase{"breakpoint_inside_a_stepped_over_gosub",
                    "If DBGBNB = 0\nDBGBNF(0) = \"7\"\nDBGBNB = 1\nEndif\nOPT = 202\n",
                    "Integer A\nDbgaff\nGosub SUB\nA += 10\nEnd\nSUB:\nA = 1\nA = 2\nReturn\n",
                    "start\nstop 2 Gosub $SUB\nstop 7 []A = ...\nstop 8 Return\nstop 3 []A = ...\n"
                    "stop 4 End\n",
                    {"A"}, "A=12\n"},
            // Step out of the subroutine: the stop after Return.
            DbgCase{"step_out_of_a_gosub",
                    "If L = 6\nOPT = 204\nElse\nOPT = 201\nEndif\n",
                    "Integer A\nDbgaff\nGosub SUB\nA += 10\nEnd\nSUB:\nA = 1\nA = 2\nReturn\n",
                    "start\nstop 2 Gosub $SUB\nstop 6 []A = ...\nstop 3 []A = ...\nstop 4 End\n",
                    {"A"}, "A=12\n"},
            // Step out of a subprogram: the stop after its End, back in the caller.
            DbgCase{"step_out_of_a_call",
                    "If L = 6\nOPT = 204\nElse\nOPT = 201\nEndif\n",
                    "Integer A\nDbgaff\nCall Q\nA += 10\nEnd\nSubprog Q\nA = 1\nA = 2\nEnd\n",
                    "start\nstop 2 Call Q\nstop 5 Subprog Q\nstop 6 []A = ...\nstop 3 []A = ...\n"
                    "stop 4 End\n",
                    {"A"}, "A=12\n"},
            // A conditional line breakpoint added by the function, hit value 3 and "%".
            DbgCase{"conditional_line_breakpoint_added_with_hit_rule",
                    "If DBGBNB = 0\nX = dbgbreakpointadd(1, \"\", 3, \"I > 0\", 1, 3, \"%\")\nEndif\n"
                    "OPT = 203\n",
                    "Integer I, N\nDbgaff\nFor I = 1 To 9\n  N += 1\nNext\n",
                    "start\nstop 2 For\nstop 3 []N = ...\nstop 3 []N = ...\nstop 3 []N = ...\n",
                    {"N"}, "N=9\n"},
            // A step over a Call runs the subprogram without stops.
            DbgCase{"step_over_a_call", "OPT = 202\n",
                    "Integer A\nDbgaff\nCall Q\nA += 10\nEnd\nSubprog Q\nA = 1\nEnd\n",
                    "start\nstop 2 Call Q\nstop 3 []A = ...\nstop 4 End\n", {"A"}, "A=11\n"},
            // DBGCCR is read-only; DBGBNF takes texts only.
            DbgCase{"dbgccr_is_read_only", "DBGCCR = 1\n", "Integer A\nDbgaff\nA = 1\n",
                    "start\nstop 2 []A = ...\nend\n", {}, "", 62, "DBGCCR"},
            DbgCase{"dbgbnf_takes_texts", "DBGBNF(0) = 5\n", "Integer A\nDbgaff\nA = 1\n",
                    "start\nstop 2 []A = ...\nend\n", {}, "", 10, "DBGBNF"},
            // A watch on P's A, added at line 5, stops after each second statement that changes it.
            DbgCase{"watch_stops_when_the_value_changes",
                    "If L = 5\nX = dbgbreakpointadd(2, \"MAIN\", 0, \"A\", 1, 2, \"%\")\nOPT = 203\n"
                    "Elsif DBGBNB = 0\nOPT = 201\nElse\nOPT = 203\nEndif\n",
                    "Dbgaff\nCall P\nEnd\nSubprog P\nInteger A, B\nA = 1\nA = 1\nB = 5\nA = 2\n"
                    "A = 3\nB = 6\nA = 4\nB = 7\nEnd\n",
                    "start\nstop 1 Call P\nstop 3 Subprog P\nstop 4 Integer\nstop 5 []A = ...\n"
                    "stop 10 []B = ...\n"},
            // A watch on a For loop's variable stops after the For and after each Next that
            // changes it.
            DbgCase{"watch_on_a_loop_variable",
                    "If L = 5\nX = dbgbreakpointadd(2, \"MAIN\", 0, \"I\", 1, 0, \"\")\nOPT = 203\n"
                    "Elsif DBGBNB = 0\nOPT = 201\nElse\nOPT = 203\nEndif\n",
                    "Dbgaff\nCall P\nEnd\nSubprog P\nInteger I, N\nN = 0\nFor I = 1 To 2\n  N += 1\nNext\n"
                    "End\n",
                    "start\nstop 1 Call P\nstop 3 Subprog P\nstop 4 Integer\nstop 5 []N = ...\n"
                    "stop 7 []N = ...\nstop 7 []N = ...\nstop 9 End\n"},
            // A watch added in a nested call of P binds to the A declared at the line it names,
            // the nested call's own, not the A of the outer call further down the stack: the
            // nested call's change stops at its End, the outer call's change (line 11) does not.
            // The first stop at line 7 adds a line breakpoint there, its stop in the nested call
            // the watch.
            DbgCase{"watch_binds_to_the_variable_declared_at_its_line",
                    "If L = 7 And DBGBNB = 0\nX = dbgbreakpointadd(1, \"\", 7, \"\", 1, 0, \"\")\n"
                    "Elsif L = 7 And DBGBNB = 1\nX = dbgbreakpointadd(2, \"MAIN\", 5, \"A\", 1, 0, \"\")\n"
                    "Endif\nIf DBGBNB = 0 Or L = 12\nOPT = 201\nElse\nOPT = 203\nEndif\n",
                    "Integer N\nDbgaff\nCall P\nEnd\nSubprog P\nInteger A\nN += 1\nA = N\n"
                    "If N = 1\n  Call P\nEndif\nA = A + 10\nEnd\n",
                    "start\nstop 2 Call P\nstop 4 Subprog P\nstop 5 Integer\nstop 6 []N = ...\n"
                    "stop 7 []A = ...\nstop 7 []A = ...\nstop 12 End\nstop 11 []A = ...\n",
                    {"N"}, "N=2\n"},
            // Two A of MAIN on the stack declared at different lines: P's at line 5, Q's at
            // line 14. The watch, added in the top call of P (P, then Q, then P) with line 14,
            // binds to Q's A, neither the top frame's nor the bottom one's: it stops once, after
            // Q changes its A (line 17), never after a P changes its own (line 11).
            DbgCase{"watch_binds_by_declaration_line_below_the_top_frame",
                    "If DBGBNB = 0\nX = dbgbreakpointadd(1, \"\", 11, \"\", 1, 0, \"\")\n"
                    "Elsif L = 11 And DBGBNB = 1\nX = dbgbreakpointadd(2, \"MAIN\", 14, \"A\", 1, 0, \"\")\n"
                    "Endif\nOPT = 203\n",
                    "Integer N\nDbgaff\nCall P\nEnd\nSubprog P\nInteger A\nN += 1\nA = N\n"
                    "If N = 1\n  Call Q\nEndif\nA = A + 10\nEnd\nSubprog Q\nInteger A\nA = 100\n"
                    "Call P\nA = A + 1\nEnd\n",
                    "start\nstop 2 Call P\nstop 11 []A = ...\nstop 18 End\nstop 11 []A = ...\n",
                    {"N"}, "N=2\n"},
            // A watch added before its variable is declared binds at the declaration's line.
            DbgCase{"watch_binds_at_the_declaration",
                    "If DBGBNB = 0\nX = dbgbreakpointadd(2, \"MAIN\", 2, \"C\", 1, 0, \"\")\nEndif\n"
                    "OPT = 203\n",
                    "Dbgaff\nInteger A\nInteger C\nA = 1\nC = 1\nA = 2\n",
                    "start\nstop 1 Integer\nstop 5 []A = ...\n", {"C"}, "C=1\n"},
            // An exception breakpoint stops once per activation, and the failure still reaches
            // the program's error label.
            DbgCase{"exception_breakpoint_stops_once",
                    "If DBGBNB = 0\nDBGBNB = 9\nX = dbgbreakpointadd(3, \"\", 0, 53, 1, 0, \"\")\nEndif\n"
                    "OPT = 203\n",
                    "Integer A, E\nOnerrgo H\nDbgaff\nA = 1 / 0\nA = 2 / 0\nEnd\nH:\nE += 1\nResume\n",
                    "start\nstop 3 []A = ...\nstop 3 []A = ...\n", {"E"}, "E=2\n"},
            // Ending the activation at an exception stop of a watched statement: the watch went
            // with the activation and is not compared; the failure still reaches the handler.
            DbgCase{"exception_stop_that_ends_the_activation",
                    "If DBGBNB = 0\nX = dbgbreakpointadd(2, \"MAIN\", 5, \"A\", 1, 99, \">=\")\n"
                    "X = dbgbreakpointadd(3, \"\", 0, 53, 1, 0, \"\")\nOPT = 203\nElse\nOPT = 7\nEndif\n",
                    "Integer E\nDbgaff\nCall P\nEnd\nSubprog P\nInteger A\nOnerrgo H\nA = 1\nA = 1 / 0\n"
                    "A = 2\nEnd\nH:\nE += 1\nResume\n",
                    "start\nstop 2 Call P\nstop 8 []A = ...\nend\n", {"E"}, "E=1\n"},
            // The same when the function of a watched assignment ends the activation and starts
            // another.
            DbgCase{"watched_statement_that_restarts_the_debugger",
                    "If L = 1\nX = dbgbreakpointadd(2, \"MAIN\", 1, \"A\", 1, 0, \"\")\n"
                    "X = dbgbreakpointadd(1, \"\", 6, \"\", 1, 0, \"\")\nOPT = 203\n"
                    "Elsif L = 6\nOPT = 7\nElse\nOPT = 203\nEndif\n",
                    "Dbgaff\nInteger A\nA = func F(1)\nA = 5\nEnd\nFunprog F(X)\nDbgaff\nEnd X * 2\n",
                    "start\nstop 1 Integer\nstop 6 Dbgaff\nend\nstart\nstop 7 End\n", {"A"}, "A=5\n"}),
        ::testing::Values('R', 'S')),
    name_of);

// Dbgcallstack and the breakpoint answers, stored into a Clbfile of the program.
INSTANTIATE_TEST_SUITE_P(
    Answers, Debugger,
    ::testing::Combine(
        ::testing::Values(
            DbgCase{"callstack_of_three_frames", "OPT = 203\n",
                    "Clbfile T\nInteger X\nDbgaff\nCall A\nEnd\nSubprog A\nCall B\nEnd\n"
                    "Subprog B\nX = dbgcallstack(0, T)\nOpeno \"DEMO.TRT/log$txt\"\nWrseq T\nOpeno\nEnd\n",
                    "start\nstop 3 Call A\n"
                    "<stack level=\"0\" type=\"file\" filename=\"zq://testhost:0/DEMO/MAIN.src\" lineno=\"6\" "
                    "where=\"@DEMO.TRT/MAIN$tvl.A\" cmdbegin=\"6:0\" cmdend=\"6:-1\"/>"
                    "<stack level=\"1\" type=\"file\" filename=\"zq://testhost:0/DEMO/MAIN.src\" lineno=\"3\" "
                    "where=\"\" cmdbegin=\"3:0\" cmdend=\"3:-1\"/>\n"},
            // The line offset of the moment is added to the line of "lineno", "cmdbegin" and
            // "cmdend" alike.
            DbgCase{"callstack_lines_with_the_line_offset", "OPT = 203\n",
                    "Clbfile T\nInteger X\ndbglineoffset = 100\nCall Q\n"
                    "Openo \"DEMO.TRT/log$txt\"\nWrseq T\nOpeno\nEnd\n"
                    "Subprog Q\nX = dbgcallstack(0, T)\nEnd\n",
                    "<stack level=\"0\" type=\"file\" filename=\"zq://testhost:0/DEMO/MAIN.src\" lineno=\"103\" "
                    "where=\"\" cmdbegin=\"103:0\" cmdend=\"103:-1\"/>\n"},
            // A negative count of frames to leave out records 26 and leaves the variable as it was;
            // the run goes on.
            DbgCase{"callstack_with_a_negative_count", "OPT = 203\n",
                    "Clbfile T\nInteger X, E\nT = \"old\"\nX = dbgcallstack(-1, T)\nE = errn\n"
                    "Openo \"DEMO.TRT/log$txt\"\nWrseq T\nOpeno\n",
                    "old\n", {"E"}, "E=26\n"},
            // An answer given to a Variable parameter reaches the caller's variable; a Const
            // parameter is read-only.
            DbgCase{"answer_into_a_variable_parameter", "OPT = 203\n",
                    "Clbfile T\nInteger X\nCall Q(T)\nOpeno \"DEMO.TRT/log$txt\"\nWrseq T\nOpeno\nEnd\n"
                    "Subprog Q(U)\nVariable Clbfile U\nX = dbgcallstack(0, U)\nEnd\n",
                    "<stack level=\"0\" type=\"file\" filename=\"zq://testhost:0/DEMO/MAIN.src\" lineno=\"2\" "
                    "where=\"\" cmdbegin=\"2:0\" cmdend=\"2:-1\"/>\n"},
            DbgCase{"answer_into_a_const_parameter", "OPT = 203\n",
                    "Clbfile T\nInteger X\nCall Q(T)\nEnd\n"
                    "Subprog Q(U)\nConst Clbfile U\nX = dbgcallstack(0, U)\nEnd\n",
                    "", {}, "", 62},
            // Lines are shown plus the line offset of the moment (the breakpoint, stored as line
            // 7, stops at the Wrseq).
            DbgCase{"lines_shown_with_the_line_offset", "OPT = 203\n",
                    "Clbfile T\nInteger X\nDbgaff\nX = dbgbreakpointadd(1, \"\", 7, \"\", 1, 0, \"\")\n"
                    "dbglineoffset = 100\nX = dbgbreakpointget(0, T)\n"
                    "Openo \"DEMO.TRT/log$txt\"\nWrseq T\nOpeno\n",
                    "start\nstop 3 []X = ...\nstop 7 Wrseq\n"
                    "<breakpoint id=\"0\" type=\"1\" state=\"1\" lineno=\"107\" "
                    "hit_count=\"0\" exception=\"0\"><expression></expression></breakpoint>\n"},
            // Get of a conditional breakpoint of a program of the current folder (named without
            // it): its file, the condition's first character code and the condition; of a watch:
            // the variable's name.
            DbgCase{"get_of_a_condition_and_of_a_watch", "OPT = 203\n",
                    "Clbfile T\nInteger X\nDbgaff\n"
                    "X = dbgbreakpointadd(1, \"MAIN\", 7, \"I > 0\", 0, 3, \"%\")\n"
                    "X = dbgbreakpointadd(2, \"MAIN\", 9, \"Q(2)\", 1, 0, \"\")\n"
                    "X = dbgbreakpointget(0, T)\nOpeno \"DEMO.TRT/log$txt\"\nWrseq T\n"
                    "X = dbgbreakpointget(1, T)\nWrseq T\nOpeno\n",
                    "start\nstop 3 []X = ...\n"
                    "<breakpoint id=\"0\" type=\"1\" state=\"0\" filename=\"MAIN\" lineno=\"7\" "
                    "hit_value=\"3\" hit_condition=\"%\" hit_count=\"0\" exception=\"73\">"
                    "<expression>I &gt; 0</expression></breakpoint>\n"
                    "<breakpoint id=\"1\" type=\"2\" state=\"1\" filename=\"MAIN\" lineno=\"9\" "
                    "hit_count=\"0\"><expression>Q</expression></breakpoint>\n"},
            // Get of a removed breakpoint: 143.
            DbgCase{"get_of_a_removed_breakpoint", "OPT = 203\n",
                    "Clbfile T\nInteger X\nDbgaff\n"
                    "X = dbgbreakpointadd(1, \"\", 7, \"\", 1, 0, \"\")\nX = dbgbreakpointremove(0)\n"
                    "X = dbgbreakpointget(0, T)\n",
                    "start\nstop 3 []X = ...\nend\n", {}, "", 143, "ERROR 143 0 :"},
            DbgCase{"update_with_an_unknown_hit_condition", "OPT = 203\n",
                    "Integer X\nDbgaff\nX = dbgbreakpointadd(1, \"\", 7, \"\", 1, 0, \"\")\n"
                    "X = dbgbreakpointupdate(0, 3, \"<\")\n",
                    "start\nstop 2 []X = ...\nend\n", {}, "", 26, "ERROR 26 Dbgbreakpointupdate"},
            // Exception breakpoints take slots 100 to 199: one fits after 100 line breakpoints,
            // the 101st is refused. The list of them all overflows the answer's inline room.
            DbgCase{"exception_slots_and_a_long_list", "OPT = 203\n",
                    "Clbfile T\nInteger I, X\nDbgaff\n"
                    "For I = 1 To 100\n  X = dbgbreakpointadd(1, \"OTHER\", I, \"\", 1, 0, \"\")\n"
                    "  X = dbgbreakpointadd(3, \"\", 0, I, 1, 0, \"\")\nNext\n"
                    "X = dbgbreakpointlist(T)\nOpeno \"DEMO.TRT/log$txt\"\nWrseq num$(len(T))\nWrseq right$(T, len(T) - 39)\nOpeno\n"
                    "X = dbgbreakpointadd(3, \"\", 0, 1, 1, 0, \"\")\n",
                    "start\nstop 3 For\n13874\n99\" type=\"3\" state=\"1\" exception=\"100\"/>\nend\n", {}, "",
                    142, "ERROR 142 200 :"},
            DbgCase{"breakpoint_get_and_the_slot_rule", "OPT = 203\n",
                    "Clbfile T\nInteger I, X\nDbgaff\n"
                    "For I = 1 To 100\n  X = dbgbreakpointadd(1, \"OTHER\", I, \"\", 1, 0, \"\")\nNext\n"
                    "X = dbgbreakpointremove(3)\nX = dbgbreakpointadd(1, \"\", 7, \"\", 1, 2, \">=\")\n"
                    "X = dbgbreakpointget(3, T)\n"
                    "Openo \"DEMO.TRT/log$txt\"\nWrseq T\nOpeno\nX = dbgbreakpointadd(1, \"\", 7, \"\", 1, 0, \"\")\n",
                    "start\nstop 3 For\n"
                    "<breakpoint id=\"3\" type=\"1\" state=\"1\" lineno=\"7\" hit_value=\"2\" "
                    "hit_condition=\"&gt;=\" hit_count=\"0\" exception=\"0\"><expression></expression></breakpoint>\nend\n",
                    {}, "", 142, "ERROR 142 100 :"}),
        ::testing::Values('R', 'S')),
    name_of);

// The program used by the evaluation cases: P's K is 3 and its A(1, 2) 7 when Q, whose own K is
// 9, reaches its End (line 12); frame 0 is then Q's stop, frame 1 P's Call of Q, frame 2 the main
// program's Call of P.
constexpr const char* FRAMES_MAIN =
    "Dbgaff\nCall P\nEnd\nSubprog P\nInteger A(3, 4), K\nA(1, 2) = 7\nK = 3\nCall Q\nEnd\n"
    "Subprog Q\nInteger K\nK = 9\nEnd\n";

// INPDBG's body for the evaluation cases: at line 12 the lines that it writes, then on.
std::string at_line_12(const char* lines) {
    return std::string("If L = 12\nOpeno \"DEMO.TRT/log$txt\" Using [DBL]\n") + lines +
           "Openo Using [DBL]\nOPT = 203\nElse\nOPT = 201\nEndif\n";
}

const std::string EVALUATIONS = at_line_12(
    "Wrseq num$(dbgevalue2(\"K\", 0)) + \" \" + num$(dbgevalue2(\"K\", 1)) + \" \" + "
    "num$(dbgevalue2(\"K * 2 + A(1, 2)\", 1)) Using [DBL]\n"
    "Wrseq num$(dimctx(1, \"A\")) + \" \" + num$(dimctx(1, \"A\", 2)) + \" \" + "
    "num$(dimctx(1, \"A\", -1)) + \" \" + num$(dimctx(1, \"NOPE\")) + \" \" + "
    "num$(dimctx(0, \"A\")) Using [DBL]\n"
    "Wrseq num$(clactxnbs(0)) + \" \" + clactxvar(0, 1) + \" \" + num$(clactxnbs(1)) + \" [\" + "
    "clactxvar(1, 0) + \"]\" Using [DBL]\n"
    "Clbfile ANSWER\nX = dbgevalue(\"A(1, 2)\", 1, ANSWER)\nWrseq ANSWER Using [DBL]\n"
    "X = dbgevalue(\"K + 1\", 0, ANSWER)\nWrseq ANSWER Using [DBL]\n"
    "X = dbgcallstack(0, ANSWER)\nWrseq ANSWER Using [DBL]\n"
    "X = dbgcallstack(2, ANSWER)\nWrseq ANSWER Using [DBL]\n");

// The stops of FRAMES_MAIN up to line 12, and with the end of the activation after a failure
// there.
#define STOPS_TO_12                                                                          \
    "start\nstop 1 Call P\nstop 3 Subprog P\nstop 4 Integer\nstop 5 []A = ...\nstop 6 []K = ...\n" \
    "stop 7 Call Q\nstop 9 Subprog Q\nstop 10 Integer\nstop 11 []K = ...\nstop 12 End\n"

const std::string VARIABLE_OUT_OF_RANGE = at_line_12("Wrseq clactxvar(0, 2) Using [DBL]\n");
const std::string LEVEL_OUT_OF_RANGE = at_line_12("Wrseq num$(clactxnbs(3)) Using [DBL]\n");
const std::string FIVE_INDEXES =
    at_line_12("Clbfile ANSWER\nX = dbgevalue(\"A(1, 2, 1, 1, 1)\", 1, ANSWER)\n");

INSTANTIATE_TEST_SUITE_P(
    Frames, Debugger,
    ::testing::Combine(
        ::testing::Values(
            DbgCase{"evaluation_in_the_frames_of_the_call_stack", EVALUATIONS.c_str(), FRAMES_MAIN,
                    STOPS_TO_12 "9 3 13\n2 4 0 -1 -1\n1 K 2 []\n"
                    "<property name=\"1,2\" fullname=\"A(1, 2)\" type=\"Integer\" size=\"4\" "
                    "key=\"local\">7</property>\n"
                    "<property name=\"K + 1\" fullname=\"K + 1\" type=\"Integer\" size=\"4\">10</property>\n"
                    "<stack level=\"0\" type=\"file\" filename=\"zq://testhost:0/DEMO/MAIN.src\" lineno=\"12\" "
                    "where=\"@DEMO.TRT/MAIN$tvl.Q\" cmdbegin=\"12:0\" cmdend=\"12:-1\"/>"
                    "<stack level=\"1\" type=\"file\" filename=\"zq://testhost:0/DEMO/MAIN.src\" lineno=\"7\" "
                    "where=\"@DEMO.TRT/MAIN$tvl.P\" cmdbegin=\"7:0\" cmdend=\"7:-1\"/>"
                    "<stack level=\"2\" type=\"file\" filename=\"zq://testhost:0/DEMO/MAIN.src\" lineno=\"1\" "
                    "where=\"\" cmdbegin=\"1:0\" cmdend=\"1:-1\"/>\n"
                    "<stack level=\"2\" type=\"file\" filename=\"zq://testhost:0/DEMO/MAIN.src\" lineno=\"1\" "
                    "where=\"\" cmdbegin=\"1:0\" cmdend=\"1:-1\"/>\n"},
            // A blob answers in base64 with the size of the buffer made for it (3 bytes: 11).
            DbgCase{"dbgevalue_of_a_blob",
                    "If L = 7\nClbfile ANSWER\nX = dbgevalue(\"B\", 0, ANSWER)\n"
                    "Openo \"DEMO.TRT/log$txt\" Using [DBL]\nWrseq ANSWER Using [DBL]\nOpeno Using [DBL]\n"
                    "Endif\nOPT = 201\n",
                    "Blbfile B\nOpeno \"DEMO.TRT/a$bin\", 0\nWrseq \"hello\"\nOpeno\n"
                    "Openi \"DEMO.TRT/a$bin\"\nGetseq 1, B Sized 3\nDbgaff\nB = B\n",
                    "start\nstop 7 []B = ...\n<property name=\"B\" fullname=\"B\" type=\"Blbfile\" "
                    "size=\"11\" key=\"????\" encoding=\"base64\">aGVs</property>\n"},
            DbgCase{"a_variable_number_out_of_range", VARIABLE_OUT_OF_RANGE.c_str(),
                    FRAMES_MAIN, STOPS_TO_12 "end\n", {}, "", 50},
            DbgCase{"a_frame_level_out_of_range", LEVEL_OUT_OF_RANGE.c_str(),
                    FRAMES_MAIN, STOPS_TO_12 "end\n", {}, "", 50},
            DbgCase{"dbgevalue_of_more_than_four_indexes", FIVE_INDEXES.c_str(), FRAMES_MAIN,
                    STOPS_TO_12 "end\n", {}, "", 55, "dbgevalue_f"}),
        ::testing::Values('R', 'S')),
    name_of);

const std::string TYPES = at_line_12(
    "Wrseq num$(typectx(\"K\", 0)) + \" \" + num$(typectx(\"A\", 1)) + \" \" + "
    "num$(typectx(\"NOPE\", 0)) Using [DBL]\n");

// The class-based compiler knows neither typectx nor Chain with a literal name: these cases are
// the legacy compiler's.
INSTANTIATE_TEST_SUITE_P(
    Types, Debugger,
    ::testing::Combine(
        ::testing::Values(
            // Descriptions of the statements (the labels are no statements a run reaches).
            DbgCase{"descriptions", "OPT = 201\n",
                    "Dbgaff\nGoto L1\nL1:\nGosub L2\nCall L3\nChain \"NEXT\"\nL2:\nReturn\n"
                    "Subprog L3\nEnd\n",
                    "start\nstop 1 Goto $L1\nstop 3 Gosub $L2\nstop 7 Return\nstop 4 Call L3\nstop 8 Subprog L3\n"
                    "stop 9 End\nstop 5 Chain NEXT\n"
                    "end\n", {}, "", 20},
            DbgCase{"typectx_in_the_frames", TYPES.c_str(), FRAMES_MAIN,
                    STOPS_TO_12 "4 4 -1\n"},
            // A dynamic array's first dimension answers 32767, whatever it holds.
            DbgCase{"dimctx_of_a_dynamic_array",
                    "If L = 6\nOpeno \"DEMO.TRT/log$txt\" Using [DBL]\n"
                    "Wrseq num$(dimctx(0, \"D\", 1)) + \" \" + num$(dimctx(0, \"D\")) + \" \" + "
                    "num$(dimctx(0, \"D\", -1)) Using [DBL]\n"
                    "Openo Using [DBL]\nOPT = 203\nElse\nOPT = 201\nEndif\n",
                    "Dbgaff\nCall P\nEnd\nSubprog P\nInteger D(1..)\nD(1) = 1\nD(5) = 5\n",
                    "start\nstop 1 Call P\nstop 3 Subprog P\nstop 4 Integer\nstop 5 []D = ...\n"
                    "stop 6 []D = ...\n32767 1 1\n"},
            DbgCase{"typectx_outside_the_debugger", "OPT = 203\n",
                    "Integer X\nX = typectx(\"X\", 0)\n", "", {}, "", 4}),
        ::testing::Values('R')),
    name_of);

// The debugger over the tables ITEMS (AAA, BBB, CCC) and OTHER (empty).
class TableDebugger : public Debugger {
protected:
    void SetUp() override {
        Debugger::SetUp();
        tvlrun_tables::lay_out_table_files(root_.path());
    }
};

TEST_P(TableDebugger, LogsTheCallsOfTheScript) {
    const auto& [c, release] = GetParam();
    expect_logged(c, release);
}

// Watches across a loop over a table (line 7, its Next at line 9) inside a loop over I: the
// table loop has no variable to watch, and the records after a watch are still checked there.
constexpr const char* TABLE_LOOP_MAIN =
    "Dbgaff\nCall P\nEnd\nSubprog P\nInteger I, N\nFile ITEMS [T]\nFor I = 1 To 2\n"
    "  For [T]\n    N += 1\n  Next\nNext\nEnd\n";

INSTANTIATE_TEST_SUITE_P(
    Watches, TableDebugger,
    ::testing::Combine(
        ::testing::Values(
            // A watch on I, then a line breakpoint at the table loop's Next: the watch stops
            // after the For and the outer Next, the breakpoint at each pass of the inner Next.
            DbgCase{"watch_then_a_breakpoint_at_a_table_next",
                    "If L = 5\nX = dbgbreakpointadd(2, \"MAIN\", 0, \"I\", 1, 0, \"\")\n"
                    "X = dbgbreakpointadd(1, \"\", 9, \"\", 1, 0, \"\")\nOPT = 203\n"
                    "Elsif DBGBNB = 0\nOPT = 201\nElse\nOPT = 203\nEndif\n",
                    TABLE_LOOP_MAIN,
                    "start\nstop 1 Call P\nstop 3 Subprog P\nstop 4 Integer\nstop 5 File\n"
                    "stop 7 For\nstop 9 Next\nstop 9 Next\nstop 9 Next\n"
                    "stop 7 For\nstop 9 Next\nstop 9 Next\nstop 9 Next\nstop 11 End\n"},
            // A watch on N, changed inside the table loop, stops after each change.
            DbgCase{"watch_inside_a_table_loop",
                    "If L = 5\nX = dbgbreakpointadd(2, \"MAIN\", 0, \"N\", 1, 0, \"\")\nOPT = 203\n"
                    "Elsif DBGBNB = 0\nOPT = 201\nElse\nOPT = 203\nEndif\n",
                    TABLE_LOOP_MAIN,
                    "start\nstop 1 Call P\nstop 3 Subprog P\nstop 4 Integer\nstop 5 File\n"
                    "stop 9 Next\nstop 9 Next\nstop 9 Next\nstop 9 Next\nstop 9 Next\nstop 9 Next\n"}),
        ::testing::Values('R', 'S')),
    name_of);

// A table statement at line 6 whose trigger (TRIG, lines 9 to 11) runs as a subroutine of it,
// entered at its label; after the trigger's Return the statement runs again and does its change.
// The File statement of line 1, the line before the activation that prepares the statement, the
// statement and its description.
struct TableStatement {
    const char* name;
    const char* files;
    const char* prepare;
    const char* statement;
    const char* description;
};

// How the stop label answers at each stop, and the stops it then sees from the trigger's label
// to the statement's second run (<desc> stands for the statement's description).
struct StepMode {
    const char* name;
    const char* stop;
    const char* inside;
};

using TableStepParam = std::tuple<TableStatement, StepMode, char>;

// Runs the table statement under the step mode: its stops, and N 11 (the trigger ran once).
class TriggerSteps : public DebugRun, public ::testing::WithParamInterface<TableStepParam> {
protected:
    void expect_trigger_stops() {
        const auto& [t, mode, release] = GetParam();
        const std::string main = std::string("Integer N\n") + t.files +
                                 "\ntvltrp = \"MAIN\"\ntvltrl = \"TRIG\"\n" + t.prepare +
                                 "\nDbgaff\n" + t.statement + "\nN += 10\nEnd\nTRIG:\nN += 1\nReturn\n";
        std::string inside = mode.inside;
        if (const size_t at = inside.find("<desc>"); at != std::string::npos)
            inside.replace(at, 6, t.description);
        const std::string expected = std::string("start\nstop 6 ") + t.description + "\n" +
                                     inside + "stop 7 []N = ...\nstop 8 End\n";
        expect_logged(DbgCase{"", mode.stop, main.c_str(), expected.c_str(), {"N"}, "N=11\n"},
                      release);
    }
};

// Over the internal tables ITEMS and OTHER.
class TableStep : public TriggerSteps {
protected:
    void SetUp() override {
        DebugRun::SetUp();
        tvlrun_tables::lay_out_table_files(root_.path());
    }
};

TEST_P(TableStep, TheTriggerRunsAsPartOfTheStatement) { expect_trigger_stops(); }

// The step modes of these cases.
const auto STEP_MODES = ::testing::Values(
    // Stepping into the statement stops in its trigger, then at the statement again.
    StepMode{"step", "OPT = 201\n",
             "stop 9 Label $TRIG\nstop 10 []N = ...\nstop 11 Return\nstop 6 <desc>\n"},
    // A step over runs the trigger and the statement without stops and stops at the next
    // statement.
    StepMode{"step_over", "OPT = 202\n", ""},
    // A breakpoint inside the trigger still stops the step over; stepping on from there stops
    // at the statement's second run.
    StepMode{"step_over_to_a_breakpoint_inside",
             "If DBGBNB = 0\nDBGBNF(0) = \"11\"\nDBGBNB = 1\nEndif\nOPT = 202\n",
             "stop 11 Return\nstop 6 <desc>\n"});

std::string step_name(const ::testing::TestParamInfo<TableStepParam>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name + "_" +
           std::get<2>(info.param);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, TableStep,
    ::testing::Combine(
        ::testing::Values(
            TableStatement{"write", "File ITEMS [I], OTHER [O]", "[O]CODE = \"X\"", "Write [O]",
                           "Write"},
            TableStatement{"rewrite", "File ITEMS [I], OTHER [O]", "Read [I] Next", "Rewrite [I]",
                           "Rewrite"}),
        STEP_MODES, ::testing::Values('R', 'S')),
    step_name);

// Over a table of type 2, with the unique key KA on A, served by the table-server stand-in.
class StandInStep : public TriggerSteps {
protected:
    void SetUp() override {
        DebugRun::SetUp();
        fs::create_directories(root_.path() / "DEMO" / "FIL");
        ASSERT_TRUE(tvltest::write_fde(
            root_.path() / "DEMO" / "FIL" / "T1.fde",
            R"({"fields": [["A", 306, 10, 1], ["B", 302, 4, 1]], "abbrev": "T1", "type": 2,)"
            R"( "keys": [{"name": "KA", "unique": 1, "shared": 0, "parts": [[2, 0, 0, 0, 0]]}]})"));
        // The marker that makes the engine ask its table servers for their protocol version.
        std::ofstream(root_.tmp() / "vproto") << "";
    }
    tvltest::QorStandIn qor_{root_.path() / "qor"};
};

TEST_P(StandInStep, TheTriggerRunsAsPartOfTheStatement) { expect_trigger_stops(); }

INSTANTIATE_TEST_SUITE_P(
    Statements, StandInStep,
    ::testing::Combine(
        ::testing::Values(
            TableStatement{"update", "File T1 [T]", "N = 0", "Update [T] With B = 5", "Update"},
            TableStatement{"rewritebykey", "File T1 [T]", "[T]A = \"K\"",
                           "Rewritebykey [T]KA = \"K\"", "Rewritebykey"}),
        STEP_MODES, ::testing::Values('R', 'S')),
    step_name);

}  // namespace
