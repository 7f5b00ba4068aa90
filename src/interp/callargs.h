// Binding a call's arguments to the formal parameters of the called label: each formal becomes
// a variable of the run's local class, a copy of the argument (Value) or an alias of the
// caller's variable, writable (Variable) or read-only (Const).
#pragma once

#include <cstdint>

#include "store/grctx.h"
#include "values/result.h"

struct param;
struct varan;

// Binds the argument list (ended by a record of kind 0) to the parameters of the label statement
// at label_node, creating them in local class cls; 0 or the first error (69 with the label for
// a count that does not match, 70 for a value given to a Variable or Const parameter, 55 with
// the parameter for dimensions that do not fit, 132 with it for a dynamic array copied without
// index information, 10 for an Instance parameter whose class is not named by a text, 26
// "cre_args" for a node that is no label). A Value copy of a dynamic array holds its elements up
// to the highest one written.
int cre_args(grctx* program, int label_node, const char* label, param* arguments, int cls);
// Accessor of Const parameters: reads through the caller's variable; a write is error 62 naming
// the parameter.
int io_rdpar(varan* v, int16_t* indexes, int n, res_u* value, res_u* mode);
