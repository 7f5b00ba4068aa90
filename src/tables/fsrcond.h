// Where clauses on a server-side handle: up to four conditions per handle, the test of the
// current record against the conditions registered under a number, and the optimiser library
// that splits a condition into comparisons usable as key bounds, key tests and a residual test,
// and turns the comparisons on a key's parts into a low and a high key value. The optimiser and
// the key-range functions serve the database table servers; the built-in drivers register and
// test conditions only (they do not call wop_in, so a condition stays whole as the residual test).
#pragma once

#include "eval/calc.h"
#include "tables/fsrhandle.h"

// Optimiser of a cell code: the cell that stays in the tree (0 when it left), or an error.
using wopt_fn = int (*)(s_whr* slot, int cell, int number);
extern wopt_fn Woptfn[CALC_SLOTS];
// Comparison codes' low bytes: equal, greater, greater or equal, less, less or equal, different.
extern const uint8_t Fsrcmp[6];

// Registers a condition in the first free slot (the slot keeps the context): slot + 1, or error
// 31 when all four are used, or the optimiser's error (the slot is then free again). The context
// is the condition's from the call on: a refused one is released.
int fsrinw(s_fsr* handle, grctx* context, int root, int number);
// A driver's condition request (request 13): registers the condition under number when root is
// not 0 (fsrinw's answer), else releases the program and answers 0.
int fsr_condition(s_fsr* handle, grctx* context, int root, int number);
// Releases a slot's context and clears the slot (slot + 1 as fsrinw answered). 0.
int fsrdlw(s_fsr* handle, int slot);
// 1 when the current record satisfies every slot registered under the number (or none is), 0
// when not, negative on error.
int fsrtcs(s_fsr* handle, int number);
// Fills Woptfn.
void wop_in();
// Runs the optimiser of the cell's code (a cell without one is returned unchanged); a cell
// outside the context is error 26.
int woptan(s_whr* slot, int cell, int number);
// Low and high key values of key entry `key` from the comparisons of the four slots: the
// inclusiveness bits of the last part examined (1 low, 2 high).
int wh_opt(s_fsr* handle, int key, unsigned char* low, unsigned char* high);
// The key and bounds for a cursor: the positioning cell's object link (its counterpart mode
// when its header is set) as read mode, else the first key whose bounds are not empty; 0 for
// none.
int kt_opt(s_fsr* handle, unsigned char* low, unsigned char* high, int* mode);
// 1 when no slot holds a residual test or key tests.
int fsrncs(const s_fsr* handle);
// Which of two bounds is the tighter lower bound: 2 when a is missing (null) or a < b, 1 when b is
// missing or a > b; equal values: 0 when both flags agree, else 2 when a is inclusive, 1 when not.
int gtwclb(res_u* a, int a_inclusive, res_u* b, int b_inclusive);
// 1 when every cell of the chain from `first` evaluates to true, 0 at the first false, negative
// on error.
int tstbrn(grctx* context, int first);
