// Code coverage of scripts run by the test engine host, which sets coverage up as an engine does:
// with the coverage settings, every executed statement reaches the coverage service (the python
// stand-in, tests/support/coverage_service.h) with its file, line + 1 and column; without a
// service set, the position reports are not installed and nothing is sent. STARTXCOV and
// STOPXCOV in scripts.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "interp/tvlrun_case.h"
#include "support/coverage_service.h"

using namespace tvlrun_case;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace tvlrun_case {
// This program runs its own cases, not the shared table.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);
}  // namespace tvlrun_case

namespace {

// Lines 1 to 6; the statement of line 4 never runs.
constexpr const char* MAIN =
    "Integer I\n"
    "I = 1\n"
    "If I = 2\n"
    "  I = 3\n"
    "Endif\n"
    "I = I + 10\n";

class Coverage : public ::testing::TestWithParam<char> {
protected:
    void SetUp() override {
        lay_out(root_.path());
        std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << MAIN;
    }

    // tvlrun with the environment settings before it and the general trace on.
    tvltest::Output run(const std::string& settings, const std::string& extra = "--print I") {
        return tvltest::run_shell(settings + " TVLRUN_TRACE=512 " +
                                      command(root_.path(), GetParam(),
                                              "--folder DEMO --compile MAIN --run MAIN " + extra),
                                  root_.path() / "stderr");
    }

    std::string trace() const { return run_trace(root_.path()); }

    std::string settings(const std::string& enabled, const std::string& service) const {
        return "ZQ_CODE_COVERAGE_ENABLED=" + enabled + " ZQ_CODE_COVERAGE_HOST_PORT=" + service;
    }

    tvltest::TempRoot root_;
};

// Requests of a target among the service's records.
std::vector<json> of(const std::vector<json>& records, const std::string& line) {
    std::vector<json> found;
    for (const json& r : records)
        if (r["line"].get<std::string>().rfind(line, 0) == 0) found.push_back(r);
    return found;
}

TEST_P(Coverage, EveryExecutedStatementIsReportedWithItsLinePlusOne) {
    tvltest::CoverageService service("normal", root_.tmp() / "record");
    ASSERT_GT(service.port, 0);
    const tvltest::Output r = run(settings("yes", "127.0.0.1:" + std::to_string(service.port)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "I=11\n");
    EXPECT_NE(trace().find("trtPosition = sendPosnod"), std::string::npos) << trace();

    const std::vector<json> records = service.records();
    ASSERT_EQ(of(records, "GET /NewSession").size(), 1u);
    ASSERT_EQ(of(records, "POST /TerminateSession").size(), 1u);
    for (const json& record : records)
        EXPECT_EQ(record["fields"]["User-Agent"], "tovrel/R096.004.00200");
    std::set<int> lines;
    std::string name;
    for (const json& submit : of(records, "POST /SubmitLines")) {
        const json body = json::parse(submit["body"].get<std::string>());
        EXPECT_EQ(body["SessionID"], "S1");
        for (const json& file : body["files"]) {
            name = file["name"].get<std::string>();
            for (const json& line : file["lines"]) {
                lines.insert(line["line"].get<int>());
                EXPECT_GE(line["col"].get<int>(), 0);
            }
        }
    }
    EXPECT_NE(name.find("MAIN"), std::string::npos) << name;
    // The statements of lines 1, 2, 3 and 6 ran (the If's closing line is no statement of its
    // own), line 4 did not: posnod counts from 0, the service gets the source line.
    EXPECT_EQ(lines, (std::set<int>{1, 2, 3, 6}));
}

// A coverage trace mask opens the "xcov" trace log with that mask for the session; without one
// no such log is made.
TEST_P(Coverage, TheTraceMaskOpensTheXcovLog) {
    tvltest::CoverageService service("normal", root_.tmp() / "record");
    ASSERT_GT(service.port, 0);
    const std::string address = "127.0.0.1:" + std::to_string(service.port);
    const auto xcov_logs = [&] {
        std::string all;
        for (const auto& entry : fs::recursive_directory_iterator(root_.path()))
            if (entry.path().filename().string().find("xcov") != std::string::npos)
                all += tvltest::read_file(entry.path());
        return all;
    };
    tvltest::Output r = run(settings("YES", address));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(xcov_logs(), "");

    r = run("ZQ_CODE_COVERAGE_TRACE=512 " + settings("YES", address));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = xcov_logs();
    EXPECT_NE(log.find("NewSession:'S1'"), std::string::npos) << log;
    EXPECT_NE(log.find("<channel 512>"), std::string::npos) << log;
}

// No service set: nothing reports positions even with coverage enabled; enabled false with a
// service set: no session opens and the service hears nothing.
TEST_P(Coverage, WithoutAServiceOrDisabledNothingIsReported) {
    tvltest::CoverageService service("normal", root_.tmp() / "record");
    ASSERT_GT(service.port, 0);
    tvltest::Output r = run(settings("YES", "''"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "I=11\n");
    EXPECT_EQ(trace().find("trtPosition"), std::string::npos) << trace();

    r = run(settings("NO", "127.0.0.1:" + std::to_string(service.port)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "I=11\n");
    EXPECT_TRUE(service.records().empty());
}

// STOPXCOV without a session answers 0; STARTXCOV opens one (0) that STOPXCOV ends; a service
// that cannot be reached makes STARTXCOV fail with its status.
TEST_P(Coverage, StartAndStopFromAScript) {
    tvltest::CoverageService service("normal", root_.tmp() / "record");
    ASSERT_GT(service.port, 0);
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src")
        << "Integer A, B, C\nA = Stopxcov\nB = Startxcov\nC = Stopxcov\n";
    const std::string address = "127.0.0.1:" + std::to_string(service.port);
    tvltest::Output r = run(settings("NO", address), "--print A --print B --print C");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A=0\nB=0\nC=0\n");
    const std::vector<json> records = service.records();
    EXPECT_EQ(of(records, "GET /NewSession").size(), 1u);
    EXPECT_EQ(of(records, "POST /TerminateSession").size(), 1u);

    const RefusingPort refusing;
    ASSERT_GT(refusing.port, 0);
    r = run(settings("NO", "127.0.0.1:" + std::to_string(refusing.port)), "--print A --print B");
    EXPECT_EQ(r.status, 26) << r.err;
    EXPECT_NE(r.err.find("Failed to open connection"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Releases, Coverage, ::testing::Values('R', 'S'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return std::string(1, info.param);
                         });

}  // namespace
