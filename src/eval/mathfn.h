// The numeric built-in functions: constants and random numbers, roots, circular and hyperbolic
// functions and their inverses, exponential and logarithms, signs, integer parts, rounding,
// remainders, factorials and combinations, bits. Each handler has the form of calc_fn; its
// errors name the function unless said otherwise.
#pragma once

#include "eval/calc.h"
#include "values/dcb.h"

// --- Handlers (by expression code) --------------------------------------------------------------

int pi_f(res_u* value, grctx* program, s_exp* cell);      // 1
int rnd_f(res_u* value, grctx* program, s_exp* cell);     // 9
int sqr_f(res_u* value, grctx* program, s_exp* cell);     // 10
int sin_f(res_u* value, grctx* program, s_exp* cell);     // 11 to 13
int asin_f(res_u* value, grctx* program, s_exp* cell);    // 14 to 16
int sh_f(res_u* value, grctx* program, s_exp* cell);      // 17 to 19
int ash_f(res_u* value, grctx* program, s_exp* cell);     // 20, 21
int ath_f(res_u* value, grctx* program, s_exp* cell);     // 22
int fac_f(res_u* value, grctx* program, s_exp* cell);     // 23
int exp_f(res_u* value, grctx* program, s_exp* cell);     // 24
int log_f(res_u* value, grctx* program, s_exp* cell);     // 25, 26
int fix_f(res_u* value, grctx* program, s_exp* cell);     // 27
int int_f(res_u* value, grctx* program, s_exp* cell);     // 28
int sgn_f(res_u* value, grctx* program, s_exp* cell);     // 29
int abs_f(res_u* value, grctx* program, s_exp* cell);     // 30
int ar2_f(res_u* value, grctx* program, s_exp* cell);     // 31
int mod_f(res_u* value, grctx* program, s_exp* cell);     // 32
int arr_f(res_u* value, grctx* program, s_exp* cell);     // 33
int atan2_f(res_u* value, grctx* program, s_exp* cell);   // 34
int cnp_f(res_u* value, grctx* program, s_exp* cell);     // 35
int anp_f(res_u* value, grctx* program, s_exp* cell);     // 36
int atxinfo_f(res_u* value, grctx* program, s_exp* cell); // 104: always 26
int setbit_f(res_u* value, grctx* program, s_exp* cell);  // 218
int getbit_f(res_u* value, grctx* program, s_exp* cell);  // 219

// --- Compute steps: the computation of the handler of the same name on a value already in
// the result (a Double where the handler converts), without its checks ----------------------------

int func_rnd(res_u* value, s_exp* cell);
int func_sqr(res_u* value, s_exp* cell);
int func_trigo(res_u* value, s_exp* cell);
int func_trigo_arc(res_u* value, s_exp* cell);
int func_trigo_hyp(res_u* value, s_exp* cell);
int func_trigo_arc_hyp(res_u* value, s_exp* cell);
int func_tan_arc_hyp(res_u* value, s_exp* cell);
int func_log(res_u* value, s_exp* cell);
int func_exp(res_u* value, s_exp* cell);
int func_sgn(res_u* value, s_exp* cell);
int func_abs(res_u* value, s_exp* cell);
// The library function of a circular or hyperbolic code (11 to 19: sine, cosine, tangent, their
// inverses, hyperbolic sine, cosine, tangent) into *out; error 50 for another code.
int trigo_f(const s_exp* cell, double (**out)(double));

// --- The combinatorial accumulator ---------------------------------------------------------------
// While the value is an Integer the product is exact in it; past 2147483647 it becomes a
// Decimal and the Integer slot holds a pending factor. Divisions met after the switch are
// collected in dcbDivider and made once at the end; wasInt tells that none was collected since
// the last exact Integer division. Both are process-wide.

extern bool wasInt;
extern s_dcb dcbDivider;

// No factor: starts the product at Integer 1. Factor 0: finishes it (a Decimal takes its pending
// factor). Another factor multiplies.
int multiplyWithInt32(res_u* value, const int32_t* factor);
// A divisor: divides an Integer exactly, or collects the divisor of a Decimal. None: finishes
// (a Decimal is divided by the collected divisors).
int divideWithInt32(res_u* value, const int32_t* divisor);
// target = n x d.
int multInt32WithDcb(s_dcb* target, int32_t n, const s_dcb* d);
