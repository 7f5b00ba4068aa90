// The accessor of every variable of a mask page's class: reads, writes and resets the stored
// element and keeps the page's flag maps in step (a store clears the element's bit in maps 1
// and 3, a reset sets map 1 and clears map 3).
#pragma once

#include <cstdint>

struct varan;
struct res_u;

// The variable accessor (value and mode write, value alone reads, neither resets): 0 or more, or
// a negative error; a variable with more than one index, or of a class no page holds, is error 8.
int io_mask(varan* var, int16_t* indexes, int n, res_u* value, res_u* mode);
// Moves elements first..last of a mask variable by shift as its accessor would one element at a
// time (each element written clears its bits in maps 1 and 3, each one reset sets map 1 and
// clears map 3), the values as one block where their storage allows; other variables, and those
// whose elements cannot move as a block, through shvtab.
int shift_mask_elements(varan* var, int first, int shift, int last);
