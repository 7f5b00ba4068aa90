// The caller's context after each way out of a Call, through tvlrun: the callee B ends, fails,
// catches its own error and resumes, or chains to another script; each time B declared its own
// X and set its own error label. Back in A, X is A's again (its binding was made before the
// Call), B's X is gone, and A's error label catches A's next error (E counts 1 for A's label,
// 100 for B's). The same paths from a B that declares nothing, whose Call leaves A's bindings
// in place.
#include "interp/tvlrun_case.h"

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>

using namespace tvlrun_case;

namespace {

// A reads its X before and right after calling B, then divides by zero under its own label. B
// starts with its own X unless told otherwise.
constexpr const char* OWN_X = "Integer X\nX = 2\nOnerrgo HB\n";
std::string caller(const char* callee, const char* label_end = "Resume\n",
                   const char* callee_head = OWN_X) {
    return std::string("Integer R, S, E\nCall A\nEnd\n"
                       "Subprog A\nInteger X\nOnerrgo HA\nX = 1\nR = X\nCall B\nR = X\n"
                       "S = S + 1 / 0\nR += 10\nEnd\nHA:\nE += 1\nResume\n"
                       "Subprog B\n") +
           callee_head + callee + "HB:\nE += 100\n" + label_end;
}

// As caller, B declaring nothing and setting S instead of an X of its own.
std::string plain_caller(const char* callee, const char* label_end = "Resume\n") {
    return caller(callee, label_end, "Onerrgo HB\nS = 2\n");
}

const std::string ENDS = caller("R = X\nEnd\n");
const std::string ENDS_IN_A_BRANCH = caller("If X = 2\nEnd\nEndif\nX = 9\nEnd\n");
const std::string RESUMES = caller("X = 1 / 0\nR = X\nEnd\n");
const std::string FAILS = caller("Onerrgo\nX = 1 / 0\nEnd\n");
const std::string ENDS_IN_ITS_LABEL = caller("X = 1 / 0\nEnd\n", "End\n");

INSTANTIATE_TEST_SUITE_P(
    CallPaths, Run,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"callee_ends", ENDS.c_str(), {"R", "E"}, "R=11\nE=1\n", 0, {}},
            RunCase{"callee_ends_in_a_branch", ENDS_IN_A_BRANCH.c_str(), {"R", "E"},
                    "R=11\nE=1\n", 0, {}},
            RunCase{"callee_resumes_after_its_error", RESUMES.c_str(), {"R", "E"},
                    "R=11\nE=101\n", 0, {}},
            RunCase{"callee_fails", FAILS.c_str(), {"R", "E"}, "R=11\nE=2\n", 0,
                    {"ERROR 53 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(22) : X = 1 / 0",
                     "@DEMO.TRT/MAIN$tvl(22):TRT/MAIN$tvl.B",
                     "@DEMO.TRT/MAIN$tvl(9):TRT/MAIN$tvl.A", "@DEMO.TRT/MAIN$tvl(2):(No Label)",
                     ""}},
            RunCase{"callee_ends_in_its_error_label", ENDS_IN_ITS_LABEL.c_str(),
                    {"R", "E"}, "R=11\nE=101\n", 0, {}}),
        releases()),
    case_name);

// P called three times: a call that leaves its local class as it was made hands it to the next
// one; a local declared, deleted or killed on one call is not seen by the next, which starts
// with an empty class.
#define THRICE(callee) "Integer I, R\nFor I = 1 To 3\nCall P\nNext\nEnd\nSubprog P\n" callee

