// Key programs and key entries of a server-side handle: registration (request 12), dropping,
// the current record's key value and the comparison of the record with a key value.
#include <algorithm>
#include <cstring>

#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "tables/fsrack.h"
#include "tables/fsrcond.h"
#include "tables/fsrcell.h"
#include "tables/fsrdisp.h"
#include "tables/fsreval.h"
#include "tables/fsrhandle.h"
#include "values/convert.h"
#include "values/layout.h"

namespace {

constexpr const char* SOURCE = "src/fsrtfs";
// Cells of a key part's chain.
constexpr int MAX_PART_CELLS = 15;
// Key-part cell: type the direction, objectId the part's expression.
constexpr int KEY_PART = 114;

int fault(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", SOURCE, line, function);
}

// The cells of a chain from `first`, at most `most`; a link outside the program ends it.
int chain(const grctx* program, int first, int most, int* cells) {
    // The loop tests no link for 0 itself: a null from fsr_cell ends the chain, and `most` stops a
    // chain that links back to itself.
    int n = 0;
    for (int e = first; n < most;) {
        const s_exp* c = fsr_cell(program, e);
        if (c == nullptr) break;
        cells[n++] = e;
        e = c->next;
    }
    return n;
}

// The expression of a chain cell and its direction: a key-part cell wraps them.
int part_expression(const grctx* program, int e, int* direction) {
    // The wrapped number may name no cell, so fsrink and curkey look it up with fsr_cell before
    // they use it. Any other cell is its own expression, with direction 0.
    const s_exp* c = fsr_cell(program, e);
    *direction = 0;
    if (c != nullptr && c->code == KEY_PART) {
        *direction = c->type != 0;
        return c->objectId;
    }
    return e;
}

// Whether the field chains from a (in pa) and b (in pb) name the same fields part by part.
bool same_fields(const grctx* pa, int a, const grctx* pb, int b) {
    int ca[MAX_PART_CELLS];
    int cb[MAX_PART_CELLS];
    const int n = chain(pa, a, MAX_PART_CELLS, ca);
    // An empty chain matches nothing, not even another empty one. The gt_exp calls below need no
    // null test because chain collected only cells that fsr_cell found.
    if (n == 0 || n != chain(pb, b, MAX_PART_CELLS, cb)) return false;
    for (int i = 0; i < n; ++i) {
        const s_exp* x = gt_exp(pa, ca[i]);
        const s_exp* y = gt_exp(pb, cb[i]);
        if (x->code != FSR_FIELD || y->code != FSR_FIELD || x->objectId != y->objectId ||
            x->header != y->header || x->tail != y->tail || x->type != y->type)
            return false;
    }
    return true;
}


}  // namespace

// Follows aliases until an entry that holds cells. With entry 5 having first 0 and alias 2, and
// entry 2 having first 9, root becomes 2 and first 9. A return of 0 does not promise cells: first
// may be 0 or program null, so callers test both.
int fsrkng(const s_fsr* handle, int entry, int* root, grctx** program, int* first) {
    if (entry < 0 || entry >= FSR_KEY_ENTRIES) return fault(26, __LINE__, "fsrkng");
    // An alias chain cannot be longer than the entries.
    for (int walked = 0; walked < FSR_KEY_ENTRIES; ++walked) {
        const fsr_keyent& e = handle->entries[entry];
        if (e.first != 0 || e.alias <= 0 || e.alias >= FSR_KEY_ENTRIES) break;
        entry = e.alias;
    }
    *root = entry;
    const fsr_keyent& e = handle->entries[entry];
    *first = e.first;
    *program = e.program > 0 && e.program <= FSR_KEY_PROGRAMS ? handle->programs[e.program].program
                                                             : nullptr;
    return 0;
}

