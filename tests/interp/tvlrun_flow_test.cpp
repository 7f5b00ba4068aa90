// Where a run goes on after an error label's Resume, a For loop over a text start, and the call
// stack function, in scripts compiled and run by the test engine host under both compilers.
#include "interp/tvlrun_case.h"

using namespace tvlrun_case;
namespace fs = std::filesystem;

namespace {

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
        // A frame's line is its calling line + 1 and its label that of the caller; a depth of 0
        // or beyond the stack is an empty text.
        RunCase{"callstack_lines",
                "Clbfile C, D\nGosub LBL\nD = callstack(0) + \"|\" + callstack(5)\nEnd\nLBL:\n"
                "C = callstack(1)\nReturn\n",
                {"C", "D"}, "C=@DEMO.TRT/MAIN$tvl(2):(No Label)\nD=|\n", 0, {}}),
                       releases()),
    case_name);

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
