/*
 * Accounts for memory by group in two managers, STANDARD and INSTANCE, each with its own slot
 * table, byte limit and running total. A group's id carries its slot in the low bits and grows at
 * each free, so old ids stop matching. ini_malloc or obj_ini_malloc has to set up a manager before
 * groups are taken from it. An allocation that would pass the limit goes through try_get to the
 * manager's free-memory callback, which releases unkept groups by way of tvg_free or
 * freeInstanceGroup. Storage_epoch moves when storage that kept addresses may point into goes
 * away.
 */
#include "foundation/memgroup.h"

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/signal.h"
#include "foundation/strings.h"

namespace {

// Slot 5 has the ids 5, 32773, 65541 and so on: the low 15 bits still give the slot while the id
// itself differs after each free.
constexpr uint32_t ID_STEP = 32768;  // added to a slot's id each time its group is freed
constexpr int FIRST_AUTO_SLOT = 3;   // automatic freeing never touches slots 0 to 2

// Called at the end of tvg_free with the handle the group held in fic; null means nobody is told.
tvf_free_fn tvf_free_hook = nullptr;

// Copies at most 255 characters of a group name.
void set_name(s_grp& g, const char* name) {
    tvlcopn(g.name, name, 256);
}

// A group that automatic freeing may take.
bool is_candidate(const tvg::memory& m, int slot) {
    // getGroup hands groups out with TVG_KEPT set, so a group becomes a candidate only after its
    // keep flag is taken off. A lock does not protect it.
    const s_grp& g = m.groups[slot];
    return (g.flags & TVG_INUSE) && !(g.flags & TVG_KEPT) && m.isReleasable(slot);
}

// Shared body of the free-memory callbacks.
//  missing == 0: free every candidate of slots 3 to 32767; 1 when at least one was freed.
//  missing > 0: free candidates one by one until `missing` bytes are gone; 1 when they are.
int free_memory(tvg::memory& m, uint32_t missing) {
    // Zero asks for a general clean-up, not for a number of bytes; a group whose release fails is
    // simply passed over.
    if (missing == 0) {
        int freed = 0;
        for (int slot = FIRST_AUTO_SLOT; slot < m.touchedSlots; ++slot)
            if (is_candidate(m, slot) && m.freeGroupById(m.groups[slot].id) >= 0) freed = 1;
        return freed;
    }
    int64_t still = missing;
    uint32_t failed = 0;  // only ids above the last one whose release failed are considered
    for (;;) {
        int best = 0;
        for (int slot = 0; slot < m.touchedSlots; ++slot) {
            const s_grp& g = m.groups[slot];
            if (g.id <= failed || !is_candidate(m, slot)) continue;
            if (best == 0) {
                best = slot;
                continue;
            }
            const s_grp& b = m.groups[best];
            // With 100 bytes missing and groups (id 10, 30 bytes), (11, 150), (12, 120), (9, 200)
            // met in that order, the choice goes from 10 to 11, stays there at 12, and ends on 9.
            // If no group is large enough, the largest is taken.
            if (b.used < still) {
                if (g.used > b.used) best = slot;  // grow towards the bytes missing
            } else if (g.used >= still && g.id < b.id) {
                best = slot;  // large enough: the smaller id wins
            }
        }
        if (best == 0) return 0;
        // Id and size are saved first, because a successful release moves the id on and sets used
        // to zero.
        const uint32_t id = m.groups[best].id;
        const int64_t size = m.groups[best].used;
        if (m.freeGroupById(id) < 0) {
            // Raising the bound keeps the loop from picking the same group for ever; candidates
            // with smaller ids are also left out for the rest of this call.
            failed = id;
            continue;
        }
        if (size >= still) return 1;
        // With 100 bytes missing, a group of 60 leaves 40 for the next pass to find.
        still -= size;
    }
}

}  // namespace

