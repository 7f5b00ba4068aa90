/*
 * Runs the socket layer against real loopback connections, pipes and child processes, and checks
 * its return codes, error state and trace output. The fixture resets the global error and signal
 * state, hands out connected pairs, and closes the descriptors it was given. Many tests read the
 * error detail from Errmes and then the trace file, which has to be opened before the call and is
 * closed when it is read. Cases where a lost peer may end the process run in a child or with
 * signals set aside. Tests that depend on entries in the hosts or services database skip
 * themselves when these are absent.
 */
#include "comm/socket.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "comm/channel.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/signal.h"
#include "support/tmpdir.h"
#include "support/wait.h"

namespace {

// Shared by the tests of networkError and openSocket, which both expect this text in the trace and
// not in the error detail.
const std::string REFUSED_TEXT =
    "ECONNREFUSED:The target address was not listening for connections or refused the "
    "connection request";
const std::string RESET_TEXT = "ECONNRESET:Remote host reset the connection request";

// Reading the descriptor flags changes nothing and fails once the number is closed.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Runs the body in a forked child that holds copies of all open descriptors. It leaves through
// _exit, so the child neither flushes stdio buffers copied from the parent nor runs the exit
// handlers of the test program.
pid_t spawn(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

// Waits for the child, repeating the wait when a signal interrupts it. Death by a signal becomes
// 100 plus its number, for example 109 for SIGKILL, which can't be confused with the small codes
// the bodies return.
int exit_code(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Gives -1 when the option can't be read, because value then keeps its starting content.
int int_option(int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    getsockopt(fd, level, name, &value, &size);
    return value;
}

// Stores the port in network byte order, so tests that compare stored ports must apply htons as
// well.
sockaddr_in ipv4(const char* dotted, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, dotted, &a.sin_addr);
    return a;
}

// Interrupts the process with SIGALRM every millisecond while alive (no SA_RESTART), so that
// blocking socket calls return early with EINTR or a partial count.
class AlarmStorm {
public:
    AlarmStorm() {
        struct sigaction sa {};
        // An empty function and not SIG_IGN: an ignored signal would not interrupt a blocking call
        // at all.
        sa.sa_handler = [](int) {};
        sigaction(SIGALRM, &sa, &old_);
        // Both the first delay and the repeat interval are 1000 microseconds.
        const itimerval every_ms{{0, 1000}, {0, 1000}};
        setitimer(ITIMER_REAL, &every_ms, nullptr);
    }
    ~AlarmStorm() {
        const itimerval off{};
        // The timer stops before the old action returns. In the reverse order a late SIGALRM could
        // meet the default action, which ends the process.
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_, nullptr);
    }
private:
    struct sigaction old_ {};
};

// A fresh error state, a trace file on channel 512, signals handled normally; every descriptor
// listed in fds is closed afterwards.
class Sockets : public ::testing::Test {
protected:
    // Puts the process-wide state into a known condition, since earlier tests may have changed it.
    void SetUp() override {
        raz_err();
        markSignal();
        Sigflg = 0;
        // No hang-up handler is registered at the start; the test that needs one sets it inside
        // its child process.
        Asg[SIGHUP] = nullptr;
        setasr("tovrel");
        // ecoutsock reads this variable when it sets address reuse, so a value from the caller's
        // environment would change the results.
        unsetenv("TVLRUA");
    }
    void TearDown() override {
        // A test may finish without calling trace_text, which would leave the trace open for the
        // next one.
        tvl::log::close();
        markSignal();
        Sigflg = 0;
        unsetenv("TVLRUA");
        for (int fd : fds) close(fd);
    }

    void open_trace() {
        // A fatal assertion in a helper leaves only the helper, so the calling test carries on
        // after a failure here.
        ASSERT_GT(tvl::log::open("socktrace", tvl::log::GENERAL, "sock", 0, ""), -1);
    }
    std::string trace_text() {
        // Closing first means the file is complete when it is read. It also ends tracing, so a
        // test that wants a second trace must call open_trace again.
        tvl::log::close();
        return tvltest::read_file(root.tmp() / "socktrace.tra");
    }

    int keep(int fd) {
        // Registers the descriptor for TearDown and hands it back, so a call that opens a socket
        // can be wrapped in place.
        fds.push_back(fd);
        return fd;
    }
    // Closes a kept descriptor now.
    void drop(int fd) {
        close(fd);
        // Removed from the list because the number may soon belong to another descriptor, which
        // TearDown would then close. The descriptor must have been registered with keep, since
        // erasing the end position is not allowed.
        fds.erase(std::find(fds.begin(), fds.end(), fd));
    }

    // A listening socket on a port the system chose; returns {socket, port}.
    std::pair<int, int> listener() {
        // Port 0 lets the system choose. ecoutsock writes the address actually bound into this
        // area, and the port is converted to host order for the caller.
        sockaddr_in a{};
        int length = sizeof a;
        const int s = ecoutsock(0, reinterpret_cast<sockaddr*>(&a), &length);
        EXPECT_GE(s, 0) << Errmes;
        return {keep(s), ntohs(a.sin_port)};
    }

    // A connected loopback TCP pair: {client, server}.
    std::pair<int, int> tcp_pair() {
        // One thread is enough for both ends: the kernel completes the handshake for a listening
        // socket, so the connect returns before anything is accepted. The listener stays open
        // until TearDown.
        const auto [l, port] = listener();
        int client = -1;
        EXPECT_EQ(openSocket("127.0.0.1", port, &client), 0) << Errmes;
        keep(client);
        int length = 0;
        const int server = attsock(l, nullptr, &length);
        EXPECT_GE(server, 0) << Errmes;
        return {client, keep(server)};
    }

    // A port with nothing listening on it.
    int closed_port() {
        // Takes a port the system just considered free and closes its listener, so a connection
        // attempt is refused.
        const auto [l, port] = listener();
        drop(l);
        return port;
    }

