/*
 * Checks how command text becomes started programs on Windows, using a fake API that records each
 * call and returns queued results. popenw32 quotes a command with cmdquote and passes it to
 * tvllaunch as a single argument; gocmd takes such quoted text, restores it and tries program
 * suffixes until a start succeeds. whichw32 and resolve_file look a program up in directories, and
 * windows_entry splits the process's command line, settles the standard streams and only then
 * calls the program's main. The fake and the recorded error are global, so loops that run several
 * scenarios reset them between cases.
 */
#include "win/command.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/errors.h"
#include "comm/whitelist.h"
#include "server/cmdcheck.h"
#include "server/fsq.h"
#include "server/fsq_platform.h"
#include "support/case_name.h"
#include "support/scoped_env.h"
#include "win/program_arguments.h"
#include "win/entry.h"
#include "win/register.h"
#include "win/winapi_fake.h"

namespace {

namespace fake = tvltest::winfake;
using namespace tvl::win;

// Gives each test a cleared error state and a freshly reset fake, so results left in a queue by
// one test cannot reach the next.
class WindowsCommands : public ::testing::Test {
protected:
    void SetUp() override {
        raz_err();
        fake::reset();
        register_windows_operations(fake::api());
    }
    void TearDown() override { raz_err(); }
    // The closing check of tests that open handles: none may remain open and none may have been
    // closed twice. It has to come after the test has closed its own stream, which still holds a
    // pipe end.
    static void expect_balanced() {
        EXPECT_TRUE(fake::open_handles().empty());
        EXPECT_TRUE(fake::fake().double_closes.empty());
    }
};

// The launcher's command lines as CreateProcessA got them.
std::vector<std::string> attempts() {
    std::vector<std::string> lines;
    // Each record reads "application name,command line". gocmd passes no application name, so the
    // record starts with "(null),", which is cut off here by length without a check. The helper
    // therefore fits gocmd's starts only, not those of popenw32 with TVLDIR set.
    for (const std::string& args : fake::calls_of("CreateProcessA"))
        lines.push_back(args.substr(std::string("(null),").size()));
    return lines;
}

struct quote_case {
    const char* name;
    std::string text;
    std::string quoted;
};

// Quoting frees the text of double quotes, so that it can stand between double quotes on the
// launcher's command line. A double quote becomes a single quote, a single quote becomes #' and a
// # becomes ##.
TEST_F(WindowsCommands, QuotingForTheLauncherIsUndoneExactly) {
    const quote_case cases[] = {
        {"plain", "dir /b", "dir /b"},
        {"double_quotes", "type \"a b.txt\"", "type 'a b.txt'"},
        {"single_quotes", "echo it's", "echo it#'s"},
        {"hash_alone", "echo #1 #", "echo ##1 ##"},
        {"hash_before_single", "echo #'", "echo ###'"},
        // A "#" before a double quote once read back as a single quote.
        {"hash_before_double", "#\" x", "##' x"},
        {"hashes_before_quote", "##'", "#####'"},
        {"mixed", "\"x\" 'y' \"'\"", "'x' #'y#' '#''"},
        {"empty", "", ""},
    };
    for (const quote_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cmdquote(c.text, false), c.quoted);
        // Reading back goes from left to right and takes a # together with the character after it.
        // For ##' x the pair ## gives one #, and the single quote, now standing alone, gives a
        // double quote, so the result is #" x.
        EXPECT_EQ(cmdquote(c.quoted, true), c.text);
    }
}

struct word_case {
    const char* name;
    std::string command;
    bool found;
    std::string word;
};

