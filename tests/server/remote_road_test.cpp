// The remote file road end to end: this process opens files by host designation through the file
// handle layer; the real listener accepts, the real launcher checks a real account and switches
// to it, and the real file server does the work under that account.
#include <gtest/gtest.h>

#include "comm/channel.h"
#include "comm/hostslot.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "server/listen_fixture.h"
#include "server/security.h"

namespace {

using namespace listentest;

class RemoteRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() { become_subreaper(); }
    void SetUp() override {
        for (const char* name : {"tvllisten", "tvllaunch", "tvlfilesrv"})
            if (!built(name)) GTEST_SKIP() << name << " is not built";
        if (geteuid() != 0) GTEST_SKIP() << "needs the superuser for a real account";
        ASSERT_TRUE(account_.ready());

        // The servers' installation root: the sandbox lets them into data/, which belongs to the
        // account.
        for (const char* d : {"cfg", "tmp", "data"}) fs::create_directory(root_.path / d);
        fs::permissions(root_.path / "tmp", fs::perms::all | fs::perms::sticky_bit);
        ASSERT_EQ(chown((root_.path / "data").c_str(), account_.uid, static_cast<gid_t>(-1)), 0);
        std::ofstream(root_.path / "cfg" / "configRuntime.json")
            << R"({"IsWhitelistDisabled":false,"sandbox":{"directories":[{"path":")"
            << (root_.path / "data").string() << R"(","extensions":["*"],"writable":true}]}})";

        port_ = free_port();
        const std::vector<std::string> env = environment_with({{"PATH", BIN_DIR + ":/usr/bin:/bin"},
                                                               {"TVLDIR", root_.path.string()},
                                                               {"TVLRSN", "1"},
                                                               {"TVLLISTEN_TRACE", ""},
                                                               {"TVLLAUNCH_TRACE", ""},
                                                               {"TVLFILESRV_TRACE", ""},
                                                               {"TVLSMD", ""}});
        listener_ = spawn_program(program("tvllisten"), {"-s", std::to_string(port_)}, env, {},
                                  "/dev/null", (root_.path / "listener.err").string());
        ASSERT_TRUE(wait_listening(port_)) << read_text(root_.path / "listener.err");

        // This process: its own identity (slot 0) is the account's; files of this side are
        // outside any sandbox.
        static const bool once = [] {
            ini_malloc(16384);
            inicom("");
            return true;
        }();
        (void)once;
        selad(nullptr);
        ini_nul();
        ASSERT_EQ(ini_tvf(5), 0);
        IsWhitelistDisabled = true;
        raz_err();
        host_ = "localhost:" + std::to_string(port_);
        group_ = tvg_get(nullptr, nullptr, tvg::SEQUENTIAL_FILES, "remote road");
    }
    void TearDown() override {
        ini_tvf(0);
        IsWhitelistDisabled = false;
        stop_all_children();
    }

    s_chf designation(const std::string& file) const {
        s_chf chf;
        const std::string text = host_ + "@" + (root_.path / "data" / file).string();
        getFileCanonicalPath(&chf, "", text.c_str(), "", "", "", "");
        return chf;
    }

    TempDir root_{"tvlroad"};
    Account account_;
    int port_ = 0;
    pid_t listener_ = -1;
    std::string host_;
    uint32_t group_ = 0;
};

TEST_F(RemoteRoad, FilesWrittenAndReadUnderTheCheckedAccount) {
    ASSERT_EQ(setConnectionParameters("#", account_.name.c_str(), account_.password.c_str()), 0);
    const s_chf out = designation("road.txt");
    const int w = tvf_open(group_, &out, "w", 1, WRITE_LOCK);
    ASSERT_GT(w, 0) << Errmes << read_text(root_.path / "listener.err");
    const std::string text = "across the listener and the launcher\n";
    EXPECT_EQ(tvf_fwrite(w, text.data(), static_cast<int>(text.size())), 0);
    EXPECT_EQ(tvf_close(w), 0) << Errmes;

    // The file server ran under the account the launcher checked.
    const fs::path written = root_.path / "data" / "road.txt";
    EXPECT_EQ(read_text(written), text);
    struct stat st {};
    ASSERT_EQ(stat(written.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, account_.uid);

    const int r = tvf_open(group_, &out, "r", 1, LOCK_FROM_MODE);
    ASSERT_GT(r, 0) << Errmes;
    char line[128] = {};
    EXPECT_EQ(tvf_fgets(r, line, sizeof line), 1);
    EXPECT_EQ(line, text);
    EXPECT_EQ(tvf_close(r), 0);

    // Closing the host ends its file server; the listener goes on.
    EXPECT_EQ(tvf_cls(host_.c_str()), 0);
    EXPECT_EQ(wait_child(listener_, 0), "running");
    EXPECT_EQ(Errtvl, 0) << Errmes;
}

// A wrong password is refused by the launcher: the open fails with the launcher's record, no file
// server runs and nothing is written.
TEST_F(RemoteRoad, AWrongPasswordOpensNothing) {
    ASSERT_EQ(setConnectionParameters("#", account_.name.c_str(), "not-the-password"), 0);
    const s_chf out = designation("refused.txt");
    EXPECT_EQ(tvf_open(group_, &out, "w", 1, WRITE_LOCK), -27);
    // The launcher's record names the connection it refused.
    EXPECT_EQ(get_last_errtvl(), 27);
    EXPECT_STREQ(get_last_errmes(), ("127.0.0.1:" + account_.name + " " + account_.name).c_str());
    EXPECT_FALSE(fs::exists(root_.path / "data" / "refused.txt"));
    EXPECT_EQ(wait_child(listener_, 0), "running");
}

}  // namespace
