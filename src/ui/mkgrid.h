// The accessor of a grid's table variable on a mask page, and the status setter of page input.
#pragma once

#include <cstdint>

struct varan;
struct res_u;
struct stpg;

// The table variable's value is the count of lines in use of its grid. Reading gives it as an
// Integer; writing takes 0..the line count (error 50 outside), changing the lines in use and
// clearing the variable's assigned bits (map 1) when it differs; a reset zeroes the lines in use
// and the page-sent flag and sets the assigned bits. A page outside 1..80 is error 47, an index
// error 8, a page not alive or without a grid of that variable error 35.
int clientGridGetSetBottomPageVariable(varan* var, int16_t* indexes, int n, res_u* value,
                                       res_u* mode);

// Every change of a page input's status goes through here: the new acknowledgement code into
// p_cst, traced with the reason on the UI channel. The previous status.
int setClientCurrentStatus(stpg* state, int code, const char* reason);
