// Instance buffers: the table and its lists, ids, creation, release, resizing, copying, loading,
// lengths and extents.
#include "foundation/cbu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/log.h"

// Keeps buffers in one growing table and hands out ids that stop resolving once their entry is
// released. After cbu_ini has built the table, an entry sits either on the free list or on the
// used list of its mode, both linked through next; index 1 is on neither. Operations resolve an id
// with cbu_entry, check the flags and the group, then reach segments and blocks through the
// Cbualloc row of the entry's mode. cbu_new can replace the whole table when it grows, so a
// pointer or reference to an entry must not be kept across it.
s_cbu* Cbu = nullptr;
// Highest valid index, not the number of allocated entries: the table holds Maxcbu + 1, entry 0
// being unused.
uint32_t Maxcbu = 0;
uint32_t Grpcbu = 0;
// Head of the free list, 0 when it is empty and the next cbu_new has to grow the table.
uint32_t Cbuflb = 0;
// Heads of the used lists, indexed by mode; slot 0 stays 0 because no buffer is created with mode
// 0.
uint32_t Cbufut[3] = {};
// Number of entries on each used list, kept in step by cbu_new and cbu_free.
uint32_t Cbunut[3] = {};
// Main data of index 1, which has no segment of its own and is therefore special-cased by the
// functions that read or clear main data.
unsigned char Trash[256] = {};
cbu_dump_fn Fn_dump = nullptr;

// Indexed by mode. Row 0 holds null functions, so a mode must be known to be 1 or 2 before calling
// through this table; mem_live does that test for an entry.
const s_cbualloc Cbualloc[3] = {
    {},
    {tvg_malloc, tvg_realloc, tvg_memfree, tvg_malloc2, tvg_realloc2, tvg_sgmfree, tvg_if},
    {obj_tvg_malloc, obj_tvg_realloc, obj_tvg_memfree, obj_tvg_malloc2, obj_tvg_realloc2,
     obj_tvg_sgmfree, obj_tvg_if},
};

