/*
 * Checks the helpers that deal with the process environment against a real shell, real files and
 * real variables: switches, ranged numbers, traced reads, command runs, file moves, the PATH
 * search, command-line splitting and temporary paths. EnvironmentTest supplies a temporary root
 * and a clean error state. Tests that check trace text call open_trace, act, and then search the
 * string close_trace returns. EnvironmentReproche builds on it with program files and a changed
 * working directory. The error globals, the command check and the working directory belong to the
 * whole process, so the fixtures set them up first and put the check and directory back
 * afterwards.
 */
#include "foundation/environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "support/scoped_env.h"
#include "support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

using tvltest::ScopedEnv;

// A fresh installation root, a clean error state and a trace file on the GENERAL channel whose
// contents the test reads back after closing it.
class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        raz_err();
        // The file layer installs the sandbox's command check at start-up; these tests run
        // commands without one.
        setCommandCheckFunction(nullptr);
    }
    void TearDown() override {
        tvl::log::close();
        setCommandCheckFunction(nullptr);
    }
    // The assertion sits in a helper, so a failed open returns only from here and the calling test
    // goes on. The name given first becomes the file name: "envtrace" is read back as
    // envtrace.tra.
    void open_trace() {
        ASSERT_EQ(tvl::log::open("envtrace", tvl::log::GENERAL, "envtest", 1, ""), 1);
    }
    // Closing comes before reading because trace records are buffered and may not be on disk yet.
    // After this call nothing more is traced until the next open_trace.
    std::string close_trace() {
        tvl::log::close();
        return tvltest::read_file(root_.tmp() / "envtrace.tra");
    }
    tvltest::TempRoot root_;
};

