// The trace log functions of the language: Openlog (code 213), OpenLogWithLabel (241), Closelog
// (214) and getlogname (215). They switch the process's trace log on and off, choose its
// channels (the low 15 bits of the mask) and folder, label it, and tell its file name. The
// Integer functions never fail as expressions: an argument error is recorded (error 10 naming
// the function) and its negative code is the result. With channel 8 in the mask the table servers
// open their SQL logs too, and they close them when that trace closes.
#pragma once

#include "store/grctx.h"
#include "values/result.h"

// Openlog(directory, mask): opens a trace for the mask in the directory, named from the engine
// user and the process id, in place of the current one; mask 0 only closes. When no file can be
// made there (a folder the sandbox refuses, one that does not exist) nothing changes: the current
// trace stays open under its name. 0 or minus an error code.
int openlog_f(res_u* value, grctx* program, s_exp* cell);
// OpenLogWithLabel(mask, label, text): mask 0 does nothing; otherwise opens, in place of the
// current trace, one in "!logs" whose name carries "tovrel" and the label (its first 50
// characters, each one not a letter or digit made "_"), the text (250 characters, blanks kept)
// written first; as with Openlog, a file that cannot be made there changes nothing.
int openlogwithlabel_f(res_u* value, grctx* program, s_exp* cell);
// Closelog: closes the current trace; 0.
int closelog_f(res_u* value, grctx* program, s_exp* cell);
// getlogname: the file name of the current trace.
int getlogname_f(res_u* value, grctx* program, s_exp* cell);

// Binds the four functions into the evaluator's general table; 0 or the first failure.
int bind_trace_log_functions();
