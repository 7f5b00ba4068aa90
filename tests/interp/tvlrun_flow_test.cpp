// Where a run goes on after an error label's Resume, a For loop over a text start, blocks that end
// the program, the call stack function, and texts compiled and run at run time (Clbexecute), in
// scripts compiled and run by the test engine host under both compilers.
#include "interp/tvlrun_case.h"

using namespace tvlrun_case;
namespace fs = std::filesystem;

namespace {

// Runs nest up to 1,024 deep, the outermost one included (a text run by Clbexecute that runs
// itself again); the next one is refused with error 38 before the process stack runs out.
#define NESTED_TEXTS(depth, handler)                                                          \
    "Integer D, E\nClbfile T\n" handler "T = \"D += 1\" + chr$(10) + \"If D < " depth     \
    "\" + chr$(10) + \"Clbexecute T\" + chr$(10) + \"Endif\"\nClbexecute T\nEnd\n"
#define CAUGHT "Onerrgo H\n"
#define LABEL "H:\nE = errn\nResume\n"
INSTANTIATE_TEST_SUITE_P(
    RunDepth, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"texts_at_the_bound", NESTED_TEXTS("1023", CAUGHT) LABEL, {"D", "E"},
                "D=1023\nE=0\n", 0, {}},
        RunCase{"texts_past_the_bound", NESTED_TEXTS("1024", CAUGHT) LABEL, {"D", "E"},
                "D=1023\nE=38\n", 0, {}},
        RunCase{"texts_far_past_the_bound", NESTED_TEXTS("5000", CAUGHT) LABEL, {"D", "E"},
                "D=1023\nE=38\n", 0, {}},
        RunCase{"texts_past_the_bound_reported", NESTED_TEXTS("1024", ""), {"D"}, "D=1023\n", 38,
                {"ERROR 38 ...Too many running programs",
                 "MESSAGE Just In Time Script(3) : Clbexecute T",
                 "Just In Time Script(3):(No Label)", NO_STACK}},
        // A call's saved context is no burden on the stack: a thousand nested calls run.
        RunCase{"calls_a_thousand_deep",
                "Global Integer D\nCall P()\nEnd\nSubprog P()\nD += 1\nIf D < 1000\nCall P()\n"
                "Endif\nEnd\n",
                {"D"}, "D=1000\n", 0, {}},
        // A script that runs itself ends at the last free slot of its runs' classes.
        RunCase{"script_running_itself", "Run \"MAIN\"\n", {}, "", 0, {"ERROR 85 ..."}}),
                       releases()),
    case_name);
#undef LABEL
#undef CAUGHT
#undef NESTED_TEXTS

INSTANTIATE_TEST_SUITE_P(
    Flow, Run,
    ::testing::Combine(::testing::Values(
        // The text start is recorded as error 10 only: the loop runs with it.
        RunCase{"for_over_a_text_start",
                "Char C\nInteger N\nFor C = \"a\" To \"a\"\n  N += 1\n  Break\nNext\nN += 10\n",
                {"N", "C"}, "N=11\nC=a\n", 0, {}},
        RunCase{"resume_after_a_failing_if",
                "Integer A, B\nOnerrgo H\nIf 1 / 0 = 1\n  A = 1\nElsif A = 0\n  A = 3\nElse\n"
                "  A = 2\nEndif\nB = 5\nEnd\nH:\nResume\n",
                {"A", "B"}, "A=0\nB=5\n", 0, {}},
        RunCase{"resume_after_a_failing_for_start",
                "Integer I, N, B\nOnerrgo H\nFor I = 1 / 0 To 3\n  N += 1\nNext\nB = 5\nEnd\nH:\n"
                "Resume\n",
                {"N", "B"}, "N=0\nB=5\n", 0, {}},
        RunCase{"resume_after_a_failing_while",
                "Integer A, B\nOnerrgo H\nWhile 1 / 0\n  A += 1\nWend\nB = 5\nEnd\nH:\nResume\n",
                {"A", "B"}, "A=0\nB=5\n", 0, {}},
        RunCase{"resume_after_a_failing_case",
                "Integer A\nOnerrgo H\nA = 1\nCase 1 / 0\nWhen 1\n  A = 2\nEndcase\nA += 10\nEnd\n"
                "H:\nResume\n",
                {"A"}, "A=11\n", 0, {}},
        // A false If or a Case without a match whose closing line ends the program (no line
        // break after it) ends the run.
        RunCase{"false_if_ending_the_program", "Integer A\nIf A = 1\n  A = 3\nEndif", {"A"},
                "A=0\n", 0, {}},
        RunCase{"false_elsif_ending_the_program", "Integer A\nIf A = 1\nElsif A = 2\nEndif",
                {"A"}, "A=0\n", 0, {}},
        RunCase{"case_without_match_ending_the_program",
                "Integer A\nCase A\nWhen 1\n  A = 2\nEndcase", {"A"}, "A=0\n", 0, {}},
        // A frame's line is its calling line + 1 and its label that of the caller; a depth of 0
        // or beyond the stack is an empty text.
        RunCase{"callstack_lines",
                "Clbfile C, D\nGosub LBL\nD = callstack(0) + \"|\" + callstack(5)\nEnd\nLBL:\n"
                "C = callstack(1)\nReturn\n",
                {"C", "D"}, "C=@DEMO.TRT/MAIN$tvl(2):(No Label)\nD=|\n", 0, {}}),
                       releases()),
    case_name);

