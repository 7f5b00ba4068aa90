/*
 * Checks the directory walk on real trees in a temporary root, then the stamp file and the
 * millisecond counter. A walk takes an s_glg record: parcours passes entries to its select
 * function, has gl_ext make room in the result array, and lets its store function fill the next
 * element. The fixture supplies the store function, which also notes the array's capacity at each
 * call, so growth can be checked from outside. The record, the memory group and the error state
 * are set up afresh for each walk test; a second walk within one test needs the count set back to
 * zero.
 */
#include "foundation/dirwalk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "server/security.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"

namespace fs = std::filesystem;
namespace lg = tvl::log;

namespace {

// One stored entry: what the walk handed to the store function.
struct Stored {
    // Plain arrays, not strings: the walk allocates elements as raw memory of element_size bytes,
    // where no constructor runs.
    char root[256];
    char name[256];
    // A plain walk gives 0 even for a subdirectory, so this is not a reliable file test unless the
    // walk had a reason to find out.
    int kind;
    // Zero unless the record asks for times.
    unsigned long mtime;
    int flag;
};

// Cleared again in TearDown, so it does not outlive the fixture that owns the record.
s_glg* current = nullptr;         // the record under walk, seen by the store function
std::vector<int> capacity_seen;   // capacity at each store call
int refuse_name_starting = 0;     // the store function refuses names starting with this byte

// The walk passes the address of the next free element. Returning 0 makes the entry count, while a
// negative value leaves it out without ending the walk.
int store_entry(void* element, const char* root, const char* name, int kind, unsigned long mtime,
                int flag) {
    // Noted before the refusal below, so refused calls appear in the list too.
    if (current != nullptr) capacity_seen.push_back(current->capacity);
    if (refuse_name_starting != 0 && name[0] == refuse_name_starting) return -26;
    auto* e = static_cast<Stored*>(element);
    snprintf(e->root, sizeof e->root, "%s", root);
    snprintf(e->name, sizeof e->name, "%s", name);
    e->kind = kind;
    e->mtime = mtime;
    e->flag = flag;
    return 0;
}

// Replaces adl_sel where a test is about the walk itself and no name should be turned down by the
// standard rules.
int select_all(s_glg*, const char*, int, unsigned long) { return 1; }

class DirectoryWalk : public ::testing::Test {
protected:
    void SetUp() override {
        // A static initialiser runs once per process, so the allocator is set up by the first test
        // and not again by the later ones of this fixture.
        static const bool memory = (ini_malloc(1 << 16), true);
        (void)memory;
        group_ = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "walk");
        ASSERT_NE(group_, 0u);
        // The zeroed record means no patterns, no skipping, no recursion, no times and an empty
        // array; each test switches on what it needs.
        glg_ = {};
        glg_.group = static_cast<int>(group_);
        glg_.element_size = sizeof(Stored);
        glg_.select = adl_sel;
        glg_.store = store_entry;
        current = &glg_;
        capacity_seen.clear();
        refuse_name_starting = 0;
        raz_err();
        top_ = root_.path() / "walk";
        fs::create_directories(top_);
    }
    void TearDown() override {
        current = nullptr;
        lg::close();
        // The result array belongs to this group, which is why no test frees it.
        tvg_free(group_);
    }

    void touch(const fs::path& p) { std::ofstream(p) << "x"; }

    // A set, because the order in which a directory lists its entries is not defined. It also
    // hides duplicates, so tests that care about the number check count as well.
    std::set<std::string> stored_names() const {
        std::set<std::string> names;
        const auto* e = static_cast<const Stored*>(glg_.results);
        for (int i = 0; i < glg_.count; ++i) names.insert(e[i].name);
        return names;
    }
    // The reference points into the result array and is valid only until that array grows. A
    // missing name throws, which gtest reports as a failure of the test.
    const Stored& stored(const std::string& name) const {
        const auto* e = static_cast<const Stored*>(glg_.results);
        for (int i = 0; i < glg_.count; ++i)
            if (name == e[i].name) return e[i];
        throw std::runtime_error("not stored: " + name);
    }

    // Opened only by tests that read the trace; TearDown closes it.
    std::string trace_to_file() {
        trace_path_ = tvltest::trace_into(root_.tmp() / "walk.tra", lg::GENERAL);
        return trace_path_;
    }
    std::string trace_text() { return tvltest::trace_text(trace_path_); }