namespace tvg {

// calloc leaves every record blank, which getGroup relies on when it hands out a slot for the
// first time.
memory::memory(const char* manager_name, tvg_freemem_fn free_mem, int (*free_group)(uint32_t))
    : table_(static_cast<s_grp*>(std::calloc(TVG_SLOTS, sizeof(s_grp)))),
      freeMem(free_mem),
      name(manager_name),
      freeGroupById(free_group) {
    if (table_ == nullptr) throw std::bad_alloc();
    groups = std::span<s_grp>(table_.get(), TVG_SLOTS);
}

memory::~memory() {
    // Segments still chained to their groups go with the manager; blocks go with the derived class.
    for (s_grp& g : groups.first(static_cast<size_t>(touchedSlots))) {
        for (ss_sgm* s = g.sgm; s != nullptr;) {
            // The link is read before the delete, since it lives in the segment being destroyed.
            ss_sgm* next = s->next;
            delete s;
            s = next;
        }
        g.sgm = nullptr;
    }
}

void memory::iniGroup() {
    // Every slot's id becomes its number and the free list holds slots 2 to 32767 in order. Only
    // the slots used so far hold anything to reset; the others get their id when first handed
    // out, and the free list runs through them implicitly (see freshSlot).
    for (int slot = 0; slot < touchedSlots; ++slot) {
        groups[slot].id = static_cast<uint32_t>(slot);
        groups[slot].next = -1;
    }
    // Slots 0 and 1 are reserved: being in use and kept, and below the start of the free list,
    // they are neither handed out nor freed automatically. Slot 0 also serves as the answer for no
    // group.
    for (int slot : {0, 1}) {
        groups[slot].id = static_cast<uint32_t>(slot);
        groups[slot].flags = TVG_INUSE | TVG_KEPT;
    }
    touchedSlots = std::max(touchedSlots, 2);
    // firstFree equal to freshSlot means that the list has reached its implicit part, where slots
    // follow each other by number and next is not read.
    freshSlot = 2;
    firstFree = 2;
    debug_message("iniGroup", "MAXGRP:%d", TVG_SLOTS);
}

// The limit can only grow: 64 gives 65536 bytes, the same value again does nothing, and a smaller
// one is refused with error 50.
int memory::setMaxMemory(uint32_t limit_kib) {
    const uint32_t bytes = limit_kib << 10;  // wraps at 4 GiB
    debug_message("setMaxMemory", "size = %u", bytes);
    if (bytes == limit) return 0;
    if (bytes < limit)
        return err_tvl(50, "Cannot change max %s memory usage to %u (current value : %u)", name,
                       bytes, limit);
    if (tvl::log::enabled(tvl::log::MEMORY))
        tvl::log::trace(tvl::log::MEMORY, "%s;%u;%u", name, limit, bytes);
    limit = bytes;
    return 0;
}

// Takes the head of the free list and returns the group's id, or 0 when no slot can be had.
uint32_t memory::getGroup(tvg_release_fn release, tvg_releasable_fn releasable, uint8_t category,
                          const char* group_name) {
    // A successful freeGroup puts the released slot back on the list through freeGroupById, which
    // is why firstFree is tested a second time.
    if (firstFree < 0) freeGroup();
    if (firstFree < 0) {
        debug_message("getGroup", "no more memory available");
        err_tvl(31, "%s:%d.%s", "src/GroupManagement", __LINE__, "getGroup");
        return 0;
    }
    const int slot = firstFree;
    s_grp& g = groups[slot];
    // After iniGroup the first call takes slot 2 and moves both markers to 3. If slot 2 is then
    // freed, its next is 3: the following call reuses 2 by the other branch, and the one after it
    // comes back here for 3.
    if (slot == freshSlot) {
        // First use since iniGroup; the list goes on with the next slot. A record never used
        // before is still blank: its id becomes its number, as iniGroup does for the others.
        if (slot >= touchedSlots) g.id = static_cast<uint32_t>(slot);
        freshSlot = slot + 1;
        firstFree = freshSlot < TVG_SLOTS ? freshSlot : -1;
        touchedSlots = std::max(touchedSlots, slot + 1);
    } else {
        firstFree = g.next;
    }
    g.next = -1;
    // The assignment also clears what an earlier owner left, such as a lock. Starting as kept
    // shields the new group from automatic freeing while its owner fills it.
    g.flags = TVG_INUSE | TVG_KEPT;
    g.used = 0;
    g.release = release;
    g.releasable = releasable;
    // Without a category or name the slot keeps its former ones; obj_tvg_di can set them later.
    if (category != NO_CATEGORY) g.category = category;
    if (group_name != nullptr) set_name(g, group_name);
    return g.id;
}

// Frees one candidate to regain a slot, whatever its size, and returns that slot, or 0 when none
// could be freed.
int memory::freeGroup() {
    bool have_floor = false;
    uint32_t floor = 0;  // after a failed release only larger ids are considered
    for (;;) {
        int best = 0;
        for (int slot = FIRST_AUTO_SLOT; slot < touchedSlots; ++slot) {
            const s_grp& g = groups[slot];
            if ((have_floor && g.id <= floor) || !is_candidate(*this, slot)) continue;
            // The smallest id wins, so slot 9 with id 9 goes before slot 4 with id 32772, which
            // has already been freed once.
            if (best == 0 || g.id < groups[best].id) {
                best = slot;
                debug_message("freeGroup", "{%d,%d} can be released", slot, g.id);
            }
        }
        if (best == 0) break;
        const uint32_t id = groups[best].id;
        if (freeGroupById(id) >= 0) {
            debug_message("freeGroup", "found group %d", best);
            return best;
        }
        // The refused group and those with smaller ids drop out, so each further pass has fewer
        // candidates and the search ends.
        have_floor = true;
        floor = id;
    }
    debug_message("freeGroup", "no group available !");
    // The dump comes before the signal so that the table is written out while the process still
    // runs.
    if (dumpWhenExhausted) {
        tvg_dump();
        sisignal(SIGTERM);
    }
    return 0;
}

// A group that is not live counts as not locked.
bool memory::isGroupLocked(uint32_t id) const {
    const int slot = getGroupSlot(id);
    return slot != 0 && (groups[slot].flags & TVG_LOCKED);
}

// A group without a callback can always be released; otherwise the callback decides, and it is
// given the id, not the slot.
bool memory::isReleasable(int slot) const {
    const s_grp& g = groups[slot];
    return g.releasable == nullptr || g.releasable(g.id) != 0;
}

// Refuses a dead group, a size of zero and a locked group. The limit is not looked at here: that
// is the job of try_get.
int memory::checkAllocation(uint32_t id, size_t size) {
    const int slot = getGroupSlot(id);
    if (slot == 0 || size == 0)
        return err_tvl(26, "Cannot allocate memory (size : %u, group : %d, slot : %d",
                       static_cast<unsigned>(size), static_cast<int>(id), slot);
    if (groups[slot].flags & TVG_LOCKED)
        return err_tvl(31, "%s:%d.%s", "src/GroupManagement", __LINE__, "checkAllocation");
    return 0;
}

// Only makes room and reserves nothing; the caller counts the bytes once it has them. With a limit
// of 1000, 900 used and 250 wanted, the room is 100 and the callback is asked for 150.
int memory::try_get(size_t size) {
    const uint32_t room = limit - used;
    if (room >= size) return 0;
    debug_message("try_get", " => free_mem size = %zu, max mem = %u, used mem = %u", size, limit,
                  used);
    if (freeMem != nullptr && freeMem(static_cast<uint32_t>(used + size - limit)) != 0) return 0;
    return err_tvl(31, "size = %zu, max mem = %u, used mem = %u", size, limit, used);
}

ss_sgm* memory::allocWithSegment(uint32_t id, size_t size) {
    // The group is checked before the limit, so that a request bound to fail does not make other
    // groups disappear.
    if (checkAllocation(id, size) < 0) return nullptr;
    if (try_get(size) < 0) {
        err_tvl(31, "%s:%d.%s", "src/GroupManagement", __LINE__, "allocWithSegment");
        return nullptr;
    }
    const int slot = static_cast<int>(id & TVG_SLOT_MASK);
    ss_sgm* s = nullptr;
    try {
        // The vector starts zero-filled. The try block covers both the segment and its buffer, and
        // nothing has been chained or counted yet if either fails.
        s = new ss_sgm{static_cast<uint32_t>(slot), std::vector<unsigned char>(size), nullptr,
                       nullptr};
    } catch (const std::bad_alloc&) {
        err_tvl(31, "%s:%d.%s", "src/GroupManagement", __LINE__, "allocWithSegment");
        return nullptr;
    }
    s_grp& g = groups[slot];
    // New segments go to the head of the chain, so the head is the one segment without a prev;
    // segmentFree builds on this.
    s->next = g.sgm;
    if (g.sgm != nullptr) g.sgm->prev = s;
    g.sgm = s;
    add_used(slot, size);
    return s;
}

int memory::segmentFree(ss_sgm* segment) {
    if (segment == nullptr) return err_tvl(26, "%s : null segment", "segmentFree");
    s_grp& g = groups[segment->slot & TVG_SLOT_MASK];
    // A segment with no prev that is not the head is no longer in the chain, for example after
    // tvg_free emptied it. It is then neither unlinked nor deleted.
    if (segment->prev == nullptr && g.sgm != segment)
        return err_tvl(26, "%s : segment mismatch", "segmentFree");
    if (segment->prev != nullptr)
        segment->prev->next = segment->next;
    else
        g.sgm = segment->next;
    if (segment->next != nullptr) segment->next->prev = segment->prev;
    // Must come before the delete, because the size is read from the segment.
    remove_used(static_cast<int>(segment->slot & TVG_SLOT_MASK), segment->data.size());
    delete segment;
    return 0;
}

// Grows only, with new bytes set to zero, and counts just the growth. The data may move, so
// addresses into it must be fetched again. Callers make room under the limit beforehand.
int memory::buffer_realloc(int slot, std::vector<unsigned char>& vector, size_t size) {
    if (vector.size() >= size) return 0;
    const size_t growth = size - vector.size();
    try {
        vector.resize(size);
    } catch (const std::bad_alloc&) {
        return err_tvl(31, "%s:%d.%s", "src/GroupManagement", __LINE__, "buffer_realloc");
    }
    add_used(slot, growth);
    return 0;
}

// Called after the counters have changed, so the total in the record already includes this
// operation: '+' for new bytes, '-' for freed ones, '~' for a block that grew.
void memory::log_memory(int slot, char operation, size_t bytes) {
    if (!tvl::log::enabled(tvl::log::MEMORY)) return;
    char stamp[32];
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%FT%TZ", &local);
    const s_grp& g = groups[slot];
    tvl::log::trace(tvl::log::MEMORY, "%s;%d;%c;%u;%s;%d;%u;%s", stamp, slot, operation,
                    static_cast<unsigned>(bytes), name, g.category, used, g.name);
}

void memory::add_used(int slot, size_t bytes) {
    used += static_cast<uint32_t>(bytes);
    // Slot 0 stands for no group, so such bytes count in the manager's total alone.
    if (slot != 0) groups[slot].used += static_cast<int32_t>(bytes);
    log_memory(slot, '+', bytes);
}

// Same arithmetic as add_used; only the mark in the log differs, so that growth can be told from a
// new block.
void memory::adjust_used(int slot, size_t bytes) {
    used += static_cast<uint32_t>(bytes);
    if (slot != 0) groups[slot].used += static_cast<int32_t>(bytes);
    log_memory(slot, '~', bytes);
}

// Must be given the same size that was counted on allocation, or the total drifts from the memory
// really held.
void memory::remove_used(int slot, size_t bytes) {
    used -= static_cast<uint32_t>(bytes);
    if (slot != 0) groups[slot].used -= static_cast<int32_t>(bytes);
    log_memory(slot, '-', bytes);
}

void memory::debug_message(const char* operation, const char* fmt, ...) {
    if (!tvl::log::enabled(tvl::log::GENERAL)) return;
    // Longer messages are cut to 254 characters; an empty one leaves out the separator.
    char message[255];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    tvl::log::trace(tvl::log::GENERAL, "%s(%s)%s%s", operation, name, message[0] ? " : " : "",
                    message);
}

// Frees the blocks only; the base destructor runs afterwards and deletes the segments.
hash_memory::~hash_memory() {
    for (auto& [id, group_blocks] : blocks_)
        for (auto& [block, size] : group_blocks) std::free(block);
}

void* hash_memory::allocate(uint32_t id, size_t size) {
    // At least one byte is requested, so a size of 0 still gets an address of its own to be
    // recorded under. It is counted as 0 bytes.
    void* block = std::calloc(1, size != 0 ? size : 1);
    if (block == nullptr) {
        err_tvl(31, "%s:%d.%s", "src/GroupManagement", __LINE__, "allocate");
        return nullptr;
    }
    blocks_[id][block] = size;
    add_used(getGroupSlot(id), size);
    return block;
}

void* hash_memory::reallocate(uint32_t id, void* block, size_t size) {
    if (block == nullptr) return nullptr;
    auto group_it = blocks_.find(id);
    if (group_it == blocks_.end() || !group_it->second.contains(block)) {
        err_tvl(26, "Buffer reference not found");  // not resized: the group does not own it
        return nullptr;
    }
    auto it = group_it->second.find(block);
    const size_t old_size = it->second;
    if (old_size >= size) return block;  // blocks never shrink
    // If realloc fails, the old block stays valid and recorded, and the caller still owns it.
    void* grown = std::realloc(block, size);
    if (grown == nullptr) {
        err_tvl(31, "%s:%d.%s", "src/GroupManagement", __LINE__, "reallocate");
        return nullptr;
    }
    // The old entry goes first: when realloc grows the block in place both addresses are equal,
    // and erasing second would drop the new record.
    group_it->second.erase(it);
    group_it->second[grown] = size;
    // realloc leaves the added bytes undefined, while allocate promises zeros. Growing from 100 to
    // 160 clears and counts 60 bytes.
    std::memset(static_cast<unsigned char*>(grown) + old_size, 0, size - old_size);
    adjust_used(getGroupSlot(id), size - old_size);
    return grown;
}

int hash_memory::release(uint32_t id, void* block) {
    auto group_it = blocks_.find(id);
    if (group_it == blocks_.end()) return err_tvl(26, "Buffer reference not found");
    auto it = group_it->second.find(block);
    if (it == group_it->second.end()) return err_tvl(26, "Buffer reference not found");
    remove_used(getGroupSlot(id), it->second);
    std::free(block);
    group_it->second.erase(it);
    // An emptied group loses its entry, so a later free of that group takes the early return and
    // leaves Storage_epoch alone.
    if (group_it->second.empty()) blocks_.erase(group_it);
    return 0;
}

int hash_memory::free(uint32_t id) {
    // A group without blocks frees no memory: nothing kept can point into it.
    auto group_it = blocks_.find(id);
    if (group_it == blocks_.end()) return 0;
    // Addresses kept from before this point may lie in the blocks freed below; the changed number
    // tells their holders so.
    ++Storage_epoch;
    const int slot = getGroupSlot(id);
    for (auto& [block, size] : group_it->second) {
        remove_used(slot, size);
        std::free(block);
    }
    blocks_.erase(group_it);
    return 0;
}

}  // namespace tvg

