// The treatment timing trace switched on by the debug system variables in scripts run by the test
// engine host under both compilers: the lines written for calls, subroutines and their returns up
// to the traced depth, and an empty file name stopping the trace.
#include <fstream>
#include <regex>

#include "interp/tvlrun_case.h"

namespace tvlrun_case {
// This program runs its own table of cases, not the shared one.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);
}  // namespace tvlrun_case

using namespace tvlrun_case;
namespace fs = std::filesystem;

namespace {

struct TimingCase {
    const char* name;
    const char* source;  // "@" stands for the trace file's path
    const char* lines;   // the trace, each time stamp written as "T"
};

class TimingRun : public ::testing::TestWithParam<std::tuple<TimingCase, char>> {
protected:
    void SetUp() override { lay_out(root_.path()); }
    tvltest::TempRoot root_;
};

// P calls Q; G1 is a subroutine of the main program.
#define SUBPROGRAMS "End\nG1:\nReturn\nSubprog P\nCall Q\nEnd\nSubprog Q\nEnd\n"
#define OPEN(depth) "dbglong(20) = " #depth "\ndbgstr(131) = \"@\"\n"

TEST_P(TimingRun, WritesTheLines) {
    const auto& [c, release] = GetParam();
    const fs::path trace = root_.path() / "timing.txt";
    std::string source;
    for (const char* p = c.source; *p != 0; ++p)
        source += *p == '@' ? trace.string() : std::string(1, *p);
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << source;
    const tvltest::Output r =
        tvltest::run_shell(command(root_.path(), release, "--folder DEMO --compile MAIN --run MAIN"),
                           root_.path() / "stderr");
    EXPECT_EQ(r.status, 0) << r.err;
    // Milliseconds since the epoch kept in 32 bits: any Integer.
    const std::string text = tvltest::read_file(trace);
    EXPECT_EQ(std::regex_replace(text, std::regex(" : -?[0-9]+\n"), " : T\n"), c.lines) << text;
}

#define MAIN "@DEMO.TRT/MAIN$tvl, "

INSTANTIATE_TEST_SUITE_P(
    Timing, TimingRun,
    ::testing::Combine(
        ::testing::Values(
            // A call from level 0 with depth 1: its entry and exit, not the callee's own call.
            TimingCase{"depth_1", OPEN(1) "Call P\nGosub G1\n" SUBPROGRAMS,
                       MAIN "P(1) : T\n" MAIN "P(0) : T\n" MAIN "G1(2) : T\n"
                       MAIN "TRT/MAIN$tvl.G1(0) : T\n"},
            TimingCase{"depth_2", OPEN(2) "Call P\n" SUBPROGRAMS,
                       MAIN "P(1) : T\n" MAIN "Q(1) : T\n" MAIN "Q(0) : T\n" MAIN "P(0) : T\n"},
            // Depth 0: nothing from level 1 on; the main program's subroutine is at level 0.
            TimingCase{"depth_0", OPEN(0) "Call P\nGosub G1\n" SUBPROGRAMS,
                       MAIN "G1(2) : T\n" MAIN "TRT/MAIN$tvl.G1(0) : T\n"},
            TimingCase{"empty_name_stops",
                       OPEN(1) "Call P\ndbgstr(131) = \"\"\nCall P\nGosub G1\n" SUBPROGRAMS,
                       MAIN "P(1) : T\n" MAIN "P(0) : T\n"}),
        releases()),
    [](const ::testing::TestParamInfo<std::tuple<TimingCase, char>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

}  // namespace
