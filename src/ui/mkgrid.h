// The accessor of a grid's table variable on a mask page: its value is the count of lines in use
// of the table. Reading gives it and writing sets it as it is; the grid operations that check
// and move lines come with the grid dialogue.
#pragma once

#include <cstdint>

struct varan;
struct res_u;

int clientGridGetSetBottomPageVariable(varan* var, int16_t* indexes, int n, res_u* value,
                                       res_u* mode);
