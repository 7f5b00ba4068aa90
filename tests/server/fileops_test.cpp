// Operations by designation and by host, and the "vproto" marker.
#include "foundation/fileops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/designation.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/tvf.h"
#include "server/fsq.h"
#include "support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

// Runs the file operations inside this process against a temporary installation root, along with
// the marker, the command check, environment lookup and the application folder. A typical test
// writes files under root_, turns their names into designations, calls the operation, then
// compares both the returned status and what is on disk. The library keeps its state in globals
// (Errtvl, Tvlerrno, Tvf, IsWhitelistDisabled), so SetUp and TearDown bracket each test, and a
// test that changes Tvf restores it itself. Tests that read a trace close the log first.
class Local : public ::testing::Test {
protected:
    void SetUp() override {
        selad(nullptr);
        // As the shipped configuration: the sandbox lets every file and command through.
        IsWhitelistDisabled = true;
        raz_err();
    }
    void TearDown() override {
        // The flag is global and outlives the fixture; left true, it would open the sandbox for
        // later tests in the same process.
        IsWhitelistDisabled = false;
        raz_err();
    }

    // A designation of a file under the installation root.
    s_chf designation(const std::string& relative) const {
        // The whole path goes in one argument and the other parts stay empty. The file need not
        // exist: tests designate "none" and "missing" without creating them.
        s_chf chf;
        getFileCanonicalPath(&chf, "", (root_.path() / relative).c_str(), "", "", "", "");
        return chf;
    }
    std::string at(const std::string& relative) const { return (root_.path() / relative).string(); }
    static void write_file(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    // GoogleTest builds a new fixture object for each test, so short names such as "a" or "none"
    // cannot meet leftovers of another test.
    tvltest::TempRoot root_;
};

TEST_F(Local, MarkerIsCreatedOnce) {
    fs::path marker = root_.tmp() / "vproto";
    EXPECT_EQ(creat_vproto(), 0);
    ASSERT_TRUE(fs::exists(marker));
    EXPECT_EQ(fs::file_size(marker), 0u);
    EXPECT_EQ(Errtvl, 0);  // the "File not found" of the first look is cleared

    // Content tells a marker left alone from one made again: truncating it would lose "kept",
    // while an empty marker would look the same either way.
    write_file(marker.string(), "kept");
    EXPECT_EQ(creat_vproto(), 0);
    EXPECT_EQ(tvltest::read_file(marker), "kept");
    EXPECT_EQ(Errtvl, 0);
}

TEST_F(Local, MarkerNeverFollowsAPlantedLink) {
    fs::path marker = root_.tmp() / "vproto";
    fs::path victim = root_.path() / "victim";
    fs::create_symlink(victim, marker);  // dangling: the marker looks missing
    EXPECT_LT(creat_vproto(), 0);
    // An open with O_CREAT that followed the link would make its target, so the victim's absence
    // shows that nothing was created through it.
    EXPECT_FALSE(fs::exists(victim));
}

TEST_F(Local, MarkerErrorsOtherThanMissingAreReturned) {
    fs::path marker = root_.tmp() / "vproto";
    fs::create_symlink(marker, marker);  // a loop: stat fails with ELOOP, not "not found"
    EXPECT_EQ(creat_vproto(), -25);
    EXPECT_EQ(Tvlerrno, ELOOP);
    // is_symlink looks at the entry itself; fs::exists would try to follow the loop and fail.
    EXPECT_TRUE(fs::is_symlink(marker));
}

TEST_F(Local, RightsAndInformation) {
    write_file(at("ten"), "0123456789");
    s_chf ten = designation("ten");
    s_chf none = designation("none");

    // For rights, a missing file is an answer (0, no error), whereas tvf_info below reports it as
    // -20.
    EXPECT_EQ(tvf_perm(&none), 0);
    EXPECT_EQ(Errtvl, 0);
    // Read counts 4, write 2 and execute 1. The file has no execute bit, so its owner gets 4 + 2 =
    // 6, while the superuser is answered 7.
    EXPECT_EQ(tvf_perm(&ten), geteuid() == 0 ? 7 : 6);
    EXPECT_EQ(tvf_info(&ten, INFO_SIZE, 1), 10);
    struct stat st;
    ASSERT_EQ(stat(at("ten").c_str(), &st), 0);
    EXPECT_EQ(tvf_info(&ten, INFO_MTIME, 0), st.st_mtime);
    EXPECT_EQ(tvf_info(&none, INFO_SIZE, 1), -20);
}

// The rights are those of the account that asks: owner bits for its own file, group bits for its
// group's file (even when the others' bits give more), the others' bits otherwise. Asked by the
// nobody account (uid and gid 65534) in a child process, as another account of the host would.
TEST_F(Local, RightsOfAnotherAccount) {
    constexpr uid_t NOBODY = 65534;
    // The expected rights are the one octal digit of the mode that applies to 65534: 0750 with
    // that group gives the middle digit, 5; 0077 with that owner gives the first, 0, although the
    // other two are 7.
    const struct {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        int rights;
    } cases[] = {
        {"others_none", 0, 0, 0640, 0},       {"others_read", 0, 0, 0644, 4},
        {"others_read_write", 0, 0, 0606, 6}, {"group_read_exec", 0, NOBODY, 0750, 5},
        {"group_before_others", 0, NOBODY, 0704, 0}, {"owner_read_exec", NOBODY, 0, 0500, 5},
        {"owner_before_others", NOBODY, 0, 0077, 0},
    };
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to give files to another account";
    // The child needs search permission on the root to reach the files once it is no longer the
    // superuser.
    fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    for (const auto& c : cases) {
        write_file(at(c.name), "x");
        ASSERT_EQ(chown(at(c.name).c_str(), c.owner, c.group), 0);
        // chmod sets the exact mode; the mode given at creation is reduced by the umask.
        ASSERT_EQ(chmod(at(c.name).c_str(), c.mode), 0);
    }

    // The child sends its answers back as text, because a failed expectation recorded in a forked
    // process would not reach the parent's results.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        std::string report;
        // The group changes first: after setuid gives up the superuser, setgid would be refused.
        if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0) {
            report = "skip";
        } else {
            for (const auto& c : cases) {
                s_chf chf = designation(c.name);
                report += std::to_string(tvf_perm(&chf)) + " ";
            }
            s_chf missing = designation("missing");
            report += std::to_string(tvf_perm(&missing));
        }
        (void)!write(fds[1], report.data(), report.size());
        // _exit skips the destructors and exit handlers, which belong to the parent's run.
        _exit(0);
    }
    // While the parent held its own write end, the read loop below would never see end of file.
    close(fds[1]);
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (report == "skip") GTEST_SKIP() << "cannot switch to the nobody account";
    std::string expected;
    for (const auto& c : cases) expected += std::to_string(c.rights) + " ";
    // The table gives "0 4 6 5 0 5 0 " and the missing file adds the last "0", without a space.
    EXPECT_EQ(report, expected + "0");
}

