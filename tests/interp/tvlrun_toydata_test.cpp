// toydata in scripts run by the test engine host: the built-in is bound at start-up and turns
// conditions into YData filter texts; a condition whose top is no comparison ends the script.
// The scripts open the table ITM (type 0, a Char(20) ITMREF) whose field the conditions name.
#include <fstream>

#include "interp/tvlrun_case.h"
#include "tables/fdefix.h"

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);

using namespace tvlrun_case;

namespace {

// The installation with the description of ITM and its empty data file.
class Toydata : public Run {
protected:
    void SetUp() override {
        Run::SetUp();
        const fs::path fil = root_.path() / "DEMO" / "FIL";
        fs::create_directories(fil);
        ASSERT_TRUE(tvltest::write_fde(fil / "ITM.fde",
                                       R"({"fields": [["ITMREF", 306, 20, 1]], "abbrev": "ITM", "type": 0})"));
        std::ofstream(fil / "ITM.dat", std::ios::binary);
    }
};

TEST_P(Toydata, PrintsStatusAndErrors) {
    const auto& [c, release] = GetParam();
    expect_run(c, run(c, release));
}

// ITM open; D lists the designation [F:ITM]ITMREF, P its property name itemRef.
#define LISTS                                                                                  \
    "File ITM [ITM]\nChar D(40)(2), P(40)(2)\nClbfile R1, R2\nD(0) = \"[F:ITM]ITMREF\"\n" \
    "P(0) = \"itemRef\"\n"

INSTANTIATE_TEST_SUITE_P(
    Filters, Toydata,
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
