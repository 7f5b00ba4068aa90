// Waiting on an event with a deadline: a descriptor's readiness, a child's end, a process waiting
// for a record lock, a signal sent to a process, or any condition the system can be asked about.
// Nothing here sleeps a fixed time in the hope that something has happened meanwhile.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

namespace tvltest {

inline constexpr int WAIT_MS = 10000;

// Asks `ready` until it answers true or `ms` milliseconds have passed; its last answer.
bool wait_until(const std::function<bool()>& ready, int ms = WAIT_MS);

// True when poll reports one of `events` on fd within `ms` (an error or a hang-up counts too).
bool wait_fd(int fd, short events, int ms = WAIT_MS);

// The wait status of a child once it has ended within `ms` (the child is reaped), -1 when it is
// still running then.
int wait_child(pid_t pid, int ms = WAIT_MS);

// Runs f in a forked child that ends with f's answer (0..255); that exit status once the child
// has ended within `ms`, -1 when it has not or ended otherwise. For cases that change state a
// process keeps once set.
int in_child(const std::function<int()>& f, int ms = WAIT_MS);

// True when process pid is blocked waiting for a record lock on `file` (read from /proc/locks).
bool waits_for_lock(pid_t pid, const std::filesystem::path& file);

// True when a signal was sent to pid that it has not taken yet, or when it is ending or gone.
// Sending is synchronous: once kill() has returned, a signal is pending, or one whose default
// action ends the process has already turned into a pending kill, so this answers at once
// whether anything was sent.
bool signal_sent(pid_t pid);

}  // namespace tvltest