namespace {

constexpr uint32_t CBU_GROWTH = 2048;
// Upper bound on Maxcbu, applied when the table grows.
constexpr uint32_t CBU_MAX = 1048576;
constexpr uint16_t CBU_EXT_GROWTH = 3;
constexpr uint32_t TRASH_SIZE = sizeof(Trash);
using tvl::log::GENERAL;

// Id 0x500000002 gives index 5; its low half, 2, is the serial.
uint32_t index_of(uint64_t id) { return static_cast<uint32_t>(id >> 32); }
// Builds the id from the entry's current serial, so it must be called before cbu_free advances
// that serial.
uint64_t id_of(uint32_t index) { return (static_cast<uint64_t>(index) << 32) | Cbu[index].serial; }

int bad_id() { return err_tvl(26, "Inconsistent reference value"); }

// Clears the pending error and records its code again with our own text.
int again(const char* text) {
    // Read before raz_err, which would wipe the code to be recorded again.
    int code = cbu_pending_code();
    raz_err();
    return err_tvl(static_cast<int16_t>(code), "%s", text);
}

// A buffer's memory is reachable only while its group lives: a freed STANDARD group has released
// its blocks (the extent table), a freed INSTANCE group also its segments.
bool mem_live(const s_cbu& e) {
    // The range test comes first because index 1 and free entries have mode 0, whose grp_if is
    // null.
    return e.mode >= 1 && e.mode <= 2 && Cbualloc[e.mode].grp_if(e.group) != 0;
}
// The main segment if it may be touched; a stale e.sgm of a dead group reads as null here.
ss_sgm* main_sgm(const s_cbu& e) { return mem_live(e) ? e.sgm : nullptr; }
uint32_t sgm_len(const ss_sgm* s) { return s ? static_cast<uint32_t>(s->data.size()) : 0; }

// Refuses operations that write a buffer's main data or make extents where there is no memory:
// the fixed buffer of index 1 and buffers without a live main segment.
int check_writable(uint32_t index, const s_cbu& e, const char* fn) {
    // Index 1 has no segment either, so testing it first is what gives it its own message.
    if (index == 1) return err_tvl(26, "%s on instance 1", fn);
    if (main_sgm(e) == nullptr) return err_tvl(26, "%s on cbu without segment", fn);
    return 0;
}

// One pointer more than the slots, because slot 0 exists but is unused: 3 slots take 4 pointers,
// 32 bytes where a pointer has 8.
size_t ext_table_bytes(uint16_t slots) {
    return (static_cast<size_t>(slots) + 1) * sizeof(ss_sgm*);
}

// Next extent number of a chain: big-endian 16 bits at bytes 0-1 (plain layout) or the low 16 bits
// of a host-order 32-bit number at bytes 4-7 (table layout). A piece too short to hold the field
// ends the chain.
int next_extent(const ss_sgm& x, bool table_layout) {
    const auto& d = x.data;
    // Bytes 0x01 0x02 give 258; a result of 0 ends the chain.
    if (!table_layout) return d.size() >= 2 ? (d[0] << 8) | d[1] : 0;
    if (d.size() < 8) return 0;
    uint32_t n;
    // Copied rather than read through a cast, since the byte data carries no promise of alignment
    // for a 32-bit number.
    std::memcpy(&n, d.data() + 4, sizeof n);
    return static_cast<int>(n & 0xFFFF);
}

// Releases the chain of extents starting at a number already checked by the caller. An absent
// extent ends the chain; a next number outside the table is refused.
int free_chain(s_cbu& e, int number, bool table_layout) {
    while (number != 0) {
        // The numbers come from the extents' own bytes, so each one is checked against the table
        // before it is used as an index.
        if (number < 0 || number > e.cbu_nmx)
            return err_tvl(26, "Illegal extent number %i in extent chain", number);
        ss_sgm* x = e.ext[number];
        if (x == nullptr) break;
        // Must be read before the segment is released, as the number is stored inside it.
        int next = next_extent(*x, table_layout);
        int rc = Cbualloc[e.mode].sgm_free(x);
        if (rc < 0) return rc;
        // Emptying the slot also ends a circular chain: with 1 -> 2 -> 1, the second visit to slot
        // 1 finds null and stops. If the release above fails, the slot keeps its pointer.
        e.ext[number] = nullptr;
        number = next;
    }
    return 0;
}

// Allocates an extent of the given byte size into an empty slot (taken by cbu_new_extent, or
// emptied by releasing its chain).
int alloc_extent(s_cbu& e, int number, size_t bytes) {
    ss_sgm* x = Cbualloc[e.mode].sgm_alloc(e.group, bytes);
    // The slot stays empty on failure, so a later cbu_new_extent can give out the same number.
    if (x == nullptr) return alloc_error(e.mode, -cbu_pending_code(), "Cbu extent allocation");
    e.ext[number] = x;
    return 0;
}

// Gives the entry of a buffer in use on which extents may be made, or sets *rc: 0 for a valid id
// of a buffer not in use, an error otherwise.
s_cbu* extent_target(uint64_t id, const char* fn, int* rc) {
    s_cbu* e = cbu_entry(id);
    *rc = e ? 0 : bad_id();
    // For a valid id not in use the callers return 0 without doing anything, and their output
    // number is left unwritten.
    if (e == nullptr || !(e->flags & CBU_USED)) return nullptr;
    *rc = check_writable(index_of(id), *e, fn);
    return *rc < 0 ? nullptr : e;
}

// Shared body of cbu_free_extent and cbu_free_tab_extent, which differ only in where the next
// number is stored.
int free_extent_chain(uint64_t id, int number, bool table_layout) {
    s_cbu* e = cbu_entry(id);
    if (e == nullptr) return bad_id();
    if (!(e->flags & CBU_USED)) return 0;
    // Checked before the group, so a number out of range is an error even when the memory has
    // already gone.
    if (number < 0 || number > e->cbu_nmx)
        return err_tvl(26, "(cbu_free_extent) Illegal extent number");
    if (number == 0 || !mem_live(*e)) return 0;
    return free_chain(*e, number, table_layout);
}

// Grows the table by CBU_GROWTH entries, the new ones forming an ascending free list.
int grow_table() {
    // Tested before allocating, so a refused growth leaves the table as it was.
    if (Maxcbu + CBU_GROWTH > CBU_MAX) return err_tvl(26, "Max cbu reached");
    void* t =
        tvg_realloc(Grpcbu, Cbu, (static_cast<size_t>(Maxcbu) + CBU_GROWTH + 1) * sizeof(s_cbu));
    // Cbu, Maxcbu and the free list are not changed on this path.
    if (t == nullptr) return again("Reallocation des cbu");
    // The block may have moved: entry pointers taken before this point are no longer usable.
    Cbu = static_cast<s_cbu*>(t);
    // With Maxcbu 100 this fills entries 101 to 2148, each pointing to the following one and the
    // last to 0.
    for (uint32_t i = Maxcbu + 1; i <= Maxcbu + CBU_GROWTH; ++i) {
        Cbu[i] = s_cbu{};
        Cbu[i].serial = 1;
        Cbu[i].next = i < Maxcbu + CBU_GROWTH ? i + 1 : 0;
    }
    // Overwrites the head, so this may run only when the free list is empty; otherwise the entries
    // still on it would be lost.
    Cbuflb = Maxcbu + 1;
    Maxcbu += CBU_GROWTH;
    tvl::log::trace(GENERAL, "cbu_new new values Cbuflb:%lx Maxcbu:%lx",
                    static_cast<unsigned long>(Cbuflb), static_cast<unsigned long>(Maxcbu));
    return 0;
}

}  // namespace

