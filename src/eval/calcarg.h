// Argument operations of the built-in functions. A call cell's header is its first argument's
// cell, each argument's next link the following one, and its object word the argument count.
#pragma once

#include "eval/calc.h"

// Check and compute steps of compute_func: they work on a value already in the result.
using calc_step = int (*)(res_u* value, s_exp* cell);

// The message of a built-in's errors: its name, looked up by the cell's code.
int fn_error(int16_t code, const s_exp* cell);
// Cell index of the argument at a 0-based position, 0 when the call has fewer. The second is
// the cell's second-operand link when that is set, else the first argument's next link.
int arg_cell(const grctx* program, const s_exp* cell, int index);

// First argument into value, second into a local record; both numeric (else 10) and made
// Integers. The second is stored in *second; then 50 when either is negative or the second is
// greater than the first.
int cal_2i(res_u* value, grctx* program, s_exp* cell, int* second);
// Zeroes value and evaluates the argument at `index` into it; error 10 naming `code` when its
// type differs from `type`. The argument's cell goes to *arg when given.
int Arg_get(res_u* value, grctx* program, s_exp* cell, int index, s_exp** arg, int type, int code,
            const char* text);
// Frees the memory group of the value's string storage; 0.
int Arg_free(res_u* value);
// The first argument into value, or, with `second`, the second into that zeroed record; made
// Double when asked.
int computeArgument(res_u* value, grctx* program, s_exp* cell, res_u* second, bool to_double);
// The first argument into value and the second into `second`, each made Double when asked.
int compute2Arguments(res_u* value, grctx* program, s_exp* cell, res_u* second, bool to_double);
// The first argument into value (made Double when asked), then check(value, cell) when given,
// then compute(value, cell).
int compute_func(res_u* value, grctx* program, s_exp* cell, bool to_double, calc_step check,
                 calc_step compute);
