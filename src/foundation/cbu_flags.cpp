// Instance-buffer flags, snapshots, update ticks, reference counts and the accessor stack.
#include <algorithm>
#include <cstring>

#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/log.h"

// Head of a singly linked list holding at most one node per id. cbu_stack_push puts new nodes in
// front and cbu_stack_pop unlinks them when level 1 is emptied.
s_cbustk* Stk = nullptr;

namespace {

using tvl::log::GENERAL;

int bad_id() { return err_tvl(26, "Inconsistent reference value"); }

// Flag bit of a type-1/type-2 switch, 0 for another type.
uint16_t type_bit(int type, uint16_t bit1, uint16_t bit2) {
    // The 0 has to be tested before it is used as a mask: has_flag answers 1 for an empty mask,
    // and set_flag would then change nothing and still return 0.
    return type == 1 ? bit1 : type == 2 ? bit2 : 0;
}

// Runs a flag function on any valid id, in use or not.
int on_valid(uint64_t id, cbu_flag_fn fn, uint16_t bits) {
    s_cbu* e = cbu_entry(id);
    return e ? fn(*e, bits) : bad_id();
}

// Same call as on_valid, except that the entry comes through withCbuUsed, so its check applies
// instead of the bare table lookup.
int on_used(uint64_t id, cbu_flag_fn fn, uint16_t bits) {
    return withCbuUsed(id, [&](s_cbu& e) { return fn(e, bits); });
}

int set_or_clear(s_cbu& e, uint16_t bits, int on) {
    return on ? set_flag(e, bits) : clear_flag(e, bits);
}

// Every type other than 1 selects snap2, so the type must be checked beforehand. The reference
// points into the entry and does not survive a move of the table by cbu_new.
uint64_t& snap_field(s_cbu& e, int type) { return type == 1 ? e.snap1 : e.snap2; }

// Clears the bit areas of a snapshot: the last bitsize bytes of its main data, and in each extent
// the bytes before its last byte, as many as that byte says (read signed).
int raz_bits(uint64_t snapshot) {
    s_cbu* s = cbu_entry(snapshot);
    if (s == nullptr) return err_tvl(26, "raz bit on inconsistant snaphsot");
    unsigned char* data = cbu_bu(snapshot);
    if (data == nullptr) return err_tvl(26, "raz bit on null snaphsot");
    size_t len = static_cast<size_t>(cbu_len(snapshot));
    // The cap keeps the start of the area inside the data. With len 100 and bitsize 8, bytes 92 to
    // 99 are cleared; a bitsize above len clears the whole buffer.
    size_t bits = std::min<size_t>(s->bitsize, len);
    std::memset(data + len - bits, 0, bits);
    int slots = cbu_max_ext(snapshot);
    for (int n = 1; n <= slots; ++n) {
        // Both are reset for each slot, so a slot for which cbu_extent fills in nothing is skipped
        // instead of reusing the previous extent.
        unsigned char* x = nullptr;
        uint32_t xlen = 0;
        cbu_extent(snapshot, n, &x, &xlen);
        if (x == nullptr || xlen == 0) continue;
        // Read as signed, a last byte of 128 or more turns negative and is skipped like 0, so at
        // most 127 bytes are cleared per extent.
        int area = static_cast<signed char>(x[xlen - 1]);
        if (area <= 0) continue;
        // For an extent of 10 bytes ending in the value 4, clear is min(4, 9) = 4: bytes 5 to 8
        // become zero and the count byte at 9 stays.
        size_t clear = std::min<size_t>(static_cast<size_t>(area), xlen - 1);
        std::memset(x + xlen - 1 - clear, 0, clear);
    }
    return 0;
}

s_cbustk* find_node(uint64_t id) {
    s_cbustk* node = Stk;
    while (node != nullptr && node->id != id) node = node->next;
    return node;
}

}  // namespace

// Answers 1 only when all bits of the mask are set. It shares its signature with set_flag and
// clear_flag so that each of the three can be passed as a cbu_flag_fn.
int has_flag(s_cbu& entry, uint16_t bits) { return (entry.flags & bits) == bits ? 1 : 0; }

int set_flag(s_cbu& entry, uint16_t bits) {
    if (!has_flag(entry, bits)) entry.flags |= bits;
    return 0;
}

int clear_flag(s_cbu& entry, uint16_t bits) {
    // The complement is computed as int after promotion; the cast brings the mask back to the 16
    // bits of the flags.
    if (has_flag(entry, bits)) entry.flags &= static_cast<uint16_t>(~bits);
    return 0;
}

int cbu_freeze(uint64_t id) { return on_used(id, set_flag, CBU_FROZEN); }
int cbu_is_freezed(uint64_t id) { return on_used(id, has_flag, CBU_FROZEN); }