// A Call of a label in another script made again, which fails the second time round: the running
// label it reads from what the first call made names the callee in the error. The running label
// ("TRT/LIB1$tvl." and the label) is made of 31, 32 or 63 characters; the caller's, which it
// replaces, of more.
const std::string LONGER_CALLER(60, 'Z');
RunCase failing_again(const char* name, const std::string& label) {
    static std::deque<std::string> texts;
    const auto keep = [](std::string text) { return texts.emplace_back(std::move(text)).c_str(); };
    return RunCase{name,
                   keep("Integer I, R\nCall " + LONGER_CALLER + "\nEnd\nSubprog " + LONGER_CALLER +
                        "\nFor I = 1 To 2\nCall " + label + " From \"LIB1\"\nNext\nEnd\n"),
                   {"R"},
                   "R=2\n",
                   53,
                   {"ERROR 53 ...", "MESSAGE @DEMO.TRT/LIB1$tvl(5) : R = R / (2 - I)",
                    keep("@DEMO.TRT/LIB1$tvl(5):TRT/LIB1$tvl." + label),
                    keep("@DEMO.TRT/MAIN$tvl(6):TRT/MAIN$tvl." + LONGER_CALLER),
                    "@DEMO.TRT/MAIN$tvl(2):(No Label)", "", "ERROR 53 ",
                    keep("MESSAGE @DEMO.TRT/MAIN$tvl(6) : Call " + label + " From \"LIB1\""),
                    "@DEMO.TRT/MAIN$tvl(2):(No Label)", "", "ERROR 53 ",
                    keep("MESSAGE @DEMO.TRT/MAIN$tvl(2) : Call " + LONGER_CALLER),
                    "Stack generation error"},
                   "",
                   {{"LIB1", keep("End\nSubprog " + label +
                                  "\nR += 1\nIf I = 2\nR = R / (2 - I)\nEndif\nEnd\n")}}};
}

