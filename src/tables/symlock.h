// Symbolic locks: rows of the folder's lock table (named by the system variable tvltlk), one per
// held lock (a symbol and an index), written inside database transactions so that every engine
// process of the folder sees them. Each row names its holder by its slot id in the folder's
// process registry, so that a lock left by a process that died is recognised and taken over.
//
// The lock table's columns, in this order: LCKSYM (symbol), LCKIND (index), LCKPID (holder's
// id), LCKFLG (1 when taken inside a transaction), LCKDAT (date), LCKTIM (seconds since
// midnight). Its first key is (LCKSYM, LCKIND) and unique; its second key starts with (LCKPID,
// LCKFLG). Only the columns the table has are written; more than six is error 26 "ad_lck".
// With tvltlk empty every operation succeeds at once and touches nothing.
#pragma once

// Takes the lock of (symbol, index) in the folder (empty, or the current folder's name: the
// current folder). `in_transaction` marks the row as released with the transaction. 0 when this
// process holds the lock afterwards, 1 when another live process holds it, or minus the error
// (45 when this process has no slot in the registry, hence no holder id to write).
int ad_lck(const char* symbol, int index, int in_transaction, const char* folder);
// Releases the lock of (symbol, index). 0 when done (released, or kept: another live holder's
// lock, or a transaction lock while the transaction lasts), 2 when there was no lock (or only a
// dead holder's row, now removed), or minus the error.
int ad_ulk(const char* symbol, int index, int in_transaction, const char* folder);
// Removes every lock of this process taken inside a transaction, in the current folder: the
// number of rows removed, or minus the error. Called at the end of every transaction.
int ad_ulo();