int cbu_set_readonly(uint64_t id, int on) {
    return withCbuUsed(id, [on](s_cbu& e) { return set_or_clear(e, CBU_READONLY, on); });
}
int cbu_is_readonly(uint64_t id) { return on_used(id, has_flag, CBU_READONLY); }

// Common body of the three snapshot switches: fn decides whether the bit is set, cleared or read,
// and its result is handed back. These bits sit on the source buffer, unlike CBU_SNAP1 and
// CBU_SNAP2, which mark a buffer as being a snapshot.
int cbu_snapshot_operation(uint64_t id, int type, cbu_flag_fn fn) {
    return withCbuUsed(id, [&](s_cbu& e) {
        uint16_t bit = type_bit(type, CBU_SNAP1_ENABLED, CBU_SNAP2_ENABLED);
        if (bit == 0) return err_tvl(26, "cbu_snapshot_operation: illegal snapshot type");
        return fn(e, bit);
    });
}
int cbu_snap_enable(uint64_t id, int type) { return cbu_snapshot_operation(id, type, set_flag); }
int cbu_snap_disable(uint64_t id, int type) { return cbu_snapshot_operation(id, type, clear_flag); }
int cbu_snap_isenable(uint64_t id, int type) { return cbu_snapshot_operation(id, type, has_flag); }

// Works like cbu_snapshot_operation on the accessor bits; the result is 0 for set and clear, and 0
// or 1 for the query.
int cbu_accessor_operation(uint64_t id, int type, cbu_flag_fn fn) {
    return withCbuUsed(id, [&](s_cbu& e) {
        uint16_t bit = type_bit(type, CBU_ACC1_ENABLED, CBU_ACC2_ENABLED);
        if (bit == 0) return err_tvl(26, "cbu_accessor_operation: illegal accessor type");
        return fn(e, bit);
    });
}
int cbu_accessor_enable(uint64_t id, int type) {
    return cbu_accessor_operation(id, type, set_flag);
}
int cbu_accessor_disable(uint64_t id, int type) {
    return cbu_accessor_operation(id, type, clear_flag);
}
int cbu_accessor_isenabled(uint64_t id, int type) {
    return cbu_accessor_operation(id, type, has_flag);
}

int cbu_issnap(uint64_t id, int type) {
    return withCbuUsed(id, [type](s_cbu& e) {
        // Type 0 asks which kind the buffer is and gets 1, 2 or 0; types 1 and 2 ask a yes-or-no
        // question about that kind.
        if (type == 0) return has_flag(e, CBU_SNAP1) ? 1 : has_flag(e, CBU_SNAP2) ? 2 : 0;
        uint16_t bit = type_bit(type, CBU_SNAP1, CBU_SNAP2);
        if (bit == 0) return err_tvl(26, "cbu_issnap: illegal snap type");
        return has_flag(e, bit);
    });
}

int cbu_snap_free(uint64_t id, int type) {
    return withCbuUsed(id, [type](s_cbu& e) {
        if (type != 1 && type != 2) return err_tvl(26, "cbu_snap_free: illegal snapshot type");
        uint64_t& field = snap_field(e, type);
        if (field == 0) return 0;
        // The recorded id is cleared only after the free has succeeded, so a failed call leaves it
        // in place and can be repeated. Having no snapshot counts as success.
        int rc = cbu_free(field);
        if (rc < 0) return rc;
        field = 0;
        return 0;
    });
}

int cbu_set_updtick(uint64_t id, int32_t tick) {
    return withCbuUsed(id, [tick](s_cbu& e) {
        e.updtick = tick;
        return 0;
    });
}

int cbu_get_updtick(uint64_t id, int32_t* tick) {
    return withCbuUsed(id, [tick](s_cbu& e) {
        if (tick == nullptr) return err_tvl(26, "cbu_get_updtick: null pointer for updtick value");
        *tick = e.updtick;
        return 0;
    });
}

int cbu_deleted(uint64_t id) {
    // The epoch advances before the id is checked, so it moves even when the call ends in bad_id.
    ++Storage_epoch;
    return on_valid(id, set_flag, CBU_DELETED);
}
int cbu_undeleted(uint64_t id) { return on_valid(id, clear_flag, CBU_DELETED); }
int cbu_isdeleted(uint64_t id) { return on_valid(id, has_flag, CBU_DELETED); }

int cbu_set_noextent(uint64_t id, int on) {
    s_cbu* e = cbu_entry(id);
    // The lookup is repeated here instead of using on_valid because set_or_clear takes a third
    // argument and does not fit cbu_flag_fn.
    return e ? set_or_clear(*e, CBU_NOEXTENT, on) : bad_id();
}
int cbu_is_noextent(uint64_t id) { return on_valid(id, has_flag, CBU_NOEXTENT); }