    tvltest::TempRoot root_;
    fs::path top_;
    fs::path trace_path_;
    uint32_t group_ = 0;
    s_glg glg_{};
};

// Patterns are cumulative: a name has to match every one in the list, so b.txt fails on a*
// although *.txt fits. A null list and an empty one both let all names through to the other rules.
TEST_F(DirectoryWalk, StandardSelectionRules) {
    const char* const txt_and_a[] = {"*.txt", "a*", nullptr};
    const char* const none[] = {nullptr};
    struct Case {
        const char* name;
        const char* const* patterns;
        int kind;
        unsigned char skip_files, skip_directories, extended;
        int selected;
    };
    const std::vector<Case> cases = {
        {"ab.txt", txt_and_a, 0, 0, 0, 0, 1},
        {"b.txt", txt_and_a, 0, 0, 0, 0, 0},     // fails a*
        {"ab.dat", txt_and_a, 0, 0, 0, 0, 0},    // fails *.txt
        {"ab.txt", nullptr, 0, 0, 0, 0, 1},      // no pattern list
        {"x#y.txt", none, 0, 0, 0, 0, 0},        // forbidden before the last "."
        {"xy.t#t", none, 0, 0, 0, 0, 1},         // only in the extension
        {"a.b#c.txt", none, 0, 0, 0, 0, 0},      // before the last "." even after a first one
        {"x#y", none, 0, 0, 0, 0, 0},            // no "." at all: the whole name
        {"\xe9t\xe9.txt", none, 0, 0, 0, 0, 0},  // extended characters refused...
        {"\xe9t\xe9.txt", none, 0, 0, 0, 1, 1},  // ...unless allowed
        {"\xe9t\xe9.txt", none, 0, 0, 0, 2, 0},  // only the value 1 allows them
        {"x.\xe9", none, 0, 0, 0, 0, 1},         // in the extension they pass
        {"f", none, 0, 1, 0, 0, 0},              // kind 0 with skip files
        {"f", none, 0, 0, 1, 0, 1},              // kind 0 ignores skip directories
        {"d", none, 1, 0, 1, 0, 0},              // kind 1 with skip directories
        {"d", none, 1, 1, 0, 0, 1},
        {"o", none, 2, 1, 1, 0, 1},              // other kinds are accepted
    };
    // The one record is reused, so all four settings are written for each row and nothing carries
    // over from the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        glg_.patterns = c.patterns;
        glg_.skip_files = c.skip_files;
        glg_.skip_directories = c.skip_directories;
        glg_.extended = c.extended;
        EXPECT_EQ(adl_sel(&glg_, c.name, c.kind, 0), c.selected);
    }
}

// Each character is placed before the last ".", where the rule applies. The "&" is not in the list
// and shows that punctuation as such is not refused.
TEST_F(DirectoryWalk, EveryForbiddenCharacterIsRefusedAndTraced) {
    trace_to_file();
    const std::string forbidden = "\\/:*?\"<>|@%$!#";
    for (char c : forbidden) {
        std::string name = std::string("a") + c + "b.txt";
        EXPECT_EQ(adl_sel(&glg_, name.c_str(), 0, 0), 0) << name;
    }
    EXPECT_EQ(adl_sel(&glg_, "a&b.txt", 0, 0), 1);
    const std::string text = trace_text();
    // 35 is the character code of "#". The trace line quotes the complete list, so a change to the
    // list changes this text too.
    EXPECT_NE(text.find("parcours file rejected (forbidden character 35 found from list " +
                        forbidden + " in file): a#b.txt"),
              std::string::npos);
    EXPECT_NE(text.find("parcours file accepted : a&b.txt"), std::string::npos);
}

