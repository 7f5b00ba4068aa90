// Methods of object classes: running a method label of the class script with an instance made
// current, and the security byte of compiled programs.
#pragma once

#include "store/grctx.h"

struct param;
struct res_u;

// Runs method of class cls's script one call level deeper (the caller's position for the
// traces); the run's result to *result when given. 0 or a negative status.
int tvlmet(grctx* caller, int node, const char* method, int cls, param* arguments,
           res_u* result);
// The security byte of the program being executed, 255 when none.
int get_last_gmr_sec();
// When the caller's byte is not 0, raise (lower) the callee's by one, unless it is 255.
void stackSecurityFlag(grctx* caller, grctx* callee);
void unstackSecurityFlag(grctx* caller, grctx* callee);

// Resolves the object and the method of the reference at node (an object variable with a
// member part) and runs the method on the object with the arguments chained from first; the
// method's result to *result when given. 0 or a negative status.
int exmetd(grctx* program, int code, int node, int first, res_u* result);
// Callmet (214): a method call as a statement.
int metd_i(res_u* result, grctx* program, int node);
// The method-call function of expressions (142): the method's result is the value.
int metd_f(res_u* value, grctx* program, s_exp* cell);
