/*
 * Turns "has this happened yet" into bounded waits measured on the steady clock, so changes to the
 * system time do not move a deadline. Running a function in a fork rests on the wait for a child,
 * which in turn polls a process descriptor or, failing that, asks repeatedly. The two readers of
 * /proc take a single look and return, so a caller that needs to wait passes them to wait_until.
 */
#include "support/wait.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tvltest {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as no limit.
int left_ms(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

// The condition is asked before the clock is read, so it is asked at least once even with ms 0.
bool wait_until(const std::function<bool()>& ready, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (ready()) return true;
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the interval between asks
    }
}

bool wait_fd(int fd, short events, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is computed anew after each EINTR, so repeated signals cannot stretch the
        // wait.
        const int n = poll(&p, 1, left_ms(until));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

int wait_child(pid_t pid, int ms) {
    int status = 0;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        const bool ended = wait_fd(pidfd, POLLIN, ms);
        close(pidfd);
        if (!ended) return -1;
        while (waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) return -1;
        return status;
    }
    pid_t r = 0;
    // A waitpid error gives -1, which is also nonzero, so it ends the wait at once and r != pid
    // turns it into -1.
    if (!wait_until([&] { return (r = waitpid(pid, &status, WNOHANG)) != 0; }, ms) || r != pid)
        return -1;
    return status;
}

int in_child(const std::function<int()>& f, int ms) {
    const pid_t pid = fork();
    // _exit skips the exit handlers and stdio buffers inherited from the parent.
    if (pid == 0) _exit(f());
    if (pid < 0) return -1;
    const int status = wait_child(pid, ms);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool waits_for_lock(pid_t pid, const std::filesystem::path& file) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) return false;
    // The leading colon makes the match cover the whole inode field: ":234" does not match
    // "00:2f:1234".
    const std::string inode = ":" + std::to_string(st.st_ino);
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        // "1: -> POSIX  ADVISORY  WRITE 4242 00:2f:1234 0 EOF": a request blocked behind lock 1.
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, access, owner, device;
        fields >> number >> arrow >> kind >> advisory >> access >> owner >> device;
        if (arrow == "->" && owner == std::to_string(pid) && device.size() > inode.size() &&
            device.ends_with(inode))
            return true;
    }
    return false;
}

bool signal_sent(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return true;
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string label, value;
        fields >> label >> value;
        if (label == "State:" && (value == "Z" || value == "X")) return true;
        // The masks are hexadecimal with bit n-1 for signal n, so 0000000000000100 is a pending
        // signal 9.
        if ((label == "SigPnd:" || label == "ShdPnd:") &&
            value.find_first_not_of('0') != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace tvltest
