/*
 * Holds the numbered slots of open tables and decides when a table is freed or stays cached.
 * gtfisl finds a slot, evicting a table if none is free, and set_cdf then stores the descriptor
 * with its group number. Lookups go through live_cdf, which tests that recorded group before it
 * reads the descriptor. Closing passes through release, which frees the group and relies on the
 * group's own release to close the table; c_file and abvuni choose the slots to which this
 * happens.
 */
#include "tables/fildesc.h"

#include <algorithm>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "values/varan.h"

s_abvfil Abvfil[MAXFILE];
int maxAbvfil = 0;
uint16_t Vfilenume[MAXFILE];
int M_isam = 25;

namespace {

constexpr const char* SOURCE = "src/fildesc";

s_cdf* Fil[MAXFILE];
// The group each slot's descriptor had when it was stored: a slot is judged by it, so that a
// descriptor whose group was freed under it is never read.
uint32_t Filgrp[MAXFILE];
// The highest slot that ever held a descriptor: the slots above it are empty, and the walks over
// every slot stop there.
int Fil_high = 0;

// The line argument is a literal that ends up in the message text, so it does not follow edits to
// the code.
int slot_error(int line, const char* function) {
    return err_tvl(20, "%s:%d.%s", SOURCE, line, function);
}

bool in_range(int slot) { return slot >= 1 && slot < MAXFILE; }

// Live: a descriptor whose group is set and still a live memory group.
bool live(int slot) {
    // The order matters: the recorded group is proved live before Fil[slot]->group is read,
    // because the descriptor goes away with its group.
    return in_range(slot) && Fil[slot] != nullptr && Filgrp[slot] != 0 && tvg_if(Filgrp[slot]) != 0 &&
           Fil[slot]->group != 0;
}

s_cdf* live_cdf(int slot) { return live(slot) ? Fil[slot] : nullptr; }

// At most eight characters count, so abbreviations that differ only later are the same.
bool same_abbrev(const char* a, const char* b) { return std::strncmp(a, b, 8) == 0; }

// The highest slot the allocation and closing loops visit.
int last_slot() { return std::clamp(M_isam, 0, MAXFILE - 1); }
// Steps round the ring of slots 1 to last: with last 25, slot 24 gives 25 and slot 25 gives 1.
int following(int slot, int last) { return slot >= last ? 1 : slot + 1; }

// Frees the slot's group, which closes its table, and empties the slot if the group's release
// did not.
int release(int slot) {
    // The status of the free is returned even when the slot has to be emptied by hand below.
    const int st = tvg_free(Filgrp[slot]);
    if (Fil[slot] != nullptr) {
        Fil[slot] = nullptr;
        Filgrp[slot] = 0;
        Abvfil[slot] = s_abvfil{};
        Vfilenume[slot] = 0;
    }
    return st;
}

bool free_slot(int slot) {
    // A slot whose group has died under it counts as free too, and set_cdf accepts a new
    // descriptor there because the slot is not live.
    return Fil[slot] == nullptr || Filgrp[slot] == 0 || tvg_if(Filgrp[slot]) == 0;
}

int field_of(const s_cdf* d, const char* name) {
    // The answer is the field's position counted from 1, which leaves 0 to mean not found.
    for (int i = 0; i < d->field_count; ++i)
        if (std::strcmp(d->fields[i].name, name) == 0) return i + 1;
    return 0;
}

// The slot of a link's joined table at position p (the list continues into dependents).
int joined(const s_cdf* d, int p) {
    // Positions 0 to 12 lie in linked_slots; position 13 is dependents[0] and position 20 is
    // dependents[7], the last one.
    return p < CDF_LINKED ? d->linked_slots[p] : d->dependents[p - CDF_LINKED];
}

}  // namespace

int get_cdf(int slot, s_cdf** descriptor) {
    s_cdf* d = live_cdf(slot);
    if (d == nullptr) return slot_error(427, "get_cdf");
    *descriptor = d;
    return 0;
}

