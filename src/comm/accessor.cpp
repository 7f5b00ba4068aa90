/*
 * Carries out reads, writes and resets of variables through accessor functions that share one
 * signature, the operation being told by which record pointers are null. For a property of an
 * instance, ioClassField works on the stored element, keeps the instance's snapshots and their
 * change marks, and goes through exec_accessor to run the property's GET or SET method by the
 * installed hook. A SET method reads the previous value from a temporary VOLDVAL variable backed
 * by the global Voldval, which is saved and restored around each run together with Vindex. A
 * reference parameter has no path of its own to storage: io_param finds its target and forwards
 * the operation there.
 */
#include "comm/accessor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/instvar.h"
#include "comm/varaccess.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "values/convert.h"
#include "values/layout.h"
#include "values/result.h"

tvl_accessor_fn pfTvlaccessor = nullptr;
res_u* Voldval = nullptr;
int16_t Vindex = 0;
uint8_t No_accessor = 0;
const char* const Accname[3] = {"", "GET", "SET"};

namespace {

constexpr const char* SOURCE = "src/accessor";
// Indexed by snapshot kind, 1 or 2; slot 0 is a filler.
const char* const SNAP_NAME[3] = {"", "SNAPSHT", "SNAPSYS"};

int internal(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", SOURCE, line, function);
}

// The positive code in Vstat1 becomes a negative status; with none recorded, -26 keeps a failure
// from being returned as 0, which callers take for success.
int status() { return Vstat1 != 0 ? -Vstat1 : -26; }

// The class's own descriptor of the property (the one the method stack records), or null.
varan* original(const varan* v) {
    // A return of 1 is required here, while reference_target refuses only 0.
    varan* found = nullptr;
    return test_var(v->class_index, v->name, &found) == 1 ? found : nullptr;
}

// The descriptor of the method running on the instance, null when none.
void* running(uint64_t id) {
    // Callers compare this pointer with the result of original(), so what is pushed on the stack
    // must be that same descriptor and not a copy.
    void* last = nullptr;
    cbu_stack_last(id, &last);
    return last;
}

bool flag_of(uint64_t id, uint16_t flag) {
    const s_cbu* e = cbu_entry(id);
    return e != nullptr && (e->flags & flag) != 0;
}

// The stored element, read or written without the accessor.
int load(varan* v, const int16_t* ind, int n, res_u* out) {
    uint64_t holder = 0;
    unsigned char* at = recup_var(v, ind, n, 'r', &holder);
    if (at == nullptr) return status();
    return vad2rs(out, at, holder, v->type, v->length, Class[v->class_index]->storage_flags);
}
int store(varan* v, const int16_t* ind, int n, res_u* value) {
    uint64_t holder = 0;
    unsigned char* at = recup_var(v, ind, n, 'w', &holder);
    if (at == nullptr) return status();
    return rs2vad(at, holder, v->type, v->length, value, Class[v->class_index]->storage_flags);
}

// Runs a method with the instance made read-only (or writable for GET), the flag put back after.
int run_method(varan* v, const int16_t* ind, uint64_t id, int kind, res_u* previous) {
    // While a SET method runs, refuse_readonly turns down writes to the instance's other
    // properties with error 147; the method can still write its own property. A GET method may
    // write even when the instance was read-only before. A negative answer from cbu_is_readonly is
    // put back as writable.
    const int was = cbu_is_readonly(id);
    cbu_set_readonly(id, kind == 2 ? 1 : 0);
    const int rc = exec_accessor(v, ind, id, kind, previous);
    cbu_set_readonly(id, was > 0 ? 1 : 0);
    return rc;
}

// The instance's snapshot of the kind, created when missing; 0 and *snap = 0 when none.
int snapshot_of(int cls, uint64_t id, int kind, const char* mode_name, uint64_t* snap) {
    *snap = 0;
    // An existing snapshot is returned as it is; var_snap_refd runs for a newly created one only.
    int rc = cbu_snap_get(id, kind, snap);
    if (rc < 0) return rc;
    if (*snap != 0) return 0;
    tvl::log::trace(tvl::log::GENERAL, "ioClassField mode:%s cbu_snap_create(%s)", mode_name,
                    SNAP_NAME[kind]);
    rc = cbu_snap_create(id, kind, snap);
    if (rc < 0) return rc;
    return var_snap_refd(cls, *snap, 1);
}

// The "changed" byte of an instance (after its class's values), or null when it has none.
unsigned char* changed_byte(const s_cls* c, uint64_t id) {
    unsigned char* base = cbu_bu(id);
    // The byte exists only when the instance is longer than its class's values: with used = 40, a
    // length of 40 gives null and a length of 41 gives the byte at offset 40.
    if (c == nullptr || base == nullptr || cbu_len(id) <= c->used) return nullptr;
    return base + c->used;
}

// Sets the element's change bits (all of the variable's for n = 0) in the snapshot, and its
// "changed" byte when still 0: to 1, or, for an object reference written with an instance
// (value not null), to bit 0 of that instance's own "changed" byte.
void mark_changed(varan* v, const int16_t* ind, int n, uint64_t snap, const res_u* value) {
    // setvbit finds its instance through the descriptor, so the descriptor is pointed at the
    // snapshot for the call and then put back; otherwise the bits would not land in the snapshot.
    const uint64_t saved = v->instance;
    v->instance = snap;
    setvbit(v, n > 0 ? n : -1, n > 0 ? ind : nullptr);
    v->instance = saved;
    unsigned char* changed = changed_byte(class_at(v->class_index), snap);
    // A byte already set is kept, so a later write cannot lower it to 0.
    if (changed == nullptr || *changed != 0) return;
    unsigned char mark = 1;
    if (value != nullptr && isClassType(static_cast<uint16_t>(v->type)) && value->obj_ref != 0) {
        const uint64_t target = value->obj_ref;
        const unsigned char* referenced =
            changed_byte(class_at(class_of_instance(target)), target);
        // A referenced byte of 3 gives 1 and one of 2 gives 0; an instance without the byte also
        // gives 0.
        mark = referenced != nullptr ? (*referenced & 1) : 0;
    }
    *changed = mark;
}

// The snapshots enabled on the instance, created when missing.
int enabled_snapshots(int cls, uint64_t id, const char* mode_name, uint64_t (&snaps)[2]) {
    // Kind 1 goes to snaps[0] and kind 2 to snaps[1], with 0 for a kind that is not enabled. After
    // an error the later slot may be unset, so callers must return without reading the array.
    for (int kind = 1; kind <= 2; ++kind) {
        snaps[kind - 1] = 0;
        if (cbu_snap_isenable(id, kind) <= 0) continue;
        const int rc = snapshot_of(cls, id, kind, mode_name, &snaps[kind - 1]);
        if (rc < 0) return rc;
    }
    return 0;
}

}  // namespace

