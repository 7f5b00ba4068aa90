// The per-table system variable dclkey: one element per part of the table's extra key; an
// element holding the text "*" leaves its part free, the others fix it. The fixed parts become a
// server selection of the table (equal conditions joined by and, part 1 first), whose number the
// extra-key record keeps (0: none), and a chain of key-part cells for a join.
#pragma once

#include "values/varan.h"

struct grctx;
struct res_u;
struct s_cdf;

// Accessor of dclkey: reads an element; a write or a reset of one element rebuilds the
// selection; a reset of the whole variable frees every part and deletes the selection.
int io_dclk(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
// Builds the selection of the fixed elements of `v` and records its number (0 when none is
// fixed).
int addclw(s_cdf* descriptor, varan* v);
// Deletes the selection when there is one; its number becomes 0.
int dldclw(s_cdf* descriptor);
// Assigns the fixed values to the extra key's fields of the record.
int dclcpy(int slot);
// Key-part cells in `target` holding the fixed values, in element order: the first, 0 when none
// is fixed, or minus the error (a table without dclkey: error 6).
int st_dcky(grctx* target, s_cdf* descriptor);
