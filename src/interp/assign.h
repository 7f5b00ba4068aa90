// Supporting function of the assignment statements.
#pragma once

#include <cstdint>

struct grctx;

// Resolves the reference at expression node to an object-reference element: the instance it
// holds (0 when empty) and, for a non-empty one, the instance's class. 0, or error 110 naming
// the variable when the element is not an object reference.
int gt_class_vbf(grctx* program, int node, int* cls, uint64_t* instance);