// An allocator that failed without reporting counts as out of memory, so that the failure never
// reads as success.
int cbu_pending_code() { return Vstat1 != 0 ? Vstat1 : 31; }

// Hexadecimal text for traces: id 0x500000002 becomes "Cbu[5]:500000002".
std::string cbu_log(uint64_t id) {
    char text[64];
    std::snprintf(text, sizeof text, "Cbu[%lx]:%llx", static_cast<unsigned long>(index_of(id)),
                  static_cast<unsigned long long>(id));
    return text;
}

// Turns an allocation failure into the status to return; status is the negated code. Codes other
// than 31 are recorded again with the caller's text. Code 31 in mode 1 returns -31 and leaves the
// pending error alone, while in mode 2 it becomes error 160 carrying the text of the dump
// callback, or an empty text without a callback.
int alloc_error(int mode, int status, const char* text) {
    int code = -status;
    if (code != 31) {
        raz_err();
        return err_tvl(static_cast<int16_t>(code), "%s", text);
    }
    if (mode != 2) return -31;
    raz_err();
    char dump[264] = "";
    // A dump that fails leaves no error of its own: the error reported is 160.
    if (Fn_dump != nullptr && Fn_dump(dump, nullptr, "rtme") < 0) raz_err();
    // The callback may have filled the whole buffer, so the end is forced before the text is
    // formatted.
    dump[sizeof dump - 1] = '\0';
    return err_tvl(160, "%s", dump);
}

void cbu_fndump(cbu_dump_fn callback) { Fn_dump = callback; }

int cbu_ini(int count) {
    tvl::log::trace(GENERAL, "cbu_ini(%i) sizeof(s_cbu):%llu", count,
                    static_cast<unsigned long long>(sizeof(s_cbu)));
    // Entry 1 must exist; a smaller table would be written out of bounds.
    if (count < 1) return err_tvl(26, "Init des cbu count:%i", count);
    uint32_t group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "CBU global group");
    if (group == 0)
        return err_tvl(static_cast<int16_t>(cbu_pending_code()), "Init des cbu Grpcbu=0");
    // One entry extra, so that indexes 1 to count can be used directly.
    void* table = tvg_malloc(group, (static_cast<size_t>(count) + 1) * sizeof(s_cbu));
    tvl::log::trace(GENERAL, "cbu_ini tvg_malloc Cbu:%p", table);
    if (table == nullptr) return again("Init des cbu");
    // The globals are set only once both group and table exist, so a failed call leaves the
    // earlier values standing.
    Grpcbu = group;
    Cbu = static_cast<s_cbu*>(table);
    Maxcbu = static_cast<uint32_t>(count);
    for (uint32_t i = 1; i <= Maxcbu; ++i) {
        Cbu[i] = s_cbu{};
        Cbu[i].serial = 1;
        // With count 4 the free list is 2 -> 3 -> 4 -> 0. Entry 1 keeps next 0 because it is never
        // handed out.
        if (i >= 2 && i < Maxcbu) Cbu[i].next = i + 1;
    }
    // With count 1 there is no free entry: the first cbu_new grows the table.
    Cbuflb = Maxcbu >= 2 ? 2 : 0;
    // In use from the start, but with mode 0 and on no used list. cbu_free leaves it alone, so its
    // serial stays 1 and its id stays 0x100000001.
    Cbu[1].flags = CBU_USED;
    std::fill(std::begin(Cbufut), std::end(Cbufut), 0);
    std::fill(std::begin(Cbunut), std::end(Cbunut), 0);
    Stk = nullptr;
    tvl::log::trace(GENERAL, "cbu_ini return");
    return 0;
}

