// The statement handlers that run scripts, the program editor, menus and restarts: Run (22),
// Pmt (44), Reb (45), Edi (46), Men (33), Additm (53), Addmen (156), Nap (170), and the built-in
// function tvlpam.
//
// A handler takes (result, program, instruction node) and returns the next node, 0 to end the
// program, or a negative status. Operands are the expression cells of the instruction: elt1,
// elt2 and elt3 are the first three (0 when absent), `flag` the fourth (the compilers put the
// position of Additm and Addmen there); the second expression of a pair is the `next` of the
// cell before it.
#pragma once

#include "store/grctx.h"
#include "values/result.h"

inline constexpr int STMT_RUN = 22;
inline constexpr int STMT_MEN = 33;
inline constexpr int STMT_PMT = 44;
inline constexpr int STMT_REB = 45;
inline constexpr int STMT_EDI = 46;
inline constexpr int STMT_NAP = 170;

// Parameter of the chosen menu entry (filled by the menu selection).
extern res_u Paramen;

// Runs a script the user chose from the editor or a menu: inside a call-stack frame for
// statement code at node of program (none while the debugger runs its own code), keeping the
// current label, its error shown; then the boxes opened meanwhile are closed and those
// recorded under the handle boxes (fnxget) reactivated, the tables and masks of level 0
// released (an error of the mask release shown) and the debugger reset. 0.
int run_chosen_treatment(grctx* program, int node, int code, const char* script, int boxes);

int trt_i(res_u* result, grctx* program, int node);
int edt_i(res_u* result, grctx* program, int node);
int reb_i(res_u* result, grctx* program, int node);
int amen_i(res_u* result, grctx* program, int node);
int itm_i(res_u* result, grctx* program, int node);
int nap_i(res_u* result, grctx* program, int node);
// Copies Paramen into result; 0.
int tvlpam_f(res_u* result, grctx* program, s_exp* cell);
