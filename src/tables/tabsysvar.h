// The table layer's side of the system variables: the trace-file name, the parent folders of the
// application and the size of the application-message buffer. Until the table layer keeps its
// own state behind them, they act on their storage alone.
#pragma once

#include <cstdint>

#include "values/varan.h"

struct res_u;

extern int32_t Mbfnbb;  // size of the application-message buffer

// Sets the size of the application-message buffer; 0.
int ini_bm(int size);

int io_tms(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_map(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_mbm(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);

// Facts about open tables. The global variables filename, fileabre and tairec take the slot as
// their index; the per-table variables of a table's class (tvlfname, keyname, keyuniq, nbzon,
// nbind, currind, currlen, tairec) find their slot through the class. Only currind, currlen and
// tvlmto can be written or reset; the others answer error 62 naming the variable. An index list
// of more than one index, or a negative index, is error 8.
int io_fname(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_fabv(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_trec(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_fnm(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_knm(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_kun(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_nbv(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_nbind(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_curin(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_curln(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
// tvlmto, the highest slot that allocation and closing visit (M_isam): lowering it frees the
// released tables above the new limit and stops with error 29 at one still held.
int io_mise(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