// Takes the head of the free list, puts it at the head of the mode's used list and allocates the
// main segment. The new entry has class 0 until cbu_set_obj_info is called.
int cbu_new(int mode, uint32_t group, uint32_t size, uint64_t* id, const char* /*name*/) {
    if (mode != 1 && mode != 2) return err_tvl(26, "Illegal mod for cbu");
    if (group == 0 || Cbualloc[mode].grp_if(group) == 0)
        return err_tvl(26, "Illegal allocation group for cbu");
    if (size == 0) return err_tvl(26, "Illegal size for cbu");
    // Growth has to come before the reference to the entry is taken, since it can replace Cbu.
    if (Cbuflb == 0) {
        int rc = grow_table();
        if (rc < 0) return rc;
    }
    uint32_t index = Cbuflb;
    s_cbu& e = Cbu[index];
    // The free list must be advanced before next is reused for the used list.
    Cbuflb = e.next;
    e.next = Cbufut[mode];
    e.prev = 0;
    if (Cbufut[mode] != 0) Cbu[Cbufut[mode]].prev = index;
    Cbufut[mode] = index;
    ++Cbunut[mode];
    e.flags = CBU_USED;
    e.mode = static_cast<uint8_t>(mode);
    e.group = group;
    // On failure the entry stays taken, bound to the group, with no data.
    e.sgm = Cbualloc[mode].sgm_alloc(group, size);
    if (e.sgm == nullptr) return alloc_error(mode, -cbu_pending_code(), "Cbu main allocation");
    uint64_t made = id_of(index);
    // Written only on success; after a failed allocation the caller's id is unchanged.
    if (id != nullptr) *id = made;
    // The test avoids building the text when tracing is off.
    if (tvl::log::enabled(GENERAL)) tvl::log::trace(GENERAL, "new %s", cbu_log(made).c_str());
    return 0;
}

// Releases the extents, then their table, and leaves the entry with no slots. ext and cbu_nmx are
// reset together, so a null table goes with a count of 0 and range checks on the count also
// protect the table.
int cbu_free_all_extent(s_cbu& e) {
    if (e.ext == nullptr || !mem_live(e)) {
        // Without a live group the table and extents went with it.
        e.ext = nullptr;
        e.cbu_nmx = 0;
        return 0;
    }
    const s_cbualloc& fn = Cbualloc[e.mode];
    for (int n = 1; n <= e.cbu_nmx; ++n) {
        if (e.ext[n] == nullptr) continue;
        int rc = fn.sgm_free(e.ext[n]);
        if (rc < 0) {
            // A failed release stops the work, except in group 1, where the error is cleared and
            // the work goes on. Slots already released are null, so a repeated call continues with
            // the rest.
            if (e.group != 1) return rc;
            raz_err();
        }
        e.ext[n] = nullptr;
    }
    // Freed last, because the table holds the only pointers to the extents.
    int rc = fn.block_free(e.group, e.ext);
    if (rc < 0) {
        if (e.group != 1) return rc;
        raz_err();
    }
    e.ext = nullptr;
    e.cbu_nmx = 0;
    return 0;
}

// Releases snapshots, main segment and extents, then recycles the entry. An error on the way
// returns early with the entry still in use and its id still valid, so the call can be repeated.
int cbu_free(uint64_t id) {
    s_cbu* e = cbu_entry(id);
    if (e == nullptr) return bad_id();
    uint32_t index = index_of(id);
    // Index 1 and entries not in use count as success.
    if (index == 1 || !(e->flags & CBU_USED)) return 0;
    // Advanced before anything is released, so a release that fails halfway also tells holders of
    // data pointers to fetch them again.
    ++Storage_epoch;
    // Snapshots are buffers with entries of their own and go first, by recursion; clearing the id
    // after success keeps a repeated call from freeing one twice.
    for (uint64_t* snap : {&e->snap1, &e->snap2}) {
        if (*snap == 0) continue;
        int rc = cbu_free(*snap);
        if (rc < 0) return rc;
        *snap = 0;
    }
    // With a dead group there is nothing left to release, but the entry is still unlinked and
    // recycled below.
    if (mem_live(*e)) {
        if (e->sgm != nullptr) {
            int rc = Cbualloc[e->mode].sgm_free(e->sgm);
            if (rc < 0) {
                if (e->group != 1) return rc;
                raz_err();
            }
            e->sgm = nullptr;
        }
        int rc = cbu_free_all_extent(*e);
        if (rc < 0) return rc;
    }
    // Unlink from the used list of the mode and put the entry at the head of the free list.
    if (e->prev != 0)
        Cbu[e->prev].next = e->next;
    else
        Cbufut[e->mode] = e->next;
    if (e->next != 0) Cbu[e->next].prev = e->prev;
    --Cbunut[e->mode];
    // Saved across the reset and advanced so that old ids stop matching: after 0x500000001 is
    // freed, entry 5 next goes out as 0x500000002.
    uint32_t serial = e->serial + 1;
    *e = s_cbu{};
    e->serial = serial;
    e->next = Cbuflb;
    // The entry goes to the head, so the next cbu_new takes this same index again.
    Cbuflb = index;
    return 0;
}

