// Sandbox path checks, the path normaliser, the identities that lift the command check, and the
// same checks answered by the built file server (operations 22 to 25).
#include "server/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "comm/whitelist.h"
#include "foundation/errors.h"
#include "server/fsq.h"
#include "server/sandbox_open.h"
#include "server/security.h"
#include "support/sandbox_table.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;

// One installation root for the whole program: a process opens its rejected-command log once.
tvltest::TempRoot* Root = nullptr;

// googletest runs SetUp before the first test and TearDown after the last, so Root is null while
// static data and parameter lists are built. Those therefore hold "@" paths that are expanded
// inside a running test.
class RootEnvironment : public ::testing::Environment {
public:
    void SetUp() override { Root = new tvltest::TempRoot; }
    void TearDown() override {
        delete Root;
        Root = nullptr;
    }
};
// The initialiser registers the environment before main runs. googletest takes ownership and
// deletes the object, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment* const root_environment =
    ::testing::AddGlobalTestEnvironment(new RootEnvironment);

// Dereferences Root, so it may only be called while the environment is set up.
std::string R() { return (Root->path() / "sb").string(); }

// Replaces a leading "@" with the sandbox root.
std::string at_root(const std::string& path) {
    // Only the first character counts: "@/data" becomes the root plus "/data" and "@" alone
    // becomes the root. An empty path, "/etc/passwd" and "$SANDBOX_TEST_DATA/a.txt" come back
    // unchanged.
    return !path.empty() && path[0] == '@' ? R() + path.substr(1) : path;
}

// The lines written to the rejected-command log after the mark was taken.
class LogMark {
public:
    // The mark is the size of the log in bytes at this moment, so it has to be taken just before
    // the call under test. Lines left by earlier tests in the same log then stay out of the count.
    LogMark() : at_(text().size()) {}
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        const std::string all = text();
        // substr throws when the start lies beyond the end, so a log no longer than the mark gives
        // an empty text.
        std::string rest = all.size() > at_ ? all.substr(at_) : "";
        for (size_t start = 0; start < rest.size();) {
            size_t end = rest.find('\n', start);
            // A last line without a newline still counts as a line. A closing newline adds no
            // empty line, because start then equals the size and the loop ends.
            if (end == std::string::npos) end = rest.size();
            out.push_back(rest.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }

private:
    static std::string text() {
        return tvltest::read_file(Root->tmp() / "rejected_system_cmd.log");
    }
    // Byte offset into the log where the lines of interest begin.
    size_t at_;
};

// "<date>T<time>Z - <message>"
void expect_dated(const std::string& line, const std::string& message) {
    // Compiled once, on the first call. The pattern must cover the whole line, and group 1 is what
    // follows the "Z - ".
    static const std::regex dated(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ - (.*))");
    std::smatch m;
    // ASSERT leaves only this helper, not the calling test. It also keeps the group from being
    // read when nothing matched.
    ASSERT_TRUE(std::regex_match(line, m, dated)) << line;
    EXPECT_EQ(m[1].str(), message);
}

const std::string RULE_LINE = "Sandbox management ---------------------------------------";

// A refusal writes exactly two lines, the path and then the rule line. A check that logged twice,
// or not at all, fails on the count before either line is indexed.
void expect_path_refusal(const LogMark& mark, const std::string& path) {
    const auto lines = mark.lines();
    ASSERT_EQ(lines.size(), 2u);
    expect_dated(lines[0], "Sandbox management - File Path " + path + " rejected");
    expect_dated(lines[1], RULE_LINE);
}

using EntrySpec = tvltest::SandboxEntry;

// The directory table with "@" standing for the sandbox root.
std::vector<EntrySpec> rooted(std::vector<EntrySpec> specs) {
    // The vector was taken by value, so the shared ENTRIES keep their "@" and can be rooted again
    // by the next test.
    for (EntrySpec& s : specs) s.path = at_root(s.path);
    return specs;
}

// As the cases use them, the positional fields of an entry are path, patterns, extensions, a flag
// that keeps the entry at level 2 and a flag that allows writing. {"@/data/out", {}, {"*"}, false,
// true} thus takes any extension, may be written and is skipped at level 2.
class Table : public tvltest::SandboxTable {
public:
    explicit Table(const std::vector<EntrySpec>& specs) : SandboxTable(rooted(specs)) {}
};

// Creates the missing parent directories first, since opening a stream for writing makes the file
// but not its directory. An existing file is cut back to the single byte.
void touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
}

// The checks read process-wide globals, so both SetUp and TearDown put them back. A test may then
// change the switch, the table or the user names without affecting the next one.
class Sandbox : public ::testing::Test {
protected:
    void SetUp() override {
        IsWhitelistDisabled = false;
        UsersFromPeer = false;
        // No table is the starting state. A test that wants entries builds a Table after this, and
        // WithoutATableEveryPathIsRefusedAndLogged relies on there being none.
        Secured_path = nullptr;
        // Clears the pending error, so that a later check of Errtvl against 0 speaks only of the
        // call under test.
        raz_err();
        for (const char* dir : {"data/out/ro", "data/sub", "docs/sub", "drop", "pat", "sec", "tie",
                                "srv", "srvx", "x/sub", "dot", "data2", "database"})
            fs::create_directories(R() + "/" + dir);
        touch(R() + "/dot/.profile");
        // This file has to exist. A missing name without an extension counts as a directory when
        // read, as "@/drop/new" shows, and "@/docs" accepts directories, so the refusal of
        // "@/docs/readme" depends on a real file being found.
        touch(R() + "/docs/readme");
    }
    void TearDown() override {
        Secured_path = nullptr;
        IsWhitelistDisabled = false;
        UsersFromPeer = false;
        // A null first unit empties the name. Names left behind here could make is_admin answer 1
        // in a later test.
        VoriginUser[0] = u'\0';
        Vtvlusr[0] = u'\0';
    }
};

