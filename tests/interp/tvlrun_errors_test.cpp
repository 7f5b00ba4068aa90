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
