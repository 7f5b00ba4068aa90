// Statements acting on variables rather than on values: Raz (60) resets variables, classes or
// the fields of an object to their empty value.
#pragma once

#include "store/grctx.h"
#include "values/result.h"

// Raz: each item of the list at elt1 in order, a class (every variable), a variable of a class,
// a variable or element, or an object member chain (every variable of the instance it holds).
// The next node, or minus the first error.
int raz_i(res_u* result, grctx* program, int node);