int cbu_get_snapshot(const s_cbu& entry, int type, uint64_t* snapshot) {
    if (type != 1 && type != 2) return err_tvl(26, "cbu_snap_get: illegal snap type");
    // A null target is accepted and leaves only the type check. A stored value of 0 means that no
    // snapshot is recorded.
    if (snapshot != nullptr) *snapshot = type == 1 ? entry.snap1 : entry.snap2;
    return 0;
}

int cbu_snap_get(uint64_t id, int type, uint64_t* snapshot) {
    s_cbu* e = cbu_entry(id);
    return e ? cbu_get_snapshot(*e, type, snapshot) : bad_id();
}

int cbu_snap_refd(uint64_t id, int increment) {
    s_cbu* e = cbu_entry(id);
    if (e == nullptr) return bad_id();
    // Returns the new count, so an increment of 0 just reads it. With a count of 2 and an
    // increment of -3 the sum is -1, which is traced, stored as 0 and returned as 0.
    int32_t count = e->refcount + increment;
    if (count >= 0) return e->refcount = count;
    if (tvl::log::enabled(GENERAL))
        tvl::log::trace(GENERAL, "cbu_snap_refd %s increment:%i cbu_snpref:%i", cbu_log(id).c_str(),
                        increment, count);
    e->refcount = 0;
    return 0;
}

int cbu_updtick_recover(uint64_t id, int type) {
    s_cbu* e = cbu_entry(id);
    if (e == nullptr) return bad_id();
    uint64_t snap = 0;
    int rc = cbu_get_snapshot(*e, type, &snap);
    // Without a recorded snapshot rc is 0 and the update tick stays as it is.
    if (rc < 0 || snap == 0) return rc;
    s_cbu* s = cbu_entry(snap);
    if (s == nullptr) return bad_id();
    e->updtick = s->updtick;
    return 0;
}

int cbu_snap_create(uint64_t id, int type, uint64_t* snapshot) {
    s_cbu* e = cbu_entry(id);
    if (e == nullptr) return bad_id();
    // An entry that is not in use gives 0 and leaves *snapshot untouched.
    if (!(e->flags & CBU_USED)) return 0;
    uint64_t snap = 0;
    // cbu_new may move the table: entries are looked up again afterwards.
    int rc = cbu_new(e->mode, e->group, static_cast<uint32_t>(cbu_len(id)), &snap, nullptr);
    if (rc < 0) return rc;
    rc = cbu_copy(snap, id);
    if (rc < 0) return rc;
    e = cbu_entry(id);
    s_cbu* s = cbu_entry(snap);
    // The bit size must be on the snapshot's own entry, because raz_bits reads it from there
    // during a later cbu_snap_recover.
    s->bitsize = e->bitsize;
    s->objtype = e->objtype;
    s->cls = e->cls;
    s->updtick = e->updtick;
    if (tvl::log::enabled(GENERAL))
        tvl::log::trace(GENERAL, "create %s%s => %s", type == 1 ? "snapshot " : "system snapshot ",
                        cbu_log(id).c_str(), cbu_log(snap).c_str());
    // The type is checked only now, when the copy already exists, so an illegal type has to free
    // the new buffer before the error is returned.
    uint16_t bit = type_bit(type, CBU_SNAP1, CBU_SNAP2);
    if (bit == 0) {
        cbu_free(snap);
        return err_tvl(26, "cbu_snap_create, Illegal snapshot type");
    }
    // An older snapshot id of this type is replaced, not freed.
    snap_field(*e, type) = snap;
    // Sets the kind that cbu_issnap reports together with the read-only bit, once the content has
    // been copied.
    set_flag(*s, bit | CBU_READONLY);
    if (snapshot != nullptr) *snapshot = snap;
    return 0;
}

int cbu_snap_recover(uint64_t id, int type) {
    s_cbu* e = cbu_entry(id);
    if (e == nullptr) return bad_id();
    uint64_t snap = 0;
    int rc = cbu_get_snapshot(*e, type, &snap);
    if (rc < 0 || snap == 0) return rc;
    // A failed copy or a vanished snapshot stays recorded as the error; the result is 0.
    if (cbu_copy(id, snap) < 0) return 0;
    e = cbu_entry(id);
    s_cbu* s = cbu_entry(snap);
    if (e == nullptr || s == nullptr) {
        bad_id();
        return 0;
    }
    e->updtick = s->updtick;
    // The bit areas are cleared in the snapshot, not in the recovered buffer, and only after
    // cbu_copy has brought them back to id.
    rc = raz_bits(snap);
    return rc < 0 ? rc : 0;
}

