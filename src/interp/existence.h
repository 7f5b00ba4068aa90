// Built-in existence tests of compiled programs: filexist (103) for a treatment script, objectexist
// (151) for a class, on this machine or another host.
#pragma once

#include "values/result.h"
#include "store/grctx.h"

// Arguments host, folder, name (texts). Integer 1 when the compiled program is found, else 0;
// lookup errors are cleared. Errors 10 (non-text argument) and 70 (name without text storage).
int filexist_f(res_u* value, grctx* program, s_exp* cell);
int stcexist_f(res_u* value, grctx* program, s_exp* cell);
// The common routine: kind "TRT" for code 103, "STC" otherwise.
int existSTCorTRT(res_u* value, grctx* program, s_exp* cell, int code);