// ---- check_secured_path

const std::vector<EntrySpec> ENTRIES = {
    {"@/data", {}, {"txt"}},
    {"@/data/out", {}, {"*"}, false, true},
    {"@/data/out/ro", {}, {"*"}},
    {"@/docs", {}, {}},
    {"@/drop", {}, {}, false, true},
    {"@/pat", {"[a-z]+\\.csv", "keep/.*"}, {}},
    {"@/sec", {}, {"*"}, true},
    {"@/tie", {}, {"txt"}},
    {"@/tie", {}, {"csv"}},
    {"@/srv/", {}, {"*"}},
    {"@/x", {}, {"*"}, false, true},
    {"@/x/sub", {}, {"*"}},
    {"@/dot", {}, {"profile"}},
};

// One call of check_secured_path: mode is an fopen-style string, and expected is 1 for allowed or
// 0 for refused. The label becomes part of the test name, so it must be unique and hold only
// letters, digits and underscores.
struct PathCase {
    const char* label;
    const char* path;
    const char* mode;
    int level;
    int expected;
};
// Without this overload googletest would print the struct as raw bytes in its messages.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.label; }

class PathCheck : public Sandbox, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathCheck, FollowsTheBestEntry) {
    const PathCase& c = GetParam();
    // Needed by the case whose path starts with a variable. It is set for the whole process and
    // stays set after the test.
    setenv("SANDBOX_TEST_DATA", (R() + "/data").c_str(), 1);
    Table table(ENTRIES);
    const std::string path = at_root(c.path);
    LogMark mark;
    EXPECT_EQ(check_secured_path(path.c_str(), c.mode, c.level), c.expected);
    // A refusal is no error: callers turn it into error 27.
    EXPECT_EQ(Errtvl, 0) << Errmes;
    if (c.expected == 1) {
        EXPECT_EQ(mark.lines().size(), 0u);
    } else {
        // The log carries the path as it was handed in, not its normalised form:
        // "@/data/out/../../../etc/passwd" is expected with its ".." components still there.
        expect_path_refusal(mark, path);
    }
}