// Leading blanks are skipped and either kind of quote may enclose the word. A missing closing
// quote lets the word run to the end of the text, while an empty word counts as not found, even
// when it is written as a pair of quotes.
TEST_F(WindowsCommands, ProgramWordOfACommand) {
    const word_case cases[] = {
        {"plain", "  dir /b", true, "dir"},
        {"double_quoted", "\"my tool\" -x", true, "my tool"},
        {"single_quoted", "'my tool' -x", true, "my tool"},
        {"unbalanced_quote", "\"my tool -x", true, "my tool -x"},
        {"alone", "cmd", true, "cmd"},
        {"blanks_only", "   ", false, ""},
        {"empty", "", false, ""},
        {"empty_quotes", "\"\" x", false, ""},
    };
    for (const word_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string word;
        EXPECT_EQ(program_word(c.command, &word), c.found);
        // The word is compared only when one was found; what the function leaves in it otherwise
        // is not part of the contract tested here.
        if (c.found) {
            EXPECT_EQ(word, c.word);
        }
    }
}

struct gocmd_case {
    const char* name;
    std::string quoted;
    int failures;  // starts that fail before one succeeds
    // The full command lines expected, one for each start tried, in order.
    std::vector<std::string> attempts;
};

// The base fixture has no parameter of its own, so the table's type is added through
// WithParamInterface; SetUp and the helpers are still inherited.
class GocmdStarts : public WindowsCommands, public ::testing::WithParamInterface<gocmd_case> {};

TEST_P(GocmdStarts, TriesTheSuffixesInTheLaunchersOrder) {
    const gocmd_case& c = GetParam();
    // Queues exactly this many refusals. The next start finds the queue empty and succeeds, which
    // ends the attempts: with 2 failures, build.cmd and build.bat are refused and build.exe
    // starts.
    for (int i = 0; i < c.failures; ++i) fake::script("CreateProcessA", {0, 2, ""});
    // The result is 0 in every row, including none_starts, where all four attempts are refused. A
    // caller cannot tell from it whether a program was started.
    EXPECT_EQ(gocmd(c.quoted.c_str()), 0);
    EXPECT_EQ(attempts(), c.attempts);
    // Every start had the three inheritable duplicates of the standard handles.
    for (const fake::started_process& p : fake::fake().processes) {
        EXPECT_EQ(p.start_flags, WIN_STARTF_USESTDHANDLES);
        EXPECT_EQ(p.handles, "duplicate,duplicate,duplicate");
        EXPECT_TRUE(p.inherit);
        EXPECT_EQ(p.flags, 0u);
    }
    // Three duplications in total, however many suffixes were tried: the handles are made once and
    // shared by all attempts.
    EXPECT_EQ(fake::calls_of("DuplicateHandle"),
              std::vector<std::string>(3, "std,0,1," + std::to_string(WIN_DUPLICATE_SAME_ACCESS)));
    expect_balanced();
}

// A word without a dot is tried as .cmd, .bat, .exe and .com; a word with a dot is tried once as
// it stands. The suffix belongs to the word and goes inside its quotes, so 'my tool' becomes "my
// tool.cmd". It is placed where the word ends and not by searching for the text, which matters in
// "  ping ping", where only the first ping is changed.
INSTANTIATE_TEST_SUITE_P(
    Commands, GocmdStarts,
    ::testing::Values(
        gocmd_case{"first_suffix_starts", "build x", 0, {"build.cmd x"}},
        gocmd_case{"third_suffix_starts", "build x", 2, {"build.cmd x", "build.bat x", "build.exe x"}},
        gocmd_case{"none_starts", "build x", 4,
                   {"build.cmd x", "build.bat x", "build.exe x", "build.com x"}},
        gocmd_case{"dotted_word_once", "tool.exe a", 1, {"tool.exe a"}},
        gocmd_case{"quotes_restored", "'my tool' #'a b#' 'c'", 0,
                   {"\"my tool.cmd\" 'a b' \"c\""}},
        gocmd_case{"word_repeated_later", "  ping ping", 0, {"  ping.cmd ping"}},
        // The suffix once went after the first blank of the line, before a word of blanks.
        gocmd_case{"blank_word_after_blank", " ' ' x", 0, {" \" .cmd\" x"}}),
    tvltest::CaseName());

