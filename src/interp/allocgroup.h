// Allocation groups: every object instance lives in one. A group binds a name of one to eight
// characters to an instance memory group and counts, per class, its live instances. A group is
// made the first time its name is used (or with a generated name "#%d") and dissolved with its
// instance memory group when its last instance is freed.
#pragma once

#include <cstdint>

#include "foundation/cbu.h"

struct grctx;
struct res_u;

inline constexpr int ALL_ENTRIES = 1024;
inline constexpr int ALL_NAME_MAX = 8;
inline constexpr int NGRPNAME_LAST = 9999999;
inline constexpr char DEFAULT_GROUP[] = "   ";

// One allocation group; the record and its class list live in its own standard memory group.
struct s_all {
    uint32_t group;      // standard memory group of the record and of its s_sus list
    uint32_t instances;  // instance memory group of the group's instances
    uint16_t marker;     // 1 once made
    char name[ALL_NAME_MAX + 1];  // first eight characters, zero-padded: the slot key
    s_sus* used;         // classes used in the group, newest first
};

extern s_all* All_tbl[ALL_ENTRIES + 1];  // index 0 unused
extern int All_bsl;                      // slot row of All_tbl, 0 until made
extern int Ngrpname;                     // number of the next generated name

// Makes the slot row, starts the instance memory manager with the limit (KiB) and registers
// the heap dump of the instance buffers; the manager's result or the slot table's error.
int ini_alloc_struct(uint32_t limit_kib);
// Slot index of the group named by name (made when absent) and its instance group; or minus
// an error code.
int getAllocGroupByName(const char* name, uint32_t* instances);
// Makes a group with a fresh generated name, left in buffer (size bytes); its slot index.
int getNewAllocGroup(char* buffer, int size, uint32_t* instances);
// Slot index of the group owning the instance group, 0 when none.
int getAllocGroupName(uint32_t instances);
// Counts one more instance of class cls in the named group.
int use_object(const char* name, int cls);
// Counts one instance of cls less in the group.
int unuse_psus(s_all* all, int cls);
// Frees one instance of the named group (only marks it deleted while still referenced).
int free_abv_buffer(const char* name, uint64_t id);
// Frees every instance of the named group.
int free_all_object(const char* name);
// Frees the instance's snapshot of the type and the instance itself when it was deleted and is
// no longer referenced.
int var_snap_free(uint64_t id, int type);
// Statement FreeGroup: frees every instance of the group of the object the expression gives.
int freegroup_i(res_u* result, grctx* program, int node);
