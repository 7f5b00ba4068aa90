// Settings the table servers keep a copy of: the query memory, the fetch limit, the write-behind
// switch and the fast-SQL value. A change is sent to the servers first and kept only when they
// all took it.
#pragma once

#include <cstdint>

#include "values/varan.h"

struct res_u;

extern int32_t Qormem, Tvlftl, Tvlwrb, tvlsqlfast;

// Sends {table type, setting, value big-endian} to the servers (procedure 1: those of protocol
// version 7 or later; 0: every connected one) and stores value in *global on success.
int set_global_variable(int value, int32_t* global, int procedure, int setting);
// Raise the setting; a value not above the current one changes nothing (0).
int set_qormem(int value);
int setTvlftl(int value);
int setTvlwrb(int value);
// Sets any value.
int set_tvlFastNValue(int value);
int qormem();
int getTvlftl();
int getTvlwrb();
int get_tvlFastNValue();

// Accessors of the system variables over these settings: a write takes an Integer only; a reset
// changes nothing, but for the fast-SQL value, which it sets to 0.
int io_qormem(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_tvlftl(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_tvlwrb(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_fastnvalue(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
