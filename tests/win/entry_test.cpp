/*
 * Runs standard_streams and windows_entry against the API fake, with no real console or device
 * touched. A test scripts the results of chosen calls, runs the function, then compares the
 * status, the error globals and the recorded calls in order. The fake, its scripts and the error
 * globals are shared state, so they are reset before every run. The registration made in SetUp
 * outlives such a reset, which is why the tests reset the fake again without registering it anew.
 */
#include "win/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/errors.h"
#include "win/register.h"
#include "win/winapi_fake.h"

namespace {

namespace fake = tvltest::winfake;
using namespace tvl::win;

class WindowsEntry : public ::testing::Test {
protected:
    void SetUp() override {
        raz_err();
        fake::reset();
        register_windows_operations(fake::api());
    }
    void TearDown() override { raz_err(); }
};

// Every recorded call as "name(args)", in order.
std::vector<std::string> recorded() {
    // Name and arguments are joined into one string so that a mismatch in either, or in the order
    // of the calls, shows up in a single vector comparison.
    std::vector<std::string> calls;
    for (const fake::call& c : fake::fake().calls) calls.push_back(c.name + "(" + c.args + ")");
    return calls;
}

// The usual failure of a call that returns zero or null and leaves its reason as the last error.
const fake::result FAIL{0, WIN_ERROR_ACCESS_DENIED, ""};
const std::string OPEN_NUL = "CreateFileA(NUL,1073741824,2,3,128)";

struct stream_case {
    const char* name;
    std::vector<std::string> words;
    // Scripts for one call are used up in order: the first _fileno entry answers for stdin, the
    // second for stdout. A single freopen entry thus fails the first reopening and leaves the next
    // two to the fake's default.
    std::vector<std::pair<std::string, fake::result>> scripts;
    std::string error;  // the recorded error text, empty for success
    std::vector<std::string> calls;
};

TEST_F(WindowsEntry, StandardStreamsAreTheConsoleOrTheNullDevice) {
    const std::vector<std::string> server = {"tvlfilesrv", "-p", "2000"};
    // The C runtime's _fileno gives -2 for a standard stream that has no file behind it, as in a
    // process started without a console.
    const fake::result no_descriptor{-2, 0, ""};
    const fake::result input{0, 0, ""};
    const fake::result output{1, 0, ""};
    // setvbuf directly follows the freopen of its stream, because buffering may be changed only
    // before other operations on the stream.
    const std::vector<std::string> console_calls = {
        "AllocConsole()",
        "freopen(CONIN$,r,stdin)",   "setvbuf(stdin,4,0)",
        "freopen(CONOUT$,w,stdout)", "setvbuf(stdout,4,0)",
        "freopen(CONOUT$,w,stderr)", "setvbuf(stderr,4,0)",
    };
    // The second word decides: "tovrel -c" asks for a console, while "tovrel x -c" and the
    // server's "-p" only have their descriptors checked. One opening of the null device serves
    // both streams: with both absent it is duplicated to 0 and 1, then its own descriptor is
    // closed once.
    const stream_case cases[] = {
        {"console", {"tovrel", "-c"}, {}, "", console_calls},
        {"console_refused", {"tovrel", "-c", "x"}, {{"AllocConsole", FAIL}}, "",
         {"AllocConsole()"}},
        // A device that cannot be reopened is left alone; the others still are.
        {"console_input_not_reopened",
         {"tovrel", "-c"},
         {{"freopen", FAIL}},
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
         {{"_fileno", no_descriptor}, {"_fileno", output}, {"CreateFileA", FAIL}},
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
         {{"_fileno", no_descriptor}, {"_fileno", output}, {"_fdopen", FAIL}},
         "_fdopen",
         {"_fileno(stdin)", "_fileno(stdout)", OPEN_NUL, "_open_osfhandle(file,0)", "_dup2(nul,0)",
          "_close(nul)", "_fdopen(r+)"}},
    };
    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, so a row would otherwise see the calls and the
        // error left by the row before it.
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
        EXPECT_EQ(recorded(), c.calls);
        // Holds on the failing rows too: whatever was opened before the failing step has been
        // given up again by the time the function returns.
        EXPECT_TRUE(fake::open_handles().empty());
        EXPECT_TRUE(fake::fake().double_closes.empty());
    }
}

// Globals, because program_main has the signature of main and no other way to hand its arguments
// to the test.
std::vector<std::string> Main_words;
int Main_count = 0;

int program_main(int argc, char** argv) {
    Main_count = argc;
    Main_words.clear();
    // Walks to the null pointer instead of counting to argc, so the list is also checked to end in
    // null, independently of the count.
    for (char** a = argv; *a != nullptr; ++a) Main_words.emplace_back(*a);
    return 7;
}

TEST_F(WindowsEntry, MainGetsTheWordsOfTheCommandLine) {
    // Two spaces separate the first words without making an empty one, and both kinds of quotes
    // keep their blanks and are removed: the result is four words.
    fake::fake().command_line = "tvlsrv  \"C:\\Program Files\\t\" 'a b' x";
    // Both streams have descriptors, so the null device stays out of this half of the test.
    fake::script("_fileno", {0, 0, ""});
    fake::script("_fileno", {1, 0, ""});
    // A count that a real call cannot pass, so that it tells whether program_main ran at all.
    Main_count = -1;
    EXPECT_EQ(windows_entry(program_main), 7);
    EXPECT_EQ(Main_count, 4);
    EXPECT_EQ(Main_words,
              (std::vector<std::string>{"tvlsrv", "C:\\Program Files\\t", "a b", "x"}));

    // A program whose null device cannot be opened never runs.
    fake::reset();
    fake::fake().command_line = "tvlsrv -p 1";
    // Standard input has no descriptor, which forces the null device to be opened, and the next
    // script makes that opening fail.
    fake::script("_fileno", {-2, 0, ""});
    fake::script("CreateFileA", FAIL);
    Main_count = -1;
    EXPECT_LT(windows_entry(program_main), 0);
    EXPECT_EQ(Main_count, -1);
    EXPECT_STREQ(Errmes, "CreateFile");
}

}  // namespace
