// List functions: min, max, sum, prd, avg, var, find and uni over any number of arguments, each
// a value, a whole array, a range of an array or one element; sigma over an integer range. One
// walk expands the arguments (lispro) and one driver (lisp) runs the function's three callbacks:
// start (set the accumulator up), step (fold one value in) and finish (give the result).
#pragma once

#include <cstdint>

#include "eval/calc.h"

// The accumulator's companion record.
struct tmpstru {
    int32_t count;    // values folded so far
    int32_t skipped;  // elements skipped because their object instance is gone
    res_u* work;      // uni: the values kept so far (room in multiples of 50 records)
    res_u second;     // find: the target; var: the sum of squares; avg: the divisor
};

using list_start = int (*)(res_u* accumulator, tmpstru* t);
// 0 goes on, positive stops the walk, negative is an error.
using list_step = int (*)(res_u* value, res_u* accumulator, tmpstru* t);
using list_finish = int (*)(res_u* result, res_u* accumulator, tmpstru* t, int walk_status);

// Walks the arguments from node first, stepping each value: the number of values walked
// (skipped elements included), the stopping step's positive status, or minus the error. The type
// of an array argument that contributed nothing goes to *empty_type.
int lispro(grctx* program, int first, list_step step, res_u* accumulator, tmpstru* t,
           int* empty_type);
// The driver of a list function over the arguments of cell.
int lisp(res_u* result, grctx* program, s_exp* cell, list_start start, list_step step,
         list_finish finish);

// Start callbacks.
int sumini(res_u* accumulator, tmpstru* t);
int prdini(res_u* accumulator, tmpstru* t);
int minini(res_u* accumulator, tmpstru* t);
int maxini(res_u* accumulator, tmpstru* t);
int uniini(res_u* accumulator, tmpstru* t);
// Step callbacks.
int sumcalc(res_u* value, res_u* accumulator, tmpstru* t);
int prdcalc(res_u* value, res_u* accumulator, tmpstru* t);
int mincalc(res_u* value, res_u* accumulator, tmpstru* t);
int maxcalc(res_u* value, res_u* accumulator, tmpstru* t);
int varcalc(res_u* value, res_u* accumulator, tmpstru* t);
int findcalc(res_u* value, res_u* accumulator, tmpstru* t);
int unicalc(res_u* value, res_u* accumulator, tmpstru* t);
// Finish callbacks.
int varend(res_u* result, res_u* accumulator, tmpstru* t, int walk_status);
int uniend(res_u* result, res_u* accumulator, tmpstru* t, int walk_status);
int sumend(res_u* result, res_u* accumulator, tmpstru* t, int walk_status);

// Collecting steps of statements that gather an argument list's values. Txt is the write
// position in a buffer of 16-bit units, Ntx the slots or values still accepted, Ltx the units
// still available (txtcpt: the longest text length); the callers set them before the walk.
extern char16_t* Txt;
extern int Ntx;
extern int Ltx;
int txtcpt(res_u* value, res_u* accumulator, tmpstru* t);
int concatenate_clob(res_u* value, res_u* accumulator, tmpstru* t);
int strstk(res_u* value, res_u* accumulator, tmpstru* t);
int txtstk(res_u* value, res_u* accumulator, tmpstru* t);
int numstk(res_u* value, res_u* accumulator, tmpstru* t);

// Handlers.
int min_f(res_u* value, grctx* program, s_exp* cell);    // 73
int max_f(res_u* value, grctx* program, s_exp* cell);    // 74
int sum_f(res_u* value, grctx* program, s_exp* cell);    // 75
int prd_f(res_u* value, grctx* program, s_exp* cell);    // 76
int avg_f(res_u* value, grctx* program, s_exp* cell);    // 77
int var_f(res_u* value, grctx* program, s_exp* cell);    // 78
int uni_f(res_u* value, grctx* program, s_exp* cell);    // 79
int sigma_f(res_u* value, grctx* program, s_exp* cell);  // 90
int find_f(res_u* value, grctx* program, s_exp* cell);   // 98