// No text, blanks only and a pair of empty quotes all yield no program word. The error must be
// recorded before any start is tried, otherwise a bare suffix such as .cmd could be run.
TEST_F(WindowsCommands, GocmdWithoutAWordStartsNothing) {
    for (const char* command : {"", "   ", "''"}) {
        SCOPED_TRACE(command);
        raz_err();
        EXPECT_LT(gocmd(command), 0);
        EXPECT_EQ(Errtvl, 26);
        EXPECT_STREQ(Errmes, "gocmd");
        EXPECT_TRUE(fake::calls_of("CreateProcessA").empty());
    }
    expect_balanced();
}

TEST_F(WindowsCommands, GocmdFailingDuplicationIsRecordedAndLeavesNoHandle) {
    // The first duplication succeeds and the second fails, so gocmd holds one duplicate that it
    // has to close on its way out.
    fake::script("DuplicateHandle", {1, 0, ""});
    fake::script("DuplicateHandle", {0, WIN_ERROR_ACCESS_DENIED, ""});
    EXPECT_LT(gocmd("dir"), 0);
    EXPECT_STREQ(Errmes, "gocmd");
    EXPECT_TRUE(fake::calls_of("CreateProcessA").empty());
    // Only the standard handle that was not duplicated stays the launcher's.
    EXPECT_EQ(fake::open_handles(), std::vector<std::string>{"std"});
    EXPECT_TRUE(fake::fake().double_closes.empty());
}

// One lookup: the files that exist in the fake, the value of PATH, where the search begins, and
// the outcome. The field full has a meaning only when found is 1.
struct search_case {
    const char* name;
    std::string program;
    std::set<std::string> files;
    const char* path;  // PATH, null: unset
    search_from from;
    int found;
    std::string full;
};

class ProgramSearch : public WindowsCommands, public ::testing::WithParamInterface<search_case> {};

TEST_P(ProgramSearch, FindsTheFirstDirectoryHoldingTheProgram) {
    const search_case& c = GetParam();
    fake::fake().files = c.files;
    tvltest::ScopedEnv path("PATH", c.path);
    // The starting text makes it visible that a failed search leaves the caller's string as it
    // was.
    std::string full = "unchanged";
    EXPECT_EQ(whichw32(&full, c.program.c_str(), c.from), c.found);
    EXPECT_EQ(full, c.found == 1 ? c.full : "unchanged");
    // A program that is not found is an ordinary answer, given by the result 0, and must not be
    // recorded as an error.
    EXPECT_EQ(Errtvl, 0);
}

// CURRENT starts the search in the current directory, which is C:\work in these rows; SYSTEM
// leaves that directory out and starts with the system directory.
const search_from CURRENT = search_from::current_directory;
const search_from SYSTEM = search_from::system_directory;

// The order is current directory, system directory, then the entries of PATH. The directory counts
// before the suffix: D:\a\tool.cmd wins over E:\b\tool.exe because D:\a comes first in PATH.
// Within one directory .com is preferred to .cmd, unlike the order gocmd uses. An empty PATH entry
// yields \tool.exe, in the root, whereas an unset PATH adds no directory at all. A name containing
// a backslash is returned as given, even if no such file exists.
INSTANTIATE_TEST_SUITE_P(
    Names, ProgramSearch,
    ::testing::Values(
        search_case{"backslash_unchanged", "D:\\x\\tool", {}, nullptr, CURRENT, 1, "D:\\x\\tool"},
        search_case{"current_first", "tool", {"C:\\work\\tool.bat", "C:\\Windows\\system32\\tool.exe"},
                    nullptr, CURRENT, 1, "C:\\work\\tool.bat"},
        search_case{"suffix_order", "tool", {"C:\\work\\tool.cmd", "C:\\work\\tool.com"}, nullptr,
                    CURRENT, 1, "C:\\work\\tool.com"},
        search_case{"system_exe", "tool", {"C:\\Windows\\system32\\tool.exe", "D:\\bin\\tool.exe"},
                    "D:\\bin", CURRENT, 1, "C:\\Windows\\system32\\tool.exe"},
        search_case{"path_in_order", "tool", {"E:\\b\\tool.exe", "D:\\a\\tool.cmd"}, "D:\\a;E:\\b",
                    CURRENT, 1, "D:\\a\\tool.cmd"},
        search_case{"empty_entry_root", "tool", {"\\tool.exe"}, "D:\\a;;E:\\b", CURRENT, 1,
                    "\\tool.exe"},
        search_case{"unset_path_no_root", "tool", {"\\tool.exe"}, nullptr, CURRENT, 0, ""},
        search_case{"dotted_exact", "tool.exe", {"D:\\a\\tool.exe.exe", "E:\\b\\tool.exe"},
                    "D:\\a;E:\\b", CURRENT, 1, "E:\\b\\tool.exe"},
        search_case{"dotted_no_suffix_added", "tool.x", {"D:\\a\\tool.x.exe"}, "D:\\a", CURRENT, 0,
                    ""},
        search_case{"not_found", "tool", {}, "D:\\a", CURRENT, 0, ""},
        search_case{"check_skips_current", "cmd", {"C:\\work\\cmd.exe", "C:\\Windows\\system32\\cmd.exe"},
                    nullptr, SYSTEM, 1, "C:\\Windows\\system32\\cmd.exe"},
        search_case{"check_never_current", "tool", {"C:\\work\\tool.exe"}, "D:\\a", SYSTEM, 0, ""}),
    tvltest::CaseName());

