/*
 * Checks the trace logger end to end by reading back the files it writes: names, masks, rotation,
 * flushing, dumps, web frames and the refusal of planted files. The open file, the mask and the
 * five-step counter in the standard names are process-wide. TraceLog tests therefore close the log
 * around themselves and, where a file name matters, ask next_counter which number comes next. The
 * limit variables are read when a log is opened, so tests set them before that. PrivateFile tests
 * put links, pipes and foreign files where the logger wants to write and check that nothing goes
 * through them.
 */
#include "foundation/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "foundation/context.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "support/tmpdir.h"

namespace fs = std::filesystem;
namespace lg = tvl::log;

namespace {

// Scoped environment variable, restored (or unset) on destruction.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        // The old value is copied before the variable is changed, because the pointer from getenv
        // may not stay valid after setenv. had_ keeps a variable that was set but empty apart from
        // one that was unset.
        if (const char* old = getenv(name)) old_ = old;
        had_ = getenv(name) != nullptr;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

// Keeps blank lines but adds no empty entry for a final newline: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string pid() { return std::to_string(getpid()); }

class TraceLog : public ::testing::Test {
protected:
    void SetUp() override {
        lg::close();
        // With both limits unset a test gets the defaults of 2000000 records and 10000 records
        // between flushes, unless it sets its own.
        unsetenv("TVL_LOG_MAX_LINES");
        unsetenv("TVL_LOG_LINES_WITHOUT_FLUSH");
    }
    void TearDown() override { lg::close(); }

    // Path of a standard trace file opened with id 0, in which case the process id stands in the
    // name.
    fs::path standard(const std::string& name, int n) const {
        return root_.tmp() / ("zqdiary_" + name + "_" + pid() + "_" + std::to_string(n) + ".tra");
    }

    // The standard-name counter is process-wide: learn its next value by opening a probe file.
    int next_counter() {
        EXPECT_EQ(lg::open(lg::GENERAL, "probe", 0, ""), 1);
        lg::close();
        for (int n = 0; n < 5; ++n) {
            fs::path p = standard("probe", n);
            if (fs::exists(p)) {
                fs::remove(p);
                return (n + 1) % 5;
            }
        }
        ADD_FAILURE() << "probe trace file not found";
        return 0;
    }

