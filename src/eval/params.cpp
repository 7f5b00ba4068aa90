// Arguments of a call: a variable reference passed by reference is described by the part of the
// variable it covers (first index and size per dimension); any other argument is evaluated.
#include <algorithm>
#include <cstring>

#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/evalvar.h"
#include "eval/varinf.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "values/convert.h"

namespace {

// VARIABLE is both a cell code and the kind of a by-reference record; BY_VALUE is the other kind.
constexpr int VARIABLE = 309;
constexpr int MEMBER_CHAIN = 329;
constexpr int BY_VALUE = 312;

s_exp* cell_at(grctx* program, int node) {
    if (node < 1 || static_cast<uint32_t>(node) > program->gr_exp.gc_cmx) return nullptr;
    return gt_exp(program, node);
}

// Lowest index (k < 0) or size (k > 0) of dimension |k|; error 26 with the name when the
// variable's dimension table does not describe it.
int dim_of(varan* var, int k, int* out) {
    // The error state is noted before givedim runs. If it was clear, the error givedim raised is
    // wiped so that 26 replaces it; an error already pending is not cleared.
    const int before = Errtvl;
    if (givedim(var, k, out) >= 0) return 0;
    if (before == 0) raz_err();
    return err_tvl(26, "%.64s", var->name);
}

// Evaluates node into a 32-bit integer with calcul (or evalue), the value's storage released.
int integer_at(grctx* program, int node, bool checked, int64_t* out) {
    // checked selects evalue, as for the upper bounds of an argument; decla_par passes false and
    // gets calcul. The integer is copied out before the storage is released, and it means nothing
    // when the result is negative.
    tvl::result value{};
    res_u* v = reinterpret_cast<res_u*>(&value);
    int rc = checked ? evalue(v, program, node) : calcul(v, program, static_cast<unsigned>(node));
    if (rc >= 0) rc = convlong(v);
    *out = v->int_val;
    value.releaseGroup();
    return rc < 0 ? rc : 0;
}

}  // namespace

// given is the number of leading dimensions the reference indexes; first and sizes are read for
// those, and the remaining dimensions are covered whole. Returns the number of dimensions, or a
// negative error with out partly filled.
int parinf(varan* var, const int16_t* first, const int16_t* sizes, int given, param* out) {
    const int ndim = std::max<int>(var->ndim, 1);
    if (given > ndim || given > VAR_MAX_INDEXES) return err_tvl(55, "%.64s", var->name);
    out->var = var;
    // The record takes over the descriptor's memory group, which release_arguments frees later.
    out->group = static_cast<uint32_t>(var->reserved);
    out->kind = VARIABLE;
    for (int d = 0; d < ndim; ++d) {
        int low = 0, size = 0;
        int rc = dim_of(var, -(d + 1), &low);
        if (rc >= 0) rc = dim_of(var, d + 1, &size);
        if (rc < 0) return rc;
        if (d >= given) {
            out->low[d] = static_cast<int16_t>(low);
            // Capped because the record holds 16-bit sizes.
            out->size[d] = static_cast<int16_t>(std::min(size, 32767));
            continue;
        }
        // An upper bound at least two below the first index arrives here as a negative size: 5 to
        // 3 gives -1.
        if (sizes[d] < 0) return err_tvl(50, "%.64s", var->name);
        // A pinned dimension (size 0) still names one element, which must exist.
        const int covered = std::max<int>(sizes[d], 1);
        // With lowest 1 and size 10, first 8 and size 3 end exactly at the limit (11 > 11 is
        // false) and pass; size 4 gives 12 > 11 and error 8.
        if (first[d] < low || first[d] + covered > low + size) return err_tvl(8, "%.64s", var->name);
        out->low[d] = first[d];
        // The size is stored as given, not as covered: decla_par recognises a pinned dimension by
        // its 0.
        out->size[d] = sizes[d];
    }
    out->ndim = static_cast<int16_t>(ndim);
    return ndim;
}

