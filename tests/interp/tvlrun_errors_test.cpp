// The standard error treatment through tvlrun under both compilers: the application's error
// hook, error labels (Return or Resume inside them, subprograms they call, the stack text after
// a Resume), and the lines that an error report names, in both display modes.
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
                {"ERROR 53 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(6) : X = 1 / 0",
                 "@DEMO.TRT/MAIN$tvl(6):TRT/MAIN$tvl.S", "@DEMO.TRT/MAIN$tvl(3):(No Label)", "",
                 "ERROR 53 ", "MESSAGE @DEMO.TRT/MAIN$tvl(3) : Call S()", "Stack generation error"},
                "", {{"HOOK", "N += 1\n"}}},
        RunCase{"failing_hook_runs_once",
                "Integer N\nactihgup(2) = \"HOOK\"\nA = 1 / 0\n", {"N"}, "N=1\n", 53,
                {"ERROR 53 ...", "MESSAGE @DEMO.TRT/HOOK$tvl(2) : X = 1 / 0",
                 "@DEMO.TRT/HOOK$tvl(2):(No Label)", NO_STACK, "ERROR 53 ...",
                 "MESSAGE @DEMO.TRT/MAIN$tvl(3) : A = 1 / 0", "@DEMO.TRT/MAIN$tvl(3):(No Label)",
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
                {"ERROR 32 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(13) : Return",
                 "@DEMO.TRT/MAIN$tvl(13):TRT/MAIN$tvl.H", "@DEMO.TRT/MAIN$tvl(10):TRT/MAIN$tvl.SUB",
                 "@DEMO.TRT/MAIN$tvl(3):(No Label)", ""}},
        RunCase{"resume_releases_once", SUB_WITH_LABEL("Resume"), {"N"}, "N=1\n", 0, {}},
        RunCase{"return_then_another_script",
                "Integer N, B\ntvlmpr = 1\nOnerrgo M\nCall SUB()\nGosub SET From \"LIB\"\n"
                "N = progusd(0)\nB += 1\nEnd\nM:\nResume\n"
                "Subprog SUB()\nOnerrgo H\nX = 1 / 0\nEnd\nH:\nReturn\n",
                {"N", "B"}, "N=0\nB=11\n", 0,
                {"ERROR 32 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(16) : Return",
                 "@DEMO.TRT/MAIN$tvl(16):TRT/MAIN$tvl.H", "@DEMO.TRT/MAIN$tvl(13):TRT/MAIN$tvl.SUB",
                 "@DEMO.TRT/MAIN$tvl(4):(No Label)", ""},
                "", {{"LIB", "End\nSET:\nB = 10\nReturn\n"}}},
        RunCase{"resume_then_another_script",
                "Integer N, B\ntvlmpr = 1\nOnerrgo M\nCall SUB()\nGosub SET From \"LIB\"\n"
                "N = progusd(0)\nB += 1\nEnd\nM:\nResume\n"
                "Subprog SUB()\nOnerrgo H\nX = 1 / 0\nEnd\nH:\nResume\n",
                {"N", "B"}, "N=0\nB=11\n", 0, {}, "", {{"LIB", "End\nSET:\nB = 10\nReturn\n"}}},
        // Resume in a Gosub label is refused (the error label handles it) and leaves the
        // label's frame: its Return goes back to the Gosub, releasing the label's program once.
        RunCase{"resume_in_a_gosub_label",
                "Integer N, B\nOnerrgo M\nGosub L From \"LIB\"\nN = progusd(0)\nB = 5\nEnd\nM:\n"
                "Resume\n",
                {"N", "B"}, "N=1\nB=5\n", 0, {}, "", {{"LIB", "End\nL:\nResume\nReturn\n"}}},
        RunCase{"resume_in_a_gosub_label_then_another_script",
                "Integer N, B\ntvlmpr = 1\nOnerrgo M\nGosub L From \"LIB\"\n"
                "Gosub SET From \"LIB2\"\nN = progusd(0)\nB += 1\nEnd\nM:\nResume\n",
                {"N", "B"}, "N=0\nB=11\n", 0, {}, "",
                {{"LIB", "End\nL:\nResume\nReturn\n"}, {"LIB2", "End\nSET:\nB = 10\nReturn\n"}}},
        // Without a Return the label's frame is unwound at the end of the run.
        RunCase{"resume_ending_a_gosub_label",
                "Integer B\ntvlmpr = 1\nOnerrgo M\nGosub L From \"LIB\"\nB = 1\nEnd\nM:\n"
                "Resume\n",
                {"B"}, "B=0\n", 0, {}, "", {{"LIB", "End\nL:\nResume\n"}}}),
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
        // After a handled error, a later one recorded without a stack text (error 20) shows
        // the stack of its own position.
        RunCase{"later_error_after_a_resume",
                "Integer A\nOnerrgo H\nA = 1 / 0\nCall SUB()\nA = 5\nEnd\nH:\nResume\n"
                "Subprog SUB()\nGosub X From \"NOPE\"\nEnd\n",
                {"A"}, "A=5\n", 0,
                {"ERROR 20 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(10) : Gosub X From \"NOPE\"",
                 "@DEMO.TRT/MAIN$tvl(4):(No Label)", ""}},
        RunCase{"failure_in_the_label", "Integer A\nOnerrgo H\nA = 1 / 0\nEnd\nH:\nA = 2 / 0\nResume\n",
                {"A"}, "A=0\n", 53,
                {"ERROR 53 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(6) : A = 2 / 0",
                 "@DEMO.TRT/MAIN$tvl(6):TRT/MAIN$tvl.H", "@DEMO.TRT/MAIN$tvl(3):(No Label)", ""}},
        RunCase{"failing_text_run_by_the_label",
                "Integer A\nOnerrgo H\nA = 1 / 0\nEnd\nH:\nClbexecute \"A = 2 / 0\"\nResume\n",
                {"A"}, "A=0\n", 53,
                {"ERROR 53 ...", "MESSAGE Just In Time Script(1) : A = 2 / 0",
                 "Just In Time Script(1):TRT/MAIN$tvl.H", "@DEMO.TRT/MAIN$tvl(3):(No Label)", ""}},
        // A text run by Clbexecute has no label of its own: Resume and Return in it are
        // refused, and the label's run ends with the report.
        RunCase{"resume_in_a_text_run_by_the_label",
                "Integer A\nOnerrgo H\nA = 1 / 0\nA = 4\nEnd\nH:\nClbexecute \"Resume\"\nA = 7\n"
                "Resume\n",
                {"A"}, "A=0\n", 32,
                {"ERROR 32 ...", "MESSAGE Just In Time Script(1) : Resume",
                 "Just In Time Script(1):TRT/MAIN$tvl.H", "@DEMO.TRT/MAIN$tvl(3):(No Label)", ""}},
        RunCase{"return_in_a_text_run_by_a_gosub_label",
                "Integer B\nGosub L\nB = 3\nEnd\nL:\nClbexecute \"Return\"\nB = 2\nReturn\n", {"B"},
                "B=0\n", 32,
                {"ERROR 32 ...", "MESSAGE Just In Time Script(1) : Return",
                 "Just In Time Script(1):TRT/MAIN$tvl.L", "@DEMO.TRT/MAIN$tvl(2):(No Label)", ""}}),
                       releases()),
    case_name);