TEST_F(WindowsCommands, CommandCheckNeverTakesAProgramFromTheCurrentDirectory) {
    fake::fake().files = {"C:\\work\\ping.exe", "D:\\tools\\ping.exe"};
    tvltest::ScopedEnv path("PATH", "D:\\tools");
    std::string found;
    EXPECT_EQ(resolve_file(found, "ping"), 1);
    EXPECT_EQ(found, "D:\\tools\\ping.exe");
    // Stronger than checking the path found: the current directory is not even asked for. The
    // second lookup then shows that a program present only there counts as missing.
    EXPECT_TRUE(fake::calls_of("GetCurrentDirectoryA").empty());
    fake::fake().files = {"C:\\work\\ping.exe"};
    EXPECT_EQ(resolve_file(found, "ping"), 0);
}

TEST_F(WindowsCommands, SearchSkipsADirectoryTooLongForItsBuffer) {
    // The directory name has 303 characters, 3 for the drive and root and 300 for the name.
    fake::fake().current_directory = "C:\\" + std::string(300, 'd');
    fake::fake().files = {"C:\\Windows\\system32\\tool.exe"};
    std::string full;
    EXPECT_EQ(whichw32(&full, "tool"), 1);
    EXPECT_EQ(full, "C:\\Windows\\system32\\tool.exe");
    // A path cut to fit the buffer could name some other existing file, so no probe may contain
    // even a part of the long directory.
    for (const std::string& probed : fake::calls_of("GetFileAttributesA"))
        EXPECT_EQ(probed.find("ddd"), std::string::npos) << probed;
}

TEST_F(WindowsCommands, CommandPipeReadsTheCommandsOutput) {
    fake::fake().launcher_output = "first\nsecond\n";
    // With TVLDIR unset, the launcher is started by its bare name and the system has to find it,
    // hence "(null)" as the application name below.
    tvltest::ScopedEnv root("TVLDIR", nullptr);
    FILE* stream = nullptr;
    ASSERT_EQ(popenw32("type \"a b.txt\" it's\\", "r", &stream), 0) << Errmes;
    ASSERT_NE(stream, nullptr);
    char buffer[64] = "";
    const size_t n = fread(buffer, 1, sizeof buffer - 1, stream);
    EXPECT_EQ(std::string(buffer, n), "first\nsecond\n");
    EXPECT_NE(feof(stream), 0);  // every write end is closed
    fclose(stream);
    // The backslash that ends the command appears doubled. Left single, it would escape the
    // closing double quote, and the launcher would receive a quote character instead of the end of
    // its argument.
    EXPECT_EQ(fake::calls_of("CreateProcessA"),
              std::vector<std::string>{"(null),tvllaunch \"type 'a b.txt' it#'s\\\\\""});
    const fake::started_process& p = fake::fake().processes.at(0);
    EXPECT_EQ(p.start_flags, WIN_STARTF_USESTDHANDLES | WIN_STARTF_USESHOWWINDOW);
    EXPECT_EQ(p.show_window, WIN_SW_SHOWMINNOACTIVE);
    EXPECT_EQ(p.handles, "pipe,pipe,pipe");
    EXPECT_TRUE(p.inherit);
    expect_balanced();
}