// ---------------------------------------------------------------------------------------------
// Managers and free-memory callbacks

uint32_t Storage_epoch = 0;

namespace {

// The standard manager once made, null before: read in place where a Call sets and takes off keep
// flags, with no call of tvlcMem and its guard.
tvg::memory* Standard_made = nullptr;

tvg::memory& standard_memory() { return Standard_made != nullptr ? *Standard_made : tvlcMem(); }

}  // namespace

// The managers are never destroyed: at exit the process gives their memory back as a whole, and
// code that still frees groups during exit finds them in place.
tvg::memory& tvlcMem() {
    // The static is initialised once, on the first call, and the same step fills in Standard_made
    // for standard_memory.
    static tvg::hash_memory* const standard = [] {
        auto* made = new tvg::hash_memory("STANDARD", tvlcFreeMem, tvg_free);
        Standard_made = made;
        return made;
    }();
    return *standard;
}

tvg::memory& tvloMem() {
    static tvg::hash_memory* const instance =
        new tvg::hash_memory("INSTANCE", tvloFreeMem, freeInstanceGroup);
    return *instance;
}

int tvlcFreeMem(uint32_t missing) {
    // The request is logged before any group goes, so the trace shows what set off the releases
    // that follow.
    tvl::log::trace(tvl::log::GENERAL, "%s(%i)", "tvlcFreeMem", static_cast<int>(missing));
    return free_memory(tvlcMem(), missing);
}

