// Checked access to the cells of a compiled program for the statement handlers: a compiled
// program may come from another host, so an index outside its container is error 26 naming the
// handler, never a read outside the program.
#pragma once

#include "foundation/errors.h"
#include "store/grctx.h"

// The instruction cell of node, null (error 26 recorded naming function) when out of range.
inline const s_ins* ins_at(const grctx* program, int node, const char* function) {
    if (node <= 0 || node > static_cast<int>(program->gr_ins.gc_cmx)) {
        err_tvl(26, "%s: instruction %d out of range", function, node);
        return nullptr;
    }
    return gt_ins(program, node);
}

// The expression cell of node, null (error 26 recorded naming function) when out of range.
inline s_exp* exp_at(const grctx* program, int node, const char* function) {
    if (node <= 0 || node > static_cast<int>(program->gr_exp.gc_cmx)) {
        err_tvl(26, "%s: expression %d out of range", function, node);
        return nullptr;
    }
    return gt_exp(program, node);
}

// The error code recorded, as a handler answers it.
inline int recorded() { return Errtvl != 0 ? -Errtvl : -26; }
