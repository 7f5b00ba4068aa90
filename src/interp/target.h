// The variable element a statement writes to.
#pragma once

#include "eval/evalvar.h"

// A resolved element: the descriptor (temporary when a member chain was followed), its indexes.
struct target {
    varan* var = nullptr;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    int count = 0;
    target() = default;
    target(const target&) = delete;
    target& operator=(const target&) = delete;
    ~target() { free_tmpvar(var); }
};

// Resolves the reference at expression node for writing (indexes evaluated); a plain unchained
// reference to an undeclared variable declares it by default with default_type (0: error 6).
int resolve_target(grctx* program, int node, int default_type, target* out);
