// The table layer's start-up: the system variables that describe open tables, the transaction
// and the slot limit, the where analysis's table and the default SQL host.
#pragma once

#include <cstdint>

// The lock wait count of Readlock (the system variable "lockwait"): retries, one second apart,
// while the record is locked; a negative count retries for as long as it stays locked.
extern int32_t Vlockwait;

// Declares filename, filenume, fileabre and tairec (one element per slot), lockwait, tvlmto and
// tvllog in the system class, fills the where analysis's table and takes the default SQL host
// from TVLHSD. 0, or the status of the first variable that cannot be made.
int ini_fil();
