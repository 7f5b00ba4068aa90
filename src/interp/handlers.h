// The statement handlers of the interpreter's core: control flow, For loops, assignments,
// declarations, Gosub and Return, and the error and interruption labels. Each takes (result,
// program, instruction node) and answers the next node, 0 to end the run, or minus an error code.
#pragma once

#include "interp/statements.h"

int if_i(res_u* result, grctx* program, int node);
int case_i(res_u* result, grctx* program, int node);
int while_i(res_u* result, grctx* program, int node);
int until_i(res_u* result, grctx* program, int node);
int goto_i(res_u* result, grctx* program, int node);
int end_i(res_u* result, grctx* program, int node);
int inter_i(res_u* result, grctx* program, int node);

int for_i(res_u* result, grctx* program, int node);
int next_i(res_u* result, grctx* program, int node);
int break_i(res_u* result, grctx* program, int node);

int assign_i(res_u* result, grctx* program, int node);
int assig_i(res_u* result, grctx* program, int node);

int decla_i(res_u* result, grctx* program, int node);

int gosub_i(res_u* result, grctx* program, int node);
int return_i(res_u* result, grctx* program, int node);

int onerrgo_i(res_u* result, grctx* program, int node);
int onintgo_i(res_u* result, grctx* program, int node);
int resume_i(res_u* result, grctx* program, int node);
