/*
 * Creates loopback TCP sockets for tests: one bound to a free port, and client connections to a
 * given port.
 */
#include "support/loopback.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tvltest {

namespace {

sockaddr_in loopback_address(int port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(port));
    return at;
}

}  // namespace

LoopbackPort::LoopbackPort(loopback mode) {
    // Close-on-exec: the programs a test starts must not hold the port.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = loopback_address(0);
    socklen_t size = sizeof at;
    // The chain stops at the first failure, so errno belongs to that call. Binding port 0 lets the
    // system choose, and getsockname then writes the chosen port into at.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        (mode == loopback::listening && listen(fd_, 4) != 0) ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        error = errno;
        return;
    }
    port = ntohs(at.sin_port);
}

LoopbackPort::~LoopbackPort() {
    // Also runs after a failed bind or listen, because the constructor returns normally and leaves
    // fd_ open.
    if (fd_ >= 0) close(fd_);
}

int connect_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in at = loopback_address(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0) return fd;
    close(fd);
    return -1;
}

}  // namespace tvltest