int tvloFreeMem(uint32_t missing) { return free_memory(tvloMem(), missing); }

void set_tvf_free_hook(tvf_free_fn hook) { tvf_free_hook = hook; }

// ---------------------------------------------------------------------------------------------
// STANDARD manager

int ini_malloc(uint32_t limit_kib) {
    // The slots are prepared before the limit is set, and it is a nonzero limit that lets tvg_get
    // hand out groups.
    tvg::memory& m = tvlcMem();
    m.iniGroup();
    const int st = m.setMaxMemory(limit_kib);
    return st < 0 ? st : 0;
}

uint32_t tvg_get(tvg_release_fn release, tvg_releasable_fn releasable, uint8_t category,
                 const char* name) {
    tvg::memory& m = tvlcMem();
    // A limit of zero means that ini_malloc has not set one yet.
    if (m.limit == 0) {
        err_tvl(26, "Memory has to be initialized");
        return 0;
    }
    return m.getGroup(release, releasable, category, name);
}

// Asks the release callback, retires the id, frees the blocks and puts the slot back on the free
// list. An id that is no longer live gives 0 and changes nothing.
int tvg_free(uint32_t group) {
    tvg::memory& m = tvlcMem();
    const int slot = m.getGroupSlot(group);
    if (slot == 0) return 0;
    s_grp& g = m.groups[slot];
    if (g.release != nullptr) {
        // The callback runs while the group is still intact, so it can use the id and the memory.
        // A negative result stops the release with the group left as it was.
        const int st = g.release(group);
        if (st < 0) return st;
    }
    // Saved for the hook at the end, as fic is cleared below.
    const int first_handle = g.fic;
    // Classes in it lose their group, whether or not it held blocks.
    if ((g.flags & TVG_CLASSES) != 0) ++Storage_epoch;
    // Slot 1 stays in use and kept and never joins the free list. Its id still moves on, so it has
    // to be read again through tvl_group.
    if (slot != 1)
        g.flags &= static_cast<uint8_t>(~(TVG_INUSE | TVG_KEPT | TVG_LOCKED | TVG_CLASSES));
    g.id += ID_STEP;
    g.used = 0;
    g.fic = 0;
    // The argument is still the old id, the one under which the blocks were recorded.
    m.free(group);
    // Segments are unchained but not released: instance buffers may still point at them.
    g.sgm = nullptr;
    if (slot != 1) {
        // The slot goes to the head of the list, so the one freed last is reused first, under its
        // new id.
        g.next = m.firstFree;
        m.firstFree = slot;
    }
    if (tvf_free_hook != nullptr) tvf_free_hook(first_handle);
    return 0;
}

