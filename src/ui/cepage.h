// Field data entry on a mask page: the input state of a page input from its start (picine) to its
// end (fisa), the category status that turns an acknowledgement code into a move, and the field
// cycle that takes one zone through its events, its display, the client's answer and the store.
#pragma once

#include "interp/uiservices.h"
#include "ui/pageinput.h"

struct grctx;
struct res_u;
struct s_exp;

// Input modes of a page input: bit 1 erases every field, bit 3 runs no action; any of bits 0, 1
// and 3 makes the input display-only.
inline constexpr int MODE_ERASE = 2;
inline constexpr int MODE_NO_ACTION = 8;
inline constexpr int MODE_DISPLAY = 0xB;

// Category bits of a status.
inline constexpr unsigned VALZON = 1;  // the value is validated: it is stored
inline constexpr unsigned FINMSK = 2;  // the page input ends here
inline constexpr unsigned REMONT = 4;  // move backward
inline constexpr unsigned SAUTZN = 8;  // jump to the target zone p_stz

// Acknowledgement codes the field cycle acts on.
inline constexpr int ACK_ZSV1 = 1;
inline constexpr int ACK_ZPCD = 5;
inline constexpr int ACK_FIN2 = 7;
inline constexpr int ACK_CLIC = 20;
inline constexpr int ACK_ZPC2 = 31;
inline constexpr int ACK_GRIS = 34;
inline constexpr int ACK_GONG = 29;  // a tab chosen on the strip
inline constexpr int ACK_SLRP = 45;  // a quick choice in a list
inline constexpr int ACK_LDMS = 50;  // the client wants the pop-up menu

// Zeroes the state and starts a page input of the page in that mode: display modes start from
// ACK_ZSV1, input from the status system variable (ACK_ZPCD stays, ACK_FIN2 becomes ACK_ZPCD,
// anything else ACK_ZSV1). The previous status.
int picine(stpg* state, mkpg* page, int mode);
// Ends a page input: zonsui emptied, mkstat cleared unless input came from another mask, zonsor
// the variable of the zone left last (empty when none).
void fisa(stpg* state);
// The category bits of the state's status; an acknowledgement on a field resolves the target
// zone (p_stz, and p_stl, p_stc for a table cell).
unsigned clientGetCategoryStatus(stpg* state);
// The category bits read again and kept in the state's p_cat.
unsigned recategorise(stpg* state);
// One zone through its whole input cycle: the acknowledgement code that ends it, or a negative
// error code.
int clientManageField(stpg* state);
// Runs the initialisation event of the current field when one is due (map 1), then marks it done.
void clientInitializeField(stpg* state, res_u* value, char* table);
// The current field's value taken from the same-named variable of the mask class p_imk when that
// element holds one: ACK_ZSV1, or a negative error.
int gt_msk(stpg* state, res_u* value);
// The data-entry system variables from the state: status, nolign, nolign1, indice and zoncou.
void setmksysvar(stpg* state);
// The field the text names among the page's fields: above 0 with the identity filled, 0 when
// none, a negative error (6 for a named mask that is not the page's, 8 for more than one index).
int analyseZonsui(stpg* state, const char* text, s_mis* identity);
// The move the program asked for in zonsui: the target zone (or the positive search result) when
// zonsui named a field, then the status is ACK_CLIC; 0 for none, a negative error. zonsui is
// emptied.
int clientAnalyzeZonsui(stpg* state);
// The status of a table input step after a line was inserted, from the status system variable as
// an input starts; zonsui, mkstat and zonsor are cleared.
int sai_tab(mktbl* table, int unused);
// The built-in maskcou: the name of the current mask page, empty when none.
int maskcou_f(res_u* result, grctx* program, s_exp* cell);

// The status a left list's return left for the field cycle's next request (0 when none), and
// the field where it happened.
extern int PcstAfterLeftList;
extern s_mis PistAfterLeftList;
