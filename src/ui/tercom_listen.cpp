// Request 17, 10 on the receiving side: a listener for one client connection, started as a
// child, whose port notice goes back to the sender.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "comm/channel.h"
#include "comm/request.h"
#include "foundation/log.h"
#include "ui/tercom.h"

namespace {

// How long the listener may take to report its port.
constexpr int NOTICE_WAIT_MS = 30000;

// Reads up to n bytes within the deadline; the count read (less at the end, a failure or the
// deadline).
int read_within(int fd, unsigned char* buffer, int n, int wait_ms) {
    int got = 0;
    while (got < n) {
        pollfd ready{fd, POLLIN, 0};
        const int p = poll(&ready, 1, wait_ms);
        if (p < 0 && errno == EINTR) continue;
        if (p <= 0) break;
        const ssize_t r = read(fd, buffer + got, static_cast<size_t>(n - got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<int>(r);
    }
    return got;
}

// In the child: the listener and its file server outlive this request, so they keep none of this
// process's channels (a peer then sees a channel end when this process closes it); standard input
// and output, when they are a channel, become the null device.
void leave_channels() {
    const int null = open("/dev/null", O_RDWR);
    for (int id = 1; id <= COM_IDS; ++id) {
        const s_com* c = Com[id];
        if (c == nullptr || c->com_mode == COM_MEMORY) continue;
        for (int d : {c->com_ackout, c->com_ackin, c->com_reqout, c->com_reqin}) {
            if (d > 2) close(d);
            else if (null >= 0 && d >= 0) dup2(null, d);
        }
    }
    if (null > 2) close(null);
}

}  // namespace

int tsrsrv(int w, int e, afd_fn) {
    if (tvl::log::enabled(tvl::log::SERVER))
        tvl::log::trace(tvl::log::SERVER, "tsrsrv: car = %d nob = %d", e, w);
    unsigned char answer[1 + 255] = {};
    int fds[2];
    if (pipe(fds) == 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%d:%d", fds[0], fds[1]);
        const pid_t pid = fork();
        if (pid == 0) {
            leave_channels();
            execlp("tvllisten", "tvllisten", "-o", text, static_cast<char*>(nullptr));
            std::fprintf(stderr, "Erreur Systeme %d\n", errno);
            close(fds[0]);
            close(fds[1]);
            _exit(1);
        }
        close(fds[1]);
        if (pid > 0 && read_within(fds[0], answer, 1, NOTICE_WAIT_MS) == 1)
            answer[0] = static_cast<unsigned char>(
                read_within(fds[0], answer + 1, answer[0], NOTICE_WAIT_MS));
        close(fds[0]);
    }
    // One answer whatever happened: what was read of the notice, an empty one when nothing was.
    wl_ack(Iak, answer, 1 + answer[0]);
    return 0;
}
