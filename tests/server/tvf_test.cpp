// Engine file handles over local files, pipes and descriptors.
#include "foundation/tvf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "server/fsq.h"
#include "support/handle_cases.h"
#include "support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

// Descriptors of this process open on `target`.
int descriptors_on(const std::string& target) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec).string() == target) ++n;
    }
    return n;
}

void write_file(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

class TvfTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ini_malloc(16384), 0);
        selad(nullptr);
        ini_nul();
        ASSERT_EQ(ini_tvf(5), 0);
        // As the shipped configuration: the sandbox lets every file and command through.
        IsWhitelistDisabled = true;
        raz_err();
    }

    void TearDown() override {
        ini_tvf(0);
        tvl::log::close();
        raz_err();
    }

    static uint32_t group(bool kept = true) {
        const uint32_t g = tvg_get(nullptr, nullptr, tvg::SEQUENTIAL_FILES, "tvftest");
        if (!kept) tvg_unkeep(g);
        return g;
    }

    // Designation of a physical path on this machine ("@" followed by the path).
    static s_chf local(const fs::path& p) {
        s_chf chf;
        getFileCanonicalPath(&chf, "", p.c_str(), "", "", "", "");
        return chf;
    }

    fs::path file(const std::string& name, const std::string& content) {
        const fs::path p = root.path() / name;
        write_file(p, content);
        return p;
    }

    int open(const fs::path& p, const char* mode, uint32_t g = 0) {
        const s_chf chf = local(p);
        return tvf_open(g != 0 ? g : group(), &chf, mode, 0, NO_LOCK);
    }

    tvltest::TempRoot root;
};

// ---- set-up and handle allocation

TEST_F(TvfTest, IniTvfRefusesMoreThanSixteen) {
    EXPECT_EQ(ini_tvf(17), -50);
    EXPECT_EQ(Errtvl, 50);
    EXPECT_EQ(getTvlmso(), 5);
}

// Each usable free handle holds one null-device descriptor; a taken handle gives its own up.
TEST_F(TvfTest, FreeHandlesReserveNullDescriptors) {
    ASSERT_EQ(ini_tvf(0), 0);
    const int base = descriptors_on("/dev/null");
    for (int n : {3, 5, 16, 2, 0}) {
        ASSERT_EQ(ini_tvf(n), 0) << n;
        EXPECT_EQ(descriptors_on("/dev/null") - base, n) << n;
        EXPECT_EQ(getTvlmso(), n);
    }
    ASSERT_EQ(ini_tvf(4), 0);
    const int h = open(file("a", "x"), "r");
    ASSERT_GT(h, 0);
    EXPECT_EQ(descriptors_on("/dev/null") - base, 3);
    const int fd = fsq_entry(Tvf[h].file)->fs_idf;
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(tvf_close(h), 0);
    EXPECT_EQ(descriptors_on("/dev/null") - base, 4);
}

TEST_F(TvfTest, ShrinkingBelowAHandleInUseIsRefused) {
    const uint32_t g = group();
    int last = 0;
    for (int i = 0; i < 4; ++i) last = open(file("f" + std::to_string(i), "x"), "r", g);
    ASSERT_EQ(last, 4);
    EXPECT_EQ(ini_tvf(3), -60);
    EXPECT_EQ(getTvlmso(), 5);
    EXPECT_EQ(tvf_fil(4), 1);
    // Shrinking to 0 closes the handles in use.
    EXPECT_EQ(ini_tvf(0), 0);
    EXPECT_EQ(U_file, 0);
    EXPECT_EQ(tvf_fil(1), 0);
}

// A group's handles are chained newest first, and closing one mends the chain.
TEST_F(TvfTest, GroupChainsItsHandlesNewestFirst) {
    const uint32_t g = group();
    const int a = open(file("a", "1"), "r", g);
    const int b = open(file("b", "2"), "r", g);
    const int c = open(file("c", "3"), "r", g);
    ASSERT_GT(c, 0);
    EXPECT_EQ(tvg_getfic(g), c);
    EXPECT_EQ(Tvf[c].next, b);
    EXPECT_EQ(Tvf[b].next, a);
    EXPECT_EQ(Tvf[a].previous, b);
    ASSERT_EQ(tvf_close(b), 0);
    EXPECT_EQ(Tvf[c].next, a);
    EXPECT_EQ(Tvf[a].previous, c);
    ASSERT_EQ(tvf_close(c), 0);
    EXPECT_EQ(tvg_getfic(g), a);
    EXPECT_EQ(Tvf[a].previous, 0);
}

