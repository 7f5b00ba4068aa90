// The zone designation every zone-level screen statement names its zones with, and the zone
// state statements (Grizo, Actzo, Diszo) that grey, activate or hide zones on the client.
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
// line (-1: all lines). 1, 0 for an element of another code (skipped by the callers), or minus
// the error: 6 for a name that is no variable of the mask, 10 for a computed designation that is
// no string.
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

int zonact_i(res_u* result, grctx* program, int node);

// Installs the zone state statements in the statement table.
void register_zone_statements();
