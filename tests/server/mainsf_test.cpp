// The built file server run as a real process: standard input and output, descriptor mode, socket
// mode, signals and the web front-end handshake.
#include "server/mainsf.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/channel.h"
#include "comm/velquist.h"
#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "support/bytes.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using json = nlohmann::json;

// TVL_BIN_DIR is a string literal from the build. The path is used for execv, as the server's
// argv[0] and in the check of SetUp.
const std::string SERVER = std::string(TVL_BIN_DIR) + "/tvlfilesrv";

using namespace tvltest::chars;

// Request frame, header version 1: code, 16-bit body length, body.
Bytes frame(int code, const Bytes& body) {
    // The length goes high byte first. A body must stay below 32768 bytes for the server to accept
    // it: a length with its top bit set is the read_error case below.
    const int n = static_cast<int>(body.size());
    return bytes({code, n >> 8, n & 255}) + body;
}
// On the wire this is 00 00 05 15 00 00 00 13: code 0, five bytes of body, operation 0x15 and the
// number 19.
const Bytes VERSION = frame(0, bytes({0x15}) + be32(19));
// Five bytes, so tests that keep the link open read exactly five and do not wait for an end of
// file.
const Bytes VERSION_REPLY = bytes({0, 0, 0, 0, 19});

// A write may take only part of the buffer, so the loop goes on from what was taken. An error ends
// it silently and shows up as a missing reply in the read that follows.
void put(int fd, const Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = write(fd, b.data() + done, b.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// A file-server process; killed if a test leaves it running.
struct Server {
    // Above 0 only while there is a process to end and reap: start sets it, and wait puts it back
    // to -1 once the process is collected.
    pid_t pid = -1;

    Server() = default;
    // A copy would make two objects kill and reap the same process.
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    // SIGKILL cannot be caught or ignored, so the blocking waitpid returns and no zombie is left
    // for later tests.
    ~Server() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // "exit N", "signal N", or "running" when it has not ended within ms.
    std::string wait(int ms = 10000) {
        // The steady clock keeps the limit right when the system time is changed during the wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            // WNOHANG makes this a poll every 5 ms, so a server that hangs gives a failed
            // comparison instead of a hanging test.
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                // The number may be given to another process once it is reaped, so the destructor
                // must no longer see it. A test that needs the pid afterwards copies it before
                // calling wait.
                pid = -1;
                if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
                // Without WUNTRACED waitpid reports no stopped process, so what did not exit was
                // ended by a signal.
                return "signal " + std::to_string(WTERMSIG(status));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The pid is kept here, so the destructor still ends the process.
        return "running";
    }
};

// What start sets up in the child before the server program is loaded. The descriptors in fds stay
// open in the test, and the caller closes its own copies after start.
struct Launch {
    std::vector<std::string> args;
    std::vector<std::pair<int, int>> fds;  // descriptor in the server <- descriptor here
    std::vector<std::string> env;          // NAME=value added to the environment
    bool hangup_ignored = false;
    bool children_ignored = false;  // SIGCHLD ignored, as the listener leaves it
};
Launch with_args(std::vector<std::string> args) {
    Launch launch;
    launch.args = std::move(args);
    return launch;
}

// Starts the server with exactly the listed descriptors besides 0, 1 and 2.
void start(Server& server, const Launch& launch) {
    // A failed fork leaves -1 in server.pid, which the destructor skips.
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<int> moved;
        // All sources are first copied to 512 or above, so that a dup2 onto a target cannot
        // overwrite a source still to be placed. With 5 wanted from 6 and 6 from 5, direct copying
        // would lose one of them.
        for (const auto& [target, source] : launch.fds) moved.push_back(fcntl(source, F_DUPFD, 512));
        for (size_t i = 0; i < moved.size(); ++i) dup2(moved[i], launch.fds[i].first);
        // This also closes the copies made at 512 and above, and the test's own pipe ends. A write
        // end left open in the server would keep an end of file from ever being seen.
        for (int fd = 3; fd < 1024; ++fd) {
            bool keep = false;
            for (const auto& f : launch.fds) keep = keep || f.first == fd;
            if (!keep) close(fd);
        }
        // putenv keeps the pointer instead of copying the text, hence the strdup. The memory goes
        // away with the execv.
        for (const std::string& e : launch.env) putenv(strdup(e.c_str()));
        // The signal mask and ignored signals survive execv, so both are reset here. Otherwise the
        // results would depend on how the test program itself was started.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s < 32; ++s)
            if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
        // These two must follow the loop, which would set them back to the default.
        if (launch.hangup_ignored) signal(SIGHUP, SIG_IGN);
        if (launch.children_ignored) signal(SIGCHLD, SIG_IGN);
        // The casts only satisfy the type execv asks for. The strings belong to SERVER and launch,
        // which live until the call.
        std::vector<char*> argv{const_cast<char*>(SERVER.c_str())};
        for (const std::string& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(SERVER.c_str(), argv.data());
        // Reached only when execv fails. _exit leaves out the exit handlers and buffered output
        // inherited from the test program, and the test sees "exit 127".
        _exit(127);
    }
    server.pid = pid;
}

// The device and inode a descriptor refers to.
std::pair<dev_t, ino_t> identity(int fd) {
    // The pair names the open object and not the descriptor, so it can be compared with what
    // another process holds. It must be taken while the descriptor is still open here.
    struct stat st {};
    fstat(fd, &st);
    return {st.st_dev, st.st_ino};
}
// Descriptors of a process that refer to the object (device, inode).
std::vector<int> descriptors_on(pid_t pid, std::pair<dev_t, ino_t> object) {
    std::vector<int> out;
    const fs::path dir = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        struct stat st {};
        // stat follows the link in /proc to the open object itself. An entry that cannot be
        // examined, such as a descriptor closed meanwhile, is left out.
        if (stat(entry.path().c_str(), &st) == 0 && st.st_dev == object.first &&
            st.st_ino == object.second)
            out.push_back(std::stoi(entry.path().filename().string()));
    }
    // The directory gives no numeric order, and the callers compare with lists such as {0, 1}.
    std::sort(out.begin(), out.end());
    return out;
}

// The file name holds the server's pid, so the caller needs a copy taken before wait resets it.
std::string trace_of(const tvltest::TempRoot& root, pid_t pid) {
    return tvltest::read_file(root.tmp() /
                              ("zqdiary_tvlfilesrv_" + std::to_string(pid) + "_0.tra"));
}

// Common ground of the process tests: to_server_ and from_server_ are the test's ends of the
// server's standard input and output, and -1 means not open.
class FileServer : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a server that was not built
    // gives this message instead of many "exit 127".
    void SetUp() override { ASSERT_TRUE(fs::exists(SERVER)) << SERVER << " is not built"; }

    // Starts the server on two pipes as standard input and output.
    void start_on_pipes(Server& server, Launch launch = {}) {
        int requests[2];
        int replies[2];
        ASSERT_EQ(pipe(requests), 0);
        ASSERT_EQ(pipe(replies), 0);
        // Added after whatever the caller listed. Launch is taken by value, so the caller's copy
        // stays as it was.
        launch.fds.push_back({0, requests[0]});
        launch.fds.push_back({1, replies[1]});
        start(server, launch);
        // Only the server may hold these ends now. If the test kept the write end of replies,
        // read_all would not see an end of file when the server ends.
        close(requests[0]);
        close(replies[1]);
        to_server_ = requests[1];
        from_server_ = replies[0];
    }
    // Runs after the test body, so a Server declared there has already been ended by its
    // destructor.
    void TearDown() override {
        if (to_server_ >= 0) close(to_server_);
        if (from_server_ >= 0) close(from_server_);
    }
    // Closing is how a test signals the end of requests. The -1 keeps TearDown from closing a
    // number that may have been reused.
    void close_requests() {
        close(to_server_);
        to_server_ = -1;
    }

    tvltest::TempRoot root_;
    int to_server_ = -1;
    int from_server_ = -1;
};