// The longest matching entry decides alone. "@/data/out/ro/a.csv" lies under data, data/out and
// data/out/ro; the last wins and is read-only, so "w" gives 0 although data/out is writable. Of
// two equal paths the first counts, so "@/tie/a.csv" meets the txt entry and fails.
// "@/x/sub/../a.txt" becomes x/a.txt, which the writable x accepts. Three ".." from data/out climb
// above the sandbox root, where no entry applies.
INSTANTIATE_TEST_SUITE_P(
    Sandbox, PathCheck,
    ::testing::Values(
        PathCase{"LongerWritableEntryWins", "@/data/out/a.csv", "w", 1, 1},
        PathCase{"ExtensionNotListed", "@/data/a.csv", "r", 1, 0},
        PathCase{"ListedExtension", "@/data/a.txt", "r", 1, 1},
        PathCase{"ExtensionComparedWithCase", "@/data/a.TXT", "r", 1, 0},
        PathCase{"LastDotStartsTheExtension", "@/data/a.csv.txt", "r", 1, 1},
        PathCase{"WriteOnReadOnlyEntry", "@/data/a.txt", "w", 1, 0},
        PathCase{"AppendWrites", "@/data/a.txt", "a", 1, 0},
        PathCase{"PlusWrites", "@/data/a.txt", "r+", 1, 0},
        PathCase{"LongestPrefixEvenWhenStricter", "@/data/out/ro/a.csv", "w", 1, 0},
        PathCase{"StarAcceptsAnyExtension", "@/data/out/ro/a.anything", "r", 1, 1},
        PathCase{"PrefixOnlyAtAComponentBoundary", "@/data2/a.txt", "r", 1, 0},
        PathCase{"PrefixOfALongerName", "@/database/a.txt", "r", 1, 0},
        PathCase{"ExistingDirectoryUnderDirectoryEntry", "@/docs/sub", "r", 1, 1},
        PathCase{"EntryDirectoryItself", "@/docs", "r", 1, 1},
        PathCase{"FileUnderDirectoryEntry", "@/docs/readme.txt", "r", 1, 0},
        PathCase{"ExistingFileWithoutExtension", "@/docs/readme", "r", 1, 0},
        PathCase{"MissingPathReadIsADirectory", "@/drop/new", "r", 1, 1},
        PathCase{"MissingPathWriteIsAFile", "@/drop/new", "w", 1, 0},
        PathCase{"MissingPathAppendIsAFile", "@/drop/new", "a", 1, 0},
        PathCase{"MissingPathPlusIsAFile", "@/drop/new", "r+", 1, 0},
        PathCase{"DotFileHasNoExtension", "@/dot/.profile", "r", 1, 0},
        PathCase{"DotFileEntryExtension", "@/dot/x.profile", "r", 1, 1},
        PathCase{"PatternMatchesTheRest", "@/pat/abc.csv", "r", 1, 1},
        PathCase{"PatternMatchesTheWholeRest", "@/pat/abc.csvx", "r", 1, 0},
        PathCase{"PatternIsCaseSensitive", "@/pat/ABC.csv", "r", 1, 0},
        PathCase{"SecondPattern", "@/pat/keep/deep/x.bin", "r", 1, 1},
        PathCase{"Level2SkipsUnsecuredEntries", "@/data/a.txt", "r", 2, 0},
        PathCase{"Level2KeepsSecuredEntries", "@/sec/a.txt", "r", 2, 1},
        PathCase{"OtherLevelsCountEveryEntry", "@/data/a.txt", "r", 7, 1},
        PathCase{"TieFirstEntryWins", "@/tie/a.txt", "r", 1, 1},
        PathCase{"TieSecondEntryIgnored", "@/tie/a.csv", "r", 1, 0},
        PathCase{"EntryEndingWithSlash", "@/srv/a.txt", "r", 1, 1},
        PathCase{"EntryEndingWithSlashNotItsSibling", "@/srvx/a.txt", "r", 1, 0},
        // ".." counts only as a whole component: "..name" is a file of x/sub, not of x.
        PathCase{"DotsInsideANameStayInTheChild", "@/x/sub/..name.txt", "w", 1, 0},
        PathCase{"DotsAsAnExtensionStayInTheChild", "@/x/sub/..name", "w", 1, 0},
        PathCase{"ParentComponentClimbs", "@/x/sub/../a.txt", "w", 1, 1},
        PathCase{"ParentComponentCannotEscape", "@/data/out/../../../etc/passwd", "r", 1, 0},
        PathCase{"VariableExpanded", "$SANDBOX_TEST_DATA/a.txt", "r", 1, 1},
        PathCase{"AboveTheRootIsRefused", "/../etc", "r", 1, 0},
        PathCase{"NoEntry", "/etc/passwd", "r", 1, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// No table is installed here either, so the switch outranks a missing table; with the switch off,
// that same state refuses every path.
TEST_F(Sandbox, DisabledWhitelistAllowsEverythingWithoutLogging) {
    IsWhitelistDisabled = true;
    LogMark mark;
    EXPECT_EQ(check_secured_path("/etc/passwd", "w", 1), 1);
    EXPECT_EQ(check_secured_path("/", "r", 2), 1);
    EXPECT_TRUE(mark.lines().empty());
}

TEST_F(Sandbox, WithoutATableEveryPathIsRefusedAndLogged) {
    LogMark mark;
    // Capture has to start before the check and end before the expectations, so that err holds
    // only what the check itself wrote.
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_secured_path("/tmp", "r", 1), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    expect_path_refusal(mark, "/tmp");
    // The same dated lines go to standard error.
    EXPECT_NE(err.find(" - Sandbox management - File Path /tmp rejected\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" - " + RULE_LINE + "\n"), std::string::npos) << err;
    EXPECT_EQ(Errtvl, 0);
}

TEST_F(Sandbox, DisableWhitelistSwitchesTheChecksOff) {
    Table table(ENTRIES);
    EXPECT_EQ(check_secured_path("/etc/passwd", "r", 1), 0);
    // The table stays installed, so the same path going from 0 to 1 is due to the switch alone.
    // TearDown turns the switch back.
    disableWhitelist();
    EXPECT_TRUE(IsWhitelistDisabled);
    EXPECT_EQ(check_secured_path("/etc/passwd", "r", 1), 1);
}

// The file-server operations reach the checks through sandbox_allows.
TEST_F(Sandbox, FileServerOperationsAskTheSandbox) {
    // The two paths differ only in the rights of their entries: data/out is writable, while data
    // lets txt files be read and nothing be written.
    Table table(ENTRIES);
    const std::string allowed = R() + "/data/out/new.csv";
    const std::string refused = R() + "/data/new.txt";
    EXPECT_EQ(ck_fsq(allowed.c_str(), "w"), 1);
    // The answer concerns the path only: new.txt does not exist, yet reading it is allowed.
    EXPECT_EQ(ck_fsq(refused.c_str(), "r"), 1);
    EXPECT_EQ(ck_fsq(refused.c_str(), "w"), 0);

    raz_err();
    // Error 27 comes back as its negative, with the refused path as the message. The file must not
    // exist afterwards, which shows that the refusal comes before any creation.
    EXPECT_EQ(of_fsq(refused.c_str(), "w", 1, NO_LOCK), -27);
    EXPECT_STREQ(Errmes, refused.c_str());
    EXPECT_FALSE(fs::exists(refused));

    // A positive result is the number to give to cl_fsq. The ASSERT stops the test before a failed
    // open could be closed as if it were a file.
    const int n = of_fsq(allowed.c_str(), "w", 1, NO_LOCK);
    ASSERT_GT(n, 0);
    EXPECT_EQ(cl_fsq(n), 0);
    EXPECT_TRUE(fs::exists(allowed));
}

// ---- path_has_prefix

struct PrefixCase {
    const char* path;
    const char* prefix;
    bool expected;
};

// The character after the prefix decides: "/data2/x" starts with "/data" but goes on with "2", so
// it fails. A prefix that ends in a slash brings its own boundary, which is why "/" matches
// "/anything" while "/data/" does not match the shorter "/data".
TEST(PathPrefix, MatchesOnlyAtAComponentBoundary) {
    const std::vector<PrefixCase> cases = {
        {"/data", "/data", true},         {"/data/x", "/data", true},
        {"/data2/x", "/data", false},     {"/database", "/data", false},
        {"/data/x", "/data/", true},      {"/data", "/data/", false},
        {"/", "/", true},                 {"/anything", "/", true},
        {"/dat", "/data", false},
    };
    for (const PrefixCase& c : cases)
        EXPECT_EQ(path_has_prefix(c.path, c.prefix, static_cast<int>(std::strlen(c.prefix))),
                  c.expected)
            << c.path << " / " << c.prefix;
}

// ---- opening what the sandbox judged

// "@/box" is a writable entry; "@/outside" is covered by none. Links in box: in -> box/sub,
// out -> outside, in_file -> box/sub/g.txt, out_file -> outside/secret.txt, up -> .. (the root),
// chain -> chain2 -> sub/g.txt, loop -> loop2 -> loop, dangle_in -> box/made_in.txt and
// dangle_out -> outside/made_out.txt (neither exists).
class Opening : public Sandbox {
protected:
    // Rebuilds box and outside from nothing for each test, after the base has cleared the globals
    // and before the table is installed.
    void SetUp() override {
        Sandbox::SetUp();
        const std::string box = R() + "/box";
        std::error_code ec;
        // The root outlives a single test, and creating a link throws when its name is taken. A
        // made_in.txt left by an earlier case would also mean that dangle_in no longer dangles.
        // remove_all deletes links without following them.
        fs::remove_all(box, ec);
        fs::remove_all(R() + "/outside", ec);
        touch(box + "/f.txt");
        touch(box + "/sub/g.txt");
        touch(R() + "/outside/secret.txt");
        fs::create_directory_symlink(box + "/sub", box + "/in");
        fs::create_directory_symlink(R() + "/outside", box + "/out");
        fs::create_symlink(box + "/sub/g.txt", box + "/in_file");
        fs::create_symlink(R() + "/outside/secret.txt", box + "/out_file");
        // A relative target is resolved from the directory that holds the link, so ".." in box
        // means the sandbox root.
        fs::create_directory_symlink("..", box + "/up");
        fs::create_symlink("chain2", box + "/chain");
        // The target has a ".." of its own, so following the chain also has to resolve dot
        // components found inside a link.
        fs::create_symlink("sub/../sub/g.txt", box + "/chain2");
        fs::create_symlink("loop2", box + "/loop");
        fs::create_symlink("loop", box + "/loop2");
        fs::create_symlink(box + "/made_in.txt", box + "/dangle_in");
        fs::create_symlink(R() + "/outside/made_out.txt", box + "/dangle_out");
        // Built last because Sandbox::SetUp sets Secured_path to null. box is the only entry, so
        // whatever resolves outside it is covered by nothing.
        table_ = std::make_unique<Table>(std::vector<EntrySpec>{{"@/box", {}, {"*"}, false, true}});
    }
    void TearDown() override {
        // Undoes SetUp in reverse order: the table goes first, then the base resets the globals.
        table_.reset();
        Sandbox::TearDown();
    }
    std::unique_ptr<Table> table_;
};

// A refusal by the sandbox (0) and a failure of the system call (-1) are separate results. The
// error field is compared only for -1 and is left at 0 otherwise.
struct OpenCase {
    const char* label;
    const char* path;  // "@" is the sandbox root
    int flags;
    int level;
    int result;  // of sandbox_open: 1 opened, 0 refused, -1 system error
    int error;   // errno after -1
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.label; }

class OpenPath : public Opening, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenPath, FollowsLinksOnlyInsideTheSandbox) {
    const OpenCase& c = GetParam();
    const std::string path = at_root(c.path);
    // The access mode is a two-bit field, so it is masked rather than tested as a flag. O_RDWR and
    // O_WRONLY are checked as "w"; O_PATH leaves the field at O_RDONLY and is checked as "r".
    const bool writes = (c.flags & O_ACCMODE) != O_RDONLY;
    LogMark mark;
    // Starting at -1 lets the close below be skipped when no descriptor was handed back.
    int fd = -1;
    // Keeps a value left by an earlier call from passing for the expected error.
    errno = 0;
    EXPECT_EQ(sandbox_open(path.c_str(), c.flags, 0644, writes ? "w" : "r", c.level, &fd), c.result);
    if (c.result == 1) {
        EXPECT_GE(fd, 0);
    }
    if (c.result == -1) {
        EXPECT_EQ(errno, c.error) << strerror(errno);
    }
    if (fd >= 0) close(fd);
    // Only a refusal is logged. An open that passes the check and then fails, such as ENOENT for
    // none.txt, leaves no line.
    EXPECT_EQ(mark.lines().empty(), c.result != 0);
    // Checked for each case: no flags may create a file outside by way of dangle_out.
    EXPECT_FALSE(fs::exists(R() + "/outside/made_out.txt"));
}

// The check looks at where a path ends, not at how it is spelled. "@/box/up/outside/secret.txt"
// starts in box but resolves to outside/secret.txt and is refused, while dangle_in may create
// box/made_in.txt. A link loop is a refusal, not -1 with ELOOP; ELOOP appears only when O_NOFOLLOW
// meets a link. Level 0 opens even out_file, since no check is made.
INSTANTIATE_TEST_SUITE_P(
    Links, OpenPath,
    ::testing::Values(
        OpenCase{"PlainFile", "@/box/f.txt", O_RDONLY, 1, 1, 0},
        OpenCase{"DirectoryLinkIn", "@/box/in", O_RDONLY | O_DIRECTORY, 1, 1, 0},
        OpenCase{"DirectoryLinkOut", "@/box/out", O_RDONLY | O_DIRECTORY, 1, 0, 0},
        OpenCase{"ThroughDirectoryLinkOut", "@/box/out/secret.txt", O_RDONLY, 1, 0, 0},
        OpenCase{"FileLinkIn", "@/box/in_file", O_RDWR, 1, 1, 0},
        OpenCase{"FileLinkOut", "@/box/out_file", O_RDONLY, 1, 0, 0},
        OpenCase{"PathDescriptorOfALinkOut", "@/box/out_file", O_PATH, 1, 0, 0},
        OpenCase{"RelativeLinkClimbingOut", "@/box/up/outside/secret.txt", O_RDONLY, 1, 0, 0},
        OpenCase{"ChainOfRelativeLinksInside", "@/box/chain", O_RDONLY, 1, 1, 0},
        // A path the system cannot resolve is no path the check can judge.
        OpenCase{"LinksInALoop", "@/box/loop", O_RDONLY, 1, 0, 0},
        OpenCase{"NoFollowAsked", "@/box/in_file", O_RDONLY | O_NOFOLLOW, 1, -1, ELOOP},
        OpenCase{"CreateThroughADanglingLinkIn", "@/box/dangle_in", O_WRONLY | O_CREAT, 1, 1, 0},
        OpenCase{"CreateThroughADanglingLinkOut", "@/box/dangle_out", O_WRONLY | O_CREAT, 1, 0, 0},
        // A new file only: the system never follows the link then.
        OpenCase{"ExclusiveCreateOnALink", "@/box/dangle_in", O_WRONLY | O_CREAT | O_EXCL, 1, -1, EEXIST},
        OpenCase{"MissingFile", "@/box/none.txt", O_RDONLY, 1, -1, ENOENT},
        OpenCase{"NoCheckAtLevelZero", "@/box/out_file", O_RDONLY, 0, 1, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// An entry configured through a link covers what the link leads to.
TEST_F(Opening, EntryNamedThroughALink) {
    fs::create_directory_symlink(R() + "/box", R() + "/boxlink");
    const Table linked(std::vector<EntrySpec>{{"@/boxlink", {}, {"*"}, false, true}});
    // The same file is reached through the linked name and through its real name. The last path
    // shows that the entry covers the directory behind the link, not just the spelling in the
    // table.
    for (const char* path : {"@/boxlink/f.txt", "@/boxlink/in_file", "@/box/f.txt"}) {
        int fd = -1;
        EXPECT_EQ(sandbox_open(at_root(path).c_str(), O_RDWR, 0, "w", 1, &fd), 1) << path;
        if (fd >= 0) close(fd);
    }
    int fd = -1;
    // An entry reached through a link widens nothing: out_file still leads out of box and is
    // refused.
    EXPECT_EQ(sandbox_open(at_root("@/boxlink/out_file").c_str(), O_RDONLY, 0, "r", 1, &fd), 0);
    // boxlink stands beside box, not in it, so the clean-up in Opening::SetUp would not remove it.
    fs::remove(R() + "/boxlink");
}

// Only the last component is left unresolved: "@/box/in/g.txt" goes through the link and keeps the
// name "g.txt", while "@/box/in" keeps "in", the link itself. The entry's own directory "@/box"
// gives 0 although the entry is writable.
TEST_F(Opening, PlaceOfANameIsNotFollowedAndKeepsTheEntries) {
    struct Case {
        const char* path;
        int result;
        const char* name;
    };
    // A link is judged by where it leads, even though the name itself is what an operation
    // on it changes.
    for (const Case& c : std::vector<Case>{{"@/box/f.txt", 1, "f.txt"},
                                           {"@/box/in", 1, "in"},
                                           {"@/box/out", 0, ""},
                                           {"@/box/in/g.txt", 1, "g.txt"},
                                           {"@/box/out/secret.txt", 0, ""},
                                           {"@/box", 0, ""},
                                           {"@", 0, ""}}) {
        sandbox_place place;
        EXPECT_EQ(sandbox_locate(at_root(c.path).c_str(), "w", 1, true, place), c.result) << c.path;
        // The directory and name are read only after a 1; for a refusal the expected name is just
        // a filler.
        if (c.result == 1) {
            EXPECT_STREQ(place.name(), c.name) << c.path;
            struct stat st {};
            // Shows that the pair of directory and name reaches something that exists. Without the
            // flag, fstatat would look at the target of "in" instead of the link.
            EXPECT_EQ(fstatat(place.dir(), place.name(), &st, AT_SYMLINK_NOFOLLOW), 0) << c.path;
        }
    }
}

// The path is judged before it is opened: a directory inside swapped for a link to a directory
// outside in between must still lead no open out. One thread swaps the two names as fast as it
// can while the file beneath is opened and read over and over; the directory the open reaches is
// judged again by its descriptor, so the outside text is never read.
TEST_F(Opening, DirectorySwappedForALinkBetweenCheckAndOpenLeadsNowhereOutside) {
    const std::string box = R() + "/box";
    fs::create_directory(box + "/swap");
    // The two files share a name but not their text, so what was read tells which directory the
    // open reached.
    std::ofstream(box + "/swap/m.txt") << "inside";
    std::ofstream(R() + "/outside/m.txt") << "OUTSIDE";
    // swap starts as the real directory and spare as the link out. Each exchange turns the two
    // round.
    fs::create_directory_symlink(R() + "/outside", box + "/spare");
    const std::string path = box + "/swap/m.txt";

    // Only a count is shared between the threads and no other data depends on it, so relaxed order
    // is enough.
    std::atomic<long> swaps{0};
    std::jthread swapper([&](const std::stop_token& stop) {
        const std::string a = box + "/swap";
        const std::string b = box + "/spare";
        // RENAME_EXCHANGE swaps both names in one atomic step, so "swap" exists at every moment.
        // With a remove and a create there would be gaps in which an open fails for lack of a
        // file, and those would land in other.
        while (!stop.stop_requested())
            if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
                swaps.fetch_add(1, std::memory_order_relaxed);
    });

    // Each refusal is logged; the log lines are not what this test looks at.
    testing::internal::CaptureStderr();
    // The loop ends at 40000 opens, at four seconds or at the first leak, whichever comes first,
    // so a slow machine does not hang on it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    int inside = 0;
    int refused = 0;
    int other = 0;
    std::string leaked;
    for (int i = 0; i < 40000 && leaked.empty() && std::chrono::steady_clock::now() < deadline;
         ++i) {
        raz_err();
        const int n = of_fsq(path.c_str(), "r", 1, NO_LOCK);
        // A refusal is an expected outcome here: the link was in place at the check, or the
        // directory reached was judged again and turned down.
        if (n == -27) {
            ++refused;
            continue;
        }
        // Anything that is neither a file number nor error 27. Since the path exists throughout,
        // this count has to stay 0.
        if (n <= 0) {
            ++other;
            continue;
        }
        // One byte more than is asked for is kept, and the array is zeroed, so the text stays
        // terminated.
        char text[16] = {};
        const int got = lb_fsq(n, sizeof text - 1, text);
        cl_fsq(n);
        const std::string read(text, got > 0 ? static_cast<size_t>(got) : 0);
        if (read == "inside")
            ++inside;
        else
            leaked = read;
    }
    // The swapper is stopped and joined before the results are judged, so the swap count is final
    // when it is read.
    swapper.request_stop();
    swapper.join();
    // The return value is dropped on purpose: the call ends the capture begun above.
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(leaked, "") << "an open reached the directory outside after " << inside
                          << " opens inside";
    EXPECT_EQ(other, 0);
    // The swaps went on while the opens did: some found the directory, some the link.
    EXPECT_GT(swaps.load(), 0);
    // Both outcomes must have occurred. Opens that all succeeded, or were all refused, would mean
    // the race was not exercised and the empty leaked text proved nothing.
    EXPECT_GT(inside, 0);
    EXPECT_GT(refused, 0);
}

// ---- normalized_path

struct NormalCase {
    const char* input;
    int flags;
    const char* expected;  // "$CWD" is the current directory, "$HOME" the home; null: error 27
};

// Flag 1 leaves a bare name such as "prog" alone, but "./prog" contains a slash and is completed
// from the current directory. In "/a/../.." the first ".." reaches the root and the second would
// climb above it, which is error 27 and not a silent "/".
TEST(NormalizedPath, RemovesDotComponentsOnly) {
    // Fixes the value that "$HOME/x" expands to. The change holds for the rest of the process.
    setenv("HOME", "/home/sbxuser", 1);
    char cwd[512];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::vector<NormalCase> cases = {
        {"/a/b/../c/./d", 0, "/a/c/d"},
        {"$HOME/x", 0, "/home/sbxuser/x"},
        {"/x/sub/..name.txt", 0, "/x/sub/..name.txt"},
        {"/x/sub/name../y", 0, "/x/sub/name../y"},
        {"/x/sub/..", 0, "/x"},
        {"x/../y", 0, "$CWD/y"},
        {"prog", 1, "prog"},
        {"./prog", 1, "$CWD/prog"},
        {"/a/../..", 0, nullptr},
    };
    for (const NormalCase& c : cases) {
        raz_err();
        char out[256];
        // Goes in as the size of the buffer and comes back as the length of the result, so it has
        // to be set again for each case.
        int length = sizeof out;
        const int rc = normalized_path(out, &length, c.input, c.flags);
        if (c.expected == nullptr) {
            EXPECT_EQ(rc, -27) << c.input;
            EXPECT_STREQ(Errmes, c.input);
            continue;
        }
        std::string expected = c.expected;
        // rfind with position 0 is a test for a leading "$CWD", whose four characters are then
        // replaced by the real directory.
        if (expected.rfind("$CWD", 0) == 0) expected.replace(0, 4, cwd);
        ASSERT_EQ(rc, 0) << c.input;
        EXPECT_EQ(std::string(out), expected) << c.input;
        // The length leaves out the closing null: "/a/c/d" gives 6.
        EXPECT_EQ(length, static_cast<int>(expected.size()));
    }
}

TEST(NormalizedPath, OverflowIsError26) {
    raz_err();
    char out[8];
    int length = sizeof out;
    // The path has nine characters and the buffer eight bytes, so it cannot fit even without the
    // closing null.
    EXPECT_EQ(normalized_path(out, &length, "/abcdefgh", 0), -26);
    EXPECT_STREQ(Errmes, "Path buffer overflow");
}

TEST(CurrentDir, IsTheWorkingDirectory) {
    char buffer[512];
    EXPECT_EQ(std::string(findCurrentDir(buffer, sizeof buffer)), fs::current_path().string());
}

// ---- identities

struct AdminCase {
    const char16_t* origin;
    const char16_t* user;
    bool from_peer;
    int expected;
};

// Both names must equal "admin" in full, ignoring case: a trailing blank or a single matching name
// gives 0. With UsersFromPeer set, even two matching names give 0.
TEST_F(Sandbox, AdminNeedsBothNamesSetInThisProcess) {
    const std::vector<AdminCase> cases = {
        {u"Admin", u"ADMIN", false, 1},
        {u"admin", u"admin", false, 1},
        {u"admin", u"bob", false, 0},
        {u"bob", u"admin", false, 0},
        {u"", u"", false, 0},
        {u"admin ", u"admin", false, 0},
        // A letter whose low byte reads "A" is not an "a".
        {u"\u0141dmin", u"admin", false, 0},
        // Names sent by a file-server peer are its own claim.
        {u"admin", u"admin", true, 0},
    };
    for (const AdminCase& c : cases) {
        std::u16string origin = c.origin, user = c.user;
        // One unit more than the size is copied, to take the closing null along. For the empty
        // name that null is all that is copied, and it clears the name left by the case before.
        std::copy(origin.c_str(), origin.c_str() + origin.size() + 1, VoriginUser);
        std::copy(user.c_str(), user.c_str() + user.size() + 1, Vtvlusr);
        UsersFromPeer = c.from_peer;
        EXPECT_EQ(is_admin(), c.expected)
            << std::string(origin.begin(), origin.end()) << "/" << std::string(user.begin(), user.end())
            << (c.from_peer ? " from peer" : "");
    }
}

TEST_F(Sandbox, OriginUserIsKeptInLowerCase) {
    setOriginUser(u"AdMiN");
    EXPECT_EQ(std::u16string(get_origin_usr()), u"admin");

    // Lowering goes beyond ASCII: U+00C9 becomes U+00E9.
    setOriginUser(u"\u00C9MILE");
    EXPECT_EQ(std::u16string(get_origin_usr()), u"\u00E9mile");

    // A name of 300 units is cut to its first 256 and not rejected.
    const std::u16string long_name(300, u'Q');
    setOriginUser(long_name.c_str());
    EXPECT_EQ(std::u16string(get_origin_usr()), std::u16string(256, u'q'));
}

TEST(SecuredEnv, FollowsTheSwitch) {
    // This test has no fixture to reset the switch, so it saves and restores the value itself.
    // EXPECT does not leave the test, so the restore is reached even after a failure.
    const int saved = SecuredEnv;
    SecuredEnv = 0;
    EXPECT_EQ(isSecuredEnv(), 0);
    SecuredEnv = 1;
    EXPECT_EQ(isSecuredEnv(), 1);
    SecuredEnv = saved;
}

// ---- the built file server

const std::string SERVER = std::string(TVL_BIN_DIR) + "/tvlfilesrv";

using Bytes = std::string;

Bytes frame(const Bytes& body) {
    // A request is preceded by a zero byte and the body size, high byte first. An 18-byte body
    // gets 0, 0, 18. Two size bytes limit a body to 65535.
    const int n = static_cast<int>(body.size());
    return Bytes{0, static_cast<char>(n >> 8), static_cast<char>(n & 255)} + body;
}
Bytes str(const std::string& text) {
    // A text carries two lengths, high byte first. The outer one also counts the two bytes of the
    // inner one, so "r" is sent as 0, 3, 0, 1, 'r'.
    const int m = static_cast<int>(text.size()) + 2;
    const int k = static_cast<int>(text.size());
    return Bytes{static_cast<char>(m >> 8), static_cast<char>(m & 255), static_cast<char>(k >> 8),
                 static_cast<char>(k & 255)} +
           text;
}
// A single byte, used both for the operation number that opens a request and for the status that
// opens a reply.
Bytes status(int b) { return Bytes(1, static_cast<char>(b)); }
// The text length takes one byte here, unlike in a request, so this form holds at most 255
// characters.
Bytes text_reply(const std::string& t) { return status(0) + status(static_cast<int>(t.size())) + t; }

// Runs the built server as a child process and talks to it over two pipes. The child does not see
// the globals or tables of the test process, so its rules come from a configuration file written
// before the fork. Each test gets its own child.
class FileServer : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        // Skipping leaves SetUp at once, but TearDown still runs. The members therefore start at
        // -1, so that TearDown finds nothing to close or kill.
        if (!fs::exists(SERVER)) GTEST_SKIP() << SERVER << " is not built";
        fs::create_directories(Root->path() / "cfg");
        using nlohmann::json;
        json directories = json::array();
        directories.push_back({{"path", R() + "/data"}, {"extensions", {"txt"}}});
        directories.push_back(
            {{"path", R() + "/data/out"}, {"extensions", {"*"}}, {"writable", true}});
        // An explicit empty array: the entry lists no extension, so files are refused and
        // directories are accepted.
        directories.push_back({{"path", R() + "/docs"}, {"extensions", json::array()}});
        directories.push_back({{"path", R() + "/scripts"}, {"extensions", {"*"}}});
        // Covers the "/a/c/d" that NormalisesAPath asks about; no such directory is created.
        directories.push_back({{"path", "/a"}, {"extensions", {"*"}}});
        json spawn = json::array();
        // The only command rule: commands starting with "ls", from any path. Every other command,
        // such as rm, is refused.
        spawn.push_back({{"pattern", "ls.*"}, {"path", "*"}});
        const json config = {{"IsWhitelistDisabled", false},
                             {"sandbox", {{"directories", directories}, {"spawn", spawn}}}};
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the server starts.
        std::ofstream(Root->path() / "cfg" / "configRuntime.json") << config.dump();

        fs::create_directories(R() + "/scripts");
        // The script sources itself, so following it to the scripts it calls has no natural end.
        // NestingTooDeepIsARefusalOnTheWire depends on this.
        std::ofstream(R() + "/scripts/self.sh") << ". " << R() << "/scripts/self.sh\n";

        int requests[2], replies[2];
        ASSERT_EQ(pipe(requests), 0);
        ASSERT_EQ(pipe(replies), 0);
        pid_ = fork();
        if (pid_ == 0) {
            // The server reads requests on standard input and writes replies on standard output,
            // so the pipe ends are moved to descriptors 0 and 1.
            dup2(requests[0], 0);
            dup2(replies[1], 1);
            // Also closes the child's copies of the parent's ends. If the child kept the write end
            // of its own input, it would not see end of file when the parent closes its side.
            for (int fd = 3; fd < 256; ++fd) close(fd);
            execl(SERVER.c_str(), SERVER.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit leaves without running the exit handlers or
            // flushing the buffers copied from the test process.
            _exit(127);
        }
        // The parent gives up the child's ends. While it held the write end of replies, a dead
        // server would show as a timeout and not as end of file.
        close(requests[0]);
        close(replies[1]);
        to_ = requests[1];
        from_ = replies[0];
    }
    void TearDown() override {
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        if (pid_ > 0) {
            // The server is killed rather than asked to stop, so one that hangs cannot block the
            // tests. The wait then collects it and leaves no zombie.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        Sandbox::TearDown();
    }

    // Sends one request and reads a reply of n bytes.
    Bytes ask(const Bytes& body, size_t n) {
        const Bytes request = frame(body);
        EXPECT_EQ(write(to_, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        Bytes out;
        pollfd p{from_, POLLIN, 0};
        char buf[512];
        // A pipe may deliver a reply in pieces, so reading goes on until n bytes are there. Ten
        // seconds of silence or end of file ends the loop with a short result, which makes the
        // comparison fail instead of hanging.
        while (out.size() < n && poll(&p, 1, 10000) > 0) {
            // Takes no more than is still missing. n must be the exact reply size, since bytes
            // left in the pipe would be taken for the start of the next reply.
            const ssize_t got = read(from_, buf, std::min(sizeof buf, n - out.size()));
            if (got <= 0) break;
            out.append(buf, static_cast<size_t>(got));
        }
        return out;
    }
    // Operation 6: the text of the pending error.
    std::string error_text() {
        // The reply opens with a status byte and a length byte. How much text follows is known
        // only after these two are read.
        const Bytes head = ask(status(6), 2);
        if (head.size() < 2) return "<no reply>";
        Bytes rest;
        // Without the cast to unsigned char, a length above 127 could turn negative and become a
        // huge count.
        const size_t n = static_cast<unsigned char>(head[1]);
        pollfd p{from_, POLLIN, 0};
        // The length is one byte, at most 255, so the rest fits this buffer in a single read.
        char buf[256];
        while (rest.size() < n && poll(&p, 1, 10000) > 0) {
            const ssize_t got = read(from_, buf, n - rest.size());
            if (got <= 0) break;
            rest.append(buf, static_cast<size_t>(got));
        }
        return rest;
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

TEST_F(FileServer, NormalisesAPath) {
    // The eight bytes are the status, the length 6 and the six characters of "/a/c/d".
    EXPECT_EQ(ask(status(22) + str("/a/b/../c/./d"), 8), text_reply("/a/c/d"));
}

struct WireCheckCase {
    const char* path;
    const char* mode;
    int answer;
};

// The server's table has no entry for data/out/ro, so writing there falls to the writable data/out
// and is allowed, unlike in the PathCheck cases.
TEST_F(FileServer, ChecksPathsAndLogsEachRefusal) {
    // A relative designation resolves under the installation root. An absolute one that is not
    // even readable is a refusal like any other: status 0, logged once, not an error.
    const std::vector<WireCheckCase> cases = {
        {"/etc/passwd", "r", 0},
        {"@/data/a.csv", "w", 0},
        {"@/docs/readme.txt", "r", 0},
        {"@/data/out/a.csv", "w", 1},
        {"@/data/out/ro/a.csv", "w", 1},
        {"@/data/a.txt", "r", 1},
        {"@/data/a.txt", "w", 0},
        {"@/data/a.txt", "a", 0},
        {"@/docs", "r", 1},
        {"@/docs/sub", "w", 0},
        {"NOFOLDER.sub/a$txt", "r", 0},
    };
    for (const WireCheckCase& c : cases) {
        const std::string path = at_root(c.path);
        // A path without a leading slash is a designation in which "." separates directories and
        // "$" stands for the dot of the extension: "NOFOLDER.sub/a$txt" becomes
        // NOFOLDER/sub/a.txt. The log is expected to hold this resolved path, not the one sent.
        const std::string resolved = path[0] == '/' ? path : Root->path().string() + "/NOFOLDER/sub/a.txt";
        LogMark mark;
        EXPECT_EQ(ask(status(23) + str(path) + str(c.mode), 1), status(c.answer)) << path;
        if (c.answer == 0) {
            expect_path_refusal(mark, resolved);
        } else {
            EXPECT_EQ(mark.lines().size(), 0u) << path;
        }
    }
}

TEST_F(FileServer, ChecksCommands) {
    // For operation 24 a 0 means the command is accepted, whereas for operation 23 a 0 means the
    // path is refused.
    EXPECT_EQ(ask(status(24) + str("ls -l"), 1), status(0));
    // Neither redirection needs an entry: "2>&1" names no file, and /dev/null is accepted although
    // no directory of the table covers it.
    EXPECT_EQ(ask(status(24) + str("ls 2>&1"), 1), status(0));
    EXPECT_EQ(ask(status(24) + str("ls > /dev/null"), 1), status(0));

    const std::string outside = "/etc/sandbox_test_target";
    LogMark mark;
    // 0xE5 is -27 in one byte: 256 - 27 = 229. The command itself is allowed, so the target of the
    // redirection causes the refusal.
    EXPECT_EQ(ask(status(24) + str("ls > " + outside), 1), status(0xE5));
    EXPECT_EQ(error_text(), outside);
    const auto lines = mark.lines();
    // Two refusals of two lines each. The last pair names the whole command; the first pair is
    // counted but not compared.
    ASSERT_EQ(lines.size(), 4u);
    expect_dated(lines[2], "Sandbox management - Command level 0 rejected : ls > " + outside);
    expect_dated(lines[3], RULE_LINE);

    // Shell control operators: every simple command is checked.
    EXPECT_EQ(ask(status(24) + str("ls ; rm -rf x"), 1), status(0xE5));
    // Only the last component is compared, so the test holds whether or not the error text gives a
    // directory before rm.
    EXPECT_EQ(fs::path(error_text()).filename(), "rm");
    EXPECT_EQ(ask(status(24) + str("ls $(rm -rf x)"), 1), status(0xE5));
}

TEST_F(FileServer, NestingTooDeepIsARefusalOnTheWire) {
    // Error 170 would read as a success byte (0x56): the wire answers the refusal.
    EXPECT_EQ(ask(status(24) + str(R() + "/scripts/self.sh"), 1), status(0xE5));
    EXPECT_NE(error_text().find("src/tvlfsq:"), std::string::npos);
}

TEST_F(FileServer, NamesSentByThePeerLiftNoRule) {
    // The two names would make is_admin answer 1 if they were set in the process itself. The
    // server accepts them with status 0, and the rm that follows is still refused.
    EXPECT_EQ(ask(status(25) + str("admin") + str("admin"), 1), status(0));
    EXPECT_EQ(ask(status(24) + str("rm -rf x"), 1), status(0xE5));
}

}  // namespace
