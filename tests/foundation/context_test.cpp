/*
 * Checks crash contexts, stack dumps and frame formatting by running the real functions and
 * reading back what they write to a temporary directory. The fixture resets the global switch and
 * hook and opens a new trace for each of its tests; what flushContext produced is then looked up
 * in a numbered crash file, on channel 512 of the trace, or both. The crash counter cannot be
 * reset, so the tests in one process share it. The call stack tests resolve marker functions to
 * known names, and the last test runs this binary again under another program name to check how
 * files are named.
 */
#include "foundation/context.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "support/lineinfo.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"

namespace fs = std::filesystem;
namespace lg = tvl::log;

// Outside any namespace, so that the demangled name has no "(" before the function's own.
__attribute__((noinline)) int context_marker_function(int x) { return x * 3 + 1; }
extern "C" __attribute__((noinline)) int context_c_marker(int x) { return x * 5 + 2; }

// debugCalledFrom called from the callee names the caller.
__attribute__((noinline)) const char* called_from_callee() {
    // Holding the result across the empty asm keeps this from becoming a tail call, which would
    // drop this frame and shift the caller that debugCalledFrom reports.
    const char* text = debugCalledFrom();
    asm volatile("" ::: "memory");
    return text;
}
__attribute__((noinline)) std::string called_from_caller() {
    std::string text = called_from_callee();
    asm volatile("" ::: "memory");
    return text;
}

namespace {

// A final newline adds no extra entry, while blank lines inside the text are kept: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A crash context file: reason, "runtime stack:", "", frames numbered down to 0, "", "", then what
// a hook wrote, then the end marker.
void expect_crash_layout(const std::string& text, const std::string& reason,
                         const std::vector<std::string>& hook_lines = {}) {
    std::vector<std::string> lines = lines_of(text);
    // Seven is the smallest complete file: reason, heading, blank, one frame, two blanks and the
    // end marker. A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_GE(lines.size(), 7u) << text;
    EXPECT_EQ(lines[0], reason);
    EXPECT_EQ(lines[1], "runtime stack:");
    EXPECT_EQ(lines[2], "");
    const std::regex frame(R"(^(\d+): 0x[0-9a-f]+: [^\n]*?( at .+\.\d+)?$)");
    size_t i = 3;
    // The first frame sets the starting number, since the depth varies. Frames 2, 1, 0 take
    // expected through 2, 1, 0 and leave it at -1; a gap or an early stop leaves another value.
    int expected = -1;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, frame)) << lines[i];
        int number = std::stoi(m[1]);
        if (expected < 0) expected = number;
        EXPECT_EQ(number, expected--) << lines[i];
    }
    EXPECT_EQ(expected, -1) << "frames must be numbered down to 0";
    // Here i is the index of the blank line after the frames. With 10 frames i is 13, so one hook
    // line makes 17 lines: blanks at 13 and 14, the hook at 15, the marker at 16.
    ASSERT_EQ(lines.size(), i + 3 + hook_lines.size()) << text;
    EXPECT_EQ(lines[i], "");
    EXPECT_EQ(lines[i + 1], "");
    for (size_t k = 0; k < hook_lines.size(); ++k) EXPECT_EQ(lines[i + 2 + k], hook_lines[k]);
    EXPECT_EQ(lines.back(), "*** end of flush ***");
}

// The hook is a plain function pointer without a context argument, so it reports through these
// globals. SetUp resets only hook_calls; the others keep the values of the last call.
int hook_calls = 0;
int hook_mode = -1;
int hook_group = 0;
bool hook_had_file = false;

void context_hook(int mode, int group, FILE* file) {
    ++hook_calls;
    hook_mode = mode;
    hook_group = group;
    hook_had_file = file != nullptr;
    tvg_malloc(static_cast<uint32_t>(group), 100);  // scratch memory goes with the group
    // The file is null in trace-only mode, and the line must still reach the trace then.
    flushContextLine(file, "hook block %d", mode);
}

// A hook whose own work fails: the error's report must not start a context inside the context.
void failing_hook(int, int, FILE*) {
    // Counted before the error is raised, so a nested context that ran the hook again would show
    // as a count above 1.
    ++hook_calls;
    err_tvl(27, "inside hook");
}