INSTANTIATE_TEST_SUITE_P(
    RunningLabelMadeBefore, Run,
    ::testing::Combine(::testing::Values(failing_again("of_31", "P" + std::string(17, 'A')),
                                         failing_again("of_32", "P" + std::string(18, 'B')),
                                         failing_again("of_63", "P" + std::string(49, 'C'))),
                       releases()),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    RepeatedCalls, Run,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"local_declared_on_one_call",
                    THRICE("Onerrgo H\nIf I = 2\nInteger Y\nY += 5\nR += Y\nEndif\nIf I = 3\n"
                           "R += Y\nEndif\nEnd\nH:\nR += 1000\nResume\n"),
                    {"R"}, "R=1005\n", 0, {}},
            RunCase{"local_deleted", THRICE("Integer Y\nY += I\nR += Y\nKill Y\nEnd\n"), {"R"},
                    "R=6\n", 0, {}},
            RunCase{"local_class_killed", THRICE("Integer Y\nY += I\nR += Y\nKill [L]\nEnd\n"),
                    {"R"}, "R=6\n", 0, {}},
            // The same label in two scripts, where it starts at different nodes, called in turn:
            // with the same names in the same order, or with others before it.
            RunCase{"same_label_of_two_scripts",
                    "Integer I, R\nFor I = 1 To 3\nCall P From \"LIB1\"\nCall P From \"LIB2\"\n"
                    "Call P From \"LIB3\"\nNext\n",
                    {"R"}, "R=333\n", 0, {}, "",
                    {{"LIB1", "End\nSubprog P\nR += 1\nEnd\n"},
                     {"LIB2", "End\nEnd\nSubprog P\nR += 10\nEnd\n"},
                     {"LIB3", "End\nSubprog Q\nR += 1000\nEnd\nSubprog P\nR += 100\nEnd\n"}}},
            // The callee's label names where its error lies when the same Call fails the second
            // time round.
            RunCase{"label_of_a_call_made_again_in_the_error",
                    "Integer I, R\nFor I = 1 To 2\nCall PQ From \"LIB1\"\nNext\n",
                    {"R"}, "R=2\n", 53,
                    {"ERROR 53 ...", "MESSAGE @DEMO.TRT/LIB1$tvl(5) : R = R / (2 - I)",
                     "@DEMO.TRT/LIB1$tvl(5):TRT/LIB1$tvl.PQ", "@DEMO.TRT/MAIN$tvl(3):(No Label)",
                     "", "ERROR 53 ", "MESSAGE @DEMO.TRT/MAIN$tvl(3) : Call PQ From \"LIB1\"",
                     "Stack generation error"},
                    "",
                    {{"LIB1", "End\nSubprog PQ\nR += 1\nIf I = 2\nR = R / (2 - I)\nEndif\nEnd\n"}}},
            // Script names of 31, 32 and 33 characters, each named again by the same literal.
            RunCase{"long_script_names_called_again",
                    "Integer I, R\nFor I = 1 To 2\nCall P From \"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLL1\"\n"
                    "Call P From \"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL2\"\n"
                    "Call P From \"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL3\"\nNext\n",
                    {"R"}, "R=222\n", 0, {}, "",
                    {{"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLL1", "End\nSubprog P\nR += 1\nEnd\n"},
                     {"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL2", "End\nSubprog P\nR += 10\nEnd\n"},
                     {"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL3", "End\nSubprog P\nR += 100\nEnd\n"}}},
            // The script of a Call taken out of the cache, or marked to be reloaded, after each
            // call: the next call of the same statement loads it afresh.
            RunCase{"script_pulled_from_the_cache_after_each_call",
                    "Integer I, R, S, N\nFor I = 1 To 3\nCall P From \"LIB1\"\n"
                    "N += progldd(0)\nS += pullscript(\"\", \"DEMO\", \"LIB1\")\nNext\n"
                    "N = N * 10 + progldd(0)\n",
                    {"R", "S", "N"}, "R=3\nS=0\nN=61\n", 0, {}, "",
                    {{"LIB1", "End\nSubprog P\nR += 1\nEnd\n"}}},
            RunCase{"script_marked_to_be_reloaded_after_each_call",
                    "Integer I, R, S\nFor I = 1 To 3\nCall P From \"LIB1\"\n"
                    "S += pushscript(\"\", \"DEMO\", \"LIB1\")\nNext\n",
                    {"R", "S"}, "R=3\nS=0\n", 0, {}, "",
                    {{"LIB1", "End\nSubprog P\nR += 1\nEnd\n"}}},
            // Labels of one script called in turn (G and W share an entry of the engine's table
            // of label starts), and one that is not there each time.
            RunCase{"labels_of_one_script_in_turn",
                    "Integer I, R\nOnerrgo H\nFor I = 1 To 2\nCall W From \"LIB1\"\n"
                    "Call G From \"LIB1\"\nCall Z From \"LIB1\"\nCall W From \"LIB1\"\nNext\n"
                    "End\nH:\nR += 100\nResume\n",
                    {"R"}, "R=224\n", 0, {}, "",
                    {{"LIB1", "End\nSubprog G\nR += 10\nEnd\nSubprog W\nR += 1\nEnd\n"}}},
            // A label and a longer one it begins, sharing an entry of that table (P and P0),
            // called in turn either way round.
            RunCase{"a_label_and_a_longer_one_it_begins",
                    "Integer I, R\nFor I = 1 To 2\nCall P From \"LIB1\"\nCall P0 From \"LIB1\"\n"
                    "Call P0 From \"LIB1\"\nCall P From \"LIB1\"\nNext\n",
                    {"R"}, "R=44\n", 0, {}, "",
                    {{"LIB1", "End\nSubprog P0\nR += 10\nEnd\nSubprog P\nR += 1\nEnd\n"}}}),
        releases()),
    case_name);

// The class-based compiler has no Chain statement. The chained script runs in B's local class,
// where its Integer X empties the X already there.
const std::string CHAINS = caller("Chain \"NEXT\"\nEnd\n");
const std::string CHAINS_TO_NOTHING = caller("Onerrgo\nChain \"NOPE\"\nEnd\n");

