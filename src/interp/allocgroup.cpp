/*
 * Maps group names to instance memory groups and counts the live instances of each class in them.
 * A lookup by name makes the group on demand, and callers then count each instance in with
 * use_object. The freeing functions lower that count and the use of the class's program, release
 * the instance's parsed document, free the instance and finally try to dissolve the group. All of
 * them share All_tbl, indexed by the slot table that slot_row makes on first need. An instance
 * still referenced by a snapshot is only marked deleted; var_snap_free finishes the work when the
 * last reference goes.
 */
#include "interp/allocgroup.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "comm/instvar.h"
#include "comm/objreg.h"
#include "comm/slot.h"
#include "eval/calc.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "interp/cells.h"
#include "interp/heapdump.h"
#include "interp/value.h"
#include "interp/xchservices.h"
#include "store/toktab.h"
#include "values/varan.h"

s_all* All_tbl[ALL_ENTRIES + 1] = {};
int All_bsl = 0;
int Ngrpname = 1;

namespace {

constexpr tvl::log::channel TRACE = tvl::log::GENERAL;
constexpr int CODE_FREEGROUP = 246;

int located(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", "src/interp/allocgroup", line,
                   function);
}

// Turns an error that a callee has already recorded into a negative return value: Vstat1 wins over
// Errtvl, and 31 stands in when neither is set. With Vstat1 at 0 and Errtvl at 85 the result is
// -85.
int pending() { return Vstat1 != 0 ? -Vstat1 : (Errtvl != 0 ? -Errtvl : -31); }

// The row is remembered only once it has been made, so a failed attempt is repeated by the next
// caller.
int slot_row() {
    if (All_bsl != 0) return All_bsl;
    const int row = initSlot(ALL_ENTRIES, All_tbl, offsetof(s_all, name), -1,
                             offsetof(s_all, group));
    if (row < 0) return row;
    All_bsl = row;
    return row;
}

// The 8-byte key of a name: its first eight bytes, zero-padded.
s_abv key_of(const char* name) {
    // Only the first eight bytes count, so "ORDERS_2024" and "ORDERS_2025" designate the same
    // group "ORDERS_2".
    s_abv key{};
    for (int i = 0; i < ALL_NAME_MAX && name != nullptr && name[i] != 0; ++i)
        key.b[i] = static_cast<unsigned char>(name[i]);
    return key;
}

// Slot index of the named group, 0 when none (or minus an error of the slot row).
int find_group(const char* name) {
    const int row = slot_row();
    if (row < 0) return row;
    const s_abv key = key_of(name);
    return slotGet(row, &key);
}

grctx* program_of(int cls) {
    const s_cls* c = class_at(cls);
    return c != nullptr ? c->program : nullptr;
}

// Dissolves the group at index when its instance group holds nothing any more.
int dissolve(int index) {
    s_all* all = All_tbl[index];
    if (all == nullptr) return 0;
    // Every freeing path may call this after each instance: while the instance group is not empty,
    // the call succeeds and changes nothing.
    if (obj_tvg_siz(all->instances) != 0) return 0;
    // The record lies inside the memory group freed last, so the group number is saved first, and
    // the instance group is read from the record before that memory goes.
    const uint32_t memory = all->group;
    All_tbl[index] = nullptr;
    int rc = freeInstanceGroup(all->instances);
    if (rc >= 0) rc = tvg_free(memory);
    return rc;
}

// Releases one use of cls in the named group and one use of the class's program.
int release_use(const char* name, int cls) {
    // The class count is lowered first; if that fails, the program keeps its use.
    const int index = find_group(name);
    if (index < 0) return index;
    if (index == 0) return err_tvl(26, "Illegal abrevation group for use_object");
    if (All_tbl[index] == nullptr) return err_tvl(26, "Null allocation s_all for abreviation");
    const int rc = unuse_psus(All_tbl[index], cls);
    if (rc < 0) return rc;
    return obunus(program_of(cls));
}

// Gives the parser release the form of a callback, so that the group walk in free_all_object can
// apply it to the instances it frees.
int release_parsed(uint64_t id, int cls) { return interchange_ops::json_free_parser(id, cls); }

int group_of_instances(uint32_t instances) {
    for (int index = 1; index <= ALL_ENTRIES; ++index)
        if (All_tbl[index] != nullptr && All_tbl[index]->instances == instances) return index;
    return 0;
}

