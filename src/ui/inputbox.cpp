/*
 * Keeps the table of input boxes and the rules by which its entries are taken, changed and
 * released. obifnot fills a free entry, the setters then hang pages, buttons and lists on it by
 * box number, and cl_box gives it back after telling the client. fnxget and fnxpur compare the
 * table with an earlier record of itself, to undo what a menu or an edit opened. Ui_held.boxes
 * holds the deepest level seen, so that a release by level can often skip the walk.
 */
#include "ui/inputbox.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interp/uiservices.h"
#include "ui/mklook.h"
#include "ui/window.h"

box_entry Inpbox[BOX_ENTRIES] = {};
mkpg* Cpg = nullptr;

namespace {

// The range test comes first, so that a number outside the table never indexes it.
bool in_use(int box) { return box >= 1 && box < BOX_ENTRIES && Inpbox[box].number != 0; }

// Closes one entry in use and clears it.
void close_entry(box_entry& b) {
    // The client and the masks are told while the entry still holds its numbers; clearing it first
    // would leave the loops nothing to walk.
    fenfer(b.number);
    for (int i = 0; i < BOX_MASKS && b.masks[i] != 0; ++i) setmknuf(b.masks[i], 0);
    if (getProtocolVersion(Tcomid) < 2)
        for (int i = 0; i < BOX_MASKS && b.window_masks[i] != 0; ++i)
            fender(static_cast<int>(mk_inf(b.window_masks[i], MKI_ROOT_ID)));
    if (b.group != 0) tvg_free(b.group);
    b = box_entry{};
}

// Records of fnxget, in a ring: a menu or an edit that ends without purging leaves its record
// behind, so the oldest is reused. Record `handle` lives in slot handle % RECORDS until
// RECORDS newer ones are taken.
constexpr int RECORDS = 32;
struct box_record {
    bool in_use[BOX_ENTRIES];
    uint8_t mode[BOX_ENTRIES];
};
box_record Records[RECORDS];
int Last_record = 0;

}  // namespace

int obifnot(const char* name, uint32_t group, int box, int first_mask, int level) {
    // The extra zeroed character keeps the name terminated when strncpy copies all 10. Comparing
    // the cut form, as stored, makes two names that share their first 10 characters the same box.
    char cut[BOX_NAME_CHARS + 1] = {};
    std::strncpy(cut, name != nullptr ? name : "", BOX_NAME_CHARS);
    // Accepts a free entry or one the replacement below will free, so a full table still takes a
    // name it already holds, and the error leaves before anything is closed.
    int free_entry = 0;
    for (int i = 1; i < BOX_ENTRIES && free_entry == 0; ++i)
        if (Inpbox[i].number == 0 || std::strcmp(Inpbox[i].name, cut) == 0) free_entry = i;
    if (free_entry == 0) return err_tvl(79, "%s", cut);
    for (int i = 1; i < BOX_ENTRIES; ++i) {
        if (Inpbox[i].number == 0 || std::strcmp(Inpbox[i].name, cut) != 0) continue;
        fenfer(Inpbox[i].number);
        // The replaced box's records go with it, unless the new box is given the same group.
        if (Inpbox[i].group != 0 && Inpbox[i].group != group) tvg_free(Inpbox[i].group);
        Inpbox[i] = box_entry{};
    }
    // Needs no bound: the search above proved that an entry is free by now.
    int entry = 1;
    while (Inpbox[entry].number != 0) ++entry;
    box_entry& b = Inpbox[entry];
    b.masks[0] = static_cast<uint8_t>(first_mask);
    b.group = group;
    b.number = static_cast<uint8_t>(box > 0 ? box : entry);
    std::memcpy(b.name, cut, sizeof cut);
    b.level = static_cast<uint8_t>(level);
    // Raises the mark that cl_box_from_level tests; without this a release of the box's level
    // could return early and leave it open.
    Ui_held.boxes = std::max<int>(Ui_held.boxes, b.level);
    return b.number;
}

int finpob(const char* name) {
    const char* n = name != nullptr ? name : "";
    for (int i = 1; i < BOX_ENTRIES; ++i)
        if (Inpbox[i].number != 0 && std::strcmp(Inpbox[i].name, n) == 0) return i;
    return err_tvl(36, "%s", n);
}

int cl_box(int /*keyword*/, int box, int level) {
    for (int i = 1; i < BOX_ENTRIES; ++i) {
        box_entry& b = Inpbox[i];
        // A box made at level 0 is passed over whenever a level is given, as no other level equals
        // it.
        if (b.number == 0 || (box != 0 && b.number != box) || (level != 0 && b.level != level))
            continue;
        close_entry(b);
    }
    return 0;
}

namespace {

// cl_box_from_level once a box may be made that deep: out of line, as every Call's return asks
// and mostly none is.
[[gnu::noinline]] int close_from_level(int keyword, int box, int level) {
    // With boxes at levels 1, 3 and 4 and a release from 3, deepest is 4 and shallower 1: level 4
    // closes, then 3, and the mark drops to 1. When one box is named the mark stays, since others
    // as deep may still be open.
    int deepest = 0, shallower = 0;
    for (int i = 1; i < BOX_ENTRIES; ++i) {
        if (Inpbox[i].number == 0) continue;
        const int held = Inpbox[i].level;
        if (held >= level)
            deepest = std::max(deepest, held);
        else
            shallower = std::max(shallower, held);
    }
    for (int l = deepest; l >= level; --l) cl_box(keyword, box, l);
    // Every box made that deep is closed; the others keep their levels.
    if (box == 0) Ui_held.boxes = shallower;
    return 0;
}

}  // namespace

