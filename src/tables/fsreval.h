// The table server's evaluation table: where clauses, keys, column selections and update
// assignments reach the server as compiled programs and are evaluated against the records of its
// handles with `Obef`, the evaluator's reduced table (operators, literal loaders and the functions
// that make sense on a record) plus the field-access (336) and key-comparison (335) handlers.
//
// Cells the server reads:
//   field access 336: type = value type code, objectId = server table number (masked with
//     Nutmsk), header = byte offset in the record, tail = length byte;
//   key comparison 335: type = server table number, objectId = read mode (low 4 bits),
//     header = first value cell (chained by next), tail = key designation cell (code 114:
//     objectId = key entry, tail = number of parts, 0 for all).
#pragma once

#include "eval/calc.h"
#include "store/grctx.h"
#include "values/result.h"

inline constexpr int FSR_FIELD = 336;
inline constexpr int FSR_KEY_COMPARE = 335;

extern calc_fn Obef[CALC_SLOTS];

// Fills Obef: the reduced table, then 335 kcmp_g and 336 chamfi_g. 0.
int fsring();
// Evaluates one expression of a received program with Obef: error 26 "evafsr" for number 0 or
// one beyond the program's cells. The evaluator's depth and step bounds count from here.
int evafsr(res_u* value, grctx* program, int expression);
// Handler of 336: the field's bytes in the record buffer of the handle the cell names.
int chamfi_g(res_u* value, grctx* program, s_exp* cell);
// Handler of 335: Integer 1 when the handle's current record stands to the key value of the
// cell's value chain as the read mode asks, else 0. A mode without key comparison is error 10.
int kcmp_g(res_u* value, grctx* program, s_exp* cell);
// Key value (count byte, then typed value records, FSW_KEY_MAX bytes at most) of the expression
// chain from `first`; a part that no longer fits ends the key. 0 or the first error.
int gmrkey(unsigned char* key, grctx* program, int first);
// 1 when the expression evaluates to true (a non-zero number or the Boolean true), 0 when not,
// negative on error.
int fsrtru(grctx* program, int expression);
// Checks a received program before the server evaluates it: every operand, chain link and
// constant reference of every expression cell must lie inside its container. 0 or error 26.
int fsrchk(const grctx* program);