INSTANTIATE_TEST_SUITE_P(
    ChainPaths, Run,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"callee_chains", CHAINS.c_str(), {"R", "S", "E"}, "R=11\nS=1\nE=1\n", 0, {},
                    "", {{"NEXT", "Integer X\nS = X + 1\nEnd\n"}}},
            RunCase{"callee_chains_to_a_missing_script", CHAINS_TO_NOTHING.c_str(),
                    {"R", "S", "E"}, "R=11\nS=0\nE=2\n", 0,
                    {"ERROR 20 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(22) : Chain \"NOPE\"",
                     "@DEMO.TRT/MAIN$tvl(9):TRT/MAIN$tvl.A", "@DEMO.TRT/MAIN$tvl(2):(No Label)",
                     ""}}),
        ::testing::Values('R')),
    case_name);

const std::string PLAIN_ENDS = plain_caller("End\n");
const std::string PLAIN_RESUMES = plain_caller("S = 1 / 0\nS += 1\nEnd\n");
const std::string PLAIN_FAILS = plain_caller("Onerrgo\nS = 1 / 0\nEnd\n");
const std::string PLAIN_ENDS_IN_ITS_LABEL = plain_caller("S = 1 / 0\nEnd\n", "End\n");
const std::string PLAIN_CHAINS = plain_caller("Chain \"NEXT\"\nEnd\n");

INSTANTIATE_TEST_SUITE_P(
    PlainCallPaths, Run,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"callee_ends", PLAIN_ENDS.c_str(), {"R", "S", "E"}, "R=11\nS=2\nE=1\n", 0,
                    {}},
            RunCase{"callee_resumes_after_its_error", PLAIN_RESUMES.c_str(), {"R", "S", "E"},
                    "R=11\nS=3\nE=101\n", 0, {}},
            RunCase{"callee_fails", PLAIN_FAILS.c_str(), {"R", "S", "E"}, "R=11\nS=2\nE=2\n", 0,
                    {"ERROR 53 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(21) : S = 1 / 0",
                     "@DEMO.TRT/MAIN$tvl(21):TRT/MAIN$tvl.B",
                     "@DEMO.TRT/MAIN$tvl(9):TRT/MAIN$tvl.A", "@DEMO.TRT/MAIN$tvl(2):(No Label)",
                     ""}},
            RunCase{"callee_ends_in_its_error_label", PLAIN_ENDS_IN_ITS_LABEL.c_str(),
                    {"R", "S", "E"}, "R=11\nS=2\nE=101\n", 0, {}}),
        releases()),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    PlainChainPaths, Run,
    ::testing::Combine(::testing::Values(RunCase{"callee_chains", PLAIN_CHAINS.c_str(),
                                                 {"R", "S", "E"}, "R=11\nS=5\nE=1\n", 0, {}, "",
                                                 {{"NEXT", "S = 5\nEnd\n"}}}),
                       ::testing::Values('R')),
    case_name);

// Masks a callee holds Local are released when it returns, whichever way, and only those: masklev
// gives the level holding a page (0 once released). PAGE takes slot 1, TABA slot 2. A reads the
// pages right after B returns (L, as tens and units), MAIN after A returns (N); B reads its own
// after its nested Call returns (M).
class MaskPaths : public Run {
protected:
    void SetUp() override {
        Run::SetUp();
        const fs::path demo = root_.path() / "DEMO";
        for (const auto& [name, text] :
             {std::pair{"PAGE", "mask PAGE PAG\nwindow 2 3 120 80\nzone Z1 306 10 1 8 2 1 edit 10 "
                                "\"X:10X\"\n"},
              std::pair{"TABA", "mask TABA TBA\nwindow 0 0 40 60\nzone ZA 306 10 1 8 2 1 edit 10 "
                                "\"X:10X\"\n"}}) {
            const fs::path description = root_.path() / (std::string(name) + ".txt");
            std::ofstream(description) << text;
            const tvltest::Output made = tvltest::run_shell(
                std::string(TVL_MASKGEN) + " " + tvltest::shell_quoted(description.string()) +
                    " " + tvltest::shell_quoted(demo.string()),
                root_.path() / "maskgen.err");
            ASSERT_EQ(made.status, 0) << made.err;
        }
    }
};