// With TVLDIR set, the launcher's full path is passed as the application name, so no search takes
// place. The command line still begins with plain tvllaunch.
TEST_F(WindowsCommands, CommandPipeStartsTheInstallationsLauncher) {
    tvltest::ScopedEnv root("TVLDIR", "D:\\tovrel");
    FILE* stream = nullptr;
    ASSERT_EQ(popenw32("dir", "r", &stream), 0) << Errmes;
    fclose(stream);
    EXPECT_EQ(fake::calls_of("CreateProcessA"),
              std::vector<std::string>{"D:\\tovrel\\bin\\tvllaunch.exe,tvllaunch \"dir\""});
    expect_balanced();
}

// The launcher's C runtime must hand its command mode the whole quoted command as one argument,
// whatever backslashes end it.
TEST_F(WindowsCommands, CommandPipeLineReachesTheLauncherAsOneArgument) {
    tvltest::ScopedEnv root("TVLDIR", nullptr);
    // Only backslashes directly before a double quote are special to the C runtime. Since cmdquote
    // removes the inner double quotes, only the run at the very end needs doubling: two final
    // backslashes are written as four and read back as two.
    const std::pair<const char*, std::string> cases[] = {
        {"no_backslash", "dir /b"},
        {"one_final_backslash", "dir C:\\"},
        // Two once reached the launcher as one backslash and a double quote.
        {"two_final_backslashes", "dir \\\\server\\share\\\\"},
        {"three_final_backslashes", "echo a\\\\\\"},
        {"only_backslashes", "\\\\\\\\"},
        {"inner_backslashes_and_quotes", "type \"C:\\a b\\\" 'x\\' \\"},
    };
    for (const auto& [name, command] : cases) {
        SCOPED_TRACE(name);
        // Clears the earlier starts, so that processes.at(0) is the one belonging to this case.
        fake::reset();
        FILE* stream = nullptr;
        ASSERT_EQ(popenw32(command.c_str(), "r", &stream), 0) << Errmes;
        fclose(stream);
        // Splits the recorded command line into arguments as the started program would see them.
        // Undoing cmdquote on the second one must give back the original command, which tests both
        // layers of quoting together.
        const std::vector<std::string> args =
            tvltest::program_arguments(fake::fake().processes.at(0).command_line);
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(args[0], "tvllaunch");
        EXPECT_EQ(cmdquote(args[1], true), command);
        expect_balanced();
    }
}

TEST_F(WindowsCommands, FileServerCommandPipeGoesThroughTheLauncher) {
    fake::fake().launcher_output = "listing\n";
    tvltest::ScopedEnv root("TVLDIR", nullptr);
    IsWhitelistDisabled = true;  // the command check itself is the sandbox's own tests' matter
    const int file = op_fsq("dir", "r");
    // Restored before the assertion, because a failing ASSERT leaves the test at once and would
    // leave the check disabled for the tests after it.
    IsWhitelistDisabled = false;
    ASSERT_GT(file, 0) << Errmes;
    char buffer[32] = "";
    // The result is the number of bytes read: "listing" and its newline make 8. The text is
    // compared by that length, not by a terminating zero.
    EXPECT_EQ(lb_fsq(file, sizeof buffer, buffer), 8);
    EXPECT_EQ(std::string(buffer, 8), "listing\n");
    EXPECT_EQ(cl_fsq(file), 0);
    EXPECT_EQ(fake::calls_of("CreateProcessA"), std::vector<std::string>{"(null),tvllaunch \"dir\""});
    set_fsq_platform_ops(nullptr);
    expect_balanced();
}