int set_cdf(int slot, s_cdf* descriptor) {
    if (slot >= MAXFILE || slot < 1) return err_tvl(26, "set_cdf(MAXFILE)");
    // Both sides are equal in the two forbidden cases: storing over a live slot, and emptying a
    // slot that is not live.
    if ((descriptor != nullptr) == live(slot)) return err_tvl(26, "set_cdf");
    Fil[slot] = descriptor;
    // The group number is copied so that later checks need not read a descriptor that may be gone.
    Filgrp[slot] = descriptor != nullptr ? descriptor->group : 0;
    if (descriptor != nullptr) Fil_high = std::max(Fil_high, slot);
    return 0;
}

int cl_cdf(int slot, s_cdf** descriptor) {
    if (!live(slot)) return slot_error(85, "cl_ok");
    *descriptor = Fil[slot];
    return 0;
}

int cl_ok(int slot) {
    s_cdf* d = nullptr;
    return cl_cdf(slot, &d);
}

// Gives the recorded group without testing that it is still live; 0 for an empty or out-of-range
// slot.
uint32_t gr_fil(int slot) { return in_range(slot) && Fil[slot] != nullptr ? Filgrp[slot] : 0; }

int fil_group(uint32_t group) {
    if (group == 0) return 0;
    // Compares recorded numbers only, with no test that the group is live, so a slot can be found
    // whatever state its group is in.
    for (int n = 1; n <= Fil_high; ++n)
        if (Fil[n] != nullptr && Filgrp[n] == group) return n;
    return 0;
}

const char* abvfil(int slot) { return live(slot) ? Abvfil[slot].abbrev : ""; }

int nomfil(int slot, char* out) {
    const s_cdf* d = live_cdf(slot);
    if (d == nullptr) return slot_error(386, "nomfil");
    tvlcop(out, d->name, sizeof d->name + 1);
    return 0;
}

int fil_abv(const char* abbreviation) {
    int found = 0;
    const int last = std::min(maxAbvfil, MAXFILE - 1);
    for (int n = 1; n <= last; ++n) {
        const s_abvfil& e = Abvfil[n];
        // Level 0 marks a cached table that no program level holds, so it cannot be found by
        // abbreviation.
        if (e.level == 0 || !same_abbrev(e.abbrev, abbreviation)) continue;
        // The highest level wins and a tie stays with the lower slot: level 1 in slot 3 and level
        // 2 in slot 7 give 7. A negative level is found only if no positive one matches.
        if (found == 0 || e.level > Abvfil[found].level) found = n;
    }
    return found;
}

void setMaxAbvfil(int slot) { maxAbvfil = std::max(maxAbvfil, slot); }

int setfrl(int slot, int, int level) {
    if (!live(slot)) return 0;
    // Level 1 always takes over, while another level is set only where no positive one stands: 2
    // asked to become 3 stays 2, 0 becomes 3, and 2 asked to become 1 becomes 1.
    if (level == 1 || Abvfil[slot].level <= 0) Abvfil[slot].level = level;
    return 0;
}

int buffic(int slot, uint64_t* buffer, int32_t* size) {
    const s_cdf* d = live_cdf(slot);
    if (d == nullptr) return slot_error(85, "cl_ok");
    // A link has its records in the buffer of its base table. The result is that table's slot, a
    // positive number, so callers must test for a negative status and not for 0.
    const s_cdf* base = live_cdf(d->base_slot);
    if (base == nullptr) return slot_error(85, "cl_ok");
    *buffer = base->record_buffer;
    *size = base->record_size;
    return d->base_slot;
}

int st_rcb(int slot, uint64_t buffer) {
    s_cdf* d = live_cdf(slot);
    if (d == nullptr) return slot_error(85, "cl_ok");
    d->record_buffer = buffer;
    return 0;
}

int table_is_view(const s_cdf* descriptor) { return (descriptor->flags & 0x60) != 0 ? 1 : 0; }

int tb_inf(int slot, int kind) {
    const s_cdf* d = live_cdf(slot);
    // A dead slot answers 0, just as an unlisted kind does, so 0 alone does not prove that the
    // table is open.
    if (d == nullptr) return 0;
    switch (kind) {
        case 1: return d->record_class;
        case 2: return d->field_count;
        case 3: return d->key_count;
        case 4: return d->table_type;
        case 5: return d->table_class;
        case 6: return d->is_link != 0 ? 1 : 0;
        // The cast makes numbers from 32768 up negative: table 0 on channel 32 is 32768 and comes
        // back as -32768.
        case 8: return static_cast<int16_t>(Vfilenume[slot]);
        case 9: return Abvfil[slot].level;
        case 10: return d->server;
        case 11: return d->base_slot;
        case 12: return d->has_updtick;
        default: return 0;
    }
}

