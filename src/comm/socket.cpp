/*
 * Wraps IPv4 stream sockets for the channel layer: resolving hosts and services, listening,
 * accepting, connecting, and moving exact byte counts. A client goes through connectRemoteService,
 * which takes the port from getasr when none is given and lets openSocket resolve and connect; a
 * server calls ecoutsock once and then attsock for each connection. The small message readers and
 * writers at the end of that path rest on r_sock and w_sock. System failures mostly pass through
 * networkError, which sets Tvlerrno and Vstat1 and records error 138. Tvlsrv is shared state
 * between setasr and getasr, and prtitr separately parses lists of number ranges.
 */
#include "comm/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/channel.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/signal.h"
#include "foundation/strings.h"

// The initial value is a service name, so until setasr replaces it getasr has to look it up in the
// services database.
char Tvlsrv[256] = "tovrel";

namespace {

using tvl::log::GENERAL;

constexpr int ADDRESS_SIZE = static_cast<int>(sizeof(sockaddr_in));  // 16

struct NetworkText {
    int number;
    const char* text;
    bool to_trace;  // written to the trace instead of the error detail
};

// Descriptions of the system error numbers a socket call reports.
constexpr NetworkText NETWORK_TEXTS[] = {
    {ENOENT,
     "ENOENT:A component of the pathname does not name an existing file or the pathname is an "
     "empty string",
     true},
    {EINTR,
     "EINTR:The attempt to establish a connection was interrupted by delivery of a signal that was "
     "caught; the connection shall be established asynchronously",
     true},
    {EIO, "EIO:An I/O error occurred while reading from or writing to the file system", false},
    {EBADF, "EBADF:The socket argument is not a valid file descriptor", false},
    {EACCES,
     "EACCES:Search permission is denied for a component of the path prefix; or write access to "
     "the named socket is denied",
     true},
    {ENOTDIR, "ENOTDIR:A component of the path prefix of the pathname in address is not a directory",
     false},
    {EINVAL,
     "EINVAL:The address_len argument is not a valid length for the address family; or invalid "
     "address family in the sockaddr structure",
     true},
    {ENAMETOOLONG,
     "ENAMETOOLONG:A component of a pathname exceeded {NAME_MAX} characters, or an entire pathname "
     "exceeded {PATH_MAX} characters",
     true},
    {ELOOP,
     "ELOOP:A loop exists in symbolic links encountered during resolution of the pathname in "
     "address",
     true},
    {ENOTSOCK, "ENOTSOCK:The socket argument does not refer to a socket", false},
    {EPROTOTYPE,
     "EPROTOTYPE:The specified address has a different type than the socket bound to the "
     "specified peer address",
     true},
    {EOPNOTSUPP, "EOPNOTSUPP:The socket is listening and cannot be connected", false},
    {EAFNOSUPPORT,
     "EAFNOSUPPORT:The specified address is not a valid address for the address family of the "
     "specified socket",
     true},
    {EADDRINUSE,
     "EADDRINUSE:Attempt to establish a connection that uses addresses that are already in use",
     true},
    {EADDRNOTAVAIL, "EADDRNOTAVAIL:The specified address is not available from the local machine",
     false},
    {ENETDOWN, "ENETDOWN:The local network interface used to reach the destination is down", false},
    {ENETUNREACH, "ENETUNREACH:No route to the network is present", false},
    {ECONNRESET, "ECONNRESET:Remote host reset the connection request", false},
    {ENOBUFS, "ENOBUFS:No buffer space is available", false},
    {EISCONN, "EISCONN:The specified socket is connection-mode and is already connected", false},
    {ETIMEDOUT, "ETIMEDOUT:The attempt to connect timed out before a connection was made", false},
    {ECONNREFUSED,
     "ECONNREFUSED:The target address was not listening for connections or refused the connection "
     "request",
     true},
    {EHOSTUNREACH,
     "EHOSTUNREACH:The destination host cannot be reached (probably because the host is down or a "
     "remote router cannot reach it)",
     true},
    {EALREADY, "EALREADY:A connection request is already in progress for the specified socket",
     false},
    {EINPROGRESS,
     "EINPROGRESS:O_NONBLOCK is set for the file descriptor for the socket and the connection "
     "cannot be immediately established; the connection shall be established asynchronously",
     true},
};

// Copies text into out (size bytes, always terminated when size > 0).
void copy_text(char* out, int size, const char* text) {
    // A null buffer or a size of 0 is accepted and nothing is written, which lets callers leave
    // out results they do not want.
    if (out != nullptr && size > 0) tvlcop(out, text, size);
}

// Dotted form of an IPv4 socket address, "-" for any other family.
std::string dotted(const sockaddr_storage& address) {
    // The "-" is also a marker that isLocalSocket tests for, so changing it here means changing it
    // there.
    if (address.ss_family != AF_INET) return "-";
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    return text;
}

// Parses a TVLRUA value: true when it asks for address reuse.
bool address_reuse_asked() {
    const std::string value = environment::get_variable("TVLRUA");
    if (value.empty()) return false;
    char* end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so an older value
    // would make a good number look bad.
    errno = 0;
    const long number = strtol(value.c_str(), &end, 10);
    // The whole text must be a number: "1" asks for reuse, "0" does not, and "1x" or "yes" is
    // traced and counts as no.
    if (errno != 0 || end == value.c_str() || *end != '\0') {
        tvl::log::trace(GENERAL, "ecoutsock TVLRUA '%s' is not a decimal integer: no address reuse",
                        value.c_str());
        return false;
    }
    return number != 0;
}

// Closes a socket this layer made and reports the failure that made it give up.
int close_and_fail(int sock, int sys_errno, const char* context) {
    // The error number arrives as an argument, read by the caller before this close can overwrite
    // errno.
    close(sock);
    return networkError(sys_errno, "%s", context);
}

}  // namespace