// Freeing a group closes its open handles, writing their pending bytes, and releases a handle
// taken but never opened.
TEST_F(TvfTest, FreeingAGroupClosesItsHandles) {
    const int reserved = descriptors_on("/dev/null");
    const uint32_t g = group();
    const fs::path p = root.path() / "out";
    const int h = open(p, "w", g);
    ASSERT_GT(h, 0);
    ASSERT_EQ(tvf_fputs(h, "pending"), 0);
    const s_chf chf = local(root.path() / "never");
    const int taken = gt_tvf(g, &chf);
    ASSERT_GT(taken, 0);
    EXPECT_EQ(Tvf[taken].file, 0);
    EXPECT_EQ(U_file, 2);
    EXPECT_EQ(descriptors_on("/dev/null"), reserved - 2);

    ASSERT_EQ(tvg_free(g), 0);
    EXPECT_EQ(U_file, 0);
    EXPECT_EQ(tvf_fil(h), 0);
    EXPECT_EQ(tvf_fil(taken), 0);
    EXPECT_EQ(tvltest::read_file(p), "pending");
    EXPECT_EQ(descriptors_on("/dev/null"), reserved);
}

// ---- exhaustion: ini_tvf(5) and five handles in use

struct ExhaustionCase {
    const char* name;
    bool others_kept;       // groups holding handles 1 to 5
    bool default_requester; // the sixth open asks in the process's default group
    int expected;           // result of the sixth open
    bool requester_live;    // the requester's group afterwards
    bool first_group_live;  // the group of handle 1 afterwards
};

class TvfExhaustion : public TvfTest, public ::testing::WithParamInterface<ExhaustionCase> {};