// --- Standard input and output --------------------------------------------------------------

struct FrameCase {
    const char* name;
    std::vector<std::string> args;
    Bytes input;     // written, then standard input is closed
    Bytes expected;  // everything the server writes
    // The text Server::wait must return.
    const char* end;
};
// GoogleTest shows a parameter through this function, so a failure prints the name of the case and
// not its raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class Frames : public FileServer, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(Frames, AreAnsweredOnStandardOutput) {
    const FrameCase& c = GetParam();
    // The server inherits the environment of the test through fork and execv, so both variables
    // must be set before it starts. The frames with operation 0x14 ask for them.
    setenv("MAINSF_TEST_A", "x", 1);
    setenv("MAINSF_TEST_B", "yz", 1);
    Server server;
    start_on_pipes(server, with_args(c.args));
    // The whole input is written and closed before anything is read. Then read_all collects until
    // the server has ended, so a surplus reply is noticed as well as a missing one.
    put(to_server_, c.input);
    close_requests();
    // Hexadecimal keeps zero and unprintable bytes readable in a failure message.
    EXPECT_EQ(hex(read_all(from_server_)), hex(c.expected));
    EXPECT_EQ(server.wait(), c.end);
}

// 32767 is 0x7FFF, the largest length with a clear top bit, so the header is 00 7F FF. One
// operation is followed by zero bytes up to that size, and the case then sends VERSION to show
// that the frame was consumed to its end.
Bytes largest_body() {
    Bytes body = bytes({0x14}) + str("MAINSF_TEST_A");
    body.resize(32767, '\0');
    return frame(0, body);
}