// A subprogram failing on line 5, called on line 2, after the given first line.
#define CALLED_ON_LINE_2(header) header "Integer A\nCall S()\nEnd\nSubprog S()\nX = 1 / 0\nEnd\n"
#define CALLED_REPORT                                                                          \
    {"ERROR 53 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(5) : X = 1 / 0",                                \
     "@DEMO.TRT/MAIN$tvl(5):TRT/MAIN$tvl.S", "@DEMO.TRT/MAIN$tvl(2):(No Label)", "", "ERROR 53 ", \
     "MESSAGE @DEMO.TRT/MAIN$tvl(2) : Call S()", "Stack generation error"}
// An error report names the failing statement's line as the source file numbers it from 1, a
// "#<TvlT" header line being line 0, beside that line's text; so does the error line function.
INSTANTIATE_TEST_SUITE_P(
    ErrorLines, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"without_a_header", "Integer A\nA = 1\nIf 1 / 0 = 1\nEndif\n", {}, "", 53,
                {"ERROR 53 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(3) : If 1 / 0 = 1",
                 "@DEMO.TRT/MAIN$tvl(3):(No Label)", NO_STACK}},
        RunCase{"after_a_header", "#<TvlTR>\nInteger A\nA = 1\nIf 1 / 0 = 1\nEndif\n", {}, "", 53,
                {"ERROR 53 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(3) : If 1 / 0 = 1",
                 "@DEMO.TRT/MAIN$tvl(3):(No Label)", NO_STACK}},
        RunCase{"on_the_first_line", "A = 1 / 0\n", {}, "", 53,
                {"ERROR 53 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(1) : A = 1 / 0",
                 "@DEMO.TRT/MAIN$tvl(1):(No Label)", NO_STACK}},
        RunCase{"error_line_function", "Integer L\nOnerrgo H\n\nA = 1 / 0\nEnd\nH:\nL = errl\nResume\n",
                {"L"}, "L=4\n", 0, {}},
        RunCase{"error_line_function_after_a_header",
                "#<TvlTR>\nInteger L\nOnerrgo H\nA = 1 / 0\nEnd\nH:\nL = errl\nResume\n", {"L"},
                "L=3\n", 0, {}},
        RunCase{"in_a_text_run_at_run_time", "Clbexecute \"A = 1\" + chr$(10) + \"A = 1 / 0\"\n", {},
                "", 53,
                {"ERROR 53 ...", "MESSAGE Just In Time Script(2) : A = 1 / 0",
                 "Just In Time Script(2):(No Label)", NO_STACK}},
        // Every line of the report counts alike: the calling line of a frame too, with and
        // without a header line (which numbers the lines after it as the file does without
        // one), in a text run at run time, and in the call stack function.
        RunCase{"call_frame_without_a_header", CALLED_ON_LINE_2(""), {}, "", 53, CALLED_REPORT},
        RunCase{"call_frame_after_a_header", CALLED_ON_LINE_2("#<TvlTR>\n"), {}, "", 53,
                CALLED_REPORT},
        RunCase{"gosub_frame_in_a_text_run_at_run_time",
                "Clbexecute \"A = 0\" + chr$(10) + \"Gosub L\" + chr$(10) + \"End\" + chr$(10) + "
                "\"L:\" + chr$(10) + \"A = 1 / 0\"\n",
                {}, "", 53,
                {"ERROR 53 ...", "MESSAGE Just In Time Script(5) : A = 1 / 0",
                 "Just In Time Script(5):L", "Just In Time Script(2):(No Label)", ""}},
        RunCase{"call_stack_function_after_a_header",
                "#<TvlTR>\nClbfile E\nGosub L\nEnd\nL:\nE = callstack(1)\nReturn\n", {"E"},
                "E=@DEMO.TRT/MAIN$tvl(2):(No Label)\n", 0, {}},
        // In web front-end mode the report is the code and the stack text on standard output.
        RunCase{"web_front_end", "Integer A\nA = 1\n\nA = 1 / 0\n", {},
                "53 @DEMO.TRT/MAIN$tvl(4):(No Label)\\nFailed to collect call stack\n", 53, {},
                "--web"},
        // A web front-end report clears the error text: a later error names its own program.
        RunCase{"web_front_end_next_error",
                "Clbfile P\nRun \"LIB\"\nOnerrgo H\nA = 1 / 0\nEnd\nH:\nP = errp\nResume\n", {"P"},
                "53 @DEMO.TRT/LIB$tvl(1):(No Label)\\n@DEMO.TRT/MAIN$tvl(2):(No Label)\\n\n"
                "P=@DEMO.TRT/MAIN$tvl\n",
                0, {"ERROR 53 ..."}, "--web", {{"LIB", "X = 1 / 0\n"}}}),
                       releases()),
    case_name);
#undef CALLED_REPORT
#undef CALLED_ON_LINE_2
