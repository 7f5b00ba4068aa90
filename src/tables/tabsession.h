// What the session close-down and the program statements ask of the table layer: closing the
// open tables, the transaction and the table-server connections. No open-table slots, table
// servers or transactions exist in this build yet: the calls find nothing to close and write
// what they did to the trace on channel 512.
#pragma once

// Closes or releases the open-table slots selected (slot 0: all; type -1: every table type).
int c_file(int slot, int mode, int level, int type);
// Closes the connections to all table servers.
int closeTransaction();
// Non-zero while a database transaction is open.
int any_trans();
// Rolls back the transaction of the current level.
int rlb_trans(int a, int b);
