// Decoding of a variable reference in a compiled program: which variable an expression cell
// designates, before any lookup.
#pragma once

#include "store/grctx.h"

// For a variable (309), a system variable (310) or an element chain (329, followed to its first
// element): class_reference 0 for a variable and the cell's type plus 1 for a system variable,
// identifier the cell's objectId (the class-identifier cell of a variable), base_cell the cell.
// 0, or error 26 "var_inf" for any other cell.
int var_inf(grctx* program, s_exp* reference, unsigned* class_reference, unsigned* identifier,
            s_exp** base_cell);