TEST_P(MaskPaths, PrintsStatusAndErrors) {
    const auto& [c, release] = GetParam();
    expect_run(c, run(c, release));
}

#define MASKS_IN_B(body)                                                                     \
    "Integer L, M, N, E\nOnerrgo H\nCall A\nN = masklev(1) * 10 + masklev(2)\nEnd\nH:\nE += 1\n" \
    "Resume\nSubprog A\nOnerrgo HA\nCall B\nL = masklev(1) * 10 + masklev(2)\nEnd\nHA:\n"   \
    "E += 10\nResume\nSubprog B\n" body
#define PAGE_LOCAL "Local Mask \"PAGE\" [M:PAG]\n"
#define TABA_LOCAL "Local Mask \"TABA\" [M:TBA]\n"

INSTANTIATE_TEST_SUITE_P(
    MaskLevels, MaskPaths,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"local_mask_released_at_the_return", MASKS_IN_B(PAGE_LOCAL "M = masklev(1)\nEnd\n"),
                    {"L", "M", "N", "E"}, "L=0\nM=3\nN=0\nE=0\n", 0, {}},
            RunCase{"mask_held_at_level_one_outlives_the_call",
                    MASKS_IN_B("Mask \"PAGE\" [M:PAG]\nEnd\n"), {"L", "N", "E"},
                    "L=10\nN=10\nE=0\n", 0, {}},
            RunCase{"local_mask_released_when_the_callee_fails",
                    MASKS_IN_B(PAGE_LOCAL "Onerrgo\nM = 1 / 0\nEnd\n"), {"L", "N", "E"},
                    "L=0\nN=0\nE=10\n", 0,
                    {"ERROR 53 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(20) : M = 1 / 0",
                     "@DEMO.TRT/MAIN$tvl(20):TRT/MAIN$tvl.B",
                     "@DEMO.TRT/MAIN$tvl(11):TRT/MAIN$tvl.A", "@DEMO.TRT/MAIN$tvl(3):(No Label)",
                     ""}},
            RunCase{"nested_call_that_holds_nothing_keeps_the_outer_mask",
                    MASKS_IN_B(PAGE_LOCAL "Call C\nM = masklev(1)\nEnd\nSubprog C\nEnd\n"),
                    {"L", "M", "N", "E"}, "L=0\nM=3\nN=0\nE=0\n", 0, {}},
            RunCase{"nested_call_releases_only_its_own_mask",
                    MASKS_IN_B(PAGE_LOCAL "Call C\nM = masklev(1) * 10 + masklev(2)\nEnd\n"
                               "Subprog C\n" TABA_LOCAL "End\n"),
                    {"L", "M", "N", "E"}, "L=0\nM=30\nN=0\nE=0\n", 0, {}},
            // Here TABA takes slot 1 and PAGE slot 2.
            RunCase{"mask_taken_after_a_nested_release_is_released",
                    MASKS_IN_B("Call C\n" PAGE_LOCAL "M = masklev(1) * 10 + masklev(2)\nEnd\n"
                               "Subprog C\n" TABA_LOCAL "End\n"),
                    {"L", "M", "N", "E"}, "L=0\nM=3\nN=0\nE=0\n", 0, {}}),
        releases()),
    case_name);

// The ways out of a Gosub inside a Subprog: each gives back the caller's label and call frames,
// so that the next failure names A (or the labels still open) in its stack lines.
#define IN_A(body) "Integer R, E\nCall A\nEnd\nSubprog A\n" body
const std::vector<const char*> FAILED_IN_A = {
    "ERROR 53 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(7) : S = 1 / 0",
    "@DEMO.TRT/MAIN$tvl(7):TRT/MAIN$tvl.A", "@DEMO.TRT/MAIN$tvl(2):(No Label)", "",
    "ERROR 53 ", "MESSAGE @DEMO.TRT/MAIN$tvl(2) : Call A", "Stack generation error"};
