/*
 * Wraps one socket descriptor in an object that also keeps the peer's name, the times of the last
 * exchanges and a time-out flag, with a stream variant that adds connection set-up, orderly
 * shutdown and loops over partial transfers. System calls go through thin methods that return the
 * raw result and leave errno as the call set it, so the loops can tell an interruption or a lost
 * peer from other failures. A descriptor of -1 marks a closed object, on which these methods
 * record error 138 instead of calling the system. The usual path is open, then sends and receives,
 * then an explicit close.
 */
#include "comm/socketclass.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "comm/socket.h"
#include "foundation/log.h"

namespace tvl {

namespace {

// The cast drops the fraction, so an interval of 1.9 ms counts as 1.
int64_t milliseconds(basic_socket::clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Size of one chunk of stream_socket::receive.
constexpr size_t CHUNK = 8192;

}  // namespace

int basic_socket::network_error(int sys_errno, const std::string& context) {
    // The context is passed as an argument, not as the format, so a percent sign in a host name is
    // printed as it stands.
    return networkError(sys_errno, "%s", context.c_str());
}

int basic_socket::host_entry(const std::string& host, hostent* entry) {
    return getHostEntry(host.c_str(), entry);
}

// The system call wants one more than the highest descriptor, so sets holding 3 and 7 give 8. The
// scan runs before the call because select overwrites the sets with its results.
int basic_socket::select(fd_set* read, fd_set* write, fd_set* error, timeval* timeout) {
    int highest = -1;
    for (fd_set* set : {read, write, error}) {
        if (set == nullptr) continue;
        for (int fd = 0; fd < FD_SETSIZE; ++fd)
            if (FD_ISSET(fd, set)) highest = std::max(highest, fd);
    }
    return ::select(highest + 1 > 0 ? highest + 1 : 1, read, write, error, timeout);
}

int basic_socket::closed_error(const char* operation) {
    return network_error(ENOTSOCK, operation);
}

// The idle time must be taken before the last moment is overwritten, otherwise it would be zero.
void basic_socket::note_activity() {
    const clock::time_point now = clock::now();
    elapsed_ = milliseconds(now - last_);
    last_ = now;
}

int basic_socket::open(int family, int type, int protocol) {
    // The call is virtual: on a stream_socket it shuts the old connection down before closing it.
    if (descriptor_ != -1) close();
    descriptor_ = ::socket(family, type, protocol);
    if (descriptor_ == -1) return network_error(errno, "(socket)");
    return 0;
}

int basic_socket::close() {
    if (descriptor_ == -1) return 0;
    int rc;
    do {
        rc = ::close(descriptor_);
    } while (rc == -1 && errno == EINTR);
    // Clearing the fields comes after errno is saved, so the caller sees the error of the close
    // itself. The object becomes closed even when that call failed.
    const int saved = errno;
    host_.clear();
    port_ = 0;
    descriptor_ = -1;
    errno = saved;
    return rc;
}

int basic_socket::shutdown(disable_e how) {
    if (descriptor_ == -1) return closed_error("shutdown");
    return ::shutdown(descriptor_, static_cast<int>(how));
}

int basic_socket::connect(const sockaddr_in& address) {
    if (descriptor_ == -1) return closed_error("connect");
    const int rc = ::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int saved = errno;
    // The clock restarts whether or not the connection succeeded; errno is put back because
    // callers read it after a -1.
    opened_ = last_ = clock::now();
    elapsed_ = 0;
    errno = saved;
    return rc;
}

int basic_socket::connect(const std::string& host, uint16_t port) {
    hostent entry{};
    const int rc = host_entry(host, &entry);
    if (rc < 0) {
        log::trace(log::GENERAL, "socket connect (%s:%d) failed with error %d", host.c_str(), port, rc);
        return rc;
    }
    sockaddr_in address{};
    address.sin_family = static_cast<sa_family_t>(entry.h_addrtype);
    address.sin_port = htons(port);
    // The copy is bounded by the smaller of the two address sizes, so a longer resolver address
    // cannot run past the IPv4 field.
    if (entry.h_addr_list != nullptr && entry.h_addr_list[0] != nullptr)
        memcpy(&address.sin_addr, entry.h_addr_list[0],
               std::min(sizeof address.sin_addr, static_cast<size_t>(entry.h_length)));
    const int result = connect(address);
    if (result == 0) {
        host_ = host;
        port_ = port;
    }
    return result;
}

int basic_socket::send(const void* bytes, size_t length, int flags) {
    if (descriptor_ == -1) return closed_error("send");
    const ssize_t rc = ::send(descriptor_, bytes, length, flags);
    // Failed calls count as activity too, and errno is kept across the clock reading for the retry
    // tests in stream_socket.
    const int saved = errno;
    note_activity();
    errno = saved;
    return static_cast<int>(rc);
}

int basic_socket::receive(void* buffer, size_t length, int flags) {
    if (descriptor_ == -1) return closed_error("receive");
    const ssize_t rc = ::recv(descriptor_, buffer, length, flags);
    const int saved = errno;
    note_activity();
    errno = saved;
    return static_cast<int>(rc);
}

// Lends the socket a temporary SO_RCVTIMEO around one plain receive. A result of 0 has two
// meanings, peer closed or time expired, and only timed_out_ tells them apart.
int basic_socket::receive(void* buffer, size_t length, int flags, const timeval& timeout) {
    timed_out_ = false;
    timeval saved_timeout{};
    socklen_t saved_length = sizeof saved_timeout;
    int rc = get_option(SOL_SOCKET, SO_RCVTIMEO, &saved_timeout, &saved_length);
    if (rc < 0) return rc;
    rc = set_option(SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (rc < 0) return rc;
    rc = receive(buffer, length, flags);
    const int saved_errno = errno;
    if (rc == -1 && (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK)) {
        timed_out_ = true;
        rc = 0;
    }
    // Restored after success and failure alike; errno is then set back to the receive's, since
    // this call may change it.
    set_option(SOL_SOCKET, SO_RCVTIMEO, &saved_timeout, saved_length);
    errno = saved_errno;
    return rc;
}

int basic_socket::get_option(int level, int option, void* value, socklen_t* length) {
    if (descriptor_ == -1) return closed_error("get_option");
    return ::getsockopt(descriptor_, level, option, value, length);
}

int basic_socket::set_option(int level, int option, const void* value, socklen_t length) {
    if (descriptor_ == -1) return closed_error("set_option");
    return ::setsockopt(descriptor_, level, option, value, length);
}

// Measured up to the last exchange, not to now: with a connection at 0 s and a last receive at 5
// s, the result stays 5000 however late it is asked.
int64_t basic_socket::uptime() const { return milliseconds(last_ - opened_); }

int stream_socket::open(const std::string& host, uint16_t port) {
    int rc = open(AF_INET, SOCK_STREAM, 0);
    if (rc < 0) return rc;
    // When this fails the descriptor stays open, so the owner still has to call close or open
    // again.
    rc = connect(host, port);
    if (rc < 0) return rc;
    return set_tcp_no_delay(false);
}

int stream_socket::close() {
    const int rc = shutdown(disable_e::both);
    if (descriptor_ == -1) return rc;  // closed: the error of shutdown
    const int shutdown_errno = errno;
    // The descriptor is closed even when the shutdown failed (a reset connection reports
    // ENOTCONN), so that a reconnection never leaks the old one.
    const int closed = basic_socket::close();
    // ENOTCONN only means the peer went first, so the result of the close is reported instead.
    if (rc < 0 && shutdown_errno != ENOTCONN) {
        errno = shutdown_errno;
        return rc;
    }
    return closed;
}

int stream_socket::set_tcp_no_delay(bool delay) {
    const int value = delay ? 0 : 1;
    const int rc = set_option(IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
    if (rc == -1)
        return network_error(errno, host_ + ":" + std::to_string(port_) + " (setsockopt)");
    return rc;
}

int stream_socket::set_non_blocking_mode() {
    // The current flags are read first so that adding O_NONBLOCK keeps the others.
    const int flags = fcntl(descriptor_, F_GETFL);
    if (flags == -1) return network_error(errno, host_ + ":" + std::to_string(port_) + " (fcntl)");
    const int rc = fcntl(descriptor_, F_SETFL, flags | O_NONBLOCK);
    if (rc == -1) return network_error(errno, host_ + ":" + std::to_string(port_) + " (fcntl)");
    return rc;
}

// Repeats from the first unsent byte until the vector is done or a send fails. A result below the
// vector's size therefore means failure, and aborted() then tells whether the connection was lost.
int64_t stream_socket::send(const std::vector<char>& bytes) {
    if (descriptor_ == -1) {
        closed_error("send");
        return 0;
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        const int rc = send(bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (rc < 0) {
            if (errno == EINTR) continue;
            aborted_ = errno == EPIPE || errno == ENOTCONN;
            break;
        }
        sent += static_cast<size_t>(rc);
    }
    return static_cast<int64_t>(sent);
}

std::vector<char> stream_socket::receive() {
    std::vector<char> chunk(CHUNK);
    const timeval wait{30, 0};
    int rc;
    do {
        rc = receive(chunk.data(), chunk.size(), 0, wait);
    } while ((rc == 0 && timed_out_) || (rc == -1 && errno == EINTR));
    if (rc < 0) {
        // A closed object gives -138 here rather than -1, and errno is then not consulted.
        aborted_ = rc == -1 && (errno == EPIPE || errno == ENOTCONN);
        return {};
    }
    chunk.resize(static_cast<size_t>(rc));
    return chunk;
}

}  // namespace tvl
