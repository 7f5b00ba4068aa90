// The engine's side of the UI client, as far as the session close-down and error display need
// it. No UI client connects in this build: the calls below act on the client that is not there
// (nothing to send, nothing to close) and write what they would have done to the trace on
// channel 512, so that an operator can follow the close-down.
#pragma once

#include <cstdint>

#include "comm/automaton.h"

// Client connection flags, set when the UI client connects; bit 1 (value 2) means the client
// connection survives a restart of the engine.
extern int Pipcom;

// Sends the close request to the client's printer channel and frees it; nothing when none.
int closePrinters(int which);
// Sends the client the close request with the code and closes the client channel.
int cloter(int code);
// Sends the client the restart request with the text and closes the client channel.
int rebter(const char* text);
// Shows the recorded error and the code given, then clears the error state.
int imp_err(int code);
// Writes "imp_errm:'%s'" on channel 512 and shows the text in an error box.
int imp_errm(const char* text);

// Channel of the UI client, 0 when none.
extern int Tcomid;
// Memory group of mask page 1 to 80, 0 when the page has none.
uint32_t gr_msk(int page);
// Sets client setting `number` to the text; 0.
int cr_tsu(int number, const char* text);
// The text of a client setting ("" when unset or out of range).
const char* gt_tsu(int number);

// The handler table the client-request automaton runs (177 slots).
inline constexpr int UI_HANDLER_SLOTS = 177;
extern const afd_fn* Tsrtfn;
// Installs a handler table; 0.
int tsr_in(const afd_fn* table);

// Sends a menu entry to the client: (menu number, entry number, kind, N4, N1, N2, label, two
// further texts).
int appitm(int menu, int entry, int kind, int n4, int n1, int n2, const char16_t* label,
           const char16_t* text1, const char16_t* text2);
