// The UI session: its start (the start-up lines, the client's protocol version and the identity
// encoder that goes with it, the client channel, the main window), the connection to services on
// the client's machine, and the requests that end it. One session per engine process.
#pragma once

#include <cstddef>

#include "ui/identity.h"

// Host name and port of the listener on the client's side (system variables locfshost and
// locfsqport; port 0: the client tells it at connect time), and the session value of start-up
// line 17 (locfsqon).
extern char Tsrhst[255];
extern int Tsrsrv;
extern int Tsract;

// Protocol version of a batch session (no client: requests decoded in process).
inline constexpr int BATCH_PROTOCOL_VERSION = 66;
// Highest protocol version a client is taken at.
inline constexpr int PROTOCOL_VERSION_MAX = 69;
// Request buffering size of the client channel when SIZREQ does not give one.
inline constexpr int SESSION_BUFFERING = 1408;
// Start-up lines the client side writes, and the longest a line may be before its end.
inline constexpr int STARTUP_LINES = 17;
inline constexpr int STARTUP_LINE_MAX = 254;
// The rest of a longer line read and dropped before the start-up fails.
inline constexpr size_t STARTUP_DISCARD_MAX = 64 * 1024;
// The line that holds the user's password, never traced in clear.
inline constexpr int STARTUP_PASSWORD_LINE = 5;
// Highest TCP port of the client's listener.
inline constexpr int TCP_PORT_MAX = 65535;

// The client's protocol version as the channel takes it, and the identity encoder for it.
struct client_protocol {
    int version;
    identity_encoder encoder;
};
// From a version number: above 69 taken as 69, 6 or less lowered by one but never below 0;
// reqais at 1 or less.
client_protocol protocol_from_version(int version);
// From start-up line 2: its sixth character, when '9' or below, means the decimal number whose
// digits start at the fourth character (up to the first other character), else its own code
// (encoder reqnis). Error 26 naming servin when the line is too short or has no digit there.
int protocol_from_line(const char* line, client_protocol* out);

// Texts moved between the start-up lines and the engine program (caller-owned; 8-bit texts of at
// least 255 bytes, UTF-16 texts of at least 256 units). Which texts mean what is the engine
// program's business.
//
// Session start over standard input and output. mode in and out: 1 the engine starts the
// front-end program itself, 2 with 4 the batch session's start notice, 4 a batch session. 1 when
// the session is up, or a negative status.
int ini_ioc(char* title, int* mode, char* host, void (*unused)(), char* text5, char16_t* text6,
            char16_t* text7, unsigned char* date, char* text9, char* text10, char* text11,
            char* text12, char* text13);
// The start-up reader and channel opener behind ini_ioc; the listener port and the session value
// of lines 15 and 17 come back in port and session. The final mode, or a negative status.
int servin(char* title, int mode, char* host, char* text5, char16_t* text6, char16_t* text7,
           unsigned char* date, char* text9, char* text10, char* text11, char* text12,
           char* text13, int* port, int* session);
// Opens the client channel over standard input and output at the protocol version: 0 when made,
// 1 when it existed, or a negative status.
int ini_com0(int protocol_version);
// Session start of a web front-end session, whose channel Tcomid is already open: 0 or the
// negative status of the printer probe.
int send_vlq_ioc(void (*unused)(), int protocol_version, int mode, const char* title);
// The channel layer's connect function for the host "#": asks the client for the port of a
// listener on its machine and connects there by TCP. 0 or a negative status (error 26 naming
// connectClient for a port outside 1 to 65,535).
int connectClient(int descriptors[2], int* mode);
// Declares the system variables of the client's listener. 0.
int ini_vioc();
// Keeps the callback in the first free of ten slots: the slot number, or error 26 "wait_job".
inline constexpr int BJOB_SLOTS = 10;
using bjob_fn = int (*)();
extern bjob_fn Do_bjob[BJOB_SLOTS];
int set_bjob(int unused, bjob_fn callback);

// End of session: the session-end request with the text (rebter) or the close request with the
// code (cloter), then the channel's waiting bytes sent and its writing side closed; napter sends
// the nap text and reads nothing. 0 or the channel's status; a session-end text too long for its
// request sends nothing (the channel is closed all the same). Without a session (Tcomid 0) they
// only trace.
int rebter(const char* text);
int cloter(int code);
int napter(const char* text);
