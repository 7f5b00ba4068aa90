// Subprogram calls: the Call statement, the same service for the rest of the system (tvlprc),
// the common core that gives the callee a fresh call level and a saved program context
// (prc_run), the release of argument lists and the Dbgaff statement.
#pragma once

#include "store/grctx.h"
#include "values/result.h"

struct param;

// Call (99).
int call_i(res_u* result, grctx* program, int node);
// Runs label of script (the calling program when script is empty) with the arguments; the run's
// result goes to *result when given. 0 or a negative status.
int tvlprc(grctx* caller, const char* script, const char* label, param* arguments, res_u* result);
// Runs label of program one call level deeper in a saved program context (run kind 3 for calls,
// 11 for methods) with the run flags of prg_run (RUN_CALL for a call); closes what the callee
// left open at its levels. 0 or a negative status.
int prc_run(res_u* result, grctx* program, const char* label, param* arguments, int kind,
            int object, int flags, bool keep_actions);
// Validation on demand of a class script: runs label of script with the class name as its one
// argument, under a call-stack frame of kind 80. 0 when the label answers a non-zero result;
// error 165 for a zero result; a failing run is reported as a failed validation with its code.
int validate_on_demand(const char* class_name, const char* script, const char* label);
// Frees the groups every record of the list owns (its value's and its descriptor copy's); 0.
int freeArgs(param* arguments);
// The first entry of definition list `kind` (the current local class for 8, object for 9), 0
// when the list is empty.
int current_definition(int kind);
// Dbgaff (59): enters the debugger unless the communication flags forbid it.
int dbgaff_i(res_u* result, grctx* program, int node);