TEST_F(DirectoryWalk, SelectsWithPatternsAndStoresTheWalkRoot) {
    // Each of the names left out fails for one reason: b.txt on a*, ab.dat on *.txt, and a#c.txt
    // on its forbidden character. The subdirectory is called asub.txt so that it passes both
    // patterns.
    for (const char* name : {"ab.txt", "b.txt", "ac.txt", "a#c.txt", "ab.dat"}) touch(top_ / name);
    fs::create_directory(top_ / "asub.txt");
    touch(top_ / "asub.txt" / "ainner.txt");
    const char* const patterns[] = {"*.txt", "a*", nullptr};
    glg_.patterns = patterns;
    glg_.store_flag = 7;

    ASSERT_EQ(parcours(top_.c_str(), &glg_), 0);
    // Not recursive: the subdirectory is an entry (of kind 0) but is not entered.
    EXPECT_EQ(stored_names(), (std::set<std::string>{"ab.txt", "ac.txt", "asub.txt"}));
    const Stored& sub = stored("asub.txt");
    EXPECT_EQ(sub.kind, 0);
    EXPECT_EQ(sub.flag, 7);
    EXPECT_STREQ(sub.root, top_.c_str());
    EXPECT_EQ(sub.mtime, 0u);  // times not asked

    // The walk appends at count, so without this the first results would remain in front of the
    // new ones. The array and its capacity are kept and used again.
    glg_.count = 0;
    glg_.recursive = 1;
    ASSERT_EQ(parcours(top_.c_str(), &glg_), 0);
    EXPECT_EQ(stored_names(), (std::set<std::string>{"ab.txt", "ac.txt", "asub.txt", "ainner.txt"}));
    EXPECT_STREQ(stored("ainner.txt").root, top_.c_str());  // the root given, not the subdirectory
}

// Skipping directories only keeps them out of the results; the walk still enters them, which is
// why "inner" appears while "dir" does not.
TEST_F(DirectoryWalk, SkipFlagsTimesAndLinks) {
    touch(top_ / "file");
    fs::create_directory(top_ / "dir");
    touch(top_ / "dir" / "inner");
    fs::create_directory(root_.path() / "elsewhere");
    touch(root_.path() / "elsewhere" / "outside");
    fs::create_directory_symlink(root_.path() / "elsewhere", top_ / "link");
    // The first element is the access time, the second the modification time, which the walk
    // reports.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (top_ / "file").c_str(), times, 0), 0);

    // With this function no entry is refused by selection, so the skip flags tested below must be
    // applied by the walk itself.
    glg_.select = select_all;
    glg_.recursive = 1;
    glg_.with_times = 1;
    ASSERT_EQ(parcours(top_.c_str(), &glg_), 0);
    // The linked directory is listed but not followed.
    EXPECT_EQ(stored_names(), (std::set<std::string>{"file", "dir", "inner", "link"}));
    EXPECT_EQ(stored("file").mtime, 1000000000u);

    struct Case {
        unsigned char skip_files, skip_directories;
        std::set<std::string> names;
    };
    const std::vector<Case> cases = {
        {1, 0, {"dir", "link"}},           // the link leads to a directory
        {0, 1, {"file", "inner"}},
        {1, 1, {}},
    };
    for (const Case& c : cases) {
        glg_.count = 0;
        glg_.skip_files = c.skip_files;
        glg_.skip_directories = c.skip_directories;
        ASSERT_EQ(parcours(top_.c_str(), &glg_), 0);
        EXPECT_EQ(stored_names(), c.names) << int(c.skip_files) << int(c.skip_directories);
    }
}

// 65 files are one more than the first allocation of 64 holds, so exactly one growth is needed: 64
// + 64 = 128. The refused entry makes a 66th store call but is not counted.
TEST_F(DirectoryWalk, ArrayGrowsBy64AndARefusedStoreIsNotCounted) {
    for (int i = 0; i < 65; ++i) touch(top_ / ("f" + std::to_string(i)));
    touch(top_ / "zrefused");
    refuse_name_starting = 'z';
    ASSERT_EQ(parcours(top_.c_str(), &glg_), 0);
    EXPECT_EQ(glg_.count, 65);
    EXPECT_EQ(glg_.capacity, 128);
    // Room is made before every store call: the first 64 calls see 64 elements; the last call,
    // with 64 or more entries stored, sees the array grown to 128.
    ASSERT_EQ(capacity_seen.size(), 66u);
    // The 65th call is left unchecked because its view depends on directory order: it sees 128
    // when 64 entries are stored before it, but still 64 when the refused name was among the
    // earlier calls.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(capacity_seen[i], 64) << i;
    EXPECT_EQ(capacity_seen.back(), 128);
    EXPECT_EQ(stored_names().count("zrefused"), 0u);
}

