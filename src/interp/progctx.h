// The interpreter's program context as the layers below it see it: the depth of the language
// call stack and the modes in which statements are not traced.
#pragma once

#include <cstdint>

#include "values/varan.h"

// Depth of the language call stack, 0 in the main program; the statements that push and pop
// call frames keep it.
extern int Stack_level;
int gt_stack_level();

// Non-zero while an object class's declarations run.
extern int Declobjmod;

// The current variable-creation function; cre_var_ex is the standard one.
using var_creator = int (*)(int cls, const char* name, unsigned type, int length,
                            const int16_t* sizes, const int16_t* lows, int ndim,
                            var_accessor accessor, uint16_t tag, uint8_t accessor_flags);
extern var_creator Declfn;
int cre_var_ex(int cls, const char* name, unsigned type, int length, const int16_t* sizes,
               const int16_t* lows, int ndim, var_accessor accessor, uint16_t tag,
               uint8_t accessor_flags);

// Installs the interpreter's view where the execution trace (a lower layer) reads it. Every
// program calls it at start-up.
void register_interpreter_services();
