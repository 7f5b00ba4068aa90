/*
 * Turns a reference node into a variable descriptor and its indexes for the statement that will
 * write there, following a member chain where there is one.
 */
#include "interp/target.h"

#include "interp/cells.h"

int resolve_target(grctx* program, int node, int default_type, target* out) {
    s_exp* reference = exp_at(program, node, "resolve_target");
    if (reference == nullptr) return recorded();
    unsigned cls = 0, identifier = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    int count = varexp_info(program, reference, &cls, &identifier, indexes);
    if (count < 0) return count;
    s_exp* chain = var_fnxt(program, reference);
    varan* base = nullptr;
    int rc = give_var(program, static_cast<int>(cls), static_cast<int>(identifier), &base,
                      chain == nullptr ? default_type : 0);
    if (rc < 0) return rc;
    rc = give_fwvar(program, chain, base, indexes, &count, &out->var);
    if (rc < 0) return rc;
    // give_fwvar receives the indexes and the count by pointer, so they are copied only after it
    // returns.
    for (int i = 0; i < VAR_MAX_INDEXES; ++i) out->indexes[i] = indexes[i];
    out->count = count;
    return 0;
}
