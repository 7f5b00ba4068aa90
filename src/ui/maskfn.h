// Built-in functions that report on mask pages and on the state of mask variables: a page's zone
// count, level, name, abbreviation, class, memory size and first or last rank (maskfn_f,
// maskrk_f), whether an element is still in its initial state and in which mode its zone is
// (varinit_f). They take the evaluator's handler form and are bound at start-up.
#pragma once

#include "eval/calc.h"

// masknbf, masklev, masknam, maskabr, maskcla and masksiz of the page the argument names.
int maskfn_f(res_u* value, grctx* program, s_exp* cell);
// maskrk: the rank of the page's first zone for a positive second argument, of its last for a
// negative one, 0 for 0 or a page without a mask.
int maskrk_f(res_u* value, grctx* program, s_exp* cell);
// varinit (1 initial, 0 assigned) and varmode (0 to 3) of a variable element.
int varinit_f(res_u* value, grctx* program, s_exp* cell);

// Binds the three handlers at their codes in the general evaluation table: 0 or the failure.
int bind_mask_functions();
