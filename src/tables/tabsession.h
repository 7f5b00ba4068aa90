// What the session close-down and the program statements ask of the table layer: closing the
// open tables (tables/fildesc.h), the transaction and the table-server connections. No table
// servers or transactions exist in this build yet: those calls find nothing to close and write
// what they did to the trace on channel 512.
#pragma once

#include <cstdint>

#include "tables/fildesc.h"

// Closes the connections to all table servers.
int closeTransaction();
// Non-zero while a database transaction is open.
int any_trans();
// Rolls back the transaction of the current level.
int rlb_trans(int a, int b);

// Open-table slots in use.
extern int U_isam;

// Releases the processes the table servers keep for this session; 0 (none in this build).
int freeprc();
