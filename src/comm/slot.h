// Slot tables: fixed-size, 1-based arrays of entry pointers (channels, tables, classes...) that
// their owners keep. This layer holds one descriptor row per array and finds, reserves, releases
// and closes entries by reading each entry's key and memory group at the offsets its owner gave.
#pragma once

#include <cstdint>

// An 8-byte entry key, compared as two 32-bit words: a null-padded abbreviation of up to 8
// characters, or a channel key built by comabv.
struct s_abv {
    unsigned char b[8];
};

// One row of the row table.
struct s_slt {
    int32_t slt_cnt;  // entries 1 to slt_cnt; 0 marks a free row
    void* slt_tab;    // the owner's array of entry pointers (index 0 unused, null when empty)
    int32_t slt_abv;  // offset of the key inside an entry, negative without keys
    int32_t slt_aux;  // an offset the owner keeps here; not used by this layer
    int32_t slt_grp;  // offset inside an entry of the u32 id of the group holding the entry
    bool slt_never_reclaim;  // alive entries count as kept: a reservation never frees them
};

inline constexpr int SLOT_ROWS = 256;
extern s_slt Batslt[SLOT_ROWS];

// Takes the first free row 1..254 for the array `tab` of `count` entries; the row number, or
// error 85 "initSlot" when every row is taken.
int initSlot(int count, void* tab, int key_offset, int aux_offset, int group_offset);
// Marks a row whose alive entries must never be freed by a reservation (their owners still use
// them): a conflicting key gives error 87 and a full row error 85.
void slotNeverReclaim(int row);

// Index of the first entry whose key matches (an all-zero key also finds "   ", "  " and " "),
// 0 when none, 1 for a row without keys, -26 (not recorded) for a row outside 1..255. A null key
// is the all-zero key.
int slotGet(int row, const s_abv* key);
// An index the caller may fill: the first empty or dead entry; with a key, every alive entry
// carrying that key is freed (or refused with error 87 when kept). Errors 26, 85, 87.
int slotReserve(int row, const s_abv* key);
// Empties the entry; error 26 "slotFree" for a bad row or index or an empty entry.
int slotFree(int row, int index);
// tvg_if of a non-empty entry's group (non-zero when alive), else 0.
int slotIf(int row, int index);
// The group of an alive entry, else 0.
uint32_t slotGroup(int row, int index);
// Copies an alive entry's key and returns 0; for a row without keys zeroes `out` and returns
// the entry's tvg_if. Otherwise zeroes `out` and returns 0; -26 (not recorded) for a null `out`.
int slotAbbreviation(int row, int index, s_abv* out);
// Frees an alive entry's group and empties the entry (error 26 "slotFree" when the group's
// release already emptied it); 0 and nothing done for anything else.
int slotClose(int row, int index);

// The channel key: first word host slot * 256 + service type (16 bits), second word 0.
s_abv* comabv(int service_type, int host_slot, s_abv* out);