// Finds the variable and its first indexes, follows the member chain to the final descriptor,
// reads the upper bounds, then lets parinf check the range and fill out. On success the descriptor
// belongs to out; on failure it is released here.
int parexp_info(grctx* program, s_exp* reference, param* out) {
    unsigned cref = 0, ident = 0;
    int16_t first[VAR_MAX_INDEXES] = {};
    int count = varexp_info(program, reference, &cref, &ident, first);
    if (count < 0) return count;
    varan* base = nullptr;
    int rc = gp_var(program, static_cast<int>(cref), static_cast<int>(ident), &base);
    if (rc < 0) return rc;
    if (rc == 0) return varerr(program, static_cast<int>(cref), static_cast<int>(ident), 6);
    varan* var = nullptr;
    rc = give_fwvar(program, var_fnxt(program, reference), base, first, &count, &var);
    if (rc < 0) return rc;
    if (var == base) {
        // A class's own descriptor of a class whose values live in an instance: a copy bound
        // to that instance, so the argument keeps designating it.
        const s_cls* c = live_class(var->class_index);
        if (c != nullptr && c->values == 0 && c->link != 0 && var->instance == 0) {
            // The copy gets a memory group of its own, recorded in its reserved member, so that
            // parinf can pass it on and whoever releases the argument frees the copy with it.
            const uint32_t group =
                tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, "Groupe de varan parexp_info");
            auto* copy = group != 0 ? static_cast<varan*>(tvg_malloc(group, sizeof(varan))) : nullptr;
            if (copy == nullptr) {
                if (group != 0) tvg_free(group);
                return err_tvl(31, "parexp_info");
            }
            std::memcpy(copy, var, sizeof(varan));
            copy->reserved = static_cast<int32_t>(group);
            copy->instance = c->link;
            var = copy;
        }
    }
    // The upper bounds are written on the last link of a chain.
    s_exp* link = reference->code == MEMBER_CHAIN ? var_lnxt(program, reference) : nullptr;
    if (link == nullptr) {
        s_exp* head = nullptr;
        unsigned a = 0, b = 0;
        if (var_inf(program, reference, &a, &b, &head) >= 0) link = head;
    }
    int16_t sizes[VAR_MAX_INDEXES] = {};
    const auto cells = static_cast<int>(program->gr_exp.gc_cmx);
    int n = 0;
    // Upper bounds are chained in dimension order, so n is both the dimension and the loop guard.
    // Node 0 ends the list, hence a null cell here is a bad number, and the limit on n protects
    // sizes.
    for (int node = link != nullptr ? link->tail : 0; node != 0; ++n) {
        s_exp* upper = cell_at(program, node);
        if (upper == nullptr || n > cells) rc = err_tvl(26, "var_inf");
        else if (n == VAR_MAX_INDEXES) rc = err_tvl(55, "%.64s", var->name);
        if (rc < 0) break;
        // A cell with code 0 carries no upper bound; the size stays 0 and the dimension is pinned
        // to its first index.
        if (upper->code != 0) {
            int64_t bound = 0;
            rc = integer_at(program, node, true, &bound);
            if (rc < 0) break;
            // Both ends count: first 3 and bound 7 give 5. The 64-bit difference is range-checked
            // before it is narrowed.
            const int64_t size = bound - first[n] + 1;
            if (size < -32768 || size > 32767) {
                rc = err_tvl(8, "%.64s", var->name);
                break;
            }
            sizes[n] = static_cast<int16_t>(size);
        }
        node = upper->next;
    }
    if (rc >= 0) rc = parinf(var, first, sizes, count, out);
    if (rc < 0) free_tmpvar(var);
    return rc;
}

