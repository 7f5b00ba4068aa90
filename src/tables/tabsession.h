// What the session close-down and the program statements ask of the table layer: closing the
// open tables, the transaction and the table-server connections. No open-table slots, table
// servers or transactions exist in this build yet: the calls find nothing to close and write
// what they did to the trace on channel 512.
#pragma once

#include <cstdint>

// Closes or releases the open-table slots selected (slot 0: all; type -1: every table type).
int c_file(int slot, int mode, int level, int type);
// Closes the connections to all table servers.
int closeTransaction();
// Non-zero while a database transaction is open.
int any_trans();
// Rolls back the transaction of the current level.
int rlb_trans(int a, int b);

// Open-table slots in use and usable.
extern int U_isam, M_isam;
// Memory group of open-table slot 1 to M_isam, 0 when none.
uint32_t gr_fil(int slot);
// 1 when the definition number names an open table, else 0.
int get_cdf(int definition);

// Releases the processes the table servers keep for this session; 0 (none in this build).
int freeprc();