// Frees one matching buffer per call. Start with *cursor 0 and pass it back unchanged; it returns
// to 0 once the end of the used list is reached, either because nothing matched or because the
// freed buffer was the last on the list. An error leaves *cursor as it was.
int cbu_grp_free_next(uint32_t group, int mode, cbu_grp_fn callback, uint32_t* cursor, int* cls) {
    if (mode != 1 && mode != 2) return err_tvl(26, "Illegal mod for cbu");
    if (*cursor > Maxcbu) return bad_id();
    uint32_t index = *cursor != 0 ? *cursor : Cbufut[mode];
    while (index != 0) {
        const s_cbu& e = Cbu[index];
        // Snapshots are skipped because they are released with their owner through snap1 and
        // snap2; frozen buffers are left in place.
        if (e.group == group && !(e.flags & (CBU_SNAP1 | CBU_SNAP2 | CBU_FROZEN))) break;
        index = e.next;
    }
    if (index == 0) {
        *cursor = 0;
        if (cls != nullptr) *cls = 0;
        return 0;
    }
    // Link and class are read before cbu_free, which resets the entry and reuses next for the free
    // list.
    uint32_t next = Cbu[index].next;
    const int freed = Cbu[index].cls;
    uint64_t id = id_of(index);
    if (callback != nullptr) callback(id, freed);
    int rc = cbu_free(id);
    if (rc < 0) return rc;
    *cursor = next;
    if (cls != nullptr) *cls = freed;
    return 0;
}

// Returns the table index on success, not 0, so callers must test for a negative result. Extents
// are not touched.
int cbu_realloc(uint64_t id, uint32_t size) {
    s_cbu* e = cbu_entry(id);
    if (e == nullptr) return bad_id();
    if (size == 0) return err_tvl(26, "Illegal size for cbu");
    if (!(e->flags & CBU_USED)) return err_tvl(26, "reallocation on not used cbu");
    uint32_t index = index_of(id);
    int rc = check_writable(index, *e, "cbu_realloc");
    if (rc < 0) return rc;
    // Advanced before the attempt, so a failed resize invalidates held pointers as well.
    ++Storage_epoch;
    rc = Cbualloc[e->mode].sgm_grow(e->sgm, size);
    if (rc < 0) return rc;
    return static_cast<int>(index);
}

// Copies main data and extents while the destination keeps its own size, class and flags. Extents
// keep their numbers, gaps included, because chains refer to them by number.
int cbu_copy(uint64_t destination, uint64_t source) {
    s_cbu* d = cbu_entry(destination);
    s_cbu* s = cbu_entry(source);
    if (d == nullptr || s == nullptr) return bad_id();
    if (!(d->flags & CBU_USED) || !(s->flags & CBU_USED)) return err_tvl(26, "Null CBU in copy");
    // A buffer copied onto itself already holds the result.
    if (d == s) return 0;
    int rc = check_writable(index_of(destination), *d, "cbu_copy");
    if (rc >= 0) rc = check_writable(index_of(source), *s, "cbu_copy");
    if (rc < 0) return rc;
    // The shorter length wins: copying 60 bytes into 100 leaves bytes 60 to 99 as they were, and
    // copying 100 into 60 drops the last 40.
    size_t n = std::min(d->sgm->data.size(), s->sgm->data.size());
    std::memcpy(d->sgm->data.data(), s->sgm->data.data(), n);
    rc = cbu_free_all_extent(*d);
    if (rc < 0) return rc;
    if (s->ext == nullptr || s->cbu_nmx == 0) return 0;
    const s_cbualloc& fn = Cbualloc[d->mode];
    const char* text = "Cbu extent table allocation while a cbu_copy";
    // Taken from the destination's group with the destination's functions, since it will be
    // released with that mode and group.
    auto* table = static_cast<ss_sgm**>(fn.block_alloc(d->group, ext_table_bytes(s->cbu_nmx)));
    if (table == nullptr) return alloc_error(d->mode, -cbu_pending_code(), text);
    // Emptied and attached to the entry before any extent is copied, so that after a failure
    // midway cbu_free_all_extent can release what was made.
    std::fill_n(table, s->cbu_nmx + 1, nullptr);
    d->ext = table;
    d->cbu_nmx = s->cbu_nmx;
    for (int n = 1; n <= s->cbu_nmx; ++n) {
        const ss_sgm* x = s->ext[n];
        if (x == nullptr) continue;
        ss_sgm* y = fn.sgm_alloc(d->group, x->data.size());
        if (y == nullptr) return alloc_error(d->mode, -cbu_pending_code(), text);
        std::memcpy(y->data.data(), x->data.data(), x->data.size());
        d->ext[n] = y;
    }
    return 0;
}

