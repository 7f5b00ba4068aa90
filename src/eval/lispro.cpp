// The walk over a list function's arguments and the driver of its callbacks.
#include <algorithm>
#include <cstring>

#include "comm/varaccess.h"
#include "eval/evalvar.h"
#include "eval/lists.h"
#include "eval/maxtab.h"
#include "foundation/errors.h"
#include "values/convert.h"

namespace {

// Runs a list function as a start, a step for each value and a finish. lisp owns the accumulator
// and the tmpstru that these callbacks share, and lets lispro follow the argument chain: a
// reference is expanded into its elements, while another argument is evaluated as one value. A
// step returns 0 to go on; a nonzero return ends the walk at once, negative as an error, positive
// as an early stop. After a walk over nothing, lisp starts again with the type of the empty
// variable.
constexpr int MEMBER_CHAIN = 329;
constexpr int INDEX_END = 32767;  // an index that ends its dimension

s_exp* cell_at(grctx* program, int node) {
    if (node < 1 || static_cast<uint32_t>(node) > program->gr_exp.gc_cmx) return nullptr;
    return gt_exp(program, node);
}

// State of one walk. walked counts the values the step took with 0 and the skipped elements, so 0
// at the end means that the list was empty.
struct walk {
    grctx* program;
    list_step step;
    res_u* accumulator;
    tmpstru* t;
    int walked = 0;
};

// Steps one element of var, reached through the member links from following when given; an
// element whose object instance is gone is skipped.
int step_element(walk& w, varan* var, const int16_t* indexes, int count, s_exp* following) {
    // A private copy, since give_fwvar gets the indexes and the count to rewrite for the target,
    // while step_box still needs its own position unchanged.
    int16_t own[VAR_MAX_INDEXES] = {};
    std::memcpy(own, indexes, sizeof(int16_t) * static_cast<size_t>(count));
    varan* target = var;
    int rc = following != nullptr ? give_fwvar(w.program, following, var, own, &count, &target) : 0;
    tvl::result value{};
    res_u* v = reinterpret_cast<res_u*>(&value);
    if (rc >= 0) rc = get_value(target, own, count, v);
    if (target != var) free_tmpvar(target);
    if (rc == -133 && following != nullptr) {
        raz_err();
        ++w.t->skipped;
        ++w.walked;
        value.releaseGroup();
        return 0;
    }
    if (rc >= 0) rc = w.step(v, w.accumulator, w.t);
    value.releaseGroup();
    if (rc == 0) ++w.walked;
    return rc;
}

// Steps the elements first..last of each dimension, the first index fastest.
int step_box(walk& w, varan* var, const int16_t* first, const int* last, int dims,
             s_exp* following) {
    int16_t at[VAR_MAX_INDEXES] = {};
    std::memcpy(at, first, sizeof(int16_t) * static_cast<size_t>(dims));
    for (;;) {
        // The element is stepped before the bounds are looked at, so the caller must rule out a
        // last below first. From (1,1) to (2,2) the order is (1,1), (2,1), (1,2), (2,2).
        const int rc = step_element(w, var, at, dims, following);
        if (rc != 0) return rc;
        int d = 0;
        for (; d < dims; ++d) {
            if (at[d] < last[d]) {
                ++at[d];
                break;
            }
            at[d] = first[d];
        }
        if (d == dims) return 0;
    }
}

// The upper bounds written on a ranged link: each evaluated to an Integer; an empty or missing
// one takes the first index of its dimension.
int upper_bounds(grctx* program, const s_exp* link, const int16_t* first, int count, int* last) {
    int node = link->tail;
    const auto cells = static_cast<int>(program->gr_exp.gc_cmx);
    for (int d = 0; d < count; ++d) {
        last[d] = first[d];
        s_exp* upper = cell_at(program, node);
        // node stays where it is, so the dimensions that remain also keep their first index.
        if (upper == nullptr) continue;
        if (d > cells) return err_tvl(26, "var_inf");
        if (upper->code != 0) {
            tvl::result bound{};
            res_u* b = reinterpret_cast<res_u*>(&bound);
            int rc = calcul(b, program, static_cast<unsigned>(node));
            if (rc >= 0) rc = convlong(b);
            const int64_t n = b->int_val;
            bound.releaseGroup();
            if (rc < 0) return rc;
            // Clamped before narrowing to int; -32769 lies below each int16_t index, so a far too
            // low bound still makes an empty range.
            last[d] = static_cast<int>(std::clamp<int64_t>(n, -32769, INDEX_END));
        }
        node = upper->next;
    }
    return 0;
}

// Expands one variable argument.
int walk_reference(walk& w, s_exp* cell, int* empty_type) {
    grctx* program = w.program;
    unsigned cref = 0, ident = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    int count = varexp_info(program, cell, &cref, &ident, indexes);
    if (count < 0) return count;
    varan* base = nullptr;
    // The default type 0 makes an unknown variable an error instead of creating it.
    int rc = give_var(program, static_cast<int>(cref), static_cast<int>(ident), &base, 0);
    if (rc < 0) return rc;
    varan* var = base;
    s_exp* ranged = nullptr;
    s_exp* following = nullptr;
    if (cell->code == MEMBER_CHAIN) {
        s_exp* after = nullptr;
        s_exp* link = var_lnxv(program, cell, &after);
        if (link != nullptr && link->tail != 0) {
            ranged = link;
            following = after;
            // A range on the first link applies to the base itself; for a later link, var and the
            // indexes must first be moved to the member that carries the range.
            if (link != cell_at(program, cell->objectId))
                rc = give_fwvav(program, var_fnxt(program, cell), base, indexes, &count, &var);
        } else {
            rc = give_fwvar(program, var_fnxt(program, cell), base, indexes, &count, &var);
        }
        if (rc < 0) return rc;
    } else if (cell->tail != 0) {
        ranged = cell;
    }
    int16_t first[VAR_MAX_INDEXES] = {};
    int last[VAR_MAX_INDEXES] = {};
    int dims = 0;
    const bool dynamic = dynamic_or_static(var) != 0;
    if (ranged != nullptr && count > 0) {
        dims = count;
        std::memcpy(first, indexes, sizeof indexes);
        rc = upper_bounds(program, ranged, first, count, last);
    } else if (count == 2 && var->ndim <= 1) {
        // Two indexes on a variable of one dimension are a range: (2, 5) steps elements 2, 3, 4
        // and 5.
        dims = 1;
        first[0] = indexes[0];
        last[0] = indexes[1];
    } else if (count > 0) {
        rc = step_element(w, var, indexes, count, nullptr);
        free_tmpvar(var);
        return rc;
    } else if (var->ndim > VAR_MAX_INDEXES) {
        rc = err_tvl(55, "%.64s", var->name);
    } else {
        dims = std::max<int>(var->ndim, 1);
        for (int d = 0; d < dims && rc >= 0; ++d) {
            int low = 0, size = 0;
            // A negative number asks for the lower bound, a positive one for the size: 0 and 10
            // give elements 0 to 9.
            rc = givedim(var, -(d + 1), &low);
            if (rc >= 0) rc = givedim(var, d + 1, &size);
            first[d] = static_cast<int16_t>(low);
            last[d] = low + size - 1;
        }
        // The size of a dynamic first dimension does not tell where its elements end, so the
        // highest index reported by maxtab replaces it.
        if (rc >= 0 && dynamic) {
            tvl::result highest{};
            rc = maxtab(reinterpret_cast<res_u*>(&highest), var);
            last[0] = static_cast<int>(highest.int_val);
        }
    }
    bool nothing = false;
    for (int d = 0; d < dims; ++d) {
        // 32767 marks the end of a dimension, so the box stops at 32766 at the latest.
        last[d] = std::min(last[d], INDEX_END - 1);
        if (last[d] < first[d]) nothing = true;
    }
    if (rc >= 0 && nothing) {
        *empty_type = static_cast<int>(var->type);
    } else if (rc >= 0) {
        rc = step_box(w, var, first, last, dims, following);
    }
    free_tmpvar(var);
    return rc;
}

}  // namespace

