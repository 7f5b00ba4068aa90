// Signal handling of the servers: the installer of a signal action table, the servers' own table
// and their handler, which logs the signal, says why the server ends, flushes a crash-context
// line, runs the program's clean-up callback and ends the process with the signal number as exit
// status.
#pragma once

#include <array>

#include "foundation/signal.h"

// Action codes of a table handed to sigtvl.
inline constexpr int SIGACT_LEAVE = 0;     // leave the signal alone
inline constexpr int SIGACT_IGNORE = 1;    // ignore it
inline constexpr int SIGACT_UNLESS = 2;    // catch it, unless it was ignored at start (then leave it)
inline constexpr int SIGACT_REGISTER = 3;  // any other code: only register the handler
inline constexpr int SIGACT_CATCH = 4;     // catch it

// The servers' table, indexed by signal number (entry 0 unused): action code and registered
// argument.
inline constexpr int SERVER_SIGNALS = 63;
using signal_table = std::array<int, SERVER_SIGNALS + 1>;
extern const signal_table Srvsig_action;
extern const signal_table Srvsig_argument;

// Clean-up callback of the running server, called by a_signal with the signal number; null for
// none.
using server_cleanup_fn = void (*)(int signal_number);
extern server_cleanup_fn Fsrcsf;

// Applies actions[s] with arguments[s] to the signals s = 1 to count (both arrays indexed by
// signal number), after registering handler with argument 0 under signal 0. Caught signals go to
// sisignal; codes 2 (when caught), 3 and 4 register handler and argument in Asg / Csg. The last
// parameter is not used.
void sigtvl(const int* actions, const int* arguments, int count, signal_handler_fn handler,
            signal_handler_fn unused);

// The servers' handler: traces the signal's catalogue message with the process id, says in one
// line on standard error why the server ends (for a hang-up a lost channel raised, the channel's
// cause; else the signal), flushes the crash context "end of qor service", runs Fsrcsf and the
// Kerberos clean-up, then exits with the signal number.
[[noreturn]] void a_signal(int argument, int signal_number);
