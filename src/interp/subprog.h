// Running loaded scripts: a label or the entry point of a program in a fresh class of local
// variables, the Chain statement that continues with another script, and the two built-in
// functions that name the running script.
#pragma once

#include <cstdint>

#include "store/grctx.h"
#include "values/result.h"

struct param;

// Run flags of prg_run.
inline constexpr int RUN_LOCAL_CREATE = 1;  // created variables go to the run's local class
inline constexpr int RUN_NEW_CLASS = 2;     // a new local class (required with arguments)
inline constexpr int RUN_ADD_CLASS = 4;     // add it at the head of the local list
inline constexpr int RUN_METHOD = 8;        // a method call: qualified label, object argument
// The flags of a call: a local class of its own receiving the created variables.
inline constexpr int RUN_CALL = RUN_LOCAL_CREATE | RUN_NEW_CLASS;

// The program named by the last Chain statement of the run, null when none.
extern grctx* Gmr_chain;

// Runs program from label (its entry node for an empty label) with the flags, the object class
// (list 9) and the argument list (bound into the new local class); run mode is passed to the
// executor. Follows Chain statements. 0 or minus the error; a null program does nothing.
int prg_run(res_u* result, grctx* program, const char* label, int flags, int object,
            param* arguments, int mode);
// The run whose local class is cls frees that class with group (when not 0) at its end: Kill
// gives a run a fresh local class under the same number. 0, or -1 (nothing changed) when no
// running script owns cls.
int renew_local_class(int cls, uint32_t group);
// Chain (58): loads the named script into Gmr_chain and ends the current run.
int chain_i(res_u* result, grctx* program, int node);
// trtcou (134): the running program's name, empty without one.
int trtcou_f(res_u* value, grctx* program, s_exp* cell);
// tvlCurrentScriptName (231): the running program's name after its last "/", up to its "$".
int tvlCurrentScriptName_f(res_u* value, grctx* program, s_exp* cell);
