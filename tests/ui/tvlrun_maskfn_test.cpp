// The mask information functions in compiled scripts run by the test engine host: the page
// functions of slots without a page, and the refusals of negative page numbers and of variables
// that belong to no mask.
#include "interp/tvlrun_case.h"

namespace {

using tvlrun_case::NO_STACK;
using tvlrun_case::Run;
using tvlrun_case::RunCase;

INSTANTIATE_TEST_SUITE_P(
    MaskFunctions, Run,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"slots_without_a_page",
                    "Integer A, B, C, D\nS = \"x\" + masknam(5) + maskabr(9) + \"y\"\n"
                    "A = masknbf(3)\nB = maskrk(4, 1 / 0)\nC = masksiz(6)\nD = masklev(0)\n",
                    {"S", "A", "B", "C", "D"}, "S=xy\nA=0\nB=0\nC=0\nD=0\n", 0, {}},
            RunCase{"negative_page_number",
                    "Integer A\nA = 7\nA = masknbf(-1)\n", {"A"}, "A=7\n", 50,
                    {"ERROR 50 masknbf...", "MESSAGE @DEMO.TRT/MAIN$tvl(3) : A = masknbf(-1)",
                     "@DEMO.TRT/MAIN$tvl(3):(No Label)", NO_STACK}},
            RunCase{"negative_page_of_maskrk",
                    "Integer A\nA = 7\nA = maskrk(-4, 1)\n", {"A"}, "A=7\n", 50,
                    {"ERROR 50 maskrk...", "MESSAGE @DEMO.TRT/MAIN$tvl(3) : A = maskrk(-4, 1)",
                     "@DEMO.TRT/MAIN$tvl(3):(No Label)", NO_STACK}},
            RunCase{"varinit_of_a_plain_variable",
                    "Integer N, A\nA = 7\nA = varinit(N)\n", {"A"}, "A=7\n", 50,
                    {"ERROR 50 varinit...", "MESSAGE @DEMO.TRT/MAIN$tvl(3) : A = varinit(N)",
                     "@DEMO.TRT/MAIN$tvl(3):(No Label)", NO_STACK}},
            RunCase{"varmode_of_a_plain_variable",
                    "Integer N(3), A\nA = 7\nA = varmode(N(2))\n", {"A"}, "A=7\n", 50,
                    {"ERROR 50 varinit...", "MESSAGE @DEMO.TRT/MAIN$tvl(3) : A = varmode(N(2))",
                     "@DEMO.TRT/MAIN$tvl(3):(No Label)", NO_STACK}}),
        tvlrun_case::releases()),
    tvlrun_case::case_name);

// Only the legacy compiler knows maskcla by that name.
INSTANTIATE_TEST_SUITE_P(
    MaskClassOfALegacyScript, Run,
    ::testing::Combine(::testing::Values(RunCase{"maskcla_of_a_free_slot",
                                                 "Integer C\nC = 5\nC = maskcla(2)\n", {"C"},
                                                 "C=0\n", 0, {}}),
                       ::testing::Values('R')),
    tvlrun_case::case_name);

}  // namespace
