// The engine's view of the client's windows and the small requests that open, activate, close
// and title windows and boxes; the message box exchange and the error display built on it.
// Every request goes to the UI client channel Tcomid as a screen request (first byte 14).
#pragma once

#include "interp/uiservices.h"

// Window stack: entries 0 to 98 hold window numbers, most recently activated first, the first 0
// ends the list; entry 99 is always 0. Cfen[0] is the current window.
inline constexpr int WINDOW_STACK = 100;
extern int Cfen[WINDOW_STACK];

// The identity that names window or box `win` in a request: its number as a one-byte text.
s_mis window_identity(int win);

// Makes win the current window; sends nothing.
void fenact(int win);
// Takes win off the stack when it is there; sends nothing.
void fendac(int win);
// Takes win off the stack and sends the close request (and, up to protocol version 1, the block
// close of fender). 0.
int fenfer(int win);
// Sends the 7-byte block-window close request (clients of protocol version 1 or less). 0.
int fender(int number);

// Box activation: sends the box's mode, records it and waits for the client's acknowledgement.
// mode is a character from '9' to '='. 0.
int boxaff(int current, int box, int value, int mode);
// boxaff with the current window, then the box made current (modes '9', ';', '=') or taken off
// the stack (the others). 0.
int boxact(int box, int value, int mode);
// Sends the box's title. 0.
int boxtit(int box, const char16_t* title);
// Sends a style name, or a title, for the object of a field identity. 0.
int setlbstl(const s_mis* field, const char16_t* style);
int setlbtit(const s_mis* field, const char16_t* title);
// Sends a help reference. 0.
int hlpobj(const char16_t* reference);
// Opens a window with a name, two titles and a content (protocol version 2 and above; nothing is
// sent below). 0.
int winouv(const s_mis* field, const char16_t* name, const char16_t* title1,
           const char16_t* title2, const char16_t* content);

// Message box kinds as the callers give them (the wire carries kind + 8).
inline constexpr int BOX_ERROR = 2;
inline constexpr int BOX_WARNING = 3;
inline constexpr int BOX_QUESTION = 4;
inline constexpr int BOX_INFORMATION = 6;
inline constexpr int BOX_END = 7;
// Longest answer the message box reads.
inline constexpr int BOX_ANSWER_MAX = 1501;
// Shows a message box (title null: none) and returns the client's answer, or the negative status
// of the exchange. Vmkstat is the same afterwards on every path.
int im_boi(int kind, const char16_t* title, const char16_t* text, int default_answer, int option);

// Longest message the error box shows, in UTF-16 units.
inline constexpr int ERROR_TEXT_MAX = 255;
// Shows a UTF-8 text in an error box; an empty text only traces where it came from (the
// calling function unless given). 0.
int imp_errm(const char* text, const char* caller = __builtin_FUNCTION());
// Shows the pending error message, completed with the catalogue text of code when code is not
// the kept first error, then clears the error state. 0.
int imp_err(int code);