int tb_rcl(int slot) {
    const s_cdf* d = live_cdf(slot);
    return d != nullptr ? d->record_class : 0;
}

int tb_gcl(int slot) {
    const s_cdf* d = live_cdf(slot);
    return d != nullptr ? d->table_class : 0;
}

int rcl_tb(int cls) {
    for (int n = 1; n < MAXFILE; ++n) {
        const s_cdf* d = live_cdf(n);
        // Links are passed over so that the slot found is that of a real table; the lowest one
        // wins.
        if (d != nullptr && d->is_link == 0 && (d->record_class == cls || d->table_class == cls))
            return n;
    }
    return 0;
}

int get_nkf(int slot) {
    const s_cdf* d = live_cdf(slot);
    return d != nullptr ? d->key_ctx : slot_error(438, "get_nkf");
}

int vak(int slot, int key) {
    const s_cdf* d = live_cdf(slot);
    if (d == nullptr) return slot_error(85, "cl_ok");
    return key >= 1 && key <= d->key_count ? 0 : -21;
}

int getFieldName(int slot, int field, char* out) {
    const s_cdf* d = live_cdf(slot);
    if (d == nullptr) return slot_error(413, "vaf");
    if (field < 1 || field > d->field_count) return err_tvl(21, "%s:%d.%s", SOURCE, 416, "vaf");
    tvlcop(out, d->fields[field - 1].name, 65);
    return 0;
}

int numfld(const s_cdf* descriptor, const char* name) {
    // A plain table answers with the bare field number, and so does a link whose base table has
    // the field.
    if (descriptor->is_link == 0) return field_of(descriptor, name);
    s_cdf* base = nullptr;
    int st = get_cdf(descriptor->base_slot, &base);
    if (st < 0) return st;
    if (const int f = field_of(base, name); f != 0) return f;
    const int count = std::min<int>(descriptor->link_count, CDF_LINKED + CDF_DEPENDENTS);
    for (int p = 0; p < count && joined(descriptor, p) != 0; ++p) {
        s_cdf* table = nullptr;
        st = get_cdf(joined(descriptor, p), &table);
        if (st < 0) return st;
        // For a joined table the upper 16 bits hold its position in the join, counted from 1, not
        // its slot: field 3 of the second joined table is 2 << 16 | 3 = 131075.
        if (const int f = field_of(table, name); f != 0) return (p + 1) << 16 | f;
    }
    return 0;
}

int gt_vsk(const s_cdf* descriptor, uint32_t reference, varan* out) {
    // Here the upper half is a slot number, unlike the join position numfld returns: 0x00050002
    // means field 2 of slot 5. Slot 0, or the descriptor's own base_slot, means the descriptor's
    // own fields.
    const int slot = static_cast<int>(reference >> 16);
    const int field = static_cast<int>(reference & 0xFFFF);
    const s_cdf* table = descriptor;
    if (slot != 0 && slot != descriptor->base_slot) {
        const s_cdf* base = live_cdf(descriptor->base_slot);
        if (base == nullptr || base->is_link == 0)
            return err_tvl(26, "gt_vsk islink(%i) = 0", descriptor->base_slot);
        s_cdf* named = nullptr;
        const int st = get_cdf(slot, &named);
        if (st < 0) return st;
        table = named;
    }
    if (field < 1 || field > table->field_count) return err_tvl(21, "%s:%d.%s", SOURCE, 416, "vaf");
    *out = table->fields[field - 1];
    return 0;
}

int abvuni(const char* abbreviation, int level) {
    for (int n = 1; n < MAXFILE; ++n) {
        const s_cdf* d = live_cdf(n);
        if (d == nullptr || !same_abbrev(Abvfil[n].abbrev, abbreviation)) continue;
        // With a level given, tables held below it stay open but links do not: for level 2, a
        // table at level 1 is skipped and a link at level 1 goes on to the next test.
        if (level != 0 && Abvfil[n].level < level && d->is_link == 0) continue;
        // A kept table blocks the abbreviation with error 28, unless its level is negative, in
        // which case it is freed although kept. Tables freed earlier in the walk stay freed.
        if (tvg_ikeep(Filgrp[n]) != 0 && Abvfil[n].level >= 0)
            return err_tvl(28, "%.8s", abbreviation);
        if (const int st = release(n); st < 0) return st;
    }
    return 0;
}

