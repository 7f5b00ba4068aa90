// The real road to another engine server on this machine: the real listener on a free loopback
// port and the real launcher, which checks a real account and starts the interactive engine,
// here the UI engine host installed as "tovrel" in a bin folder first on PATH. A test starts the
// listener with the environment its engine needs and reads every trace written under the root.
#pragma once

#include "interp/tvlrun_case.h"
#include "server/listen_fixture.h"

namespace listentest {

class EngineRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() { become_subreaper(); }
    // Lays out the installation and starts the listener with the environment and the changes
    // (a skip or a failure ends it early: the caller checks IsSkipped and HasFatalFailure).
    void start(const std::vector<std::pair<std::string, std::string>>& changes) {
        for (const char* name : {"tvllisten", "tvllaunch"})
            if (!built(name)) GTEST_SKIP() << name << " is not built";
        if (geteuid() != 0) GTEST_SKIP() << "needs the superuser for a real account";
        ASSERT_TRUE(account_.ready());
        // The real launcher; the engine is the UI engine host.
        stand_ins_.remove("tvllaunch");
        stand_ins_.remove("tvlfilesrv");
        stand_ins_.remove("tovrel");
        fs::create_symlink(TVL_UIHOST, stand_ins_.bin / "tovrel");
        tvlrun_case::lay_out(root_.path);
        fs::create_directories(root_.path / "tmp");
        fs::permissions(root_.path / "tmp", fs::perms::all | fs::perms::sticky_bit);
        port_ = free_port();
        std::vector<std::pair<std::string, std::string>> env = {
            {"PATH", stand_ins_.bin.string() + ":" + BIN_DIR + ":/usr/bin:/bin"},
            {"TVLDIR", root_.path.string()},
            {"TVLRSN", "1"},
            {"TVLSTUB_RECORDS", stand_ins_.records.string()},
            {"TVLSMD", ""}};
        env.insert(env.end(), changes.begin(), changes.end());
        listener_ = spawn_program(program("tvllisten"), {"-s", std::to_string(port_)},
                                  environment_with(env), {}, "/dev/null",
                                  (root_.path / "listener.err").string());
        ASSERT_TRUE(wait_listening(port_)) << read_text(root_.path / "listener.err");
    }
    void TearDown() override {
        if (listener_ > 0) kill(listener_, SIGTERM);
        if (listener_ > 0) wait_child(listener_);
        stop_all_children();
    }

    // Every trace the runs wrote (their files), and the listener's and the launcher's (their
    // standard error).
    std::string traces() const {
        std::string all = read_text(root_.path / "listener.err");
        for (const auto& entry : fs::recursive_directory_iterator(root_.path))
            if (entry.path().extension() == ".tra") all += read_text(entry.path());
        return all;
    }

    TempDir root_{"tvlroad"};
    StandIns stand_ins_;
    Account account_;
    int port_ = 0;
    pid_t listener_ = -1;
};

}  // namespace listentest
