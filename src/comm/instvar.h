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

// An operation of a walk on (instance, kind): the flag switches of the instance buffers.
using snap_operation = int (*)(uint64_t id, int kind);

// The operation that frees an instance's snapshot (and the instance when it was deleted and this
// was its last reference), set by the layer that keeps the object groups. A walk that applies it
// ignores a failed reference decrement: the instance may already be gone.
extern snap_operation Snap_free_operation;

inline constexpr int SNAP_AFTER = 1, SNAP_BEFORE = 2, SNAP_ON_SNAPSHOT = 4, SNAP_DECREMENT = 0x20,
                     SNAP_ACCESSOR_FILTER = 0x40, SNAP_SNAPSHOT_FILTER = 0x80;
inline constexpr int SNAP_VISITED_MAX = 255;

// Applies the operation to the instance and, through its object-reference variables, to every
// instance it reaches once (visited: zero-terminated list of at most 255 ids, or null).
int var_snap_exec(int cls, uint64_t id, int kind, snap_operation operation,
                  const uint64_t* visited, int flags);
// Adds delta to the reference counts of the instances the instance references.
int var_snap_refd(int cls, uint64_t id, int delta);
// Recovers the instance from its snapshot of the kind and clears its deleted mark.
int var_snap_recover(uint64_t id, int kind);
// The object class of an instance: the class number it stores, 0 when none or when that number
// no longer names the live class of the instance's type code.
int class_of_instance(uint64_t id);

// Accessor of the instance system variables (snapshot, syssnapshot, snapshotenabled,
// syssnapshotenabled, setaccessorenabled, getaccessorenabled, isreadonly, this, UPDTICK): the
// keyword code is the second byte of the name, the instance the variable's instance buffer.
int io_sysstc(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);

// Accessors of the system variables accessorfilter and snapshotfilter: one index 0 to 14 (0
// without index); a write takes a text, an empty one clears the entry; a reset clears the entry,
// or all of them without index.
int io_accfilter(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_snpfilter(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
