/*
 * Drives the socket wrappers over real loopback TCP and checks return codes, the shared error
 * globals and the kernel's own view of the descriptor. The connected tests open a probe_socket to
 * a Listener, then accept the peer end, which the test uses to send, stay silent, close or reset.
 * Loopback delivery is asynchronous, so tests that depend on a reset, a close or queued bytes wait
 * for that event before they assert on it. Errtvl, Tvlerrno and Errmes outlive a call, so the
 * fixture clears them around every test, and loops that compare them clear them again for each
 * row.
 */
#include "comm/socketclass.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/errors.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

// Exposes the protected state the tests look at.
struct probe_socket : tvl::stream_socket {
    int fd() const { return descriptor_; }
    bool timed_out() const { return timed_out_; }
};

// Gives access to the base class alone, whose close differs from the stream's: on an object never
// opened it succeeds, while the stream's close reports error 138.
struct basic_probe : tvl::basic_socket {
    int fd() const { return descriptor_; }
};

// A descriptor closed at the end of the scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    // Two owners would close the same number twice, and the second close could hit a descriptor
    // the kernel has handed out again meanwhile.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        // A failed accept or socket leaves -1 here, which must not reach close.
        if (fd >= 0) ::close(fd);
    }
};

// A loopback listener on a port chosen by the system.
struct Listener {
    Fd sock{::socket(AF_INET, SOCK_STREAM, 0)};
    uint16_t port = 0;
    Listener() {
        // The zeroed port asks bind for any free one, so the real number is known only after
        // getsockname below.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(sock.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // The kernel completes handshakes for queued connections, so a single-threaded test can
        // finish open() first and call accept() afterwards.
        EXPECT_EQ(::listen(sock.fd, 5), 0);
        socklen_t len = sizeof a;
        getsockname(sock.fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // Returns a raw descriptor that the caller owns: wrap it in an Fd or close it. It blocks until
    // a connection is queued.
    int accept() const { return ::accept(sock.fd, nullptr, nullptr); }
};

// A port on which nobody listens: bound once by the system, then released.
uint16_t dead_port() {
    Listener l;
    return l.port;
}

// Closes a peer so that the other side receives a reset.
void reset(int fd) {
    // Linger on with a time of zero makes close send a reset instead of the normal end of stream.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// Bytes received on a descriptor and not read yet.
size_t unread(int fd) {
    int n = 0;
    // A failed ioctl counts as 0 bytes, so a caller waiting for data just keeps waiting.
    return ioctl(fd, FIONREAD, &n) == 0 ? static_cast<size_t>(n) : 0;
}

int no_delay(tvl::stream_socket& s) {
    // Starts at a value the option cannot have, so a failed get_option is not mistaken for 0 or 1.
    int value = -1;
    socklen_t len = sizeof value;
    s.get_option(IPPROTO_TCP, TCP_NODELAY, &value, &len);
    return value;
}

class SocketClass : public ::testing::Test {
protected:
    void SetUp() override {
        // Restoring the default action matters: if the signal were ignored, a send that raises it
        // would pass unnoticed.
        signal(SIGPIPE, SIG_DFL);  // a broken-pipe signal would end the test
        raz_err();
    }
    void TearDown() override { raz_err(); }
};

// The operation text is the one the message must end with, not always the method called. A
// stream's close fails in its shutdown step, and a receive with a time-out fails in the get_option
// that looks up the previous time-out.
TEST_F(SocketClass, EveryOperationOnAClosedObjectReportsTheClosedError) {
    struct Case {
        const char* operation;
        std::function<int(probe_socket&)> call;
    };
    char byte = 0;
    const std::vector<Case> cases = {
        {"shutdown", [](probe_socket& s) { return s.shutdown(tvl::disable_e::both); }},
        {"shutdown", [](probe_socket& s) { return s.close(); }},
        {"connect", [](probe_socket& s) { return s.connect(sockaddr_in{}); }},
        {"send", [&](probe_socket& s) { return s.send(&byte, 1, 0); }},
        {"receive", [&](probe_socket& s) { return s.receive(&byte, 1, 0); }},
        {"get_option", [&](probe_socket& s) { return s.receive(&byte, 1, 0, timeval{1, 0}); }},
        {"get_option",
         [](probe_socket& s) {
             int v;
             socklen_t l = sizeof v;
             return s.get_option(SOL_SOCKET, SO_RCVTIMEO, &v, &l);
         }},
        {"set_option",
         [](probe_socket& s) {
             int v = 1;
             return s.set_option(SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        raz_err();
        probe_socket s;
        // The return value is the negated engine code, while Tvlerrno keeps the system's number
        // for the same failure.
        EXPECT_EQ(c.call(s), -138);
        EXPECT_EQ(Errtvl, 138);
        EXPECT_EQ(Tvlerrno, ENOTSOCK);
        EXPECT_EQ(std::string(Errmes),
                  std::string("ENOTSOCK:The socket argument does not refer to a socket - ") +
                      c.operation);
    }
}

TEST_F(SocketClass, ClosingClosedObjects) {
    basic_probe b;
    EXPECT_EQ(b.close(), 0);
    EXPECT_EQ(Errtvl, 0);

    // The send of a vector on a closed stream reports the error and sends nothing.
    probe_socket s;
    // This overload returns a count of bytes, so 0 stands for the failure and the reason is found
    // in Errtvl.
    EXPECT_EQ(s.send(std::vector<char>{'a'}), 0);
    EXPECT_EQ(Errtvl, 138);
    EXPECT_TRUE(s.receive().empty());
    // A closed object is not an aborted connection: the flag is kept for a peer that broke off.
    EXPECT_FALSE(s.aborted());
}

TEST_F(SocketClass, OpenReportsConnectAndLookupFailures) {
    struct Case {
        const char* host;
        uint16_t port;
        int result;
        int error;
        const char* message;
    };
    const std::vector<Case> cases = {
        // A refused connection is the system's -1, not an engine error.
        {"127.0.0.1", dead_port(), -1, 0, ""},
        {"300.1.1.1", 80, -20, 20, "300.1.1.1 isn't a legitimate Internet address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        raz_err();
        probe_socket s;
        EXPECT_EQ(s.open(c.host, c.port), c.result);
        EXPECT_EQ(Errtvl, c.error);
        EXPECT_EQ(std::string(Errmes), c.message);
        // Host and port are recorded for a successful open only, so a failed one leaves both
        // empty.
        EXPECT_EQ(s.host(), "");
        EXPECT_EQ(s.port(), 0);
        s.close();
    }
}

TEST_F(SocketClass, OpenConnectsAndTurnsTheSendDelayOff) {
    Listener l;
    probe_socket s;
    ASSERT_EQ(s.open("127.0.0.1", l.port), 0);
    Fd peer(l.accept());
    EXPECT_EQ(s.host(), "127.0.0.1");
    EXPECT_EQ(s.port(), l.port);
    EXPECT_EQ(no_delay(s), 1);

    struct Case {
        bool delay;
        int option;
    };
    // The argument says whether the delay is wanted, the reverse of TCP_NODELAY: true gives option
    // 0, false gives option 1.
    for (const Case& c : std::vector<Case>{{true, 0}, {false, 1}}) {
        EXPECT_EQ(s.set_tcp_no_delay(c.delay), 0);
        EXPECT_EQ(no_delay(s), c.option) << "delay " << c.delay;
    }

    EXPECT_EQ(s.set_non_blocking_mode(), 0);
    EXPECT_TRUE(fcntl(s.fd(), F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(s.host(), "");
    EXPECT_EQ(s.port(), 0);
}

TEST_F(SocketClass, ReopeningClosesThePreviousDescriptor) {
    Listener l;
    probe_socket s;
    ASSERT_EQ(s.open("127.0.0.1", l.port), 0);
    const int first = s.fd();
    Fd peer(l.accept());
    ASSERT_EQ(s.open("127.0.0.1", l.port), 0);
    // If the listener is 3, the first socket is 4 and its peer 5. Releasing 4 before opening again
    // yields 4, whereas opening first would yield 6.
    Fd peer2(l.accept());
    // The kernel hands out the lowest free number: the old one was released first.
    EXPECT_EQ(s.fd(), first);
    s.close();
}

TEST_F(SocketClass, StreamCloseReleasesTheDescriptorWhenShutdownFails) {
    struct Case {
        const char* name;
        bool connect;  // connected, then reset by the peer; else never connected
    };
    for (const Case& c : std::vector<Case>{{"never connected", false}, {"reset by peer", true}}) {
        SCOPED_TRACE(c.name);
        Listener l;
        probe_socket s;
        if (c.connect) {
            ASSERT_EQ(s.open("127.0.0.1", l.port), 0);
            reset(l.accept());
            // The reset must have arrived before the receive, which otherwise would block on a
            // connection still alive.
            ASSERT_TRUE(tvltest::wait_fd(s.fd(), POLLERR));
            EXPECT_TRUE(s.receive().empty());  // the reset is seen
        } else {
            // Creates the descriptor without connecting it, which is enough for shutdown to fail.
            ASSERT_EQ(s.open(AF_INET, SOCK_STREAM, 0), 0);
        }
        // Saved because close sets the object's own copy to -1, and the kernel must still be asked
        // about the old number.
        const int fd = s.fd();
        EXPECT_EQ(s.close(), 0);  // ENOTCONN from the shutdown is not a failure
        EXPECT_EQ(s.fd(), -1);
        errno = 0;
        EXPECT_EQ(fcntl(fd, F_GETFD), -1);
        EXPECT_EQ(errno, EBADF);
    }
}

TEST_F(SocketClass, ReceiveWithTimeOutOnASilentPeer) {
    Listener l;
    probe_socket s;
    ASSERT_EQ(s.open("127.0.0.1", l.port), 0);
    Fd peer(l.accept());
    // Seven seconds differs from the one second requested below, so the test can tell which of the
    // two is in force.
    const timeval previous{7, 0};
    ASSERT_EQ(s.set_option(SOL_SOCKET, SO_RCVTIMEO, &previous, sizeof previous), 0);

    char buffer[16];
    const auto start = std::chrono::steady_clock::now();
    // An expired wait returns 0, not a negative code; timed_out() is what identifies it.
    EXPECT_EQ(s.receive(buffer, sizeof buffer, 0, timeval{1, 0}), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(s.timed_out());
    EXPECT_GE(waited, 900ms);
    // The upper bound stays below the previous 7 seconds, proving that the requested second was
    // used. The lower one leaves 100 ms for clock tolerance.
    EXPECT_LT(waited, 5s);

    timeval now{};
    socklen_t len = sizeof now;
    // The timed receive changes the socket's own option for its duration, so the caller's 7
    // seconds must be back afterwards.
    ASSERT_EQ(s.get_option(SOL_SOCKET, SO_RCVTIMEO, &now, &len), 0);
    EXPECT_EQ(now.tv_sec, 7);
    EXPECT_EQ(now.tv_usec, 0);

    // Data waiting: the receive takes it and clears the flag.
    ASSERT_EQ(::send(peer.fd, "hi", 2, 0), 2);
    EXPECT_EQ(s.receive(buffer, sizeof buffer, 0, timeval{1, 0}), 2);
    EXPECT_FALSE(s.timed_out());
    s.close();
}

TEST_F(SocketClass, ReceiveChunksUntilThePeerCloses) {
    Listener l;
    probe_socket s;
    ASSERT_EQ(s.open("127.0.0.1", l.port), 0);
    {
        // The inner scope closes the peer after the send, leaving three bytes followed by an end
        // of stream in the queue.
        Fd peer(l.accept());
        ASSERT_EQ(::send(peer.fd, "abc", 3, 0), 3);
    }
    EXPECT_EQ(s.receive(), (std::vector<char>{'a', 'b', 'c'}));
    // An orderly end gives an empty vector with aborted() still false, which separates it from a
    // reset.
    EXPECT_TRUE(s.receive().empty());
    EXPECT_FALSE(s.aborted());
    s.close();
}

TEST_F(SocketClass, ReceiveTakesAtMostOneChunkOf8192Bytes) {
    Listener l;
    probe_socket s;
    ASSERT_EQ(s.open("127.0.0.1", l.port), 0);
    Fd peer(l.accept());
    const std::string data(20000, 'x');
    ASSERT_EQ(::send(peer.fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    // With all 20000 bytes already queued, a result of 8192 can only come from the chunk limit.
    // The other 11808 stay in the socket.
    ASSERT_TRUE(tvltest::wait_until([&] { return unread(s.fd()) == data.size(); }));
    EXPECT_EQ(s.receive().size(), 8192u);
    s.close();
}

TEST_F(SocketClass, SendToAPeerThatHasGone) {
    Listener l;
    probe_socket s;
    ASSERT_EQ(s.open("127.0.0.1", l.port), 0);
    ::close(l.accept());
    ASSERT_TRUE(tvltest::wait_fd(s.fd(), POLLRDHUP));
    // The first bytes reach the closed peer, which answers with a reset.
    s.send(std::vector<char>{'x'});
    // The large send must start after the reset is known; before that the kernel could still
    // accept bytes into its buffer.
    ASSERT_TRUE(tvltest::wait_fd(s.fd(), POLLERR));
    const std::vector<char> big(1 << 20, 'y');
    const int64_t sent = s.send(big);
    EXPECT_LT(sent, static_cast<int64_t>(big.size()));
    EXPECT_TRUE(s.aborted());
    s.close();
}

TEST_F(SocketClass, SelectCountsTheHighestDescriptorOfAnySet) {
    Listener l;
    probe_socket a;
    ASSERT_EQ(a.open("127.0.0.1", l.port), 0);
    Fd peer(l.accept());
    // The write end of a pipe is the highest descriptor and sits in the write set only.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    Fd low_end(ends[0]), high(ends[1]);
    // The test proves something only if the write set holds the highest number. Were the limit
    // taken from the read set alone, the pipe would lie beyond it and select would count 1.
    ASSERT_GT(high.fd, peer.fd);
    ASSERT_EQ(::send(a.fd(), "z", 1, 0), 1);
    ASSERT_TRUE(tvltest::wait_fd(peer.fd, POLLIN));
    fd_set read_set, write_set;
    FD_ZERO(&read_set);
    FD_ZERO(&write_set);
    FD_SET(peer.fd, &read_set);
    FD_SET(high.fd, &write_set);
    timeval wait{1, 0};
    // The total covers both sets: the byte sent makes the peer readable, and the empty pipe is
    // writable.
    EXPECT_EQ(tvl::basic_socket::select(&read_set, &write_set, nullptr, &wait), 2);
    EXPECT_TRUE(FD_ISSET(high.fd, &write_set));

    timeval none{0, 0};
    // Three null sets are allowed; with a zero wait the call returns 0 at once.
    EXPECT_EQ(tvl::basic_socket::select(nullptr, nullptr, nullptr, &none), 0);
    a.close();
}

TEST_F(SocketClass, TimingOfTheExchanges) {
    Listener l;
    probe_socket s;
    ASSERT_EQ(s.open("127.0.0.1", l.port), 0);
    Fd peer(l.accept());
    EXPECT_EQ(s.uptime(), 0);
    EXPECT_EQ(s.elapsed(), 0);
    std::this_thread::sleep_for(200ms);  // idle time for the clocks to measure
    ASSERT_EQ(s.send(std::vector<char>{'a'}), 1);
    // elapsed() measures the gap before the latest exchange, in milliseconds, while uptime() keeps
    // growing from the opening. The send therefore shows the 200 ms pause in both, and the quick
    // receive after it lowers elapsed() only.
    EXPECT_GE(s.elapsed(), 200);
    EXPECT_GE(s.uptime(), 200);
    ASSERT_EQ(::send(peer.fd, "b", 1, 0), 1);
    ASSERT_EQ(s.receive().size(), 1u);
    EXPECT_LT(s.elapsed(), 200);  // idle time since the send only
    EXPECT_GE(s.uptime(), 200);
    s.close();
}

TEST_F(SocketClass, NetworkErrorUsesTheSocketLayerTexts) {
    struct Case {
        int number;
        const char* message;
    };
    // One row per kind of answer: a number with a text, a number whose text is left out of the
    // message, and a number the table does not know, which is printed itself.
    const std::vector<Case> cases = {
        {ENOTSOCK, "ENOTSOCK:The socket argument does not refer to a socket - ctx"},
        {ECONNREFUSED, " - ctx"},  // this description goes to the trace only
        {1, "Unkown network error:1 - ctx"},
    };
    for (const Case& c : cases) {
        raz_err();
        EXPECT_EQ(tvl::basic_socket::network_error(c.number, "ctx"), -138);
        EXPECT_EQ(Vstat1, 138);
        EXPECT_EQ(Tvlerrno, c.number);
        EXPECT_EQ(std::string(Errmes), c.message);
    }
}

}  // namespace