void* tvg_malloc(uint32_t group, size_t size) {
    tvg::memory& m = tvlcMem();
    // The lock is tested before try_get, so a refused call does not release other groups.
    if (m.isGroupLocked(group)) {
        err_tvl(31, "%s:%d.%s", "src/tvlcalls", __LINE__, "tvg_malloc");
        return nullptr;
    }
    if (m.try_get(size) < 0) return nullptr;
    return m.allocate(group, size);
}

void* tvg_realloc(uint32_t group, void* block, size_t size) {
    tvg::memory& m = tvlcMem();
    if (m.isGroupLocked(group)) {
        err_tvl(31, "%s:%d.%s", "src/tvlcalls", __LINE__, "tvg_realloc");
        return nullptr;
    }
    // Room is asked for the whole new size, not the growth: taking a block from 100 to 160 bytes
    // needs 160 free, though only 60 are then counted.
    if (m.try_get(size) < 0) return nullptr;
    return m.reallocate(group, block, size);
}

int tvg_memfree(uint32_t group, void* block) { return tvlcMem().release(group, block); }

ss_sgm* tvg_malloc2(uint32_t group, size_t size) {
    ss_sgm* s = tvlcMem().allocWithSegment(group, size);
    // On failure the whole group is freed too, slots 0 and 1 excepted, so after a null result the
    // caller must not go on using the id.
    if (s == nullptr && (group & TVG_SLOT_MASK) > 1) tvg_free(group);
    return s;
}