struct pipe_failure {
    const char* name;
    std::vector<std::pair<std::string, fake::result>> scripts;
    int line;
};

TEST_F(WindowsCommands, CommandPipeFailureClosesEverything) {
    const fake::result OK{1, 0, ""};
    const fake::result FAIL{0, WIN_ERROR_ACCESS_DENIED, ""};
    // The rows follow the order in which popenw32 acquires things, so each later row has more to
    // clean up. Leading OK results let earlier calls of the same name pass: parent_write needs two
    // of them to reach the third DuplicateHandle.
    const pipe_failure cases[] = {
        {"output_pipe", {{"CreatePipe", FAIL}}, 379},
        {"error_duplicate", {{"DuplicateHandle", FAIL}}, 385},
        {"input_pipe", {{"CreatePipe", OK}, {"CreatePipe", FAIL}}, 392},
        {"parent_read", {{"DuplicateHandle", OK}, {"DuplicateHandle", FAIL}}, 399},
        {"parent_write", {{"DuplicateHandle", OK}, {"DuplicateHandle", OK}, {"DuplicateHandle", FAIL}}, 406},
        {"descriptor", {{"_open_osfhandle", {-1, WIN_ERROR_ACCESS_DENIED, ""}}}, 417},
        {"stream", {{"_fdopen", FAIL}}, 423},
        {"start", {{"CreateProcessA", FAIL}}, 447},
    };
    for (const pipe_failure& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        raz_err();
        for (const auto& [call, r] : c.scripts) fake::script(call, r);
        FILE* stream = nullptr;
        EXPECT_LT(popenw32("dir", "r", &stream), 0);
        // On failure the caller must not be handed a stream, since everything behind it has been
        // closed.
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(Errmes, "popenw32(line " + std::to_string(c.line) + ")");
        expect_balanced();
    }
}

struct split_case {
    const char* name;
    std::string line;
    std::vector<std::string> words;
    bool console;
};

// The line is cut to 255 characters before it is split. In long_line_cut, "p" and the blank take 2
// of them, which leaves 253 for the long word. A console is wanted only when the first word is
// tovrel and the second is -c; a later -c does not count.
TEST_F(WindowsCommands, EntryPointSplitsTheCommandLine) {
    const std::string long_word(300, 'w');
    const split_case cases[] = {
        {"console", "tovrel -c x", {"tovrel", "-c", "x"}, true},
        {"engine_without_c", "tovrel x -c", {"tovrel", "x", "-c"}, false},
        {"other_program", "tvlfilesrv -c", {"tvlfilesrv", "-c"}, false},
        {"quoted_words", "\"C:\\Program Files\\t.exe\" 'a b' \"\" c", {"C:\\Program Files\\t.exe", "a b", "", "c"}, false},
        {"unbalanced_quote", "p \"a b", {"p", "a b"}, false},
        {"blanks", "   p    q  ", {"p", "q"}, false},
        {"empty", "", {}, false},
        {"long_line_cut", "p " + long_word, {"p", std::string(253, 'w')}, false},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> words = split_command_line(c.line);
        EXPECT_EQ(words, c.words);
        EXPECT_EQ(wants_console(words), c.console);
    }
    std::string many;
    // Makes 400 characters, of which 255 are kept: 127 pairs of letter and blank, then one more
    // letter, which gives 128 words. In the check after it the blanks use up all 255, so the x is
    // lost and no word remains.
    for (int i = 0; i < 200; ++i) many += "a ";
    EXPECT_EQ(split_command_line(many).size(), 128u);  // what fits in 255 characters
    EXPECT_EQ(split_command_line(std::string(255, ' ') + "x").size(), 0u);
}

// Every recorded call as "name(args)", in order.
std::vector<std::string> recorded() {
    std::vector<std::string> calls;
    for (const fake::call& c : fake::fake().calls) calls.push_back(c.name + "(" + c.args + ")");
    return calls;
}