// The snapshot-freeing operation the reference walks apply.
[[maybe_unused]] const bool Snap_free_registered = (Snap_free_operation = var_snap_free, true);

}  // namespace

int ini_alloc_struct(uint32_t limit_kib) {
    const int row = slot_row();
    // The memory manager starts and the heap dump is registered even if the slot row failed; the
    // row's error then takes precedence in the result.
    const int rc = obj_ini_malloc(limit_kib);
    cbu_fndump(dump_heap);
    return row < 0 ? row : rc;
}

int getAllocGroupByName(const char* name, uint32_t* instances) {
    const int row = slot_row();
    if (row < 0) return row;
    const s_abv key = key_of(name);
    int index = slotGet(row, &key);
    if (index < 0) return index;
    // A slot whose record is still null counts as absent and goes through creation again.
    if (index > 0 && All_tbl[index] != nullptr) {
        *instances = All_tbl[index]->instances;
        return index;
    }
    index = slotReserve(row, &key);
    if (index < 0) return index;
    char label[ALL_NAME_MAX + 1] = {};
    std::memcpy(label, key.b, ALL_NAME_MAX);
    const uint32_t memory = tvg_get(nullptr, nullptr, tvg::CLASSES, label);
    if (memory == 0) return pending();
    uint32_t group = 1;
    // The default group, named by three spaces, uses the fixed instance group 1; other names get
    // an instance group of their own.
    if (std::memcmp(key.b, "   \0\0\0\0\0", ALL_NAME_MAX) != 0) {
        group = obj_tvg_get(nullptr, nullptr);
        if (group == 0) {
            tvg_free(memory);
            return err_tvl(static_cast<int16_t>(Vstat1 != 0 ? Vstat1 : 31),
                           "getAllocGroupByName failed to get a new group");
        }
    }
    auto* all = static_cast<s_all*>(tvg_malloc(memory, sizeof(s_all)));
    if (all == nullptr) {
        // The error is picked up before the cleanup calls can change it. Instance group 1 was not
        // made here, so it is not freed.
        const int rc = pending();
        if (group != 1) freeInstanceGroup(group);
        tvg_free(memory);
        return rc;
    }
    std::memset(all, 0, sizeof *all);
    all->group = memory;
    all->instances = group;
    all->marker = 1;
    std::memcpy(all->name, label, sizeof all->name);
    // The table entry is set only once the record is complete, so the failures above leave it
    // null.
    All_tbl[index] = all;
    *instances = group;
    return index;
}

int getNewAllocGroup(char* buffer, int size, uint32_t* instances) {
    *instances = 0;
    // Tries "#1", "#2" and so on from the shared counter until a name is free. If "#7" is taken,
    // find_group returns its slot, the instance group stays 0, and the loop goes on with "#8".
    int rc = 0;
    while (true) {
        std::snprintf(buffer, static_cast<size_t>(size), "#%d", Ngrpname);
        // "#9999999" fills the eight-byte key exactly; a longer number would be cut and collide
        // with an earlier name. The counter therefore stops there, and error 85 follows if that
        // name is taken too.
        const bool last = Ngrpname == NGRPNAME_LAST;
        rc = find_group(buffer);
        if (rc == 0) rc = getAllocGroupByName(buffer, instances);
        else if (rc > 0 && last) rc = err_tvl(85, "getNewAllocGroup");
        if (rc < 0) break;
        if (!last) ++Ngrpname;
        if (*instances != 0) return rc;
    }
    tvl::log::trace(TRACE, "getNewAllocGroup failed with %i", -rc);
    return rc;
}

int getAllocGroupName(uint32_t instances) { return group_of_instances(instances); }

int use_object(const char* name, int cls) {
    const int index = find_group(name);
    if (index < 0) return index;
    if (index == 0) return err_tvl(26, "Illegal abrevation group for use_object");
    s_all* all = All_tbl[index];
    if (all == nullptr) return err_tvl(26, "Null allocation s_all for abreviation");
    s_sus* use = all->used;
    while (use != nullptr && use->cls != cls) use = use->next;
    if (use == nullptr) {
        // Taken from the group's own memory, so dissolving the group also frees any use record
        // left in the list.
        use = static_cast<s_sus*>(tvg_malloc(all->group, sizeof(s_sus)));
        if (use == nullptr) return pending();
        *use = s_sus{cls, 0, 0, all->used};
        all->used = use;
    }
    ++use->count;
    return 0;
}