// A smaller or equal size succeeds at once and leaves the segment as it is.
int tvg_realloc2(ss_sgm* segment, size_t size) {
    if (segment == nullptr) return err_tvl(26, "%s : null segment", "tvg_realloc2");
    if (segment->data.size() >= size) return 0;
    return tvg_realloc3(segment, size);
}

int tvg_realloc3(ss_sgm* segment, size_t size) {
    if (segment == nullptr) return err_tvl(26, "%s : null segment", "tvg_realloc3");
    tvg::memory& m = tvlcMem();
    // Signed, so that a total above the limit shows as negative room. With a limit of 1000, 900
    // used and a segment going from 200 to 350, room is 100, growth is 150 and the callback is
    // asked for 50.
    const int room = static_cast<int>(m.limit) - static_cast<int>(m.used);
    const int growth = static_cast<int>(size) - static_cast<int>(segment->data.size());
    if (room < 0 || room < growth) {
        tvl::log::trace(tvl::log::GENERAL,
                        "tvg_realloc3 => memFree size:%i diff:%i M_memsize:%i U_memsize:%i",
                        static_cast<int>(size), growth, static_cast<int>(m.limit),
                        static_cast<int>(m.used));
        if (m.freeMem == nullptr || m.freeMem(static_cast<uint32_t>(growth - room)) == 0)
            return err_tvl(31,
                           "tvg_realloc3 failed to free memory - diff:%i free:%i M_memsize:%i "
                           "U_memsize:%i",
                           growth, room, static_cast<int>(m.limit), static_cast<int>(m.used));
    }
    return m.buffer_realloc(static_cast<int>(segment->slot & TVG_SLOT_MASK), segment->data, size);
}

// For callers that hold the data address and not the segment: the chain is searched for the buffer
// that starts exactly there. The result may be another address and replaces the old one.
void* tvg_2realloc(uint32_t group, void* data, size_t size) {
    tvg::memory& m = tvlcMem();
    const int slot = m.getGroupSlot(group);
    if (slot == 0 || size == 0) {
        err_tvl(26, "tvg_realloc");
        return nullptr;
    }
    if (m.groups[slot].flags & TVG_LOCKED) {
        err_tvl(31, "%s:%d.%s", "src/tvlcalls", __LINE__, "tvg_2realloc");
        return nullptr;
    }
    ss_sgm* s = m.groups[slot].sgm;
    while (s != nullptr && s->data.data() != data) s = s->next;
    if (s == nullptr || static_cast<int>(s->slot) != slot) {
        err_tvl(26, "tvg_realloc:no segment found");
        return nullptr;
    }
    if (tvg_realloc3(s, size) < 0) return nullptr;
    return s->data.data();
}

int tvg_sgmfree(ss_sgm* segment) { return tvlcMem().segmentFree(segment); }

int tvg_if(uint32_t group) { return tvlcMem().getGroupSlot(group); }

// Bytes counted for the group in both blocks and segments; 0 also when it is not live.
int tvg_siz(uint32_t group) {
    tvg::memory& m = tvlcMem();
    const int slot = m.getGroupSlot(group);
    return slot == 0 ? 0 : m.groups[slot].used;
}

namespace {

// The flag functions: the live slot, or error 26 naming the function.
int flag_slot(uint32_t group, const char* function) {
    // Live slots are above 0, so callers recognise the error by a negative result.
    const int slot = tvlcMem().getGroupSlot(group);
    return slot != 0 ? slot : err_tvl(26, "%s", function);
}

int has_flag(uint32_t group, uint8_t flag) {
    tvg::memory& m = tvlcMem();
    const int slot = m.getGroupSlot(group);
    return (slot != 0 && (m.groups[slot].flags & flag)) ? 1 : 0;
}

}  // namespace

int tvg_ikeep(uint32_t group) { return has_flag(group, TVG_KEPT); }

int tvg_ilock(uint32_t group) { return has_flag(group, TVG_LOCKED); }

int tvg_keep(uint32_t group) {
    // Reaches the manager through the direct pointer, like unkeep_live, because both run around
    // every Call.
    tvg::memory& m = standard_memory();
    const int slot = m.getGroupSlot(group);
    if (slot == 0) return err_tvl(26, "%s", "tvg_keep");
    m.groups[slot].flags |= TVG_KEPT;
    return 0;
}

