// A peer on a real loopback TCP connection, in a forked child: for each step it reads exactly
// the bytes it expects (within the wait deadline) and then sends its answer; after the last step
// it waits for the other side to close and takes nothing more (unless a step hangs up). Its exit status says which step
// went wrong: 0 all matched, 10 + i step i read other bytes (or none), 50 more bytes came.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/wait.h"

namespace tvltest {

using Bytes = std::string;

struct peer_step {
    Bytes expect;  // what the peer must read first
    Bytes send;    // what it answers
    bool hang_up = false;  // closes the connection right after the answer
};

class ScriptedPeer {
public:
    // Listens on a loopback port of its own and forks the peer; unless another program is to
    // connect (port() tells where), connects to it: fd() is this side's socket, -1 when any of
    // it failed.
    explicit ScriptedPeer(const std::vector<peer_step>& steps, bool connect_here = true) {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (listener >= 0) close(listener);
            return;
        }
        port_ = ntohs(address.sin_port);
        pid_ = fork();
        if (pid_ == 0) _exit(serve(listener, steps));
        close(listener);
        if (!connect_here) return;
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;
    ~ScriptedPeer() { finish(); }

    int fd() const { return fd_; }
    int port() const { return port_; }

    // Closes this side and gives the peer's exit status (-1 when it did not end in time).
    int finish() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (pid_ <= 0) return -1;
        const int status = wait_child(pid_);
        pid_ = -1;
        return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static bool read_exactly(int fd, Bytes* got, size_t n) {
        got->clear();
        char buffer[4096];
        while (got->size() < n) {
            if (!wait_fd(fd, POLLIN)) return false;
            const ssize_t r = recv(fd, buffer, std::min(sizeof buffer, n - got->size()), 0);
            if (r <= 0) return false;
            got->append(buffer, static_cast<size_t>(r));
        }
        return true;
    }

    static int serve(int listener, const std::vector<peer_step>& steps) {
        if (!wait_fd(listener, POLLIN)) return 9;
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return 9;
        for (size_t i = 0; i < steps.size(); ++i) {
            Bytes got;
            if (!read_exactly(fd, &got, steps[i].expect.size()) || got != steps[i].expect)
                return 10 + static_cast<int>(i);
            const Bytes& out = steps[i].send;
            if (!out.empty() && send(fd, out.data(), out.size(), MSG_NOSIGNAL) !=
                                    static_cast<ssize_t>(out.size()))
                return 10 + static_cast<int>(i);
            if (steps[i].hang_up) return 0;
        }
        char extra;
        if (!wait_fd(fd, POLLIN)) return 50;
        return recv(fd, &extra, 1, 0) == 0 ? 0 : 50;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace tvltest