int cl_box_from_level(int keyword, int box, int level) {
    if (level <= 0) return cl_box(keyword, box, 0);
    // The mark may be too high after boxes were closed through cl_box, which costs only a needless
    // walk.
    return level > Ui_held.boxes ? 0 : close_from_level(keyword, box, level);
}

int fnxget() {
    // Handles run from 1 and wrap back to 1, so 0 is never given out. Handle 33 reuses the slot of
    // handle 1.
    Last_record = Last_record == INT_MAX ? 1 : Last_record + 1;
    box_record& r = Records[Last_record % RECORDS];
    for (int i = 0; i < BOX_ENTRIES; ++i) {
        r.in_use[i] = i > 0 && Inpbox[i].number != 0;
        r.mode[i] = Inpbox[i].active;
    }
    return Last_record;
}

int fnxpur(int kept) {
    // With Last_record at 40, handles 9 to 40 pass; handle 8 is refused because its slot now holds
    // record 40.
    if (kept < 1 || kept > Last_record || Last_record - kept >= RECORDS)
        return err_tvl(26, "fnxpur: no box record %d", kept);
    const box_record& r = Records[kept % RECORDS];
    int st = 0;
    for (int i = 1; i < BOX_ENTRIES; ++i) {
        const box_entry& b = Inpbox[i];
        // Boxes of level 0 are neither closed nor re-activated here.
        if (b.number == 0 || b.level == 0) continue;
        if (!r.in_use[i]) {
            cl_box(0, b.number, 0);
        } else if (r.mode[i] != 0) {
            // A box never activated has no mode to restore.
            st = boxact(b.number, 0, r.mode[i]);
        }
    }
    return st;
}

// The main page also answers 0, so the result alone does not prove that the page belongs to the
// box.
int finong(int box, int page) {
    if (!in_use(box) || page == 0) return 0;
    const box_entry& b = Inpbox[box];
    for (int i = 0; i < BOX_MASKS && b.masks[i] != 0; ++i)
        if (b.masks[i] == page) return i;
    return 0;
}

int getboxon(int box, int position) {
    if (!in_use(box) || position < 0 || position >= BOX_MASKS) return 0;
    return Inpbox[box].masks[position];
}

int setboxon(int box, int position, int page) {
    if (!in_use(box) || position < 0 || position >= BOX_MASKS)
        return err_tvl(26, "setboxon: box %d, position %d", box, position);
    // Walks over the masks stop at the first 0, so positions must be filled in order for a page to
    // be found.
    Inpbox[box].masks[position] = static_cast<uint8_t>(page);
    if (position == 1) Inpbox[box].tab = 1;
    return 0;
}

// A box not in use is ignored without an error. fnxget copies the mode stored here.
int setboxac(int box, int mode) {
    if (in_use(box)) Inpbox[box].active = static_cast<uint8_t>(mode);
    return 0;
}

int setboxib(int box, s_but* buttons, int count) {
    if (!in_use(box)) return err_tvl(26, "setboxib: box %d", box);
    // Only the pointer is kept, so the row must outlive its use through the entry.
    Inpbox[box].buttons = buttons;
    Inpbox[box].button_count = static_cast<uint8_t>(count);
    return 0;
}

int setboxlb(int box, s_wsl* list) {
    if (!in_use(box)) return err_tvl(26, "setboxlb: box %d", box);
    s_wsl** lists = Inpbox[box].lists;
    s_wsl** slot = std::find(lists, lists + BOX_LISTS, nullptr);
    if (slot == lists + BOX_LISTS) return err_tvl(26, "setboxlb: box %d has %d lists", box, BOX_LISTS);
    *slot = list;
    return 0;
}

s_wsl* getboxlb(int box, int n) {
    if (!in_use(box) || n < 1 || n > BOX_LISTS) return nullptr;
    return Inpbox[box].lists[n - 1];
}

int inipca(int box, unsigned char* maps[BOX_MASKS], int position, int fill) {
    // Nulls every position before anything can fail, so free_pca can follow an error. Pointers
    // already in maps are overwritten, not freed.
    std::fill(maps, maps + BOX_MASKS, nullptr);
    if (!in_use(box)) return 0;
    const box_entry& b = Inpbox[box];
    for (int i = 0; i < BOX_MASKS && b.masks[i] != 0; ++i) {
        if (position >= 0 && i != position) continue;
        const auto size = static_cast<size_t>(mk_inf(b.masks[i], MKI_MAP_SIZE));
        if (size == 0) continue;
        maps[i] = new (std::nothrow) unsigned char[size];
        if (maps[i] == nullptr) return err_tvl(31, "inipca: action map of %zu bytes", size);
        std::memset(maps[i], fill == 1 ? 0xFF : 0x00, size);
    }
    return 0;
}

void free_pca(int /*box*/, unsigned char* maps[BOX_MASKS]) {
    for (int i = 0; i < BOX_MASKS; ++i) {
        delete[] maps[i];
        // The null makes a second call harmless, as delete[] ignores it.
        maps[i] = nullptr;
    }
}