// The call stack seen from inside a Gosub and after each way out of it: every frame names the
// line of its Gosub and the label current there, through nested Gosubs, a Gosub into another
// script, a label of 254 characters (cut in a frame, whole again after a Return: an error's
// first line shows it) and an error inside; once out, the frames are gone and the caller's
// label is in force again.
#define LONG_LABEL \
    "L1234567890123456789012345678901234567890123456789012345678901234567890123456789" \
    "01234567890123456789012345678901234567890123456789012345678901234567890123456789" \
    "01234567890123456789012345678901234567890123456789012345678901234567890123456789" \
    "01234567890123"
INSTANTIATE_TEST_SUITE_P(
    GosubStack, Run,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"nested_then_back",
                    "Clbfile A, B, C, D\nGosub ONE\nD = callstack(1)\nEnd\nONE:\nGosub TWO\n"
                    "B = callstack(1)\nReturn\nTWO:\nA = callstack(1) + \"|\" + callstack(2)\n"
                    "C = callstack(3)\nReturn\n",
                    {"A", "B", "C", "D"},
                    "A=@DEMO.TRT/MAIN$tvl(6):TRT/MAIN$tvl.ONE|@DEMO.TRT/MAIN$tvl(2):(No Label)\n"
                    "B=@DEMO.TRT/MAIN$tvl(2):(No Label)\nC=\nD=\n",
                    0, {}},
            RunCase{"into_another_script",
                    "Clbfile A, B\nGosub X From \"LIB\"\nB = callstack(1)\n",
                    {"A", "B"},
                    "A=@DEMO.TRT/LIB$tvl(3):TRT/LIB$tvl.X|@DEMO.TRT/MAIN$tvl(2):(No Label)\nB=\n",
                    0, {}, "",
                    {{"LIB", "End\nX:\nGosub Y\nReturn\nY:\nA = callstack(1) + \"|\" + "
                             "callstack(2)\nReturn\n"}}},
            RunCase{"label_of_254",
                    "Clbfile A\nInteger N\nGosub " LONG_LABEL "\nEnd\n" LONG_LABEL ":\nGosub IN\n"
                    "N = 1 / 0\nReturn\nIN:\nA = callstack(1)\nReturn\n",
                    {"A"},
                    // The callstack line is cut at 255 characters.
                    "A=@DEMO.TRT/MAIN$tvl(6):TRT/MAIN$tvl."
                    "L1234567890123456789012345678901234567890123456789012345678901234567890123456789"
                    "01234567890123456789012345678901234567890123456789012345678901234567890123456789"
                    "012345678901234567890123456789012345678901234567890123456789\n", 53,
                    {"ERROR 53 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(7) : N = 1 / 0",
                     "@DEMO.TRT/MAIN$tvl(7):TRT/MAIN$tvl." LONG_LABEL,
                     "@DEMO.TRT/MAIN$tvl(3):(No Label)", ""}},
            RunCase{"error_inside",
                    "Integer N\nGosub ONE\nEnd\nONE:\nGosub TWO\nReturn\nTWO:\nN = 1 / 0\nReturn\n",
                    {}, "", 53,
                    {"ERROR 53 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(8) : N = 1 / 0",
                     "@DEMO.TRT/MAIN$tvl(8):TRT/MAIN$tvl.TWO",
                     "@DEMO.TRT/MAIN$tvl(5):TRT/MAIN$tvl.ONE", "@DEMO.TRT/MAIN$tvl(2):(No Label)",
                     ""}},
            RunCase{"error_after_the_return",
                    "Integer N\nGosub ONE\nN = 1 / 0\nEnd\nONE:\nGosub TWO\nReturn\nTWO:\nReturn\n",
                    {}, "", 53,
                    {"ERROR 53 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(3) : N = 1 / 0",
                     "@DEMO.TRT/MAIN$tvl(3):(No Label)", NO_STACK}},
            // Deeper than the stacks' first room: frames pushed after they grew keep their
            // lines and labels, and every Return takes its own off.
            RunCase{"thirty_deep",
                    "Clbfile A, B\nInteger N\nGosub R\nB = callstack(1)\nEnd\nR:\nN += 1\n"
                    "If N < 30\nGosub R\nElse\nA = callstack(1) + \"|\" + callstack(29) + \"|\" + "
                    "callstack(30) + \"|\" + callstack(31)\nEndif\nReturn\n",
                    {"A", "B", "N"},
                    "A=@DEMO.TRT/MAIN$tvl(9):TRT/MAIN$tvl.R|@DEMO.TRT/MAIN$tvl(9):TRT/MAIN$tvl.R|"
                    "@DEMO.TRT/MAIN$tvl(3):(No Label)|\nB=\nN=30\n",
                    0, {}},
            RunCase{"inside_a_called_subprogram",
                    "Clbfile A, B\nCall P\nB = callstack(1)\nEnd\nSubprog P\nGosub G\nEnd\nG:\n"
                    "A = callstack(1) + \"|\" + callstack(2)\nReturn\n",
                    {"A", "B"},
                    "A=@DEMO.TRT/MAIN$tvl(6):TRT/MAIN$tvl.P|@DEMO.TRT/MAIN$tvl(2):(No Label)\nB=\n",
                    0, {}},
            RunCase{"resumed_error_inside",
                    "Clbfile A, B\nInteger N\nOnerrgo H\nGosub ONE\nB = callstack(1)\nEnd\nONE:\n"
                    "N = 1 / 0\nA = callstack(1)\nReturn\nH:\nResume\n",
                    {"A", "B"}, "A=@DEMO.TRT/MAIN$tvl(4):(No Label)\nB=\n", 0, {}}),
        releases()),
    case_name);
