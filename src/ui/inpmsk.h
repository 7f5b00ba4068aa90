// The mask input loop: a page's zones entered one after the other as the client's answers move
// the input forward, back or to a target zone, with the page's entered flag kept; beside it the
// button bar of an input box (placing and walking it), the function keys' context menu and the
// label set of a combo box or a radio group.
#pragma once

#include <cstdint>

#include "interp/uiservices.h"

struct stpg;
struct s_act;

// The buttons of a bar: label and help texts (BUTTON_TEXT units each, one after the other), the
// identity of each button once placed, the count, the width unit (a button is nominally three
// units wide; the longest label's length for a row read from a button clause) and each button's
// number (null when the row has none).
inline constexpr int BUTTON_TEXT = 256;
struct s_but {
    const char16_t* labels;
    const char16_t* helps;
    s_mis* ids;
    int count;
    int unit;
    const uint16_t* numbers;
};

// Enters the page of the state zone by zone; sets the page's entered flag when the input ended
// past the last zone or at the stop zone. 0, or the negative result of a zone's action code or
// of a failed allocation.
int inpmsk(stpg* state);
// Lets the user move through the count buttons from the first one (the last one when the input
// arrived moving back). 0.
int inpbut(stpg* state, const s_but* buttons, int count);
// Creates and places the buttons of box's bar on the line geometry[2] in the width geometry[3].
void setbut(int box, const int* geometry, s_but* buttons);
// Sends the context menu of the function keys that have a labelled action in the table (none
// clears the client's menu).
void envpopup(s_act* actions);
// Sends the label set of a combo box or radio group: 'S' or 'A' and a number name a set built
// from messages, digits alone a loaded set. The set code.
int envjlb(int number, const char* code);