TEST_P(TvfExhaustion, SixthOpen) {
    const ExhaustionCase& c = GetParam();
    std::vector<uint32_t> groups;
    for (int i = 0; i < 5; ++i) {
        groups.push_back(group(c.others_kept));
        ASSERT_EQ(open(file("f" + std::to_string(i), "x"), "r", groups.back()), i + 1);
    }
    const uint32_t requester = c.default_requester ? tvl_group() : group();
    const s_chf sixth = local(file("sixth", "y"));
    const int h = tvf_open(requester, &sixth, "r", 0, NO_LOCK);
    EXPECT_EQ(h, c.expected);
    if (c.expected < 0) {
        EXPECT_EQ(Errtvl, 60);
        EXPECT_STREQ(Errmes, sixth.canonical);
    }
    EXPECT_EQ(tvg_if(requester) != 0, c.requester_live);
    EXPECT_EQ(tvg_if(groups[0]) != 0, c.first_group_live);
    EXPECT_EQ(U_file, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TvfExhaustion,
    ::testing::Values(ExhaustionCase{"AllKept", true, false, -60, false, true},
                      ExhaustionCase{"AllKeptDefaultGroup", true, true, -60, true, true},
                      ExhaustionCase{"UnkeptGroupOfHandleOneFreed", false, false, 1, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The requester's own unkept group is not sacrificed for its own open: its new handle would
// belong to a freed group that nobody could close any more.
TEST_F(TvfTest, RequesterGroupIsNotFreedToMakeRoomForItself) {
    const uint32_t mine = group(false);
    ASSERT_EQ(open(file("mine", "x"), "r", mine), 1);
    for (int i = 2; i <= 5; ++i) ASSERT_EQ(open(file("f" + std::to_string(i), "x"), "r"), i);
    const s_chf sixth = local(file("sixth", "y"));
    EXPECT_EQ(tvf_open(mine, &sixth, "r", 0, NO_LOCK), -60);
    EXPECT_EQ(tvg_if(mine), 0);
    EXPECT_EQ(U_file, 4);
    for (int h = 1; h <= 5; ++h) {
        if (tvf_fil(h)) {
            EXPECT_NE(tvg_if(tvf_grp(h)), 0) << h;
        }
    }
}

// A failed open frees an ordinary group whole (its other handles and blocks included); in the
// default group only the new handle goes.
TEST_F(TvfTest, FailedOpenReleasesAccordingToGroup) {
    for (bool default_group : {false, true}) {
        SCOPED_TRACE(default_group);
        const uint32_t g = default_group ? tvl_group() : group();
        const int other = open(file("other", "x"), "r", g);
        ASSERT_GT(other, 0);
        ASSERT_NE(tvg_malloc(g, 100), nullptr);
        const s_chf missing = local(root.path() / "missing");
        EXPECT_EQ(tvf_open(g, &missing, "r", 0, NO_LOCK), -20);
        EXPECT_EQ(tvg_if(g) != 0, default_group);
        EXPECT_EQ(tvf_fil(other), default_group ? 1 : 0);
        EXPECT_EQ(U_file, default_group ? 1 : 0);
        tvf_close(other);
        raz_err();
    }
}

// ---- transfers

TEST_F(TvfTest, WritesAreBufferedAndTellCountsPendingBytes) {
    const fs::path p = root.path() / "ten";
    const int h = open(p, "w");
    ASSERT_GT(h, 0);
    ASSERT_EQ(tvf_fwrite(h, "0123456789", 10), 0);
    EXPECT_EQ(tvf_ftell(h), 10);
    EXPECT_EQ(fs::file_size(p), 0u);
    ASSERT_EQ(tvf_fflush(h), 0);
    EXPECT_EQ(tvltest::read_file(p), "0123456789");
    ASSERT_EQ(tvf_uput(h, "ab", ';'), 0);
    ASSERT_EQ(tvf_fputs(h, "cd"), 0);
    EXPECT_EQ(tvf_ftell(h), 15);
    ASSERT_EQ(tvf_close(h), 0);
    EXPECT_EQ(tvltest::read_file(p), "0123456789ab;cd");
}

// Writes and reads crossing the 4096-byte buffer in uneven pieces keep every byte in order.
TEST_F(TvfTest, LargeTransfersCrossTheBuffer) {
    std::string data;
    for (int i = 0; i < 10000; ++i) data += static_cast<char>('a' + i % 26);
    const fs::path p = root.path() / "big";
    int h = open(p, "w");
    for (size_t at = 0; at < data.size(); at += 3001) {
        const int n = static_cast<int>(std::min<size_t>(3001, data.size() - at));
        ASSERT_EQ(tvf_fwrite(h, data.data() + at, n), 0);
    }
    EXPECT_EQ(tvf_ftell(h), 10000);
    ASSERT_EQ(tvf_close(h), 0);
    ASSERT_EQ(tvltest::read_file(p), data);

    h = open(p, "r");
    std::string back(10000, '\0');
    char c = 0;
    ASSERT_EQ(tvf_getc(h, &c), 1);
    back[0] = c;
    ASSERT_EQ(tvf_fread(h, back.data() + 1, 4097), 4097);
    ASSERT_EQ(tvf_fread(h, back.data() + 4098, 6000), 5902);
    EXPECT_EQ(back, data);
    EXPECT_EQ(tvf_fread(h, back.data(), 10), 0);
    EXPECT_EQ(tvf_getc(h, &c), 0);
    EXPECT_EQ(tvf_ftell(h), 10000);
    EXPECT_EQ(tvf_close(h), 0);
}

TEST_F(TvfTest, UngetcNeedsAByteReadFirst) {
    const int h = open(file("u", "abcdef"), "r");
    EXPECT_EQ(tvf_ungetc(h, 'z'), -26);
    EXPECT_STREQ(Errmes, "tvf_ungetc");
    raz_err();

    char c = 0;
    ASSERT_EQ(tvf_getc(h, &c), 1);
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(tvf_ungetc(h, 'z'), 1);
    EXPECT_EQ(tvf_ftell(h), 0);
    ASSERT_EQ(tvf_getc(h, &c), 1);
    EXPECT_EQ(c, 'z');
    ASSERT_EQ(tvf_getc(h, &c), 1);
    EXPECT_EQ(c, 'b');

    // Without read-ahead (after a seek) the byte goes to the end of the buffer and is delivered
    // before the next refill.
    ASSERT_EQ(tvf_fseek(h, 4, 0), 0);
    EXPECT_EQ(tvf_ungetc(h, 'q'), 1);
    EXPECT_EQ(tvf_ftell(h), 3);
    ASSERT_EQ(tvf_getc(h, &c), 1);
    EXPECT_EQ(c, 'q');
    ASSERT_EQ(tvf_getc(h, &c), 1);
    EXPECT_EQ(c, 'e');
}

struct UgetCase {
    const char* content;
    char separator;
    int maximum;
    std::string expected;  // the bytes of the buffer up to maximum
    int count;
    int result;
};

TEST_F(TvfTest, UgetStopsAtSeparatorEndOrMaximum) {
    const std::vector<UgetCase> cases = {
        {"abcdefg", '|', 5, "abcde", 5, 1},                 // full: no terminator
        {"ab|c", '|', 10, std::string("ab\0\0\0\0\0\0\0\0", 10), 2, 1},
        {"abc", '|', 6, std::string("abc\0\0\0", 6), 3, 0},  // end of data
        {"|x", '|', 3, std::string("\0\0\0", 3), 0, 1},
    };
    for (const UgetCase& c : cases) {
        SCOPED_TRACE(c.content);
        const int h = open(file("uget", c.content), "r");
        char buffer[16];
        memset(buffer, 'X', sizeof buffer);
        int count = -1;
        EXPECT_EQ(tvf_uget(h, buffer, c.separator, c.maximum, &count), c.result);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(c.maximum)), c.expected);
        EXPECT_EQ(buffer[c.maximum], 'X');
        EXPECT_EQ(count, c.count);
        tvf_close(h);
    }
    // The separator is consumed: the next text follows it.
    const int h = open(file("uget", "ab|c"), "r");
    char buffer[8];
    int count = 0;
    tvf_uget(h, buffer, '|', 8, &count);
    EXPECT_EQ(tvf_uget(h, buffer, '|', 8, &count), 0);
    EXPECT_STREQ(buffer, "c");
    EXPECT_EQ(count, 1);
    tvf_close(h);
}

struct FgetsCase {
    const char* content;
    int size;
    const char* expected;
    int result;
};

TEST_F(TvfTest, FgetsReadsOneLineWithinSize) {
    const std::vector<FgetsCase> cases = {
        {"ab\ncd", 10, "ab\n", 1},
        {"abcdef", 3, "ab", 1},
        {"abc", 1, "", 0},
        {"abc", 10, "abc", 0},
        {"", 10, "", 0},
    };
    for (const FgetsCase& c : cases) {
        SCOPED_TRACE(std::string(c.content) + "/" + std::to_string(c.size));
        const int h = open(file("lines", c.content), "r");
        char buffer[16];
        memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(tvf_fgets(h, buffer, c.size), c.result);
        EXPECT_STREQ(buffer, c.expected);
        tvf_close(h);
    }
}

// A write after unread read-ahead lands at the logical position; a seek inside the read-ahead
// makes no system call.
TEST_F(TvfTest, ReadAheadIsGivenBackBeforeWriting) {
    const fs::path p = file("rw", "abcdef");
    const int h = open(p, "r+");
    char c = 0;
    tvf_getc(h, &c);
    tvf_getc(h, &c);
    ASSERT_EQ(c, 'b');
    FILE* stream = fsq_entry(Tvf[h].file)->fs_ptf;
    const long before = ftell(stream);
    ASSERT_EQ(tvf_fseek(h, -1, 1), 0);
    EXPECT_EQ(ftell(stream), before);
    EXPECT_EQ(tvf_ftell(h), 1);
    ASSERT_EQ(tvf_fputs(h, "X"), 0);
    EXPECT_EQ(tvf_ftell(h), 2);
    ASSERT_EQ(tvf_close(h), 0);
    EXPECT_EQ(tvltest::read_file(p), "aXcdef");
}

// Each sequence of reads, writes, seeks, tells and pushed-back bytes leaves the same bytes and
// reports the same as C stdio on a scratch copy.
TEST_F(TvfTest, SequencesMatchStdio) {
    for (const tvltest::Sequence& s : tvltest::stdio_sequences()) {
        SCOPED_TRACE(s.name);
        const tvltest::Record handle = tvltest::run_on_handle(
            s, root.path() / "handle", [&](const fs::path& p, const char* mode) { return open(p, mode); });
        EXPECT_EQ(handle, tvltest::run_on_stdio(s, root.path() / "stdio"));
        EXPECT_EQ(U_file, 0);
        raz_err();
    }
}

// Pending writes go out before a seek, so a later write does not land at the old place.
TEST_F(TvfTest, SeekSendsPendingWritesFirst) {
    const fs::path p = root.path() / "seek";
    const int h = open(p, "w");
    ASSERT_EQ(tvf_fputs(h, "hello"), 0);
    ASSERT_EQ(tvf_fseek(h, 0, 0), 0);
    ASSERT_EQ(tvf_fputs(h, "J"), 0);
    ASSERT_EQ(tvf_fseek(h, 0, 2), 0);
    ASSERT_EQ(tvf_fputs(h, "!"), 0);
    ASSERT_EQ(tvf_close(h), 0);
    EXPECT_EQ(tvltest::read_file(p), "Jello!");
}

// On a pipe the read-ahead cannot be given back: the write goes on, and the bytes written never
// come back as read data.
TEST_F(TvfTest, WriteOnPipeKeepsUnreadBytes) {
    const int h = tvf_popen(group(), "printf abc", "r", "");
    ASSERT_GT(h, 0);
    char c = 0;
    ASSERT_EQ(tvf_getc(h, &c), 1);
    ASSERT_EQ(tvf_ungetc(h, 'a'), 1);
    tvf_fputs(h, "x");  // a pipe opened for reading refuses the bytes
    raz_err();
    ASSERT_EQ(tvf_getc(h, &c), 1);
    EXPECT_EQ(c, 'a');
    ASSERT_EQ(tvf_getc(h, &c), 1);
    EXPECT_EQ(c, 'b');
    tvf_close(h);
}

TEST_F(TvfTest, UnlinkedHandleDeletesItsFileAtClose) {
    const fs::path p = root.path() / "gone";
    const int h = open(p, "w");
    ASSERT_EQ(tvf_fputs(h, "data"), 0);
    EXPECT_EQ(tvf_ulnk(h), 0);
    ASSERT_EQ(tvf_close(h), 0);
    EXPECT_FALSE(fs::exists(p));
}

// A close whose final send fails still closes the file, and reports the send's error.
TEST_F(TvfTest, CloseAfterFailedSendStillClosesTheFile) {
    const fs::path p = file("readonly", "abc");
    const int h = open(p, "r");
    const int number = Tvf[h].file;
    ASSERT_EQ(tvf_fwrite(h, "0123456789", 10), 0);  // pending, not yet sent
    // A stream opened for reading refuses the bytes (EBADF, mapped to 25); the text is the path.
    EXPECT_EQ(tvf_close(h), -25);
    EXPECT_EQ(Tvlerrno, EBADF);
    EXPECT_EQ(std::string(Errmes), p.string());
    EXPECT_EQ(fsq_entry(number), nullptr);
    EXPECT_EQ(descriptors_on(p.string()), 0);
    EXPECT_EQ(U_file, 0);
    EXPECT_EQ(tvltest::read_file(p), "abc");
}

// A send the device refuses is an error of the write or of the close; its text names the file.
TEST_F(TvfTest, WritesToAFullDeviceFail) {
    for (const tvltest::FullDeviceCase& c : tvltest::full_device_cases()) {
        SCOPED_TRACE(c.name);
        raz_err();
        const int h = open("/dev/full", "w");
        ASSERT_GT(h, 0) << Errmes;
        const std::string data(static_cast<size_t>(c.count), 'x');
        EXPECT_EQ(tvf_fwrite(h, data.data(), c.count), c.write);
        EXPECT_EQ(tvf_close(h), c.close);
        EXPECT_EQ(Errtvl, 44);
        EXPECT_STREQ(Errmes, "/dev/full");
        EXPECT_EQ(U_file, 0);
    }
}

TEST_F(TvfTest, BadHandlesAreRefusedWithTheFunctionName) {
    char c = 0;
    char buffer[8];
    int count = 0;
    const std::vector<std::pair<const char*, std::function<int(int)>>> calls = {
        {"tvf_fread", [&](int h) { return tvf_fread(h, buffer, 1); }},
        {"tvf_getc", [&](int h) { return tvf_getc(h, &c); }},
        {"tvf_fgets", [&](int h) { return tvf_fgets(h, buffer, 8); }},
        {"tvf_uget", [&](int h) { return tvf_uget(h, buffer, '|', 8, &count); }},
        {"tvf_ungetc", [&](int h) { return tvf_ungetc(h, 'a'); }},
        {"tvf_fwrite", [&](int h) { return tvf_fwrite(h, "a", 1); }},
        {"tvf_fputs", [&](int h) { return tvf_fputs(h, "a"); }},
        {"tvf_uput", [&](int h) { return tvf_uput(h, "a", ';'); }},
        {"tvf_fflush", [&](int h) { return tvf_fflush(h); }},
        {"tvf_fseek", [&](int h) { return tvf_fseek(h, 0, 0); }},
        {"tvf_ftell", [&](int h) { return tvf_ftell(h); }},
        {"tvf_lock", [&](int h) { return tvf_lock(h, 2, 0, 1); }},
        {"is_remote", [&](int h) { return is_remote(h); }},
    };
    for (int h : {0, 3, 65}) {
        for (const auto& [name, call] : calls) {
            raz_err();
            EXPECT_EQ(call(h), -26) << name << " " << h;
            EXPECT_STREQ(Errmes, name) << h;
        }
        EXPECT_EQ(tvf_close(h), 0);
        EXPECT_EQ(tvf_fil(h), 0);
        EXPECT_EQ(tvf_nom(h), nullptr);
        EXPECT_EQ(tvf_grp(h), 0u);
        EXPECT_EQ(tvf_cid(h), 0);
    }
}

// ---- pipes and descriptors

TEST_F(TvfTest, PopenReadsAndWritesLocalCommands) {
    const uint32_t g = group();
    int h = tvf_popen(g, "printf 'l1\\nl2\\n'", "r", "");
    ASSERT_GT(h, 0);
    EXPECT_EQ(U_file, 1);
    EXPECT_STREQ(Tvf[h].chf.name, "printf ");
    EXPECT_STREQ(tvf_nom(h), "");
    EXPECT_EQ(is_remote(h), 0);
    char line[16];
    EXPECT_EQ(tvf_fgets(h, line, sizeof line), 1);
    EXPECT_STREQ(line, "l1\n");
    EXPECT_EQ(tvf_fgets(h, line, sizeof line), 1);
    EXPECT_STREQ(line, "l2\n");
    EXPECT_EQ(tvf_close(h), 0);

    const fs::path p = root.path() / "piped";
    const std::string command = "cat > " + p.string();
    h = tvf_popen(g, command.c_str(), "w", nullptr);  // null host: the default connection, local
    ASSERT_GT(h, 0);
    ASSERT_EQ(tvf_fputs(h, "through the pipe"), 0);
    EXPECT_EQ(tvf_close(h), 0);
    EXPECT_EQ(tvltest::read_file(p), "through the pipe");
}

TEST_F(TvfTest, PopenCutsTheCommandTo1500Bytes) {
    const std::string command = "printf " + std::string(2000, 'a');
    const int h = tvf_popen(group(), command.c_str(), "r", "");
    ASSERT_GT(h, 0);
    std::string out(3000, '\0');
    EXPECT_EQ(tvf_fread(h, out.data(), 3000), 1500 - 7);
    tvf_close(h);
}

// A refill asks no more than the bytes wanted: a byte that has arrived is delivered while the
// writer still holds the pipe open.
TEST_F(TvfTest, ReadDoesNotWaitForAFullBuffer) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "ab\n", 3), 3);
    const int h = tvf_dopen(group(), fds[0], "r", "pipe");
    ASSERT_GT(h, 0);
    alarm(10);  // a read waiting for 4096 bytes would block here for good
    char c = 0;
    EXPECT_EQ(tvf_getc(h, &c), 1);
    EXPECT_EQ(c, 'a');
    char line[8];
    EXPECT_EQ(tvf_fgets(h, line, sizeof line), 1);
    EXPECT_STREQ(line, "b\n");
    alarm(0);
    close(fds[1]);
    tvf_close(h);
}

