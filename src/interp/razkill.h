// Statements acting on variables rather than on values: Raz (60) resets variables, classes or
// the fields of an object to their empty value; Kill (61) deletes variables or empties the
// global or local class; InternalUntrustGlobal (248) marks a global variable as untrusted;
// Append (215) adds text at the end of a string variable.
#pragma once

#include "store/grctx.h"
#include "values/result.h"

// Raz: each item of the list at elt1 in order, a class (every variable), a variable of a class,
// a variable or element, or an object member chain (every variable of the instance it holds).
// The next node, or minus the first error.
int raz_i(res_u* result, grctx* program, int node);

// Kill: each item of the list at elt1, a variable of the global or local class (deleted; an
// index or member after it is error 111), or the global or local class itself (replaced by an
// empty class of the same name under the same default kind). Another class is error 34.
int kill_i(res_u* result, grctx* program, int node);
// InternalUntrustGlobal: the global or system variable at elt2, when not yet marked, gets the
// protection byte ~value (low byte of the Integer at elt3; 0 gives 255). An operand that is no
// variable reference is error 10 "Variable required", a variable of another class error 34.
int untrust_i(res_u* result, grctx* program, int node);
// Append: the text at elt2 added at the end of the Char or string element at elt1 (a Char
// keeps at most its declared length); another type is error 70 with the variable's name.
int append_i(res_u* result, grctx* program, int node);