const std::vector<const char*> FAILED_IN_K = {
    "ERROR 53 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(12) : R = 1 / 0",
    "@DEMO.TRT/MAIN$tvl(12):TRT/MAIN$tvl.K", "@DEMO.TRT/MAIN$tvl(9):TRT/MAIN$tvl.G",
    "@DEMO.TRT/MAIN$tvl(5):TRT/MAIN$tvl.A", "@DEMO.TRT/MAIN$tvl(2):(No Label)", "",
    "ERROR 53 ", "MESSAGE @DEMO.TRT/MAIN$tvl(2) : Call A", "Stack generation error"};

INSTANTIATE_TEST_SUITE_P(
    GosubPaths, Run,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"returns", IN_A("Gosub G\nR += 1\nS = 1 / 0\nEnd\nG:\nR += 10\nReturn\n"),
                    {"R", "E"}, "R=11\nE=0\n", 53, FAILED_IN_A},
            RunCase{"fails_nested_and_resumes",
                    IN_A("Onerrgo HA\nGosub G\nR += 1\nR = 1 / 0\nEnd\nG:\nGosub K\nR += 10\n"
                         "R = 1 / 0\nR += 100\nReturn\nK:\nR += 1000\nReturn\nHA:\nE += 1\n"
                         "Resume\n"),
                    {"R", "E"}, "R=1111\nE=2\n", 0, {}},
            RunCase{"ends_in_its_label", IN_A("Gosub G\nR += 1\nEnd\nG:\nR += 10\nEnd\n"),
                    {"R", "E"}, "R=10\nE=0\n", 0, {}},
            RunCase{"fails_two_labels_deep",
                    IN_A("Gosub G\nR += 1\nEnd\nG:\nGosub K\nReturn\nK:\nR = 1 / 0\nReturn\n"),
                    {"R", "E"}, "R=0\nE=0\n", 53, FAILED_IN_K}),
        releases()),
    case_name);

// The ways out of a Call made from a Subprog: each puts the caller's running label back, so that
// A's next failure, after B is back, names A's label (and the top level under it) in its stack
// lines. The label kept uncut by A's call frame comes back from there; a label too long for the
// frame comes back from a copy of its own.
#define A_CALLS_B(body) \
    "Integer R, E\nCall A\nEnd\nSubprog A\nCall B\nR += 1\nS = 1 / 0\nEnd\nSubprog B\n" body
const std::vector<const char*> FAILED_AFTER_B = {
    "ERROR 53 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(7) : S = 1 / 0",
    "@DEMO.TRT/MAIN$tvl(7):TRT/MAIN$tvl.A", "@DEMO.TRT/MAIN$tvl(2):(No Label)", "",
    "ERROR 53 ", "MESSAGE @DEMO.TRT/MAIN$tvl(2) : Call A", "Stack generation error"};
const std::string LONG_LABEL(250, 'L');
const std::string LONG_CALLER = "Integer R, E\nCall " + LONG_LABEL + "\nEnd\nSubprog " +
                                LONG_LABEL + "\nCall B\nR += 1\nS = 1 / 0\nEnd\nSubprog B\n" +
                                "R += 10\nEnd\n";
const std::string LONG_CALLER_LINE = "@DEMO.TRT/MAIN$tvl(7):TRT/MAIN$tvl." + LONG_LABEL;
// The message cuts the statement's text.
const char* const LONG_CALL_LINE = "MESSAGE @DEMO.TRT/MAIN$tvl(2) : Call LLLLLLLLLL...";