// Gives each test its own temporary root and trace, with contexts switched off and no hook
// installed.
class CrashContext : public ::testing::Test {
protected:
    void SetUp() override {
        // The static initialiser runs ini_malloc once per process, however many tests use the
        // fixture; the comma expression only supplies a value to store.
        static const bool memory = (ini_malloc(1 << 16), true);
        (void)memory;
        selad(nullptr);
        g_flushContext = 0;
        g_privateFlushContext = nullptr;
        hook_calls = 0;
        lg::close();
        trace_path_ = tvltest::trace_into(root_.tmp() / "context.tra", lg::GENERAL);
        ASSERT_NE(lg::_file, nullptr);
        pid_ = std::to_string(getpid());
    }
    // The trace is closed here because root_, the directory holding it, is destroyed only after
    // TearDown. Clearing the switch and the hook keeps them from reaching tests outside the
    // fixture.
    void TearDown() override {
        lg::close();
        g_flushContext = 0;
        g_privateFlushContext = nullptr;
    }

    std::string trace_text() { return tvltest::trace_text(trace_path_); }
    // Process 4321 with counter 0 gives foundation_context_test_4321_0.tra. The prefix comes from
    // the program's name, so the test binary must be called foundation_context_test.
    fs::path crash_file(int counter) const {
        return root_.tmp() / ("foundation_context_test_" + pid_ + "_" + std::to_string(counter) +
                              ".tra");
    }
    // The crash counter lives as long as the process: a probe context tells the next value.
    int next_crash_counter() {
        // The switch is put back after the probe, so a test can still check that something else
        // turns contexts on. Call this before installing a hook, or the probe would run the hook
        // too.
        const unsigned char was = g_flushContext;
        startFlushContext();
        flushContext(1, "probe");
        g_flushContext = was;
        for (int n = 0; n < 1000; ++n) {
            // remove returns true only for a file that existed, so this both finds the probe and
            // clears it away. A probe numbered 3 makes the result 4.
            if (fs::remove(crash_file(n))) return n + 1;
        }
        ADD_FAILURE() << "no probe crash file";
        return 0;
    }
    std::vector<std::string> tmp_files() const {
        std::vector<std::string> names;
        // The trace is left out because SetUp always creates it; what remains was made by the code
        // under test.
        for (const auto& e : fs::directory_iterator(root_.tmp()))
            if (e.path().filename() != "context.tra") names.push_back(e.path().filename());
        return names;
    }

    tvltest::TempRoot root_;
    fs::path trace_path_;
    std::string pid_;
};

// Expects counters 0 and 1, so it has to run before anything else in the process writes a crash
// file.
TEST_F(CrashContext, CrashFilesAreNumberedPerProcess) {
    startFlushContext();
    ASSERT_EQ(flushContext(1, "why"), 0);
    ASSERT_EQ(flushContext(1, "why again"), 0);

    const std::string first = tvltest::read_file(crash_file(0));
    expect_crash_layout(first, "why");
    expect_crash_layout(tvltest::read_file(crash_file(1)), "why again");
    // The stack starts on the error path: this library's function names its source line.
    EXPECT_TRUE(std::regex_search(first, std::regex(": flushContext" + tvltest::at_line("context\\.cpp") + "\n")))
        << first;

    const std::string trace = trace_text();
    EXPECT_NE(trace.find("crash file:" + crash_file(0).string()), std::string::npos);
    EXPECT_NE(trace.find("fopen(" + crash_file(1).string() + ")"), std::string::npos);
    // The context goes to the trace as well as to the file, with the channel prefix on each of
    // these lines.
    EXPECT_NE(trace.find("<channel 512>why again\n<channel 512>runtime stack:"), std::string::npos);
    EXPECT_NE(trace.find("*** end of flush ***"), std::string::npos);
}

