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
