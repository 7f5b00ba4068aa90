#include "server/sigtvl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "foundation/catalogue.h"
#include "foundation/context.h"
#include "foundation/designation.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "support/tmpdir.h"

// Where the planted fault writes: null, read through a volatile so that the compiler keeps the
// store. Outside the anonymous namespace, so that the stack names the function plainly.
volatile uintptr_t Fault_address = 0;

__attribute__((noinline)) void sigtvl_test_planted_fault() {
    *reinterpret_cast<volatile int*>(Fault_address) = 1;
}

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A catalogue whose chapter 14 holds the process and signal texts at their numbers.
std::string catalogue() {
    std::string text;
    for (int chapter = 0; chapter <= 13; ++chapter) text += "Chapter " + std::to_string(chapter) + "\n\f\n";
    text += "Process texts\n";
    const char* lines[] = {"Process text 1",          "Program Termination (KILL)!",
                           "Interruption Requested!", "Illegal Instruction Signal!",
                           "Process text 5",          "Address Overflow Signal!",
                           "Process text 7",          "System Signal No:",
                           "Arithmetic Error Signal!"};
    for (const char* line : lines) text += std::string(line) + "\n";
    return text + "\f\n";
}

void record_cleanup(int signal_number) { fprintf(stderr, "cleanup(%d)\n", signal_number); }

// Saves every disposition and registration and puts them back, so that a test that installs the
// server table leaves the process as it found it.
class Signals : public ::testing::Test {
protected:
    void SetUp() override {
        for (int s = 1; s < TVL_SIGNALS; ++s) sigaction(s, nullptr, &saved_[s]);
        std::copy(std::begin(Asg), std::end(Asg), saved_asg_);
        std::copy(std::begin(Csg), std::end(Csg), saved_csg_);
        std::fill(std::begin(Asg), std::end(Asg), nullptr);
        std::fill(std::begin(Csg), std::end(Csg), 0);
        Fsrcsf = nullptr;
    }
    void TearDown() override {
        for (int s = 1; s < TVL_SIGNALS; ++s)
            if (s != SIGKILL && s != SIGSTOP) sigaction(s, &saved_[s], nullptr);
        std::copy(std::begin(saved_asg_), std::end(saved_asg_), Asg);
        std::copy(std::begin(saved_csg_), std::end(saved_csg_), Csg);
        Fsrcsf = nullptr;
        tvl::log::close();
    }

    static sighandler_t disposition(int s) {
        struct sigaction now {};
        sigaction(s, nullptr, &now);
        return now.sa_handler;
    }
    void install() {
        sigtvl(Srvsig_action.data(), Srvsig_argument.data(), SERVER_SIGNALS, a_signal, nullptr);
    }
    // Loads the catalogue and opens the trace on channel 512 into trace_path().
    void catalogue_and_trace() {
        static const bool memory = (ini_malloc(4096), ini_nul(), ini_tvf(5), true);
        (void)memory;
        selad(nullptr);
        fs::create_directories(root_.path() / "lan");
        std::ofstream(root_.path() / "lan" / "ENG", std::ios::binary) << catalogue();
        ASSERT_EQ(ini_mess("ENG"), 0);
        ASSERT_EQ(tvl::log::open("signals", tvl::log::GENERAL, "t", 0, ""), 1);
        startFlushContext();
    }
    fs::path trace_path() const { return root_.tmp() / "signals.tra"; }

    tvltest::TempRoot root_;
    struct sigaction saved_[TVL_SIGNALS] {};
    signal_handler_fn saved_asg_[TVL_SIGNALS] = {};
    int saved_csg_[TVL_SIGNALS] = {};
};