namespace {

// Takes the keep flag off a live group (never off slot 1); false when the group is not live.
bool unkeep_live(uint32_t group) {
    tvg::memory& m = standard_memory();
    const int slot = m.getGroupSlot(group);
    if (slot == 0) return false;
    uint8_t& flags = m.groups[slot].flags;
    // Only a class's group being kept matters to a kept address (a script's group, released
    // after every Call into it, holds none).
    if ((flags & TVG_CLASSES) != 0) ++Storage_epoch;
    if (slot != 1) flags &= static_cast<uint8_t>(~TVG_KEPT);
    return true;
}

}  // namespace

// Same work as tvg_unkeep_if_live; a group that is not live is an error here and a plain 0 there.
int tvg_unkeep(uint32_t group) { return unkeep_live(group) ? 0 : err_tvl(26, "%s", "tvg_unkeep"); }

int tvg_unkeep_if_live(uint32_t group) { return unkeep_live(group) ? 1 : 0; }

// From now on freeing or unkeeping the group moves Storage_epoch. The mark goes when the slot is
// freed, except on slot 1.
int tvg_mark_classes(uint32_t group) {
    const int slot = flag_slot(group, "tvg_mark_classes");
    if (slot < 0) return slot;
    tvlcMem().groups[slot].flags |= TVG_CLASSES;
    return 0;
}

// A locked group gets no new blocks or segments, but tvg_free does not look at the flag and can
// still release it.
int tvg_lock(uint32_t group) {
    const int slot = flag_slot(group, "tvg_lock");
    if (slot < 0) return slot;
    tvlcMem().groups[slot].flags |= TVG_LOCKED;
    return 0;
}

int tvg_unlock(uint32_t group) {
    const int slot = flag_slot(group, "tvg_unlock");
    if (slot < 0) return slot;
    tvlcMem().groups[slot].flags &= static_cast<uint8_t>(~TVG_LOCKED);
    return 0;
}

int tvg_getfic(uint32_t group) {
    tvg::memory& m = tvlcMem();
    const int slot = m.getGroupSlot(group);
    return slot == 0 ? 0 : m.groups[slot].fic;
}

int tvg_setfic(uint32_t group, int handle) {
    tvg::memory& m = tvlcMem();
    const int slot = m.getGroupSlot(group);
    // The handle is held in one byte, so it has to be between 0 and 255. A group that is not live
    // is ignored without an error.
    if (slot != 0) m.groups[slot].fic = static_cast<uint8_t>(handle);
    return 0;
}

uint32_t usemem() { return tvlcMem().used; }

uint32_t maxmem() { return tvlcMem().limit; }

int setmem(uint32_t limit_kib) { return tvlcMem().setMaxMemory(limit_kib); }

// Read afresh on each call, because tvg_free moves the id of slot 1 on without giving up the slot.
uint32_t tvl_group() { return tvlcMem().groups[1].id; }

void* tvl_malloc(size_t size) { return tvg_malloc(tvl_group(), size); }

void* tvl_realloc(void* block, size_t size) { return tvg_realloc(tvl_group(), block, size); }

int tvl_free(void* block) { return tvg_memfree(tvl_group(), block); }

// ---------------------------------------------------------------------------------------------
// INSTANCE manager

int obj_ini_malloc(uint32_t limit_kib) {
    tvg::memory& m = tvloMem();
    m.iniGroup();
    const int st = m.setMaxMemory(limit_kib);
    return st < 0 ? st : 0;
}

uint32_t obj_tvg_get(tvg_release_fn release, tvg_releasable_fn releasable) {
    // Instance groups start without category or name of their own; obj_tvg_di supplies them once
    // the group exists.
    return tvloMem().getGroup(release, releasable, tvg::NO_CATEGORY, nullptr);
}

int obj_tvg_di(uint32_t group, uint8_t category, const char* name) {
    tvg::memory& m = tvloMem();
    const int slot = m.getGroupSlot(group);
    if (slot == 0) return err_tvl(26, "%s", name != nullptr ? name : "");
    m.groups[slot].category = category;
    if (name != nullptr) set_name(m.groups[slot], name);
    return 0;
}

