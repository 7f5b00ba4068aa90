// The grid statements that name one grid zone of a mask: column titles (Titcol), inserting a
// line and entering it or deleting one (Insli, Supli), and saving and restoring the values of a
// grid's current line on a stack shared by every grid (Pokltb, Pikltb).
#pragma once

#include "store/grctx.h"
#include "values/result.h"

struct mktbl;

// The grid the statement's mask class operand and zone designation name: error 5 for a missing
// designation or one of several zones, 35 when it names no grid, 26 naming handler for page 0.
int designated_grid(grctx* program, const s_ins* cell, const char* handler, mktbl** grid);

int coltit_i(res_u* result, grctx* program, int node);
int fnsat_i(res_u* result, grctx* program, int node);
int pilltb_i(res_u* result, grctx* program, int node);

// The operands of a computed Insli or Supli compiled at root: (0, the mask class cell, the zone
// designation, the line expression) from the object link, header and tail of a cell of code 358;
// error 26 "anafnsat : SUPEXP" for a cell of another code.
int ana_fnsat(grctx* compiled, int root, int operands[4]);

// Value cells on the line stack.
int line_stack_height();

// Installs the grid statements in the statement table.
void register_grid_statements();