void setPfTvlaccessor(tvl_accessor_fn fn) { pfTvlaccessor = fn; }

char get_io_mode(const res_u* value, const res_u* mode) {
    // The value is tested first, so a mode record without a value is still a reset; ioClassField
    // uses that record for the previous value.
    if (value == nullptr) return 'z';
    return mode != nullptr ? 'w' : 'r';
}

int exec_accessor(varan* v, const int16_t* ind, uint64_t instance, int kind, res_u* previous) {
    // Bit 1 of the flags stands for GET and bit 2 for SET. A property without the requested method
    // is a success, not an error. The range test also stops a kind of 3, which would match either
    // bit.
    if ((v->accessor_flags & kind) == 0 || kind < 1 || kind > 2) return 0;
    const uint32_t group = tvg_get(nullptr, nullptr, 0, "exec_accessor");
    if (group == 0) {
        // The code is taken before raz_err and then reported again with this function's message.
        const int code = Vstat1 != 0 ? Vstat1 : 31;
        raz_err();
        return err_tvl(static_cast<int16_t>(code), "Finding group in Accessor execution");
    }
    int temporary = 0;
    param params[2] = {};
    // Once the temporary class exists, free_class replaces tvg_free on the group. Every later exit
    // must call this exactly once.
    auto release = [&] {
        if (temporary > 0) free_class(temporary);
        else tvg_free(group);
    };
    if (kind == 2) {
        temporary = gen_class(group, "L", 8, 0, 2, 0, 0);
        if (temporary < 0) {
            tvg_free(group);
            return temporary;
        }
        // No storage of its own: every access goes through io_oldval_accessor.
        int rc = cre_vet(temporary, "VOLDVAL", v->type, v->length, 1, nullptr, io_oldval_accessor);
        varan* old = rc >= 0 ? cher_var(temporary, "VOLDVAL") : nullptr;
        if (old == nullptr) {
            rc = rc < 0 ? rc : status();
            release();
            return rc;
        }
        params[0] = param{old, 1, 0, 1, {1}, {1}, 0, {}};
    }
    char method[VAR_NAME_MAX + 8];
    // For a property named Total and kind 2 this gives "Total.SET". The 8 spare bytes hold the
    // dot, the three-letter suffix and the terminating zero.
    std::snprintf(method, sizeof method, "%s.%s", v->name, Accname[kind]);
    uint64_t link = 0;
    getvbf(v->class_index, &link);
    // The class's own descriptor is pushed rather than v, because running() is compared with it by
    // address to recognise a method that touches its own property.
    varan* self = original(v);
    if (self == nullptr) {
        release();
        return err_tvl(26, "exec_accessor, unknown original");
    }
    const int level = cbu_stack_push(instance, kind, self);
    // A level of 0 means the push was refused and becomes error 149; a negative level is already a
    // status. Nothing has been pushed in either case, so no pop is due.
    if (level <= 0) {
        release();
        return level < 0 ? level : err_tvl(149, "%.64s", v->name);
    }
    // A method may touch another property and so start a nested run, which overwrites both
    // globals; the saved values give the outer method its own back.
    res_u* saved_old = Voldval;
    const int16_t saved_index = Vindex;
    Vindex = ind != nullptr ? ind[0] : 0;
    Voldval = previous;
    tvl::result result{};
    int rc = 0;
    // Without a hook rc stays 0 and the run counts as done.
    if (pfTvlaccessor != nullptr)
        rc = pfTvlaccessor(method, v->class_index, temporary > 0 ? temporary : 0,
                           temporary > 0 ? params : nullptr, reinterpret_cast<res_u*>(&result),
                           instance, link);
    Voldval = saved_old;
    Vindex = saved_index;
    cbu_stack_pop(instance, level);
    // The method's result is dropped: a GET method acts through what it leaves in the element,
    // which ioClassField loads afterwards.
    result.releaseGroup();
    release();
    return rc > 0 ? 0 : rc;
}

