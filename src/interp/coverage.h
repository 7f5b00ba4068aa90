// The interpreter's side of code coverage: starting and ending the session of the process's
// coverage client (xCodeCoverage), reporting each executed statement's source position to it
// through the execution trace, and the built-in functions STARTXCOV and STOPXCOV.
// xCovTerminateSession is declared with the session close-down services (interp/treatment.h).
#pragma once

#include "store/grctx.h"
#include "values/result.h"

// With coverage enabled: opens the "xcov" trace log when the coverage trace mask is not 0, then
// the coverage session; its result. With coverage disabled: nothing, 0.
int xCovStartSession();
// With a coverage service set: traces "trtPosition = sendPosnod" on channel 512, makes
// sendPosnod the execution trace's position function and turns on its coverage reports. With
// none set: nothing.
void setupTrtLogs();
// Position function of the execution trace: the node's line and column (posnod), and the
// position, line + 1, recorded for the coverage client under the program's name.
void sendPosnod(const grctx* program, int node, int* line, int* column);

// STARTXCOV: opens a coverage session; the Integer value is the session's status when it is 0
// or negative, else 0; that status is returned.
int startxcov_f(res_u* value, grctx* program, s_exp* cell);
// STOPXCOV: ends the coverage session; the Integer 0.
int stopxcov_f(res_u* value, grctx* program, s_exp* cell);

// Binds STARTXCOV and STOPXCOV in the general evaluation table; 0 or the first failure.
int bind_coverage_functions();
