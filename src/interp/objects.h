// Object instances made by the interpreter's statements.
#pragma once

struct grctx;
struct res_u;

// Creates an empty instance of the root object class in a new group and gives its reference in
// result (type 32); 0 or minus an error code.
int create_instance_f(res_u* result, grctx* program);