int io_oldval_accessor(varan* /*v*/, int16_t* /*ind*/, int /*n*/, res_u* value, res_u* mode) {
    // With no previous value, a read succeeds and leaves the caller's record untouched.
    if (get_io_mode(value, mode) != 'r' || Voldval == nullptr) return 0;
    return rescpy(value, Voldval) < 0 ? status() : 0;
}

namespace {

// The target of one reference and its reference-table entry, or null after error 70.
varan* reference_target(varan* v, varan** entry) {
    s_cls* c = class_at(v->class_index);
    // References are numbered from 1 up to and including ref_count; io_param has already refused
    // 0.
    if (c == nullptr || c->refs == nullptr || v->ref > c->ref_count) {
        err_tvl(70, "%.64s", v->name);
        return nullptr;
    }
    *entry = &c->refs[v->ref];
    // The target is looked up again by name, since the recorded entry may no longer describe it. A
    // differing descriptor is still accepted when type, length and number of dimensions agree, so
    // a one-dimensional entry is refused once the variable has two dimensions.
    varan* target = nullptr;
    if (test_var((*entry)->class_index, (*entry)->name, &target) == 0 ||
        (varancmp(target, *entry) != 0 &&
         (target->type != (*entry)->type || target->length != (*entry)->length ||
          target->ndim != (*entry)->ndim))) {
        err_tvl(70, "%.64s", v->name);
        return nullptr;
    }
    return target;
}

// Resets one element of the target through its accessor, or plainly.
int reset_element(varan* target, int16_t* at, int count) {
    // Two null records make get_io_mode answer 'z' in the target's accessor.
    if (target->accessor != nullptr) return target->accessor(target, at, count, nullptr, nullptr);
    return raz_var(target, at, count);
}

// Resets every element of the covered part, first index fastest.
int reset_covered(varan* v, varan* entry, varan* target) {
    int16_t lows[4] = {}, sizes[4] = {};
    int count = 0;
    int rc = io_filind(v, entry, nullptr, 0, lows, sizes, &count);
    if (rc < 0) return rc;
    if (dynamic_or_static(target) == 1) {
        int16_t used_sizes[4] = {}, used_lows[4] = {};
        rc = give_vrange(target, used_sizes, used_lows, count, 1);
        if (rc < 0) return rc;
        // Cuts the first dimension to the range in use. With a covered part of 10 from index 3 and
        // a used range of 6 from index 1, 1 + 6 - 3 leaves 4 elements, 3 to 6. A part wholly past
        // the range gives zero or less and ends just below.
        sizes[0] = static_cast<int16_t>(std::min<int>(sizes[0], used_lows[0] + used_sizes[0] - lows[0]));
    }
    for (int d = 0; d < count; ++d)
        if (sizes[d] <= 0) return 0;
    int16_t at[4];
    std::copy(lows, lows + 4, at);
    // Counts like an odometer: lows 1,1 with sizes 2,2 visit (1,1), (2,1), (1,2), (2,2), and the
    // carry out of the last dimension ends the loop. With count 0 the target is reset once.
    for (;;) {
        rc = reset_element(target, at, count);
        if (rc < 0) return rc;
        int d = 0;
        for (; d < count; ++d) {
            if (++at[d] < lows[d] + sizes[d]) break;
            at[d] = lows[d];
        }
        if (d == count) return 0;
    }
}

}  // namespace

