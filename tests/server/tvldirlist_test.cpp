// The directory lister run as a real program, and the program frame it is built on.
#include "server/progframe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;

// ---- tvl::application

struct FrameCase {
    // The label becomes the last part of the test's name, so it has to be unique in the list and
    // hold only letters, digits and underscores.
    const char* label;
    // Without the program name: the test puts "prog" in front.
    std::vector<const char*> argv;
    std::vector<std::string> positional;
    // Listed in the order app.options() yields them, which need not be the order given:
    // FlagsAnywhere passes -t before -r but lists -r first.
    std::vector<std::pair<std::string, std::string>> options;  // option, value ("" when none)
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.label; }

class Frame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frame, BindsOptionsAndKeepsPositionalArguments) {
    const FrameCase& c = GetParam();
    std::vector<const char*> argv = {"prog"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    // In the option string a letter followed by a colon takes a value, here -a and -n; the others
    // are flags. There is no null pointer after the last argument, so the count alone bounds the
    // array.
    const tvl::application app(static_cast<int>(argv.size()), argv.data(), "a:dfn:rtvx?");
    EXPECT_EQ(app.program(), "prog");
    // arguments() counts each token after the program name, options and their values included: for
    // "-a DEMO,X TRT" it holds 3 while positional() holds 1.
    EXPECT_EQ(app.arguments().size(), c.argv.size());
    EXPECT_EQ(app.positional(), c.positional);
    std::vector<std::pair<std::string, std::string>> options;
    for (const auto& [name, o] : app.options()) {
        // An option that was not on the command line must not show up in the map with given unset.
        EXPECT_TRUE(o.given) << name;
        options.emplace_back(name, o.value);
    }
    EXPECT_EQ(options, c.options);
}

// A value option takes the next token even when it begins with a dash ("-n -5"), and at the end of
// the line it still counts as given, with an empty value.
INSTANTIATE_TEST_SUITE_P(
    Tvl, Frame,
    ::testing::Values(
        FrameCase{"Nothing", {}, {}, {}},
        FrameCase{"PlainArguments", {"TRT", "src"}, {"TRT", "src"}, {}},
        FrameCase{"ValueOption", {"-a", "DEMO,X", "TRT"}, {"TRT"}, {{"-a", "DEMO,X"}}},
        FrameCase{"FlagsAnywhere", {"TRT", "-t", "src", "-r"}, {"TRT", "src"}, {{"-r", ""}, {"-t", ""}}},
        FrameCase{"GroupWithDigits", {"-n20", "TRT"}, {"TRT"}, {{"-n", "20"}}},
        FrameCase{"GroupOfFlags", {"-tr", "TRT"}, {"TRT"}, {{"-r", ""}, {"-t", ""}}},
        FrameCase{"GroupIgnoresOtherCharacters", {"-t+r", "TRT"}, {"TRT"}, {{"-r", ""}, {"-t", ""}}},
        FrameCase{"UnknownLetterIsHelp", {"-z", "TRT"}, {"TRT"}, {{"-?", ""}}},
        FrameCase{"QuestionMark", {"-?"}, {}, {{"-?", ""}}},
        FrameCase{"LoneDash", {"-"}, {}, {{"-?", ""}}},
        FrameCase{"ValueTakenFromTheNextToken", {"-n", "-5", "TRT"}, {"TRT"}, {{"-n", "-5"}}},
        FrameCase{"ValueMissingAtTheEnd", {"TRT", "-a"}, {"TRT"}, {{"-a", ""}}}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- tvldirlist

const std::string PROGRAM = std::string(TVL_BIN_DIR) + "/tvldirlist";

struct Result {
    // Exit code as the byte the system keeps, so -27 reads as 229; -1 when the pipe could not be
    // made or the program was killed by a signal.
    int status;
    std::string out;
};

// Runs the built program with its standard output on a pipe, collects the text up to end of data,
// and only then waits for the status. Waiting first would hang as soon as the output filled the
// pipe.
Result run(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return {-1, ""};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        // Once descriptor 1 is the pipe, both originals go, so the end of the program closes the
        // child's last write end.
        close(out[0]);
        close(out[1]);
        // Standard error is dropped, so the text compared is standard output alone.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>(PROGRAM.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PROGRAM.c_str(), argv.data());
        // _exit keeps the forked copy of the test program from running its exit handlers or
        // flushing output buffered before the fork.
        _exit(127);
    }
    // With this copy of the write end left open, the read loop below would never see end of data.
    close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

const std::string USAGE =
    "Usage: tvldirlist -a 'folders,...'\n\t-v verbose\n\t-n maximum number of files displayed\n"
    "\t-t (sort in date order)\n\t-r (reversed sort)\n\t-d (only directories)\n"
    "\t-f (only files)\n\tdirectory [extensions|pattern]...\n";

// Each test gets its own tree under root_, with a sandbox configuration and files whose dates are
// fixed, so name order and date order are both predictable.
class DirList : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running.
        if (!fs::exists(PROGRAM)) GTEST_SKIP() << PROGRAM << " is not built";
        const std::string root = root_.path().string();
        using nlohmann::json;
        // The installation root is readable for every folder's ".users" and for the TRT
        // directories; nothing else is.
        json directories = json::array();
        // DEMO/SECRET and OUTSIDE match none of these patterns; the refusal cases rest on that.
        directories.push_back({{"path", root},
                               {"pattern", {"[A-Z]+/\\.users", "[A-Z]+/TRT", "[A-Z]+/TRT/.*", "TRT"}}});
        const json config = {
            {"IsWhitelistDisabled", false},
            {"sandbox",
             {{"directories", directories}, {"volumes", {{{"path", root}, {"volume", "A"}}}}}}};
        fs::create_directories(root_.path() / "cfg");
        // The unnamed stream is closed at the end of the statement, so the file is complete before
        // a program reads it.
        std::ofstream(root_.path() / "cfg" / "configRuntime.json") << config.dump();

        touch("DEMO/.users", 0);
        touch("OTHER/.users", 0);
        // The ages make date order (beta, alpha, gamma from the oldest) differ from name order, so
        // a case can tell which sort was applied.
        touch("DEMO/TRT/beta.src", 300);
        touch("DEMO/TRT/alpha.src", 200);
        touch("DEMO/TRT/gamma.src", 100);
        touch("DEMO/TRT/notes.txt", 400);
        touch("DEMO/TRT/x#y.src", 500);
        touch("DEMO/TRT/caf\xC3\xA9.src", 600);
        touch("DEMO/TRT/w.a#b", 700);
        touch("OTHER/TRT/delta.src", 50);
        touch("TRT/root.src", 10);
        touch("DEMO/SECRET/s.src", 10);
        // A directory whose name matches "*.src" tells -f and -d apart. It keeps its creation
        // time, later than the times set on the files, so it comes first in NewestFirst.
        fs::create_directories(root_.path() / "DEMO/TRT/sub.src");
    }

    void touch(const std::string& relative, int age) {
        const fs::path p = root_.path() / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        // Older files for larger ages, one second apart.
        const timespec when[2] = {{1700000000 - age, 0}, {1700000000 - age, 0}};
        // Sets access and modification time. It has to follow the write, which would otherwise
        // move the modification time back to now.
        utimensat(AT_FDCWD, p.c_str(), when, 0);
    }

    tvltest::TempRoot root_;
};

struct ListCase {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string out;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.label; }

// The parameter comes through WithParamInterface because DirList is already a Test; TestWithParam
// would bring in a second Test base.
class Listing : public DirList, public ::testing::WithParamInterface<ListCase> {};

TEST_P(Listing, PrintsTheSelectedNames) {
    const ListCase& c = GetParam();
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
}

// LimitBeyond32Bits passes 2^32 + 1, which cut to 32 bits would be 1 and print only "alpha".
// LimitGlued reads "-tn2" as -t and -n 2: oldest first, then the first two, beta and alpha. In
// EveryPatternMustMatch "src" stands for "*.src", and "a*" then leaves only alpha.
INSTANTIATE_TEST_SUITE_P(
    Tvldirlist, Listing,
    ::testing::Values(
        // Names matching "*.src", without their extension, in byte order; "x#y" has a forbidden
        // character before its last dot, "café" a byte above 127.
        ListCase{"Extension", {"-a", "DEMO", "TRT", "src"}, 0, "alpha\nbeta\ngamma\nsub\n"},
        ListCase{"ExtendedCharacters", {"-x", "-a", "DEMO", "TRT", "src"}, 0,
                 "alpha\nbeta\ncaf\xC3\xA9\ngamma\nsub\n"},
        ListCase{"OnlyFiles", {"-f", "-a", "DEMO", "TRT", "src"}, 0, "alpha\nbeta\ngamma\n"},
        ListCase{"OnlyDirectories", {"-d", "-a", "DEMO", "TRT", "src"}, 0, "sub\n"},
        ListCase{"NewestFirst", {"-t", "-r", "-a", "DEMO", "TRT", "src"}, 0,
                 "sub\ngamma\nalpha\nbeta\n"},
        ListCase{"OldestFirst", {"-t", "-f", "-a", "DEMO", "TRT", "src"}, 0, "beta\nalpha\ngamma\n"},
        ListCase{"Reversed", {"-r", "-a", "DEMO", "TRT", "src"}, 0, "sub\ngamma\nbeta\nalpha\n"},
        ListCase{"LimitAfterSorting", {"-n", "1", "-a", "DEMO", "TRT", "src"}, 0, "alpha\n"},
        ListCase{"LimitGlued", {"-tn2", "-a", "DEMO", "TRT", "src"}, 0, "beta\nalpha\n"},
        ListCase{"LimitNotANumber", {"-n", "abc", "-a", "DEMO", "TRT", "src"}, 0,
                 "alpha\nbeta\ngamma\nsub\n"},
        ListCase{"LimitBeyond32Bits", {"-n", "4294967297", "-a", "DEMO", "TRT", "src"}, 0,
                 "alpha\nbeta\ngamma\nsub\n"},
        ListCase{"EveryPatternMustMatch", {"-a", "DEMO", "TRT", "src", "a*"}, 0, "alpha\n"},
        // A pattern is taken as it is; "#" after the last dot is not examined.
        ListCase{"PatternAsGiven", {"-f", "-a", "DEMO", "TRT", "?.*"}, 0, "w\n"},
        ListCase{"NoPatternKeepsExtensions", {"-f", "-a", "DEMO", "TRT"}, 0,
                 "alpha.src\nbeta.src\ngamma.src\nnotes.txt\nw.a#b\n"},
        ListCase{"SeveralFolders", {"-f", "-a", "DEMO,,OTHER", "TRT", "src"}, 0,
                 "alpha\nbeta\ndelta\ngamma\n"},
        ListCase{"InstallationRoot", {"TRT", "src"}, 0, "root\n"},
        // A directory the sandbox refuses: error 27, returned as a byte (-27).
        ListCase{"RefusedDirectory", {"-a", "DEMO", "SECRET", "src"}, 229, ""},
        // The pending error text (here without a message catalogue), " Error " and the number.
        ListCase{"UnknownFolder", {"-a", "NOPE", "TRT"}, 73, "\nNOPE :  Error 73\n"},
        ListCase{"NoArgument", {}, 1, USAGE},
        ListCase{"DirectoriesAndFiles", {"-d", "-f", "TRT"}, 1, USAGE},
        ListCase{"UnknownOption", {"-z", "TRT"}, 1, USAGE},
        ListCase{"Help", {"-?", "TRT"}, 1, USAGE}),
    [](const auto& info) { return std::string(info.param.label); });

// The directory walked is the one the sandbox judged: "link/.." is judged as TRT itself, while the
// system would climb from the link's target into a directory the sandbox refuses.
TEST_F(DirList, WalksTheCheckedPathNotTheRawOne) {
    fs::create_directories(root_.path() / "DEMO/SECRET/inner");
    // The target is relative to the link's own directory, DEMO/TRT, so it names DEMO/SECRET/inner.
    fs::create_directory_symlink("../SECRET/inner", root_.path() / "DEMO/TRT/link");
    // Proves the trap is set: the system resolves the raw path to DEMO/SECRET, where s.src lies. A
    // lister that walked it would print "s".
    ASSERT_TRUE(fs::exists(root_.path() / "DEMO/TRT/link/../s.src"));

    const Result r = run({"-f", "-a", "DEMO", "TRT/link/..", "src"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "alpha\nbeta\ngamma\n");
}

// A link that leads out of the sandbox lists nothing (error 27); one that stays inside lists
// the directory it reaches.
TEST_F(DirList, LinksListOnlyInsideTheSandbox) {
    // OUTSIDE is in the same temporary tree but under no allowed pattern, so only the sandbox can
    // keep "leak" from being listed.
    touch("OUTSIDE/leak.src", 0);
    touch("DEMO/TRT/sub.src/inner.src", 0);
    fs::create_directory_symlink(root_.path() / "OUTSIDE", root_.path() / "DEMO/TRT/out");
    fs::create_directory_symlink(root_.path() / "DEMO/TRT/sub.src", root_.path() / "DEMO/TRT/in");
    const struct {
        const char* directory;
        int status;
        std::string out;
    } cases[] = {{"TRT/out", 229, ""}, {"TRT/in", 0, "inner\n"}};
    for (const auto& c : cases) {
        const Result r = run({"-a", "DEMO", c.directory, "src"});
        EXPECT_EQ(r.status, c.status) << c.directory;
        EXPECT_EQ(r.out, c.out) << c.directory;
    }
}

TEST_F(DirList, VerboseTracesTheArguments) {
    const Result r = run({"-v", "-a", "DEMO", "TRT", "src", "txt"});
    EXPECT_EQ(r.status, 0);
    // Names must match each pattern, and none ends in both .src and .txt. The empty output also
    // shows that the trace does not go to standard output.
    EXPECT_EQ(r.out, "");
    std::string trace;
    // Only the start of the trace file's name is fixed, so the directory is searched and the text
    // of each match is joined.
    for (const auto& e : fs::directory_iterator(root_.tmp()))
        if (e.path().filename().string().rfind("zqdiary_tvldirlist_", 0) == 0)
            trace += tvltest::read_file(e.path());
    EXPECT_NE(trace.find("<channel 512>tvldirlist arguments:\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("<channel 512>\textensions: [*.src,*.txt]\n"), std::string::npos);
    EXPECT_NE(trace.find("<channel 512>\tapplications: [DEMO]\n"), std::string::npos);
    // 35 is the code of "#", the character that excludes x#y.src.
    EXPECT_NE(trace.find("file rejected (forbidden character 35 from [\\/:*?\"<>|@%$!#] found) "
                         "in file name: x#y.src"),
              std::string::npos);
}

}  // namespace
