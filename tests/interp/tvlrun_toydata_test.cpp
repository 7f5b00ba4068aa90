// toydata in scripts run by the test engine host: the built-in is bound at start-up and turns
// conditions into YData filter texts; a condition whose top is no comparison ends the script.
#include "interp/tvlrun_case.h"

using namespace tvlrun_case;

namespace {

// D lists the designation [F:ITM]ITMREF, P its property name itemRef.
#define LISTS "Char D(40)(2), P(40)(2)\nClbfile R1, R2\nD(0) = \"[F:ITM]ITMREF\"\nP(0) = \"itemRef\"\n"

INSTANTIATE_TEST_SUITE_P(
    Toydata, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"comparison_and_constant_conditions",
                LISTS "R1 = toydata(D, P, \"[F:ITM]ITMREF = 'ABC'\")\n"
                      "R2 = toydata(D, P, \"1 = 1\")\n",
                {"R1", "R2"}, "R1=(itemRef eq \"ABC\")\nR2=(1 eq 1)\n", 0, {}},
        RunCase{"addition_at_the_top_ends_with_168",
                LISTS "R1 = toydata(D, P, \"[F:ITM]ITMREF + 2\")\n", {}, "", 168,
                {"ERROR 168 Operator required :...", "MESSAGE ...", "...(No Label)", NO_STACK}}),
        releases()),
    case_name);

}  // namespace
