// Client services: the user input types, and the menu items and titles sent to the client (each
// also written to the trace on channel 512, so that an operator can follow the menu). The menu
// selection is not held by this build yet: it leaves the menu at once and writes so to the trace.
#pragma once

#include <cstdint>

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
// Lets the user choose in the menu: the chosen entry number, its parameter in parameter; 0
// when the menu was left, negative on error. No client: the menu is left at once.
int mensel(res_u* parameter);