// Piece 0 is the main data and piece n becomes extent n, so count 4 gives a table of 3 slots.
// Existing extents are dropped.
int cbu_load(uint64_t id, const unsigned char* const* pieces, const uint32_t* lengths, int count) {
    s_cbu* e = cbu_entry(id);
    if (e == nullptr) return err_tvl(26, "Inconsistent reference value in cbu_load");
    if (index_of(id) == 1) return err_tvl(26, "cbu_load on instance 1");
    if (count < 1) return err_tvl(26, "cbu_load, nbf < 1");
    int rc = check_writable(index_of(id), *e, "cbu_load");
    if (rc < 0) return rc;
    // A null first piece leaves the main data unchanged.
    uint32_t main_len = pieces[0] != nullptr ? lengths[0] : 0;
    // Tested before the first write, so an oversized piece changes nothing. A shorter one
    // overwrites only the beginning and leaves the tail.
    if (main_len > e->sgm->data.size()) return err_tvl(26, "Try to load cbu with too large buffer");
    if (main_len != 0) std::memcpy(e->sgm->data.data(), pieces[0], main_len);
    rc = cbu_free_all_extent(*e);
    if (rc < 0 || count == 1) return rc;
    // The extent table counts 16 bits of slots.
    if (count - 1 > UINT16_MAX) return err_tvl(26, "cbu_load, too many extents:%i", count - 1);
    const s_cbualloc& fn = Cbualloc[e->mode];
    const char* text = "Cbu extent table allocation while a cbu_load";
    auto slots = static_cast<uint16_t>(count - 1);
    auto* table = static_cast<ss_sgm**>(fn.block_alloc(e->group, ext_table_bytes(slots)));
    if (table == nullptr) return alloc_error(e->mode, -cbu_pending_code(), text);
    // As in cbu_copy, the table is emptied and attached before it is filled, so a partial load can
    // still be released.
    std::fill_n(table, slots + 1, nullptr);
    e->ext = table;
    e->cbu_nmx = slots;
    for (int n = 1; n < count; ++n) {
        // A null or empty piece is an absent extent (an empty segment cannot be made).
        if (pieces[n] == nullptr || lengths[n] == 0) continue;
        ss_sgm* x = fn.sgm_alloc(e->group, lengths[n]);
        if (x == nullptr) return alloc_error(e->mode, -cbu_pending_code(), text);
        std::memcpy(x->data.data(), pieces[n], lengths[n]);
        e->ext[n] = x;
    }
    return 0;
}

// Zeroes the main data at its present size and drops the extents. For a buffer marked deleted the
// main data is kept, but the extents still go.
int cbu_raz(uint64_t id) {
    s_cbu* e = cbu_entry(id);
    if (e == nullptr) return bad_id();
    if ((e->flags & CBU_USED) && !(e->flags & CBU_DELETED)) {
        if (index_of(id) == 1)
            std::memset(Trash, 0, TRASH_SIZE);
        else if (ss_sgm* s = main_sgm(*e))
            std::fill(s->data.begin(), s->data.end(), 0);
    }
    return cbu_free_all_extent(*e);
}

// Length of the main data alone; 0 when the group is gone.
int cbu_len(uint64_t id) {
    s_cbu* e = cbu_entry(id);
    if (e == nullptr) return bad_id();
    if (index_of(id) == 1) return TRASH_SIZE;
    return static_cast<int>(sgm_len(main_sgm(*e)));
}

// Main data plus the full size of the extents, chain fields included: 100 bytes of main data and
// one extent set with size 20 give 124.
int cbu_rec_len(uint64_t id) {
    s_cbu* e = cbu_entry(id);
    if (e == nullptr) return bad_id();
    if (index_of(id) == 1) return TRASH_SIZE;
    if (!mem_live(*e)) return 0;
    uint64_t total = sgm_len(e->sgm);
    for (int n = 1; e->ext != nullptr && n <= e->cbu_nmx; ++n) total += sgm_len(e->ext[n]);
    return static_cast<int>(total);
}

// The number of slots, not of extents present: a buffer with a single extent made by
// cbu_app_extent reports 3.
int cbu_max_ext(uint64_t id) {
    s_cbu* e = cbu_entry(id);
    if (e == nullptr) return bad_id();
    return e->cbu_nmx;
}

