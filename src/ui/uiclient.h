// Client services: the user input types, the menu items and titles sent to the client (each
// also written to the trace on channel 512, so that an operator can follow the menu), and the
// menu selection (ui/mensel.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "comm/automaton.h"
#include "interp/uiservices.h"


// Sends the user input type of the letter to the client (14/34, the letter as header code):
// the letters of the types whose characters it accepts and its further characters. A letter 0
// is never sent, nor anything without a client channel. 1.
int cr_tsu(int letter, const char* types, const char* chars);

// Slots of a handler table of the UI request decoder (ui/tercom.h).
inline constexpr int UI_HANDLER_SLOTS = 177;

// Sends a menu entry to the client on Tcomid (14/1, then 97 for N1 up to 2,048, else 96):
// (menu number, entry number, kind, the 16-bit value N4, N1, N2, label, two further texts). A
// client of protocol version 1 or less takes the entry number, kind, N1 + 1,024, the label, N2
// and the two further texts; a later one the menu number, N4, the entry number, kind,
// N1 + 1,024, the label and N2. Then the block slot creblk (menu, entry, N4, 0): its result.
int appitm(int menu, int entry, int kind, int n4, int n1, int n2, const char16_t* label,
           const char16_t* text1, const char16_t* text2);

struct res_u;

// Sends the menu title to the client on Tcomid (14/1/98, the title in at most 253 bytes). 0.
int amen(const char* title);
// Lets the user choose in the menu: asks the client for the choice of window 1 until an answer
// code of 2,048 or more comes back and answers it minus 2,048 (0: the menu was left). Above
// protocol version 2 the answer's text is left in parameter, and an execute answer (ACK_EXEC)
// runs the treatment it names in the meantime. Negative: the exchange's error, the memory error,
// or -2048 when the table servers' processes could not be released. No client: 0 at once.
int mensel(res_u* parameter);

// The client asks for a treatment to run while the menu is shown; its name is the answered value.
inline constexpr int ACK_EXEC = 88;
// Longest treatment name of an execute answer, in bytes.
inline constexpr int EXEC_NAME_MAX = 254;
// Longest menu answer text kept, in characters.
inline constexpr int MENU_TEXT_MAX = 256;

// One answer of the menu selection, read by menu_pass.
struct menu_reply {
    int code = 0;          // the answer code
    bool execute = false;  // an execute answer (above protocol version 2)
    std::string name;      // its treatment name, at most EXEC_NAME_MAX bytes
};
// One pass of the selection: sends the request (length 0 only reads) and reads the answer
// (gt_inp). Up to protocol version 2 the code is the acknowledgement's. Above it, an execute
// answer gives its name (the answered value's text, cut to EXEC_NAME_MAX bytes on a character
// boundary; empty when it is no text); any other answer holds a u16 length L, a u16 code and the
// text (at most L - 1 bytes up to a zero byte, within the answer): the text (UTF-8, empty when it
// is not) is stored in parameter as a string of at most MENU_TEXT_MAX characters and the code is
// the u16 code minus 1,024, or ACK_BCLE (ask again) when L is below 2. 0, or the exchange's error
// or the memory error.
int menu_pass(const unsigned char* request, int length, res_u* parameter, menu_reply* reply);
