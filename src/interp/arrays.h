// The array statements: Sorta (125) sorts several one-dimension arrays together as the columns of
// one table, Insa (126) and Dela (127) insert or delete elements in several arrays at once, Setlob
// (186) moves text between a Clbfile and a Char array. The arrays of the running statement are
// kept in a list, emptied when the statement ends.
#pragma once

#include <cstdint>

#include "store/grctx.h"
#include "values/result.h"

struct varan;

// The system variable indice: the element offset the sort's key expressions are evaluated at.
extern int32_t Vindice;

int sorta_i(res_u* result, grctx* program, int node);
int insdela_i(res_u* result, grctx* program, int node);
// Setlob (186) V With list: into a Clbfile V, the texts of the list joined; into a Char array V,
// the Clbfile variable given cut into the element length, element after element from the one
// designated to the end of the array, the elements left over emptied.
int setbfn_i(res_u* result, grctx* program, int node);

// Creates the system variable indice; 0 or the error.
int ini_arrays();
// Empties the array list, then fills it from the variable references chained from first; a
// variable of more than one dimension is error 55 with its name.
int listab(grctx* program, int first);
// Frees the array list and the temporary descriptors in it.
void free_var();
// Appends a descriptor to the array list (which then owns it); 0 or the error.
int st_var(varan* var);