// The INSTANCE counterpart of tvg_free: it also deletes the segments, and reports a group that is
// not live as error 26 instead of returning 0.
int freeInstanceGroup(uint32_t group) {
    tvg::memory& m = tvloMem();
    const int slot = static_cast<int>(group & TVG_SLOT_MASK);
    tvl::log::trace(tvl::log::GENERAL, "freeInstanceGroup(%i:%i)", static_cast<int>(group), slot);
    if (m.getGroupSlot(group) == 0) return err_tvl(26, "freeInstanceGroup bad slot:%i", slot);
    s_grp& g = m.groups[slot];
    if (g.release != nullptr) {
        // As in tvg_free, a negative result keeps the group whole.
        const int st = g.release(group);
        if (st < 0) return st;
    }
    // The instance buffers in its segments go.
    ++Storage_epoch;
    // Here slot 1 keeps its id as well as its flags, so it can be emptied and used on under the
    // same id.
    if (slot != 1) {
        g.flags &= static_cast<uint8_t>(~(TVG_INUSE | TVG_KEPT | TVG_LOCKED | TVG_CLASSES));
        g.id += ID_STEP;
    }
    g.used = 0;
    while (g.sgm != nullptr) {
        ss_sgm* s = g.sgm;
        if (static_cast<int>(s->slot) != slot)
            return err_tvl(26, "freeInstanceGroup:group mismatch");
        // The head moves on before the segment is deleted, so the chain never points at freed
        // memory.
        g.sgm = s->next;
        if (g.sgm != nullptr) g.sgm->prev = nullptr;
        // The group's own count was reset above; only the manager's goes down here.
        m.used -= static_cast<uint32_t>(s->data.size());
        m.log_memory(slot, '-', s->data.size());
        delete s;
    }
    // Blocks of obj_tvg_malloc would otherwise stay recorded under the stale id for ever.
    m.free(group);
    if (slot != 1) {
        g.next = m.firstFree;
        m.firstFree = slot;
    }
    return 0;
}

// Looks at the INSTANCE manager only, and refuses a dead group, a zero size or a locked group.
int tvg_allocation_check(uint32_t group, size_t size) {
    tvg::memory& m = tvloMem();
    const int slot = m.getGroupSlot(group);
    if (slot == 0 || size == 0) return err_tvl(26, "Cannot allocate memory");
    if (m.groups[slot].flags & TVG_LOCKED)
        return err_tvl(31, "%s:%d.%s", "src/tvlcalls", __LINE__, "tvg_allocation_check");
    return 0;
}

void* obj_tvg_malloc(uint32_t group, size_t size) {
    tvg::memory& m = tvloMem();
    if (tvg_allocation_check(group, size) < 0 || m.try_get(size) < 0) return nullptr;
    return m.allocate(group, size);
}

void* obj_tvg_realloc(uint32_t group, void* block, size_t size) {
    tvg::memory& m = tvloMem();
    // Like tvg_realloc, this asks for room for the full new size.
    if (m.checkAllocation(group, size) < 0 || m.try_get(size) < 0) return nullptr;
    return m.reallocate(group, block, size);
}

int obj_tvg_memfree(uint32_t group, void* block) { return tvloMem().release(group, block); }

ss_sgm* obj_tvg_malloc2(uint32_t group, size_t size) {
    ss_sgm* s = tvloMem().allocWithSegment(group, size);
    // Freeing the group deletes its other segments as well, so pointers to them are gone after a
    // null result.
    if (s == nullptr && (group & TVG_SLOT_MASK) > 1) freeInstanceGroup(group);
    return s;
}

int obj_tvg_realloc2(ss_sgm* segment, size_t size) {
    if (segment == nullptr) return err_tvl(26, "%s : null segment", "obj_tvg_realloc2");
    tvg::memory& m = tvloMem();
    // Besides skipping needless work, this keeps the subtraction below from going under zero. Only
    // the growth is held against the limit here.
    if (segment->data.size() >= size) return 0;
    const int st = m.try_get(size - segment->data.size());
    if (st < 0) return st;
    return m.buffer_realloc(static_cast<int>(segment->slot & TVG_SLOT_MASK), segment->data, size);
}

int obj_tvg_sgmfree(ss_sgm* segment) { return tvloMem().segmentFree(segment); }

int obj_tvg_if(uint32_t group) { return tvloMem().getGroupSlot(group); }

int obj_tvg_siz(uint32_t group) {
    tvg::memory& m = tvloMem();
    const int slot = m.getGroupSlot(group);
    return slot == 0 ? 0 : m.groups[slot].used;
}

uint32_t obj_usemem() { return tvloMem().used; }

uint32_t obj_maxmem() { return tvloMem().limit; }

int obj_setmem(uint32_t limit_kib) { return tvloMem().setMaxMemory(limit_kib); }

// ---------------------------------------------------------------------------------------------

tvgMemoryGroup::~tvgMemoryGroup() {
    // An id of 0 means that nothing is owned.
    if (id_ != 0) tvg_free(id_);
}

int tvgMemoryGroup::get(uint8_t category, const char* name) {
    if (id_ != 0) tvg_free(id_);  // one owned group at a time
    // The former group is already gone at this point, so a failure leaves the object owning
    // nothing, with id_ at 0.
    id_ = tvg_get(nullptr, nullptr, category, name);
    return id_ != 0 ? 0 : -Vstat1;
}