// Fits the parameter's declared bounds to the argument. For parameter dimension k it gives the
// lowest index, the size and, in positions, the argument dimension it stands for; the result is
// the number of dimensions.
int decla_par(grctx* program, s_exp* reference, param* argument, int16_t* lowest, int16_t* sizes,
              int16_t* positions) {
    unsigned cref = 0, ident = 0;
    s_exp* link = nullptr;
    int rc = var_inf(program, reference, &cref, &ident, &link);
    if (rc < 0) return rc;
    const int cr = static_cast<int>(cref), id = static_cast<int>(ident);
    // Lower and upper bounds are two parallel lists, so one without the other is refused.
    if ((link->header == 0) != (link->tail == 0)) return varerr(program, cr, id, 26);
    // The argument's free dimensions; a pinned one (size 0) is not a dimension of the parameter.
    int free_dims[VAR_MAX_INDEXES];
    int nfree = 0;
    // Argument sizes 5, 0, 3 leave dimensions 0 and 2 free, so nfree is 2.
    for (int d = 0; d < std::min<int>(argument->ndim, VAR_MAX_INDEXES); ++d)
        if (argument->size[d] != 0) free_dims[nfree++] = d;
    // A fully pinned argument is one element, presented as one dimension with index 0 and size 1.
    if (nfree == 0) {
        lowest[0] = 0;
        sizes[0] = 1;
        positions[0] = 0;
        return 1;
    }
    // Without declared bounds the parameter takes the argument's sizes and counts from 0.
    if (link->header == 0) {
        for (int k = 0; k < nfree; ++k) {
            lowest[k] = 0;
            sizes[k] = argument->size[free_dims[k]];
            positions[k] = static_cast<int16_t>(free_dims[k]);
        }
        return nfree;
    }
    const auto cells = static_cast<int>(program->gr_exp.gc_cmx);
    int k = 0;
    // The loop runs while either list has a node, so lists of unequal length meet a null cell and
    // fail with 26.
    for (int f = link->header, u = link->tail; f != 0 || u != 0; ++k) {
        s_exp* fc = cell_at(program, f);
        s_exp* uc = cell_at(program, u);
        if (fc == nullptr || uc == nullptr || k > cells) return varerr(program, cr, id, 26);
        if (k >= nfree) return varerr(program, cr, id, 55);
        int64_t from = 0, to = 0;
        rc = integer_at(program, f, false, &from);
        if (rc >= 0) rc = integer_at(program, u, false, &to);
        if (rc < 0) return rc;
        // The declared extent must equal the argument's: 1 to 5 fits size 5, while 0 to 5 gives
        // error 8.
        if (from < -32768 || from > 32767 || to - from + 1 != argument->size[free_dims[k]])
            return varerr(program, cr, id, 8);
        lowest[k] = static_cast<int16_t>(from);
        sizes[k] = argument->size[free_dims[k]];
        positions[k] = static_cast<int16_t>(free_dims[k]);
        f = fc->next;
        u = uc->next;
    }
    return k;
}

namespace {

// Releases what the filled records hold beyond the caller's group: the temporary descriptors'
// groups and the storage of the evaluated values.
void release_arguments(param* records, int filled) {
    for (int i = 0; i < filled; ++i) {
        if (records[i].group != 0) tvg_free(records[i].group);
        // Cleared so that a second release cannot free the group again.
        records[i].group = 0;
        reinterpret_cast<tvl::result*>(&records[i].value)->releaseGroup();
    }
}

}  // namespace

// Counts the arguments, allocates the records in the caller's group, then fills them in order. The
// list is handed over only once all have succeeded, so a caller sees null after a failure. No
// arguments is a success with a null list.
int bldarg(grctx* program, unsigned first, uint32_t group, unsigned /*statement*/,
           param* /*ignored*/, param** list, param** end) {
    *list = nullptr;
    if (end != nullptr) *end = nullptr;
    if (first == 0) return 0;
    const auto cells = static_cast<int>(program->gr_exp.gc_cmx);
    int k = 0;
    for (s_exp* arg = cell_at(program, static_cast<int>(first)); arg != nullptr;
         arg = cell_at(program, arg->next)) {
        if (++k > cells) return err_tvl(26, "bldarg");
    }
    if (k == 0) return err_tvl(26, "calcul nod:%u gc_cmx:%d", first, cells);
    // One extra record, left zeroed, closes the array; end points at it.
    const size_t bytes = sizeof(param) * (static_cast<size_t>(k) + 1);
    auto* records = static_cast<param*>(tvg_malloc(group, bytes));
    if (records == nullptr) {
        const int code = Vstat1 != 0 ? Vstat1 : 31;
        return err_tvl(static_cast<int16_t>(code), "bldarg failed to allocate memory (size:%i)",
                       static_cast<int>(bytes));
    }
    // Zeroing comes before filling because release_arguments may meet a record whose evaluation
    // stopped early.
    std::memset(records, 0, bytes);
    int last = 0;
    int node = static_cast<int>(first);
    for (int i = 0; i < k; ++i) {
        // The counting pass has already checked these cell numbers, so the direct lookup stays in
        // range.
        s_exp* arg = gt_exp(program, node);
        param* p = &records[i];
        if (is_reference_cell(arg)) {
            p->kind = VARIABLE;
            last = parexp_info(program, arg, p);
        } else {
            p->kind = BY_VALUE;
            last = evalue(&p->value, program, node);
        }
        if (last < 0) {
            // The failing record released its own descriptor; its value may hold storage.
            p->group = 0;
            release_arguments(records, i + 1);
            return last;
        }
        node = arg->next;
    }
    *list = records;
    if (end != nullptr) *end = &records[k];
    // This is the status of the last argument, for a reference its number of dimensions, and not
    // the number of arguments.
    return last;
}
