// Which elements of an object changed since its snapshot: modified and sysmodified (one
// element), getmodified and getsysmodified (every changed element of an instance, written into
// receiving arrays).
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string>

#include "comm/classes.h"
#include "comm/instvar.h"
#include "comm/varaccess.h"
#include "eval/evalvar.h"
#include "eval/infofn.h"
#include "eval/maxtab.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"

namespace {

constexpr int MODIFIED = 184, SYSMODIFIED = 185, GETMODIFIED = 187, GETSYSMODIFIED = 188;
constexpr int MAX_RECEIVERS = 5;

// Cell numbers run from 1 to gc_cmx. The 0 that ends an argument list therefore gives null, and
// the sign is tested before the unsigned cast, which would turn a negative number into a large
// one.
s_exp* cell_at(grctx* program, int node) {
    if (node < 1 || static_cast<uint32_t>(node) > program->gr_exp.gc_cmx) return nullptr;
    return gt_exp(program, node);
}

unsigned long high(uint64_t id) { return static_cast<unsigned long>(id >> 32); }
unsigned long long low(uint64_t id) { return static_cast<unsigned long long>(id & 0xFFFFFFFFu); }

int integer(res_u* value, int64_t n) {
    value->type = TYP_INTEGER;
    value->int_val = n;
    return 0;
}

// The element's modification bit in the snapshot of the type, read through a copy of the
// descriptor bound to the snapshot.
int snapshot_bit(varan* var, uint64_t snapshot, const int16_t* indexes, int count, int* bit) {
    // The caller's descriptor stays bound to the live instance because the snapshot handle goes
    // into a copy.
    varan copy = *var;
    copy.instance = snapshot;
    // The reserved member of a temporary descriptor holds its memory group, so the copy is made to
    // own none.
    copy.reserved = 0;
    const int rc = getvbit(&copy, count, indexes, bit);
    return rc < 0 ? rc : 0;
}

// modified and sysmodified of one element.
int modified(res_u* value, varan* var, const int16_t* indexes, int count, int type) {
    uint64_t holder = 0;
    int rc = get_var_cbu(var, &holder);
    if (rc < 0) return rc;
    if (cbu_issnap(holder, 0) > 0)
        return err_tvl(155, "f_modified/f_sysmodified %.64s Cbu[%lx]:%llx is a snaphot", var->name,
                       high(holder), low(holder));
    uint64_t snapshot = 0;
    // The tests run in order, so the snapshot is fetched only for an enabled holder. An element
    // without a snapshot counts as unmodified and gives 0, whereas get_modified answers a disabled
    // instance with error 148.
    if (cbu_snap_isenable(holder, type) <= 0 || cbu_snap_get(holder, type, &snapshot) < 0 ||
        snapshot == 0)
        return integer(value, 0);
    int bit = 0;
    rc = snapshot_bit(var, snapshot, indexes, count, &bit);
    if (rc < 0) return rc;
    return integer(value, bit != 0 ? 1 : 0);
}

// A receiving array: its descriptor (free with free_tmpvar), lowest index and size.
struct receiver {
    varan* var = nullptr;
    int low = 0;
    int size = 0;
};

// Owns the descriptors: the destructor frees the first count entries, which covers the early
// returns of get_modified. It is passed by pointer or reference, since a copy would free them
// twice.
struct receivers {
    receiver r[MAX_RECEIVERS];
    int count = 0;
    ~receivers() {
        for (int i = 0; i < count; ++i) free_tmpvar(r[i].var);
    }
};

// Resolves the receiving arrays after the first argument.
int resolve_receivers(grctx* program, s_exp* first, receivers* out) {
    const auto cells = static_cast<int>(program->gr_exp.gc_cmx);
    int steps = 0;
    // The first receiver takes names and up to four more take indexes; arguments past the fifth
    // are not looked at.
    for (s_exp* arg = first; arg != nullptr && out->count < MAX_RECEIVERS;
         arg = cell_at(program, arg->next)) {
        if (++steps > cells) return err_tvl(26, "get_modified");
        varan* var = nullptr;
        int count = 0;
        int16_t indexes[VAR_MAX_INDEXES] = {};
        int rc = getVariable(program, arg, &var, &count, indexes);
        if (rc < 0) return rc;
        // The descriptor is recorded before its type is checked, so the destructor also frees one
        // that is refused just below.
        receiver& r = out->r[out->count++];
        r.var = var;
        // count has already been raised, so 1 means the first receiver, which must hold text; the
        // others must be Integer.
        const unsigned wanted = out->count == 1 ? TYP_CHARU : TYP_INTEGER;
        if (var->type != wanted || var->ndim > 1) return err_tvl(70, "%.64s", var->name);
        r.low = var->low;
        r.size = var->dim;
    }
    if (out->count == 0) return err_tvl(69, "Get(Sys)Modified");
    return 0;
}

// Writes one changed element: the member's name and its indexes, when every receiver has room.
int report(receivers& out, int k, const char* name, const int16_t* indexes, int ndim) {
    // Room is checked in all receivers before anything is written, so they stay aligned. With
    // sizes 10 and 3, k = 3 returns 0 and writes nothing, not even the name. As k then stops
    // advancing, later changes are dropped too and the final count is 3.
    for (int i = 0; i < out.count; ++i)
        if (k >= out.r[i].size) return 0;
    const int16_t at0 = static_cast<int16_t>(out.r[0].low + k);
    tvl::result text{};
    int rc = text.allocateClob(static_cast<int>(std::strlen(name)) + 1, "get_modified");
    if (rc >= 0) rc = text.copyString(name);
    if (rc >= 0) rc = assign(out.r[0].var, &at0, 1, reinterpret_cast<res_u*>(&text));
    // Reached on failure as well, so the temporary text is released whatever the outcome of the
    // copy or the assignment.
    text.releaseGroup();
    for (int i = 1; i < out.count && rc >= 0; ++i) {
        const int16_t at = static_cast<int16_t>(out.r[i].low + k);
        tvl::result n{};
        n.type = TYP_INTEGER;
        // Receiver i takes index i - 1, and 0 when the member has fewer dimensions: for a
        // one-dimensional member, a third receiver gets 0.
        n.int_val = i - 1 < ndim ? indexes[i - 1] : 0;
        rc = assign(out.r[i].var, &at, 1, reinterpret_cast<res_u*>(&n));
    }
    // The 1 tells the caller that a row was filled and k may advance.
    return rc < 0 ? rc : 1;
}

// getmodified and getsysmodified.
int get_modified(res_u* value, grctx* program, s_exp* first_receiver, varan* var,
                 const int16_t* indexes, int count, int type) {
    uint64_t handle = 0;
    int rc = give_vnbuf(var, indexes, count, &handle);
    if (rc < 0) return rc;
    if (handle == 0 || cbu_if(handle) == 0) return err_tvl(133, "%.64s", var->name);
    if (cbu_issnap(handle, 0) > 0)
        return err_tvl(155, "get_modified %.64s Cbu[%lx]:%llx is a snapshot", var->name,
                       high(handle), low(handle));
    if (cbu_snap_isenable(handle, type) <= 0)
        return err_tvl(148, "get_modified:%.64s  Cbu[%lx]:%llx", var->name, high(handle),
                       low(handle));
    uint64_t snapshot = 0;
    // The error left by the fetch is cleared and the result is 0. This happens before the
    // receivers are resolved, so they are neither checked nor changed.
    if (cbu_snap_get(handle, type, &snapshot) < 0 || snapshot == 0) {
        raz_err();
        return integer(value, 0);
    }
    receivers out;
    rc = resolve_receivers(program, first_receiver, &out);
    if (rc < 0) return rc;
    // The members walked are those of the instance's own class, found from its handle rather than
    // from the type of var.
    const int cls = class_of_instance(handle);
    const s_cls* c = live_class(cls);
    if (c == nullptr) return err_tvl(26, "get_modified: class null");
    int reported = 0;
    for (int v = 0; v < c->var_count; ++v) {
        varan* member = &c->vars[v];
        if (member->accessor == io_sysstc) continue;
        // A member without dimensions goes through the same index walk as a one-dimensional one.
        const int ndim = std::max<int>(member->ndim, 1);
        int16_t first[VAR_MAX_INDEXES] = {}, at[VAR_MAX_INDEXES] = {};
        int last[VAR_MAX_INDEXES] = {};
        for (int d = 0; d < ndim && d < VAR_MAX_INDEXES; ++d) {
            int lowest = 0, size = 0;
            rc = givedim(member, -(d + 1), &lowest);
            if (rc >= 0) rc = givedim(member, d + 1, &size);
            if (rc < 0) return rc;
            first[d] = at[d] = static_cast<int16_t>(lowest);
            // The bound is inclusive: lowest 1 and size 4 give 4.
            last[d] = lowest + size - 1;
        }
        // For these members the upper bound of the first dimension comes from maxtab3 on the live
        // instance instead of the declared size. The class's descriptor is shared, so a copy is
        // bound to the handle.
        if (dynamic_or_static(member)) {
            varan bound = *member;
            bound.instance = handle;
            tvl::result highest{};
            rc = maxtab3(reinterpret_cast<res_u*>(&highest), &bound);
            if (rc < 0) return rc;
            last[0] = static_cast<int>(highest.int_val);
        }
        // An upper bound below the lowest index means there are no elements, and the member is
        // skipped.
        for (bool more = last[0] >= first[0]; more;) {
            int bit = 0;
            rc = snapshot_bit(member, snapshot, at, ndim, &bit);
            if (rc < 0) return rc;
            if (bit != 0) {
                rc = report(out, reported, member->name, at, ndim);
                if (rc < 0) return rc;
                reported += rc;
            }
            // Steps the indexes like an odometer, first dimension fastest. With bounds 1..2 and
            // 1..3 it visits (1,1), (2,1), (1,2), (2,2), (1,3), (2,3). After the last one every
            // dimension wraps, d reaches ndim and the walk ends.
            int d = 0;
            for (; d < ndim; ++d) {
                if (at[d] < last[d]) {
                    ++at[d];
                    break;
                }
                at[d] = first[d];
            }
            more = d < ndim;
        }
    }
    return integer(value, reported);
}

}  // namespace

int objfunction2_f(res_u* value, grctx* program, s_exp* cell) {
    const int code = cell->code;
    if (code != MODIFIED && code != SYSMODIFIED && code != GETMODIFIED && code != GETSYSMODIFIED)
        return err_tvl(26, "Illegal object function code");
    // Selects which of the instance's two snapshots is compared: 1 for the plain functions, 2 for
    // the sys ones.
    const int type = code == MODIFIED || code == GETMODIFIED ? 1 : 2;
    s_exp* argument = cell_at(program, cell->header);
    if (argument == nullptr) return err_tvl(26, "var_inf");
    varan* var = nullptr;
    int count = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    int rc = getVariable(program, argument, &var, &count, indexes);
    if (rc < 0) return rc;
    if (code == MODIFIED || code == SYSMODIFIED)
        rc = modified(value, var, indexes, count, type);
    else if (!isClassType(static_cast<uint16_t>(var->type)))
        rc = err_tvl(110, "%.64s %u", var->name, var->type);
    else
        rc = get_modified(value, program, cell_at(program, argument->next), var, indexes, count, type);
    // The handlers leave var to this function, so it is freed here on success and on failure
    // alike.
    free_tmpvar(var);
    return rc < 0 ? rc : 0;
}
