/*
 * Sets up how a server reacts to signals and how it ends on one. Two tables give each signal an
 * action code and an argument; sigtvl walks such tables, records handlers in Asg and Csg, and
 * makes sisignal the system's handler where a signal is to be caught. a_signal reports first, then
 * cleans up, then exits, so it does not return.
 */
#include "server/sigtvl.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/channel.h"
#include "comm/kerberos.h"
#include "foundation/catalogue.h"
#include "foundation/context.h"
#include "foundation/log.h"

const signal_table Srvsig_action = [] {
    // Zero-filled, so a signal not named below keeps SIGACT_LEAVE.
    signal_table a{};
    a[SIGHUP] = SIGACT_UNLESS;
    for (int s : {SIGINT, SIGQUIT, SIGPIPE, SIGALRM}) a[s] = SIGACT_IGNORE;
    for (int s : {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGTERM, 23, 31}) a[s] = SIGACT_REGISTER;
    a[SIGSEGV] = SIGACT_CATCH;
    return a;
}();

const signal_table Srvsig_argument = [] {
    signal_table a{};
    a[SIGHUP] = 3;
    a[SIGSEGV] = 1;
    a[SIGTERM] = 1;
    return a;
}();

server_cleanup_fn Fsrcsf = nullptr;

namespace {

using tvl::log::GENERAL;

// Fills the two arrays only; the system's own disposition of the signal stays as it was.
void register_handler(int s, signal_handler_fn handler, int argument) {
    Asg[s] = handler;
    Csg[s] = argument;
}

// Number of the chapter-14 message that names a signal; 8 ("System Signal No:") for the others.
int signal_message(int signal_number) {
    switch (signal_number) {
        case SIGINT: return 3;
        case SIGILL: return 4;
        case SIGFPE: return 9;
        case SIGSEGV: return 6;
        case SIGTERM: return 2;
        default: return 8;
    }
}

// One line on standard error: the lost channel for a hang-up a channel raised, else the signal.
void say_why_the_server_ends(int signal_number) {
    // A hang-up with an empty lost_channel() text gets the generic line.
    if (signal_number == SIGHUP && lost_channel()[0] != '\0')
        fprintf(stderr, "%s: the channel to the client ended: %s\n",
                program_invocation_short_name, lost_channel());
    else
        fprintf(stderr, "%s: process %i ended by signal %i (%s)\n", program_invocation_short_name,
                static_cast<int>(getpid()), signal_number, strsignal(signal_number));
}

}  // namespace

void sigtvl(const int* actions, const int* arguments, int count, signal_handler_fn handler,
            signal_handler_fn) {
    register_handler(0, handler, 0);
    // Keeps s below TVL_SIGNALS, however large a count is passed.
    if (count > TVL_SIGNALS - 1) count = TVL_SIGNALS - 1;
    for (int s = 1; s <= count; ++s) {
        switch (actions[s]) {
            case SIGACT_LEAVE:
                break;
            case SIGACT_IGNORE:
                signal(s, SIG_IGN);
                break;
            case SIGACT_UNLESS: {
                struct sigaction now {};
                // With a null new action, sigaction only reads the current one. A signal ignored
                // on entry, such as SIGHUP under nohup, stays ignored and gets no handler; a
                // failed query leads to catching it.
                if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) break;
                signal(s, sisignal);
                register_handler(s, handler, arguments[s]);
                break;
            }
            case SIGACT_CATCH:
                signal(s, sisignal);
                register_handler(s, handler, arguments[s]);
                break;
            default:
                register_handler(s, handler, arguments[s]);
                break;
        }
    }
}

void a_signal(int, int signal_number) {
    const int number = signal_message(signal_number);
    char line[512];
    // Message 8 names no particular signal, so the number is added: SIGTERM gives message 2 and no
    // number, SIGABRT gives message 8 and its number.
    if (number == 8)
        snprintf(line, sizeof line, "%s Process %i signal:%i", message(0, 14, number),
                 static_cast<int>(getpid()), signal_number);
    else
        snprintf(line, sizeof line, "%s Process %i", message(0, 14, number),
                 static_cast<int>(getpid()));
    tvl::log::trace(GENERAL, "%s", line);
    say_why_the_server_ends(signal_number);
    flushContext(1, "end of qor service");
    // The callback is optional and runs ahead of krbmcl and libcrd.
    if (Fsrcsf != nullptr) Fsrcsf(signal_number);
    krbmcl();
    libcrd(0);  // the outbound credentials of a server started with -k
    exit(signal_number);
}