// Searches twice round the slots, first for a free one and then for a table to evict. The two
// cursors, either of which may be null, spread the choices over the slots; 0 means that no slot
// could be had.
int gtfisl(int* next_free, int* evict) {
    const int last = last_slot();
    if (last <= 0) return 0;
    int start = next_free != nullptr ? *next_free : 1;
    // A cursor can lie above the limit if M_isam was lowered since, so it starts again at 1.
    if (start < 1 || start > last) start = 1;
    int n = start;
    do {
        if (free_slot(n)) {
            if (next_free != nullptr) *next_free = following(n, last);
            return n;
        }
        n = following(n, last);
    } while (n != start);
    start = evict != nullptr ? *evict : 1;
    if (start < 1 || start > last) start = 1;
    n = start;
    do {
        // Only an unkept table or one with a negative level may be evicted.
        if (tvg_ikeep(Filgrp[n]) == 0 || Abvfil[n].level < 0) {
            // A failed release ends the search and leaves the eviction cursor where it was.
            if (release(n) < 0) return 0;
            if (evict != nullptr) *evict = following(n, last);
            return n;
        }
        n = following(n, last);
    } while (n != start);
    return 0;
}

namespace {

// c_file's trace and walk over the slots, kept out of line: the common return of a Call without
// a table and without the trace never comes here.
[[gnu::noinline]] int close_slots(int slot, int mode, int level, int type) {
    if (tvl::log::enabled(tvl::log::GENERAL))
        tvl::log::trace(tvl::log::GENERAL, "c_file(%d,%d,%d,%d)", slot, mode, level, type);
    int first = 1;
    int last = last_slot();
    if (slot > 0) {
        if (slot > last) return err_tvl(7, "%s:%d.%s", SOURCE, 590, "c_file");
        first = last = slot;
    }
    // For a single slot above Fil_high this puts last below first, so the loop does not run and
    // the answer is 0.
    last = std::min(last, Fil_high);
    int st = 0;
    for (int n = first; n <= last; ++n) {
        if (Fil[n] == nullptr) continue;  // an empty slot, as most are: no group to look up
        const s_cdf* d = live_cdf(n);
        if (d == nullptr || (type >= 0 && d->table_type != type)) continue;
        const int held = Abvfil[n].level;
        // A positive level picks tables held at that level or deeper, and those held by none: for
        // level 2, held 3, 2, 0 and -1 pass and held 1 does not. Level 0 filters nothing.
        if (level > 0 && !(held >= level || held <= 0)) continue;
        if (level < 0 && held > 0) continue;
        // Mode 1 frees whatever passed the filters. Other modes from -1 up free links, flagged
        // tables and types 3 and 6, and merely unkeep the rest so that they stay cached; of these,
        // mode 0 also clears the level. Mode -2 clears the level of tables already unkept.
        if (mode == 1) {
            st = release(n);
        } else if (mode >= -1) {
            if (d->table_type == 3 || d->table_type == 6 || (d->flags & CDF_ALWAYS_FREE) != 0 ||
                d->is_link != 0) {
                st = release(n);
            } else {
                st = tvg_unkeep(Filgrp[n]);
                if (mode == 0) Abvfil[n].level = 0;
            }
        } else if (mode == -2 && tvg_ikeep(Filgrp[n]) == 0) {
            Abvfil[n].level = 0;
        }
        // The first failure ends the walk, and the slots after it keep their state.
        if (st < 0) return st;
    }
    return st;
}

}  // namespace

// A positive slot number takes the full path even before a table is stored, so that one above the
// limit still gets error 7.
int c_file(int slot, int mode, int level, int type) {
    // Every Call's return comes here. Until a table is first stored, a walk over every slot has
    // none to visit.
    if (slot > 0 || Fil_high != 0 || tvl::log::enabled(tvl::log::GENERAL))
        return close_slots(slot, mode, level, type);
    return 0;
}
