// The grid statements that name one grid zone of a mask: column titles (Titcol) and saving and
// restoring the values of a grid's current line on a stack shared by every grid (Pokltb,
// Pikltb).
#pragma once

#include "store/grctx.h"
#include "values/result.h"

struct mktbl;

// The grid the statement's mask class operand and zone designation name: error 5 for a missing
// designation or one of several zones, 35 when it names no grid, 26 naming handler for page 0.
int designated_grid(grctx* program, const s_ins* cell, const char* handler, mktbl** grid);

int coltit_i(res_u* result, grctx* program, int node);
int pilltb_i(res_u* result, grctx* program, int node);

// Value cells on the line stack.
int line_stack_height();

// Installs the grid statements in the statement table.
void register_grid_statements();
