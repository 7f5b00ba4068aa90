// TCP sockets of a test on the loopback address: a port the system picks, bound and listening or
// only bound (a connection to it is then refused while it lives), and a connection to a port.
#pragma once

namespace tvltest {

enum class loopback { bound, listening };

class LoopbackPort {
public:
    explicit LoopbackPort(loopback mode = loopback::bound);
    ~LoopbackPort();
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    int fd() const { return fd_; }
    int port = 0;   // 0 when none could be had
    int error = 0;  // then the errno of the call that failed

private:
    int fd_ = -1;
};

// A connection to the port on the loopback address: the socket, or -1.
int connect_loopback(int port);

}  // namespace tvltest