    tvltest::TempRoot root;
    std::vector<int> fds;
};

// --- network error texts --------------------------------------------------------------------

struct NetworkErrorCase {
    int sys_errno;
    const char* context;  // null: no context
    // Compared with the whole of Errmes, including the separator before the context.
    std::string detail;
    std::string traced;   // text expected in the trace only, or empty
};

// The description ends up in one of two places. For ECONNREFUSED and EADDRINUSE the detail is only
// the separator and the context, and the description must be found in the trace. For the other
// codes here the description opens the detail itself. Numbers without a text of their own are
// printed as numbers, such as 32 for EPIPE.
TEST_F(Sockets, NetworkErrorSplitsTheDescriptionBetweenDetailAndTrace) {
    const std::vector<NetworkErrorCase> cases = {
        {ECONNREFUSED, "127.0.0.1:4100", " - 127.0.0.1:4100", REFUSED_TEXT},
        {ECONNRESET, "peer", RESET_TEXT + " - peer", ""},
        {EBADF, nullptr, "EBADF:The socket argument is not a valid file descriptor - ", ""},
        {EADDRINUSE, "bind",  " - bind",
         "EADDRINUSE:Attempt to establish a connection that uses addresses that are already in "
         "use"},
        {1, "x", "Unkown network error:1 - x", ""},
        {EPIPE, "", "Unkown network error:32 - ", ""},
    };
    for (const NetworkErrorCase& c : cases) {
        SCOPED_TRACE(c.sys_errno);
        raz_err();
        // Cleared so that the 138 found below must have been set by this call.
        Vstat1 = 0;
        open_trace();
        // A null format is allowed and leaves the detail ending in the separator.
        const int st = c.context != nullptr ? networkError(c.sys_errno, "%s", c.context)
                                            : networkError(c.sys_errno, nullptr);
        EXPECT_EQ(st, -138);
        EXPECT_EQ(Errtvl, 138);
        EXPECT_EQ(Vstat1, 138);
        EXPECT_EQ(Tvlerrno, c.sys_errno);
        EXPECT_EQ(std::string(Errmes), c.detail);
        const std::string t = trace_text();
        if (!c.traced.empty()) {
            EXPECT_NE(t.find(c.traced), std::string::npos) << t;
        }
    }
}

TEST_F(Sockets, NetworkErrorFormatsItsContext) {
    // The context is a printf-style format, so its arguments must match the conversions.
    EXPECT_EQ(networkError(ECONNREFUSED, "%s:%i (socket)", "host", 17), -138);
    EXPECT_STREQ(Errmes, " - host:17 (socket)");
}

// --- outgoing connections -------------------------------------------------------------------

TEST_F(Sockets, RefusedConnectionReportsHostAndPortWithTheTextInTheTrace) {
    const int port = closed_port();
    open_trace();
    // A marker value: the output must stay as it was when no connection is made.
    int s = -7;
    EXPECT_EQ(openSocket("127.0.0.1", port, &s), -138);
    EXPECT_EQ(s, -7);
    // The detail names host and port only. The reason has to be read from Tvlerrno or from the
    // trace.
    EXPECT_EQ(std::string(Errmes), " - 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(Tvlerrno, ECONNREFUSED);
    const std::string t = trace_text();
    // The trace must hold both the call with its arguments and, further down, the failure with its
    // code.
    EXPECT_NE(t.find("openSocket(127.0.0.1," + std::to_string(port) + ")"), std::string::npos);
    EXPECT_NE(t.find(REFUSED_TEXT), std::string::npos) << t;
    EXPECT_NE(t.find("openSocket(127.0.0.1) failed with error -138"), std::string::npos) << t;
}

TEST_F(Sockets, OpenSocketConnectsWithNoDelayAndRefusesANullOut) {
    const auto [client, server] = tcp_pair();
    // With this option small messages are sent at once instead of being held back to be merged
    // with later data.
    EXPECT_EQ(int_option(client, IPPROTO_TCP, TCP_NODELAY), 1);
    // Success is 0 and not a byte count, for the write here as well as for the read below.
    EXPECT_EQ(w_sock(client, "hello", 5), 0);
    char got[5];
    EXPECT_EQ(r_sock(server, got, 5), 0);
    EXPECT_EQ(std::string(got, 5), "hello");

    raz_err();
    EXPECT_EQ(openSocket("127.0.0.1", 1, nullptr), -26);
    EXPECT_STREQ(Errmes, "Socket null pointer");
}

TEST_F(Sockets, ConnectRemoteServiceUsesTheServicePortAndThePipeTransport) {
    const auto [l, port] = listener();
    // The service text is the port number itself, and the port argument 0 in the next call makes
    // connectRemoteService take it from there.
    setasr(std::to_string(port).c_str());
    int pair[2] = {-1, -1};
    int kind = -1;
    ASSERT_EQ(connectRemoteService("127.0.0.1", 0, pair, &kind), 0) << Errmes;
    // Both elements hold the same descriptor, so it is registered once; closing it twice could hit
    // an unrelated descriptor.
    keep(pair[0]);
    EXPECT_EQ(pair[0], pair[1]);
    EXPECT_EQ(kind, COM_PIPE);
    int length = 0;
    const int server = keep(attsock(l, nullptr, &length));
    // The pipe transport drives the socket as a plain descriptor.
    ASSERT_EQ(w_pipe(pair[1], "\x6A", 1), 0);
    char byte = 0;
    ASSERT_EQ(r_sock(server, &byte, 1), 0);
    EXPECT_EQ(byte, 0x6A);

    // An explicit port wins over the service; the kind out-pointer may be null.
    setasr("");
    ASSERT_EQ(connectRemoteService("127.0.0.1", port, pair, nullptr), 0) << Errmes;
    // A second connection, which stays in the listener's queue unaccepted. It has a descriptor of
    // its own that must be closed too.
    keep(pair[0]);
}

TEST_F(Sockets, ConnectRemoteServiceReturnsTheServiceLookupError) {
    setasr("no-such-service-here");
    int pair[2] = {-1, -1};
    int kind = -1;
    EXPECT_EQ(connectRemoteService("127.0.0.1", 0, pair, &kind), -138);
    EXPECT_EQ(pair[0], -1);
    // The kind is set even though the lookup failed, while the descriptor pair stays untouched.
    // Callers must go by the status and not by the kind.
    EXPECT_EQ(kind, COM_PIPE);
}

// --- reads and writes -----------------------------------------------------------------------

TEST_F(Sockets, WriteDeliversEveryByteThroughInterruptionsAndPartialSends) {
    const auto [client, server] = tcp_pair();
    // Buffers far smaller than the data, so that sends block and the alarms cut them short.
    const int small = 64 << 10;
    // Limits both directions of buffering to 64 KiB requests against 8 MiB of data, so w_sock
    // can't finish in a single send.
    setsockopt(client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(server, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string data(8 << 20, '\0');
    // The pattern repeats every 251 bytes, which divides neither the 1500-byte reads nor the
    // buffer sizes. A block that is lost, doubled or shifted therefore changes the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);

    const int srv = server;
    const pid_t pid = spawn([&] {
        std::string got;
        char buf[1500];
        for (;;) {
            // The child collects until end of stream, so it finishes only after the parent has
            // shut down its sending side.
            const ssize_t r = recv(srv, buf, sizeof buf, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got.append(buf, static_cast<size_t>(r));
        }
        return got == data ? 0 : 1;
    });
    // The child has its own copy. If the parent kept this one, a child that died early would leave
    // the connection open and the write blocked for good once the buffers were full.
    drop(server);
    {
        // Started after the fork, and interval timers are not inherited, so the alarms reach only
        // the writing parent.
        AlarmStorm storm;
        EXPECT_EQ(w_sock(client, data.data(), static_cast<int>(data.size())), 0) << Errmes;
    }
    // A plain close would not end the stream, because the child inherited a copy of the client
    // descriptor. A shutdown acts on the connection itself, however many copies exist.
    shutdown(client, SHUT_WR);
    EXPECT_EQ(exit_code(pid), 0) << "the peer did not receive exactly the bytes sent";
}

// The child sends 40 pieces of 500 bytes, 20000 in all, while the parent asks for the full count
// in one r_sock call. That call has to put together many short reads and survive the alarms
// between them.
TEST_F(Sockets, ReadCollectsExactlyTheCountAcrossPiecesAndInterruptions) {
    const auto [client, server] = tcp_pair();
    const int cli = client;
    const int srv = server;
    // Each piece goes once the reader has taken the one before, so that no read finds two.
    const pid_t pid = spawn([&] {
        for (int i = 0; i < 40; ++i) {
            const std::string piece(500, static_cast<char>('a' + i % 26));
            // The child's exit code tells the causes apart: 1 for a short or failed send, 2 for a
            // piece that was not taken in time.
            if (send(cli, piece.data(), piece.size(), 0) != 500) return 1;
            const bool taken = tvltest::wait_until([&] {
                int unsent = 0;
                int unread = 0;
                // Both counts are needed. The receive queue is also empty while a piece is still
                // on its way, so the send queue must first show that everything was acknowledged.
                return ioctl(cli, SIOCOUTQ, &unsent) == 0 && unsent == 0 &&
                       ioctl(srv, FIONREAD, &unread) == 0 && unread == 0;
            });
            if (!taken) return 2;
        }
        return 0;
    });
    std::string got(20000, '\0');
    {
        AlarmStorm storm;
        EXPECT_EQ(r_sock(server, got.data(), 20000), 0) << Errmes;
    }
    // Checked before the contents, so that a child that gave up is reported as the cause ahead of
    // any mismatch.
    EXPECT_EQ(exit_code(pid), 0);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(got.substr(i * 500, 500), std::string(500, static_cast<char>('a' + i % 26)));
}

struct LostPeerCase {
    const char* name;
    // True calls ignoreSignal first; false leaves signal handling on but without a registered
    // handler. The read must return an error either way.
    bool signals_aside;
};

void PrintTo(const LostPeerCase& c, std::ostream* os) { *os << c.name; }

class LostPeer : public Sockets, public ::testing::WithParamInterface<LostPeerCase> {};

// With the hang-up handling unable to end the process, the read fails instead of spinning.
TEST_P(LostPeer, ReadReturnsAnErrorWhenTheHangUpHandlingReturns) {
    // Two of five bytes arrive before the end of stream. The next read returns 0 with 3 still
    // wanted, which is the st:0 lg:3 in the trace, and r_sock then runs the hang-up handling. As
    // that returns, the caller gets -138.
    const auto [client, server] = tcp_pair();
    ASSERT_EQ(send(client, "ab", 2, 0), 2);
    shutdown(client, SHUT_WR);
    if (GetParam().signals_aside) ignoreSignal();
    open_trace();
    char buf[5] = {};
    EXPECT_EQ(r_sock(server, buf, 5), -138);
    // The bytes received before the loss remain in the caller's buffer even though the call
    // failed.
    EXPECT_EQ(std::string(buf, 2), "ab");
    EXPECT_EQ(std::string(Errmes), RESET_TEXT + " - r_sock");
    const std::string t = trace_text();
    EXPECT_NE(t.find("r_sock st:0 lg:3 => sisignal(SIGHUP)"), std::string::npos) << t;
    EXPECT_NE(t.find("sisignal(1)"), std::string::npos) << t;
}

INSTANTIATE_TEST_SUITE_P(HangUp, LostPeer,
                         ::testing::Values(LostPeerCase{"SignalsSetAside", true},
                                           LostPeerCase{"NoHandler", false}),
                         [](const ::testing::TestParamInfo<LostPeerCase>& info) {
                             return info.param.name;
                         });

TEST_F(Sockets, LostPeerRunsTheRegisteredHangUpHandler) {
    const auto [client, server] = tcp_pair();
    drop(client);
    const int srv = server;
    // The statement contains no exit of its own, so the exit code 2 shows that the hang-up
    // handling ended the process from within r_sock. The handler is set in the child, and the
    // parent's table stays unchanged.
    EXPECT_EXIT(
        {
            Asg[SIGHUP] = [](int, int) { fputs("hang-up handled", stderr); };
            char buf[1];
            r_sock(srv, buf, 1);
        },
        ::testing::ExitedWithCode(2), "hang-up handled");
}

TEST_F(Sockets, WebSocketReadReportsALostPeerAsInternalError) {
    const auto [client, server] = tcp_pair();
    // One byte of the four requested, so the loss is met in the middle of a read and not at its
    // start.
    ASSERT_EQ(send(client, "x", 1, 0), 1);
    drop(client);
    char buf[4];
    EXPECT_EQ(r_ws_sock(server, buf, 4), -130);
    // The detail is compared whole, including the number after the source name. This reader
    // reports -130 where r_sock reports -138.
    EXPECT_STREQ(Errmes, "src/socket:297.r_ws_sock");
    EXPECT_EQ(Sigflg, 0);  // no hang-up handling
}

TEST_F(Sockets, ReadsAndWritesOnABadDescriptorGiveNetworkErrors) {
    // All three calls give no context for this failure, so the detail stops after the separator.
    const std::string badf = "EBADF:The socket argument is not a valid file descriptor - ";
    char buf[2];
    for (const auto& [name, call] : std::vector<std::pair<const char*, std::function<int()>>>{
             {"r_sock", [&] { return r_sock(-1, buf, 2); }},
             {"r_ws_sock", [&] { return r_ws_sock(-1, buf, 2); }},
             {"w_sock", [] { return w_sock(-1, "ab", 2); }},
         }) {
        SCOPED_TRACE(name);
        raz_err();
        EXPECT_EQ(call(), -138);
        EXPECT_EQ(std::string(Errmes), badf);
        EXPECT_EQ(Tvlerrno, EBADF);
    }
}

TEST_F(Sockets, WriteToAClosedPeerFailsWithoutEndingTheProcess) {
    // With the default action a raised SIGPIPE would end the test program, so reaching the checks
    // below shows that w_sock keeps the signal from doing so.
    signal(SIGPIPE, SIG_DFL);
    const auto [client, server] = tcp_pair();
    drop(server);
    // The first bytes reach the closed peer, which answers with a reset; the next write fails.
    ASSERT_EQ(w_sock(client, "data", 4), 0) << Errmes;
    // The reset arrives asynchronously. Without this wait the second write could still be accepted
    // by the kernel and return 0.
    ASSERT_TRUE(tvltest::wait_fd(client, POLLERR)) << "no reset from the closed peer";
    EXPECT_EQ(w_sock(client, "data", 4), -138);
    // Either code can be reported once the reset has arrived, so the test accepts both.
    EXPECT_TRUE(Tvlerrno == EPIPE || Tvlerrno == ECONNRESET) << Tvlerrno;
}

TEST_F(Sockets, LivenessDistinguishesAnOrderlyShutdownFromIdleOrPendingData) {
    const auto [client, server] = tcp_pair();
    EXPECT_EQ(sck_is_alive(server), 1);  // idle
    ASSERT_EQ(send(client, "z", 1, 0), 1);
    // Waits for the byte to arrive, since otherwise the check would see an idle connection once
    // more.
    ASSERT_TRUE(tvltest::wait_fd(server, POLLIN));
    EXPECT_EQ(sck_is_alive(server), 1);  // data waiting, and left in place
    char byte = 0;
    ASSERT_EQ(r_sock(server, &byte, 1), 0);
    EXPECT_EQ(byte, 'z');
    drop(client);
    // The shutdown also takes a moment to arrive, and until then the connection would look idle
    // and alive.
    ASSERT_TRUE(tvltest::wait_fd(server, POLLRDHUP));
    EXPECT_EQ(sck_is_alive(server), 0);
    EXPECT_EQ(sck_is_alive(-1), 1);  // other failures count as alive
}

// A pipe is no socket: its peer is gone once it has closed its end, and not while bytes it wrote
// still wait to be read.
TEST_F(Sockets, LivenessOfPipeEnds) {
    // These descriptors are closed by hand and not registered, because closing one end at a given
    // moment is what the test is about.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(sck_is_alive(p[0]), 1);
    EXPECT_EQ(sck_is_alive(p[1]), 1);
    ASSERT_EQ(write(p[1], "z", 1), 1);
    close(p[1]);
    EXPECT_EQ(sck_is_alive(p[0]), 1);  // data waiting
    char byte = 0;
    ASSERT_EQ(read(p[0], &byte, 1), 1);
    EXPECT_EQ(sck_is_alive(p[0]), 0);  // the writer is gone
    close(p[0]);

    // A new pipe for the opposite direction: here the reader leaves, and the question is put to
    // the writing end.
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    EXPECT_EQ(sck_is_alive(p[1]), 0);  // nobody reads
    close(p[1]);
}

// --- service port ---------------------------------------------------------------------------

struct ServicePortCase {
    // The text given to setasr; null is a valid input and counts as no service.
    const char* tvlsrv;
    int port;
};

// A text that starts with a digit is read as a number up to the first other character, so 17x
// gives 17 and 0abc gives 0. A port of 0 means none and is not an error, hence the check that
// Errtvl stays clear.
TEST_F(Sockets, ServicePortFromANumberOrNothing) {
    for (const ServicePortCase& c : std::vector<ServicePortCase>{
             {"4100", 4100}, {"0", 0}, {"", 0}, {nullptr, 0}, {"0abc", 0}, {"17x", 17}}) {
        SCOPED_TRACE(c.tvlsrv != nullptr ? c.tvlsrv : "(null)");
        raz_err();
        EXPECT_EQ(setasr(c.tvlsrv), 0);
        EXPECT_EQ(getasr(), c.port);
        EXPECT_EQ(Errtvl, 0);
    }
}

TEST_F(Sockets, ServicePortFromTheServicesDatabase) {
    // The entry comes from the system's services database, which a minimal installation may lack.
    if (getservbyname("ssh", "tcp") == nullptr) GTEST_SKIP() << "no ssh entry in the services database";
    setasr("ssh");
    EXPECT_EQ(getasr(), 22);
}

TEST_F(Sockets, UnknownServiceNameIsANetworkErrorNamingIt) {
    setasr("no-such-service-here");
    EXPECT_EQ(getasr(), -138);
    const std::string detail = Errmes;
    // The text before the separator depends on the failed lookup, so only the part that names the
    // service is compared.
    EXPECT_EQ(detail.substr(detail.find(" - ")), " - no-such-service-here");
}

TEST_F(Sockets, ServiceTextIsCutAt255Bytes) {
    const std::string longer(300, '7');
    setasr(longer.c_str());
    // Of the 300 characters given, the first 255 are stored and the rest dropped without an error.
    EXPECT_EQ(std::string(Tvlsrv), longer.substr(0, 255));
}

// --- host lookups ---------------------------------------------------------------------------

bool hosts_file_names(const std::string& name) {
    // Searches the hosts file for the name as a whole word. It must follow a blank or a tab, as
    // names come after the address, and end at white space or at the end of the file. For
    // localhost, the text localhost.localdomain is passed over because a dot follows.
    const std::string hosts = tvltest::read_file("/etc/hosts");
    size_t at = 0;
    while ((at = hosts.find(name, at)) != std::string::npos) {
        const bool start = at > 0 && (hosts[at - 1] == ' ' || hosts[at - 1] == '\t');
        const size_t end = at + name.size();
        const bool stop = end == hosts.size() || std::isspace(static_cast<unsigned char>(hosts[end]));
        if (start && stop) return true;
        // Goes on behind the rejected match, so a longer name earlier in the file doesn't hide a
        // proper entry later on.
        at = end;
    }
    return false;
}

std::string local_host_name() {
    char name[256] = "";
    // The buffer starts as zeros and its last byte is withheld from the call, so the result is
    // terminated even if the name is cut.
    gethostname(name, sizeof name - 1);
    return name;
}

struct LookupCase {
    const char* host;
    int status;
    const char* detail;   // error detail, when status < 0
    const char* address;  // dotted address, when status is 0
};

// Only names that resolve without a name server: numeric texts and /etc/hosts entries.
TEST_F(Sockets, HostLookupByNameOrDottedAddress) {
    for (const LookupCase& c : std::vector<LookupCase>{
             {"127.0.0.1", 0, "", "127.0.0.1"},
             {"127.0.0.2", 0, "", "127.0.0.2"},
             {"999.1.1.1", -20, "999.1.1.1 isn't a legitimate Internet address", ""},
             {"0.1.2.300", -20, "The host 0.1.2.300 was not found", ""},
         }) {
        SCOPED_TRACE(c.host);
        raz_err();
        // Opened anew for each case, because reading the trace at the end of a case closes it.
        open_trace();
        char name[64] = "?";
        char address[32] = "?";
        EXPECT_EQ(gethent(c.host, name, sizeof name, address, sizeof address), c.status);
        const std::string t = trace_text();
        if (c.status < 0) {
            EXPECT_EQ(std::string(Errmes), c.detail);
            EXPECT_NE(t.find(std::string("gethent(") + c.host + ") failed with error " +
                             std::to_string(c.status)),
                      std::string::npos)
                << t;
        } else {
            EXPECT_STREQ(address, c.address);
            // For a dotted address the returned name is the same text that was passed in.
            EXPECT_STREQ(name, c.host);
        }
    }
}

TEST_F(Sockets, HostLookupCopiesTruncatedNameAndAddress) {
    if (!hosts_file_names("localhost")) GTEST_SKIP() << "/etc/hosts has no localhost entry";
    // Five bytes leave room for four characters and the terminator, so localhost becomes loca;
    // four bytes cut the address to 127 in the same way.
    char name[5] = "????";
    char address[4] = "???";
    EXPECT_EQ(gethent("localhost", name, sizeof name, address, sizeof address), 0);
    EXPECT_STREQ(name, "loca");
    EXPECT_STREQ(address, "127");
    // Sizes of 0 leave the areas alone.
    EXPECT_EQ(gethent("localhost", name, 0, address, 0), 0);
    EXPECT_STREQ(name, "loca");

    // The entry belongs to the caller, and getHostEntry fills it in.
    hostent entry{};
    EXPECT_EQ(getHostEntry("localhost", &entry), 0);
    EXPECT_EQ(entry.h_addrtype, AF_INET);
}

TEST_F(Sockets, LocalServerComparesFirstAddresses) {
    const std::string me = local_host_name();
    if (!hosts_file_names(me)) GTEST_SKIP() << "/etc/hosts has no entry for " << me;
    char mine[32] = "";
    // The name area is null with size 0, so only the address is asked for.
    ASSERT_EQ(gethent(me.c_str(), nullptr, 0, mine, sizeof mine), 0);
    EXPECT_EQ(is_local_server(me.c_str()), 1);
    EXPECT_EQ(is_local_server(mine), 1);
    // Picks a loopback address other than the machine's own, since some hosts files map the host
    // name to a 127 address.
    const std::string other = std::string(mine) == "127.0.0.2" ? "127.0.0.3" : "127.0.0.2";
    EXPECT_EQ(is_local_server(other.c_str()), 0);
    EXPECT_EQ(is_local_server("999.1.1.1"), 0);  // unresolvable: not this machine
}

TEST_F(Sockets, LocalSocketComparesPeerAndOwnAddress) {
    const auto [client, server] = tcp_pair();
    open_trace();
    EXPECT_EQ(isLocalSocket(server), 1);
    EXPECT_NE(trace_text().find("isLocalSocket distant = 127.0.0.1, local = 127.0.0.1"),
              std::string::npos);

    int sv[2];
    // A Unix socket pair has no Internet address, and both sides appear as a dash in the trace.
    // The two dashes are equal, yet they must not count as the same host.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    keep(sv[0]);
    keep(sv[1]);
    open_trace();
    EXPECT_EQ(isLocalSocket(sv[0]), 0);
    EXPECT_NE(trace_text().find("isLocalSocket distant = -, local = -"), std::string::npos);
    EXPECT_EQ(isLocalSocket(-1), 0);  // failed queries never count as local
}

struct HostTextCase {
    sockaddr_storage address;
    // The size of the output area as told to gthnom, terminator included. It may be smaller than
    // the buffer the test really has.
    int size;
    int resolve;
    std::string text;
    int port;  // as stored
};

// Copies the address into the larger general type by bytes, so that cases of different families
// can share one field.
sockaddr_storage storage_of(const sockaddr_in& a) {
    sockaddr_storage s{};
    memcpy(&s, &a, sizeof a);
    return s;
}

TEST_F(Sockets, HostTextOfAnAddressAndItsStoredPort) {
    sockaddr_storage v6{};
    v6.ss_family = AF_INET6;
    std::vector<HostTextCase> cases = {
        {storage_of(ipv4("127.0.0.1", 4100)), 64, 0, "127.0.0.1", htons(4100)},
        {storage_of(ipv4("10.1.2.3", 80)), 4, 0, "10.", htons(80)},
        {v6, 64, 1, "-", 0},
    };
    // Added only where the hosts file has the name, as this case asks for it to be resolved.
    if (hosts_file_names("localhost"))
        cases.push_back({storage_of(ipv4("127.0.0.1", 1)), 64, 1, "localhost", htons(1)});
    for (const HostTextCase& c : cases) {
        SCOPED_TRACE(c.text);
        char out[64] = "?";
        EXPECT_EQ(gthnom(reinterpret_cast<const sockaddr*>(&c.address), out, c.size, c.resolve),
                  c.port);
        EXPECT_EQ(std::string(out), c.text);
    }
}

// --- listening and accepting ----------------------------------------------------------------

struct ListenCase {
    const char* tvlrua;  // null: unset
    int reuse;
};

// Address reuse is switched on only by a text that is wholly a number other than 0: 1 and -3 do
// it, while 0, yes, 1x and an unset variable do not.
TEST_F(Sockets, ListeningSocketOnAChosenPortWithKeepAliveAndOptionalReuse) {
    for (const ListenCase& c : std::vector<ListenCase>{
             {nullptr, 0}, {"", 0}, {"1", 1}, {"0", 0}, {"-3", 1}, {"yes", 0}, {"1x", 0}}) {
        SCOPED_TRACE(c.tvlrua != nullptr ? c.tvlrua : "(unset)");
        if (c.tvlrua != nullptr)
            setenv("TVLRUA", c.tvlrua, 1);
        else
            unsetenv("TVLRUA");
        sockaddr_in a{};
        int length = 16;
        const int s = ecoutsock(0, reinterpret_cast<sockaddr*>(&a), &length);
        ASSERT_GE(s, 0) << Errmes;
        keep(s);
        EXPECT_EQ(length, 16);
        EXPECT_EQ(a.sin_family, AF_INET);
        // Port 0 was requested, so a nonzero value shows that the address was read back after
        // binding.
        EXPECT_NE(a.sin_port, 0);
        EXPECT_EQ(int_option(s, SOL_SOCKET, SO_ACCEPTCONN), 1);
        EXPECT_EQ(int_option(s, SOL_SOCKET, SO_KEEPALIVE), 1);
        // Compared as true or false, because a system may report an enabled option as some other
        // nonzero number.
        EXPECT_EQ(int_option(s, SOL_SOCKET, SO_REUSEADDR) != 0, c.reuse != 0);
    }
}

TEST_F(Sockets, ListeningSocketWithAShortAddressAreaFillsNothing) {
    sockaddr_in a{};
    // Both bytes of the marker are equal, so it reads the same in either byte order.
    a.sin_port = 0x5A5A;
    int length = 8;
    keep(ecoutsock(0, reinterpret_cast<sockaddr*>(&a), &length));
    // An area smaller than the 16 bytes of an IPv4 address is left untouched and its length is set
    // to 0. The socket itself is still usable, and a null area behaves in the same way.
    EXPECT_EQ(length, 0);
    EXPECT_EQ(a.sin_port, 0x5A5A);
    length = 8;
    EXPECT_GE(keep(ecoutsock(0, nullptr, &length)), 0);
    EXPECT_EQ(length, 0);
}

TEST_F(Sockets, ListeningOnABusyPortFailsAndClosesItsSocket) {
    const auto [l, port] = listener();
    open_trace();
    // The system hands out the lowest free number, so opening and closing a socket here tells
    // which descriptor ecoutsock will get next. The trace is opened beforehand because a
    // descriptor opened in between would spoil the prediction.
    const int next = socket(AF_INET, SOCK_STREAM, 0);
    close(next);  // the lowest free descriptor
    int length = 0;
    EXPECT_EQ(ecoutsock(port, nullptr, &length), -138);
    EXPECT_STREQ(Errmes, " - bind");
    EXPECT_EQ(Tvlerrno, EADDRINUSE);
    // The failed call must have closed the socket it created, or the descriptor would leak on
    // every attempt to use a busy port.
    EXPECT_FALSE(is_open(next));
    EXPECT_NE(trace_text().find("EADDRINUSE:"), std::string::npos);
}

TEST_F(Sockets, AcceptCopiesThePeerOnlyIntoAFullSizeArea) {
    const auto [l, port] = listener();
    struct AcceptCase {
        int length;
        bool copied;
    };
    // The lengths lie below, at and above the size of an IPv4 address. All three connections go
    // through the same listener.
    for (const AcceptCase& c : {AcceptCase{8, false}, AcceptCase{16, true}, AcceptCase{64, true}}) {
        SCOPED_TRACE(c.length);
        int client = -1;
        ASSERT_EQ(openSocket("127.0.0.1", port, &client), 0);
        keep(client);
        sockaddr_in mine{};
        // The client's own address is what the server must see as its peer, including the port the
        // system chose for it.
        socklen_t mine_length = sizeof mine;
        getsockname(client, reinterpret_cast<sockaddr*>(&mine), &mine_length);

        sockaddr_in peer{};
        memset(&peer, 0x5A, sizeof peer);
        int length = c.length;
        const int s = attsock(l, reinterpret_cast<sockaddr*>(&peer), &length);
        ASSERT_GE(s, 0) << Errmes;
        keep(s);
        // The length comes back as 16 even when the area was too small and nothing was copied, so
        // it does not tell the caller whether the address is valid.
        EXPECT_EQ(length, 16);
        if (c.copied) {
            EXPECT_EQ(peer.sin_family, AF_INET);
            EXPECT_EQ(peer.sin_port, mine.sin_port);
            EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
        } else {
            EXPECT_EQ(peer.sin_port, 0x5A5A);
        }
    }
}

TEST_F(Sockets, AcceptOnASocketThatDoesNotListenIsANetworkError) {
    // The socket was never put into the listening state, so accepting on it fails at once instead
    // of blocking.
    const int s = keep(socket(AF_INET, SOCK_STREAM, 0));
    int length = 16;
    EXPECT_EQ(attsock(s, nullptr, &length), -138);
    EXPECT_EQ(std::string(Errmes).substr(std::string(Errmes).find(" - ")), " - Accept");
}

TEST_F(Sockets, CloseSocketClosesAndTraces) {
    // Not registered for TearDown, as closeSocket closes it and the number may be reused
    // afterwards.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    open_trace();
    EXPECT_EQ(closeSocket(s), 0);
    EXPECT_FALSE(is_open(s));
    EXPECT_NE(trace_text().find("closeSocket(" + std::to_string(s) + ")"), std::string::npos);
    // A second close fails with a plain -1 and not with the code of a network error.
    EXPECT_EQ(closeSocket(s), -1);
}

// --- service request ------------------------------------------------------------------------

struct ServiceCase {
    std::string bytes;
    int status;
    int service, mode, flag;  // -1: untouched
    // False passes a null pointer for the flag, which the caller may do if it has no use for it.
    bool flag_given;
};

// A single byte carries mode and service in decimal: 0x6A is 106, mode 1 and service 6, and 0xD6
// is 214, mode 2 and service 14. Below 100 there is no mode, so 6 and 99 are refused with -171. A
// first byte of 0 announces three more, for service, mode and flag.
TEST_F(Sockets, ServiceRequestFirstBytes) {
    const std::vector<ServiceCase> cases = {
        {std::string("\x6A", 1), 0, 6, 1, -1, true},
        {std::string("\xD6", 1), 0, 14, 2, -1, true},
        {std::string("\xFF", 1), 0, 55, 2, -1, true},
        {std::string("\x64", 1), 0, 0, 1, -1, true},
        {std::string("\x06", 1), -171, -1, -1, -1, true},
        {std::string("\x63", 1), -171, -1, -1, -1, true},
        {std::string("\x00\x0E\x03\x01", 4), 0, 14, 3, 1, true},
        {std::string("\x00\x0E\x03\x01", 4), 0, 14, 3, -1, false},
    };
    for (const ServiceCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        // A new connection per case, so bytes left over by a failing case can't disturb the next
        // one.
        const auto [client, server] = tcp_pair();
        // The extra exclamation mark shows how far r_serv read. It must be the next byte even when
        // the flag pointer is null, which means the flag byte is consumed regardless.
        ASSERT_EQ(w_sock(client, (c.bytes + "!").data(), static_cast<int>(c.bytes.size() + 1)), 0);
        raz_err();
        int service = -1, mode = -1, flag = -1;
        EXPECT_EQ(r_serv(server, &service, &mode, c.flag_given ? &flag : nullptr), c.status);
        EXPECT_EQ(Errtvl, 0);  // a refused byte records nothing
        EXPECT_EQ(service, c.service);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(flag, c.flag);
        char next = 0;  // exactly the request's bytes were taken
        ASSERT_EQ(r_sock(server, &next, 1), 0);
        EXPECT_EQ(next, '!');
    }
}

TEST_F(Sockets, ServiceRequestTraces) {
    const auto [client, server] = tcp_pair();
    // Five bytes hold two requests, a single-byte one and a four-byte one, read by the two calls
    // below. The trace gives the raw byte 106 for the first but the service number 14 for the
    // second.
    ASSERT_EQ(w_sock(client, "\x6A\x00\x0E\x03\x01", 5), 0);
    open_trace();
    int service, mode;
    ASSERT_EQ(r_serv(server, &service, &mode, nullptr), 0);
    ASSERT_EQ(r_serv(server, &service, &mode, nullptr), 0);
    const std::string t = trace_text();
    EXPECT_NE(t.find("r_serv read service type svc=106"), std::string::npos) << t;
    EXPECT_NE(t.find("r_serv read service velquist type svc=14"), std::string::npos) << t;
}

TEST_F(Sockets, UserListIsReadByItsLengthByte) {
    const auto [client, server] = tcp_pair();
    // The first byte, 15, counts what follows: 1 + 5, 1 + 5 and 1 + 2. The literal is split after
    // each escape because a hexadecimal escape takes every hex digit it meets, and the a of alice
    // would become part of the number.
    const std::string list("\x0F\x05" "alice" "\x05" "alice" "\x02" "pw", 16);
    ASSERT_EQ(w_sock(client, list.data(), static_cast<int>(list.size())), 0);
    ASSERT_EQ(w_sock(client, "\x00", 1), 0);
    // One length byte can announce at most 255 bytes, so 256 are enough.
    char buffer[256];
    memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(r_busers(server, buffer), 0);
    EXPECT_EQ(std::string(buffer, 15), list.substr(1));
    EXPECT_EQ(buffer[15], '#');  // not terminated
    ASSERT_EQ(r_busers(server, buffer), 0);
    EXPECT_EQ(buffer[0], '\0');  // an empty list leaves an empty text
}

TEST_F(Sockets, UserListFromALostPeerIsAnErrorWithAnEmptyText) {
    const auto [client, server] = tcp_pair();
    drop(client);
    // Needed because the default hang-up handling could end the test program; with signals set
    // aside the read returns an error.
    ignoreSignal();
    char buffer[256] = "stale";
    EXPECT_EQ(r_busers(server, buffer), -138);
    // The old contents are gone although the call failed, so a caller can't mistake them for a
    // list.
    EXPECT_EQ(buffer[0], '\0');
}

TEST_F(Sockets, ProcessIdReplyIsFourBigEndianBytesOnSocketOrPipe) {
    const auto [client, server] = tcp_pair();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    keep(p[0]);
    keep(p[1]);
    struct ReplyCase {
        int out, in, pipe_flag, pid;
        std::string bytes;
    };
    // On the pipe 12345 is 0x3039 and is sent as 0, 0, 0x30, 0x39, most significant byte first.
    // The value -1 is sent as four bytes of 0xFF.
    for (const ReplyCase& c : std::vector<ReplyCase>{
             {server, client, 0, 0x01020304, std::string("\x01\x02\x03\x04", 4)},
             {p[1], p[0], 1, 12345, std::string("\x00\x00\x30\x39", 4)},
             {server, client, 0, -1, std::string("\xFF\xFF\xFF\xFF", 4)},
         }) {
        SCOPED_TRACE(c.pid);
        ASSERT_EQ(w_proc(c.out, c.pid, c.pipe_flag), 0);
        char got[4];
        ASSERT_EQ(read(c.in, got, 4), 4);
        EXPECT_EQ(std::string(got, 4), c.bytes);
    }
    raz_err();
    EXPECT_EQ(w_proc(-1, 1, 0), -138);
}

// --- port list ------------------------------------------------------------------------------

struct PortListCase {
    const char* text;
    // The number of places in the caller's array, which also limits how many ranges are read.
    int count;
    int status;
    std::vector<std::pair<int, int>> ranges;
};

TEST_F(Sockets, PortListParsing) {
    // In a bracketed list the first and last numbers count, so [4100,4110,4120,4105] gives 4100 to
    // 4105. An upper bound below the lower one is replaced by it, as in 4199,4100. Numbers start
    // afresh after sixteen digits: the seventeen digits of 12345678901234567 leave 7. With two
    // places, 1;2;x succeeds because reading stops before the x.
    const std::vector<PortListCase> cases = {
        {"4100", 64, 1, {{4100, 4100}}},
        {"4100,4199;4300", 64, 2, {{4100, 4199}, {4300, 4300}}},
        {"4199,4100", 64, 1, {{4199, 4199}}},
        {"[4100,4110];4200", 64, 2, {{4100, 4110}, {4200, 4200}}},
        {"[4100,4110];4200;[4300,4310]", 64, 3, {{4100, 4110}, {4200, 4200}, {4300, 4310}}},
        {"[4100,4110,4120,4105]", 64, 1, {{4100, 4105}}},
        {"[4100,]", 64, 1, {{4100, 4100}}},
        {"12345678901234567", 64, 1, {{7, 7}}},
        {"1234567890123456789,12345678901234564100", 64, 1, {{789, 4100}}},
        {"1;2;3", 2, 2, {{1, 1}, {2, 2}}},
        {"1;2;x", 2, 2, {{1, 1}, {2, 2}}},
        {"1;2", 0, 0, {}},
        {"4100;", 64, -5, {}},
        {"41 00", 64, -5, {}},
        {"", 64, -5, {}},
        {";4100", 64, -5, {}},
        {"4100;;4200", 64, -5, {}},
        {",4100", 64, -5, {}},
        {"4100,4200,4300", 64, -5, {}},
        {"[[4100]", 64, -5, {}},
        {"4100]", 64, -5, {}},
        {"[4100", 64, -5, {}},
        {"4100;4200;42x", 64, -5, {}},
    };
    for (const PortListCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " count " + std::to_string(c.count));
        raz_err();
        int32_t* ranges[64];
        // Invalid pointers on purpose: prtitr must overwrite the array without reading or freeing
        // what was in it.
        for (auto& r : ranges) r = reinterpret_cast<int32_t*>(0x1);  // stale entries
        EXPECT_EQ(prtitr(c.text, ranges, c.count), c.status);
        if (c.status < 0) {
            EXPECT_EQ(std::string(Errmes), c.text);
            // After an error no range may be left behind, even when earlier ones were well formed,
            // as in 4100;4200;42x. The caller then has nothing to release.
            for (int i = 0; i < c.count; ++i) ASSERT_EQ(ranges[i], nullptr) << i;
            continue;
        }
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            ASSERT_NE(ranges[i], nullptr);
            EXPECT_EQ(ranges[i][0], c.ranges[i].first) << i;
            EXPECT_EQ(ranges[i][1], c.ranges[i].second) << i;
        }
        // Places beyond the last range are set to null, which lets freeprt walk the whole array
        // without knowing how many ranges were found.
        for (int i = c.status; i < c.count; ++i) EXPECT_EQ(ranges[i], nullptr) << i;
        EXPECT_EQ(freeprt(ranges, c.count), 0);
        // Each place is cleared after its release, so the array holds no dangling pointers.
        for (int i = 0; i < c.count; ++i) EXPECT_EQ(ranges[i], nullptr);
    }
}

}  // namespace
