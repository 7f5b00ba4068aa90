// What the session close-down, the program statements and the transaction statements ask of the
// table layer: the database transaction open at the table servers, releasing the servers'
// processes and ending the servers (tables/fildesc.h closes the open tables).
#pragma once

#include <cstdint>

#include "tables/fildesc.h"

// Non-zero while a transaction is open at the table servers (the system variable "tvllog").
extern int Traflg;

// Begins a transaction at every initialised table server (request 3): the status; error 49 when
// one is open already. When a server refuses, those that had begun are rolled back (request 5),
// so that no server is left inside a transaction the engine does not know of.
int tra_beg();
// Commits (request 4) or rolls back (request 5) the transaction at every initialised table
// server, with interrupts ignored meanwhile; the transaction is over whatever the outcome. 0 or
// the first failure; error 48 when none is open.
int tra_com();
int tra_rol();
// Ends every table server: the status of closeServers.
int closeTransaction();
// 1 while a transaction is open, else 0.
int any_trans();

// Open-table slots in use.
extern int U_isam;

// Asks every table server to release the processes it keeps for this session (request 11): 0 or
// the first failure.
int freeprc();