// The caller's errno is passed by value, so the formatting and tracing below cannot change what is
// reported. A null fmt leaves the context empty, and both texts are cut at 254 characters.
int networkError(int sys_errno, const char* fmt, ...) {
    char context[255] = "";
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(context, sizeof context, fmt, ap);
        va_end(ap);
    }
    Tvlerrno = sys_errno;
    char description[255] = "";
    bool known = false;
    for (const NetworkText& t : NETWORK_TEXTS) {
        if (t.number != sys_errno) continue;
        known = true;
        // A traced description leaves the error detail without one: ECONNREFUSED for "host:80"
        // gives " - host:80", while ETIMEDOUT puts its description before the dash.
        if (t.to_trace)
            tvl::log::trace(GENERAL, "%s", t.text);
        else
            copy_text(description, sizeof description, t.text);
        break;
    }
    // Numbers outside the table end up here, including 0, which a failed name lookup can leave
    // because the resolver need not set errno.
    if (!known) snprintf(description, sizeof description, "Unkown network error:%i", sys_errno);
    Vstat1 = 138;
    return err_tvl(138, "%s - %s", description, context);
}

// Looks at the next byte without consuming it or waiting. A result of 0 means the peer closed and
// everything was read; unread data keeps the socket alive even if the peer has already closed.
// Errors other than ENOTSOCK, such as EAGAIN when nothing has arrived yet, also count as alive.
int sck_is_alive(int socket) {
    char byte;
    const ssize_t n = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return 0;
    if (n < 0 && errno == ENOTSOCK) {
        // A pipe: its peer is gone when it has hung up with nothing left to read, or when nobody
        // reads any more what is written to it.
        pollfd p{socket, POLLIN, 0};
        // The zero timeout makes this a pure query. poll reports POLLHUP and POLLERR without their
        // being requested, so asking for POLLIN is enough.
        if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) == 0 &&
            (p.revents & (POLLHUP | POLLERR)) != 0)
            return 0;
    }
    return 1;
}

