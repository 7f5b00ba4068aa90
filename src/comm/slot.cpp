/*
 * Manages entry arrays that belong to other code without knowing the entry types: a row of Batslt
 * holds an array's address and the byte offsets of the key and group id inside an entry. An owner
 * claims a row with initSlot and passes its number to the other functions; slotReserve picks an
 * index, which the caller then fills. Whether an entry is alive is asked of its memory group
 * through tvg_if, so a non-null pointer alone does not prove it. The rows are global state, used
 * here without a lock.
 */
#include "comm/slot.h"

#include <cstring>

#include "foundation/errors.h"
#include "foundation/memgroup.h"

s_slt Batslt[SLOT_ROWS];

namespace {

constexpr const char* SOURCE = "src/tvlslt";

bool valid_row(int row) { return row >= 1 && row < SLOT_ROWS; }

// An unclaimed row has a count of 0, so every index is refused before its null array could be
// read.
bool valid_index(const s_slt& r, int index) { return index >= 1 && index <= r.slt_cnt; }

// Entries are read and cleared byte-wise: the owner's array holds pointers of its own type.
void* entry(const s_slt& r, int index) {
    // Index 1 lies one pointer past the start, so the owner's array needs slt_cnt + 1 elements.
    void* e;
    std::memcpy(&e, static_cast<const char*>(r.slt_tab) + index * sizeof(void*), sizeof e);
    return e;
}

void clear_entry(const s_slt& r, int index) {
    void* const none = nullptr;
    std::memcpy(static_cast<char*>(r.slt_tab) + index * sizeof(void*), &none, sizeof none);
}

uint32_t group_of(const s_slt& r, const void* e) {
    uint32_t g;
    std::memcpy(&g, static_cast<const char*>(e) + r.slt_grp, sizeof g);
    return g;
}

void words(const unsigned char* key, uint32_t w[2]) { std::memcpy(w, key, 8); }

// All 8 bytes count, padding included: "AB" padded with zeros differs from "AB" followed by a
// blank.
bool same_key(const s_slt& r, const void* e, const s_abv& k) {
    uint32_t a[2], b[2];
    words(static_cast<const unsigned char*>(e) + r.slt_abv, a);
    words(k.b, b);
    return a[0] == b[0] && a[1] == b[1];
}

// An empty abbreviation also finds a blank one: one to three blanks, then zero bytes.
bool blank_key(const unsigned char* key) {
    static const unsigned char blanks[3][8] = {
        {' ', 0, 0, 0, 0, 0, 0, 0}, {' ', ' ', 0, 0, 0, 0, 0, 0}, {' ', ' ', ' ', 0, 0, 0, 0, 0}};
    for (const auto& b : blanks)
        if (std::memcmp(key, b, 8) == 0) return true;
    return false;
}

// An entry a reservation must not free: its group is kept, or the row never reclaims.
bool held(const s_slt& r, uint32_t g) {
    // A dead group in a never-reclaim row is not held by this second test, so its index can still
    // be reused.
    return tvg_ikeep(g) != 0 || (r.slt_never_reclaim && tvg_if(g) != 0);
}

int reserve_error(int code, int line) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", SOURCE, line, "slotReserve");
}

}  // namespace

int initSlot(int count, void* tab, int key_offset, int aux_offset, int group_offset) {
    // The count must be above 0: a row stored with 0 still reads as free and would be handed out
    // again.
    for (int row = 1; row < SLOT_ROWS - 1; ++row) {
        s_slt& r = Batslt[row];
        if (r.slt_cnt != 0) continue;
        r = s_slt{count, tab, key_offset, aux_offset, group_offset, false};
        return row;
    }
    return err_tvl(85, "initSlot");
}

void slotNeverReclaim(int row) {
    if (valid_row(row)) Batslt[row].slt_never_reclaim = true;
}

int slotGet(int row, const s_abv* key) {
    if (!valid_row(row)) return -26;
    const s_slt& r = Batslt[row];
    // Index 1 is returned without looking at the entry, which may be empty or dead.
    if (r.slt_abv < 0) return 1;
    const s_abv k = key != nullptr ? *key : s_abv{};
    uint32_t kw[2];
    words(k.b, kw);
    const bool empty_key = kw[0] == 0 && kw[1] == 0;
    // Liveness is not tested, so a match may be a dead entry; slotIf tells the difference. For an
    // empty key the lowest index wins: a blank key at 2 is found before a zero key at 5.
    for (int i = 1; i <= r.slt_cnt; ++i) {
        const void* e = entry(r, i);
        if (e == nullptr) continue;
        if (same_key(r, e, k)) return i;
        if (empty_key && blank_key(static_cast<const unsigned char*>(e) + r.slt_abv)) return i;
    }
    return 0;
}