int lispro(grctx* program, int first, list_step step, res_u* accumulator, tmpstru* t,
           int* empty_type) {
    walk w{program, step, accumulator, t};
    const auto cells = static_cast<int>(program->gr_exp.gc_cmx);
    int arguments = 0;
    for (int node = first; node != 0;) {
        s_exp* cell = cell_at(program, node);
        // A chain with more arguments than there are cells must loop, so it is refused instead of
        // walked forever.
        if (cell == nullptr || ++arguments > cells)
            return err_tvl(26, "calcul nod:%d gc_cmx:%d", node, cells);
        int rc;
        if (is_reference_cell(cell)) {
            rc = walk_reference(w, cell, empty_type);
        } else {
            tvl::result value{};
            res_u* v = reinterpret_cast<res_u*>(&value);
            rc = calcul(v, program, static_cast<unsigned>(node));
            if (rc >= 0) rc = step(v, accumulator, t);
            value.releaseGroup();
            if (rc == 0) ++w.walked;
        }
        if (rc != 0) return rc;
        node = cell->next;
    }
    return w.walked;
}

int lisp(res_u* result, grctx* program, s_exp* cell, list_start start, list_step step,
         list_finish finish) {
    tvl::result accumulator{};
    res_u* a = reinterpret_cast<res_u*>(&accumulator);
    tmpstru t{};
    // t.work is not released here: it belongs to the finish callback.
    auto done = [&](int rc) {
        accumulator.releaseGroup();
        reinterpret_cast<tvl::result*>(&t.second)->releaseGroup();
        return rc;
    };
    int rc = start != nullptr ? start(a, &t) : 0;
    if (rc < 0) return done(finish != nullptr ? finish(result, a, &t, rc) : rc);
    int empty_type = 0;
    const int walked = lispro(program, cell->header, step, a, &t, &empty_type);
    // The second start sees the type of the empty variable, so that sum can answer a typed zero
    // and min what maxval gives for that type.
    if (walked == 0) {
        a->type = static_cast<uint16_t>(empty_type);
        rc = start != nullptr ? start(a, &t) : 0;
        if (rc < 0) return done(finish != nullptr ? finish(result, a, &t, rc) : rc);
    }
    const int status = walked < 0 ? walked : 0;
    // finish runs after a failed walk too, as after a failed start, so that it can release what
    // the callbacks allocated.
    if (finish != nullptr) return done(finish(result, a, &t, status));
    if (status < 0) return done(status);
    rc = rescpy(result, a);
    return done(rc < 0 ? rc : 0);
}