// With no store function nothing needs room, so the array is not allocated, and the walk serves to
// count the selected entries.
TEST_F(DirectoryWalk, WithoutStoreFunctionEntriesAreOnlyCounted) {
    for (const char* name : {"a", "b", "c"}) touch(top_ / name);
    glg_.store = nullptr;
    ASSERT_EQ(parcours(top_.c_str(), &glg_), 0);
    EXPECT_EQ(glg_.count, 3);
    EXPECT_EQ(glg_.capacity, 0);
    EXPECT_EQ(glg_.results, nullptr);
}

// The array grows by 64, or by count - capacity + 1 if that is more. For capacity 10 and count 100
// this is 91, giving 101, just enough for the element at index 100.
TEST_F(DirectoryWalk, GrowthSizes) {
    struct Case {
        int capacity, count, after;
    };
    const std::vector<Case> cases = {
        {0, 0, 64},      // first allocation
        {64, 10, 64},    // room left: nothing happens
        {64, 64, 128},
        {10, 100, 101},  // more than 64 missing: grows by count - capacity + 1
    };
    for (const Case& c : cases) {
        glg_.capacity = c.capacity;
        glg_.count = c.count;
        // The old array has to exist at its stated capacity, since growing starts from it;
        // capacity 0 goes with a null pointer.
        glg_.results = c.capacity > 0 ? tvg_malloc(group_, c.capacity * sizeof(Stored)) : nullptr;
        ASSERT_EQ(gl_ext(&glg_), 0);
        EXPECT_EQ(glg_.capacity, c.after) << c.capacity << "/" << c.count;
        ASSERT_NE(glg_.results, nullptr);
        // The whole new capacity is usable.
        memset(glg_.results, 0, static_cast<size_t>(glg_.capacity) * sizeof(Stored));
    }
}

// A missing root counts as a directory without entries, not as a failure, with or without
// recursion. The error 27 set beforehand must be gone, so a caller does not mistake an old error
// for one of this walk.
TEST_F(DirectoryWalk, MissingRootIsAnEmptyWalkAndClearsTheErrorState) {
    err_tvl(27, "earlier");
    EXPECT_EQ(parcours((top_ / "missing").c_str(), &glg_), 0);
    EXPECT_EQ(glg_.count, 0);
    EXPECT_EQ(Errtvl, 0);
    glg_.recursive = 1;
    EXPECT_EQ(parcours((top_ / "missing").c_str(), &glg_), 0);
    EXPECT_EQ(glg_.count, 0);
}

// Root reads every directory, so the refusal needs another account: the walk runs in a child
// process that drops to nobody and reports through a pipe.
TEST_F(DirectoryWalk, UnreadableSubdirectoryStopsARecursiveWalk) {
    touch(top_ / "a.txt");
    fs::create_directory(top_ / "locked");
    touch(top_ / "locked" / "hidden.txt");
    // The other account needs read and search rights on both upper directories to get as far as
    // "locked", which alone stays closed to it.
    fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::others_read |
                                      fs::perms::others_exec);
    fs::permissions(top_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(top_ / "locked", fs::perms::owner_all);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        char report[512];
        // The group goes first: once the user is changed, the process no longer has the right to
        // change its group. Either call fails when the tests do not run as root, and the parent
        // then skips the test.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            int n = snprintf(report, sizeof report, "skip");
            (void)!write(fds[1], report, static_cast<size_t>(n));
            _exit(0);
        }
        glg_.select = select_all;
        glg_.recursive = 1;
        int status = parcours(top_.c_str(), &glg_);
        std::string names;
        for (const std::string& n : stored_names()) names += n + ",";
        int n = snprintf(report, sizeof report, "%d|%d|%s|%s", status, Errtvl, Errmes,
                         names.c_str());
        (void)!write(fds[1], report, static_cast<size_t>(n));
        // _exit, so that the child neither runs the rest of the test program nor destroys the
        // fixture, which would remove the tree the parent still uses.
        _exit(0);
    }
    // The parent must close its own write end, or the read below would wait for ever if the child
    // died without a report. As it is, read then returns 0 and the check on n fails.
    close(fds[1]);
    char buffer[512] = {};
    ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ASSERT_GT(n, 0);
    std::string report(buffer);
    if (report == "skip") GTEST_SKIP() << "cannot switch to the nobody account";
    // The report has the form status|Errtvl|Errmes|names; this takes the text before the second
    // bar, so the result -20 and the error 20 are checked together.
    EXPECT_EQ(report.substr(0, report.find("|", report.find("|") + 1)), "-20|20");
    EXPECT_NE(report.find("|parcours failed with Permission denied|"), std::string::npos);
    // The entry of the locked directory itself was stored before the walk tried to enter it.
    EXPECT_NE(report.find("locked,"), std::string::npos);
    EXPECT_EQ(report.find("hidden.txt"), std::string::npos);
}