// Returns the program's slot number, 1 or more, and one byte per part in `entries`. New entries
// are gathered in made and number and stored only once all parts have succeeded, so an error
// return leaves the handle unchanged and the program not taken over. After success fsrdlo releases
// it.
int fsrink(s_fsr* handle, grctx* program, const unsigned char* parts, int n, int owner,
           unsigned char* entries) {
    int k = 1;
    while (k <= FSR_KEY_PROGRAMS && handle->programs[k].parts != 0) ++k;
    if (k > FSR_KEY_PROGRAMS) return err_tvl(31, "%s:%d.%s", SOURCE, __LINE__, "gt_ntk");
    // A slot counts as free while its parts are 0, so registering no parts would leave it looking
    // free. The upper limit is also the size of the arrays below.
    if (n <= 0 || n > FSW_KEY_PARTS) return fault(26, __LINE__, "fsrink");
    fsr_keyent made[FSW_KEY_PARTS];
    int number[FSW_KEY_PARTS];
    // Entries chosen during this call are not in the handle yet; taken keeps two parts from
    // getting the same number.
    bool taken[FSR_KEY_ENTRIES] = {};
    for (int j = 0; j < n; ++j) {
        int direction = 0;
        const s_exp* part = fsr_cell(program, parts[j]);
        if (part == nullptr) return fault(26, __LINE__, "fsrink");
        const int e = part_expression(program, parts[j], &direction);
        const s_exp* expression = fsr_cell(program, e);
        // The direction is kept in the entry because first will normally hold the unwrapped
        // expression, which no longer carries it.
        fsr_keyent entry{-1, static_cast<int16_t>(k), 0, 0, static_cast<int16_t>(direction), 0};
        if (expression == nullptr) {
            // A plain value without operand: its value number stands for the part when it has
            // neither type nor direction, else a constant entry on the part cell.
            if (direction == 0 && part->type == 0) {
                // No entry is used up: a part whose header is 3 simply puts 3 in the caller's
                // list. Program 0 tells the storing loop to skip it.
                number[j] = part->header;
                made[j].program = 0;
                continue;
            }
            entry.first = static_cast<int16_t>(parts[j]);
            entry.parts = 1;
            entry.type = static_cast<int16_t>(part->type);
        } else {
            entry.type = static_cast<int16_t>(expression->type);
            int cells[MAX_PART_CELLS];
            entry.parts = static_cast<int16_t>(chain(program, e, MAX_PART_CELLS, cells));
            entry.first = static_cast<int16_t>(e);
            if (expression->code == FSR_FIELD)
                for (int x = 1; x < FSR_KEY_ENTRIES; ++x) {
                    const fsr_keyent& old = handle->entries[x];
                    // Only an entry with cells of its own can be a target, so a new alias leads
                    // straight to them without a second step.
                    if (old.alias != -1 || old.first == 0 || old.program == 0) continue;
                    if (!same_fields(handle->programs[old.program].program, old.first, program, e))
                        continue;
                    // The alias keeps its own part count, type and direction. Clearing first is
                    // what makes fsrkng go on to entry x.
                    entry.alias = static_cast<int16_t>(x);
                    entry.first = 0;
                    break;
                }
        }
        // The search starts at 1 because cm_kfs takes entry 0 to mean the record number.
        int x = 1;
        while (x < FSR_KEY_ENTRIES && (handle->entries[x].program != 0 || taken[x])) ++x;
        if (x >= FSR_KEY_ENTRIES) return err_tvl(31, "%s:%d.%s", SOURCE, __LINE__, "gt_nuk");
        taken[x] = true;
        made[j] = entry;
        number[j] = x;
    }
    for (int j = 0; j < n; ++j) {
        if (made[j].program != 0) handle->entries[number[j]] = made[j];
        entries[j] = static_cast<unsigned char>(number[j]);
    }
    handle->programs[k] = {program, static_cast<int16_t>(owner), static_cast<int16_t>(n)};
    return k;
}

// Clears the entries made for one program, then its slot, then releases the program. When given,
// `freed` receives the cleared numbers ended by a 0, so it needs room for up to FSR_KEY_ENTRIES
// values.
int fsrdlo(s_fsr* handle, int number, int16_t* freed) {
    if (number < 1 || number > FSR_KEY_PROGRAMS || handle->programs[number].parts == 0)
        return fault(26, __LINE__, "fsrdlo");
    int listed = 0;
    for (int x = 1; x < FSR_KEY_ENTRIES; ++x) {
        fsr_keyent& e = handle->entries[x];
        if (e.program != number) continue;
        e = {-1, 0, 0, 0, 0, 0};
        if (freed != nullptr) freed[listed++] = static_cast<int16_t>(x);
        // The handle must not go on naming a cleared entry as its current key.
        if (handle->current_key[0] == x) handle->current_key[0] = 0;
    }
    if (freed != nullptr) freed[listed] = 0;
    grctx* program = handle->programs[number].program;
    // The slot is emptied before the release, so it can be used again even if the release fails.
    handle->programs[number] = {nullptr, 0, 0};
    return std::min(fsr_reply::release_block(program), 0);
}

// Drops what one owner has on the handle, condition contexts first and then key programs. A
// failure does not stop the sweep; the first negative status is returned at the end.
int fsrdll(s_fsr* handle, int owner) {
    int st = 0;
    for (int slot = 0; slot < FSR_WHERE_SLOTS; ++slot)
        if (handle->where[slot].context != nullptr && handle->where_owner[slot] == owner) {
            // fsrdlw takes slot numbers counted from 1, while the array counts from 0.
            const int r = fsrdlw(handle, slot + 1);
            if (st == 0 && r < 0) st = r;
        }
    for (int k = 1; k <= FSR_KEY_PROGRAMS; ++k)
        if (handle->programs[k].parts != 0 && handle->programs[k].owner == owner) {
            const int r = fsrdlo(handle, k, nullptr);
            if (st == 0 && r < 0) st = r;
        }
    return st;
}