// Both arrays need cbu_max_ext + 1 elements. Elements of absent extents are not written, so the
// caller should preset them. Returns the highest extent number present, 0 for none.
int cbu_get_ptr(uint64_t id, unsigned char** pointers, uint32_t* lengths) {
    s_cbu* e = cbu_entry(id);
    if (e == nullptr) return bad_id();
    bool index1 = index_of(id) == 1;
    ss_sgm* s = main_sgm(*e);
    lengths[0] = index1 ? TRASH_SIZE : sgm_len(s);
    pointers[0] = nullptr;
    // A deleted buffer gives a null main pointer although its length is still reported.
    if ((e->flags & CBU_USED) && !(e->flags & CBU_DELETED))
        pointers[0] = index1 ? Trash : s ? s->data.data() : nullptr;
    if (e->ext == nullptr || !mem_live(*e)) return 0;
    int highest = 0;
    for (int n = 1; n <= e->cbu_nmx; ++n) {
        ss_sgm* x = e->ext[n];
        if (x == nullptr) continue;
        pointers[n] = x->data.data();
        lengths[n] = sgm_len(x);
        highest = n;
    }
    return highest;
}

// Null for an invalid, unused or deleted buffer, without recording an error. The pointer holds
// only until the segment is resized or released.
unsigned char* cbu_bu(uint64_t id) {
    s_cbu* e = cbu_entry(id);
    if (e == nullptr || !(e->flags & CBU_USED) || (e->flags & CBU_DELETED)) return nullptr;
    if (index_of(id) == 1) return Trash;
    ss_sgm* s = main_sgm(*e);
    return s ? s->data.data() : nullptr;
}

// 0 for an invalid id, without an error, and also for index 1, which belongs to no group.
uint32_t cbu_grp(uint64_t id) {
    s_cbu* e = cbu_entry(id);
    return e ? e->group : 0;
}

uint32_t cbu_get_maxi() { return Maxcbu; }
uint32_t cbu_get_grp() { return Grpcbu; }

int cbu_vobj(uint64_t id, int* cls, uint32_t* object_type) {
    s_cbu* e = cbu_entry(id);
    if (e == nullptr) return bad_id();
    if (cls != nullptr) *cls = e->cls;
    if (object_type != nullptr) *object_type = e->objtype;
    return 0;
}

// The class stored here is what cbu_upd_mem sorts by and cbu_grp_free_next reports.
int cbu_set_obj_info(uint64_t id, int cls, uint32_t object_type, uint16_t bit_size) {
    s_cbu* e = cbu_entry(id);
    if (e == nullptr) return bad_id();
    e->cls = cls;
    e->objtype = object_type;
    e->bitsize = bit_size;
    return 0;
}

// Finds an empty slot, enlarging the table if needed, but does not reserve it: until the caller
// stores an extent there, another call gives the same number.
int cbu_new_extent(s_cbu& e, int* number) {
    const s_cbualloc& fn = Cbualloc[e.mode];
    if (e.ext == nullptr) {
        auto* table =
            static_cast<ss_sgm**>(fn.block_alloc(e.group, ext_table_bytes(CBU_EXT_GROWTH)));
        if (table == nullptr)
            return alloc_error(e.mode, -cbu_pending_code(), "Cbu extent table reallocation");
        std::fill_n(table, CBU_EXT_GROWTH + 1, nullptr);
        e.ext = table;
        e.cbu_nmx = CBU_EXT_GROWTH;
        *number = 1;
        return 0;
    }
    // The lowest gap is reused before the table grows.
    for (int n = 1; n <= e.cbu_nmx; ++n) {
        if (e.ext[n] == nullptr) {
            *number = n;
            return 0;
        }
    }
    // The slot count is 16 bits wide; growing past it would wrap.
    if (e.cbu_nmx > UINT16_MAX - CBU_EXT_GROWTH) return err_tvl(26, "Cbu extent table full");
    uint16_t slots = e.cbu_nmx + CBU_EXT_GROWTH;
    void* t = fn.block_realloc(e.group, e.ext, ext_table_bytes(slots));
    // On failure the entry keeps its old table pointer and slot count.
    if (t == nullptr) return again("Cbu extent table reallocation");
    e.ext = static_cast<ss_sgm**>(t);
    // Only the added slots are cleared: going from 3 to 6 slots empties 4, 5 and 6, and number 4
    // is given out.
    std::fill(e.ext + e.cbu_nmx + 1, e.ext + slots + 1, nullptr);
    *number = e.cbu_nmx + 1;
    e.cbu_nmx = slots;
    return 0;
}