TEST_F(EnvironmentTest, SwitchIsEnabledOnlyForYesInAnyCase) {
    struct Case {
        const char* value;  // null: unset
        bool enabled;
    };
    // The whole value must be the three letters: a shorter, longer or padded one counts as off.
    // The value with byte 0x05 guards the case folding, since 0x05 equals the low five bits of
    // both 'E' (0x45) and 'e' (0x65), and a comparison that masked too many bits would take it for
    // "yes".
    const std::vector<Case> cases = {
        {"yes", true}, {"Yes", true}, {"YES", true}, {"yEs", true}, {"Y", false},
        {"YES ", false}, {" YES", false}, {"1", false}, {"", false}, {"no", false},
        {"YESS", false}, {"y\x05s", false}, {nullptr, false},
    };
    for (const auto& c : cases) {
        ScopedEnv env("TVLTEST_SWITCH", c.value);
        EXPECT_EQ(environment::is_variable_enabled("TVLTEST_SWITCH"), c.enabled)
            << (c.value ? c.value : "(unset)");
    }

    // The same call also leaves one record on channel 512, which gives the decision as YES or NO
    // and not the value of the variable.
    open_trace();
    {
        ScopedEnv on("TVLTEST_ON", "yes");
        ScopedEnv off("TVLTEST_OFF", "no");
        environment::is_variable_enabled("TVLTEST_ON");
        environment::is_variable_enabled("TVLTEST_OFF");
    }
    std::string trace = close_trace();
    EXPECT_NE(trace.find("<channel 512>is_variable_enabled(TVLTEST_ON) = YES\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("<channel 512>is_variable_enabled(TVLTEST_OFF) = NO\n"), std::string::npos) << trace;
}

// A numeric setting: both ends of its range pass, one past either end, more than six digits or
// anything but digits keeps the default.
TEST_F(EnvironmentTest, WholeNumberSettingKeepsItsRange) {
    struct Case {
        const char* value;  // null: unset
        int expected;
    };
    // The call below passes 7 as the default and 1 to 86400 as the range, so an expected 7 means
    // the value was rejected. The digit limit counts leading zeros: "000042" has six digits and
    // gives 42, while "0000042" has seven and falls back to 7.
    const std::vector<Case> cases = {
        {"1", 1},       {"0", 7},         {"86400", 86400}, {"86401", 7},   {"000042", 42},
        {"0000042", 7}, {"4x", 7},        {"-3", 7},        {" 5", 7},      {"", 7},
        {nullptr, 7},
    };
    for (const auto& c : cases) {
        ScopedEnv env("TVLTEST_NUMBER", c.value);
        EXPECT_EQ(environment::whole_number("TVLTEST_NUMBER", 7, 1, 86400), c.expected)
            << (c.value ? c.value : "(unset)");
    }
}

// An unset variable reads as an empty string and is not an error: Errtvl stays 0, and the record
// is still written with nothing after the equals sign.
TEST_F(EnvironmentTest, GetVariableReturnsValueOrEmptyAndTracesIt) {
    ScopedEnv set("TVLTEST_PLAIN", "hello world");
    ScopedEnv unset("TVLTEST_UNSET", nullptr);
    open_trace();
    EXPECT_EQ(environment::get_variable("TVLTEST_PLAIN"), "hello world");
    EXPECT_EQ(environment::get_variable("TVLTEST_UNSET"), "");
    std::string trace = close_trace();
    EXPECT_NE(trace.find("<channel 512>get_variable(TVLTEST_PLAIN) = hello world\n"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("<channel 512>get_variable(TVLTEST_UNSET) = \n"), std::string::npos) << trace;
    EXPECT_EQ(Errtvl, 0);
}

TEST_F(EnvironmentTest, SecretValuesAreMaskedInTheTrace) {
    struct Case {
        const char* name;
        bool masked;
    };
    // The marking words are found inside a longer name and in either case, as in "my_passwd" and
    // "PrivateKeyPath". CONNECTSTR does not work that way: "CONNECTSTRING_HINT" begins with it and
    // is still shown.
    const std::vector<Case> cases = {
        {"CONNECTSTR", true},      {"DB_PASSWORD", true}, {"my_passwd", true},
        {"API_SECRET_VALUE", true}, {"GITHUB_TOKEN", true}, {"SSH_KEY", true},
        {"PrivateKeyPath", true},  {"TVLTEST_OTHER", false}, {"CONNECTSTRING_HINT", false},
    };
    const char* value = "user/s3cr3t-value@db";
    open_trace();
    for (const auto& c : cases) {
        ScopedEnv env(c.name, value);
        EXPECT_EQ(environment::get_variable(c.name), value) << c.name;  // the caller gets it in clear
    }
    std::string trace = close_trace();
    for (const auto& c : cases) {
        std::string shown = c.masked ? "***" : value;
        // The closing newline is part of the searched text, so a record that printed the mask and
        // then more of the value would not match.
        EXPECT_NE(trace.find("get_variable(" + std::string(c.name) + ") = " + shown + "\n"),
                  std::string::npos)
            << c.name << "\n" << trace;
    }
    // Counts the value over the whole trace, which also catches a leak in some record other than
    // the one get_variable writes. Two of the nine names are unmasked, hence the 2. The search
    // resumes one byte after the last hit, so it moves forward and ends.
    size_t clear = 0;
    for (size_t p = trace.find(value); p != std::string::npos; p = trace.find(value, p + 1)) ++clear;
    EXPECT_EQ(clear, 2u) << "only the two unmasked names may show the value\n" << trace;

    EXPECT_EQ(environment::traced_value("CONNECTSTR", "x"), "***");
    EXPECT_EQ(environment::traced_value("HOME", "/root"), "/root");
}

TEST_F(EnvironmentTest, ExorsystReturnsTheExitCode) {
    struct Case {
        const char* command;
        int result;
    };
    // $$ is the shell's own process id, so the two kill commands end the shell itself and leave no
    // exit code, which is reported as 0. 127 is what the shell returns for a program it cannot
    // find; its message is sent to /dev/null to keep the test output quiet.
    const std::vector<Case> cases = {
        {"exit 3", 3}, {"exit 0", 0}, {"true", 0}, {"false", 1}, {"exit 255", 255},
        {"kill -TERM $$", 0},  // ended by a signal
        {"kill -KILL $$", 0},
        {"/nonexistent/program/xyz 2>/dev/null", 127},
    };
    for (const auto& c : cases) EXPECT_EQ(exorsyst(c.command), c.result) << c.command;
    // A non-zero exit code is a result for the caller and not an engine error, so none of the runs
    // above may touch Errtvl.
    EXPECT_EQ(Errtvl, 0);

    open_trace();
    exorsyst("exit 3");
    std::string trace = close_trace();
    EXPECT_NE(trace.find("<channel 512>exorsyst(exit 3)\n"), std::string::npos) << trace;
}

// Kept at file scope because a check receives just the command and the runner and has no test
// object to count in.
int refused_calls = 0;
// Refuses by returning without calling the runner. err_tvl records error 170 with the command as
// its text and returns -170, which exorsyst hands on to its caller.
int refuse_all(const char* command, const command_runner&) {
    ++refused_calls;
    return err_tvl(170, "%s", command);
}
// An installed check is the one that starts the command: it must call run and pass the result
// back, or nothing is executed.
int allow_all(const char* command, const command_runner& run) { return run(command); }

TEST_F(EnvironmentTest, ExorsystHonoursTheCommandCheck) {
    // The marker file exists only if the shell really ran the command, which the return value
    // alone would not prove. The single quotes keep the path one word for the shell.
    fs::path marker = root_.tmp() / "ran";
    std::string command = "touch '" + marker.string() + "'";

    setCommandCheckFunction(refuse_all);
    EXPECT_EQ(exorsyst(command.c_str()), -170);
    EXPECT_EQ(refused_calls, 1);
    EXPECT_FALSE(fs::exists(marker)) << "a refused command must not run";
    EXPECT_EQ(Errtvl, 170);

    setCommandCheckFunction(allow_all);
    EXPECT_EQ(exorsyst(command.c_str()), 0);
    EXPECT_TRUE(fs::exists(marker));

    // The allowed run above left the marker behind; without removing it the last check would pass
    // even if the command did not run.
    fs::remove(marker);
    setCommandCheckFunction(nullptr);  // no check installed: allowed
    EXPECT_EQ(exorsyst(command.c_str()), 0);
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(EnvironmentTest, MoveFileRenamesOrReportsTheSystemError) {
    fs::path from = root_.tmp() / "a.txt";
    fs::path to = root_.tmp() / "b.txt";
    std::ofstream(from) << "data";
    EXPECT_EQ(move_file(from.c_str(), to.c_str()), 0);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(tvltest::read_file(to), "data");

    // The first move took the source away, so the same call now fails. The result is the negated
    // engine code for ENOENT, the source path becomes the error text, the raw errno is kept in
    // Tvlerrno, and the target keeps its contents.
    EXPECT_EQ(move_file(from.c_str(), to.c_str()), -20);  // ENOENT
    EXPECT_EQ(Errtvl, 20);
    EXPECT_STREQ(Errmes, from.c_str());
    EXPECT_EQ(Tvlerrno, ENOENT);
    EXPECT_EQ(tvltest::read_file(to), "data");
}

// Program files in temporary directories, with the working directory moved into one of them.
class EnvironmentReproche : public EnvironmentTest {
protected:
    void SetUp() override {
        EnvironmentTest::SetUp();
        old_cwd_ = fs::current_path();
        fs::create_directories(root_.path() / "bin1");
        fs::create_directories(root_.path() / "bin2");
        fs::create_directories(root_.path() / "cwd");
        fs::current_path(root_.path() / "cwd");
    }
    // The directory is restored while the temporary root still exists. The next SetUp asks for the
    // current directory, and that fails if the process is left in one that has been removed.
    void TearDown() override {
        fs::current_path(old_cwd_);
        EnvironmentTest::TearDown();
    }
    // Writes first and sets the mode second: a 0555 file could not be opened for writing by an
    // ordinary user, and chmod gives the exact mode whatever the umask is.
    fs::path program(const std::string& dir, const std::string& name, mode_t mode) {
        fs::path p = root_.path() / dir / name;
        std::ofstream(p) << "#!/bin/sh\n";
        chmod(p.c_str(), mode);
        return p;
    }
    fs::path old_cwd_;
};

TEST_F(EnvironmentReproche, SearchesPathForAnOwnerWritableFile) {
    std::string bin1 = (root_.path() / "bin1").string();
    std::string bin2 = (root_.path() / "bin2").string();
    program("bin1", "ro", 0555);
    program("bin2", "ro", 0755);
    program("bin1", "both", 0755);
    program("bin2", "both", 0755);
    program("cwd", "here", 0644);
    program("bin2", "only_ro", 0555);

    struct Case {
        std::string path;  // PATH value
        std::string name;
        int result;
        std::string out;
    };
    // What qualifies a file is the owner's write bit and not an execute bit, so "here" with 0644
    // is found. A name without a slash is looked up along PATH, and a failed search still returns
    // 1, with an empty result. A name with a slash ignores PATH and is copied as given even if it
    // does not exist; 0 comes back only when that file exists without the write bit.
    const std::vector<Case> cases = {
        {bin1 + ":" + bin2, "both", 1, bin1 + "/both"},
        {bin2 + ":" + bin1, "both", 1, bin2 + "/both"},
        {bin1 + ":" + bin2, "ro", 1, bin2 + "/ro"},    // 0555 in bin1 does not qualify
        {bin2, "only_ro", 1, ""},                     // nothing qualifies: empty
        {bin1 + "::" + bin2, "here", 1, "./here"},     // an empty element is the current directory
        {bin1 + ":", "here", 1, "./here"},
        {"   " + bin2, "ro", 1, bin2 + "/ro"},          // leading blanks of an element skipped
        {bin1, "missing", 1, ""},
        {bin1, "./here", 1, "./here"},                  // a path is taken as it is
        {bin1, "../cwd/here", 1, "../cwd/here"},
        {bin1, "./absent", 1, "./absent"},
        {bin1, (root_.path() / "bin2/only_ro").string(), 0, ""},  // exists without the write bit
    };
    for (const auto& c : cases) {
        ScopedEnv path("PATH", c.path.c_str());
        char out[256];
        // Old text in the buffer shows that a failed search really stores an empty string and does
        // not just leave the buffer alone.
        std::strcpy(out, "junk");
        EXPECT_EQ(reproche(out, c.name.c_str()), c.result) << c.path << " / " << c.name;
        EXPECT_STREQ(out, c.out.c_str()) << c.path << " / " << c.name;
    }

    ScopedEnv nopath("PATH", nullptr);
    char out[256] = "junk";
    EXPECT_EQ(reproche(out, "both"), 1);
    EXPECT_STREQ(out, "");
}

TEST(EnvironmentCutcmd2, CutIntoWords) {
    struct Case {
        const char* line;
        int max;
        std::vector<std::string> words;
    };
    // Only blanks separate words, so "a\tb" stays whole. A quote ends at the next quote of the
    // same kind or at the end of the line, and the other kind inside it is ordinary text. The
    // limit also caps the returned count: three words with a maximum of 2 give 2. A line of blanks
    // yields one empty word, an empty line none.
    const std::vector<Case> cases = {
        {"ls \"a b\" c", 2, {"ls", "a b"}},
        {"ls \"a b\" c", 5, {"ls", "a b", "c"}},
        {"   ", 5, {""}},
        {"", 5, {}},
        {"ls", 0, {}},
        {"ls", -1, {}},
        {"  ls   -l  ", 5, {"ls", "-l"}},
        {"echo 'x \"y' z", 5, {"echo", "x \"y", "z"}},
        {"echo \"unclosed quote", 5, {"echo", "unclosed quote"}},
        {"a \"\" b", 5, {"a", "", "b"}},
        {"a\tb c", 5, {"a\tb", "c"}},
        {"one two three four", 3, {"one", "two", "three"}},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        // Leaves two null bytes after the text. The words come back as pointers, so the line has
        // to outlive them; it does, since got copies them within the same pass.
        line.push_back('\0');
        char* words[8];
        int n = cutcmd2(line.data(), words, c.max);
        // The clamp keeps the pointer range valid should the count come back negative. The largest
        // maximum in the table is 5, which fits the eight slots.
        std::vector<std::string> got(words, words + std::max(n, 0));
        EXPECT_EQ(n, static_cast<int>(c.words.size())) << c.line << " max " << c.max;
        EXPECT_EQ(got, c.words) << c.line << " max " << c.max;
    }
}

TEST(DesignationTempPath, UnderTheInstallationRootOrTmp) {
    struct Case {
        const char* tvldir;  // null: unset
        int size;
        const char* path;
    };
    // The size counts the terminator: with 8, "/opt/t/tmp/f1" keeps its first seven characters,
    // "/opt/t/", and with 1 there is room for the terminator alone. A cut path is still reported
    // as 0.
    const std::vector<Case> cases = {
        {nullptr, 64, "/tmp/f1"},
        {"/opt/t", 64, "/opt/t/tmp/f1"},
        {"/opt/t", 8, "/opt/t/"},   // cut to the size, terminator included
        {"/opt/t", 1, ""},
    };
    for (const auto& c : cases) {
        ScopedEnv env("TVLDIR", c.tvldir);
        char out[80];
        std::memset(out, 'X', sizeof out);
        EXPECT_EQ(getTempPath("f1", c.size, out), 0);
        EXPECT_STREQ(out, c.path);
        // The first byte past the stated size must be untouched. The buffer has 80 bytes so that
        // this index exists for the largest size, 64.
        EXPECT_EQ(out[c.size], 'X');
    }
}

}  // namespace
