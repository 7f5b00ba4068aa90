/*
 * Serves the system variables that read and switch an instance's snapshots, accessors and
 * read-only state, and keeps two name lists that limit how far a switch spreads. A write through
 * io_sysstc goes by switch_all into var_snap_exec, which applies the operation and recurses into
 * the targets that each_reference reads from the reference variables. The first read of an enabled
 * snapshot creates it and counts its references through var_snap_refd. Accfilter and Snpfilter are
 * shared state: io_filter fills them and var_snap_exec consults those its flags select.
 */
#include "comm/instvar.h"

#include <climits>
#include <cstring>
#include <string>

#include "comm/accessor.h"
#include "comm/classes.h"
#include "comm/varaccess.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "store/toktab.h"
#include "values/convert.h"
#include "values/result.h"

char Accfilter[FILTER_SLOTS][FILTER_TEXT_MAX + 2] = {};
char Snpfilter[FILTER_SLOTS][FILTER_TEXT_MAX + 2] = {};
snap_operation Snap_free_operation = nullptr;

namespace {

// The length of the longest prefix of UTF-8 text that ends on a character boundary and holds at
// most `max_characters` characters in at most `max_bytes` bytes.
size_t cut_characters(const char* text, size_t bytes, int max_characters, size_t max_bytes) {
    // Bytes of the form 10xxxxxx continue a character, so next lands on the start of the following
    // one. With a limit of 254 bytes, 85 three-byte characters (255 bytes) are cut to 84, giving
    // 252.
    int count = 0;
    size_t i = 0;
    while (i < bytes) {
        size_t next = i + 1;
        while (next < bytes && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        if (count == max_characters || next > max_bytes) return i;
        ++count;
        i = next;
    }
    return bytes;
}

// The arguments select the action: a null value resets, a null mode reads into value, and both
// present write value into the slot. Without an index the slot is 0, except that a reset with n
// equal to 0 clears the whole list.
int io_filter(varan* v, int16_t* ind, int n, res_u* value, res_u* mode,
              char (&list)[FILTER_SLOTS][FILTER_TEXT_MAX + 2], bool traced) {
    if (n > 1 || (n == 1 && ind != nullptr && (ind[0] < 0 || ind[0] >= FILTER_SLOTS)))
        return err_tvl(8, "%.64s", v->name);
    const int slot = n == 1 && ind != nullptr ? ind[0] : 0;
    char* entry = list[slot];
    if (value == nullptr) {
        if (n == 0) std::memset(list, 0, sizeof list);
        else std::memset(entry, 0, sizeof list[0]);
    } else if (mode == nullptr) {
        const int rc = resultAllocateVsu(value, 255, "chaine variable, io_accfilter");
        if (rc < 0) return rc;
        value->type = TYP_CLBFILE;
        const int copied = resultCopyStringUtf(value, entry);
        return copied < 0 ? copied : 0;
    } else {
        if (value->type != TYP_CLBFILE) return err_tvl(10, "%.64s", v->name);
        char text[256];
        const int rc = resultToUtf8Buffer(value, text, sizeof text);
        if (rc < 0) return rc;
        std::memset(entry, 0, sizeof list[0]);
        // The slot keeps its terminator: the text is cut to 253 characters that fit in its bytes.
        std::memcpy(entry, text,
                    cut_characters(text, std::strlen(text), FILTER_TEXT_MAX, sizeof list[0] - 1));
    }
    if (traced) tvl::log::trace(tvl::log::GENERAL, "snapshotfilter:%s", entry);
    return 0;
}

}  // namespace

int io_accfilter(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return io_filter(v, ind, n, value, mode, Accfilter, false);
}

int io_snpfilter(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return io_filter(v, ind, n, value, mode, Snpfilter, true);
}

namespace {

int status() { return Vstat1 != 0 ? -Vstat1 : -26; }

// Scanning ends at the first empty slot: with names in slots 0 and 2 and slot 1 cleared, slot 2
// has no effect.
bool filtered(const char (&list)[FILTER_SLOTS][FILTER_TEXT_MAX + 2], const char* name) {
    for (const auto& entry : list) {
        if (entry[0] == 0) return false;
        if (std::strncmp(entry, name, VAR_NAME_MAX) == 0) return true;
    }
    return false;
}

// Calls visit with every element's reference of variable v over instance id, read through
// io_chpstc_read (first index fastest); the variable's accessor and instance are put back.
template <typename Visit>
int each_reference(varan* v, uint64_t id, Visit visit) {
    // Walks nest: visit may come back here with the same descriptor when an instance references
    // another of its class. The inner call restores the outer call's accessor and instance, so the
    // outer loop goes on reading its own instance. Every exit therefore has to pass the restoring
    // lines at the end.
    const var_accessor saved_accessor = v->accessor;
    const uint64_t saved_instance = v->instance;
    v->accessor = io_chpstc_read;
    v->instance = id;
    int16_t sizes[4] = {}, lows[4] = {};
    int rc = give_vrange(v, sizes, lows, v->ndim, 1);
    const int ndim = v->ndim;
    int16_t at[4] = {};
    for (int d = 0; d < ndim; ++d) at[d] = lows[d];
    bool more = rc >= 0;
    // One empty dimension means no elements at all; without this test the loop would read an
    // element before checking any bound.
    for (int d = 0; d < ndim && more; ++d)
        if (sizes[d] <= 0) more = false;
    while (more) {
        tvl::result r{};
        rc = get_value(v, at, ndim, reinterpret_cast<res_u*>(&r));
        if (rc >= 0 && r.type != TYP_STRUCT) rc = err_tvl(26, "var_snap_exec, non reference value");
        if (rc >= 0 && r.obj_ref != 0) rc = visit(r.obj_ref);
        // Released before rc is tested, so an element whose read or visit failed is released too.
        r.releaseGroup();
        if (rc < 0) break;
        // Advances the index like an odometer: with lows 1,1 and sizes 2,3 the order is (1,1),
        // (2,1), (1,2), (2,2), (1,3), (2,3). When the last dimension wraps, d reaches ndim and the
        // walk ends; a variable without dimensions ends after one read.
        int d = 0;
        for (; d < ndim; ++d) {
            if (++at[d] < lows[d] + sizes[d]) break;
            at[d] = lows[d];
        }
        more = d < ndim;
    }
    v->accessor = saved_accessor;
    v->instance = saved_instance;
    return rc < 0 ? rc : 0;
}

}  // namespace

int class_of_instance(uint64_t id) {
    int cls = 0;
    uint32_t type = 0;
    if (cbu_vobj(id, &cls, &type) < 0 || cls == 0) return 0;
    const s_cls* c = live_class(cls);
    return c != nullptr && c->family == 9 && static_cast<uint32_t>(c->object_type) == type ? cls
                                                                                           : 0;
}

// Depth-first walk. SNAP_BEFORE applies the operation on the way down and SNAP_AFTER on the way
// back: for A referencing B, the first gives A, B and the second B, A. With both flags each
// instance gets it twice. A negative result stops the walk, and operations already applied stay
// applied.
int var_snap_exec(int cls, uint64_t id, int kind, snap_operation operation,
                  const uint64_t* visited, int flags) {
    if ((flags & (SNAP_AFTER | SNAP_BEFORE)) == 0)
        return err_tvl(26, "no execution flag in var_snap_exec");
    // Each level copies the path from the starting instance down to itself, not a list of all
    // instances met. This breaks cycles, while an instance reached along two separate paths is
    // handled on each.
    uint64_t stack[SNAP_VISITED_MAX] = {};
    int depth = 0;
    for (; visited != nullptr && depth < SNAP_VISITED_MAX && visited[depth] != 0; ++depth) {
        if (visited[depth] == id) return 0;
        stack[depth] = visited[depth];
    }
    // The last accepted depth is 253: the id then goes into entry 253 and the terminating zero
    // into entry 254, the end of the array.
    if (depth >= SNAP_VISITED_MAX - 1) return err_tvl(26, "overflow error on stack var_snap_exec");
    stack[depth] = id;
    // With SNAP_ON_SNAPSHOT the references are read from the snapshot, while the operation still
    // gets the instance's own id. If no snapshot of the kind is found, the instance itself is
    // walked.
    uint64_t walked = id;
    if (flags & SNAP_ON_SNAPSHOT) {
        uint64_t snap = 0;
        if (cbu_snap_get(id, kind, &snap) >= 0 && snap != 0) walked = snap;
    }
    if (flags & SNAP_BEFORE) {
        const int rc = operation(id, kind);
        if (rc < 0) return rc;
    }
    s_cls* c = class_at(cls);
    if (c == nullptr) return err_tvl(26, "var_snap_exec: class null");
    // The deleted mark is lifted while the references are read and set again afterwards. Errors
    // inside the loop travel through rc instead of returning, so the mark is restored on failure
    // as well.
    const bool was_deleted = (flags & SNAP_ON_SNAPSHOT) && cbu_isdeleted(walked) > 0;
    if (was_deleted) cbu_undeleted(walked);
    int rc = 0;
    for (varan** ref = c->refvars; rc >= 0 && ref != nullptr && *ref != nullptr; ++ref) {
        varan* v = *ref;
        if (((flags & SNAP_ACCESSOR_FILTER) && filtered(Accfilter, v->name)) ||
            ((flags & SNAP_SNAPSHOT_FILTER) && filtered(Snpfilter, v->name))) {
            tvl::log::trace(tvl::log::GENERAL, "var_snap_exec %s filter skips %.64s",
                            (flags & SNAP_ACCESSOR_FILTER) ? "accessor" : "snapshot", v->name);
            continue;
        }
        rc = each_reference(v, walked, [&](uint64_t target) {
            // Counts are lowered only for references read from a snapshot; this balances the +1
            // applied when snapshot_reference created it.
            if ((flags & SNAP_DECREMENT) && cbu_issnap(walked, kind) > 0) {
                tvl::log::trace(tvl::log::GENERAL,
                                "var_snap_exec decrement reference on %.64s rs.t_ref.ref_val:%llx",
                                v->name, static_cast<unsigned long long>(target));
                if (cbu_snap_refd(target, -1) < 0) {
                    raz_err();
                    // Freeing snapshots may meet an instance already gone: that is no fault.
                    if (operation != Snap_free_operation || operation == nullptr) {
                        tvl::log::trace(tvl::log::GENERAL,
                                        "var_snap_exec Bad reference for:%.64s", v->name);
                        return err_tvl(133, "%.64s", v->name);
                    }
                }
            }
            tvl::log::trace(tvl::log::GENERAL, "var_snap_exec operation on %.64s rs.t_ref.ref_val:%llx",
                            v->name, static_cast<unsigned long long>(target));
            stack[depth + 1] = 0;
            return var_snap_exec(class_of_instance(target), target, kind, operation, stack, flags);
        });
    }
    if (was_deleted) cbu_deleted(walked);
    if (rc < 0) return rc;
    return (flags & SNAP_AFTER) ? operation(id, kind) : 0;
}

// Goes one level deep: the direct targets are counted, their own references are not.
int var_snap_refd(int cls, uint64_t id, int delta) {
    tvl::log::trace(tvl::log::GENERAL, "var_snap_refd(vobj:%d, acbu:%llx, val:%d)", cls,
                    static_cast<unsigned long long>(id), delta);
    s_cls* c = class_at(cls);
    if (c == nullptr) return err_tvl(26, "var_snap_refd: class null");
    for (varan** ref = c->refvars; ref != nullptr && *ref != nullptr; ++ref) {
        varan* v = *ref;
        const int rc = each_reference(v, id, [&](uint64_t target) {
            tvl::log::trace(tvl::log::GENERAL, "var_snap_refd pvart:%.64s rs.t_ref.ref_val:%llx",
                            v->name, static_cast<unsigned long long>(target));
            if (cbu_snap_refd(target, delta) < 0) {
                raz_err();
                return err_tvl(162, "%.64s", v->name);
            }
            return 0;
        });
        if (rc < 0) return rc;
    }
    return 0;
}

int var_snap_recover(uint64_t id, int kind) {
    const int rc = cbu_snap_recover(id, kind);
    if (rc >= 0 && cbu_isdeleted(id) > 0) cbu_undeleted(id);
    return rc;
}

namespace {

const char* keyword(int code) {
    const char* word = recup_tok(2, code);
    return word != nullptr ? word : "";
}

// The type comes from id even when target is a snapshot or 0, so an empty reference is still
// typed.
int reference(res_u* value, uint64_t id, uint64_t target) {
    uint32_t type = 0;
    cbu_vobj(id, nullptr, &type);
    value->type = TYP_STRUCT;
    value->obj_type = type != 0 ? type : TYP_STRUCT;
    value->obj_ref = target;
    return 0;
}

// The snapshot of the kind: created (and its references counted) when enabled and missing,
// none when not enabled.
int snapshot_reference(varan* v, uint64_t id, int kind, res_u* value) {
    const char* word = kind == 1 ? "snapshot" : "syssnapshot";
    const int enabled = cbu_snap_isenable(id, kind);
    tvl::log::trace(tvl::log::GENERAL, "io_sysstc cbu_snap_isenable(%s) => %d", word, enabled);
    if (enabled <= 0) return reference(value, id, 0);
    uint64_t snap = 0;
    int rc = cbu_snap_get(id, kind, &snap);
    if (rc < 0) return rc;
    if (snap == 0) {
        tvl::log::trace(tvl::log::GENERAL, "io_sysstc cbu_snap_create(%s)", word);
        rc = cbu_snap_create(id, kind, &snap);
        if (rc < 0) return rc;
        tvl::log::trace(tvl::log::GENERAL, "io_sysstc snapshot created:%llx => var_snap_refd",
                        static_cast<unsigned long long>(snap));
        // The new snapshot carries references of its own, so each target's count rises by one. A
        // later read finds snap already set and must not count again.
        rc = var_snap_refd(v->class_index, snap, 1);
        if (rc < 0) return rc;
    }
    tvl::log::trace(tvl::log::GENERAL, "io_sysstc %s ref_val:%llx",
                    kind == 1 ? "v_snapsht" : "v_snapsys", static_cast<unsigned long long>(snap));
    return reference(value, id, snap);
}

int flag_state(res_u* value, int state) {
    if (state < 0) return state;
    value->type = TYP_INTEGER;
    value->int_val = state > 0 ? 1 : 0;
    return 0;
}

// The callers pass 130 = 128 + 2, SNAP_SNAPSHOT_FILTER with SNAP_BEFORE, or 66 = 64 + 2,
// SNAP_ACCESSOR_FILTER with SNAP_BEFORE: each instance is switched before the ones it references.
int switch_all(varan* v, uint64_t id, int kind, bool on, snap_operation enable,
               snap_operation disable, int flags, const char* what) {
    tvl::log::trace(tvl::log::GENERAL, "%s %s %s", on ? "Enable" : "Disable", what,
                    cbu_log(id).c_str());
    return var_snap_exec(v->class_index, id, kind, on ? enable : disable, nullptr, flags);
}

int set_readonly(uint64_t id, int on) { return cbu_set_readonly(id, on); }

}  // namespace

// A reset is refused for every code. Codes 74, 75 and 86 are read-only: writing 0 or 1 to them
// reaches the default of the second switch and gives 147.
int io_sysstc(varan* v, int16_t* /*ind*/, int /*n*/, res_u* value, res_u* mode) {
    const int code = static_cast<unsigned char>(v->name[1]);
    uint64_t id = 0;
    if (get_var_cbu(v, &id) < 0) return status();
    if (value == nullptr) return err_tvl(147, "%s", keyword(code));
    if (mode == nullptr) {
        switch (code) {
        case 74: return snapshot_reference(v, id, 1, value);
        case 75: return snapshot_reference(v, id, 2, value);
        case 76: return flag_state(value, cbu_snap_isenable(id, 1));
        case 78: return flag_state(value, cbu_snap_isenable(id, 2));
        case 81: return flag_state(value, cbu_accessor_isenabled(id, 2));
        case 89: return flag_state(value, cbu_accessor_isenabled(id, 1));
        case 85: return flag_state(value, cbu_is_readonly(id));
        case 86: return reference(value, id, id);
        case 87: {
            int32_t tick = 0;
            const int rc = cbu_get_updtick(id, &tick);
            if (rc < 0) return rc;
            value->type = TYP_INTEGER;
            value->int_val = tick;
            return 0;
        }
        default: return err_tvl(26, "Illegal snap variable token");
        }
    }
    const int rc = convlong(value);
    if (rc < 0) return rc;
    const int64_t given = value->int_val;
    if (cbu_issnap(id, 0) > 0) return err_tvl(147, "%s", keyword(code));
    if (code == 87) {
        // The range is checked at 64 bits before narrowing: 2147483648 gives error 50 instead of
        // turning into a negative tick.
        if (given < 0 || given > INT32_MAX) return err_tvl(50, "%s", keyword(code));
        return cbu_set_updtick(id, static_cast<int32_t>(given));
    }
    if (given != 0 && given != 1) return err_tvl(50, "%s", keyword(code));
    const bool on = given == 1;
    switch (code) {
    case 76: return switch_all(v, id, 1, on, cbu_snap_enable, cbu_snap_disable, 130, "snapshot");
    case 78: return switch_all(v, id, 2, on, cbu_snap_enable, cbu_snap_disable, 130, "syssnapshot");
    case 81:
        return switch_all(v, id, 2, on, cbu_accessor_enable, cbu_accessor_disable, 66,
                          "set_accessor");
    case 89:
        return switch_all(v, id, 1, on, cbu_accessor_enable, cbu_accessor_disable, 66,
                          "get_accessor");
    // Unlike the other switches, this one changes the instance alone and does not walk its
    // references.
    case 85: return set_readonly(id, on ? 1 : 0);
    default: return err_tvl(147, "%s", keyword(code));
    }
}