int cbu_stack_push(uint64_t id, int type, void* accessor) {
    return withCbuUsed(id, [&](s_cbu& e) {
        if (type != 1 && type != 2) return err_tvl(26, "Illegal stack mod");
        s_cbustk* node = find_node(id);
        if (node == nullptr) {
            node = static_cast<s_cbustk*>(tvg_malloc(Grpcbu, sizeof(s_cbustk)));
            if (node == nullptr) return 0;
            *node = s_cbustk{id, nullptr, Stk};
            Stk = node;
        }
        // The stack can be null on a listed node when an earlier push got the node but not the
        // stack; the next push then tries the allocation again.
        if (node->stack == nullptr) {
            void* stack = tvg_malloc(Grpcbu, CBU_STACK_LEVELS * sizeof(s_cbulevel));
            if (stack == nullptr)
                return alloc_error(e.mode, -cbu_pending_code(), "cbu_stack_pusk/stack allocation");
            node->stack = static_cast<s_cbulevel*>(stack);
            std::fill_n(node->stack, CBU_STACK_LEVELS, s_cbulevel{});
            node->stack[0] = s_cbulevel{accessor, type};
            return 1;
        }
        // Level 64 never receives an accessor.
        for (int level = 1; level < CBU_STACK_LEVELS; ++level) {
            // Type 0 marks a free level, which is why only types 1 and 2 are accepted. With levels
            // 1 and 2 filled, a new accessor goes to stack[2] and 3 is returned; an accessor met
            // again with the same type returns 0.
            s_cbulevel& l = node->stack[level - 1];
            if (l.accessor == accessor && l.type == type) return 0;
            if (l.type == 0) {
                l = s_cbulevel{accessor, type};
                return level;
            }
        }
        return err_tvl(26, "Accessor stack overflow");
    });
}

// The level is the number cbu_stack_push returned, counted from 1. Popping level 1 releases the
// whole stack with whatever the higher levels still hold.
int cbu_stack_pop(uint64_t id, int level) {
    return withCbuUsed(id, [&](s_cbu&) {
        if (level < 1 || level > CBU_STACK_LEVELS)
            return err_tvl(26, "cbu_stack_pop/invalid stack level");
        s_cbustk* node = find_node(id);
        if (node == nullptr) return err_tvl(26, "cbu_stack_pop/no stack");
        if (node->stack == nullptr) return err_tvl(26, "cbu_stack_pop/null stack");
        node->stack[level - 1] = s_cbulevel{};
        if (level != 1) return 0;
        // Emptying level 1 ends the stack.
        if (tvg_memfree(Grpcbu, node->stack) < 0)
            return err_tvl(static_cast<int16_t>(cbu_pending_code()),
                           "cbu_stack_pop/free var stack");
        node->stack = nullptr;
        // Walking the links instead of the nodes treats the head like any other position. The loop
        // needs no null test because find_node has just found the node in this list.
        s_cbustk** link = &Stk;
        while (*link != node) link = &(*link)->next;
        *link = node->next;
        tvg_memfree(Grpcbu, node);
        return 0;
    });
}

int cbu_stack_last(uint64_t id, void** accessor) {
    return withCbuUsed(id, [&](s_cbu&) {
        void* last = nullptr;
        s_cbustk* node = find_node(id);
        // Stops at the first free level or after level 63, the last one a push can fill. Without a
        // node or a stack the result is a null accessor.
        for (int level = 1; node != nullptr && node->stack != nullptr && level < CBU_STACK_LEVELS;
             ++level) {
            const s_cbulevel& l = node->stack[level - 1];
            if (l.type == 0) break;
            last = l.accessor;
        }
        if (accessor != nullptr) *accessor = last;
        return 0;
    });
}

namespace {
// Points at the caller's variable, whose value is read at each find_inherit, so the variable must
// outlive its registration.
const uint32_t* Root_object_type = nullptr;
}  // namespace

const uint32_t* set_root_object_type(const uint32_t* type) {
    // The earlier pointer is returned so that a caller can put it back afterwards.
    const uint32_t* earlier = Root_object_type;
    Root_object_type = type;
    return earlier;
}

int find_inherit(uint32_t type, uint32_t expected) {
    // Only an expected type whose low six bits equal 32 can match: 96 (64 + 32) goes on to the
    // comparison, 97 gives 0 at once.
    if ((expected & 63) != 32) return 0;
    const uint32_t root = Root_object_type != nullptr ? *Root_object_type : 0;
    return type == expected || type == root ? 1 : 0;
}