int unuse_psus(s_all* all, int cls) {
    if (all == nullptr) return err_tvl(26, "Null allocation struct");
    // Walks the links rather than the records, so the first record is unhooked in the same way as
    // one further down.
    s_sus** link = &all->used;
    while (*link != nullptr && (*link)->cls != cls) link = &(*link)->next;
    s_sus* use = *link;
    if (use == nullptr) return err_tvl(26, "No type found to decrement");
    // Tested before the decrement, so a count cannot drop below zero.
    if (use->count == 0) return err_tvl(26, "Inconsistant use struct value");
    if (--use->count == 0) {
        *link = use->next;
        tvg_memfree(all->group, use);
    }
    return 0;
}

int free_abv_buffer(const char* name, uint64_t id) {
    const int index = find_group(name);
    if (index <= 0 || All_tbl[index] == nullptr) return index < 0 ? index : 0;
    if (cbu_if(id) == 0) return located(133, __LINE__, "free_abv_buffer");
    // The instance must belong to the named group, otherwise the count of the wrong group would be
    // lowered.
    if (cbu_grp(id) != All_tbl[index]->instances) return located(157, __LINE__, "free_abv_buffer");
    const int references = cbu_snap_refd(id, 0);
    if (references < 0) return references;
    // The counts stay as they are here; var_snap_free lowers them when the last snapshot is freed.
    if (references != 0) return cbu_deleted(id);
    // The class has to be read while the instance still exists, because the releases below depend
    // on it.
    const int cls = class_of_instance(id);
    int rc = release_use(name, cls);
    // The instance's parsed document goes with it, as with the instances of a freed group.
    if (rc >= 0) rc = release_parsed(id, cls);
    if (rc < 0) return rc;
    rc = cbu_free(id);
    if (rc < 0) return rc;
    return dissolve(index);
}

int free_all_object(const char* name) {
    int index = find_group(name);
    if (index <= 0 || All_tbl[index] == nullptr) return index < 0 ? index : 0;
    const uint32_t instances = All_tbl[index]->instances;
    uint32_t cursor = 0;
    do {
        int cls = 0;
        // Each call moves the cursor on, and a cursor back at 0 ends the walk. A class of 0 means
        // that there is no use to release for this step.
        int rc = cbu_grp_free_next(instances, 2, release_parsed, &cursor, &cls);
        if (rc < 0) return rc;
        if (cls != 0) {
            rc = release_use(name, cls);
            if (rc < 0) return rc;
        }
    } while (cursor != 0);
    // The name is looked up again, so a group that has gone in the meantime ends the call with 0.
    index = find_group(name);
    if (index <= 0) return index;
    return dissolve(index);
}

int var_snap_free(uint64_t id, int type) {
    int rc = cbu_snap_free(id, type);
    if (rc < 0) return rc;
    rc = cbu_snap_refd(id, 0);
    // A positive result tells the caller that references remain; a negative one is an error.
    if (rc != 0) return rc;
    // An instance that was not marked deleted outlives its last snapshot.
    if (cbu_isdeleted(id) <= 0) return 0;
    // Only the instance is known here, not the group's name, so the group is found by scanning the
    // table.
    const int index = group_of_instances(cbu_grp(id));
    if (index == 0) return err_tvl(26, "Unable to find group of deleted object");
    const int cls = class_of_instance(id);
    rc = unuse_psus(All_tbl[index], cls);
    if (rc >= 0) rc = release_parsed(id, cls);
    if (rc >= 0) rc = cbu_free(id);
    if (rc >= 0) rc = dissolve(index);
    if (rc >= 0) rc = obunus(program_of(cls));
    return rc;
}

int freegroup_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "freegroup_i");
    if (cell == nullptr) return recorded();
    owned_value value;
    int rc = evalue(value.get(), program, cell->elt2);
    if (rc < 0) return rc;
    if (value.v.type != TYP_STRUCT) return err_tvl(10, "%s", recup_tok(3, CODE_FREEGROUP));
    const uint64_t id = value.v.obj_ref;
    // A null reference or an instance that no longer exists is no error: the statement does
    // nothing and execution goes on.
    if (id != 0 && cbu_if(id) != 0) {
        const int index = group_of_instances(cbu_grp(id));
        if (index != 0) {
            // The name passed lies in the record that this call may free; free_all_object uses it
            // for the last time just before dissolving the group.
            rc = free_all_object(All_tbl[index]->name);
            if (rc < 0) return rc;
        }
    }
    return cell->next;
}