INSTANTIATE_TEST_SUITE_P(
    CallerLabelPaths, Run,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"callee_ends", A_CALLS_B("R += 10\nEnd\n"), {"R", "E"}, "R=11\nE=0\n", 53,
                    FAILED_AFTER_B},
            RunCase{"callee_calls_another",
                    A_CALLS_B("Call C\nR += 10\nEnd\nSubprog C\nE += 1\nEnd\n"), {"R", "E"},
                    "R=11\nE=1\n", 53, FAILED_AFTER_B},
            RunCase{"callee_resumes_its_error",
                    A_CALLS_B("Onerrgo HB\nR = 1 / 0\nR += 10\nEnd\nHB:\nE += 1\nResume\n"),
                    {"R", "E"}, "R=11\nE=1\n", 53, FAILED_AFTER_B},
            RunCase{"callee_ends_in_its_error_label",
                    A_CALLS_B("Onerrgo HB\nR = 1 / 0\nEnd\nHB:\nE += 1\nEnd\n"), {"R", "E"},
                    "R=1\nE=1\n", 53, FAILED_AFTER_B},
            RunCase{"callee_returns_from_a_gosub",
                    A_CALLS_B("Gosub G\nR += 10\nEnd\nG:\nE += 1\nReturn\n"), {"R", "E"},
                    "R=11\nE=1\n", 53, FAILED_AFTER_B},
            RunCase{"caller_label_too_long_for_its_frame", LONG_CALLER.c_str(), {"R", "E"},
                    "R=11\nE=0\n", 53,
                    {"ERROR 53 ...", "MESSAGE @DEMO.TRT/MAIN$tvl(7) : S = 1 / 0",
                     LONG_CALLER_LINE.c_str(), "@DEMO.TRT/MAIN$tvl(2):(No Label)", "",
                     "ERROR 53 ", LONG_CALL_LINE, "Stack generation error"}}),
        releases()),
    case_name);

// Chain is the statement compiler's only (see ChainPaths).
INSTANTIATE_TEST_SUITE_P(
    CallerLabelChainPaths, Run,
    ::testing::Combine(::testing::Values(RunCase{"callee_chains",
                                                 A_CALLS_B("Chain \"NEXT\"\nEnd\n"),
                                                 {"R", "E"}, "R=11\nE=0\n", 53, FAILED_AFTER_B,
                                                 "", {{"NEXT", "R += 10\nEnd\n"}}}),
                       ::testing::Values('R')),
    case_name);

// A Call's entry goes to the trace of returns and to that of statements, its return to the trace
// of returns only; with neither channel open neither is written. The callee is another script's
// and then one of the caller's own.
struct CallTraceCase {
    const char* name;
    int mask;  // the trace channels opened for the run
    bool entry;
    bool back;
};

class CallTrace : public ::testing::TestWithParam<std::tuple<CallTraceCase, char>> {};

TEST_P(CallTrace, EntryAndReturnOnTheirChannels) {
    const auto& [c, release] = GetParam();
    tvltest::TempRoot root;
    lay_out(root.path());
    fs::create_directories(root.tmp());
    std::ofstream(root.path() / "DEMO" / "TRT" / "LIB1.src") << "End\nSubprog P\nEnd\n";
    std::ofstream(root.path() / "DEMO" / "TRT" / "MAIN.src")
        << "Call P From \"LIB1\"\nCall Q\nEnd\nSubprog Q\nEnd\n";
    const tvltest::Output r = tvltest::run_shell(
        "TVLRUN_TRACE=" + std::to_string(c.mask) + " " +
            command(root.path(), release,
                    "--folder DEMO --compile LIB1 --compile MAIN --run MAIN"),
        root.path() / "stderr");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = run_trace(root.path());
    for (const char* call : {"Call P From  LIB1,", "Call Q  ,"})
        EXPECT_EQ(text.find(call) != std::string::npos, c.entry) << call << "\n" << text;
    size_t returns = 0;
    for (size_t at = text.find("End Call"); at != std::string::npos;
         at = text.find("End Call", at + 1))
        ++returns;
    EXPECT_EQ(returns, c.back ? 2u : 0u) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Channels, CallTrace,
    ::testing::Combine(::testing::Values(CallTraceCase{"returns", 1, true, true},
                                         CallTraceCase{"statements", 2, true, false},
                                         CallTraceCase{"neither", 512, false, false}),
                       releases()),
    [](const ::testing::TestParamInfo<std::tuple<CallTraceCase, char>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

}  // namespace
