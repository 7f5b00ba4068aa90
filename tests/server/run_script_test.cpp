// The README's run command: scripts/run (without its setup and build steps) lays out the
// installation root, starts the listener, answers a probe and stops cleanly on Ctrl-C. Every
// case lays out a root of its own (--root), so that cases running at the same time never share
// one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "server/listen_fixture.h"
#include "support/shell_run.h"

namespace {

using namespace listentest;
using ::testing::HasSubstr;

const fs::path BUILD_DIR = fs::path(BIN_DIR).parent_path();
const fs::path SOURCE_DIR = TVL_SOURCE_DIR;
const std::string SCRIPT = (SOURCE_DIR / "scripts" / "run").string();

// Files the script lays out, relative to the root, in the order it reports them.
const std::vector<std::string> LAID_OUT = {
    "cfg/configRuntime.json", "lan/ENG",        "sem/semaphore.map",      "demo/.users",
    "demo/readme.txt",        "demo/hello.txt", "demo/data/customers.csv"};

std::string joined(const std::vector<std::string>& files) {
    std::string out;
    for (const std::string& f : files) out += (out.empty() ? "" : " ") + f;
    return out;
}

class RunScript : public ::testing::Test {
protected:
    static void SetUpTestSuite() { become_subreaper(); }
    void SetUp() override {
        for (const char* name : {"tvllisten", "tvllaunch", "tvlfilesrv", "tvlprobe"})
            if (!built(name)) GTEST_SKIP() << name << " is not built";
    }
    void TearDown() override { stop_all_children(); }

    // Starts the script with its root under this case's directory and waits until the listener
    // runs; the port it listens on, or 0.
    int start(std::vector<std::string> more = {}) {
        fs::remove(out_);
        fs::remove(err_);
        Spawn s;
        s.argv = {"/bin/bash",        SCRIPT,   "--no-setup",  "--no-build", "--build-dir",
                  BUILD_DIR.string(), "--root", root_.string()};
        s.argv.insert(s.argv.end(), more.begin(), more.end());
        s.env = environment_with({{"TVLRSN", ""}, {"TVLDIR", ""}});
        s.out_path = out_.string();
        s.err_path = err_.string();
        script_ = spawn(s);
        EXPECT_TRUE(wait_text(out_, "Stop it with Ctrl-C.", 30000)) << output();
        std::smatch m;
        const std::string text = read_text(out_);
        if (!std::regex_search(text, m, std::regex("listening on port ([0-9]+)"))) return 0;
        return std::stoi(m[1]);
    }
    // Ctrl-C: the script stops the listener and ends with status 0.
    void interrupt() {
        kill(script_, SIGINT);
        EXPECT_EQ(wait_child(script_), "exit 0") << output();
        EXPECT_THAT(read_text(out_), HasSubstr("tvllisten stopped"));
    }
    std::string output() const { return read_text(out_) + read_text(err_); }

    // Runs a command line with TVLDIR at the root and the built programs first on PATH.
    tvltest::Output tool(const std::string& command) {
        return tvltest::run_shell("export TVLDIR='" + root_.string() + "' PATH='" + BIN_DIR + ":" +
                                      getenv("PATH") + "'; " + command,
                                  dir_.path / "tool.err");
    }

    TempDir dir_{"tvlrun"};
    fs::path root_ = dir_.path / "root";
    fs::path out_ = dir_.path / "run.out";
    fs::path err_ = dir_.path / "run.err";
    pid_t script_ = -1;
};

struct PortCase {
    const char* label;
    bool given_port;
};
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.label; }

class Ports : public RunScript, public ::testing::WithParamInterface<PortCase> {};

TEST_P(Ports, StartsTheListenerAnswersAProbeAndStopsOnInterrupt) {
    const PortCase& c = GetParam();
    const int given = c.given_port ? free_port() : 0;
    const int port = start(c.given_port ? std::vector<std::string>{"-s", std::to_string(given)}
                                        : std::vector<std::string>{});
    ASSERT_GT(port, 0) << output();
    if (c.given_port) {
        EXPECT_EQ(port, given);
    }
    const std::string text = read_text(out_);
    EXPECT_THAT(text, HasSubstr("TVLDIR=" + root_.string() + "\n"));
    EXPECT_THAT(text, HasSubstr(program("tvlprobe") + " " + std::to_string(port)));

    // The installation root.
    for (const char* d : {"cfg", "lan", "tmp", "sem", "keys", "demo", "demo/data", "demo/TRT",
                          "demo/STC", "demo/FIL"})
        EXPECT_TRUE(fs::is_directory(root_ / d)) << d;
    const auto config =
        nlohmann::json::parse(read_text(root_ / "cfg" / "configRuntime.json"), nullptr, false);
    EXPECT_TRUE(config.is_object());
    const auto map =
        nlohmann::json::parse(read_text(root_ / "sem" / "semaphore.map"), nullptr, false);
    EXPECT_TRUE(map.is_object());
    EXPECT_EQ(read_text(root_ / "lan" / "ENG"), read_text(SOURCE_DIR / "scripts" / "lan" / "ENG"));
    EXPECT_EQ(fs::status(root_ / "tmp").permissions(), fs::perms::all | fs::perms::sticky_bit);

    // A probe through the listener and the launcher sees the root.
    const fs::path probe_out = dir_.path / "probe.out";
    Spawn probe;
    probe.argv = {program("tvlprobe"), std::to_string(port)};
    probe.env = environment_with({});
    probe.out_path = probe_out.string();
    probe.err_path = (dir_.path / "probe.err").string();
    pid_t pid = spawn(probe);
    EXPECT_EQ(wait_child(pid), "exit 0") << read_text(dir_.path / "probe.err") << output();
    EXPECT_EQ(read_text(probe_out), "TVLDIR : " + root_.string() + "\n");

    interrupt();
    EXPECT_LT(connect_to(port).get(), 0);
}

