/*
 * Routes a signal number to the handler registered in Asg, with its argument from Csg, and ends
 * the process if that handler returns. Taking a signal clears Test_socket and raises Sigflg, which
 * nothing here lowers again. Between ignoreSignal and markSignal, sisignal drops what arrives
 * without counting it.
 */
#include "foundation/signal.h"

#include <csignal>
#include <cstdlib>

#include "foundation/log.h"
#include "foundation/watch.h"

signal_handler_fn Asg[TVL_SIGNALS];
int Csg[TVL_SIGNALS];
int Sigflg = 0;
int signalIgnored = 0;
int Test_socket = 1;
std::atomic<unsigned> Statement_watch{watch::LINK};

void sisignal(int signal_number) {
    using tvl::log::GENERAL;
    tvl::log::trace(GENERAL, "sisignal(%i) Sigflg:%i ignored:%i", signal_number, Sigflg,
                    signalIgnored);
    if (signalIgnored) return;
    Test_socket = 0;
    ++Sigflg;
    tvl::log::trace(GENERAL, "sisignal(%i) Sigflg:%i", signal_number, Sigflg);
    if (Sigflg > 8) exit(1);
    if (signal_number > 0 && signal_number < NSIG) {
        // Handlers are one-shot: catch the next one of this kind again.
        tvl::log::trace(GENERAL, "set signal %i", signal_number);
        signal(signal_number, sisignal);
    }
    // Number 0 is not re-armed above, yet it can still carry a handler.
    if (signal_number < 0 || signal_number >= TVL_SIGNALS || Asg[signal_number] == nullptr) return;
    tvl::log::trace(GENERAL, "Call Asg[%i]", signal_number);
    Asg[signal_number](Csg[signal_number], signal_number);
    // Reached only if the handler returns.
    exit(2);
}

void ignoreSignal() { signalIgnored = 1; }

void markSignal() { signalIgnored = 0; }

void test_socket_off() { set_test_socket(0); }

void set_test_socket(int on) {
    Test_socket = on;
    set_watch(watch::LINK, on != 0);
}

int test_socket_is_on() { return Test_socket; }
