// The zone designation every zone-level screen statement names its zones with; the zone
// statements that display, erase, show for consultation or enter the zones of a mask shown in a
// window (Affzo, Effzo, Dspzo, Saizo), and those that grey, activate or hide zones on the client
// (Grizo, Actzo, Diszo).
#pragma once

#include "store/grctx.h"
#include "values/result.h"

struct mkpg;

// Kinds of a designation: zone numbers, or mask variable numbers.
inline constexpr int DESIGNATED_ZONES = 302;
inline constexpr int DESIGNATED_VARIABLES = 313;

// The page a statement's mask class operand names, or the current mask without one; error 26
// naming handler for page 0.
int statement_page(grctx* program, int mask_class, const char* handler);

// The designation of the zone list element at node on page: its kind, first and last number and
// line (-1: all lines); a variable reference (309) designates that one variable. 1, 0 for an
// element of another code (skipped by the callers), or minus the error: 6 for a name that is no
// variable of the mask, 8 for a reference with two indexes, 10 for a computed designation that
// is no string.
int iznget(int page, grctx* program, int node, int* kind, int* first, int* last, int* line);
// Compiles "@" + text as an expression in a scratch program (freed on every path). A variable
// reference (at most one index, else error 8) of the page's class gives kind 313, its mask
// variable number, its index as the line (-1 without) and its name (name holds 65 bytes); any
// other expression is evaluated as an integer: kind 302 and that number. Error 6 for a variable
// that is not the mask's.
int funexp(const char* text, int page, int* kind, int* number, int* line, char* name);

// Changes the state of the zones of the page's mask variable (1-based) on a line or on all lines
// (-1): mode 0 greys (Grizo), 1 activates (Actzo), 2 hides (Diszo). 0 or minus the error.
int grimvi(mkpg* page, int variable, int line, int mode);

// Marks the zones of the zone list at node in the page's action map (null: nothing marked); in
// the erase mode (2) also resets their values on the designated line. 1, or minus the error of
// a designation.
int zonlis(int page, grctx* program, int node, unsigned char* map, int mode);

// The input of the window the mask is shown in, in the statement's mode, over the listed zones
// or the whole page; a mask in no window, or without zones, is passed over.
int fnsap_i(res_u* result, grctx* program, int node);
int zonact_i(res_u* result, grctx* program, int node);

// Installs the zone statements in the statement table.
void register_zone_statements();
