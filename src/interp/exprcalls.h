// Built-in functions that reach into the interpreter: func calls a subprogram label and gives its
// result, valscript and valobject compile a script or class script and report the outcome in a
// variable.
#pragma once

#include "store/grctx.h"
#include "values/result.h"

// func (80).
int func_f(res_u* value, grctx* program, s_exp* cell);
// valscript (220) and valobject (221).
int valtrt_f(res_u* value, grctx* program, s_exp* cell);
// The message of the current error (chapter 17 number 7, number 8 with the line and column when
// a line is known, then the error text) into buffer, cut to size.
void valmess(char* buffer, int size);