namespace {

// Receives count bytes, retrying interrupted calls: 0 when all came, 1 when the peer closed first
// (*missing then says how many did not come), a network error otherwise.
int recv_all(int socket, char* buffer, int count, int* missing) {
    int got = 0;
    while (got < count) {
        // Asking for just the rest lets a 10-byte message arrive as 4 and then 6, and leaves the
        // bytes of a following message in the socket.
        const ssize_t r = recv(socket, buffer + got, static_cast<size_t>(count - got), 0);
        if (r > 0) {
            got += static_cast<int>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return networkError(errno, nullptr);
        *missing = count - got;
        return 1;
    }
    return 0;
}

}  // namespace

// Returns 0 once all count bytes are in the buffer, and a count of 0 succeeds without touching the
// socket. A peer that closes early is treated as a hang-up of the channel, unlike in r_ws_sock.
int r_sock(int socket, char* buffer, int count) {
    int missing = 0;
    const int st = recv_all(socket, buffer, count, &missing);
    if (st == 1) {
        tvl::log::trace(GENERAL, "r_sock st:%i lg:%i => sisignal(SIGHUP)", 0, missing);
        // The loss is noted before the signal is raised, because the hang-up handling may not come
        // back here.
        note_lost_channel("r_sock: the peer closed socket %d, %d of %d bytes not received", socket,
                          missing, count);
        sisignal(SIGHUP);
        // The hang-up handling returned (signals set aside, or no handler): the peer is gone.
        return networkError(ECONNRESET, "r_sock");
    }
    return st;
}

int r_ws_sock(int socket, char* buffer, int count) {
    int missing = 0;
    const int st = recv_all(socket, buffer, count, &missing);
    // An early close is reported as an ordinary error 130 with no hang-up signal, so the caller
    // stays in control and decides what to do.
    if (st == 1) return err_tvl(130, "%s:%d.%s", "src/socket", 297, "r_ws_sock");
    return st;
}

// Loops because send may accept just part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an EPIPE error; without it SIGPIPE would by default end the process.
int w_sock(int socket, const char* data, int count) {
    int done = 0;
    while (done < count) {
        const ssize_t r =
            send(socket, data + done, static_cast<size_t>(count - done), MSG_NOSIGNAL);
        if (r > 0) {
            done += static_cast<int>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        // A send that returns 0 does not set errno, so EIO is reported instead of a leftover
        // value.
        return networkError(r < 0 ? errno : EIO, nullptr);
    }
    return 0;
}

int setasr(const char* text) {
    // The text is stored unchecked, so an unknown service name comes to light when getasr resolves
    // it.
    copy_text(Tvlsrv, sizeof Tvlsrv, text != nullptr ? text : "");
    return 0;
}

int getasr() {
    // atoi separates numbers from names: "8080" gives 8080, while "tovrel" gives 0 and goes on to
    // the service lookup.
    const int port = atoi(Tvlsrv);
    // A socket address keeps only the low 16 bits: 70002 would reach port 4466.
    if (port > 65535) return err_tvl(26, "port %s is out of range 1-65535", Tvlsrv);
    if (port > 0) return port;
    // atoi also gives 0 for an empty text or a real zero; both return here as port 0 instead of
    // being looked up as names.
    if (Tvlsrv[0] == '\0' || Tvlsrv[0] == '0') return port;
    errno = 0;
    const servent* service = getservbyname(Tvlsrv, "tcp");
    if (service == nullptr) return networkError(errno, "%s", Tvlsrv);
    // The services database keeps ports in network byte order, and callers expect host order.
    return ntohs(static_cast<uint16_t>(service->s_port));
}

// Tries the text as a host name first and then as a dotted address. The copy is shallow: the name
// and address pointers still refer to the resolver's static storage, so they must be used before
// the next lookup.
int getHostEntry(const char* host, hostent* entry) {
    if (host == nullptr) host = "";
    if (const hostent* found = gethostbyname(host)) {
        *entry = *found;
        return 0;
    }
    if (atoi(host) == 0) return err_tvl(20, "The host %s was not found", host);
    const in_addr_t address = inet_addr(host);
    if (address == INADDR_NONE) return err_tvl(20, "%s isn't a legitimate Internet address", host);
    // The resolver reports through h_errno and may leave errno alone, so it is cleared to keep an
    // unrelated earlier error out of the message.
    errno = 0;
    const hostent* found = gethostbyaddr(&address, sizeof address, AF_INET);
    if (found == nullptr)
        return networkError(errno, "The host with IP address %s was not found", host);
    *entry = *found;
    return 0;
}

int gethent(const char* host, char* name, int name_size, char* address, int address_size) {
    hostent entry{};
    const int st = getHostEntry(host, &entry);
    if (st < 0) {
        tvl::log::trace(GENERAL, "gethent(%s) failed with error %i", host != nullptr ? host : "",
                        st);
        return st;
    }
    // A size of 0 skips that result, which is how is_local_server asks for the address alone with
    // a null name.
    if (name_size > 0) copy_text(name, name_size, entry.h_name != nullptr ? entry.h_name : "");
    if (address_size > 0) {
        char text[INET_ADDRSTRLEN] = "";
        // Without an IPv4 address the text stays empty and the call still succeeds, so callers
        // have to check for an empty address.
        if (entry.h_addrtype == AF_INET && entry.h_addr_list != nullptr &&
            entry.h_addr_list[0] != nullptr)
            inet_ntop(AF_INET, entry.h_addr_list[0], text, sizeof text);
        copy_text(address, address_size, text);
    }
    return 0;
}

int is_local_server(const char* host) {
    char machine[256] = "";
    // The last byte is held back and stays zero, so the name is terminated even if gethostname
    // cuts it.
    if (gethostname(machine, sizeof machine - 1) != 0) {
        err_tvl(static_cast<int16_t>(-set_vstat1(errno)), "inicom");
        return 0;
    }
    char remote[INET_ADDRSTRLEN] = "";
    char local[INET_ADDRSTRLEN] = "";
    // A host that does not resolve has no address to compare: not this machine.
    if (gethent(host, nullptr, 0, remote, sizeof remote) < 0 || remote[0] == '\0') return 0;
    if (gethent(machine, nullptr, 0, local, sizeof local) < 0) return 0;
    return strcmp(remote, local) == 0 ? 1 : 0;
}

int isLocalSocket(int socket) {
    sockaddr_storage peer{};
    sockaddr_storage self{};
    socklen_t peer_length = sizeof peer;
    socklen_t self_length = sizeof self;
    // A failed query leaves the family unset, which reads as "-" and never as local.
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0)
        peer.ss_family = AF_UNSPEC;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&self), &self_length) != 0)
        self.ss_family = AF_UNSPEC;
    const std::string distant = dotted(peer);
    const std::string local = dotted(self);
    tvl::log::trace(GENERAL, "isLocalSocket distant = %s, local = %s", distant.c_str(),
                    local.c_str());
    // Ports are ignored: equal addresses at both ends mean one machine. The "-" test is needed
    // because two failed queries would otherwise compare as equal.
    return distant != "-" && distant == local ? 1 : 0;
}