const fake::result REFUSED{0, WIN_ERROR_ACCESS_DENIED, ""};
// The call that opens the null device, as the fake records it. It is expected at most once in a
// row, even when both streams are missing.
const std::string OPEN_NUL = "CreateFileA(NUL,1073741824,2,3,128)";

// One start of a program: its words, the results to force, and the complete list of API calls
// expected in return.
struct stream_case {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::pair<std::string, fake::result>> scripts;
    std::string error;  // the recorded error text, empty for success
    std::vector<std::string> calls;
};

TEST_F(WindowsCommands, StandardStreamsAreTheConsoleOrTheNullDevice) {
    const std::vector<std::string> server = {"tvlfilesrv", "-p", "2000"};
    const fake::result no_descriptor{-2, 0, ""};
    const fake::result input{0, 0, ""};
    const fake::result output{1, 0, ""};
    const std::vector<std::string> console_calls = {
        "AllocConsole()",
        "freopen(CONIN$,r,stdin)",   "setvbuf(stdin,4,0)",
        "freopen(CONOUT$,w,stdout)", "setvbuf(stdout,4,0)",
        "freopen(CONOUT$,w,stderr)", "setvbuf(stderr,4,0)",
    };
    // Without a console, both descriptors are queried before anything is opened. One null device
    // then serves every missing stream: it is copied to descriptor 0 or 1 as needed, its own
    // descriptor is closed, and each stream is opened anew. A refused console is no error and ends
    // the work there. The engine, tovrel, keeps whatever handles it was given; it gets neither
    // console nor null device here.
    const stream_case cases[] = {
        {"console", {"tovrel", "-c"}, {}, "", console_calls},
        {"console_refused", {"tovrel", "-c", "x"}, {{"AllocConsole", REFUSED}}, "",
         {"AllocConsole()"}},
        // A device that cannot be reopened is left alone; the others still are.
        {"console_input_not_reopened",
         {"tovrel", "-c"},
         {{"freopen", REFUSED}},
         "",
         {"AllocConsole()", "freopen(CONIN$,r,stdin)", "freopen(CONOUT$,w,stdout)",
          "setvbuf(stdout,4,0)", "freopen(CONOUT$,w,stderr)", "setvbuf(stderr,4,0)"}},
        {"engine_without_c_keeps_its_handles",
         {"tovrel", "x", "-c"},
         {{"_fileno", input}, {"_fileno", output}},
         "",
         {"_fileno(stdin)", "_fileno(stdout)"}},
        {"input_missing",
         server,
         {{"_fileno", no_descriptor}, {"_fileno", output}},
         "",
         {"_fileno(stdin)", "_fileno(stdout)", OPEN_NUL, "_open_osfhandle(file,0)", "_dup2(nul,0)",
          "_close(nul)", "_fdopen(r+)", "take_over_stream(stdin,stdin)"}},
        {"output_missing",
         server,
         {{"_fileno", input}, {"_fileno", no_descriptor}},
         "",
         {"_fileno(stdin)", "_fileno(stdout)", OPEN_NUL, "_open_osfhandle(file,0)", "_dup2(nul,1)",
          "_close(nul)", "_fdopen(r+)", "take_over_stream(stdout,stdout)"}},
        {"both_missing",
         server,
         {{"_fileno", no_descriptor}, {"_fileno", no_descriptor}},
         "",
         {"_fileno(stdin)", "_fileno(stdout)", OPEN_NUL, "_open_osfhandle(file,0)", "_dup2(nul,0)",
          "_dup2(nul,1)", "_close(nul)", "_fdopen(r+)", "take_over_stream(stdin,stdin)",
          "_fdopen(r+)", "take_over_stream(stdout,stdout)"}},
        // The null device's own descriptor is 0: it stays, as standard input.
        {"null_device_is_descriptor_0",
         server,
         {{"_fileno", no_descriptor}, {"_fileno", no_descriptor}, {"_open_osfhandle", input}},
         "",
         {"_fileno(stdin)", "_fileno(stdout)", OPEN_NUL, "_open_osfhandle(file,0)", "_dup2(0,1)",
          "_fdopen(r+)", "take_over_stream(stdin,stdin)", "_fdopen(r+)",
          "take_over_stream(stdout,stdout)"}},
        {"null_device_not_opened",
         server,
         {{"_fileno", no_descriptor}, {"_fileno", output}, {"CreateFileA", REFUSED}},
         "CreateFile",
         {"_fileno(stdin)", "_fileno(stdout)", OPEN_NUL}},
        // The null device's handle is closed again when it gets no descriptor.
        {"no_descriptor_for_the_null_device",
         server,
         {{"_fileno", no_descriptor}, {"_fileno", output}, {"_open_osfhandle", {-1, 0, ""}}},
         "_open_osfhandle",
         {"_fileno(stdin)", "_fileno(stdout)", OPEN_NUL, "_open_osfhandle(file,0)",
          "CloseHandle(?)"}},
        {"stream_not_opened",
         server,
         {{"_fileno", no_descriptor}, {"_fileno", output}, {"_fdopen", REFUSED}},
         "_fdopen",
         {"_fileno(stdin)", "_fileno(stdout)", OPEN_NUL, "_open_osfhandle(file,0)", "_dup2(nul,0)",
          "_close(nul)", "_fdopen(r+)"}},
    };
    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        raz_err();
        for (const auto& [call, r] : c.scripts) fake::script(call, r);
        const int st = standard_streams(c.words);
        if (c.error.empty()) {
            EXPECT_EQ(st, 0);
            EXPECT_EQ(Errtvl, 0);
        } else {
            EXPECT_LT(st, 0);
            EXPECT_EQ(Errtvl, 26);
            EXPECT_STREQ(Errmes, c.error.c_str());
        }
        // Compares the whole record, so a call that is missing, additional or out of order fails
        // the case, not just a wrong argument.
        EXPECT_EQ(recorded(), c.calls);
        EXPECT_TRUE(fake::open_handles().empty());
        EXPECT_TRUE(fake::fake().double_closes.empty());
    }
}

