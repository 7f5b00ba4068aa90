// The rare work the interpreter does around each statement, summed up in one word: the check of
// the front end's link, the table-server trace, the execution trace (of statements, entries and
// returns), code coverage, the debugger's own code, a request for the debugger and the poll for
// user interruptions. Whoever switches one of them on sets its bit, so that a run with none of
// them on tests one word a statement. A bit left set after its switch went off costs only that
// test: the work still checks its own switch.
#pragma once

#include <atomic>

namespace watch {
enum bit : unsigned {
    LINK = 1,             // Test_socket: the link to the front end is checked
    SERVER_TRACE = 2,     // Tvltrs: the table-server trace
    EXECUTION_TRACE = 4,  // a trace open on the channel of executed statements or of returns
    COVERAGE = 8,         // the execution trace reports to code coverage
    DEBUGGER = 16,        // Dbgdbg: the debugger runs its own code
    INTERRUPTION = 32,    // Interruption: the debugger is asked for
    // User interruptions are honoured (Inter). Left set once on: the save areas of the program
    // context put the switch back without its setter.
    INTERRUPTIBLE = 64,
};
}  // namespace watch

// Lock-free, so that a signal handler may set a bit.
extern std::atomic<unsigned> Statement_watch;

inline void set_watch(unsigned bit, bool on) {
    if (on)
        Statement_watch.fetch_or(bit, std::memory_order_relaxed);
    else
        Statement_watch.fetch_and(~bit, std::memory_order_relaxed);
}

inline unsigned watched_work() { return Statement_watch.load(std::memory_order_relaxed); }
