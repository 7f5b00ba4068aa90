// Object instances made by Tovrel code: NewInstance creates an instance of a class in an
// allocation group and runs its constructor; FreeInstance and FreezeInstance free an instance
// (or a whole group) and make one read-only; methods of a class run on an instance.
#pragma once

#include <cstdint>

#include "store/grctx.h"

struct param;
struct res_u;

// NewInstance (113): creates, counts and constructs an instance; 0 or minus an error code.
int new_f(res_u* value, grctx* program, s_exp* cell);
// Declares the class when needed and creates an instance of it in the instance group; the
// result holds the reference. The class number, or minus an error code.
int new_object_by_name(uint32_t instances, const char* name, res_u* result);
// Creates an instance of the loaded class with that type code in the instance group; 0.
int new_object_by_type(uint32_t instances, int type, res_u* result);
// Creates an empty instance of the root object class in a new group and gives its reference in
// result (type 32); 0 or minus an error code.
int create_instance_f(res_u* result, grctx* program);
// Runs the constructor of the instance: the arguments chained after the class name at cell (a
// method named like the class), or CONSTRUCTOR without arguments.
int exec_constructor(grctx* program, s_exp* cell, const char* name, uint64_t id);
// Runs method of class cls on the instance with the arguments.
int call_method(grctx* program, int cls, uint64_t id, const char* method, param* arguments);
// FreeInstance (232) and FreezeInstance (247).
int free_i(res_u* result, grctx* program, int node);
int freeze_i(res_u* result, grctx* program, int node);
