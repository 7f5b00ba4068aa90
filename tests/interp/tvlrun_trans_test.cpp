// Transaction statements in scripts compiled and run by the test engine host under both
// compilers. Without Trbegin, Commit and Rollback are refused; a Trbegin naming a table that has
// no description fails after it began, and the unhandled error rolls it back first.
#include "interp/tvlrun_case.h"

using namespace tvlrun_case;

namespace {

INSTANTIATE_TEST_SUITE_P(
    Transactions, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"commit_without_trbegin", "Integer A\nCommit\nA = 1\n", {"A"}, "A=0\n", 48,
                {"ERROR 48 commit_i...", "MESSAGE @DEMO.TRT/MAIN$tvl(2) : Commit",
                 "@DEMO.TRT/MAIN$tvl(2):(No Label)", NO_STACK}},
        RunCase{"rollback_without_trbegin", "Integer A\nA = 1\nRollback\nA = 2\n", {"A"}, "A=1\n",
                48,
                {"ERROR 48 rollback_i...", "MESSAGE @DEMO.TRT/MAIN$tvl(3) : Rollback",
                 "@DEMO.TRT/MAIN$tvl(3):(No Label)", NO_STACK}},
        RunCase{"trbegin_naming_a_missing_table", "Integer A\nTrbegin T\nA = 1\nCommit\n", {"A"},
                "A=0\n", 20,
                {"MESSAGE ", "ERROR 20 of_fsq failed to open .../DEMO/FIL/T.fde : ",
                 "MESSAGE @DEMO.TRT/MAIN$tvl(2) : Trbegin T", "Stack generation error"}}),
                       releases()),
    case_name);

}  // namespace
