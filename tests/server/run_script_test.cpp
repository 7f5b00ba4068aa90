// The README's run command: scripts/run (without its setup and build steps) lays out the
// installation root, starts the listener, answers a probe and stops cleanly on Ctrl-C.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "server/listen_fixture.h"

namespace {

using namespace listentest;

const fs::path BUILD_DIR = fs::path(BIN_DIR).parent_path();
const std::string SCRIPT = std::string(TVL_SOURCE_DIR) + "/scripts/run";

struct RunCase {
    const char* label;
    bool given_port;
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.label; }

class RunScript : public ::testing::TestWithParam<RunCase> {
protected:
    static void SetUpTestSuite() { become_subreaper(); }
    void TearDown() override { stop_all_children(); }

    TempDir dir_{"tvlrun"};
};

TEST_P(RunScript, StartsTheListenerAnswersAProbeAndStopsOnInterrupt) {
    for (const char* name : {"tvllisten", "tvllaunch", "tvlfilesrv", "tvlprobe"})
        if (!built(name)) GTEST_SKIP() << name << " is not built";
    const RunCase& c = GetParam();
    const fs::path out = dir_.path / "run.out";
    const fs::path err = dir_.path / "run.err";
    Spawn s;
    s.argv = {"/bin/bash", SCRIPT, "--no-setup", "--no-build", "--build-dir", BUILD_DIR.string()};
    const int given = c.given_port ? free_port() : 0;
    if (c.given_port) {
        s.argv.push_back("-s");
        s.argv.push_back(std::to_string(given));
    }
    s.env = environment_with({{"TVLRSN", ""}, {"TVLDIR", ""}});
    s.out_path = out.string();
    s.err_path = err.string();
    pid_t script = spawn(s);

    ASSERT_TRUE(wait_text(out, "Stop it with Ctrl-C.", 30000)) << read_text(out) << read_text(err);
    std::smatch m;
    const std::string text = read_text(out);
    ASSERT_TRUE(std::regex_search(text, m, std::regex("listening on port ([0-9]+)"))) << text;
    const int port = std::stoi(m[1]);
    if (c.given_port) {
        EXPECT_EQ(port, given);
    }
    const fs::path root = BUILD_DIR / "tvlroot";
    EXPECT_THAT(text, ::testing::HasSubstr("TVLDIR=" + root.string() + "\n"));
    EXPECT_THAT(text, ::testing::HasSubstr(program("tvlprobe") + " " + std::to_string(port)));

    // The installation root.
    for (const char* d : {"cfg", "lan", "tmp", "sem", "keys", "demo"})
        EXPECT_TRUE(fs::is_directory(root / d)) << d;
    const auto config = nlohmann::json::parse(read_text(root / "cfg" / "configRuntime.json"),
                                              nullptr, false);
    EXPECT_TRUE(config.is_object());
    EXPECT_THAT(read_text(root / "lan" / "ENG"), ::testing::HasSubstr("\f\n"));
    EXPECT_TRUE(fs::exists(root / "demo" / ".users"));
    EXPECT_TRUE(fs::exists(root / "demo" / "readme.txt"));

    // A probe through the listener and the launcher sees the root.
    const fs::path probe_out = dir_.path / "probe.out";
    Spawn probe;
    probe.argv = {program("tvlprobe"), std::to_string(port)};
    probe.env = environment_with({});
    probe.out_path = probe_out.string();
    probe.err_path = (dir_.path / "probe.err").string();
    pid_t pid = spawn(probe);
    EXPECT_EQ(wait_child(pid), "exit 0") << read_text(dir_.path / "probe.err") << read_text(err);
    EXPECT_EQ(read_text(probe_out), "TVLDIR : " + root.string() + "\n");

    // Ctrl-C: the script stops the listener and ends with status 0.
    kill(script, SIGINT);
    EXPECT_EQ(wait_child(script), "exit 0") << read_text(err);
    EXPECT_THAT(read_text(out), ::testing::HasSubstr("tvllisten stopped"));
    EXPECT_LT(connect_to(port).get(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ports, RunScript,
                         ::testing::Values(RunCase{"FreePort", false}, RunCase{"GivenPort", true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(RunScriptArguments, BadArgumentsAreRefusedBeforeAnythingRuns) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {{{"--bogus"}, "usage: scripts/run"},
                 {{"-s"}, "usage: scripts/run"},
                 {{"-s", "0"}, "the port must be a number"},
                 {{"-s", "65536"}, "the port must be a number"},
                 {{"-s", "12ab"}, "the port must be a number"}};
    TempDir dir("tvlrun");
    for (const auto& c : cases) {
        const fs::path err = dir.path / "err";
        fs::remove(err);
        Spawn s;
        s.argv = {"/bin/bash", SCRIPT, "--no-setup", "--no-build"};
        s.argv.insert(s.argv.end(), c.args.begin(), c.args.end());
        s.env = environment_with({});
        s.err_path = err.string();
        pid_t pid = spawn(s);
        EXPECT_EQ(wait_child(pid), "exit 2") << c.args[0];
        EXPECT_THAT(read_text(err), ::testing::HasSubstr(c.message)) << c.args[0];
    }
}

}  // namespace
