// The Columns statement: restricts the columns that reads of an open table bring back.
#pragma once

struct grctx;
struct res_u;
struct s_cdf;

// Columns (code 63): param1 the table's class, param2 the column list (none: every column
// again), or with flag 21 a list of mask classes (the fields bearing a mask variable's name),
// param3 133 (Extended) sets the extended flag. The next node or minus the error.
int columns_i(res_u* result, grctx* program, int node);
// Appends the column cells of the column list from `first` to the descriptor's column program:
// the chain head, 0 when the list names the table itself (every column), or minus the error.
int stselect(s_cdf* descriptor, grctx* program, int first);
