// Reading variables inside expressions: the value of a reference, its descriptor, one character
// of a text element, and the range of a one-dimension variable.
#include <string>

#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/evalvar.h"
#include "eval/maxtab.h"
#include "foundation/errors.h"
#include "values/convert.h"

namespace {

// These two codes make varmul treat a cell as a variable that may carry a range; a cell with
// another code is evaluated as an ordinary expression.
constexpr int VARIABLE = 309;
constexpr int MEMBER_CHAIN = 329;

// Nodes are numbered from 1 to gc_cmx inclusive. Anything outside gives null, which varmul turns
// into error 26.
s_exp* cell_at(grctx* program, int node) {
    if (node < 1 || static_cast<uint32_t>(node) > program->gr_exp.gc_cmx) return nullptr;
    return gt_exp(program, node);
}

// The base variable of a decoded reference and the descriptor its member links lead to.
int resolve(grctx* program, s_exp* links, int class_reference, int identifier, int16_t* indexes,
            int* count, varan** found) {
    varan* base = nullptr;
    const int rc = gp_var(program, class_reference, identifier, &base);
    if (rc < 0) return rc;
    // A zero from gp_var means that no variable was found, and that becomes error 6 here. On
    // success *count no longer describes the base but the last member reached, and *found may be a
    // temporary copy that the caller must release with free_tmpvar.
    if (rc == 0) return varerr(program, class_reference, identifier, 6);
    return give_fwvar(program, links, base, indexes, count, found);
}

}  // namespace

int get_var(grctx* program, s_exp* first_member_link, int class_reference, int identifier,
            int16_t* indexes, int count, res_u* value) {
    varan* var = nullptr;
    int rc = resolve(program, first_member_link, class_reference, identifier, indexes, &count, &var);
    if (rc < 0) return rc;
    // The value has to be read while the descriptor still exists, so the release comes after it
    // and happens on failure too. A positive status from get_value is reduced to 0.
    rc = get_value(var, indexes, count, value);
    free_tmpvar(var);
    return rc < 0 ? rc : 0;
}

int loadvar(res_u* value, grctx* program, s_exp* reference) {
    // A plain Integer variable found before and bound to its element, read directly, is read
    // in place, as get_value would read it.
    if (varan* var = gp_cached(program, reference);
        var != nullptr && var->type == TYP_INTEGER && direct_access(var)) {
        const var_binding& b = binding_place(var);
        // The binding place is trusted only if it names this very variable and the binding still
        // holds. Otherwise control falls through to the full decoding below, which handles every
        // type and needs no binding.
        if (b.var == var && binding_holds(b)) {
            value->int_val = bound_integer(b.at);
            value->type = TYP_INTEGER;
            return 0;
        }
    }
    unsigned cref = 0, ident = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    const int count = varexp_info(program, reference, &cref, &ident, indexes);
    if (count < 0) return count;
    return get_var(program, var_fnxt(program, reference), static_cast<int>(cref),
                   static_cast<int>(ident), indexes, count, value);
}

// Does the first half of get_var's work and leaves the reading to the caller. After success the
// caller owns *found and passes it to free_tmpvar once done; indexes and *count then select the
// element of the last member in the chain. When decoding fails, *count itself holds the negative
// error.
int getVariable(grctx* program, s_exp* reference, varan** found, int* count,
                int16_t indexes[VAR_MAX_INDEXES]) {
    unsigned cref = 0, ident = 0;
    *count = varexp_info(program, reference, &cref, &ident, indexes);
    if (*count < 0) return *count;
    return resolve(program, var_fnxt(program, reference), static_cast<int>(cref),
                   static_cast<int>(ident), indexes, count, found);
}