int slotReserve(int row, const s_abv* key) {
    if (!valid_row(row)) return reserve_error(26, __LINE__);
    const s_slt& r = Batslt[row];
    if (r.slt_cnt <= 0) return reserve_error(85, __LINE__);
    const bool keyed = r.slt_abv >= 0;
    int candidate = 0;
    int reclaimable = 0;
    // With a key the pass cannot stop at the first usable index, because a later entry may hold
    // the same key. If 2 is empty and 3 holds the key, candidate becomes 2, the group of 3 is
    // freed and 2 is returned.
    for (int i = 1; i <= r.slt_cnt; ++i) {
        const void* e = entry(r, i);
        if (e == nullptr) {
            if (key == nullptr) return i;
            if (candidate == 0) candidate = i;
            continue;
        }
        const uint32_t g = group_of(r, e);
        if (key != nullptr && keyed && same_key(r, e, *key)) {
            // The key must be unique: the older holder goes, unless it is kept.
            if (g == 0 || held(r, g)) return reserve_error(87, __LINE__);
            const int st = tvg_free(g);
            if (st < 0) return reserve_error(-st, __LINE__);
            if (candidate == 0) candidate = i;
            continue;
        }
        if (candidate != 0) continue;
        if (g == 0 || tvg_if(g) == 0) {
            if (key == nullptr) return i;
            candidate = i;
        } else if (reclaimable == 0 && !held(r, g)) {
            reclaimable = i;
        }
    }
    if (candidate != 0) return candidate;
    // Freeing a live entry is the last resort, tried after the whole pass found no empty or dead
    // index.
    if (reclaimable != 0) {
        const uint32_t g = group_of(r, entry(r, reclaimable));
        if (!held(r, g)) {
            const int st = tvg_free(g);
            if (st < 0) return reserve_error(-st, __LINE__);
            // Only the owner's release callback empties the entry; an entry still set is no
            // index that may be filled.
            if (entry(r, reclaimable) == nullptr) return reclaimable;
        }
    }
    return reserve_error(85, __LINE__);
}

int slotFree(int row, int index) {
    if (!valid_row(row) || !valid_index(Batslt[row], index) || entry(Batslt[row], index) == nullptr)
        return err_tvl(26, "slotFree");
    clear_entry(Batslt[row], index);
    return 0;
}

int slotIf(int row, int index) {
    if (!valid_row(row) || !valid_index(Batslt[row], index)) return 0;
    const s_slt& r = Batslt[row];
    const void* e = entry(r, index);
    return e != nullptr ? tvg_if(group_of(r, e)) : 0;
}

uint32_t slotGroup(int row, int index) {
    if (slotIf(row, index) == 0) return 0;
    const s_slt& r = Batslt[row];
    return group_of(r, entry(r, index));
}

int slotAbbreviation(int row, int index, s_abv* out) {
    if (out == nullptr) return -26;
    *out = s_abv{};
    // A dead entry and a live one with a zero key both give 0 and a zeroed key.
    const int alive = slotIf(row, index);
    if (alive == 0) return 0;
    const s_slt& r = Batslt[row];
    if (r.slt_abv < 0) return alive;
    std::memcpy(out->b, static_cast<const char*>(entry(r, index)) + r.slt_abv, sizeof out->b);
    return 0;
}

int slotClose(int row, int index) {
    // The id is read first because the entry lives in the group that tvg_free releases.
    const uint32_t g = slotGroup(row, index);
    if (g == 0) return 0;
    const int st = tvg_free(g);
    if (st < 0) return st;
    return slotFree(row, index);
}

s_abv* comabv(int service_type, int host_slot, s_abv* out) {
    // Host slot 3 and service type 7 give 3 * 256 + 7 = 775. A service type above 255 would carry
    // into the host slot part, and host slot 256 wraps to 0.
    const uint32_t w[2] = {static_cast<uint32_t>(host_slot * 256 + service_type) & 0xFFFFu, 0};
    std::memcpy(out->b, w, sizeof out->b);
    return out;
}