    tvltest::TempRoot root_;
};

TEST_F(TraceLog, RotationSpreadsRecordsOverCountedFiles) {
    EnvVar trace("FDNCHECK_TRACE", "32");
    EnvVar lines("TVL_LOG_MAX_LINES", "3");
    int n = next_counter();
    config_log_by_environment("/opt/tovrel/bin/fdncheck");
    ASSERT_NE(lg::_file, nullptr);
    EXPECT_EQ(lg::_channel, 32u);
    EXPECT_EQ(lg::_max_lines_per_file, 3);
    for (int i = 1; i <= 7; ++i) lg::trace(lg::UI, "record %d", i);
    lg::close();

    // The record that reaches the limit is counted in the old file but written to the new one.
    // With a limit of 3, record 3 moves on after two records; the second file then holds record 3
    // and two more before record 6 moves on in turn.
    const std::vector<std::vector<std::string>> expected = {
        {"<channel 32>record 1", "<channel 32>record 2"},
        {"<channel 32>record 3", "<channel 32>record 4", "<channel 32>record 5"},
        {"<channel 32>record 6", "<channel 32>record 7"},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        fs::path p = standard("fdncheck", (n + static_cast<int>(i)) % 5);
        EXPECT_EQ(lines_of(tvltest::read_file(p)), expected[i]) << p;
    }
}

TEST_F(TraceLog, SixthStandardOpenReusesAndTruncatesTheFirstName) {
    int n = next_counter();
    ASSERT_EQ(lg::open(lg::UI, "cycle", 0, ""), 1);
    lg::trace(lg::UI, "first file");
    // The first open took number n, and these five take n+1 to n+5, which is n again modulo 5. Its
    // file is started afresh, so only the sixth file's record is left in it.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(lg::open(lg::UI, "cycle", 0, ""), 1);
    lg::trace(lg::UI, "sixth file");
    lg::close();
    EXPECT_EQ(tvltest::read_file(standard("cycle", n)), "<channel 32>sixth file\n");
    for (int i = 1; i < 5; ++i) EXPECT_TRUE(fs::exists(standard("cycle", (n + i) % 5)));
}

TEST_F(TraceLog, ConfigByEnvironmentReadsTheProgramVariable) {
    struct Case {
        const char* value;  // null: unset
        bool nonzero;
        lg::channel mask;   // 0: no file
    };
    // The number may have blanks and a sign before it and other text after it. It is cut to the
    // low fifteen bits: -1 gives 32767, while 98304 is 32768 + 65536 and leaves nothing, so no
    // file is opened. 99999999999 does not fit an int and counts as zero.
    const std::vector<Case> cases = {
        {"-1", true, 32767}, {"512", true, 512},   {"  +48 trailing", true, 48},
        {"98304", true, 0},  {"0", false, 0},      {nullptr, false, 0},
        {"", false, 0},      {"abc", false, 0},    {"99999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        // Both are cleared in each round; otherwise the file or the switch from the previous value
        // could make a rejected value look accepted.
        lg::close();
        g_flushContext = 0;
        // The variable's name comes from the program path: the directory and the extension are
        // dropped, the rest is put in capitals and "_TRACE" is added. The user part of the file
        // name keeps its lower case.
        EnvVar trace("FDN-CHECK_TRACE", c.value);
        config_log_by_environment("./fdn-check.bin");
        if (c.mask != 0) {
            ASSERT_NE(lg::_file, nullptr);
            EXPECT_EQ(lg::_channel, c.mask);
            EXPECT_EQ(lg::_user, "fdn-check");
            EXPECT_EQ(lg::_id, getpid());
        } else {
            EXPECT_EQ(lg::_file, nullptr);
            EXPECT_EQ(lg::_channel, 0u);
        }
        // Crash-context writing goes on for every non-zero value, even when the mask is empty.
        EXPECT_EQ(g_flushContext != 0, c.nonzero);
    }
}

TEST_F(TraceLog, RecordsCarryTheCallersChannelAndRespectTheMask) {
    int n = next_counter();
    ASSERT_EQ(lg::open(lg::GENERAL | lg::UI, "tags", 0, ""), 1);
    // One shared bit is enough for a record to pass, and the tag shows the caller's full channel,
    // 514, not the part that matched.
    lg::trace(lg::ASSIGNMENT, "assignment");  // 514 shares 512 with the mask
    lg::trace(lg::SQL, "not enabled");
    lg::trace(lg::UI, "100%% %s", "done");
    lg::close();
    lg::trace(lg::UI, "after close");
    std::string text = tvltest::read_file(standard("tags", n));
    EXPECT_NE(text.find("<channel 514>assignment\n"), std::string::npos);
    EXPECT_NE(text.find("<channel 32>100% done\n"), std::string::npos);
    EXPECT_EQ(text.find("not enabled"), std::string::npos);
    EXPECT_EQ(text.find("after close"), std::string::npos);
}

TEST_F(TraceLog, MaskZeroLeavesTheOpenFileAlone) {
    int n = next_counter();
    ASSERT_EQ(lg::open(lg::UI, "keep", 0, ""), 1);
    FILE* before = lg::_file;
    // An empty mask is turned down before anything is closed, so the running trace goes on with
    // its own file and mask.
    EXPECT_EQ(lg::open(0, "other", 0, ""), 0);
    EXPECT_EQ(lg::_file, before);
    EXPECT_EQ(lg::_channel, lg::UI);
    lg::trace(lg::UI, "still here");
    lg::close();
    EXPECT_EQ(tvltest::read_file(standard("keep", n)), "<channel 32>still here\n");
}

TEST_F(TraceLog, ReopeningWritesTheOpenRecordIntoTheOldFile) {
    int n = next_counter();
    ASSERT_EQ(lg::open(lg::GENERAL, "", 0, ""), 1);  // empty name: "unknown"
    // The open record describes the new file but is written to the old one, under the old mask, so
    // a reader of the first file can find the next. A non-zero id such as 42 replaces the process
    // id in the name.
    ASSERT_EQ(lg::open(lg::UI, "next", 42, ""), 1);
    lg::close();
    std::string old = tvltest::read_file(standard("unknown", n));
    fs::path next = root_.tmp() / ("zqdiary_next_42_" + std::to_string((n + 1) % 5) + ".tra");
    EXPECT_TRUE(fs::exists(next));
    std::string expected = "<channel 512>log open level:32 Logdir: Lognam:zqdiary_next_42_" +
                           std::to_string((n + 1) % 5) + " file:'" + next.string() +
                           "' (TVLDIR:'" + root_.path().string() + "')\n";
    EXPECT_NE(old.find(expected), std::string::npos) << old;
    EXPECT_NE(old.find("<channel 512>Log maximum number of lines:2000000\n"), std::string::npos);
    EXPECT_NE(old.find("<channel 512>Log number of lines without flush:10000\n"),
              std::string::npos);
}

TEST_F(TraceLog, RotationRecordsItselfInTheOldFile) {
    EnvVar lines("TVL_LOG_MAX_LINES", "2");
    int n = next_counter();
    ASSERT_EQ(lg::open(lg::GENERAL, "rot", 0, ""), 1);
    lg::trace(lg::GENERAL, "a");
    lg::trace(lg::GENERAL, "b");
    lg::close();
    std::string next_base = "zqdiary_rot_" + pid() + "_" + std::to_string((n + 1) % 5);
    std::vector<std::string> old = lines_of(tvltest::read_file(standard("rot", n)));
    ASSERT_GE(old.size(), 3u);
    // Counted from the end because a GENERAL trace begins with records about its own limits. "a"
    // is the first counted record; "b" reaches the limit of 2, and the reopen and open records are
    // written here before the switch.
    EXPECT_EQ(old[old.size() - 3], "<channel 512>a");
    EXPECT_EQ(old[old.size() - 2], "<channel 512>log reopen (512,rot,0,)");
    EXPECT_EQ(old.back().rfind("<channel 512>log open level:512 Logdir: Lognam:" + next_base + " ", 0),
              0u)
        << old.back();
    std::vector<std::string> next = lines_of(tvltest::read_file(standard("rot", (n + 1) % 5)));
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.back(), "<channel 512>b");
}

TEST_F(TraceLog, LimitVariablesTakeLeadingDigitsOnly) {
    struct Case {
        const char* value;
        long expected;
    };
    // Parsing stops at the first character that is not a digit, so "25lines" gives 25 while a
    // leading blank leaves no digits at all. Zero and values above 4294967295, the largest 32-bit
    // number, fall back to the default.
    const std::vector<Case> cases = {
        {"3", 3},          {"25lines", 25},       {"abc", 2000000}, {" 3", 2000000},
        {"0", 2000000},    {"4294967295", 4294967295L}, {"4294967296", 2000000},
        {"", 2000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EnvVar lines("TVL_LOG_MAX_LINES", c.value);
        EnvVar flush("TVL_LOG_LINES_WITHOUT_FLUSH", c.value);
        ASSERT_EQ(lg::open(lg::UI, "limits", 0, ""), 1);
        EXPECT_EQ(lg::_max_lines_per_file, c.expected);
        // In the table 2000000 stands for "default used"; the flush limit has a default of its
        // own, 10000, and is translated here.
        EXPECT_EQ(lg::_lines_without_flush, c.expected == 2000000 ? 10000 : c.expected);
        lg::close();
    }
}

TEST_F(TraceLog, RecordsReachTheDiskEveryNRecords) {
    EnvVar flush("TVL_LOG_LINES_WITHOUT_FLUSH", "2");
    int n = next_counter();
    // The mask leaves out GENERAL, so no records about limits are written and the file can be
    // expected to be empty after the first record.
    ASSERT_EQ(lg::open(lg::UI, "flush", 0, ""), 1);
    lg::trace(lg::UI, "one");
    EXPECT_EQ(fs::file_size(standard("flush", n)), 0u);  // still in the 64 KiB buffer
    lg::trace(lg::UI, "two");
    EXPECT_EQ(tvltest::read_file(standard("flush", n)), "<channel 32>one\n<channel 32>two\n");
}

TEST_F(TraceLog, FileAccessHeaderCountsAsFirstRecord) {
    EnvVar lines("TVL_LOG_MAX_LINES", "3");
    int n = next_counter();
    ASSERT_EQ(lg::open(lg::FILE_ACCESS, "files", 0, ""), 1);
    lg::trace(lg::FILE_ACCESS, "a");
    // The header counts as 1, "a" as 2, and "b" reaches the limit of 3 and moves to the next file.
    lg::trace(lg::FILE_ACCESS, "b");  // third record of the file: goes into the next one
    lg::close();
    const std::string header =
        "<channel 4096>;path;function;elapse;tick;misc;CLOCKS_PER_SEC:1000000;\n";
    EXPECT_EQ(tvltest::read_file(standard("files", n)), header + "<channel 4096>a\n");
    // Every file of the mask starts with the header, the rotated one included.
    EXPECT_EQ(tvltest::read_file(standard("files", (n + 1) % 5)), header + "<channel 4096>b\n");
}

TEST_F(TraceLog, HexDump) {
    int n = next_counter();
    ASSERT_EQ(lg::open(lg::GENERAL, "dump", 0, ""), 1);
    std::string letters = "ABCDEFGHIJKLMNOPQRST";
    lg::dump(lg::GENERAL, std::span(reinterpret_cast<const unsigned char*>(letters.data()),
                                    letters.size()));
    const unsigned char odd[] = {0x00, 0x1f, 0x20, 0x7f, 0xe9};
    lg::dump(lg::GENERAL, odd);
    // An empty range still writes its tag and a blank line, so the dump leaves a trace.
    lg::dump(lg::GENERAL, {});
    lg::dump(lg::SQL, odd);  // channel not enabled
    // The dump went to disk at once, before any close.
    std::string text = tvltest::read_file(standard("dump", n));
    lg::close();
    // A row shows sixteen bytes with its offset in hexadecimal, so the second row starts at
    // 00000010. Missing bytes are padded with three blanks each to keep the text column in place:
    // twelve give 36 and eleven give 33. Bytes below 0x20 appear as dots, while 0x7f and 0xe9 are
    // written as they are.
    std::string expected =
        "<channel 512>\n"
        "00000000 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 ABCDEFGHIJKLMNOP\n"
        "00000010 51 52 53 54" + std::string(36, ' ') + " QRST\n"
        "\n"
        "<channel 512>\n"
        "00000000 00 1f 20 7f e9" + std::string(33, ' ') + " .. \x7f\xe9\n"
        "\n"
        "<channel 512>\n"
        "\n";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

TEST_F(TraceLog, DumpsDoNotCountTowardsRotation) {
    EnvVar lines("TVL_LOG_MAX_LINES", "2");
    int n = next_counter();
    ASSERT_EQ(lg::open(lg::UI, "dumpcount", 0, ""), 1);
    const unsigned char byte[] = {'x'};
    // Four dumps would pass the limit of 2 if they counted. The record after them is the first one
    // counted, so no second file may appear.
    for (int i = 0; i < 4; ++i) lg::dump(lg::UI, byte);
    lg::trace(lg::UI, "first record");
    lg::close();
    std::string text = tvltest::read_file(standard("dumpcount", n));
    EXPECT_NE(text.find("<channel 32>first record\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(standard("dumpcount", (n + 1) % 5)));
}

TEST_F(TraceLog, WebFrameRecords) {
    struct Case {
        int direction, type;
        std::string data;
        int length;
        std::string expected;
    };
    // Direction 0 means received, and both 1 and 5 are shown as sent. Data is printed only when it
    // begins with '{' and ends with '}', so an array or a stray last byte turns it into "binary
    // data"; empty data prints nothing. The text is printed up to its first null byte: the five
    // bytes of "{a\0b}" pass the bracket check but show as "{a", with the full length still given.
    const std::vector<Case> cases = {
        {1, 1, "{\"a\":1}", 7, "<channel 16>Send Header    : [ len : 7, json : {\"a\":1} ]\n\n"},
        {0, 2, "[1,2]", 5, "<channel 16>Received Data part : [ len : 5, json : binary data ]\n\n"},
        {5, 3, "", 0, "<channel 16>Send Data end  : [ len : 0, json :  ]\n\n"},
        {1, 3, std::string("{a\0b}", 5), 5, "<channel 16>Send Data end  : [ len : 5, json : {a ]\n\n"},
        {1, 1, "{\"a\":1}x", 8, "<channel 16>Send Header    : [ len : 8, json : binary data ]\n\n"},
        {1, 7, "{}", 2, "<channel 16>Illegal code : 7\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        int n = next_counter();
        ASSERT_EQ(lg::open(lg::WEB, "json", 0, ""), 1);
        log_write_json(c.direction, c.type, c.data.data(), c.length);
        lg::close();
        EXPECT_EQ(tvltest::read_file(standard("json", n)), c.expected);
    }
    int n = next_counter();
    ASSERT_EQ(lg::open(lg::GENERAL, "json", 0, ""), 1);
    log_write_json(1, 1, "{}", 2);  // mask without 16
    lg::close();
    EXPECT_EQ(tvltest::read_file(standard("json", n)).find("Header"), std::string::npos);
}

TEST_F(TraceLog, LabelledNameThenStandardNamesAfterRotation) {
    fs::create_directory(root_.path() / "logs");
    EnvVar lines("TVL_LOG_MAX_LINES", "2");
    // The labelled form of open takes the mask as a variable because it can change it: it stays as
    // it was on success and becomes 0 on failure.
    lg::channel mask = lg::UI;
    ASSERT_EQ(lg::open(mask, "alice", 0, "!logs", "tovrel", "lbl", "hello there"), 1);
    EXPECT_EQ(mask, lg::UI);
    // The opening message "hello there" was the first counted record, so this one reaches the
    // limit of 2. The new file stays in the same directory but loses the timestamp and the label.
    lg::trace(lg::UI, "second");  // count 2: rotation to a standard name
    lg::close();

    std::regex labelled("\\d{17}_tovrel_32_alice_" + pid() + "_lbl_[0-4]\\.tra");
    std::regex standard_name("zqdiary_alice_" + pid() + "_[0-4]\\.tra");
    int labelled_files = 0, standard_files = 0;
    for (const auto& entry : fs::directory_iterator(root_.path() / "logs")) {
        std::string name = entry.path().filename().string();
        if (std::regex_match(name, labelled)) {
            ++labelled_files;
            EXPECT_EQ(tvltest::read_file(entry.path()), "<channel 32>hello there\n");
        } else if (std::regex_match(name, standard_name)) {
            ++standard_files;
            EXPECT_EQ(tvltest::read_file(entry.path()), "<channel 32>second\n");
        } else {
            ADD_FAILURE() << "unexpected file " << name;
        }
    }
    EXPECT_EQ(labelled_files, 1);
    EXPECT_EQ(standard_files, 1);
}

TEST_F(TraceLog, UncreatableFileLeavesTracingOff) {
    lg::channel mask = lg::UI;
    // "!nowhere" does not exist under the root.
    EXPECT_EQ(lg::open(mask, "bob", 0, "!nowhere", "tovrel", "x", "msg"), 0);
    // The caller's own mask is cleared along with the logger's, so the caller can tell from it
    // that tracing is off.
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(lg::_file, nullptr);
    EXPECT_EQ(lg::_channel, 0u);
    lg::trace(lg::UI, "skipped");  // must not crash
}

// Without an installation root a folder designation names no place: no file is made under "/".
TEST_F(TraceLog, FolderDirectoryWithoutARootOpensNothing) {
    // The root is emptied both in the environment and in the Vtvldir buffer, so "!logs" has
    // nothing to be resolved against.
    EnvVar no_root("TVLDIR", nullptr);
    Vtvldir[0] = '\0';
    EXPECT_EQ(lg::open(lg::UI, "noroot", 0, "!logs"), 0);
    EXPECT_EQ(lg::_file, nullptr);
}

TEST_F(TraceLog, StandardOutput) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(lg::open(lg::UI), 1);
    lg::trace(lg::UI, "to stdout");
    // The stream belongs to the process, so closing the trace must let go of it without closing
    // it.
    EXPECT_EQ(lg::close(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "<channel 32>to stdout\n");
    EXPECT_NE(fputs("", stdout), EOF);  // standard output is still open
}

// Trace, dump and crash files live in a directory every user can write to: a name planted there
// beforehand must never make the process write through it.
class PrivateFile : public ::testing::Test {
protected:
    // A fixed umask makes the permission check below independent of the shell that started the
    // tests; 022 takes nothing away from 0640.
    void SetUp() override { old_umask_ = umask(022); }
    void TearDown() override {
        umask(old_umask_);
        lg::close();
    }
    fs::path tmp() const { return root_.tmp(); }

    tvltest::TempRoot root_;
    mode_t old_umask_ = 0;
};

TEST_F(PrivateFile, CreatesTruncatesAndAppendsOwnFiles) {
    fs::path p = tmp() / "own.tra";
    FILE* f = lg::open_private_file(p, false);
    ASSERT_NE(f, nullptr);
    fputs("first\n", f);
    fclose(f);
    struct stat st{};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    f = lg::open_private_file(p, true);
    ASSERT_NE(f, nullptr);
    // The descriptor must close on exec, or commands started by the process would inherit the open
    // trace file.
    EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
    fputs("second\n", f);
    fclose(f);
    EXPECT_EQ(tvltest::read_file(p), "first\nsecond\n");

    f = lg::open_private_file(p, false);
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(tvltest::read_file(p), "");
}

TEST_F(PrivateFile, RefusesPlantedNames) {
    fs::path victim = root_.path() / "victim";
    {
        FILE* v = fopen(victim.c_str(), "w");
        ASSERT_NE(v, nullptr);
        fputs("precious", v);
        fclose(v);
    }
    struct Case {
        const char* what;
        void (*plant)(const fs::path& at, const fs::path& victim);
    };
    // A link that is followed would damage the victim, or create "victim.new" for the dangling
    // one. A hard link is an ordinary file to look at and differs only in its link count. A pipe
    // opened for writing without a reader would normally block, so the refusal must also come
    // without waiting.
    const std::vector<Case> cases = {
        {"symlink to a file", [](const fs::path& at, const fs::path& v) { fs::create_symlink(v, at); }},
        {"dangling symlink",
         [](const fs::path& at, const fs::path& v) { fs::create_symlink(v.string() + ".new", at); }},
        {"hard link", [](const fs::path& at, const fs::path& v) { fs::create_hard_link(v, at); }},
        {"fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both modes are tried because they would do different damage: one empties the target, the
        // other adds to it.
        for (bool append : {false, true}) {
            fs::path at = tmp() / "planted.tra";
            // Removes the planted name itself and not what a link points to, so the victim stays
            // in place for the next round.
            fs::remove(at);
            c.plant(at, victim);
            // Cleared so that the check below sees an errno set by this refusal and not one left
            // over from earlier calls.
            errno = 0;
            FILE* f = lg::open_private_file(at, append);
            EXPECT_EQ(f, nullptr);
            if (f != nullptr) fclose(f);
            EXPECT_NE(errno, 0);
            EXPECT_EQ(tvltest::read_file(victim), "precious");
            EXPECT_FALSE(fs::exists(victim.string() + ".new"));
        }
    }
}

TEST_F(PrivateFile, RefusesAFileOwnedByAnotherUser) {
    // Only root can give a file to another owner, so for an ordinary user the case cannot be set
    // up and is skipped.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    fs::path at = tmp() / "foreign.tra";
    {
        FILE* v = fopen(at.c_str(), "w");
        ASSERT_NE(v, nullptr);
        fputs("theirs", v);
        fclose(v);
    }
    ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
    // Opened without append, so a file that was wrongly accepted would also have been emptied; the
    // read that follows would show it.
    EXPECT_EQ(lg::open_private_file(at, false), nullptr);
    EXPECT_EQ(tvltest::read_file(at), "theirs");
}

TEST_F(PrivateFile, PlantedTraceNameLeavesTracingOff) {
    fs::path victim = root_.path() / "victim";
    {
        FILE* v = fopen(victim.c_str(), "w");
        ASSERT_NE(v, nullptr);
        fclose(v);
    }
    EnvVar trace("PLANTED_TRACE", "32");
    // Plant every name of the five-name cycle, so whatever the counter is, the open meets one.
    for (int n = 0; n < 5; ++n)
        fs::create_symlink(victim, tmp() / ("zqdiary_planted_" + pid() + "_" + std::to_string(n) +
                                            ".tra"));
    config_log_by_environment("planted");
    EXPECT_EQ(lg::_file, nullptr);
    EXPECT_EQ(lg::_channel, 0u);
    lg::trace(lg::UI, "nowhere");
    EXPECT_EQ(tvltest::read_file(victim), "");
}

TEST_F(PrivateFile, PlantedRotationNameEndsTracing) {
    EnvVar lines("TVL_LOG_MAX_LINES", "2");
    fs::path victim = root_.path() / "victim";
    {
        FILE* v = fopen(victim.c_str(), "w");
        ASSERT_NE(v, nullptr);
        fclose(v);
    }
    ASSERT_EQ(lg::open(lg::UI, "rotate", 0, ""), 1);
    // Every other name of the cycle is planted: the rotation cannot create its next file.
    for (int n = 0; n < 5; ++n) {
        fs::path p = tmp() / ("zqdiary_rotate_" + pid() + "_" + std::to_string(n) + ".tra");
        // The file in use already exists and is skipped, which leaves the other four names to be
        // planted. fs::exists follows links, so the victim has to be there for a planted name to
        // count as present.
        if (!fs::exists(p)) fs::create_symlink(victim, p);
    }
    lg::trace(lg::UI, "one");
    // Second counted record with a limit of 2. The next file is refused, and tracing ends there
    // rather than going on in the old file; the record after it is dropped without a crash.
    lg::trace(lg::UI, "two");  // rotation fails here
    EXPECT_EQ(lg::_file, nullptr);
    lg::trace(lg::UI, "three");
    EXPECT_EQ(tvltest::read_file(victim), "");
}

}  // namespace
