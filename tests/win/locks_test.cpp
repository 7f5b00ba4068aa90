/*
 * Exercises the Windows layer beneath the file server: byte-range locks and information about
 * share roots. Lock tests open one real file twice and lock through lk_fsq or, one level lower,
 * lockfw32, then inspect the calls and locks that the fake recorded. A lock on data bytes is
 * really placed 4 GiB higher, with a guard byte at 8 GiB held while the range is being taken.
 * Share tests call netGetInfo directly, then go through pr_fsq to see how its errors reach the
 * file server.
 */
#include "win/locks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "server/fsq.h"
#include "server/fsq_platform.h"
#include "server/security.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "win/register.h"
#include "win/winapi_fake.h"

namespace {

namespace fake = tvltest::winfake;
using namespace tvl::win;

constexpr uint64_t GIB4 = uint64_t{1} << 32;

// Two handles of one real file, opened through the file server's operations, with the Windows
// layer installed over the fake.
class LockEmulation : public ::testing::Test {
protected:
    // The file is written by a temporary stream that closes at the end of its statement, so all 64
    // dots are on disk before the two opens. Opening with NO_LOCK leaves the fake without lock
    // calls, which the tests that compare whole call lists depend on.
    void SetUp() override {
        raz_err();
        IsWhitelistDisabled = true;
        fake::reset();
        register_windows_operations(fake::api());
        Winerrno = 0;
        path_ = (root_.path() / "ranges").string();
        std::ofstream(path_, std::ios::binary) << std::string(64, '.');
        f_ = of_fsq(("@" + path_).c_str(), "r+", 0, NO_LOCK);
        g_ = of_fsq(("@" + path_).c_str(), "r+", 0, NO_LOCK);
        ASSERT_GT(f_, 0);
        ASSERT_GT(g_, 0);
    }
    // Both files are closed while the Windows operations are still installed; only then are the
    // platform operations and the global whitelist flag put back.
    void TearDown() override {
        cl_fsq(f_);
        cl_fsq(g_);
        set_fsq_platform_ops(nullptr);
        IsWhitelistDisabled = false;
        raz_err();
    }
    int fd(int file) { return fsq_entry(file)->fs_idf; }
    // lockfw32 at a position of the descriptor.
    int lock_at(int file, off_t position, int command, int length) {
        // lockfw32 takes no offset: the range starts wherever the descriptor stands, so the seek
        // decides what is locked.
        EXPECT_EQ(lseek(fd(file), position, SEEK_SET), position);
        return lockfw32(fd(file), command, length);
    }

