// Closing open-table slots: one slot, every slot of a freed memory group (the release callback
// of a table's group) and the links built on a table.
#pragma once

#include <cstdint>

struct s_cdf;

// Closes the table on its server (request 9, no reply is read): the send status.
int cl_fil(s_cdf* descriptor);
// Closes one slot and empties it; always 0.
int tblclo(int slot);
// Release callback of a table's group: frees the groups of the links built on each of its
// slots, then closes the slot. 0 or the first failure.
int clovis(uint32_t group);
// For each link built on the slot, marks its group kept (keep != 0) or frees it. 0 or the first
// failure.
int keep_lin(int slot, int keep);
// Drops the table's compiled selection from its server.
int razselect(s_cdf* descriptor);
