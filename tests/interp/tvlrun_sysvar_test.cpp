// One-element system variables read and written by scripts, under both compilers: those read
// through an accessor (stat1, status, menchoix, indice) and those read straight from the global
// they are bound to (fstat and tvlium, one byte each; titre and tvlifs, texts).
#include "interp/tvlrun_case.h"

using namespace tvlrun_case;

namespace {

INSTANTIATE_TEST_SUITE_P(
    SystemVariables, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"fstat_read", "Integer F\nF = fstat\n", {"F"}, "F=0\n", 0, {}},
        RunCase{"fstat_written", "Integer F\nfstat = 3\nF = fstat\n", {"F"}, "F=3\n", 0, {}},
        RunCase{"fstat_first_element", "Integer F\nfstat = 7\nF = fstat(0)\n", {"F"}, "F=7\n",
                0, {}},
        RunCase{"fstat_past_its_element", "Integer F\nF = fstat(1)\n", {"F"}, "F=0\n", 8,
                {"ERROR 8 ...: Incorrect index", "MESSAGE ...: F = fstat(1)", "...(No Label)",
                 NO_STACK}},
        // One byte: a value outside 0..255 is refused and the byte keeps its value.
        RunCase{"fstat_out_of_range", "Integer F\nfstat = 300\nF = fstat\n", {"F"}, "F=0\n",
                13,
                {"ERROR 13 300 is out of range defined for labels [0-255] ...",
                 "MESSAGE ...: fstat = 300", "...(No Label)", NO_STACK}},
        RunCase{"tvlium_read", "Integer F\nF = tvlium\n", {"F"}, "F=0\n", 0, {}},
        RunCase{"tvlium_written", "Integer F\ntvlium = 2\nF = tvlium\n", {"F"}, "F=2\n", 0, {}},
        RunCase{"titre_written", "Char T\ntitre = \"Main menu\"\nT = titre\n", {"T"},
                "T=Main menu\n", 0, {}},
        RunCase{"tvlifs_written", "Char T\ntvlifs = \";\"\nT = tvlifs\n", {"T"}, "T=;\n", 0,
                {}},
        RunCase{"stat1_read", "Integer F\nF = stat1\n", {"F"}, "F=0\n", 0, {}},
        RunCase{"status_written", "Integer F\nstatus = 4\nF = status\n", {"F"}, "F=4\n", 0, {}},
        RunCase{"menchoix_written", "Integer F\nmenchoix = 2\nF = menchoix\n", {"F"}, "F=2\n",
                0, {}},
        RunCase{"indice_written", "Integer F\nindice = 5\nF = indice\n", {"F"}, "F=5\n", 0,
                {}}),
                       releases()),
    case_name);

}  // namespace