// Gives the whole stored segment, so the chain field at its start is part of the data and of the
// length.
int cbu_extent(uint64_t id, int number, unsigned char** data, uint32_t* length) {
    s_cbu* e = cbu_entry(id);
    if (e == nullptr) return err_tvl(26, "cbu_extent - inconsistent reference value");
    if (!(e->flags & CBU_USED)) return 0;
    if (number < 0 || number > e->cbu_nmx)
        return err_tvl(26, "cbu_extent - illegal extent number:%i > Cbu[%i].cbu_nmx:%i", number,
                       static_cast<int>(index_of(id)), e->cbu_nmx);
    // An absent extent (number 0 included) reads as no data.
    ss_sgm* x = number != 0 && e->ext != nullptr && mem_live(*e) ? e->ext[number] : nullptr;
    if (data != nullptr) *data = x ? x->data.data() : nullptr;
    if (length != nullptr) *length = sgm_len(x);
    return 0;
}

int cbu_set_extent(uint64_t id, int* number, uint32_t size) {
    int rc;
    s_cbu* e = extent_target(id, "cbu_set_extent", &rc);
    if (e == nullptr) return rc;
    // A nonzero number replaces that extent, releasing the whole chain that starts there and
    // keeping the number. Zero asks for a new slot, whose number is written back.
    if (*number != 0) {
        if (e->ext == nullptr) return err_tvl(26, "null extent table");
        if (*number < 0 || *number > e->cbu_nmx)
            return err_tvl(26, "cbu_set_extent - illegal extent number:%i > Cbu[%i].cbu_nmx:%i",
                           *number, static_cast<int>(index_of(id)), e->cbu_nmx);
        rc = free_chain(*e, *number, false);
    } else {
        rc = cbu_new_extent(*e, number);
    }
    if (rc < 0) return rc;
    // Four bytes are added in front of the payload size, so size 20 makes a 24-byte extent; the
    // plain layout keeps the next number in bytes 0-1.
    return alloc_extent(*e, *number, static_cast<size_t>(size) + 4);
}

// Takes an empty slot and releases nothing. Linking the new extent into a chain is left to the
// caller, who gets its number.
int cbu_app_extent(uint64_t id, uint32_t size, int* number) {
    int rc;
    s_cbu* e = extent_target(id, "cbu_app_extent", &rc);
    if (e == nullptr) return rc;
    rc = cbu_new_extent(*e, number);
    if (rc < 0) return rc;
    return alloc_extent(*e, *number, static_cast<size_t>(size) + 4);
}

int cbu_tab_extent(uint64_t id, uint32_t size, uint32_t extra, int* number) {
    int rc;
    s_cbu* e = extent_target(id, "cbu_tab_extent", &rc);
    if (e == nullptr) return rc;
    rc = cbu_new_extent(*e, number);
    if (rc >= 0) rc = alloc_extent(*e, *number, static_cast<size_t>(size) + extra + 1);
    // Must return before the line below, which relies on the slot being filled.
    if (rc < 0) return rc;
    // The last byte is set to 255: size 100 with extra 20 makes 121 bytes, and the mark is at
    // offset 120.
    e->ext[*number]->data.back() = 255;
    return 0;
}

// The layout must match the way the chain was written, since the other one would take unrelated
// bytes for the next number.
int cbu_free_extent(uint64_t id, int number) { return free_extent_chain(id, number, false); }
int cbu_free_tab_extent(uint64_t id, int number) { return free_extent_chain(id, number, true); }

// Adds up the memory of a group's mode 2 buffers per class. Only size is rewritten, count is left
// alone, and classes without a node in the list are not counted.
int cbu_upd_mem(uint32_t group, s_sus* list) {
    for (s_sus* node = list; node != nullptr; node = node->next) node->size = 0;
    for (uint32_t index = Cbufut[2]; index != 0; index = Cbu[index].next) {
        const s_cbu& e = Cbu[index];
        if (e.group != group) continue;
        s_sus* node = list;
        while (node != nullptr && node->cls != e.cls) node = node->next;
        if (node == nullptr || !mem_live(e)) continue;
        node->size += sgm_len(e.sgm);
        if (e.ext == nullptr) continue;
        // The extent table counts too: 100 bytes of main data, a 3-slot table of 32 bytes and one
        // 24-byte extent add 156.
        node->size += static_cast<uint32_t>(ext_table_bytes(e.cbu_nmx));
        for (int n = 1; n <= e.cbu_nmx; ++n) node->size += sgm_len(e.ext[n]);
    }
    return 0;
}

// op runs only for a valid buffer in use, and its result is passed on. It must not use its
// reference after creating a buffer, as the table may have moved.
int withCbuUsed(uint64_t id, const std::function<int(s_cbu&)>& op) {
    s_cbu* e = cbu_entry(id);
    if (e == nullptr) return bad_id();
    if (!(e->flags & CBU_USED)) return 0;
    return op(*e);
}
