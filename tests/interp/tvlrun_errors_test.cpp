// The standard error treatment through tvlrun under both compilers: the application's error
// hook, error labels and Return or Resume inside them, and the lines that an error report names.
#include "interp/tvlrun_case.h"

using namespace tvlrun_case;

namespace {

// The hook (the third entry of actihgup) runs once for an error reported through nested runs;
// an error inside the hook is reported without running the hook again.
INSTANTIATE_TEST_SUITE_P(
    ErrorHook, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"runs_once_through_nested_runs",
                "Integer N\nactihgup(2) = \"HOOK\"\nClbexecute \"X = 1 / 0\"\nN += 10\n", {"N"},
                "N=1\n", 53,
                {"ERROR 53 ...", "MESSAGE Just In Time Script(1) : X = 1 / 0",
                 "Just In Time Script(1):(No Label)", NO_STACK},
                "", {{"HOOK", "N += 1\n"}}},
        // Each outermost report runs it: the callee's report, then the Call's.
        RunCase{"runs_again_for_the_next_report",
                "Integer N\nactihgup(2) = \"HOOK\"\nCall S()\nEnd\nSubprog S()\nX = 1 / 0\nEnd\n",
                {"N"}, "N=2\n", 53,
                {"ERROR 53 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(5) : X = 1 / 0",
                 "@DEMO.TRT/MAIN$tvl(5):TRT/MAIN$tvl.S", "@DEMO.TRT/MAIN$tvl(3):(No Label)", "",
                 "ERROR 53 ", "MESSAGE @DEMO.TRT/MAIN$tvl(2) : Call S()", "Stack generation error"},
                "", {{"HOOK", "N += 1\n"}}},
        RunCase{"failing_hook_runs_once",
                "Integer N\nactihgup(2) = \"HOOK\"\nA = 1 / 0\n", {"N"}, "N=1\n", 53,
                {"ERROR 53 ...", "MESSAGE @DEMO.TRT/HOOK$tvl(1) : X = 1 / 0",
                 "@DEMO.TRT/HOOK$tvl(1):(No Label)", NO_STACK, "ERROR 53 ...",
                 "MESSAGE @DEMO.TRT/MAIN$tvl(2) : A = 1 / 0", "@DEMO.TRT/MAIN$tvl(2):(No Label)",
                 NO_STACK},
                "", {{"HOOK", "N += 1\nX = 1 / 0\n"}}}),
                       releases()),
    case_name);

}  // namespace

// The program that holds an error label is released once when the label ends: by Return
// (refused with error 32, the label's frame then unwound with its run) as by Resume. With a
// cache of one script, loading another one after it must not free the program still running.
#define SUB_WITH_LABEL(end) \
    "Integer N, B\nOnerrgo M\nCall SUB()\nN = progusd(0)\nEnd\nM:\nResume\n" \
    "Subprog SUB()\nOnerrgo H\nX = 1 / 0\nEnd\nH:\n" end "\n"
INSTANTIATE_TEST_SUITE_P(
    ErrorLabelEnd, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"return_releases_once", SUB_WITH_LABEL("Return"), {"N"}, "N=1\n", 0,
                {"ERROR 32 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(12) : Return",
                 "@DEMO.TRT/MAIN$tvl(12):TRT/MAIN$tvl.H", "@DEMO.TRT/MAIN$tvl(10):TRT/MAIN$tvl.SUB",
                 "@DEMO.TRT/MAIN$tvl(3):(No Label)", ""}},
        RunCase{"resume_releases_once", SUB_WITH_LABEL("Resume"), {"N"}, "N=1\n", 0, {}},
        RunCase{"return_then_another_script",
                "Integer N, B\ntvlmpr = 1\nOnerrgo M\nCall SUB()\nGosub SET From \"LIB\"\n"
                "N = progusd(0)\nB += 1\nEnd\nM:\nResume\n"
                "Subprog SUB()\nOnerrgo H\nX = 1 / 0\nEnd\nH:\nReturn\n",
                {"N", "B"}, "N=0\nB=11\n", 0,
                {"ERROR 32 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(15) : Return",
                 "@DEMO.TRT/MAIN$tvl(15):TRT/MAIN$tvl.H", "@DEMO.TRT/MAIN$tvl(13):TRT/MAIN$tvl.SUB",
                 "@DEMO.TRT/MAIN$tvl(4):(No Label)", ""},
                "", {{"LIB", "End\nSET:\nB = 10\nReturn\n"}}},
        RunCase{"resume_then_another_script",
                "Integer N, B\ntvlmpr = 1\nOnerrgo M\nCall SUB()\nGosub SET From \"LIB\"\n"
                "N = progusd(0)\nB += 1\nEnd\nM:\nResume\n"
                "Subprog SUB()\nOnerrgo H\nX = 1 / 0\nEnd\nH:\nResume\n",
                {"N", "B"}, "N=0\nB=11\n", 0, {}, "", {{"LIB", "End\nSET:\nB = 10\nReturn\n"}}}),
                       releases()),
    case_name);
#undef SUB_WITH_LABEL

// A subprogram called from an error label has its own Onerrgo; a failure in the label itself,
// or in a text it runs, takes the standard treatment instead of starting the label again.
INSTANTIATE_TEST_SUITE_P(
    ErrorLabelCalls, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"subprogram_called_from_the_label",
                "Integer A, B\nOnerrgo H\nA = 1 / 0\nA += 1\nEnd\nH:\nCall SUB()\nResume\n"
                "Subprog SUB()\nOnerrgo H2\nB = 1 / 0\nB += 7\nEnd\nH2:\nResume\n",
                {"A", "B"}, "A=1\nB=7\n", 0, {}},
        RunCase{"subprogram_called_outside_a_label",
                "Integer B\nCall SUB()\nEnd\n"
                "Subprog SUB()\nOnerrgo H2\nB = 1 / 0\nB += 7\nEnd\nH2:\nResume\n",
                {"B"}, "B=7\n", 0, {}},
        RunCase{"failure_in_the_label", "Integer A\nOnerrgo H\nA = 1 / 0\nEnd\nH:\nA = 2 / 0\nResume\n",
                {"A"}, "A=0\n", 53,
                {"ERROR 53 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(5) : A = 2 / 0",
                 "@DEMO.TRT/MAIN$tvl(5):TRT/MAIN$tvl.H", "@DEMO.TRT/MAIN$tvl(3):(No Label)", ""}},
        RunCase{"failing_text_run_by_the_label",
                "Integer A\nOnerrgo H\nA = 1 / 0\nEnd\nH:\nClbexecute \"A = 2 / 0\"\nResume\n",
                {"A"}, "A=0\n", 53,
                {"ERROR 53 ...", "MESSAGE Just In Time Script(1) : A = 2 / 0",
                 "Just In Time Script(1):TRT/MAIN$tvl.H", "@DEMO.TRT/MAIN$tvl(3):(No Label)", ""}}),
                       releases()),
    case_name);