TEST_F(Local, InformationFailureIsTraced) {
    ASSERT_EQ(tvl::log::open("fileops", tvl::log::GENERAL, "t", 0, ""), 1);
    s_chf none = designation("none");
    tvf_info(&none, INFO_SIZE, 1);
    tvl::log::close();
    std::string trace = tvltest::read_file(root_.tmp() / "fileops.tra");
    EXPECT_NE(trace.find("tvf_info(" + std::string(none.canonical) + ")=-20"), std::string::npos)
        << trace;
}

TEST_F(Local, DeleteRenameCopyMoveAnswerZero) {
    write_file(at("a"), "alpha");
    // Designations are made before b, c and d exist; each step then consumes the file the previous
    // one produced.
    s_chf a = designation("a"), b = designation("b"), c = designation("c"), d = designation("d");

    EXPECT_EQ(tvf_copy(&a, &b), 0);
    EXPECT_EQ(tvltest::read_file(at("b")), "alpha");
    EXPECT_EQ(tvf_move(&b, &c), 0);
    EXPECT_FALSE(fs::exists(at("b")));
    EXPECT_EQ(tvf_rename(&c, &d), 0);
    EXPECT_EQ(tvltest::read_file(at("d")), "alpha");
    EXPECT_EQ(tvf_eff(&d), 0);
    EXPECT_FALSE(fs::exists(at("d")));
    EXPECT_EQ(tvf_eff(&d), -20);
}

TEST_F(Local, NormaliseAndCheck) {
    s_chf chf;
    getFileCanonicalPath(&chf, "/tmp/x/..", "f", "txt", "", "", "");
    char out[256];
    EXPECT_EQ(tvf_normalize(&chf, out), 0);
    // The ".." cancels "x", leaving "/tmp", and the extension is joined to the name with a dot.
    EXPECT_STREQ(out, "/tmp/f.txt");
    EXPECT_EQ(tvf_checkpath(&chf, "w"), 1);
}

TEST_F(Local, CommandCheckFollowsTheDefaultConnection) {
    EXPECT_EQ(tvf_checkorder("", "ls"), 0);
    EXPECT_EQ(tvf_checkorder(nullptr, "ls"), 0);
    // exorsyst goes through the local check, which lets the command run.
    EXPECT_EQ(exorsyst("exit 3"), 3);
}

TEST_F(Local, EnvironmentValueAndItsTrace) {
    setenv("FILEOPS_PLAIN", "visible", 1);
    setenv("FILEOPS_PASSWORD", "hunter2", 1);
    ASSERT_EQ(tvl::log::open("varenv", tvl::log::GENERAL, "t", 0, ""), 1);
    char out[256];
    EXPECT_EQ(tvf_varenv("", "FILEOPS_PLAIN", out), 0);
    EXPECT_STREQ(out, "visible");
    // Only the trace masks the value; the caller still receives it in full.
    EXPECT_EQ(tvf_varenv("", "FILEOPS_PASSWORD", out), 0);
    EXPECT_STREQ(out, "hunter2");
    tvl::log::close();
    unsetenv("FILEOPS_PLAIN");
    unsetenv("FILEOPS_PASSWORD");

    std::string trace = tvltest::read_file(root_.tmp() / "varenv.tra");
    EXPECT_NE(trace.find("tvf_varenv(,FILEOPS_PLAIN)='visible'"), std::string::npos) << trace;
    EXPECT_NE(trace.find("tvf_varenv(,FILEOPS_PASSWORD)='***'"), std::string::npos) << trace;
    // Searching the whole trace for the value also catches it in lines other than the masked one.
    EXPECT_EQ(trace.find("hunter2"), std::string::npos);
}

TEST_F(Local, ApplicationFolder) {
    fs::create_directories(root_.path() / "DEMO");
    write_file(at("DEMO/.users"), "");
    // A nonzero start makes the change visible: success sets the connection to 0, while the
    // failure below must leave the 5 alone.
    Tvf[0].connection = 5;
    EXPECT_EQ(tvf_conap("", "DEMO"), 0);
    EXPECT_EQ(Tvf[0].connection, 0);

    Tvf[0].connection = 5;
    EXPECT_EQ(tvf_conap("", "NOAPP"), -73);
    EXPECT_EQ(Tvf[0].connection, 5);
    // TearDown does not reset this global table, so the test puts it back.
    Tvf[0].connection = 0;
}

}  // namespace
