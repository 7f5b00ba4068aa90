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