TEST_F(Signals, ServerTableSetsEachSignalAndRegistersTheHandler) {
    signal(SIGHUP, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    install();

    enum class How { leave, ignore, caught };
    struct Case {
        int signal;
        How how;
        bool registered;
        int argument;
    };
    const std::vector<Case> cases = {
        {SIGHUP, How::caught, true, 3},    {SIGINT, How::ignore, false, 0},
        {SIGQUIT, How::ignore, false, 0},  {SIGILL, How::leave, true, 0},
        {SIGTRAP, How::leave, true, 0},    {SIGABRT, How::leave, true, 0},
        {SIGBUS, How::leave, true, 0},     {SIGFPE, How::leave, true, 0},
        {SIGUSR1, How::leave, false, 0},   {SIGSEGV, How::caught, true, 1},
        {SIGUSR2, How::leave, false, 0},   {SIGPIPE, How::ignore, false, 0},
        {SIGALRM, How::ignore, false, 0},  {SIGTERM, How::leave, true, 1},
        {23, How::leave, true, 0},         {31, How::leave, true, 0},
        {SIGCHLD, How::leave, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        const sighandler_t now = disposition(c.signal);
        switch (c.how) {
            case How::ignore: EXPECT_EQ(now, SIG_IGN); break;
            case How::caught: EXPECT_EQ(now, sisignal); break;
            case How::leave: EXPECT_NE(now, sisignal); break;
        }
        EXPECT_EQ(Asg[c.signal] == a_signal, c.registered);
        EXPECT_EQ(Csg[c.signal], c.argument);
    }
    // The handler is registered under 0 as well, with argument 0.
    EXPECT_EQ(Asg[0], a_signal);
    EXPECT_EQ(Csg[0], 0);
}

TEST_F(Signals, HangUpIgnoredAtStartStaysIgnoredAndUnregistered) {
    signal(SIGHUP, SIG_IGN);
    install();
    EXPECT_EQ(disposition(SIGHUP), SIG_IGN);
    EXPECT_EQ(Asg[SIGHUP], nullptr);
    EXPECT_EQ(disposition(SIGSEGV), sisignal);
}

// a_signal: the chapter-14 message of the signal with the process id, the crash-context line,
// the clean-up callback with the signal number, then the signal number as exit status.
TEST_F(Signals, HandlerLogsTheSignalsMessageRunsTheCleanUpAndExitsWithTheSignal) {
    catalogue_and_trace();
    struct Case {
        int signal;
        std::string line;  // a regular expression
    };
    const std::vector<Case> cases = {
        {SIGINT, "Interruption Requested! Process [0-9]+"},
        {SIGILL, "Illegal Instruction Signal! Process [0-9]+"},
        {SIGFPE, "Arithmetic Error Signal! Process [0-9]+"},
        {SIGSEGV, "Address Overflow Signal! Process [0-9]+"},
        {SIGTERM, "Program Termination \\(KILL\\)! Process [0-9]+"},
        {SIGHUP, "System Signal No: Process [0-9]+ signal:1"},
        {SIGUSR1, "System Signal No: Process [0-9]+ signal:10"},
        {0, "System Signal No: Process [0-9]+ signal:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        tvl::log::close();
        ASSERT_EQ(tvl::log::open("signals", tvl::log::GENERAL, "t", 0, ""), 1);
        EXPECT_EXIT(
            {
                Fsrcsf = record_cleanup;
                a_signal(0, c.signal);
            },
            ::testing::ExitedWithCode(c.signal),
            "server_sigtvl_test: process [0-9]+ ended by signal " + std::to_string(c.signal) +
                " \\([^\n]+\\)\ncleanup\\(" + std::to_string(c.signal) + "\\)");
        const std::string trace = tvltest::read_file(trace_path());
        bool found = false;
        std::string::size_type start = 0;
        while (!found && start < trace.size()) {
            std::string::size_type end = trace.find('\n', start);
            if (end == std::string::npos) end = trace.size();
            found = std::regex_match(trace.substr(start, end - start),
                                     std::regex("<channel 512>" + c.line));
            start = end + 1;
        }
        EXPECT_TRUE(found) << trace;
        EXPECT_THAT(trace, HasSubstr("end of qor service"));
    }
}

// Once the table is installed: a direct sisignal(SIGTERM) (the memory groups' call) runs the
// handler, an external SIGTERM kills by default, SIGSEGV ends with status 11, SIGINT is ignored.
TEST_F(Signals, InstalledTableDecidesWhatEachSignalDoes) {
    signal(SIGTERM, SIG_DFL);
    EXPECT_EXIT(
        {
            install();
            Fsrcsf = record_cleanup;
            sisignal(SIGTERM);
            exit(99);
        },
        ::testing::ExitedWithCode(SIGTERM), "cleanup\\(15\\)");
    EXPECT_EXIT(
        {
            install();
            raise(SIGTERM);
            exit(99);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EXIT(
        {
            install();
            Fsrcsf = record_cleanup;
            raise(SIGSEGV);
            exit(99);
        },
        ::testing::ExitedWithCode(SIGSEGV), "cleanup\\(11\\)");
    EXPECT_EXIT(
        {
            install();
            raise(SIGINT);
            raise(SIGQUIT);
            raise(SIGPIPE);
            fprintf(stderr, "still running\n");
            exit(7);
        },
        ::testing::ExitedWithCode(7), "still running");
    // Signal 0: the handler registered under 0 runs; exit status 0.
    EXPECT_EXIT(
        {
            install();
            Fsrcsf = record_cleanup;
            sisignal(0);
            exit(99);
        },
        ::testing::ExitedWithCode(0), "cleanup\\(0\\)");
}

// A channel whose peer went away raises the hang-up: standard error names the channel and its
// cause instead of the signal.
TEST_F(Signals, HangUpOfALostChannelSaysWhichChannelEnded) {
    EXPECT_EXIT(
        {
            signal(SIGHUP, SIG_DFL);  // a hang-up ignored at start would stay ignored
            install();
            Fsrcsf = record_cleanup;
            int link[2];
            if (pipe(link) != 0) exit(98);
            close(link[1]);
            char byte;
            r_pipe(link[0], &byte, 1);
            exit(99);
        },
        ::testing::ExitedWithCode(SIGHUP),
        "^server_sigtvl_test: the channel to the client ended: "
        "r_pipe read\\(id:[0-9]+ type:[A-Z]+\\) ended-up with no data\ncleanup\\(1\\)\n$");
}

TEST_F(Signals, TakenSignalsClearTheSocketTestFlag) {
    set_test_socket(1);
    EXPECT_EQ(test_socket_is_on(), 1);
    ignoreSignal();
    sisignal(SIGUSR2);  // dropped: the flag stays
    markSignal();
    EXPECT_EQ(test_socket_is_on(), 1);
    signal(SIGUSR2, SIG_IGN);
    const int taken = Sigflg;
    sisignal(SIGUSR2);  // nothing registered: counted, re-armed, returns
    EXPECT_EQ(Sigflg, taken + 1);
    EXPECT_EQ(test_socket_is_on(), 0);
    set_test_socket(1);
    test_socket_off();
    EXPECT_EQ(test_socket_is_on(), 0);
}

// A real fault in a server: the crash file still holds the call stack, through the signal
// handler down to the function that faulted, by name (the debug-information library is loaded
// only when the stack is written).
TEST_F(Signals, APlantedFaultWritesTheCallStack) {
    catalogue_and_trace();
    EXPECT_EXIT(
        {
            install();
            sigtvl_test_planted_fault();
            exit(99);
        },
        ::testing::ExitedWithCode(SIGSEGV), "");
    std::string crash;
    for (const auto& entry : fs::directory_iterator(root_.tmp()))
        if (entry.path() != trace_path()) crash += tvltest::read_file(entry.path());
    EXPECT_THAT(crash, HasSubstr("runtime stack:"));
    EXPECT_TRUE(std::regex_search(crash, std::regex(R"(\d+: 0x[0-9a-f]+: sigtvl_test_planted_fault)")))
        << crash;
    EXPECT_TRUE(std::regex_search(crash, std::regex(R"(\d+: 0x[0-9a-f]+: flushContext)"))) << crash;
}

}  // namespace
