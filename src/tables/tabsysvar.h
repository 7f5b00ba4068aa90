// The table layer's side of the system variables: the trace-file name, the parent folders of the
// application and the size of the application-message buffer. The message table and buffer
// accessors act on their storage alone until the table layer keeps its own state behind them.
#pragma once

#include <cstdint>

#include "values/varan.h"

struct res_u;

extern int32_t Mbfnbb;  // size of the application-message buffer

// Sets the size of the application-message buffer; 0.
int ini_bm(int size);

int io_tms(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
// tvlmother: index i (0 to 7, none for 0) is folder-map entry i + 1; more than one index, or
// another, is error 8 with the name. A read gives the entry's folder name. A write takes a text
// (else error 10 with the name): a folder designation, whose ".users" file this user must be
// able to read (else error 73 with the text), becomes the entry's name and host; an empty text
// or a reset empties the entry and its host.
int io_map(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_mbm(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
