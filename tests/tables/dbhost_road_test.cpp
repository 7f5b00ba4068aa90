// Table servers for a database host reached through its listener: the real listener, launcher and
// file server of that host (under a real account the launcher checks) give its connect string, or,
// when it has none, start the table server there. The database table-server stand-in answers on
// both sides, each with a request log of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/log.h"
#include "foundation/tvf.h"
#include "server/listen_fixture.h"
#include "support/trace_file.h"
#include "tables/qorfix.h"

namespace {

namespace fs = std::filesystem;

class DatabaseHost : public qorfix::QorStand {
protected:
    static void SetUpTestSuite() { listentest::become_subreaper(); }
    void SetUp() override {
        for (const char* name : {"tvllisten", "tvllaunch", "tvlfilesrv"})
            if (!listentest::built(name)) GTEST_SKIP() << name << " is not built";
        if (geteuid() != 0) GTEST_SKIP() << "needs the superuser for a real account";
        ASSERT_TRUE(account_.ready());
        QorStand::SetUp();
        ASSERT_EQ(ini_tvf(5), 0);
        trace_ = tvltest::trace_into(root_.tmp() / "dbhost.tra", tvl::log::GENERAL);
        // The database host's installation root and the stand-in's files there, the account's.
        for (const char* d : {"cfg", "tmp", "qor", "qor/root", "qor/root/tmp"})
            fs::create_directory(host_root_.path / d);
        fs::permissions(host_root_.path / "tmp", fs::perms::all | fs::perms::sticky_bit);
        for (const char* d : {"qor", "qor/root", "qor/root/tmp"})
            ASSERT_EQ(chown((host_root_.path / d).c_str(), account_.uid, static_cast<gid_t>(-1)), 0);
        std::ofstream(host_root_.path / "cfg" / "configRuntime.json")
            << R"({"IsWhitelistDisabled":false,"sandbox":{"directories":[{"path":")"
            << host_root_.path.string() << R"(","extensions":["*"],"writable":false}]}})";
        // The launchers switch to the account: the stand-in here and its files are its too.
        fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
        for (const auto& entry : fs::recursive_directory_iterator(root_.path() / "qor"))
            ASSERT_EQ(lchown(entry.path().c_str(), account_.uid, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chown((root_.path() / "qor").c_str(), account_.uid, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(setConnectionParameters("#", account_.name.c_str(), account_.password.c_str()), 0);
    }
    void TearDown() override {
        if (IsSkipped()) return;
        QorStand::TearDown();
        ini_tvf(0);
        tvl::log::close();
        listentest::stop_all_children();
    }

    // The database host's listener, its servers seeing CONNECTSTR as given (none when empty).
    void start_host(const std::string& connect) {
        const fs::path qor = host_root_.path / "qor";
        const std::vector<std::string> env = listentest::environment_with(
            {{"PATH", qor_.bin().string() + ":" + listentest::BIN_DIR + ":/usr/bin:/bin"},
             {"TVLDIR", host_root_.path.string()},
             {"TVLRSN", "1"},
             {"TVLSMD", ""},
             {"CONNECTSTR", connect},
             {"TVLTEST_QOR_LOG", (qor / "qor.log").string()},
             {"TVLTEST_QOR_DATA", (qor / "qor.db").string()},
             {"TVLTEST_QOR_TVLDIR", (qor / "root").string()}});
        port_ = listentest::free_port();
        const int port = port_;
        listener_ = listentest::spawn_program(listentest::program("tvllisten"), {"-s", std::to_string(port)},
                                  env, {}, "/dev/null", (host_root_.path / "listener.err").string());
        ASSERT_TRUE(listentest::wait_listening(port))
            << listentest::read_text(host_root_.path / "listener.err");
        host_ = "localhost:" + std::to_string(port);
    }
    // The frames the stand-in on the database host received.
    std::vector<tvltest::QorFrame> host_frames() const {
        return tvltest::qor_frames(host_root_.path / "qor" / "qor.log");
    }
    // The connection text of the last init request among the frames, "(none)" without one.
    static std::string init_text(const std::vector<tvltest::QorFrame>& frames) {
        std::string text = "(none)";
        for (const tvltest::QorFrame& f : frames)
            if (f.code == 0 && f.request() == 1) text = f.init_text();
        return text;
    }

    listentest::Account account_;
    listentest::TempDir host_root_{"tvldbhost"};
    std::string host_;
    int port_ = 0;
    pid_t listener_ = -1;
    fs::path trace_;
};

// The database host's file server gives its connect string: the server runs here and its init
// names the database host, the folder and the connect string, masked in the trace.
TEST_F(DatabaseHost, ItsConnectStringGoesToAServerStartedHere) {
    start_host("cs");
    const int id = serverStart(TABLE_CISAM, "", host_.c_str(), "DEMO");
    ASSERT_GT(id, 0) << Errmes << listentest::read_text(host_root_.path / "listener.err");
    // No "vproto" marker here: the text carries the version marker of an init without version.
    EXPECT_EQ(init_text(qor_.frames()), host_ + "@DEMO$cs#A");
    EXPECT_TRUE(host_frames().empty());
    const std::string trace = tvltest::trace_text(trace_);
    EXPECT_NE(trace.find("serverStart : nap = " + host_ + "@DEMO$******"), std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("$cs"), std::string::npos);
}

// Without a connect string there, the server started here is ended (request 8) and one is started
// on the database host through its listener; its init names the folder alone.
TEST_F(DatabaseHost, WithoutConnectStringTheServerRunsOnThatHost) {
    start_host("");
    const int id = serverStart(TABLE_CISAM, "", host_.c_str(), "DEMO");
    ASSERT_GT(id, 0) << Errmes << listentest::read_text(host_root_.path / "listener.err");
    EXPECT_EQ(qor_.requests(), (qorfix::Requests{8}));
    const std::vector<tvltest::QorFrame> there = host_frames();
    EXPECT_EQ(init_text(there), "DEMO");
    // The host's file server left its "vproto" marker: the version was agreed there.
    EXPECT_EQ(getProtocolVersion(id), 20);
    // Nothing the road started keeps the listener's socket: with the listener gone, nothing
    // listens on its port while the servers it started still answer.
    ASSERT_EQ(kill(listener_, SIGTERM), 0);
    EXPECT_NE(listentest::wait_child(listener_), "running");
    EXPECT_FALSE(listentest::listening_on(port_));
    EXPECT_EQ(qorfix::ask(id, TABLE_CISAM, 0, {11}), 0) << Errmes;
}

}  // namespace