// Builds the key in `key`, which must hold FSW_KEY_MAX bytes: a part count in byte 0, then the
// parts. It returns the bytes used, 1 when the entry has no cells, 0 when a part does not fit, or
// a negative error. Field parts of 4 and 10 bytes end at 1+2+4 = 7 and 7+2+10 = 19, so 19 is
// returned.
int curkey(unsigned char* key, s_fsr* handle, int entry, int parts) {
    int root = 0;
    grctx* program = nullptr;
    int first = 0;
    int st = fsrkng(handle, entry, &root, &program, &first);
    if (st < 0) return st;
    std::memset(key, 0, FSW_KEY_MAX);
    if (first == 0 || program == nullptr) return 1;
    int cells[MAX_PART_CELLS];
    int count = chain(program, first, MAX_PART_CELLS, cells);
    // A `parts` of 0 asks for the whole chain; a larger number than the chain has changes nothing.
    if (parts > 0) count = std::min(count, parts);
    int at = 1;
    for (int i = 0; i < count; ++i) {
        int direction = 0;
        const int e = part_expression(program, cells[i], &direction);
        const s_exp* c = fsr_cell(program, e);
        if (c == nullptr) return fault(26, __LINE__, "curkey");
        if (c->code == FSR_FIELD) {
            const s_fsr* named = fsr_handle(c->objectId & Nutmsk);
            // The copy below uses `named` without another test, so it depends on fsr_field_size
            // giving 0 for a length of -1.
            const int length = named != nullptr && named->record != 0 ? cbu_len(named->record) : -1;
            const int size = fsr_field_size(c->type, c->tail, c->header, length);
            // Type and tail are each stored in one byte: types 256 to 511 become 0 to 255, and a
            // tail above 255 would be cut.
            if (size == 0 || c->type < 256 || c->type > 511 || c->tail > 255)
                return fault(26, __LINE__, "curkey");
            if (at + 2 + size > FSW_KEY_MAX) return 0;
            key[at] = static_cast<unsigned char>(c->type - 256);
            key[at + 1] = static_cast<unsigned char>(c->tail);
            std::memcpy(key + at + 2, cbu_bu(named->record) + c->header, static_cast<size_t>(size));
            at += 2 + size;
        } else {
            FsrValue v;
            if ((st = evafsr(&v, program, e)) < 0) return st;
            const int n = rs2akp(key + at, FSW_KEY_MAX - at, &v, 0);
            if (n < 0) return n;
            if (n == 0) return 0;
            at += n;
        }
        // The count is updated after each finished part, so it matches the bytes written even when
        // a later part ends the build.
        key[0] = static_cast<unsigned char>(i + 1);
    }
    return at;
}

// Gives the sign of the record against the key, part by part until the first difference; 0 means
// that the compared parts are equal.
int cm_kfs(s_fsr* handle, int entry, const unsigned char* key, int parts) {
    if (entry == 0) {
        // Here a `parts` of 0 compares nothing, whereas for the other entries it stands for the
        // entry's own count.
        if (key[0] == 0 || parts == 0) return 0;
        FsrValue v;
        const int st = akp2rs(&v, key + 1, 0);
        if (st < 0) return st;
        const int64_t n = v.r.int_val;
        return handle->record_number < n ? -1 : handle->record_number > n ? 1 : 0;
    }
    int root = 0;
    grctx* program = nullptr;
    int first = 0;
    int st = fsrkng(handle, entry, &root, &program, &first);
    if (st < 0) return st;
    if (first == 0 || program == nullptr) return 0;
    // Count and direction come from the entry asked for, not from its root, because an alias may
    // differ from its root in both.
    if (parts == 0) parts = handle->entries[entry].parts;
    int cells[MAX_PART_CELLS];
    const int count = std::min({chain(program, first, MAX_PART_CELLS, cells), parts, int{key[0]}});
    const bool descending = handle->entries[entry].descending != 0;
    int at = 1;
    for (int i = 0; i < count; ++i) {
        // The two bytes at the head of the part must lie inside the key before siz_kb is asked for
        // the part's size.
        if (at + 2 > FSW_KEY_MAX || at + siz_kb(key + at) > FSW_KEY_MAX)
            return fault(26, __LINE__, "cm_kfs");
        int direction = 0;
        const int e = part_expression(program, cells[i], &direction);
        FsrValue record;
        FsrValue wanted;
        if ((st = evafsr(&record, program, e)) < 0) return st;
        if ((st = akp2rs(&wanted, key + at, 0)) < 0) return st;
        at += siz_kb(key + at);
        int c = 0;
        if ((st = cmp_exp(&record, &wanted, &c)) < 0) return st;
        // The two directions cancel out. With c = 1, one descending mark gives -1, and two give 1
        // again.
        if (c != 0) return (direction != 0) != descending ? -c : c;
    }
    return 0;
}