int io_param(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    if (v->ref == 0) return err_tvl(26, "io_param");
    varan* entry = nullptr;
    varan* target = reference_target(v, &entry);
    if (target == nullptr) return status();
    // The target's descriptor is shared, so its instance is replaced only for this operation;
    // every path below must reach the line that puts it back.
    const uint64_t saved = target->instance;
    target->instance = entry->instance;
    const char m = get_io_mode(value, mode);
    int16_t at[4] = {};
    int count = 0;
    int rc = 0;
    if (m == 'z' && n == 0) {
        rc = reset_covered(v, entry, target);
    } else {
        rc = io_filind(v, entry, ind, n > 0, at, nullptr, &count);
        if (rc >= 0) {
            if (m == 'w') {
                rc = assign(target, at, count, value);
            } else if (m == 'r') {
                rc = get_value(target, at, count, value);
                // A structure read through the reference carries the type declared for the
                // reference, not the target's.
                if (rc >= 0 && value->type == TYP_STRUCT) value->obj_type = v->type;
            } else {
                rc = reset_element(target, at, count);
            }
        }
    }
    target->instance = saved;
    if (rc >= 0) return rc;
    raz_err();
    return err_tvl(static_cast<int16_t>(-rc), "%.64s", v->name);
}

namespace {

// An instance holds a field without dimensions as its one element: named without an index it is
// that element, whose index goes to only.
void one_element(const varan* v, int16_t*& ind, int& n, int16_t* only) {
    // For a field with low bound 1, an empty index becomes {1} with n = 1. The array belongs to
    // the caller because ind points into it after the return.
    if (n != 0 || v->ndim != 1 || v->dim != 1) return;
    only[0] = v->low;
    ind = only;
    n = 1;
}

// The instance holding the property, or error 133.
int instance_of(varan* v, uint64_t* id) {
    if (get_var_cbu(v, id) < 0 || cbu_bu(*id) == nullptr) {
        raz_err();
        return err_tvl(133, "%.64s", v->name);
    }
    return 0;
}

// A snapshot (155) and a frozen instance (152) are never changed; a reset (m 'z') names the
// place of its refusal.
int refuse_change(const varan* v, uint64_t id, char m) {
    // Tested before the frozen flag, so an instance with both flags reports 155.
    if (flag_of(id, CBU_SNAP1) || flag_of(id, CBU_SNAP2)) {
        if (m == 'z') return internal(155, __LINE__, "ioClassField");
        return err_tvl(155, "ioClassField %.64s Cbu[%lx]:%llx is a snapshot", v->name,
                       static_cast<unsigned long>(id >> 32), static_cast<unsigned long long>(id));
    }
    if (flag_of(id, CBU_FROZEN)) {
        if (m == 'z') return internal(152, __LINE__, "ioClassField");
        return err_tvl(152, "ioClassField %.64s is frozen", v->name);
    }
    return 0;
}

// A read-only instance is written by the property's own method only (else error 147); whether
// that method is the one running goes to *from_method.
int refuse_readonly(varan* v, uint64_t id, bool* from_method) {
    // On error 26 *from_method is not set, so callers must test the status first.
    varan* self = original(v);
    if (self == nullptr) return err_tvl(26, "ioClassField(write), unknown original");
    *from_method = running(id) == self;
    if (cbu_is_readonly(id) > 0 && !*from_method) return err_tvl(147, "%.64s", v->name);
    return 0;
}

}  // namespace

