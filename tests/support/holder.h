// A forked child that runs a setup function (registering itself, typically), reports its result
// to the parent and then keeps whatever it holds (locks, registry records) until it is ended.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <functional>

namespace tvltest {

class Holder {
public:
    explicit Holder(const std::function<int()>& setup) {
        int p[2];
        if (pipe(p) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(p[0]);
            const int result = setup();
            if (::write(p[1], &result, sizeof result) != sizeof result) _exit(1);
            for (;;) pause();
        }
        close(p[1]);
        if (::read(p[0], &result_, sizeof result_) != sizeof result_) result_ = INT_MIN;
        close(p[0]);
    }
    ~Holder() { end(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // The setup's result, INT_MIN when the child did not report one.
    int result() const { return result_; }
    pid_t pid() const { return pid_; }
    // Ends the process; the system releases what it held.
    void end() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int result_ = INT_MIN;
};

}  // namespace tvltest