// The sandbox is switched off: these tests are about the stamp file, not the path check.
class Timestamp : public ::testing::Test {
protected:
    // The root member already exists, so selad enters the temporary directory as the installation
    // root. The DEMO folder is created here because writeTimestamp fails when the folder is
    // missing.
    void SetUp() override {
        static const bool memory = (ini_malloc(1 << 16), ini_nul(), true);
        (void)memory;
        ASSERT_EQ(ini_tvf(5), 0);
        selad(nullptr);
        raz_err();
        IsWhitelistDisabled = true;
        fs::create_directory(root_.path() / "DEMO");
        trace_path_ = tvltest::trace_into(root_.tmp() / "timestamp.tra", lg::GENERAL);
    }
    // The whitelist flag is global and would otherwise stay off for the tests that follow.
    void TearDown() override {
        lg::close();
        IsWhitelistDisabled = false;
    }
    std::string trace_text() { return tvltest::trace_text(trace_path_); }

    tvltest::TempRoot root_;
    fs::path trace_path_;
};

// The first round creates the file and the second replaces an existing one; both must leave
// exactly 16 bytes, not append to the old ones.
TEST_F(Timestamp, RenewsContentAndReportsTheModificationTime) {
    const fs::path file = root_.path() / "DEMO" / "cache.timestamp";
    std::string previous;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Starting from -1 proves that the time was set by the call; it has to equal what stat
        // reports for the file just written.
        int time = -1;
        unsigned char uuid[16] = {};
        ASSERT_EQ(writeTimestamp("DEMO", "cache", &time, uuid), 0);
        const std::string content = tvltest::read_file(file);
        ASSERT_EQ(content.size(), 16u);
        EXPECT_EQ(memcmp(content.data(), uuid, 16), 0);  // the bytes written are handed back
        EXPECT_NE(content, previous);                    // fresh bytes every time
        previous = content;
        struct stat st{};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(time, static_cast<int>(st.st_mtime));
    }
    int time = 0;
    EXPECT_EQ(writeTimestamp("DEMO", "cache", &time, nullptr), 0);  // the bytes are optional
    EXPECT_GT(time, 0);
    // The trace names the file by its canonical path, in which the suffix follows a "$"; on disk
    // the same file is cache.timestamp.
    EXPECT_NE(trace_text().find("<channel 512>update @DEMO.cache$timestamp\n"), std::string::npos);
}

// On failure the two outputs behave differently: the time is set to 0, replacing the -1 given
// here, while the bytes keep their old values. The result is negative.
TEST_F(Timestamp, FailedCreationLeavesTimeZero) {
    int time = -1;
    unsigned char uuid[16] = {1, 2, 3};
    EXPECT_LT(writeTimestamp("NOFOLDER", "cache", &time, uuid), 0);
    EXPECT_EQ(time, 0);
    EXPECT_EQ(uuid[0], 1);  // untouched
    EXPECT_NE(trace_text().find("writeTimestamp failed to create @NOFOLDER.cache$timestamp \n"),
              std::string::npos)
        << trace_text();
}

// The first call starts the count and returns 0, so this test needs a process in which nothing has
// called get_tick before. The upper limit allows one second of delay beyond the 300 ms of sleep
// for a busy machine.
TEST(Tick, CountsMillisecondsFromTheFirstCall) {
    EXPECT_EQ(get_tick(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int later = get_tick();
    EXPECT_GE(later, 300);
    EXPECT_LT(later, 1300);
}

}  // namespace