// Reads run the GET method before loading; writes store first and run the SET method afterwards,
// so that method finds the new value in the element and the previous one in VOLDVAL.
int ioClassField(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    int16_t only[1];
    one_element(v, ind, n, only);
    uint64_t id = 0;
    int refused = instance_of(v, &id);
    if (refused < 0) return refused;
    const char m = get_io_mode(value, mode);
    if (m == 'r') {
        if (cbu_accessor_isenabled(id, 1) > 0 && No_accessor == 0) {
            varan* self = original(v);
            if (self == nullptr) return err_tvl(26, "ioClassField(read), unknown original");
            // A method reading its own property gets the stored element; running GET again here
            // would recurse.
            if (running(id) != self) {
                const int rc = run_method(v, ind, id, 1, nullptr);
                if (rc < 0) return rc;
            }
        }
        const int rc = load(v, ind, n, value);
        if (rc < 0) return rc;
        // A snapshot shows, in place of a referenced instance, that instance's snapshot.
        const int kind = isClassType(static_cast<uint16_t>(v->type)) ? cbu_issnap(id, 0) : 0;
        if (kind <= 0 || value->type != TYP_STRUCT || value->obj_ref == 0) return 0;
        uint64_t snap = 0;
        const int made = snapshot_of(class_of_instance(value->obj_ref), value->obj_ref, kind,
                                     "read", &snap);
        if (made < 0) return made;
        value->obj_ref = snap;
        return 0;
    }
    refused = refuse_change(v, id, m);
    if (refused < 0) return refused;
    const bool set_enabled = cbu_accessor_isenabled(id, 2) > 0 && No_accessor == 0;
    if (m == 'w') {
        bool from_method = false;
        int rc = refuse_readonly(v, id, &from_method);
        if (rc < 0) return rc;
        uint64_t snaps[2];
        // The snapshots must exist before the store, or a newly created one would already hold the
        // new value.
        rc = enabled_snapshots(v->class_index, id, "write", snaps);
        if (rc < 0) return rc;
        // Type 0 means the caller gave no previous value, so it is loaded while the element still
        // holds it; a value already supplied is used as given.
        if (mode->type == 0) {
            rc = load(v, ind, n, mode);
            if (rc < 0) return rc;
        }
        rc = store(v, ind, n, value);
        if (rc < 0) return rc;
        tvl::result before(mode), after(value);
        int order = 0;
        // A comparison that fails counts as a change, so SET still runs; raz_err then clears the
        // error it left.
        const bool changed = cmp_exp(reinterpret_cast<res_u*>(&before),
                                     reinterpret_cast<res_u*>(&after), &order) < 0 || order != 0;
        before.releaseGroup();
        after.releaseGroup();
        raz_err();
        // The marks record the write itself and are set even when the new value equals the old.
        for (uint64_t snap : snaps)
            if (snap != 0) mark_changed(v, ind, n, snap, value);
        // Writing an equal value does not run SET, nor does a write made by the property's own
        // method, which would otherwise start itself again.
        if (changed && set_enabled && !from_method) {
            rc = run_method(v, ind, id, 2, mode);
            // Error 149 means SET could not start because a method was already running on the
            // instance, so the previous value is stored back. After other errors the new value
            // stays.
            if (rc == -149) store(v, ind, n, mode);
            if (rc < 0) return rc;
        }
        return 0;
    }
    if (set_enabled && mode != nullptr && mode->type == 0) load(v, ind, n, mode);
    // With the accessor lifted, raz_var clears the storage itself instead of coming back here. It
    // is restored before the status is tested, so a failure also leaves the descriptor complete.
    const var_accessor saved = v->accessor;
    v->accessor = nullptr;
    int rc = raz_var(v, ind, n);
    v->accessor = saved;
    if (rc < 0) return rc;
    if (dynamic_or_static(v) == 0) {
        uint64_t snaps[2];
        rc = enabled_snapshots(v->class_index, id, "raz", snaps);
        if (rc < 0) return rc;
        for (uint64_t snap : snaps)
            if (snap != 0) mark_changed(v, ind, n, snap, nullptr);
    }
    // Unlike a write, a reset runs SET without comparing values, even for an element that was
    // already empty.
    if (set_enabled) return run_method(v, ind, id, 2, mode);
    return 0;
}

