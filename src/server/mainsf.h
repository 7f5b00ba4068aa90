// The servers' skeleton: both request-driven servers (the file server and the system server) are
// one process per client conversation. mainsf reads the command line, takes its channel to the
// client (descriptors it inherits, a port it listens on itself, or standard input and output),
// initialises the runtime, optionally runs the web front-end handshake, installs the signal
// handling of server/sigtvl.h and then serves request frames until the conversation ends.
//
// Command line: optional "-k" (first argument only), optional "-q" (right after "-k", or first),
// then positional arguments, counted once the options are removed:
//   none           serve standard input (requests) and standard output (replies);
//   one or two     the first is a notify descriptor: listen on a port of TVLNSV's ranges (any
//                  free port without it), write the port notice 02 <port high> <port low> there,
//                  serve the one same-host connection accepted;
//   three or more  descriptor to become 0, descriptor to become 1, descriptor to close, and
//                  optionally the client information text.
#pragma once

#include "comm/request.h"
#include "server/sigtvl.h"

// Start hooks of a server, called once its channel is ready.
using server_hook_fn = void (*)();
// Request dispatcher: (header code, body, body length); a negative result ends the server.
using server_dispatch_fn = int (*)(int code, const unsigned char* body, int length);

// Request body buffer: every length a frame header can announce, and the terminator.
inline constexpr int MAINSF_BODY_SIZE = REQ_BODY_MAX + 1;
// Application id the web front-end handshake answers.
inline constexpr int MAINSF_WEB_APPLICATION = 999;

// Service port text of the client information (the client text goes to Tvlcli, comm/connect.h).
extern char Tvlprt[256];

// Options of a server command line.
struct server_options {
    bool kerberos = false;  // "-k"
    bool web = false;       // "-q"
    int first = 1;          // index in argv of the first positional argument
    int count = 0;          // number of positional arguments
};
server_options parse_server_options(int argc, char** argv);

// Runs a server; never returns. memory_limit is in KiB; cleanup runs when a signal ends the
// server; reply_channel is set to the channel the dispatcher answers on. Exit statuses: 2 with
// the usage on standard error when a positional argument the mode reads as a descriptor is no
// descriptor number, 1 when TVLDIR names no directory, the failing step's status during
// start-up, 255 / 254 after a web handshake that refused or deleted the session, the read status
// after a failed frame read, minus a negative dispatcher result, or the number of the signal
// that ended it (1 when the client's channel ended). A failed frame read and a signal say why in
// one line on standard error.
[[noreturn]] void mainsf(int argc, char** argv, int memory_limit, server_hook_fn start,
                         server_cleanup_fn cleanup, server_dispatch_fn dispatcher,
                         int* reply_channel, server_hook_fn second_start);

// Answers the web front-end with a status-500 reply whose diagnosis holds the current error text
// and, when code is not the recorded error's, the catalogue text of code. 0 or the writer's
// status.
int qor_wr_std_err(int code);