int gthnom(const sockaddr* address, char* out, int size, int resolve) {
    if (address == nullptr || address->sa_family != AF_INET) {
        copy_text(out, size, "-");
        return 0;
    }
    const sockaddr_in& in = *reinterpret_cast<const sockaddr_in*>(address);
    // A failed reverse lookup is no error; the dotted address is written instead, as when resolve
    // is 0.
    const hostent* entry = resolve != 0
                               ? gethostbyaddr(&in.sin_addr, sizeof in.sin_addr, AF_INET)
                               : nullptr;
    if (entry != nullptr && entry->h_name != nullptr) {
        copy_text(out, size, entry->h_name);
    } else {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        copy_text(out, size, text);
    }
    // The port is returned as stored, in network byte order, whereas getasr returns host order.
    return in.sin_port;
}

int attsock(int listening, sockaddr* address, int* length) {
    sockaddr_in peer{};
    int sock;
    for (;;) {
        socklen_t peer_length = sizeof peer;
        sock = accept(listening, reinterpret_cast<sockaddr*>(&peer), &peer_length);
        if (sock >= 0) break;
        // These errors concern an interrupted call or one connection that vanished before it was
        // accepted. The listening socket still works, so waiting goes on.
        if (errno != EINTR && errno != ECONNABORTED && errno != ENOTCONN)
            return networkError(errno, "Accept");
    }
    // On entry *length is the room at address. If it is too small the address is not copied, but
    // the size needed is still reported.
    if (length != nullptr) {
        if (address != nullptr && *length >= ADDRESS_SIZE) memcpy(address, &peer, sizeof peer);
        *length = ADDRESS_SIZE;
    }
    return sock;
}

// Returns a listening socket bound to all local IPv4 interfaces. Port 0 lets the system choose a
// free port, which the caller can read from address when it gives at least 16 bytes of room.
int ecoutsock(int port, sockaddr* address, int* length) {
    const bool reuse = address_reuse_asked();
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) return networkError(errno, "socket");
    const int one = 1;
    // The option acts at bind time, so it has to be set before the bind below.
    if (reuse && setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return close_and_fail(sock, errno, "ecoutsock");
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_ANY);
    bound.sin_port = htons(static_cast<uint16_t>(port));  // the low 16 bits
    if (bind(sock, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0)
        return close_and_fail(sock, errno, "bind");
    if (listen(sock, SOMAXCONN) != 0) return close_and_fail(sock, errno, "listen");
    if (length != nullptr) {
        // *length tells the caller whether address was filled: 16 when it was, 0 when it was
        // missing or too small.
        if (address != nullptr && *length >= ADDRESS_SIZE) {
            *length = ADDRESS_SIZE;
            socklen_t size = sizeof(sockaddr_in);
            if (getsockname(sock, address, &size) != 0)
                return close_and_fail(sock, errno, "getsockname");
        } else {
            *length = 0;
        }
    }
    if (setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0)
        return close_and_fail(sock, errno, "setsockopt");
    return sock;
}

