// Socket classes: one IPv4 socket descriptor with its peer's host and port, the timing of the
// connection's activity, receive time-outs, whole-vector sends and chunk receives. Failures are
// reported as engine error 138 through the same errno texts as the plain socket functions.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tvl {

// Directions a shutdown disables.
enum class disable_e { receiving = 0, sending = 1, both = 2 };

// A socket descriptor and its connection. There is no closing destructor: the owner calls close.
class basic_socket {
public:
    using clock = std::chrono::steady_clock;

    basic_socket() = default;

    // Error 138 "%s - %s" (description of the errno, context); returns -138.
    static int network_error(int sys_errno, const std::string& context);
    // Resolves a host name or dotted IPv4 address (errors 20 and 138).
    static int host_entry(const std::string& host, hostent* entry);
    // The system select over 1 + the highest descriptor present in any set (1 when all are empty).
    static int select(fd_set* read, fd_set* write, fd_set* error, timeval* timeout);

    // Creates the socket, closing the object first when it is open; 0 or error 138.
    int open(int family, int type, int protocol);
    // 0 when already closed; else closes the descriptor and forgets host and port.
    virtual int close();
    // The system shutdown's result; error 138 on a closed object.
    int shutdown(disable_e how);
    // The system connect's result; starts the connection's clock.
    int connect(const sockaddr_in& address);
    // Looks the host up and connects to its first address; host and port are kept on success.
    int connect(const std::string& host, uint16_t port);
    // The system send's / receive's result; each updates the idle time and the last activity.
    int send(const void* bytes, size_t length, int flags);
    int receive(void* buffer, size_t length, int flags);
    // Receive under a receive time-out: 0 with the timed-out flag set when it expired; the
    // socket's previous time-out is restored.
    int receive(void* buffer, size_t length, int flags, const timeval& timeout);
    int get_option(int level, int option, void* value, socklen_t* length);
    int set_option(int level, int option, const void* value, socklen_t length);

    std::string host() const { return host_; }
    uint16_t port() const { return port_; }
    // Milliseconds from the connection to the latest exchange.
    int64_t uptime() const;
    // Milliseconds of idle time before the latest exchange.
    int64_t elapsed() const { return elapsed_; }

protected:
    // Error 138 with the ENOTSOCK text and the operation's name: the object is closed.
    static int closed_error(const char* operation);
    // Notes one send or receive: the idle time before it, then the moment of it.
    void note_activity();

    int descriptor_ = -1;
    std::string host_;
    uint16_t port_ = 0;
    bool timed_out_ = false;
    clock::time_point opened_{};
    clock::time_point last_{};
    int64_t elapsed_ = 0;
};

// A connected TCP stream.
class stream_socket : public basic_socket {
public:
    using basic_socket::open;
    using basic_socket::receive;
    using basic_socket::send;

    // Opens an IPv4 stream socket, connects it and turns the send delay off; the first negative
    // result (a failed connect gives -1, not an engine code).
    int open(const std::string& host, uint16_t port);
    // Shuts both directions down, then closes the descriptor even when the shutdown failed; the
    // shutdown's failure (other than ENOTCONN) is returned. Error 138 on a closed object.
    int close() override;
    // TCP_NODELAY is set to 1 when `delay` is false and to 0 when it is true.
    int set_tcp_no_delay(bool delay);
    int set_non_blocking_mode();
    // Sends the whole vector without raising SIGPIPE; the number of bytes sent.
    int64_t send(const std::vector<char>& bytes);
    // One chunk of at most 8192 bytes, waiting in spans of 30 seconds until something arrives;
    // empty when the peer closed or the receive failed.
    std::vector<char> receive();
    // True when the last failed send or receive failed with EPIPE or ENOTCONN.
    bool aborted() const { return aborted_; }

protected:
    bool aborted_ = false;
};

}  // namespace tvl
