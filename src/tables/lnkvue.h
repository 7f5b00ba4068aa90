// Linked views: a base table joined to other open tables through their keys, read as one table.
// A view is a copy of the base's descriptor in a slot of its own; its join is registered with the
// base's table server, which reads, for each base record, the record of every joined table whose
// key equals values computed from the base record.
#pragma once

#include <cstdint>

struct grctx;

// At most this many tables in one view.
inline constexpr int LINK_TABLES = 12;

// Opens the view of `base` in `slot` (its descriptor allocated in `group`) joining the n tables
// of `slots`: for table j, its key `keys[j]` (1-based) equals the values of the chain at
// `values[j]` of `program`; `modes[j]` 8 is an outer join; `extra[j]` non-zero also joins the
// fixed dclkey values of that table on its extra key of that number. The link number the server
// gave, or minus the error; on failure nothing is installed and the caller frees the group.
int op_lnk(uint32_t group, int slot, int base, int n, const int* slots, const int* keys,
           const int* values, const int* modes, const int* extra, grctx* program);
// Clears the record of the slot's record class and, for a view, the records of the tables it
// joins; 0 or minus the error.
int razlnk(int slot);
// Deletes the view's column selection on its server; its status, positive statuses as 0.
int dl_vue(int slot);
