// The debug and log system variables: engine counters and limits (dbglong), fixed and trace-file
// texts (dbgstr), the debugger switches (dbgmode), two durations (dbgduration), three log texts
// (dbglog), the exception and line-offset values.
#pragma once

#include <cstdint>

#include "values/dcb.h"
#include "values/varan.h"

struct res_u;

extern int32_t Vdbglong[100];
extern char Vdbgstr[256];
extern uint8_t Vdbgmode[3];
extern int32_t Vdbgexcept;
extern int16_t Vdbglineoff;
extern s_dcb Vdbgdurt[2];
extern char16_t* Vdbglogg[3];
extern int Volddbg;

// Read functions dbglong consults first, by index; null where it answers itself.
using dbg_read = int (*)(res_u* value, int index);
inline constexpr int DBG_LF_SIZE = 133;
extern const dbg_read Dbg_lf[DBG_LF_SIZE];

// Creates the seven variables in the system class; 0 or the first error.
int ini_dbg();

int io_dbgl(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_dbgs(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int ini_pc_an(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_dbgdurt(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_dbglogg(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