// The expected bytes are the replies of all frames run together. In unknown_event_then_its_text,
// operation 0x1E (30) answers E6 and the 0x15 behind it in the same body is dropped. The first
// frame with operation 6 answers length 25 and the text, the second length 0, since the text was
// already fetched. In the case named end, nothing answers the VERSION after operation 5. In
// archive_folders, F1 gives 1 both times, so a known name keeps its number.
INSTANTIATE_TEST_SUITE_P(
    FileServer, Frames,
    ::testing::Values(
        // The peer closing its end ends the server through the hang-up path: status 1.
        FrameCase{"version", {}, VERSION, VERSION_REPLY, "exit 1"},
        FrameCase{"only_k", {"-k"}, VERSION, VERSION_REPLY, "exit 1"},
        FrameCase{"end", {}, frame(0, bytes({5})) + VERSION, bytes({0}), "exit 1"},
        FrameCase{"unknown_event_then_its_text",
                  {},
                  frame(0, bytes({0x1E}) + bytes({0x15}) + be32(19)) + frame(0, bytes({6})) +
                      frame(0, bytes({6})),
                  bytes({0xE6, 0, 25}) + "Unknown nod received : 30" + bytes({0, 0}),
                  "exit 1"},
        FrameCase{"operation_without_reply",
                  {},
                  frame(0, bytes({0x0B, 0, 0x15}) + be32(19)),
                  VERSION_REPLY,
                  "exit 1"},
        FrameCase{"open_file_operations_without_reply",
                  {},
                  frame(3, bytes({6, 7, 9, 10, 11, 14, 15, 16})) + VERSION,
                  VERSION_REPLY,
                  "exit 1"},
        FrameCase{"two_operations_two_replies",
                  {},
                  frame(0, bytes({0x14}) + str("MAINSF_TEST_A") + bytes({0x14}) +
                               str("MAINSF_TEST_B")),
                  bytes({0, 1, 'x', 0, 2, 'y', 'z'}),
                  "exit 1"},
        FrameCase{"largest_body", {}, largest_body() + VERSION, bytes({0, 1, 'x'}) + VERSION_REPLY,
                  "exit 1"},
        // A length with its top bit set cannot be read: one status byte, then the read status.
        FrameCase{"read_error", {}, bytes({0, 0x80, 0}) + VERSION, bytes({0xE6}), "exit 230"},
        FrameCase{"archive_folders",
                  {},
                  frame(0, bytes({0x10}) + str("") + str("F1")) +
                      frame(0, bytes({0x10}) + str("") + str("F2")) +
                      frame(0, bytes({0x10}) + str("") + str("F1")),
                  bytes({1, 2, 1}),
                  "exit 1"},
        FrameCase{"archive_index",
                  {},
                  frame(1, bytes({0x14}) + str("_K") + be32(7) + be32(1)) +
                      frame(1, bytes({0x13}) + str("K")),
                  bytes({0, 1, 0, 0, 0, 7}),
                  "exit 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The target is no child of the server and no session: refused with 27, and it gets nothing.
TEST_F(FileServer, DebuggerAttachRefusesAProcessNotTheServers) {
    // The server is started before the pipe and the target exist, so it holds no end of the pipe
    // the target waits on.
    Server server;
    start_on_pipes(server);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t old;
    // Blocked before the fork so that the target inherits the mask. A SIGUSR1 sent to it would
    // then stay pending, where it can be counted, and would not kill the process.
    sigprocmask(SIG_BLOCK, &usr1, &old);
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    const pid_t target = fork();
    if (target == 0) {
        // With its own copy of the write end open, the target's read below would never see the end
        // of file that releases it.
        close(done[1]);
        char c;
        (void)!read(done[0], &c, 1);
        // A blocked signal that was sent shows up here; the exit status carries the answer back to
        // the test.
        sigset_t pending;
        sigpending(&pending);
        _exit(sigismember(&pending, SIGUSR1) ? 1 : 0);
    }
    // Only the target keeps the signal blocked; the test program returns to its former mask.
    sigprocmask(SIG_SETMASK, &old, nullptr);
    close(done[0]);
    // The refusal is minus 27 in one byte: 256 - 27 = 229, which is 0xE5.
    put(to_server_, frame(0, bytes({0x12}) + be32(static_cast<uint32_t>(target))));
    EXPECT_EQ(hex(read_exact(from_server_, 1)), hex(bytes({0xE5})));
    // Lets the target go on, and only after the reply has come, so that a signal sent by the
    // server would already be pending.
    close(done[1]);
    int status = 0;
    waitpid(target, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the target got SIGUSR1";
}

// The listener leaves SIGCHLD ignored; the server restores its default so that closing a command
// pipe still gives the command's exit status.
TEST_F(FileServer, CommandExitStatusSurvivesAnInheritedIgnoredSigchld) {
    // The settings file has to exist before the server is started.
    fs::create_directories(root_.path() / "cfg");
    std::ofstream(root_.path() / "cfg" / "configRuntime.json") << R"({"IsWhitelistDisabled":true})";
    Server server;
    Launch launch;
    launch.children_ignored = true;
    start_on_pipes(server, launch);
    // Operation 4 opens the command "exit 3" for reading and answers one byte, the number of the
    // open file. That number is then the code of the frame that closes it.
    put(to_server_, frame(0, bytes({4}) + str("exit 3") + str("r")));
    const Bytes opened = read_exact(from_server_, 1);
    ASSERT_EQ(opened.size(), 1u);
    const int file = static_cast<unsigned char>(opened[0]);
    // An error status falls outside this range: a byte such as E5 is 229.
    ASSERT_TRUE(file >= 1 && file <= 63) << hex(opened);
    put(to_server_, frame(file, bytes({1})));
    // The status of the command, 3, comes back as the reply to the close. While SIGCHLD is ignored
    // the system discards the status of ended children, and there would be nothing to report.
    EXPECT_EQ(hex(read_exact(from_server_, 1)), hex(bytes({3})));
}

// --- Signals --------------------------------------------------------------------------------

struct SignalCase {
    const char* name;
    int signal;           // sent once the server serves; 0 sends none
    bool hangup_ignored;  // SIGHUP ignored when the server starts
    const char* end;      // after the signal and closing standard input
    bool answers_after;   // still answers a frame after the signal
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Signals : public FileServer, public ::testing::WithParamInterface<SignalCase> {};

// The server is driven through one answered frame, the signal, perhaps a second frame, and the end
// of input. The cases that ignore a signal prove it by the second answer and then end as an
// ordinary lost peer.
TEST_P(Signals, EndTheServerAsTheTableSays) {
    const SignalCase& c = GetParam();
    Server server;
    Launch launch;
    // Turns on the trace that the last check of this test reads.
    launch.env = {"TVLFILESRV_TRACE=512"};
    launch.hangup_ignored = c.hangup_ignored;
    start_on_pipes(server, launch);
    // Once a frame is answered the signal table is installed.
    put(to_server_, VERSION);
    ASSERT_EQ(hex(read_exact(from_server_, 5)), hex(VERSION_REPLY));
    if (c.signal != 0) kill(server.pid, c.signal);
    // Skipped for the signals that end the server, where no reply would come.
    if (c.answers_after) {
        put(to_server_, VERSION);
        EXPECT_EQ(hex(read_exact(from_server_, 5)), hex(VERSION_REPLY));
    }
    close_requests();
    // wait resets server.pid, and the trace file is found by this number.
    const pid_t pid = server.pid;
    EXPECT_EQ(server.wait(), c.end);
    // Signal 1 is SIGHUP. In this case the test sends no signal itself, so the line in the trace
    // shows that the lost peer reached the server as a hang-up.
    if (c.signal == 0 && !c.hangup_ignored) {
        EXPECT_THAT(trace_of(root_, pid),
                    HasSubstr(" Process " + std::to_string(pid) + " signal:1\n"));
    }
}

// A signal the server handles becomes its exit status, 11 for SIGSEGV and 1 for SIGHUP, while
// SIGTERM kills it outright and is reported as "signal 15". The status 230 is minus 26 in one
// byte, the same as in the read_error case.
INSTANTIATE_TEST_SUITE_P(
    FileServer, Signals,
    ::testing::Values(SignalCase{"peer_closes", 0, false, "exit 1", true},
                      // The reader reports the lost peer instead of waiting forever.
                      SignalCase{"peer_closes_hangup_ignored", 0, true, "exit 230", true},
                      SignalCase{"segv", SIGSEGV, false, "exit 11", false},
                      SignalCase{"term_default_action", SIGTERM, false, "signal 15", false},
                      SignalCase{"hup", SIGHUP, false, "exit 1", false},
                      SignalCase{"int_ignored", SIGINT, false, "exit 1", true},
                      SignalCase{"quit_ignored", SIGQUIT, false, "exit 1", true},
                      SignalCase{"alrm_ignored", SIGALRM, false, "exit 1", true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Descriptor mode ------------------------------------------------------------------------

struct DescriptorCase {
    const char* name;
    int in;     // descriptor numbers in the server
    int out;
    int closed;
    bool same;  // one socket for both directions
    // Passed as a fourth argument when not empty.
    std::string info;
};
void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

class Descriptors : public FileServer, public ::testing::WithParamInterface<DescriptorCase> {};

// The first descriptor becomes 0, the second 1, the third is closed; the originals are closed
// unless they already are 0 or 1.
TEST_P(Descriptors, BecomeTheChannel) {
    const DescriptorCase& c = GetParam();
    // The write end becomes the server's third descriptor. Once the test has closed its own copy,
    // an end of file on watch[0] can come only from the server closing it.
    int watch[2];
    ASSERT_EQ(pipe(watch), 0);
    int here_in = -1;   // where the test writes requests
    int here_out = -1;  // where it reads replies
    Launch launch;
    std::pair<dev_t, ino_t> in_object;
    std::pair<dev_t, ino_t> out_object;
    std::vector<int> to_close;
    if (c.same) {
        // A socket pair carries both directions, so one descriptor in the server stands for input
        // and output, and one here for writing and reading.
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        launch.fds = {{c.in, pair[1]}};
        here_in = here_out = pair[0];
        // Taken now because the test closes its copy after the start.
        in_object = out_object = identity(pair[1]);
        to_close = {pair[1]};
    } else {
        int requests[2];
        int replies[2];
        ASSERT_EQ(pipe(requests), 0);
        ASSERT_EQ(pipe(replies), 0);
        // Pairs of target and source: start places requests[0] at c.in and replies[1] at c.out.
        launch.fds = {{c.in, requests[0]}, {c.out, replies[1]}};
        here_in = requests[1];
        here_out = replies[0];
        in_object = identity(requests[0]);
        out_object = identity(replies[1]);
        to_close = {requests[0], replies[1]};
    }
    launch.fds.push_back({c.closed, watch[1]});
    launch.args = {std::to_string(c.in), std::to_string(c.out), std::to_string(c.closed)};
    // An empty text would still count as an argument, so it is left out and the server gets three.
    if (!c.info.empty()) launch.args.push_back(c.info);
    Server server;
    start(server, launch);
    // The server has its copies since the fork. Holding these here would hide the end of file on
    // either side.
    for (int fd : to_close) close(fd);
    close(watch[1]);

    // The answer must come before /proc is examined: it shows that the server has finished moving
    // its descriptors.
    put(here_in, VERSION);
    EXPECT_EQ(hex(read_exact(here_out, 5)), hex(VERSION_REPLY));
    // The third descriptor is closed: the watch pipe has no writer left.
    EXPECT_EQ(read_all(watch[0], 5000), "");
    // A shared socket must be found at 0 and 1 and nowhere else, separate pipes at 0 or 1 only.
    // The original number in the list would mean that it was left open.
    EXPECT_EQ(descriptors_on(server.pid, in_object), (c.same ? std::vector<int>{0, 1} : std::vector<int>{0}));
    if (!c.same) {
        EXPECT_EQ(descriptors_on(server.pid, out_object), std::vector<int>{1});
    }

    // Ends the requests on a socket while leaving replies readable. On a pipe the call fails
    // without effect, and the close on the next line does the work.
    shutdown(here_in, SHUT_WR);
    if (here_in != here_out) close(here_in);
    EXPECT_EQ(server.wait(), "exit 1");
    close(here_out);
    close(watch[0]);
}

// In swapped_onto_1_and_0 the input arrives on 1 and the output on 0, so each move would overwrite
// the other's source if done one after the other. In same_socket_twice the equal numbers need one
// socket to end up on both 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    FileServer, Descriptors,
    ::testing::Values(DescriptorCase{"distinct", 5, 6, 7, false, ""},
                      DescriptorCase{"already_0_and_1", 0, 1, 9, false, ""},
                      DescriptorCase{"swapped_onto_1_and_0", 1, 0, 9, false, ""},
                      DescriptorCase{"same_socket_twice", 5, 5, 7, true, ""},
                      DescriptorCase{"with_client_information", 5, 6, 7, false,
                                     "(host=client.example,port=4711,x=y,service=2000)"},
                      DescriptorCase{"with_overlong_client_information", 5, 6, 7, false,
                                     "(host=" + std::string(1000, 'h') + ",port=1,x=y,service=" +
                                         std::string(1000, '9') + ")"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Socket mode ----------------------------------------------------------------------------

int connect_to(int port, const char* from = nullptr) {
    // The caller owns the returned descriptor; -1 means that the local address could not be bound
    // or that nobody accepts on the port.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (from != nullptr) {
        // The local port stays 0, so the system picks one and only the address of the caller is
        // fixed.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(s);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// A socket listening on a port of 127.0.0.1's all-addresses space; the port through *port.
int listen_on(int wanted, int* port) {
    // A wanted port of 0 lets the system choose. SO_REUSEADDR is not set, so a port already
    // listened on fails with -1, which is how the tests probe for busy ports.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(wanted));
    socklen_t n = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 5) != 0) {
        close(s);
        return -1;
    }
    // Asked after the bind, since only then is the chosen number known when 0 was wanted.
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    *port = ntohs(a.sin_port);
    return s;
}

// Adds the start in socket mode, where the server announces its port on a notify descriptor and
// the test then connects to it.
class Sockets : public FileServer {
protected:
    // Starts "tvlfilesrv 3" with the notify pipe as descriptor 3 and returns the port noticed.
    int start_listening(Server& server, std::vector<std::string> env = {},
                        std::vector<std::string> args = {"3"}) {
        int notify[2];
        if (pipe(notify) != 0) return -1;
        int out[2];
        if (pipe(out) != 0) return -1;
        Launch launch;
        launch.args = std::move(args);
        launch.fds = {{3, notify[1]}, {1, out[1]}};
        launch.env = std::move(env);
        start(server, launch);
        // With this copy open, the check below for the end of the notify pipe would not see the
        // server closing its descriptor.
        close(notify[1]);
        close(out[1]);
        stdout_ = out[0];
        // One leading byte, then the port with its high byte first.
        notice_ = read_exact(notify[0], 3);
        // The notify descriptor is closed after the notice.
        notify_closed_ = read_all(notify[0], 5000).empty();
        close(notify[0]);
        // A server that ended without a notice leaves fewer bytes, and callers see -1 as the port.
        if (notice_.size() != 3) return -1;
        // The casts matter because char may be signed. For 02 13 89 the result is 0x13 * 256 +
        // 0x89 = 4864 + 137 = 5001.
        return (static_cast<unsigned char>(notice_[1]) << 8) | static_cast<unsigned char>(notice_[2]);
    }
    void TearDown() override {
        if (stdout_ >= 0) close(stdout_);
        FileServer::TearDown();
    }
    // Opens the service conversation: 6A, an empty user list, the pid reply.
    static uint32_t handshake(int s) {
        // The second byte is the empty user list. Both are sent at once, and the server replies
        // only with its pid.
        put(s, bytes({0x6A, 0}));
        const Bytes pid = read_exact(s, 4);
        // 0 is no process number a server can have, so the comparison in the caller fails.
        if (pid.size() != 4) return 0;
        uint32_t v = 0;
        for (unsigned char c : pid) v = (v << 8) | c;
        return v;
    }

    Bytes notice_;
    bool notify_closed_ = false;
    int stdout_ = -1;
};

TEST_F(Sockets, NoticesItsPortAnswersThePidThenServesFrames) {
    Server server;
    const int port = start_listening(server);
    ASSERT_GT(port, 0) << hex(notice_);
    EXPECT_EQ(static_cast<unsigned char>(notice_[0]), 0x02);
    EXPECT_TRUE(notify_closed_);
    const int s = connect_to(port);
    ASSERT_GE(s, 0);
    EXPECT_EQ(handshake(s), static_cast<uint32_t>(server.pid));
    put(s, VERSION);
    EXPECT_EQ(hex(read_exact(s, 5)), hex(VERSION_REPLY));
    // The listening socket was closed after the accept.
    EXPECT_LT(connect_to(port), 0);
    shutdown(s, SHUT_WR);
    EXPECT_EQ(server.wait(), "exit 1");
    close(s);
}

// With two positional arguments the first is the notify descriptor and the second is not used,
// whatever it holds.
TEST_F(Sockets, SecondPositionalArgumentIsNotUsed) {
    // Both a number and a plain word are tried, as a second argument that was parsed would treat
    // them differently.
    for (const std::string second : {"4", "unused"}) {
        SCOPED_TRACE(second);
        Server server;
        const int port = start_listening(server, {}, {"3", second});
        ASSERT_GT(port, 0) << hex(notice_);
        const int s = connect_to(port);
        ASSERT_GE(s, 0);
        EXPECT_EQ(handshake(s), static_cast<uint32_t>(server.pid));
        close(s);
        EXPECT_EQ(server.wait(), "exit 1");
    }
}

TEST_F(Sockets, TriesThePortRangesInOrderLowestFirst) {
    // Two ports busy here, the next ones found free when the test starts.
    int first = 0;
    // Looks for three ports in a row: the first stays held in busy, the next two are bound once to
    // show they are free and then released for the server. Another program may take one meanwhile,
    // so this is a search and not a reservation.
    int busy = -1;
    for (int attempt = 0; attempt < 50 && busy < 0; ++attempt) {
        int candidate = 0;
        const int s = listen_on(0, &candidate);
        int probe_port = 0;
        // The bound keeps candidate + 2 within the 16 bits of a port number.
        const int probe = candidate < 65530 ? listen_on(candidate + 1, &probe_port) : -1;
        const int probe2 = probe >= 0 ? listen_on(candidate + 2, &probe_port) : -1;
        if (probe >= 0) close(probe);
        if (probe2 >= 0) close(probe2);
        if (probe >= 0 && probe2 >= 0) {
            busy = s;
            first = candidate;
        } else {
            close(s);
        }
    }
    ASSERT_GE(busy, 0) << "no free port run found";
    const std::string p = std::to_string(first);
    struct Case {
        std::string setting;
        int expected;
    };
    // A comma makes a range, a semicolon separates alternatives. If first is 40000, "40000,40002"
    // gives 40001, "40000;40002" has no 40001 to offer and gives 40002, and
    // "[40000,40000];[40001,40002]" moves on to the second range and gives 40001.
    const std::vector<Case> cases = {
        {p + "," + std::to_string(first + 2), first + 1},
        {p + ";" + std::to_string(first + 2), first + 2},
        {"[" + p + "," + p + "];[" + std::to_string(first + 1) + "," + std::to_string(first + 2) + "]",
         first + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        Server server;
        const int port = start_listening(server, {"TVLNSV=" + c.setting});
        EXPECT_EQ(port, c.expected) << hex(notice_);
        const int s = connect_to(port);
        ASSERT_GE(s, 0);
        EXPECT_EQ(handshake(s), static_cast<uint32_t>(server.pid));
        close(s);
        EXPECT_EQ(server.wait(), "exit 1");
    }
    // No port of the ranges binds: no notice, the last attempt's status (-138 read as 118).
    Server server;
    // The only port offered is the one held in busy.
    EXPECT_EQ(start_listening(server, {"TVLNSV=" + p}), -1);
    EXPECT_EQ(notice_, "");
    EXPECT_EQ(server.wait(), "exit 118");
    // Held until here because every case above relies on this port being taken.
    close(busy);
}

TEST_F(Sockets, NoticeReads021389ForTheRange5000To5002With5000Busy) {
    int port = 0;
    // A result of -1 is as good as a socket here, since port 5000 is busy in both cases.
    const int mine = listen_on(5000, &port);  // busy either way: held here or by another program
    const int probe = listen_on(5001, &port);
    if (probe < 0) {
        if (mine >= 0) close(mine);
        GTEST_SKIP() << "port 5001 is in use on this machine";
    }
    // Released just before the start so that the server can bind it.
    close(probe);
    Server server;
    EXPECT_EQ(start_listening(server, {"TVLNSV=5000,5002"}), 5001);
    // 5001 is 0x1389, hence the bytes 13 89 after the leading 02.
    EXPECT_EQ(hex(notice_), hex(bytes({0x02, 0x13, 0x89})));
    const int s = connect_to(5001);
    ASSERT_GE(s, 0);
    EXPECT_EQ(handshake(s), static_cast<uint32_t>(server.pid));
    close(s);
    EXPECT_EQ(server.wait(), "exit 1");
    if (mine >= 0) close(mine);
}

// The port listens on every address and serves under the starter's account: a peer from another
// address gets no reply and the server waits for a local one.
TEST_F(Sockets, ServesOnlyAPeerOnThisHost) {
    Server server;
    const int port = start_listening(server);
    ASSERT_GT(port, 0);
    const int foreign = connect_to(port, "127.0.0.2");
    ASSERT_GE(foreign, 0) << "cannot bind 127.0.0.2";
    put(foreign, bytes({0x6A, 0}));
    EXPECT_EQ(read_all(foreign, 5000), "") << "no pid for a foreign peer";
    close(foreign);
    // The connection works only if the server kept its listening socket open after turning the
    // first peer away.
    const int local = connect_to(port);
    ASSERT_GE(local, 0);
    EXPECT_EQ(handshake(local), static_cast<uint32_t>(server.pid));
    close(local);
    EXPECT_EQ(server.wait(), "exit 1");
}

TEST_F(Sockets, AFailedServiceRequestEndsTheServer) {
    // The three cases stop the conversation at successive points: a wrong first byte, no byte at
    // all, and the right byte without the list after it. The last status is minus 138 in one byte:
    // 256 - 138 = 118.
    struct Case {
        const char* name;
        Bytes sent;
        const char* end;
    };
    // r_serv: minus its status (171, 138); r_busers: its status itself (-138 read as 118).
    for (const Case& c : std::vector<Case>{{"first_byte_below_100", bytes({0x05}), "exit 171"},
                                           {"closed_before_the_request", "", "exit 138"},
                                           {"user_list_missing", bytes({0x6A}), "exit 118"}}) {
        SCOPED_TRACE(c.name);
        Server server;
        const int port = start_listening(server);
        ASSERT_GT(port, 0);
        const int s = connect_to(port);
        ASSERT_GE(s, 0);
        put(s, c.sent);
        // Ends the request without closing the socket, so the server sees the end of input and the
        // test can still read that nothing was answered.
        shutdown(s, SHUT_WR);
        EXPECT_EQ(read_all(s, 5000), "");
        EXPECT_EQ(server.wait(), c.end);
        close(s);
    }
}

// --- Web front-end mode ---------------------------------------------------------------------

Bytes vlq_frame(int type, const std::string& payload) {
    // The length counts the type byte too: an empty payload gives 00 00 00 01 and then the type.
    return be32(static_cast<uint32_t>(payload.size() + 1)) + bytes({type}) + payload;
}

// One front-end frame: its type and payload; type -1 when none came.
std::pair<int, std::string> read_vlq(int fd) {
    // Four bytes of length and one of type. The length includes the type, so n - 1 bytes of
    // payload follow. With n at 1 there is no payload, and nothing more is read.
    const Bytes head = read_exact(fd, 5);
    if (head.size() != 5) return {-1, ""};
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(head[i]);
    return {static_cast<unsigned char>(head[4]), n > 1 ? read_exact(fd, n - 1) : ""};
}

// Returns what the command wrote to its standard output. Its exit status is not looked at, so a
// failure shows only as missing output or a missing file.
std::string run_command(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Tests of the -q mode, in which a dialogue of JSON frames comes before the ordinary ones. One RSA
// key pair serves the whole suite.
class Web : public FileServer {
protected:
    static void SetUpTestSuite() {
        char templ[] = "/tmp/mainsf_keys.XXXXXX";
        // mkdtemp replaces the X characters in templ itself, so it has to be a writable array and
        // is read only afterwards.
        ASSERT_NE(mkdtemp(templ), nullptr);
        keys_ = templ;
        const std::string k = keys_.string();
        run_command("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + k +
                    "/rsa.key 2>/dev/null");
        run_command("openssl pkey -in " + k + "/rsa.key -pubout -out " + k + "/rsa.pem 2>/dev/null");
    }
    static void TearDownTestSuite() { fs::remove_all(keys_); }

    void SetUp() override {
        FileServer::SetUp();
        ASSERT_TRUE(fs::exists(keys_ / "rsa.pem")) << "openssl made no key";
        fs::create_directories(root_.path() / "keys");
        // The file name without its extension is the "pubkey" value sent by create_session. The
        // server's folder gets only the public half; the private key stays with the test.
        fs::copy_file(keys_ / "rsa.pem", root_.path() / "keys" / "test.pem");
    }

    // Sends the prolog on `out` and reads its reply on `in`; the challenge.
    std::string prolog(int out, int in, pid_t server) {
        // A message is two frames, type 1 with the header as JSON and type 3 with the body. The
        // replies read below have the same form.
        put(out, vlq_frame(1, R"j({"accept-language":"en"})j") +
                     vlq_frame(3, R"j({"server":"srv","folder":"APP","runtimeLog":"0"})j"));
        const auto head = read_vlq(in);
        EXPECT_EQ(head.first, 1);
        EXPECT_EQ(head.second,
                  R"j({"status":201,"message":"Created","location":"/$connections('999')",)j"
                  R"j("content-type":"application/json"})j");
        const auto body = read_vlq(in);
        EXPECT_EQ(body.first, 3);
        // Parsing with exceptions turned off yields a discarded value for bad text.
        const json reply = json::parse(body.second, nullptr, false);
        EXPECT_EQ(reply.value("processId", 0), server);
        // An empty challenge tells the caller that no authentication was offered.
        if (!reply.is_object() || !reply.contains("auth")) return "";
        EXPECT_EQ(reply["auth"].value("method", ""), "ZQRSA");
        return reply["auth"].value("challenge", "");
    }

    std::string sign(const std::string& user, const std::string& challenge) {
        const fs::path content = root_.path() / "signed";
        // What is signed is the user, one zero byte and the challenge. Binary mode keeps the bytes
        // exactly as written.
        std::ofstream(content, std::ios::binary) << user << '\0' << challenge;
        // The signature is binary, so it is turned into base64; -w0 keeps it on one line and free
        // of newlines inside the JSON text.
        return run_command("openssl dgst -sha256 -sign " + (keys_ / "rsa.key").string() + " " +
                           content.string() + " | base64 -w0");
    }

    void create_session(int out, const std::string& challenge, bool with_auth) {
        // The number 999 is the connection announced in the prolog reply, and the signature covers
        // the challenge from that same reply.
        json body = {{"connectionId", "999"}};
        if (with_auth)
            body["auth"] = {{"method", "ZQRSA"},
                            {"pubkey", "test"},
                            {"user", "alice"},
                            {"signature", sign("alice", challenge)}};
        put(out, vlq_frame(1, R"j({"method":"POST","url":"/$sessions"})j") +
                     vlq_frame(3, body.dump()));
    }

    static inline fs::path keys_;
};

TEST_F(Web, SignedSessionIsCreatedThenFramesAreServedOnTheSameLink) {
    Server server;
    start_on_pipes(server, with_args({"-q"}));
    const std::string challenge = prolog(to_server_, from_server_, server.pid);
    // Fatal, because signing an empty or cut challenge would only produce a confusing refusal
    // later.
    ASSERT_EQ(challenge.size(), 44u);
    create_session(to_server_, challenge, true);
    const auto head = read_vlq(from_server_);
    EXPECT_EQ(head.second,
              R"j({"status":201,"message":"Created","location":"/$sessions('999')",)j"
              R"j("content-type":"application/json"})j");
    EXPECT_EQ(read_vlq(from_server_).second, R"j({"id":"999"})j");
    // From here on the link carries the ordinary frames, with their three-byte header, in place of
    // the JSON ones.
    put(to_server_, VERSION);
    EXPECT_EQ(hex(read_exact(from_server_, 5)), hex(VERSION_REPLY));
    close_requests();
    EXPECT_EQ(server.wait(), "exit 1");
}

TEST_F(Web, DeletionIsAnsweredWith204AndEndsWith254) {
    Server server;
    start_on_pipes(server, with_args({"-q"}));
    prolog(to_server_, from_server_, server.pid);
    put(to_server_, vlq_frame(1, R"j({"method":"DELETE","url":"/$connections('999')"})j"));
    // Reading to the end of file shows that nothing follows the 204. Its body frame is empty but
    // still sent, as 00 00 00 01 03.
    EXPECT_EQ(hex(read_all(from_server_)),
              hex(vlq_frame(1, R"j({"status":204,"message":"No Content"})j") + vlq_frame(3, "")));
    EXPECT_EQ(server.wait(), "exit 254");
}

TEST_F(Web, SessionWithoutAuthenticationIsRefusedWith401AndEndsWith255) {
    Server server;
    start_on_pipes(server, with_args({"-q"}));
    const std::string challenge = prolog(to_server_, from_server_, server.pid);
    // The challenge is left unused, since a body without "auth" is what the server must refuse.
    create_session(to_server_, challenge, false);
    const auto head = read_vlq(from_server_);
    EXPECT_THAT(head.second, HasSubstr(R"j("status":401)j"));
    EXPECT_EQ(server.wait(), "exit 255");
}

// A first frame that is no JSON text gets the refusal of a bad frame whether the front-end
// channel is traced or not: the masking of the trace must not read past a zero byte into bytes
// that are no JSON at all.
TEST_F(Web, BadFirstFrameIsRefusedTheSameWayTracedOrNot) {
    // The first frame is written out by hand: 0x15 is 21, the type byte plus 20 bytes of payload.
    // The second gives its length, 24, explicitly, because a string made from the literal alone
    // would stop at the zero byte.
    const struct {
        const char* label;
        Bytes frame;
    } frames[] = {
        {"zero byte, then a string of bad UTF-8 before the token name",
         bytes({0x00, 0x00, 0x00, 0x15, 0x01, 0x31, 0x00, 0x22, 0xc6, 0x22, 0x3a, 0x22}) +
             "sysAuthToken\""},
        {"object, zero byte, then a bad escape", vlq_frame(1, std::string("{}\0\"\\u12\":\"sysAuthToken\"", 24))},
    };
    for (const auto& f : frames) {
        std::string untraced_reply;
        // The run without the trace comes first, and its reply is the reference for the traced
        // one.
        for (const char* trace : {"TVLFILESRV_TRACE=0", "TVLFILESRV_TRACE=16"}) {
            Server server;
            Launch launch = with_args({"-q"});
            launch.env = {trace};
            start_on_pipes(server, launch);
            put(to_server_, f.frame);
            close_requests();
            const std::string reply = read_all(from_server_);
            EXPECT_EQ(server.wait(), "exit 255") << f.label << ", " << trace;
            if (untraced_reply.empty())
                untraced_reply = reply;
            else
                EXPECT_EQ(hex(reply), hex(untraced_reply)) << f.label;
            // Each pass opens new pipes into the same members, so the read end is closed here and
            // TearDown finds only -1.
            close(from_server_);
            from_server_ = -1;
        }
    }
}

// "-q 0": socket mode with notify descriptor 0; every front-end reply, the error replies
// included, goes on the accepted socket.
TEST_F(Web, InSocketModeRepliesGoOnTheSocket) {
    // A socket pair and not a pipe, as descriptor 0 has to be writable for the server's notice.
    int notify[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, notify), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    Server server;
    Launch launch;
    launch.args = {"-q", "0"};
    launch.fds = {{0, notify[1]}, {1, out[1]}};
    start(server, launch);
    close(notify[1]);
    close(out[1]);
    const Bytes notice = read_exact(notify[0], 3);
    close(notify[0]);
    ASSERT_EQ(notice.size(), 3u);
    EXPECT_EQ(static_cast<unsigned char>(notice[0]), 0x02);
    const int port = (static_cast<unsigned char>(notice[1]) << 8) | static_cast<unsigned char>(notice[2]);
    const int s = connect_to(port);
    ASSERT_GE(s, 0);
    put(s, bytes({0x6A, 0}));
    EXPECT_EQ(read_exact(s, 4).size(), 4u);
    // The same socket is passed for both directions, so a reply sent anywhere else would be missed
    // here and found by the check of standard output below.
    const std::string challenge = prolog(s, s, server.pid);
    create_session(s, challenge, false);
    EXPECT_THAT(read_vlq(s).second, HasSubstr(R"j("status":401)j"));
    EXPECT_EQ(server.wait(), "exit 255");
    // The server has ended, so this returns whatever it wrote there before.
    EXPECT_EQ(hex(read_all(out[0], 1000)), "") << "nothing on standard output";
    close(out[0]);
    close(s);
}

// --- The skeleton with a program's own parameters ---------------------------------------------

int Reply_channel = 0;
void first_hook() { fprintf(stderr, "first hook\n"); }
void second_hook() { fprintf(stderr, "second hook\n"); }
void cleanup(int signal_number) { fprintf(stderr, "cleanup(%d)\n", signal_number); }
// Reports each frame; code 9 ends the server with status 7, code 11 faults.
int dispatch(int code, const unsigned char* body, int length) {
    // An empty body has no first byte to read, so -1 is printed for it. Standard error is what the
    // tests below match.
    fprintf(stderr, "dispatch code:%d length:%d first:%d reply:%d\n", code, length,
            length > 0 ? body[0] : -1, Reply_channel);
    if (code == 11) raise(SIGSEGV);
    // A negative result ends the server with its absolute value as status, here 7; 0 goes on to
    // the next frame.
    return code == 9 ? -7 : 0;
}

// Runs mainsf in this (death-test) process on standard input holding `frames`.
[[noreturn]] void serve(const Bytes& frames) {
    // Nothing reads the pipe until mainsf runs, so the frames have to fit in its buffer or put
    // would block.
    int in[2];
    if (pipe(in) != 0) _exit(100);
    put(in[1], frames);
    close(in[1]);
    dup2(in[0], 0);
    close(in[0]);
    // Whatever the server writes to its standard output is dropped; only standard error is
    // examined.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    char name[] = "tvltestsrv";
    char* argv[] = {name, nullptr};
    // The hooks are passed in the order first, second, and the test checks that they run the other
    // way round. The function relies on mainsf not returning.
    mainsf(1, argv, 1024, first_hook, cleanup, dispatch, &Reply_channel, second_hook);
}

TEST(Skeleton, RunsTheSecondHookFirstThenDispatchesEachFrame) {
    tvltest::TempRoot root;
    // The statement runs in a child process whose standard error is matched. The third frame is
    // never dispatched because code 9 ends the server, and the final $ makes any further line fail
    // the match.
    EXPECT_EXIT(serve(frame(4, bytes({7, 8})) + frame(9, "") + frame(4, bytes({1}))),
                ::testing::ExitedWithCode(7),
                "second hook\nfirst hook\n"
                "dispatch code:4 length:2 first:7 reply:1\n"
                "dispatch code:9 length:0 first:-1 reply:1\n$");
    // A fault ends the server through the signal table: the clean-up callback gets the number.
    EXPECT_EXIT(serve(frame(11, bytes({1}))), ::testing::ExitedWithCode(SIGSEGV),
                "dispatch code:11 length:1 first:1 reply:1\n"
                "server_mainsf_test: process [0-9]+ ended by signal 11 \\(Segmentation fault\\)\n"
                "cleanup\\(11\\)\n$");
}

// --- The standard status-500 reply ------------------------------------------------------------

// The diagnosis is JSON-escaped, the error text and the catalogue text alike.
TEST(StandardErrorReply, IsValidJsonHoldingTheErrorTexts) {
    tvltest::TempRoot root;
    std::string catalogue;
    for (int chapter = 0; chapter <= 12; ++chapter) catalogue += "Chapter\n\f\n";
    catalogue += "Engine errors\n";
    for (int n = 1; n <= 40; ++n) {
        if (n == 26)
            catalogue += "Internal Error\n";
        else if (n == 31)
            catalogue += "No \"memory\" left\n";
        else
            catalogue += "Error text " + std::to_string(n) + "\n";
    }
    catalogue += "\f\n";
    fs::create_directories(root.path() / "lan");
    std::ofstream(root.path() / "lan" / "ENG", std::ios::binary) << catalogue;
    ASSERT_EQ(ini_malloc(4096), 0);
    ini_nul();
    ini_tvf(5);
    selad(nullptr);
    // Comes after the file is written and the other initialisations are done; the texts are needed
    // before the first reply is built.
    ASSERT_EQ(ini_mess("ENG"), 0);
    int link[2];
    ASSERT_EQ(pipe(link), 0);
    const uint32_t group = tvg_get(nullptr, nullptr, 0, "front-end");
    // The channel has only a descriptor to write to, so what the reply sends can be read from
    // link[0].
    Scomid = i_tcom(1, nullptr, group, COM_PIPE, link[1], -1, -1, -1, 6, nullptr);
    ASSERT_EQ(Scomid, 1);

    struct Case {
        int code;
        std::string message;
    };
    // Holds quotes and a backslash, the characters that would break the JSON text if copied
    // unescaped.
    const std::string text = "bad \"x\" \\ y";
    // Code 26 is the internal error itself, so its text stands alone. Code 31 adds its own
    // catalogue text in parentheses.
    for (const Case& c : std::vector<Case>{{26, text + " : Internal Error"},
                                           {31, text + " : Internal Error (No \"memory\" left)"}}) {
        SCOPED_TRACE(c.code);
        // Clears the error of the previous case, so that the message starts again from the text
        // recorded below.
        raz_err();
        err_tvl(26, "%s", text.c_str());
        ASSERT_EQ(qor_wr_std_err(c.code), 0);
        const auto head = read_vlq(link[0]);
        EXPECT_EQ(head.first, 1);
        EXPECT_EQ(head.second,
                  "{\"status\":500,\"message\":\"Internal Server Error\",\"content-type\":"
                  "\"application/json;vnd.orlimo.velquist.representation=zq.erp.NoApplication."
                  "$diagnoses\"}");
        const auto body = read_vlq(link[0]);
        EXPECT_EQ(body.first, 3);
        // The raw text is compared first, since parsing would hide a change in the order of the
        // members or in the spacing.
        EXPECT_EQ(body.second.rfind("{\"$diagnoses\":[{\"severity\":\"error\", \"message\":\"", 0),
                  0u)
            << body.second;
        const json parsed = json::parse(body.second, nullptr, false);
        // Fatal, because the lookups below need a parsed document.
        ASSERT_FALSE(parsed.is_discarded()) << body.second;
        EXPECT_EQ(parsed["$diagnoses"][0]["message"], c.message);
        EXPECT_EQ(parsed["$diagnoses"][0]["severity"], "error");
    }
    // The channel is freed before its descriptor is closed, and the global number is cleared so
    // that later tests do not use it.
    freecms(1);
    Scomid = 0;
    close(link[0]);
    close(link[1]);
}

// --- Options --------------------------------------------------------------------------------

TEST(ServerOptions, KOnlyFirstQOnlyRightAfterItOptionsNotCounted) {
    // first is the index in argv of the first argument that is no option, and count is how many
    // remain from there, so first + count equals argc. For "-k -q 5 6 7 info" argc is 7, first 3
    // and count 4. For "-q -k" the -k comes too late and counts as an ordinary argument: first 2,
    // count 1.
    struct Case {
        std::vector<std::string> args;
        bool kerberos;
        bool web;
        int first;
        int count;
    };
    const std::vector<Case> cases = {
        {{}, false, false, 1, 0},
        {{"-k"}, true, false, 2, 0},
        {{"-q"}, false, true, 2, 0},
        {{"-k", "-q"}, true, true, 3, 0},
        {{"-q", "-k"}, false, true, 2, 1},
        {{"-k", "-q", "5", "6", "7", "info"}, true, true, 3, 4},
        {{"3", "-k"}, false, false, 1, 2},
        {{"-k", "-k"}, true, false, 2, 1},
        {{"-x", "3"}, false, false, 1, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"tvlfilesrv"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // The pointers lead into words, which must not change from here until the options are
        // parsed.
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        // The count comes from words, so the closing null pointer is not included, as for a real
        // main.
        const server_options o = parse_server_options(static_cast<int>(words.size()), argv.data());
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(o.kerberos, c.kerberos);
        EXPECT_EQ(o.web, c.web);
        EXPECT_EQ(o.first, c.first);
        EXPECT_EQ(o.count, c.count);
    }
}

}  // namespace
