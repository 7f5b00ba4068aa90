// Operations by designation and by host, and the "vproto" marker.
#include "foundation/fileops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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

class Local : public ::testing::Test {
protected:
    void SetUp() override {
        selad(nullptr);
        // As the shipped configuration: the sandbox lets every file and command through.
        IsWhitelistDisabled = true;
        raz_err();
    }
    void TearDown() override {
        IsWhitelistDisabled = false;
        raz_err();
    }

    // A designation of a file under the installation root.
    s_chf designation(const std::string& relative) const {
        s_chf chf;
        getFileCanonicalPath(&chf, "", (root_.path() / relative).c_str(), "", "", "", "");
        return chf;
    }
    std::string at(const std::string& relative) const { return (root_.path() / relative).string(); }
    static void write_file(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    tvltest::TempRoot root_;
};

TEST_F(Local, MarkerIsCreatedOnce) {
    fs::path marker = root_.tmp() / "vproto";
    EXPECT_EQ(creat_vproto(), 0);
    ASSERT_TRUE(fs::exists(marker));
    EXPECT_EQ(fs::file_size(marker), 0u);
    EXPECT_EQ(Errtvl, 0);  // the "File not found" of the first look is cleared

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
    EXPECT_FALSE(fs::exists(victim));
}

TEST_F(Local, MarkerErrorsOtherThanMissingAreReturned) {
    fs::path marker = root_.tmp() / "vproto";
    fs::create_symlink(marker, marker);  // a loop: stat fails with ELOOP, not "not found"
    EXPECT_EQ(creat_vproto(), -25);
    EXPECT_EQ(Tvlerrno, ELOOP);
    EXPECT_TRUE(fs::is_symlink(marker));
}

TEST_F(Local, RightsAndInformation) {
    write_file(at("ten"), "0123456789");
    s_chf ten = designation("ten");
    s_chf none = designation("none");

    EXPECT_EQ(tvf_perm(&none), 0);
    EXPECT_EQ(Errtvl, 0);
    EXPECT_EQ(tvf_perm(&ten), geteuid() == 0 ? 7 : 6);
    EXPECT_EQ(tvf_info(&ten, INFO_SIZE, 1), 10);
    struct stat st;
    ASSERT_EQ(stat(at("ten").c_str(), &st), 0);
    EXPECT_EQ(tvf_info(&ten, INFO_MTIME, 0), st.st_mtime);
    EXPECT_EQ(tvf_info(&none, INFO_SIZE, 1), -20);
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
    EXPECT_EQ(tvf_varenv("", "FILEOPS_PASSWORD", out), 0);
    EXPECT_STREQ(out, "hunter2");
    tvl::log::close();
    unsetenv("FILEOPS_PLAIN");
    unsetenv("FILEOPS_PASSWORD");

    std::string trace = tvltest::read_file(root_.tmp() / "varenv.tra");
    EXPECT_NE(trace.find("tvf_varenv(,FILEOPS_PLAIN)='visible'"), std::string::npos) << trace;
    EXPECT_NE(trace.find("tvf_varenv(,FILEOPS_PASSWORD)='***'"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("hunter2"), std::string::npos);
}

TEST_F(Local, ApplicationFolder) {
    fs::create_directories(root_.path() / "DEMO");
    write_file(at("DEMO/.users"), "");
    Tvf[0].connection = 5;
    EXPECT_EQ(tvf_conap("", "DEMO"), 0);
    EXPECT_EQ(Tvf[0].connection, 0);

    Tvf[0].connection = 5;
    EXPECT_EQ(tvf_conap("", "NOAPP"), -73);
    EXPECT_EQ(Tvf[0].connection, 5);
    Tvf[0].connection = 0;
}

}  // namespace