// A read of one byte also takes the bytes the stream holds already, and only those: a file's
// whole short content at once, a pipe's bytes that have arrived while its writer still holds it
// open, and for every one the position counts the bytes delivered alone.
TEST_F(TvfTest, OneByteReadTakesWhatTheStreamHolds) {
    const fs::path p = file("held", "abcdef");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "ab\n", 3), 3);
    for (const auto& [name, h, held] :
         std::vector<std::tuple<const char*, int, int>>{
             {"file", open(p, "r"), 6}, {"pipe", tvf_dopen(group(), fds[0], "r", "pipe"), 3}}) {
        SCOPED_TRACE(name);
        ASSERT_GT(h, 0);
        alarm(10);  // a read asking the pipe for more would block here for good
        char c = 0;
        ASSERT_EQ(tvf_getc(h, &c), 1);
        alarm(0);
        EXPECT_EQ(c, 'a');
        EXPECT_EQ(Tvf[h].fill, held);
        if (std::string(name) == "file") {
            EXPECT_EQ(tvf_ftell(h), 1);
        }
        tvf_close(h);
    }
    close(fds[1]);
}

// The byte read from the read-ahead in place is the one tvf_getc would deliver; none is taken
// before the first read, past the read-ahead, while a write waits, or from a free or bad handle.
TEST_F(TvfTest, HeldByteIsTheOneGetcWouldDeliver) {
    const fs::path p = file("heldbyte", "abc");
    const int h = open(p, "r+");
    char c = 0;
    EXPECT_EQ(tvf_held_byte(h, &c), 0);  // nothing read yet
    ASSERT_EQ(tvf_getc(h, &c), 1);
    ASSERT_EQ(tvf_held_byte(h, &c), 1);
    EXPECT_EQ(c, 'b');
    EXPECT_EQ(tvf_ftell(h), 2);
    ASSERT_EQ(tvf_fputs(h, "X"), 0);      // the write waits in the buffer
    c = 0;
    EXPECT_EQ(tvf_held_byte(h, &c), 0);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(tvf_getc(h, &c), 0);        // the write goes out; the end of the file follows
    EXPECT_EQ(tvf_held_byte(h, &c), 0);
    ASSERT_EQ(tvf_close(h), 0);
    EXPECT_EQ(tvltest::read_file(p), "abX");
    for (const int bad : {h, 0, -1, TVF_HANDLES + 1}) EXPECT_EQ(tvf_held_byte(bad, &c), 0) << bad;
}