// *socket_out is written on success alone; every failure after the socket was made closes it
// first, so the caller has nothing to release.
int openSocket(const char* host, int port, int* socket_out) {
    if (socket_out == nullptr) return err_tvl(26, "Socket null pointer");
    if (host == nullptr) host = "";
    tvl::log::trace(GENERAL, "openSocket(%s,%d)", host, port);
    int st = 0;
    hostent entry{};
    if ((st = getHostEntry(host, &entry)) == 0) {
        sockaddr_in address{};
        address.sin_family = static_cast<sa_family_t>(entry.h_addrtype);
        // Just the first resolved address is tried; a host with several gets no second attempt.
        if (entry.h_addr_list != nullptr && entry.h_addr_list[0] != nullptr)
            memcpy(&address.sin_addr, entry.h_addr_list[0], sizeof address.sin_addr);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const int sock = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        if (sock < 0) {
            st = networkError(errno, "%s:%i (socket)", host, port);
        } else if (connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
                   0) {
            // Saved first because close may overwrite errno and hide the reason the connection
            // failed.
            const int e = errno;
            close(sock);
            st = networkError(e, "%s:%i", host, port);
        } else if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
            const int e = errno;
            close(sock);
            st = networkError(e, "%s:%i (setsockopt)", host, port);
        } else {
            *socket_out = sock;
            return 0;
        }
    }
    tvl::log::trace(GENERAL, "openSocket(%s) failed with error %i", host, st);
    return st;
}

int connectRemoteService(const char* host, int port, int pair[2], int* kind) {
    tvl::log::trace(GENERAL, "connectRemoteService(%s)", host != nullptr ? host : "");
    // The channel drives the socket with plain descriptor reads and writes.
    if (kind != nullptr) *kind = COM_PIPE;
    // A port of 0 means the configured service. An error from getasr is passed on before any
    // socket is made.
    if (port == 0) {
        port = getasr();
        if (port < 0) return port;
    }
    int sock = -1;
    const int st = openSocket(host, port, &sock);
    if (st < 0) return st;
    // Both directions share one descriptor, so closing either closes both. On failure pair is left
    // as it was.
    pair[0] = pair[1] = sock;
    return 0;
}

int closeSocket(int socket) {
    tvl::log::trace(GENERAL, "closeSocket(%lld)", static_cast<long long>(socket));
    int st;
    do {
        st = debugClose(socket, "src/socket", 779);
    } while (st != 0 && errno == EINTR);
    return st;
}

// Reads a service request in one of two forms, told apart by the first byte. Non-zero packs both
// values in decimal: 205 means security mode 2 and service type 5. Zero announces three more bytes
// holding type, mode and flag. The short form leaves *flag untouched, so the caller must set a
// default.
int r_serv(int socket, int* service_type, int* security_mode, int* flag) {
    unsigned char first = 0;
    int st = r_sock(socket, reinterpret_cast<char*>(&first), 1);
    if (st < 0) return st;
    if (first != 0) {
        tvl::log::trace(GENERAL, "r_serv read service type svc=%i", first);
        // Values 1 to 99 would unpack to security mode 0, so they are refused, with the outputs
        // unchanged.
        if (first <= 99) return -171;
        *security_mode = first / 100;
        *service_type = first % 100;
        return 0;
    }
    unsigned char rest[3] = {};
    st = r_sock(socket, reinterpret_cast<char*>(rest), 3);
    if (st < 0) return st;
    tvl::log::trace(GENERAL, "r_serv read service velquist type svc=%i", rest[0]);
    *service_type = rest[0];
    *security_mode = rest[1];
    if (flag != nullptr) *flag = rest[2];
    return 0;
}

