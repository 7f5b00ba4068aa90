// Server read modes of the read-like statements and of key comparisons: the low byte of a
// statement's mode operand, or of a comparison operator's code, indexes Mlftvl; the entry is the
// mode the table server reads in (0 first, 1 last, 2 next, 3 previous, 4 current, 5 equal,
// 6 greater, 7 greater or equal, 8 less, 9 less or equal; -1: no mode written).
#pragma once

#include <cstdint>

inline constexpr int MLFTVL_ENTRIES = 37;
extern const int32_t Mlftvl[MLFTVL_ENTRIES];

// The entry of a mode or operator code by its low byte; 0 past the table.
int32_t read_mode_of(int code);