// Globals, because windows_entry takes a plain function, which has no other way to hand its
// arguments back to the test.
std::vector<std::string> Main_words;
int Main_count = 0;

// Stands in for a program's main. It returns 7, a value unlikely to arise otherwise, to show that
// windows_entry passes the program's result on.
int program_main(int argc, char** argv) {
    Main_count = argc;
    Main_words.clear();
    // Walks to the null pointer instead of using argc, so the test also proves that argv is
    // terminated and that the count agrees with it.
    for (char** a = argv; *a != nullptr; ++a) Main_words.emplace_back(*a);
    return 7;
}

TEST_F(WindowsCommands, MainGetsTheWordsOfTheCommandLine) {
    fake::fake().command_line = "tvlsrv  \"C:\\Program Files\\t\" 'a b' x";
    // Standard input and output both report valid descriptors, so the null device is not needed
    // and main is reached directly.
    fake::script("_fileno", {0, 0, ""});
    fake::script("_fileno", {1, 0, ""});
    Main_count = -1;
    EXPECT_EQ(windows_entry(program_main), 7);
    EXPECT_EQ(Main_count, 4);
    EXPECT_EQ(Main_words,
              (std::vector<std::string>{"tvlsrv", "C:\\Program Files\\t", "a b", "x"}));

    // A program whose null device cannot be opened never runs.
    fake::reset();
    fake::fake().command_line = "tvlsrv -p 1";
    fake::script("_fileno", {-2, 0, ""});
    fake::script("CreateFileA", REFUSED);
    // The value -1 cannot come from a call, as an argument count is not negative, so finding it
    // unchanged proves that main did not run.
    Main_count = -1;
    EXPECT_LT(windows_entry(program_main), 0);
    EXPECT_EQ(Main_count, -1);
    EXPECT_STREQ(Errmes, "CreateFile");
}

}  // namespace