TEST_F(CrashContext, SwitchedOffWritesNothing) {
    struct Case {
        const char* name;
        void (*prepare)();
    };
    const std::vector<Case> cases = {
        {"never switched on", [] {}},
        {"switched off again", [] { startFlushContext(); stopFlushContext(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // The return value is 0 even when nothing is written, so the checks on files and trace
        // below carry the test.
        EXPECT_EQ(flushContext(1, "quiet"), 0);
        EXPECT_EQ(flushContext(2, "quiet"), 0);
        EXPECT_TRUE(tmp_files().empty());
        EXPECT_EQ(trace_text(), "");
    }
}

TEST_F(CrashContext, TraceOnlyModeCreatesNoFile) {
    startFlushContext();
    ASSERT_EQ(flushContext(2, "detail"), 0);
    EXPECT_TRUE(tmp_files().empty());
    const std::string trace = trace_text();
    EXPECT_EQ(trace.find("crash file:"), std::string::npos);
    // The prefix stands before the blank line but not before the first frame: the whole stack
    // reaches the trace as one message with line breaks inside.
    EXPECT_TRUE(std::regex_search(
        trace, std::regex(R"(<channel 512>detail\n<channel 512>runtime stack:\n<channel 512>\n\d+: 0x)")))
        << trace;
    EXPECT_NE(trace.find("<channel 512>*** end of flush ***"), std::string::npos);

    // With channel 512 off as well, the context goes nowhere.
    lg::_channel = lg::UI;
    const size_t before = trace_text().size();
    flushContext(2, "unseen");
    EXPECT_EQ(trace_text().size(), before);
}

TEST_F(CrashContext, HookWritesItsBlockAndGetsAFreshGroup) {
    // Taken before the hook is installed, so the probe neither counts as a hook call nor uses up
    // the hook's group.
    const int counter = next_crash_counter();
    const int group = setFlushContextPrivateFunction(context_hook);
    // Installing a hook also turns contexts on; no startFlushContext call is needed.
    EXPECT_NE(g_flushContext, 0);
    ASSERT_NE(tvg_if(static_cast<uint32_t>(group)), 0);
    // The mask reduces the group id to its index in the groups table.
    EXPECT_STREQ(tvlcMem().groups[group & TVG_SLOT_MASK].name, "flushContext");

    ASSERT_EQ(flushContext(1, "with hook"), 0);
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(hook_mode, 1);
    EXPECT_EQ(hook_group, group);
    EXPECT_TRUE(hook_had_file);
    expect_crash_layout(tvltest::read_file(crash_file(counter)), "with hook", {"hook block 1"});
    // The hook's group was freed with its scratch memory and a new one made.
    EXPECT_EQ(tvg_if(static_cast<uint32_t>(group)), 0);
    EXPECT_NE(tvg_if(static_cast<uint32_t>(g_flusContextGroup)), 0);
    EXPECT_NE(g_flusContextGroup, group);

    ASSERT_EQ(flushContext(2, "trace only"), 0);
    EXPECT_EQ(hook_calls, 2);
    // The first call left this true, so false shows that the second call really passed a null
    // file.
    EXPECT_FALSE(hook_had_file);
    EXPECT_NE(trace_text().find("<channel 512>hook block 2"), std::string::npos);
}

TEST_F(CrashContext, AnErrorWhileWritingStartsNoNestedContext) {
    setFlushContextPrivateFunction(failing_hook);
    ASSERT_EQ(flushContext(2, "outer"), 0);
    EXPECT_EQ(hook_calls, 1);
    const std::string trace = trace_text();
    EXPECT_NE(trace.find("err_tvl(27,inside hook)"), std::string::npos);
    // One end marker means one context. Each search resumes one character past the last match, so
    // no marker is counted twice.
    size_t ends = 0;
    for (size_t at = trace.find("*** end of flush ***"); at != std::string::npos;
         at = trace.find("*** end of flush ***", at + 1))
        ++ends;
    EXPECT_EQ(ends, 1u);
}

// The temporary directory may be shared: a link planted under the crash file's name must not
// make the process write through it.
TEST_F(CrashContext, PlantedLinksAreNotFollowed) {
    const fs::path victim = root_.path() / "victim";
    std::ofstream(victim) << "precious";
    // The link only tests anything if it sits at exactly the name the next crash file will use,
    // hence the probe.
    fs::create_symlink(victim, crash_file(next_crash_counter()));
    fs::create_symlink(victim, root_.tmp() / ("stack_r_pipe_" + pid_ + ".tra"));

    startFlushContext();
    EXPECT_EQ(flushContext(1, "attack"), 0);
    EXPECT_EQ(debugDumpStack("r_pipe"), 0);
    // Comparing the whole content catches truncation as well as appended text.
    EXPECT_EQ(tvltest::read_file(victim), "precious");
    const std::string trace = trace_text();
    EXPECT_NE(trace.find("<channel 512>attack\n"), std::string::npos);  // still traced
    EXPECT_NE(trace.find("debugDumpStack failed to open " +
                         (root_.tmp() / ("stack_r_pipe_" + pid_ + ".tra")).string()),
              std::string::npos);
}

TEST_F(CrashContext, StackDumpsAccumulate) {
    const fs::path dump = root_.tmp() / ("stack_w_pipe_" + pid_ + ".tra");
    EXPECT_EQ(debugDumpStack("w_pipe"), 0);
    EXPECT_EQ(debugDumpStack("w_pipe"), 0);
    const std::string text = tvltest::read_file(dump);
    const std::regex one(R"(Back Trace Stack:\n\n(\d+: 0x[0-9a-f]+: [^\n]*\n)+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, one)) << text;
    // A match at position 0 rules out any text ahead of the first heading.
    EXPECT_EQ(m.position(0), 0);
    // Two dumps, one after the other.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"((Back Trace Stack:\n\n(\d+: 0x[0-9a-f]+: [^\n]*\n)+){2})")))
        << text;
    // Without line information the function name ends the line; with it, " at " and the source
    // position follow.
    EXPECT_NE(text.find(std::string(": debugDumpStack") + (tvltest::has_line_info() ? " at " : "\n")),
              std::string::npos);
    // A name too long for a file name is cut, never overflowing a buffer.
    const std::string longname(400, 'n');
    EXPECT_EQ(debugDumpStack(longname.c_str()), 0);
}

TEST_F(CrashContext, DebugWhereAmITracesTheStack) {
    debugWhereAmI();
    const std::string trace = trace_text();
    // At least one other frame line must come before the one for debugWhereAmI.
    EXPECT_TRUE(std::regex_search(trace, std::regex(R"(<channel 512>\n\d+: 0x[0-9a-f]+: [^\n]*\n(\d+: 0x[0-9a-f]+: [^\n]*\n)*\d+: 0x[0-9a-f]+: debugWhereAmI)" +
                                             tvltest::at_line("") + "\n")))
        << trace;
}

TEST(CallStack, FrameLines) {
    struct Case {
        const char* name;
        uintptr_t address;
        std::string expected_regex;
    };
    // The + 1 makes each marker address look like a return address, inside the function rather
    // than at its entry, so a lookup that steps back one byte still finds the same function. The
    // C++ marker demangles to context_marker_function(int) and is cut at the bracket; the C marker
    // has no parameter list to cut.
    const std::vector<Case> cases = {
        // No module at these addresses: an empty name, and only the low 32 bits are printed.
        {"no symbol", 0x10, R"(0: 0x10: \n)"},
        {"low 32 bits", static_cast<uintptr_t>(0xabcd000012345678ull), R"(0: 0x12345678: \n)"},
        {"demangled and cut", reinterpret_cast<uintptr_t>(&context_marker_function) + 1,
         R"(0: 0x[0-9a-f]+: context_marker_function)" + tvltest::at_line("context_test\\.cpp") + "\n"},
        {"plain C symbol", reinterpret_cast<uintptr_t>(&context_c_marker) + 1,
         R"(0: 0x[0-9a-f]+: context_c_marker)" + tvltest::at_line("context_test\\.cpp") + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* frame = reinterpret_cast<void*>(c.address);
        const std::string text = process_linux_call_stack(1, &frame);
        EXPECT_TRUE(std::regex_match(text, std::regex(c.expected_regex))) << text;
    }
    void* frames[3] = {reinterpret_cast<void*>(0x10), reinterpret_cast<void*>(0x20),
                       reinterpret_cast<void*>(0x30)};
    // Numbers count down while the array is read forwards: of three entries, index 0 is printed as
    // 2 and index 2 as 0.
    EXPECT_EQ(process_linux_call_stack(3, frames), "2: 0x10: \n1: 0x20: \n0: 0x30: \n");
    EXPECT_EQ(process_linux_call_stack(0, frames), "");
}

TEST(CallStack, CaptureIsBoundedTo100Frames) {
    struct Deep {
        // Called through a volatile pointer so that the optimiser can neither inline nor unroll
        // the recursion: every level is a real frame.
        static int down(int n, void** frames) {
            if (n == 0) return CaptureStackTrace(frames);
            static int (*volatile next)(int, void**) = down;
            int r = next(n - 1, frames);
            asm volatile("" ::: "memory");
            return r;
        }
    };
    // Exactly as large as the limit, so a capture beyond 100 frames would write past the end.
    void* frames[100];
    // Starting from 150 leaves 151 frames of down on the stack, well over the limit.
    EXPECT_EQ(Deep::down(150, frames), 100);
    EXPECT_GT(Deep::down(0, frames), 1);
}

TEST(CallStack, CalledFromNamesTheCallersCaller) {
    const std::string text = called_from_caller();
    // The backtrace symbol text ends with the return address in brackets: it must lie in the
    // function that called the caller of debugCalledFrom.
    std::smatch m;
    // The text is expected to end like "[0x55d0c1a2]"; the group keeps the 0x, which stoull
    // accepts in base 16.
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\[(0x[0-9a-f]+)\]$)"))) << text;
    void* address = reinterpret_cast<void*>(std::stoull(m[1], nullptr, 16));
    const std::string where = process_linux_call_stack(1, &address);
    // Searching for a substring also fits a demangled name with an ABI tag, which libstdc++ may
    // add to functions returning std::string.
    EXPECT_NE(where.find("called_from_caller"), std::string::npos) << where << text;
    EXPECT_LE(text.size(), 254u);
}

TEST(ProcessName, IsTheFirstArgumentOfTheCommandLine) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string first;
    // Arguments in cmdline are separated by zero bytes, so reading up to the first one yields
    // argv[0]. The comparison below allows for a name cut at 254 characters.
    std::getline(in, first, '\0');
    EXPECT_EQ(std::string(getProcessName()), first.substr(0, 254));
}

// Run only as the child of the next test, started with another program name.
TEST(ContextChild, DISABLED_WritesCrashFileUnderItsProgramName) {
    // Skips when disabled tests are run by hand, since only the parent test sets this variable.
    if (getenv("TVL_CONTEXT_CHILD") == nullptr) GTEST_SKIP();
    ini_malloc(1 << 12);
    selad(nullptr);
    // The log has to be configured before flushContext, because the parent also looks for the
    // context in this process's trace.
    config_log_by_environment(getProcessName());
    flushContext(1, getProcessName());
    lg::close();
}

TEST(ProcessName, CrashFilesAreNamedAfterTheProgram) {
    // Created before the fork, because the child's files are expected under this directory.
    tvltest::TempRoot root;
    const char* program = "/opt/some.dir/fdncheck.v2.bin";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("TVL_CONTEXT_CHILD", "1", 1);
        // From /opt/some.dir/fdncheck.v2.bin the trace drops the directory and last extension,
        // giving fdncheck.v2, in capitals for the variable. The crash file name stops at the first
        // dot, giving fdncheck.
        setenv("FDNCHECK.V2_TRACE", "512", 1);  // the trace takes the stem, the crash file less
        char* const argv[] = {const_cast<char*>(program),
                              const_cast<char*>("--gtest_also_run_disabled_tests"),
                              const_cast<char*>("--gtest_filter=ContextChild.*"), nullptr};
        // Runs this same binary while argv[0] holds the invented path, which need not exist. On
        // success execv does not return; otherwise _exit ends the child without running the exit
        // handlers inherited from the parent, and 127 fails the status check.
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // exec keeps the process id, so the value from fork names the child's files. The counter is 0
    // because the new program image starts its own count.
    const fs::path crash = root.tmp() / ("fdncheck_" + std::to_string(pid) + "_0.tra");
    // A skipped child would exit with 0 too, so the file is the proof that the child test ran.
    ASSERT_TRUE(fs::exists(crash));
    // The child wrote its own command name as the reason.
    EXPECT_EQ(lines_of(tvltest::read_file(crash)).front(), program);
    // The trace of the same program carries the context too.
    const std::string trace = tvltest::read_file(
        root.tmp() / ("zqdiary_fdncheck.v2_" + std::to_string(pid) + "_0.tra"));
    EXPECT_NE(trace.find("crash file:" + crash.string()), std::string::npos) << trace;
}

}  // namespace