#undef LONG_LABEL

// A text compiled at run time: its variables are the caller's, its blocks run as in a script
// file, an error shows the text's own failing line, and the caller's error label catches it.
#define LF " + chr$(10) + "
INSTANTIATE_TEST_SUITE_P(
    Clbexecute, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"assigns", "Integer A\nClbexecute \"A = 5\"\nA += 1\n", {"A"}, "A=6\n", 0, {}},
        RunCase{"loop_inside", "Integer A\nChar T(100)\nT = \"For A = 1 To 3\"" LF "\"Next\"\n"
                "Clbexecute T\n", {"A"}, "A=4\n", 0, {}},
        RunCase{"false_if", "Integer A\nClbfile T\nT = \"If A = 1\"" LF "\"Endif\"" LF "\"\"\n"
                "Clbexecute T\n", {"A"}, "A=0\n", 0, {}},
        RunCase{"false_if_at_the_end", "Integer A\nClbfile T\nT = \"If A = 1\"" LF "\"Endif\"\n"
                "Clbexecute T\n", {"A"}, "A=0\n", 0, {}},
        RunCase{"if_else_then_more", "Integer A\nClbfile T\nT = \"If A = 1\"" LF "\"  A = 5\"" LF
                "\"Else\"" LF "\"  A = 6\"" LF "\"Endif\"" LF "\"A += 1\"\nClbexecute T\n",
                {"A"}, "A=7\n", 0, {}},
        RunCase{"elsif_case_while", "Integer A, B\nClbfile T\nT = \"If A = 1\"" LF
                "\"Elsif A = 0\"" LF "\"  B = 1\"" LF "\"Endif\"" LF "\"Case B\"" LF
                "\"When 1\"" LF "\"  B = 2\"" LF "\"Endcase\"" LF "\"While A < 3\"" LF
                "\"  A += 1\"" LF "\"Wend\"\nClbexecute T\n",
                {"A", "B"}, "A=3\nB=2\n", 0, {}},
        RunCase{"error_on_second_line", "Integer A\nChar T(100)\nT = \"A = 2\"" LF
                "\"  A = 1 / 0\"" LF "\"A = 3\"\nClbexecute T\nA += 1\n", {"A"}, "A=2\n", 53,
                {"ERROR 53 ...", "MESSAGE Just In Time Script(2) : A = 1 / 0",
                 "Just In Time Script(2):(No Label)", NO_STACK}},
        RunCase{"caught_by_the_callers_label",
                "Integer A\nOnerrgo H\nClbexecute \"A = 1 / 0\"\nA += 10\nEnd\nH:\nResume\n",
                {"A"}, "A=10\n", 0, {}},
        // A text that runs a text, or validates a script, goes on after it in its own program.
        RunCase{"nested_two_deep", "Integer A\nClbfile T, U\nU = \"A += 10\"\n"
                "T = \"A = 1\"" LF "\"Clbexecute U\"" LF "\"A += 100\"\nClbexecute T\nA += 1000\n",
                {"A"}, "A=1111\n", 0, {}},
        RunCase{"nested_three_deep", "Integer A\nClbfile T, U, V\nV = \"A += 1\"\n"
                "U = \"A += 10\"" LF "\"Clbexecute V\"" LF "\"A += 20\"\n"
                "T = \"A = 100\"" LF "\"Clbexecute U\"" LF "\"A += 200\"\nClbexecute T\n"
                "A += 1000\n",
                {"A"}, "A=1331\n", 0, {}},
        RunCase{"nested_then_an_error", "Integer A\nClbfile T, U\nU = \"A += 10\"\n"
                "T = \"Clbexecute U\"" LF "\"A = 1 / 0\"\nClbexecute T\nA += 1000\n",
                {"A"}, "A=10\n", 53,
                {"ERROR 53 ...", "MESSAGE Just In Time Script(2) : A = 1 / 0",
                 "Just In Time Script(2):(No Label)", NO_STACK}},
        RunCase{"valscript_inside", "Integer A, R\nClbfile T, M\n"
                "T = \"R = valscript(\" + chr$(34) + chr$(34) + \", \" + chr$(34) + \"DEMO\" + "
                "chr$(34) + \", \" + chr$(34) + \"MAIN\" + chr$(34) + \", M)\"" LF
                "\"A = 5\"" LF "\"A = A / 0\"\nClbexecute T\nA += 1000\n",
                {"A", "R"}, "A=5\nR=1\n", 53,
                {"ERROR 53 ...", "MESSAGE Just In Time Script(3) : A = A / 0",
                 "Just In Time Script(3):(No Label)", NO_STACK}}),
                       releases()),
    case_name);