// Reads one length byte and then that many bytes, so buffer needs room for 255. A length of 0
// reads nothing more and leaves the empty string set on the first line.
int r_busers(int socket, char* buffer) {
    buffer[0] = '\0';
    unsigned char length = 0;
    const int st = r_sock(socket, reinterpret_cast<char*>(&length), 1);
    if (st < 0) return st;
    return r_sock(socket, buffer, length);
}

int w_proc(int descriptor, int pid, int pipe_flag) {
    // Unsigned, so the shifts are well defined for a negative value too. The highest byte goes
    // first whatever the machine's byte order: 4660 (0x1234) is sent as 0, 0, 18, 52.
    const uint32_t value = static_cast<uint32_t>(pid);
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    // The descriptor kind has to be told by the caller, because send fails on a pipe with
    // ENOTSOCK.
    return pipe_flag != 0 ? w_pipe(descriptor, bytes, 4) : w_sock(descriptor, bytes, 4);
}

// Parses items separated by semicolons into malloc'ed low and high pairs and returns how many were
// made; the caller releases them with freeprt. "[5000,5010];6000" gives 5000-5010 and 6000-6000,
// and the brackets may be left out. Empty text, or an item without a low number, is error 5.
// Parsing stops once count pairs exist, leaving any further text unread.
int prtitr(const char* text, int32_t* ranges[], int count) {
    // Cleared first so that unused places are null, which is where freeprt stops.
    for (int i = 0; i < count; ++i) ranges[i] = nullptr;
    if (text == nullptr) text = "";
    int made = 0;
    int64_t bound[2] = {0, 0};    // low, high
    bool has[2] = {false, false};
    int which = 0;                // 0 low, 1 high
    bool bracket = false;
    int digits = 0;               // digits of the current number
    int st = 0;
    for (const char* p = text; made < count; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            // A new number replaces the bound; so does the rest of a run longer than 16 digits.
            if (digits == 0 || digits == 16) {
                bound[which] = 0;
                digits = 0;
            }
            bound[which] = bound[which] * 10 + (c - '0');
            has[which] = true;
            ++digits;
            continue;
        }
        // Any other character ends the number, so the next digit starts a new one.
        digits = 0;
        if (c == ',') {
            // Outside brackets a second comma in an item is refused. Inside them it is accepted,
            // and a later number replaces the high bound: "[1,2,3]" gives 1-3.
            if (which == 1 && !bracket) {
                st = err_tvl(5, "%s", text);
                break;
            }
            which = 1;
        } else if (c == '[' || c == ']') {
            // True for a "[" inside an open bracket and for a "]" with none open, so brackets
            // cannot nest or close twice.
            if (bracket == (c == '[')) {
                st = err_tvl(5, "%s", text);
                break;
            }
            bracket = c == '[';
            which = 0;
        } else if (c == ';' || c == '\0') {
            // The end of the text closes the last item just as a semicolon does, so an unclosed
            // bracket is caught here too.
            if (bracket || !has[0]) {
                st = err_tvl(5, "%s", text);
                break;
            }
            const int32_t low = static_cast<int32_t>(bound[0]);
            // A missing high bound repeats the low one, and a reversed range shrinks to its low
            // bound: "[9,3]" gives 9-9.
            int32_t high = has[1] ? static_cast<int32_t>(bound[1]) : low;
            if (high < low) high = low;
            auto* pair = static_cast<int32_t*>(malloc(2 * sizeof(int32_t)));
            if (pair == nullptr) {
                st = err_tvl(31, "Port mapping");
                break;
            }
            pair[0] = low;
            pair[1] = high;
            ranges[made++] = pair;
            bound[0] = bound[1] = 0;
            has[0] = has[1] = false;
            which = 0;
            if (c == '\0') break;
        } else {
            st = err_tvl(5, "%s", text);
            break;
        }
    }
    // The pairs made before the error are released, so a failed call leaves the caller nothing to
    // free.
    if (st < 0) {
        freeprt(ranges, made);
        return st;
    }
    return made;
}

// Stops at the first null, so the pairs must be stored without gaps, as prtitr does. Each place is
// set to null, so a second call finds nothing to free.
int freeprt(int32_t* ranges[], int count) {
    for (int i = 0; i < count && ranges[i] != nullptr; ++i) {
        free(ranges[i]);
        ranges[i] = nullptr;
    }
    return 0;
}