int append_class_field(varan* v, int16_t* ind, int n, const char16_t* units, size_t count) {
    // The mask 3 covers both the GET bit (1) and the SET bit (2).
    if ((v->accessor_flags & 3) != 0) return err_tvl(26, "append_class_field");
    int16_t only[1];
    one_element(v, ind, n, only);
    uint64_t id = 0;
    int rc = instance_of(v, &id);
    // Each check runs only if the one before passed, so the first refusal is the one returned.
    // Passing 'w' gives the refusals of a write, which name the property.
    if (rc >= 0) rc = refuse_change(v, id, 'w');
    bool from_method = false;
    if (rc >= 0) rc = refuse_readonly(v, id, &from_method);
    // The snapshots keep the text as it was: they are taken before it grows.
    uint64_t snaps[2] = {};
    if (rc >= 0) rc = enabled_snapshots(v->class_index, id, "write", snaps);
    if (rc < 0) return rc;
    uint64_t holder = 0;
    unsigned char* at = recup_var(v, ind, n, 'w', &holder);
    if (at == nullptr) return status();
    rc = append_vad(at, holder, v->type, v->length, units, count,
                    Class[v->class_index]->storage_flags);
    if (rc < 0) return rc;
    // No value is passed, so a "changed" byte still at 0 becomes 1.
    for (uint64_t snap : snaps)
        if (snap != 0) mark_changed(v, ind, n, snap, nullptr);
    return rc;
}

// Reads the stored element directly, without GET methods or snapshots, and decodes it with storage
// flags 0 instead of those of the class.
int io_chpstc_read(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    const char m = get_io_mode(value, mode);
    uint64_t holder = 0;
    unsigned char* at = recup_var(v, ind, n, m, &holder);
    if (at == nullptr) return status();
    if (m == 'w') return err_tvl(26, "Write mode on io_chpstc_read");
    if (m == 'z') return err_tvl(26, "Raz mode on io_chpstc_read");
    return vad2rs(value, at, holder, v->type, v->length, 0);
}