// A lock after reads gives back what the stream held: the next read is the next byte, a write
// lands after the bytes read.
TEST_F(TvfTest, LockAfterReadsGoesOnFromTheNextByte) {
    const fs::path p = file("lockread", "abcdef");
    const int h = open(p, "r+");
    char c = 0;
    ASSERT_EQ(tvf_getc(h, &c), 1);
    ASSERT_EQ(tvf_getc(h, &c), 1);
    EXPECT_EQ(tvf_lock(h, 2, 0, 1), 1);
    EXPECT_EQ(tvf_ftell(h), 2);
    ASSERT_EQ(tvf_getc(h, &c), 1);
    EXPECT_EQ(c, 'c');
    EXPECT_EQ(tvf_lock(h, 0, 0, 1), 1);
    ASSERT_EQ(tvf_fputs(h, "X"), 0);
    ASSERT_EQ(tvf_close(h), 0);
    EXPECT_EQ(tvltest::read_file(p), "abcXef");
}

TEST_F(TvfTest, DopenWrapsADescriptor) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "xyz", 3), 3);
    close(fds[1]);
    const int h = tvf_dopen(group(), fds[0], "r", "descriptor");
    ASSERT_GT(h, 0);
    EXPECT_STREQ(Tvf[h].chf.name, "descrip");
    char buffer[8] = {};
    EXPECT_EQ(tvf_fread(h, buffer, 8), 3);
    EXPECT_STREQ(buffer, "xyz");
    EXPECT_EQ(tvf_close(h), 0);

    EXPECT_EQ(tvf_dopen(0, 0, "r", "none"), -26);
    EXPECT_STREQ(Errmes, "tvf_sopen");
}

