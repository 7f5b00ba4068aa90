// The end of an engine session: the end-of-session scripts, the close-down sequence every way
// out goes through, the exit, and the restart of the engine on another application.
#pragma once

struct res_u;

extern char Prognom[255];   // the engine program, started again at a restart
extern char Rebopt[8];      // restart options: "-b", "-m", "-u" for the flags of ini_men
extern int Velquist;        // non-zero in a session driven by the web front-end (no UI client)

// Stores the engine program's name and the restart options of the flags given ("-b", "-m",
// "-u", joined), and creates the debug system variables; 0 (their creation's error stays
// recorded).
int ini_men(const char* program, int b, int m, int u);

// Runs end-of-session script `index` of Hgpprg (1 normal, 2 unexpected) once per process: the
// first call with either index considers its script, later calls return 0. The script's status.
int executeEndOfSession(int index, const char* kind);
int executeNormalEndOfSession();
int executeUnexpectedEndOfSession();

// The close-down sequence (once per process; later calls do nothing): coverage session,
// printers, tables, table servers, links to other servers, registry records, then the client
// is closed (or told to restart on `text`). Step results are not looked at.
void closeTovrel(const char* text, int code);
// Writes "exitTovrel - exit(N)" on channel 512 and ends the process normally with `status`.
[[noreturn]] void exitTovrel(int status);
// closeTovrel with no text and code 0, then exitTovrel(0).
[[noreturn]] void tvl_exit();

// The operand of the restart statement. An Integer ends the session (rolling back an open
// transaction and running the normal end script); a text closes the session and, when the client
// connection survives restarts (Pipcom value 1), replaces the process with the engine program
// started on that text. Returns only when the exec fails (the error shown, 0) or for an operand
// of another type (error 10).
int reb_operand(res_u* operand);
