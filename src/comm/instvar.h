// The filter lists of the reference walks: names of object-reference variables that switching
// accessors (Accfilter) or snapshots (Snpfilter) on or off passes over. Up to 15 names each; a
// list ends at its first empty entry.
#pragma once

#include <cstdint>

#include "values/varan.h"

struct res_u;

inline constexpr int FILTER_SLOTS = 15;
inline constexpr int FILTER_TEXT_MAX = 253;  // characters kept of a name

extern char Accfilter[FILTER_SLOTS][FILTER_TEXT_MAX + 2];
extern char Snpfilter[FILTER_SLOTS][FILTER_TEXT_MAX + 2];

// Accessors of the system variables accessorfilter and snapshotfilter: one index 0 to 14 (0
// without index); a write takes a text, an empty one clears the entry; a reset clears the entry,
// or all of them without index.
int io_accfilter(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_snpfilter(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
