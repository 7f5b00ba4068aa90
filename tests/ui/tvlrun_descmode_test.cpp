// Object-description mode in compiled scripts run by the test engine host: the rows that the
// described statements write into the description variables (each row printed as its eight
// values joined by "|"), the renamed variables, and the statements put back by Setmode without
// operand.
#include "interp/tvlrun_case.h"

namespace {

using tvlrun_case::NO_STACK;
using tvlrun_case::Run;
using tvlrun_case::RunCase;

// The default description variables, four rows each.
#define DECLARE                                                                        \
    "Integer ITDPIL, ITDACT(6), ITDIND(6), ITDRNG(6), ITDCOD(6), ITDRAC(6)\n"          \
    "Char ITDABV(20)(6), ITDZON(20)(6), ITDCOM(20)(6)\nClbfile R1, R2, R3\n"
// Row N of the default variables into R.
#define ROW(R, N)                                                                           \
    R " = Num$(ITDACT(" N ")) + \"|\" + ITDABV(" N ") + \"|\" + ITDZON(" N ") + \"|\" + "  \
    "Num$(ITDIND(" N ")) + \"|\" + ITDCOM(" N ") + \"|\" + Num$(ITDRNG(" N ")) + \"|\" + " \
    "Num$(ITDCOD(" N ")) + \"|\" + Num$(ITDRAC(" N "))\n"

INSTANTIATE_TEST_SUITE_P(
    Rows, Run,
    ::testing::Combine(
        ::testing::Values(
            // Consecutive statements write rows n and n + 1; the counter ends at n + 2.
            RunCase{"consecutive_rows",
                    DECLARE "ITDPIL = 1\nSetmode ITDPIL\nInftxt \"hello\" At 5\n"
                            "Additm 2048, 8 Titled \"Open\" To 3 At 2\nInfimg 7 Titled \"logo\"\n"
                            "Setmode\n" ROW("R1", "1") ROW("R2", "2") ROW("R3", "3"),
                    {"ITDPIL", "R1", "R2", "R3"},
                    "ITDPIL=4\nR1=160||hello|5||0|0|0\nR2=53|||3|Open|2|2048|8\n"
                    "R3=161||logo|7||0|0|0\n", 0, {}},
            // A box statement names its box; the list of Enable expands its arrays.
            RunCase{"box_and_enable_rows",
                    DECLARE "Integer T(3)\nT(0) = 7\nT(1) = 8\nT(2) = 9\nSetmode ITDPIL\n"
                            "Boxact [BX]\nEnable 4, T\nSetmode\n" ROW("R1", "0") ROW("R2", "1")
                                ROW("R3", "4"),
                    {"ITDPIL", "R1", "R2", "R3"},
                    "ITDPIL=5\nR1=144|BX||0||0|0|0\nR2=64|||4||0|0|0\nR3=64|||9||0|0|0\n", 0,
                    {}},
            // Three names rename the counter, the action and the abbreviation; the other
            // variables keep their names.
            RunCase{"three_names",
                    DECLARE "Integer CNT, KIND(6)\nChar BOXN(20)(6)\nCNT = 2\n"
                            "Setmode CNT, KIND, BOXN\nBoxact [BZ]\nSetmode\n"
                            "R1 = Num$(KIND(2)) + \"|\" + BOXN(2) + \"|\" + Num$(ITDACT(2)) + \"|\" "
                            "+ ITDZON(2) + \"|\" + Num$(ITDIND(2))\n",
                    {"CNT", "ITDPIL", "R1"}, "CNT=3\nITDPIL=0\nR1=144|BZ|0||0\n", 0, {}},
            // Without the counter the statements still succeed and write nothing.
            RunCase{"no_counter",
                    "Integer ITDACT(6)\nSetmode ITDPIL\nInftxt \"hello\" At 5\nSetmode\n", {"ITDACT"},
                    "ITDACT=0\n", 0, {}},
            // A message box: its title, the answer variable's value (kept), and the parts after
            // the first each after a line feed; a box without parts writes nothing.
            RunCase{"message_box",
                    DECLARE "Integer A\nChar P(5)(2)\nP(0) = \"one\"\nP(1) = \"two\"\nA = 6\n"
                            "Setmode ITDPIL\nErrbox P, \"three\" Titled \"Tit\" Using A\n"
                            "Infbox \"x\"\nSetmode\n" ROW("R1", "0") ROW("R2", "1"),
                    {"ITDPIL", "A", "R1", "R2"},
                    "ITDPIL=2\nA=6\nR1=137||Tit|6|one\\ntwo\\nthree|0|0|0\nR2=141|||1|x|0|0|0\n", 0,
                    {}},
            // A text operand that is no text.
            RunCase{"text_of_a_number",
                    DECLARE "Setmode ITDPIL\nInftxt 5 At 1\n", {"ITDPIL"}, "ITDPIL=0\n", 10,
                    {"ERROR 10 intradtxt_i...", "MESSAGE @DEMO.TRT/MAIN$tvl(5) : Inftxt 5 At 1",
                     "@DEMO.TRT/MAIN$tvl(5):(No Label)", NO_STACK}}),
        tvlrun_case::releases()),
    tvlrun_case::case_name);

// The legacy compiler takes names only in Setmode's list.
INSTANTIATE_TEST_SUITE_P(
    SwitchedBack, Run,
    ::testing::Combine(::testing::Values(
                // Setmode without operand puts the handlers back (Additm sends to a client there is
                // none of) and keeps the names: switched on again without names, the rows go to the
                // renamed counter.
                RunCase{"switched_back",
                        DECLARE "Integer CNT\nSetmode CNT\nSetmode\n"
                                    "Additm 1 Titled \"Open\" To 3 At 2\nSetmode 1\nInftxt \"x\" At 1\n"
                                    "Setmode\nAdditm 1 Titled \"Open\" To 3 At 2\n",
                        {"CNT", "ITDPIL"}, "CNT=1\nITDPIL=0\n", 0, {}}),
                       ::testing::Values('S')),
    tvlrun_case::case_name);

}  // namespace
