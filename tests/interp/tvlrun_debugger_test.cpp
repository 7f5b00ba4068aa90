// The debugger through tvlrun: a fixture debugger script whose labels append what they were
// given to a file of the case's folder, and small debugged programs that start an activation
// with Dbgaff.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_root.h"
#include "support/shell_run.h"
#include "tvlrun_case.h"

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);

namespace {

namespace fs = std::filesystem;

struct DbgCase {
    const char* name;
    const char* stop;      // body of INPDBG after its logging line (sets OPT)
    const char* main;      // DEMO/TRT/MAIN.src
    const char* log;       // the log file's text, exactly
    std::vector<const char*> prints = {};
    const char* out = "";
    int status = 0;
};

// INIDBG, ENDDBG and INPDBG append a line each to DEMO.TRT/log$txt; INPDBG's is
// "stop <line> <description>".
std::string debugger(const char* stop) {
    return std::string(
               "End\n"
               "INIDBG:\n"
               "Openo \"DEMO.TRT/log$txt\" Using [DBL]\nWrseq \"start\" Using [DBL]\n"
               "Openo Using [DBL]\nEnd\n"
               "ENDDBG:\n"
               "Openo \"DEMO.TRT/log$txt\" Using [DBL]\nWrseq \"end\" Using [DBL]\n"
               "Openo Using [DBL]\nEnd\n"
               "Subprog INPDBG(P, L, D, BNB, BNF, OPT)\n"
               "Variable Integer BNB, OPT\n"
               "Openo \"DEMO.TRT/log$txt\" Using [DBL]\n"
               "Wrseq \"stop \" + num$(L) + \" \" + D Using [DBL]\nOpeno Using [DBL]\n") +
           stop + "End\n";
}

class Debugger : public ::testing::TestWithParam<std::tuple<DbgCase, char>> {
protected:
    void SetUp() override { tvlrun_case::lay_out(root_.path()); }

    tvltest::Output run(const DbgCase& c, char release) {
        std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << c.main;
        std::ofstream(root_.path() / "DEMO" / "TRT" / "DEBUGGER.src") << debugger(c.stop);
        std::string options = "--folder DEMO --compile DEBUGGER --compile MAIN --run MAIN";
        for (const char* p : c.prints) options += std::string(" --print ") + p;
        return tvltest::run_shell(tvlrun_case::command(root_.path(), release, options),
                                  root_.path() / "stderr");
    }

    std::string log() {
        std::ifstream in(root_.path() / "DEMO" / "TRT" / "log.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    tvltest::TempRoot root_;
};

TEST_P(Debugger, LogsTheCallsOfTheScript) {
    const auto& [c, release] = GetParam();
    const tvltest::Output r = run(c, release);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out) << r.err;
    EXPECT_EQ(log(), c.log) << r.err;
}

std::string name_of(const ::testing::TestParamInfo<std::tuple<DbgCase, char>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, Debugger,
    ::testing::Combine(
        ::testing::Values(
            DbgCase{"step_stops_at_every_statement", "OPT = 201\n",
                    "Integer A\nDbgaff\nA = 1\nA = 2\n", "start\nstop 2 []A = ...\nstop 3 []A = ...\n",
                    {"A"}, "A=2\n"}),
        ::testing::Values('R', 'S')),
    name_of);

}  // namespace