    tvltest::TempRoot root_;
    std::string path_;
    int f_ = 0;
    int g_ = 0;
};

// Command 0 releases, 1 and 2 take the range, and 3 tests it without keeping it. The answer is 1
// for success and 0 for busy; errors are negative.
struct lock_row {
    int which;  // 0 first handle, 1 second
    int command;
    int offset;
    int length;
    int answer;  // of the file server's lock operation
};

// The rows share one lock state, so their order matters. For example, the first handle holds bytes
// 0 to 9 from the first row until the release, which is why the last row can take them.
TEST_F(LockEmulation, FileServerLockCommands) {
    const std::vector<lock_row> rows = {
        {0, 2, 0, 10, 1},   // taken
        {1, 2, 5, 10, 0},   // overlaps: busy
        {0, 1, 5, 1, 0},    // busy for the holder too
        {1, 2, 20, 10, 1},  // a free range
        {1, 3, 40, 5, 1},   // a free range tests free...
        {0, 2, 40, 5, 1},   // ...and stays free
        {1, 3, 0, 3, 0},    // a held range tests busy
        {0, 0, 0, 10, 1},   // released
        {1, 1, 0, 10, 1},   // and free for the other handle
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const lock_row& r = rows[i];
        EXPECT_EQ(lk_fsq(r.which == 0 ? f_ : g_, r.command, r.offset, r.length), r.answer)
            << "row " << i;
        EXPECT_EQ(Errtvl, 0) << "row " << i;
        EXPECT_EQ(Winerrno, 0) << "row " << i << ": the file server reads and clears it";
    }
    // Every lock lies beyond 4 GiB: the data bytes are never locked.
    for (const fake::file_lock& l : fake::fake().locks) EXPECT_GE(l.offset, GIB4);
}

TEST_F(LockEmulation, ShadowRangeAndGuardByte) {
    // Position 100 becomes 4294967296 + 100 = 4294967396. The guard at 8589934592 is taken first,
    // then the range is tried exclusively, released and taken again as shared. Flag value 3 is
    // exclusive plus fail-immediately, 1 is fail-immediately alone. Only the shared lock remains.
    ASSERT_EQ(lock_at(f_, 100, 2, 10), 0);
    EXPECT_EQ(fake::calls_of("LockFileEx"),
              (std::vector<std::string>{"3,8589934592,1", "3,4294967396,10", "1,4294967396,10"}));
    EXPECT_EQ(fake::calls_of("UnlockFileEx"),
              (std::vector<std::string>{"4294967396,10", "8589934592,1"}));
    ASSERT_EQ(fake::fake().locks.size(), 1u);
    EXPECT_FALSE(fake::fake().locks[0].exclusive);

    // Byte 105 lies inside the held range 100 to 109. The refusal is reported as EAGAIN, and the
    // failing path must give the guard back too.
    EXPECT_EQ(lock_at(g_, 105, 2, 1), -1);
    EXPECT_EQ(Winerrno, EAGAIN);
    EXPECT_EQ(fake::fake().locks.size(), 1u);  // the guard byte is free again
}

TEST_F(LockEmulation, LockedBytesStayReadableAndWritable) {
    ASSERT_EQ(lk_fsq(f_, 2, 0, 64), 1);
    ASSERT_EQ(dp_fsq(g_, 0, 8), 0);
    ASSERT_EQ(eb_fsq(g_, "written", 7), 0);
    ASSERT_EQ(vd_fsq(g_), 0);
    ASSERT_EQ(dp_fsq(f_, 0, 8), 0);
    // Zero-filled and one byte longer than the read, so the seven characters end in a terminator
    // for the string comparison.
    char buffer[8] = {};
    EXPECT_EQ(lb_fsq(f_, 7, buffer), 7);
    EXPECT_STREQ(buffer, "written");
}

// Both "busy" and "not held" make lockfw32 return -1; Winerrno separates them. EAGAIN becomes the
// answer 0 from lk_fsq, while 0 here must become a negative error.
TEST_F(LockEmulation, ReleasingARangeNotHeldFailsWithoutTheErrorVariable) {
    EXPECT_EQ(lock_at(f_, 0, 0, 10), -1);
    EXPECT_EQ(Winerrno, 0);
    EXPECT_LT(lk_fsq(f_, 0, 0, 10), 0);  // an error with the file's name, not "busy"
    EXPECT_STREQ(Errmes, path_.c_str());
    EXPECT_TRUE(fake::fake().locks.empty());
}

// The lock goes through the descriptor's position; the stream's bytes before and after it
// must still follow each other in the file.
TEST_F(LockEmulation, LockingKeepsTheStreamsPlace) {
    ASSERT_EQ(eb_fsq(f_, "abc", 3), 0) << Errmes;
    // Locking at 40 moves the descriptor. If it were left there, "def" would land at byte 40
    // instead of byte 3.
    ASSERT_EQ(lk_fsq(f_, 2, 40, 4), 1) << Errmes;
    ASSERT_EQ(eb_fsq(f_, "def", 3), 0) << Errmes;
    ASSERT_EQ(lk_fsq(f_, 0, 40, 4), 1) << Errmes;
    ASSERT_EQ(eb_fsq(f_, "ghi", 3), 0) << Errmes;
    ASSERT_EQ(vd_fsq(f_), 0);
    std::ifstream in(path_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Nine written bytes replace the first nine of the 64 dots, leaving 55.
    EXPECT_EQ(bytes, "abcdefghi" + std::string(55, '.'));
}

TEST_F(LockEmulation, BusyGuardByteIsBusy) {
    // One scripted failure with error 33, a lock violation; the next attempt reaches the fake's
    // normal behaviour and succeeds.
    fake::script("LockFileEx", {0, 33, ""});
    EXPECT_EQ(lk_fsq(f_, 2, 0, 10), 1) << "a guard busy for a moment is tried again";
    ASSERT_EQ(lk_fsq(f_, 0, 0, 10), 1);
    EXPECT_TRUE(fake::fake().locks.empty());

    // A guard byte that stays held: tried without blocking until the deadline, then busy.
    const winapi_ops& w = *fake::api();
    const auto other = reinterpret_cast<win_handle>(w._get_osfhandle(fd(g_)));
    // The second handle takes the guard byte directly through the API, bypassing the emulation, so
    // nothing releases it during the attempt below. The call list is then cleared so that only the
    // retries are counted.
    ASSERT_NE(w.LockFileEx(other, WIN_LOCKFILE_EXCLUSIVE_LOCK, GIB4 * 2, 1), 0);
    fake::fake().calls.clear();
    EXPECT_EQ(lk_fsq(f_, 2, 0, 10), 0);
    const std::vector<std::string> tries = fake::calls_of("LockFileEx");
    EXPECT_GT(tries.size(), 1u);
    for (const std::string& t : tries) EXPECT_EQ(t, "3,8589934592,1") << "never a blocking wait";
    EXPECT_EQ(fake::fake().locks.size(), 1u) << "only the other handle's guard";
}

struct range_row {
    const char* name;
    uint64_t position;
    int length;
    int result;
    int error;  // Winerrno after it
};

// The limit keeps shifted ranges below the guard byte. Ten bytes from 4294967286 end exactly at 4
// GiB and are accepted; an eleventh would be shifted onto 8589934592, the guard itself. A start at
// 4 GiB is refused even with length 0.
class LockRanges : public LockEmulation, public ::testing::WithParamInterface<range_row> {};

TEST_P(LockRanges, BeyondFourGibAreRefused) {
    const range_row& r = GetParam();
    // Seeking far past the end of the 64-byte file is allowed, so no large file is needed.
    EXPECT_EQ(lock_at(f_, static_cast<off_t>(r.position), 2, r.length), r.result);
    EXPECT_EQ(Winerrno, r.error);
    if (r.result < 0) {
        // Refusal happens before any locking call, so not even the guard is touched.
        EXPECT_TRUE(fake::calls_of("LockFileEx").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LockRanges,
    ::testing::Values(range_row{"ends_at_4gib", GIB4 - 10, 10, 0, 0},
                      range_row{"passes_4gib", GIB4 - 10, 11, -1, 22},
                      range_row{"position_at_4gib", GIB4, 0, -1, 22},
                      range_row{"position_beyond_32_bits", GIB4 * 3, 1, -1, 22},
                      range_row{"negative_length", 0, -1, -1, 22}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LockEmulation, RefusedRangeIsAnErrorOfTheFileServer) {
    EXPECT_LT(lk_fsq(f_, 2, 0, -1), 0);
    EXPECT_EQ(Errtvl, -set_vstat1(EINVAL));
    EXPECT_STREQ(Errmes, path_.c_str());
    EXPECT_LT(lk_fsq(f_, 7, 0, 1), 0);  // no such command
}

// ---- Share check

struct share_row {
    const char* name;
    const char* path;
    int item;
    const char* script;  // a call that fails, or ""
    int result;
    int64_t value;
    bool asked;  // NetShareGetInfo was called
    const char* traced;
};

class ShareCheck : public ::testing::TestWithParam<share_row> {
protected:
    void SetUp() override {
        raz_err();
        fake::reset();
        register_windows_operations(fake::api());
    }
    void TearDown() override {
        set_fsq_platform_ops(nullptr);
        raz_err();
    }
    tvltest::TempRoot root_;
};

TEST_P(ShareCheck, AnswersForShareRoots) {
    const share_row& r = GetParam();
    const auto trace = tvltest::trace_into(root_.tmp() / "trace", tvl::log::GENERAL);
    if (r.script[0] != '\0') fake::script(r.script, {r.script[0] == 'N' ? 2310 : 0, 0, ""});
    // Starts at -1 so that the 0 expected in failing rows proves the function wrote it.
    int64_t value = -1;
    EXPECT_EQ(netGetInfo(r.path, r.item, &value), r.result);
    EXPECT_EQ(value, r.value);
    if (r.result < 0) {
        // Errmes has a fixed size, so a long path is compared only up to what fits before the
        // terminator.
        EXPECT_EQ(std::string(Errmes), std::string(r.path).substr(0, sizeof Errmes - 1));
    }
    EXPECT_EQ(fake::calls_of("NetShareGetInfo").size(), r.asked ? 1u : 0u);
    EXPECT_TRUE(fake::open_handles().empty()) << "the share record is freed";
    EXPECT_TRUE(fake::fake().double_closes.empty());
    const std::string text = tvltest::trace_text(trace);
    EXPECT_NE(text.find(r.traced), std::string::npos) << text;
}

// A namespace-scope string, because its row keeps only the c_str() pointer, which must stay valid
// while the tests run.
const std::string LONG_SERVER = "\\\\" + std::string(255, 's') + "\\share";

// Results are negated error numbers, while the trace prints them positive: -20 appears as 20.
// Paths without both a server and a share are refused before NetShareGetInfo is called, but an
// item the share cannot answer, such as 8, fails only after asking. The mode 0x4000 is traced in
// decimal as 16384.
INSTANTIATE_TEST_SUITE_P(
    Rows, ShareCheck,
    ::testing::Values(
        share_row{"mode_of_share_root", "\\\\srv\\share", 1, "", 0, 0x4000, true,
                  "netGetInfo(\\\\srv\\share,1)=0 value=16384"},
        share_row{"under_the_share", "\\\\srv\\share\\dir", 1, "", 0, 0x4000, true, "=0 value"},
        share_row{"size_of_share_root", "\\\\srv\\share", 8, "", -26, 0, true, ",8)=26 value=0"},
        share_row{"drive_path", "C:\\x", 1, "", -20, 0, false, "netGetInfo(C:\\x,1)=20"},
        share_row{"two_backslashes_only", "\\\\", 1, "", -20, 0, false, "=20"},
        share_row{"three_backslashes", "\\\\\\x", 1, "", -20, 0, false, "=20"},
        share_row{"unknown_share", "\\\\srv\\other", 1, "", -20, 0, true,
                  "NetShareGetInfo(\\\\srv\\other)= 2310"},
        share_row{"invalid_descriptor", "\\\\srv\\share", 1, "IsValidSecurityDescriptor", -20, 0,
                  true, " \\\\srv\\share does not have a valid Security Descriptor."},
        share_row{"server_name_too_long", LONG_SERVER.c_str(), 1, "", -20, 0, false, "=20"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LockEmulation, FileServerInformationOfAShareRoot) {
    int64_t value = 0;
    EXPECT_EQ(pr_fsq(1, "@\\\\srv\\share", &value, 0), 0) << Errmes;
    EXPECT_EQ(value, 0x4000);
    raz_err();
    EXPECT_LT(pr_fsq(1, "@\\\\srv\\nothing", &value, 0), 0);
    EXPECT_EQ(Errtvl, 20);
    raz_err();
    // The share answers no size: that error is the answer and the one recorded.
    EXPECT_EQ(pr_fsq(8, "@\\\\srv\\share", &value, 0), -26);
    // pr_fsq also stores the negative error in the value, unlike netGetInfo, which leaves 0 there.
    EXPECT_EQ(value, -26);
    EXPECT_EQ(Errtvl, 26);
    // With the platform operations removed, the request that succeeded at the start of this test
    // must fail.
    set_fsq_platform_ops(nullptr);
    raz_err();
    EXPECT_LT(pr_fsq(1, "@\\\\srv\\share", &value, 0), 0);  // the Linux file server as before
}

}  // namespace