// ---- access trace

TEST_F(TvfTest, AccessTraceRecordsOpenAndClose) {
    ASSERT_EQ(tvl::log::open("tvfaccess", tvl::log::FILE_ACCESS, "t", 1, ""), 1);
    const fs::path p = file("x", "content");
    const int h = open(p, "r");
    char buffer[8];
    tvf_fread(h, buffer, 3);
    ASSERT_EQ(tvf_close(h), 0);
    tvl::log::close();

    std::istringstream lines(tvltest::read_file(root.tmp() / "tvfaccess.tra"));
    std::string header, opened, closed;
    std::getline(lines, header);
    std::getline(lines, opened);
    std::getline(lines, closed);
    EXPECT_EQ(header, "<channel 4096>;path;function;elapse;tick;misc;CLOCKS_PER_SEC:1000000;");
    const std::string name = "@" + p.string();
    EXPECT_TRUE(std::regex_match(opened, std::regex("<channel 4096>;" + name +
                                                    ";open;[0-9]+;[0-9]+;")))
        << opened;
    EXPECT_TRUE(std::regex_match(closed, std::regex("<channel 4096>;" + name +
                                                    ";close;[0-9]+;[0-9]+;0;")))
        << closed;
}

// ---- information by designation

TEST_F(TvfTest, PermissionsAndInformationOfLocalFiles) {
    const fs::path p = file("info", "twelve bytes");
    const s_chf present = local(p);
    const s_chf missing = local(root.path() / "missing");
    EXPECT_EQ(tvf_perm(&missing), 0);
    EXPECT_EQ(Errtvl, 0);
    EXPECT_EQ(tvf_perm(&present) & 6, 6);
    EXPECT_EQ(tvf_info(&present, INFO_SIZE, 0), 12);
    EXPECT_EQ(tvf_info(&missing, INFO_SIZE, 0), -20);
    EXPECT_EQ(std::string(Errmes), "pr_fsq failed to stat " + (root.path() / "missing").string());
    raz_err();
    char out[256];
    EXPECT_EQ(tvf_path(&present, out), 1);
    EXPECT_EQ(std::string(out), p.string());
    EXPECT_EQ(tvf_path(&missing, out), 0);
}

