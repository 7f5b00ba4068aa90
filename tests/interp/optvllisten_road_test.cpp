// Optvllisten over the real road to another engine server: a script run by the test engine host
// links to 127.0.0.1 through the real listener and the real launcher, which checks a real account
// and starts the interactive engine, here the UI engine host installed as "tovrel" in a bin folder
// first on PATH. In that role (without a treatment to run) it records the bytes it reads on the
// link up to the last start-up record and then closes the link, which the remote dialogue finds.
#include "interp/tvlrun_case.h"
#include "server/listen_fixture.h"

namespace {

using namespace listentest;

// The scripts of this program are run here, not through the shared table.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);

constexpr const char* ENGINE_PASSWORD = "engine-secret-7";

class Road : public ::testing::Test {
protected:
    static void SetUpTestSuite() { become_subreaper(); }
    void SetUp() override {
        for (const char* name : {"tvllisten", "tvllaunch"})
            if (!built(name)) GTEST_SKIP() << name << " is not built";
        if (geteuid() != 0) GTEST_SKIP() << "needs the superuser for a real account";
        ASSERT_TRUE(account_.ready());
        // The real launcher; the engine is the stand-in.
        stand_ins_.remove("tvllaunch");
        stand_ins_.remove("tvlfilesrv");
        // The engine stand-in is the UI engine host, which records the link under that name.
        stand_ins_.remove("tovrel");
        fs::create_symlink(TVL_UIHOST, stand_ins_.bin / "tovrel");
        tvlrun_case::lay_out(root_.path);
        fs::create_directories(root_.path / "tmp");
        fs::permissions(root_.path / "tmp", fs::perms::all | fs::perms::sticky_bit);

        port_ = free_port();
        const std::vector<std::string> env =
            environment_with({{"PATH", stand_ins_.bin.string() + ":" + BIN_DIR + ":/usr/bin:/bin"},
                              {"TVLDIR", root_.path.string()},
                              {"TVLRSN", "1"},
                              {"TVLSTUB_RECORDS", stand_ins_.records.string()},
                              {"TVLLISTEN_TRACE", "-1"},
                              {"TVLLAUNCH_TRACE", "-1"},
                              {"TVLSMD", ""}});
        listener_ = spawn_program(program("tvllisten"), {"-s", std::to_string(port_)}, env, {},
                                  "/dev/null", (root_.path / "listener.err").string());
        ASSERT_TRUE(wait_listening(port_)) << read_text(root_.path / "listener.err");
    }
    void TearDown() override {
        if (listener_ > 0) kill(listener_, SIGTERM);
        if (listener_ > 0) wait_child(listener_);
        stop_all_children();
    }

    // The bytes the stand-in read on its link, once it wrote them.
    std::string link_bytes() const {
        std::string found;
        tvltest::wait_until([&] {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(stand_ins_.records, ec)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("link.", 0) == 0 && name.find('.', 5) == std::string::npos) {
                    found = read_text(entry.path());
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Every trace the run wrote (its files), and the listener's and the launcher's (their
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

TEST_F(Road, StartUpRecordsReachTheEngineAndNoTraceHoldsThePassword) {
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    std::ofstream(root_.path / "DEMO" / "TRT" / "MAIN.src")
        << "tvlcus = \"" << account_.name << "\"\n"
        << "tvlcpw = \"" << account_.password << "\"\n"
        << "password = \"" << ENGINE_PASSWORD << "\"\n"
        << "Optvllisten \"" << host << "\" With 1, \"APP\" Using [LNK]\n";
    const tvltest::Output r = tvltest::run_shell(
        "TVLRUN_TRACE=640 " + tvlrun_case::command(root_.path, 'R',
                                                  "--folder DEMO --compile MAIN --run MAIN "
                                                  "--user bob --account " + account_.name),
        root_.path / "stderr");
    // The stand-in closes the link after the start-up records: the dialogue's read finds the
    // link ended, which ends this engine as any lost channel does, naming the read.
    EXPECT_EQ(r.status, 1) << r.err << read_text(root_.path / "listener.err");
    EXPECT_NE(r.err.find("the channel to the client ended: r_pipe read"), std::string::npos)
        << r.err;

    // The application (the Integer before it skipped), protocol, message language, engine user
    // and engine password, then the fixed records.
    EXPECT_EQ(link_bytes(), std::string("APP\n150069\nENG\nbob\n") + ENGINE_PASSWORD + "\n" +
                                std::string(5, '\n') + "5\n" + std::string(6, '\n'));
    // The engine ran under the account the launcher checked.
    std::string uid;
    for (const auto& entry : fs::directory_iterator(stand_ins_.records))
        if (entry.path().extension() == ".uid") uid = read_text(entry.path());
    EXPECT_EQ(uid, std::to_string(account_.uid));

    const std::string all = traces();
    // The launcher's trace is among them: it read the account's password.
    EXPECT_NE(all.find("Classic authentication mode"), std::string::npos) << all;
    EXPECT_NE(all.find("Send Password (ucs2) : ******"), std::string::npos) << all;
    EXPECT_EQ(all.find(account_.password), std::string::npos) << all;
    EXPECT_EQ(all.find(ENGINE_PASSWORD), std::string::npos) << all;
}

}  // namespace
