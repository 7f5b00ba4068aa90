// The interpreter's services that the session close-down and the program statements call.
// Running scripts and links to other engine servers are not part of this build yet: `x_trt`
// answers error 26 naming itself, and the others find nothing to do; each writes what it did to
// the trace on channel 512.
#pragma once

#include <cstdint>

// Ends the code-coverage session (the process's coverage client).
int xCovTerminateSession();
// Closes every open link to another engine server.
int optvllisten_close_channels();
// Resets the default class definitions from the program context.
int set_defdef();
// Loads the compiled script and runs it; 0 or a negative status.
int x_trt(const char* script, int flag);

// Most scripts kept loaded (system variable tvlmpr) and its setter; 0.
extern int32_t Prgmax;
int setTvlmpr(int count);

struct res_u;
struct varan;
int io_mpr(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