INSTANTIATE_TEST_SUITE_P(Given, Ports,
                         ::testing::Values(PortCase{"FreePort", false},
                                           PortCase{"GivenPort", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// Files a user changed survive the next run; --reset lays everything out again. Each run says
// which files it wrote and which it kept.
TEST_F(RunScript, KeepsChangedFilesAndResetWritesThemAgain) {
    ASSERT_GT(start(), 0);
    interrupt();
    EXPECT_THAT(read_text(out_),
                HasSubstr("wrote in " + root_.string() + ": " + joined(LAID_OUT) + "\n"));
    EXPECT_THAT(read_text(out_), Not(HasSubstr("kept in")));
    const std::string config = read_text(root_ / "cfg" / "configRuntime.json");
    const std::string changed = config + " ";
    std::ofstream(root_ / "cfg" / "configRuntime.json") << changed;
    fs::remove(root_ / "demo" / "hello.txt");

    ASSERT_GT(start(), 0);
    interrupt();
    EXPECT_EQ(read_text(root_ / "cfg" / "configRuntime.json"), changed);
    EXPECT_THAT(read_text(out_), HasSubstr("wrote in " + root_.string() + ": demo/hello.txt\n"));
    std::vector<std::string> kept = LAID_OUT;
    std::erase(kept, "demo/hello.txt");
    EXPECT_THAT(read_text(out_), HasSubstr("kept in " + root_.string() + ": " + joined(kept) +
                                           " (--reset writes them again)\n"));

    ASSERT_GT(start({"--reset"}), 0);
    interrupt();
    EXPECT_EQ(read_text(root_ / "cfg" / "configRuntime.json"), config);
    EXPECT_THAT(read_text(out_),
                HasSubstr("wrote in " + root_.string() + ": " + joined(LAID_OUT) + "\n"));
}

// The tools of the README's tour on the laid-out root: the listing of the application folder,
// the registry listing, the kill tool's question and an error text from the catalogue.
TEST_F(RunScript, TheToolsWorkOnTheLaidOutRoot) {
    ASSERT_GT(start(), 0);
    interrupt();
    const struct {
        const char* command;
        int status;
        std::string out;
        std::string err;  // a part of standard error; "" for none at all
    } cases[] = {
        {"tvldirlist -a demo data", 0, "customers.csv\n", ""},
        {"tvldirlist -a demo '' txt", 0, "hello\nreadme\n", ""},
        {"tvlstat -f", 0, "Uid         Folder       \n----------- ------------ \n0 user(s)\n", ""},
        {"echo n | tvlstop -a", 0,
         "Are you sure you wish to stop all Orlimo ZQ processes (Y/N)? :", ""},
        {"tvlstop 2147483647", 1, "", "2147483647 : Non-existent process!(3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const tvltest::Output r = tool(c.command);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_THAT(r.err, HasSubstr(c.err));
        }
    }
    // The registry file is the map's, inside sem/.
    EXPECT_TRUE(fs::exists(root_ / "sem" / "users.dat"));
    EXPECT_FALSE(fs::exists(root_ / "sem.dat"));
}

// --no-listen lays out the root and ends: no listener, status 0. The command check stays on (what
// its rules allow and refuse is in the README's examples, which a test runs).
TEST_F(RunScript, NoListenLaysOutTheRootOnly) {
    Spawn s;
    s.argv = {"/bin/bash",        SCRIPT,   "--no-setup",  "--no-build", "--build-dir",
              BUILD_DIR.string(), "--root", root_.string(), "--no-listen"};
    s.env = environment_with({{"TVLDIR", ""}});
    s.out_path = out_.string();
    s.err_path = err_.string();
    pid_t pid = spawn(s);
    EXPECT_EQ(wait_child(pid), "exit 0") << output();
    EXPECT_THAT(read_text(out_), HasSubstr("wrote in " + root_.string() + ": " + joined(LAID_OUT) + "\n"));
    EXPECT_THAT(read_text(out_), Not(HasSubstr("listening")));
    const auto config = nlohmann::json::parse(read_text(root_ / "cfg" / "configRuntime.json"));
    EXPECT_EQ(config["IsWhitelistDisabled"], false);
}

TEST(RunScriptArguments, BadArgumentsAreRefusedBeforeAnythingRuns) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {{{"--bogus"}, "scripts/run: unknown option --bogus\nusage: scripts/run"},
                 {{"-s"}, "usage: scripts/run"},
                 {{"--root"}, "usage: scripts/run"},
                 {{"--root", ""}, "usage: scripts/run"},
                 {{"-s", "0"}, "the port must be a number"},
                 {{"-s", "65536"}, "the port must be a number"},
                 {{"-s", "12ab"}, "the port must be a number"},
                 {{"--build-dir", "/nonexistent-build-dir"},
                  "scripts/run: build directory /nonexistent-build-dir does not exist"}};
    TempDir dir("tvlrun");
    for (const auto& c : cases) {
        const fs::path err = dir.path / "err";
        fs::remove(err);
        Spawn s;
        s.argv = {"/bin/bash",  SCRIPT,   "--no-setup",
                  "--no-build", "--root", (dir.path / "root").string()};
        s.argv.insert(s.argv.end(), c.args.begin(), c.args.end());
        s.env = environment_with({});
        s.err_path = err.string();
        pid_t pid = spawn(s);
        EXPECT_EQ(wait_child(pid), "exit 2") << c.args[0];
        EXPECT_THAT(read_text(err), HasSubstr(c.message)) << c.args[0];
        EXPECT_FALSE(fs::exists(dir.path / "root")) << c.args[0];
    }
}

}  // namespace