int getcvar(res_u* value, varan* var, int16_t* indexes, int count, int position) {
    // The type test looks at the variable behind a reference, while the value is still read
    // through var with the caller's indexes.
    varan* target = recup_ovar(var);
    if (target == nullptr) return Errtvl != 0 ? -Errtvl : err_tvl(70, "%.64s", var->name);
    if (target->type != TYP_CHARU && target->type != TYP_CLBFILE)
        return err_tvl(10, "%.64s", var->name);
    tvl::result element{};
    int rc = get_value(var, indexes, count, reinterpret_cast<res_u*>(&element));
    // The text is copied out before the element's group is released, so nothing below depends on
    // that group.
    const std::u16string units = rc >= 0 ? element.toU16string() : std::u16string();
    element.releaseGroup();
    if (rc < 0) return rc;
    auto* out = reinterpret_cast<tvl::result*>(value);
    rc = out->allocateClob(2, "chaine variable, midd_f");
    if (rc < 0) return rc;
    // Positions count UTF-16 units from 1: in "ABC", position 2 takes offset 1 and gives "B",
    // while 0 and 4 give an empty text without error. The lower test matters because position 0
    // would otherwise wrap to a huge offset and make substr throw.
    const bool inside = position >= 1 && static_cast<size_t>(position) <= units.size();
    const std::u16string picked =
        inside ? units.substr(static_cast<size_t>(position) - 1, 1) : std::u16string();
    rc = out->copyString16(std::u16string_view(picked));
    out->type = TYP_CLBFILE;
    return rc < 0 ? rc : 0;
}

// Answers in one of two ways. For a variable of at most one dimension, *variable is set with its
// *first and *last index, and the caller must release it with free_tmpvar. For anything else
// *variable stays null and value receives a text.
int varmul(grctx* program, int node, varan** variable, int16_t* first, int16_t* last,
           res_u* value) {
    *variable = nullptr;
    s_exp* cell = cell_at(program, node);
    if (cell == nullptr) return err_tvl(26, "calcul nod:%d gc_cmx:%u", node, program->gr_exp.gc_cmx);
    if (cell->code == VARIABLE || cell->code == MEMBER_CHAIN) {
        unsigned cref = 0, ident = 0;
        int16_t indexes[VAR_MAX_INDEXES] = {};
        int count = varexp_info(program, cell, &cref, &ident, indexes);
        if (count < 0) return count;
        varan* base = nullptr;
        int rc = give_var(program, static_cast<int>(cref), static_cast<int>(ident), &base, 0);
        if (rc < 0) return rc;
        varan* var = nullptr;
        rc = give_fwvar(program, var_fnxt(program, cell), base, indexes, &count, &var);
        if (rc < 0) return rc;
        if (var->ndim <= 1) {
            const int from = count > 0 ? indexes[0] : var->low;
            // The upper bound is written on the last link of a chain.
            const s_exp* link = cell->code == MEMBER_CHAIN ? var_lnxt(program, cell) : cell;
            int64_t to;
            // The upper bound is chosen in order: a written bound, the highest index of a dynamic
            // array, the single index given, then the declared size. A fixed array with low 0 and
            // dim 10 gives 0 to 9; with index 3 alone it gives 3 to 3.
            if (link != nullptr && link->tail != 0) {
                tvl::result bound{};
                res_u* b = reinterpret_cast<res_u*>(&bound);
                rc = evalue(b, program, link->tail);
                if (rc >= 0) rc = convlong(b);
                to = b->int_val;
                bound.releaseGroup();
                if (rc < 0) {
                    free_tmpvar(var);
                    return rc;
                }
            } else if (dynamic_or_static(var)) {
                tvl::result highest{};
                rc = maxtab(reinterpret_cast<res_u*>(&highest), var);
                to = highest.int_val;
                if (rc < 0) {
                    free_tmpvar(var);
                    return rc;
                }
            } else if (count > 0) {
                to = from;
            } else {
                to = static_cast<int64_t>(var->low) + var->dim - 1;
            }
            // Both ends are handed back as 16-bit integers, so a larger bound is refused before
            // the cast could wrap it. The error is raised before the release because its message
            // reads the name through var. Nothing requires last to reach first: an empty dynamic
            // array starting at 1 gives 1 to 0.
            if (to < -32768 || to > 32767) {
                err_tvl(8, "%.64s", var->name);
                free_tmpvar(var);
                return -8;
            }
            *variable = var;
            *first = static_cast<int16_t>(from);
            *last = static_cast<int16_t>(to);
            return 0;
        }
        // A variable with several dimensions is not walked as a range; its descriptor is dropped
        // and the whole node is evaluated again below as a value.
        free_tmpvar(var);
    }
    // A caller may pass a null value only if the node is sure to be a variable of at most one
    // dimension.
    if (value == nullptr) return err_tvl(26, "Null result on varmul");
    const int rc = evalue(value, program, node);
    if (rc < 0) return rc;
    if (value->type != TYP_CLBFILE && value->type != TYP_CHARU)
        return err_tvl(10, "src/calvar:%d.%s", __LINE__, "varmul");
    return 0;
}
