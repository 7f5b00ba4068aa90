// Program errors: the error and interruption labels (Onerrgo, Onintgo, Resume), the error step of
// the executor, the program error text and its display, the interruption question, and the
// built-in functions that name the error's program and message.
#pragma once

#include "store/grctx.h"
#include "values/result.h"

// Shows the message of the error code and then, when a program error text is pending, that text
// followed by a newline and extra (length bytes; the text alone without extra) in one message;
// clears the program error text. 0.
int imp_erpr(int code, const char* extra, int length);

// Error step of the executor: starts the error label (its first node), or runs the standard
// treatment; 0 or minus the error code end the run.
int execerprg(grctx* program, int node, int code, int top);
// The standard error treatment alone: rollback, program error text, call stack, end hook and,
// at the outermost run, the report. Minus the error code.
int stderprg(grctx* program, int node, int code, int top);
// The line that error reports and call-stack lines name for a position line of program (as
// posnod gives it): a script's source lines count from 1, or from 0 at a "#<TvlT" header
// line, and a text compiled at run time counts from 1.
int source_line(const grctx* program, int line);
// source_line of node's position.
int error_line(const grctx* program, int node);
// Builds Errprg "program(line) : source line" unless one is pending.
int err_prg(grctx* program);
// Starts Errprg with the program name and the error line.
int setepg(const char* name);
// Asks the user whether to stop the program: 1 to continue, 0 to stop, or minus an error code.
int stdinter(grctx* program, int with_line);
// The same question with the source line of node in the program being run (without a line when
// none runs).
int stdinter(int node);
// What a reported interruption does at node of program, value being the statement's: the
// interruption label's first node, value when the user lets the program go on, 0 to stop, or
// minus an error code. *status receives what the executor keeps of it.
int run_interruption(grctx* program, int node, int value, int* status);
// The interruption step for loops run outside the executor: value, or what the interruption
// handling answers.
int execinter(grctx* program, int node, int value);

// Built-in functions: the error program name (byte for byte, or decoded from UTF-8) and the text
// of the current error.
int errp_f(res_u* value, grctx* program, s_exp* cell);
int errprgp(res_u* value, grctx* program, s_exp* cell);
int errprgm(res_u* value, grctx* program, s_exp* cell);