// ---- locks between two processes

// Runs `child` in a forked process that reports through its exit status.
int in_child(const std::function<int()>& child) {
    const pid_t pid = fork();
    if (pid == 0) _exit(child());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(TvfTest, RangeLocksBetweenProcesses) {
    const fs::path p = file("locked", std::string(100, '.'));
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int h = open(p, "r+");
        const char ok = tvf_lock(h, 1, 0, 10) == 1 ? '1' : '0';
        (void)!write(ready[1], &ok, 1);
        char c;
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    const int h = open(p, "r+");
    EXPECT_EQ(tvf_lock(h, 2, 0, 10), 0);
    EXPECT_EQ(tvf_lock(h, 3, 5, 1), 0);
    EXPECT_EQ(tvf_lock(h, 2, 20, 10), 1);
    EXPECT_EQ(tvf_lock(h, 0, 20, 10), 1);
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status = 0;
    waitpid(holder, &status, 0);
    // The holder's locks went with it.
    EXPECT_EQ(tvf_lock(h, 2, 0, 10), 1);
    tvf_close(h);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

// Lock flag 3 takes a shared lock for mode "r" alone, an exclusive one for any other mode.
TEST_F(TvfTest, LockFlagFromModeBetweenProcesses) {
    const fs::path p = file("whole", "content");
    for (const auto& [mode, type] : std::vector<std::pair<const char*, int>>{
             {"r", F_RDLCK}, {"r+", F_WRLCK}, {"a", F_WRLCK}}) {
        SCOPED_TRACE(mode);
        const s_chf chf = local(p);
        const int h = tvf_open(group(), &chf, mode, 0, LOCK_FROM_MODE);
        ASSERT_GT(h, 0);
        const int seen = in_child([&] {
            const int fd = ::open(p.c_str(), O_RDWR);
            struct flock fl{};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = 0;
            fl.l_len = 0;
            if (fd < 0 || fcntl(fd, F_GETLK, &fl) != 0) return 100;
            return static_cast<int>(fl.l_type);
        });
        EXPECT_EQ(seen, type);
        ASSERT_EQ(tvf_close(h), 0);
        EXPECT_EQ(in_child([&] {
                      const int fd = ::open(p.c_str(), O_RDWR);
                      struct flock fl{};
                      fl.l_type = F_WRLCK;
                      return fcntl(fd, F_GETLK, &fl) == 0 ? static_cast<int>(fl.l_type) : 100;
                  }),
                  F_UNLCK);
    }
}

// ---- the class form

TEST_F(TvfTest, FileObjectAppliesTheHandleFunctions) {
    tvl::file f(group());
    const fs::path p = root.path() / "object";
    const s_chf chf = local(p);
    ASSERT_GT(f.open(chf, "w+", false, NO_LOCK), 0);
    ASSERT_EQ(f.uput("k", '='), 0);
    ASSERT_EQ(f.puts("v\n"), 0);
    EXPECT_EQ(f.tell(), 4);
    ASSERT_EQ(f.seek(0, 0), 0);
    char buffer[8];
    int count = 0;
    EXPECT_EQ(f.uget(buffer, '=', 8, &count), 1);
    EXPECT_STREQ(buffer, "k");
    EXPECT_EQ(f.gets(buffer, 8), 1);
    EXPECT_STREQ(buffer, "v\n");
    EXPECT_EQ(f.close(), 0);
    EXPECT_EQ(f.handle(), -1);
    EXPECT_EQ(tvl::file::permissions(&chf) & 4, 4);
    EXPECT_EQ(tvl::file::info(&chf, INFO_SIZE, 0), 4);
}

}  // namespace
