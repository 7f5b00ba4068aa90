// For loops over the records of a table. Table loops are not part of this build: the For and Next
// of such a loop fail with error 4 naming their handler, and the table-For stack stays empty.
#pragma once

#include "store/grctx.h"

int for3_i(grctx* program, int node);
int next3_i(grctx* program, int node);
// Closes the innermost table loop (break flag set when a Break leaves it); error 4.
int fin_f3(int breaking);
// The depth of the table-For stack (0), and unwinding it to a depth (the depth).
int getFor3Top();
int dep_f3(int depth);
