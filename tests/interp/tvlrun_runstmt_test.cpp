// The Run statement through tvlrun under both compilers: the treatment it runs starts from the
// default search list, not from the one its caller set with Default.
#include "interp/tvlrun_case.h"

using namespace tvlrun_case;

namespace {

INSTANTIATE_TEST_SUITE_P(
    SearchList, Run,
    ::testing::Combine(::testing::Values(
        // The caller searches its local class alone; the treatment run finds the globals.
        RunCase{"globals_found_after_a_local_only_default",
                "Integer A, B\nA = 3\nDefault [L], [L]\nRun \"SUB\"\n", {"B"}, "B=3\n", 0, {}, "",
                {{"SUB", "B = A\n"}}},
        // The caller's own list comes back: it still does not find them.
        RunCase{"callers_list_back_after_the_run",
                "Integer A, B\nA = 3\nDefault [L], [L]\nRun \"SUB\"\nB = A\n", {"B"}, "B=3\n", 6,
                {"ERROR 6 A : ...", "MESSAGE @DEMO.TRT/MAIN$tvl(5) : B = A",
                 "Stack generation error"},
                "", {{"SUB", "B = A\n"}}}),
                       releases()),
    case_name);

}  // namespace