#undef LF

class ErrorLabelReturn : public ::testing::TestWithParam<char> {};

// A Return inside the error label is refused with error 32, recorded on the UI channel (32).
TEST_P(ErrorLabelReturn, IsRefusedAndRecordedOnTheUiChannel) {
    tvltest::TempRoot root;
    lay_out(root.path());
    fs::create_directories(root.path() / "tmp");
    std::ofstream(root.path() / "DEMO" / "TRT" / "MAIN.src")
        << "Onerrgo H\nX = 1 / 0\nEnd\nH:\nReturn\n";
    const tvltest::Output r = tvltest::run_shell(
        "TVLRUN_TRACE=32 " +
            command(root.path(), GetParam(), "--folder DEMO --compile MAIN --run MAIN"),
        root.path() / "stderr");
    EXPECT_EQ(r.status, 32) << r.err;
    std::string traced;
    for (const auto& entry : fs::directory_iterator(root.path() / "tmp"))
        if (entry.path().filename().string().rfind("zqdiary_tvlrun_", 0) == 0)
            traced += tvltest::read_file(entry.path());
    EXPECT_NE(traced.find("Erreur Tovrel ERRET"), std::string::npos) << traced;
}

INSTANTIATE_TEST_SUITE_P(Releases, ErrorLabelReturn, releases(),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return std::string(1, info.param);
                         });

}  // namespace
