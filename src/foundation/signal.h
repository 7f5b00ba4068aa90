// The process's signal entry point: taken by real signals and called directly by the channel
// layer (peer gone: SIGHUP), the memory groups (no slot left: SIGTERM) and the UI dialogue (0).
#pragma once

// A program's handler for one signal: (registered argument, signal number).
using signal_handler_fn = void (*)(int argument, int signal_number);

inline constexpr int TVL_SIGNALS = 64;  // signal numbers 0 to 63 can carry a handler

extern signal_handler_fn Asg[TVL_SIGNALS];  // registered handler per signal number
extern int Csg[TVL_SIGNALS];                // registered argument per signal number
extern int Sigflg;                          // signals taken so far
extern int signalIgnored;                   // while nonzero, sisignal drops every signal
extern int Test_socket;                     // 1 until a signal is taken; set by set_test_socket

// Counts the signal (a ninth one ends the process with status 1), re-arms itself for it, and runs
// the registered handler, ending the process with status 2; returns when none is registered.
void sisignal(int signal_number);
void ignoreSignal();  // from now on sisignal returns at once
void markSignal();    // ends the setting aside
void test_socket_off();
// Switches the check of the front end's link on (non-zero) or off.
void set_test_socket(int on);
int test_socket_is_on();
