/*
 * Splits where conditions into parts and evaluates them. fsrinw stores a condition in a free slot
 * of the handle and sends its root through woptan, which picks an optimiser from Woptfn by cell
 * code. Optimisers move comparisons and key cells onto the slot's own lists and answer 0 for a
 * cell that left the tree; whatever stays becomes the residual. fsrtcs tests a record against
 * those pieces, while wh_opt and kt_opt turn the comparisons into key bounds. wop_in has to run
 * before fsrinw for any splitting to happen, since Woptfn starts out null.
 */
#include "tables/fsrcond.h"

#include <cstring>
#include <tuple>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "tables/fsrack.h"
#include "tables/fsrcell.h"
#include "tables/fsrdisp.h"
#include "tables/fsreval.h"
#include "values/convert.h"
#include "values/layout.h"

wopt_fn Woptfn[CALC_SLOTS];
// The order matters beyond the lookup: wh_opt reads the bits of an operator's 1-based place to
// tell which sides it bounds and whether the bound is inclusive.
const uint8_t Fsrcmp[6] = {15, 11, 12, 13, 14, 16};

namespace {

constexpr const char* SOURCE = "src/cisopw";
constexpr int AND = 266;
constexpr int KEY_PART = 114;

bool is_constant(const s_exp* c) {
    switch (c->code) {
        case 302: case 303: case 306: case 307: case 378: return true;
        default: return false;
    }
}

// The slot a comparison or key cell belongs to is found through its context; the optimisers get
// the slot itself.
int comparison(s_whr* slot, int cell, int) {
    // woptan has already checked the cell number, so the unchecked gt_exp is enough here; the
    // operands still need fsr_cell.
    s_exp* c = gt_exp(slot->context, cell);
    s_exp* left = fsr_cell(slot->context, c->header);
    s_exp* right = fsr_cell(slot->context, c->tail);
    if (left == nullptr || right == nullptr) return cell;
    // wh_opt expects the field in header and the constant in tail. A reversed comparison is
    // therefore swapped, and its operator has to turn with it: 5 > field means field < 5. Any
    // other pair of operands stays in the tree.
    if (left->code != FSR_FIELD || !is_constant(right)) {
        if (!(right->code == FSR_FIELD && is_constant(left))) return cell;
        std::swap(c->header, c->tail);
        c->code = 256 + invcmp(c->code - 256);
    }
    // The cell is pushed at the head of the list, so the list runs in reverse order of the visit.
    // The 0 tells the parent that nothing is left here.
    c->next = slot->comparisons;
    slot->comparisons = cell;
    return 0;
}

int keys(s_whr* slot, int cell, int) {
    s_exp* c = gt_exp(slot->context, cell);
    const int mode = c->objectId & 15;
    // The mode is limited to 9 before it indexes Fsrmod; masked values 10 to 15 go on to the
    // positioning case.
    if (mode <= 9 && (Fsrmod[mode] & 8) != 0) {
        c->next = slot->key_tests;
        slot->key_tests = cell;
        return 0;
    }
    // A slot has room for one positioning cell, so a second one refuses the condition with error
    // 5.
    if (slot->positioning != 0)
        return err_tvl(5, "%s:%d.%s", SOURCE, 304, "WhereClauseOptimization_Keys");
    slot->positioning = cell;
    return 0;
}

// "And" cells taken apart in the condition being registered: a tree has no more of them than the
// program has cells, so more means that they loop.
uint32_t Conjunctions = 0;

int conjunction(s_whr* slot, int cell, int number) {
    if (++Conjunctions > slot->context->gr_exp.gc_cmx)
        return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "WhereClauseOptimization_And");
    s_exp* c = gt_exp(slot->context, cell);
    const int left = woptan(slot, c->header, number);
    if (left < 0) return left;
    const int right = woptan(slot, c->tail, number);
    if (right < 0) return right;
    c = gt_exp(slot->context, cell);
    // A side that left the tree makes this "and" needless: the cell is cleared and the other side
    // takes its place. When both sides left, the answer is 0 and the parent collapses in the same
    // way.
    if (left == 0 || right == 0) {
        std::memset(c, 0, sizeof *c);
        return left == 0 ? right : left;
    }
    c->header = left;
    c->tail = right;
    return cell;
}

// A null context is what marks a slot as free, so the slot is blanked together with the release.
void release(s_whr& slot) {
    fsr_reply::release_block(slot.context);
    slot = s_whr{};
}

// Every cell of the chain from `first` is true: 1, 0 at the first false, or the error.
int all_true(grctx* context, int first) {
    // An empty chain counts as true. A negative link survives the casts and is caught by fsr_cell,
    // and a chain longer than the program's cell count must loop, so both end in error 26.
    for (uint32_t e = static_cast<uint32_t>(first), walked = 0; e != 0; ++walked) {
        s_exp* c = fsr_cell(context, static_cast<int>(e));
        if (c == nullptr || walked > context->gr_exp.gc_cmx)
            return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "tstbrn");
        const int t = fsrtru(context, static_cast<int>(e));
        if (t <= 0) return t;
        e = static_cast<uint32_t>(c->next);
    }
    return 1;
}

// Bound kind of a comparison operator: its 1-based place in Fsrcmp, 0 for none.
int bound_kind(int code) {
    for (int p = 0; p < 6; ++p)
        if (Fsrcmp[p] == code - 256) return p + 1;
    return 0;
}

// The tightest bound of one side so far.
struct Bound {
    FsrValue value;
    bool present = false;
    bool inclusive = true;
};

}  // namespace

int woptan(s_whr* slot, int cell, int number) {
    const s_exp* c = fsr_cell(slot->context, cell);
    if (c == nullptr) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "woptan");
    // The code comes from the program's cell, so its range is checked before it indexes the table.
    const wopt_fn optimise = c->code >= 0 && c->code < CALC_SLOTS ? Woptfn[c->code] : nullptr;
    return optimise != nullptr ? optimise(slot, cell, number) : cell;
}

void wop_in() {
    Woptfn[AND] = conjunction;
    for (int code = 267; code <= 272; ++code) Woptfn[code] = comparison;
    Woptfn[FSR_KEY_COMPARE] = keys;
}

int fsrinw(s_fsr* handle, grctx* context, int root, int number) {
    int s = 0;
    while (s < FSR_WHERE_SLOTS && handle->where[s].context != nullptr) ++s;
    if (s == FSR_WHERE_SLOTS) {
        fsr_reply::release_block(context);
        return err_tvl(31, "%s:%d.%s", SOURCE, 533, "gt_nwh");
    }
    s_whr& slot = handle->where[s];
    // The slot takes the context before woptan runs, because the optimisers find their cells
    // through slot->context.
    slot = s_whr{context, 0, 0, 0, 0};
    handle->where_owner[s] = static_cast<int16_t>(number);
    if (root != 0) {
        Conjunctions = 0;
        const int r = woptan(&slot, root, number);
        if (r < 0) {
            // Cells may already be linked into the slot's lists when an optimiser fails, so the
            // whole slot goes, context included.
            release(slot);
            return r;
        }
        // This is 0 when the whole condition was moved to the slot's lists.
        slot.residual = r;
    }
    return s + 1;
}

int fsr_condition(s_fsr* handle, grctx* context, int root, int number) {
    if (root != 0) return fsrinw(handle, context, root, number);
    fsr_reply::release_block(context);
    return 0;
}

int fsrdlw(s_fsr* handle, int slot) {
    // A number outside the slots is ignored and gets the same answer as a real release.
    if (slot < 1 || slot > FSR_WHERE_SLOTS) return 0;
    release(handle->where[slot - 1]);
    handle->where_owner[slot - 1] = 0;
    return 0;
}

int fsrtcs(s_fsr* handle, int number) {
    // A client that has disconnected ends the scan with an error here, before any cell is
    // evaluated.
    if (const int st = fsr_between_records(); st < 0) return st;
    for (int s = 0; s < FSR_WHERE_SLOTS; ++s) {
        s_whr& slot = handle->where[s];
        if (slot.context == nullptr || handle->where_owner[s] != number) continue;
        // The pieces were joined by "and", so the first false or failing one decides, and an error
        // in a later piece goes unseen. A list that is empty passes.
        for (int first : {slot.key_tests, slot.comparisons}) {
            const int t = all_true(slot.context, first);
            if (t <= 0) return t;
        }
        if (slot.residual != 0) {
            const int t = fsrtru(slot.context, slot.residual);
            if (t <= 0) return t;
        }
    }
    return 1;
}

int tstbrn(grctx* context, int first) { return all_true(context, first); }

int fsrncs(const s_fsr* handle) {
    // Comparisons do not count, so a condition split entirely into comparisons still answers 1.
    for (const s_whr& slot : handle->where)
        if (slot.context != nullptr && (slot.residual != 0 || slot.key_tests != 0)) return 0;
    return 1;
}

int gtwclb(res_u* a, int a_inclusive, res_u* b, int b_inclusive) {
    // With both bounds missing the answer is 2, as a is looked at first.
    if (a == nullptr) return 2;
    if (b == nullptr) return 1;
    int c = 0;
    if (const int st = cmp_exp(a, b, &c); st < 0) return st;
    if (c < 0) return 2;
    if (c > 0) return 1;
    // Flags are compared as truth values, so any nonzero flag means inclusive. With a = 5
    // inclusive and b = 5 exclusive the answer is 2: "greater than 5" is the tighter lower bound.
    if ((a_inclusive != 0) == (b_inclusive != 0)) return 0;
    return a_inclusive != 0 ? 2 : 1;
}

// Walks the key's parts in order and gathers for each the tightest bounds from the slots'
// comparisons. Byte 0 of low and high holds the number of the last part stored, 0 for none, and
// the values follow from byte 1. For an ascending key on A and B with A = 5 and B > 3, low gets
// both values and high just A's; the answer is 2, as the low side of B is exclusive.
int wh_opt(s_fsr* handle, int key, unsigned char* low, unsigned char* high) {
    std::memset(low, 0, FSW_KEY_MAX);
    std::memset(high, 0, FSW_KEY_MAX);
    int root = 0;
    grctx* program = nullptr;
    int first = 0;
    if (const int st = fsrkng(handle, key, &root, &program, &first); st < 0) return st;
    const bool key_descending = handle->entries[key].descending != 0;
    bool low_open = true;
    bool high_open = true;
    int low_at = 1;
    int high_at = 1;
    int bits = 3;
    int part = 0;
    for (uint32_t e = static_cast<uint32_t>(first), walked = 0;
         e != 0 && (low_open || high_open); ++walked) {
        const s_exp* cell = fsr_cell(program, static_cast<int>(e));
        if (cell == nullptr || walked > program->gr_exp.gc_cmx)
            return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "wh_opt");
        ++part;
        bool part_descending = false;
        // A key part cell carries its own direction and links to the field through objectId;
        // another cell is taken as the field itself.
        const s_exp* field = cell;
        if (cell->code == KEY_PART) {
            part_descending = cell->type != 0;
            field = fsr_cell(program, cell->objectId);
        }
        Bound lower;
        Bound upper;
        for (s_whr& slot : handle->where) {
            if (slot.context == nullptr) continue;
            for (uint32_t x = static_cast<uint32_t>(slot.comparisons), seen = 0; x != 0; ++seen) {
                const s_exp* cmp = fsr_cell(slot.context, static_cast<int>(x));
                if (cmp == nullptr || seen > slot.context->gr_exp.gc_cmx)
                    return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "wh_opt");
                // The link is followed before the tests below, whose continue would otherwise
                // repeat the same comparison.
                x = static_cast<uint32_t>(cmp->next);
                const s_exp* ref = fsr_cell(slot.context, cmp->header);
                if (field == nullptr || ref == nullptr || ref->code != FSR_FIELD ||
                    (ref->objectId & Nutmsk) != (field->objectId & Nutmsk) ||
                    ref->header != field->header || ref->tail != field->tail)
                    continue;
                int op = cmp->code - 256;
                // A part that runs against the key's direction has its low and high ends
                // exchanged, so the operator is reversed before it is classed.
                if (part_descending != key_descending) op = invcmp(op);
                // Places are 1 equal, 2 greater, 3 greater or equal, 4 less, 5 less or equal, 6
                // different. Odd places are inclusive, a clear bit 4 allows a lower bound and a
                // clear bit 2 an upper one. Equal thus serves both sides, and different, with both
                // bits set, neither.
                const int p = bound_kind(256 + op);
                const bool inclusive = (p & 1) != 0;
                FsrValue constant;
                if (const int st = evafsr(&constant, slot.context, cmp->tail); st < 0) return st;
                if (p != 0 && (p & 4) == 0) {  // usable as a lower bound
                    // The larger value wins; on equal values an exclusive bound replaces an
                    // inclusive one.
                    const int w = gtwclb(lower.present ? &lower.value : nullptr, lower.inclusive,
                                         &constant, inclusive);
                    if (w < 0) return w;
                    if (w == 2) {
                        rescpy(&lower.value, &constant);
                        lower.present = true;
                        lower.inclusive = inclusive;
                    }
                }
                if (p != 0 && (p & 2) == 0) {  // usable as an upper bound
                    // The smaller value wins; on equal values an inclusive bound replaces an
                    // exclusive one.
                    const int w = gtwclb(upper.present ? &upper.value : nullptr, upper.inclusive,
                                         &constant, inclusive);
                    if (w < 0) return w;
                    // A missing bound makes gtwclb answer 2, which means "keep" on this side, so
                    // the first upper bound needs its own test.
                    if (!upper.present || w == 1) {
                        rescpy(&upper.value, &constant);
                        upper.present = true;
                        upper.inclusive = inclusive;
                    }
                }
            }
        }
        // A missing bound counts as inclusive, and each part overwrites the bits of the one
        // before.
        bits = (lower.present ? lower.inclusive : 1) + 2 * (upper.present ? upper.inclusive : 1);
        for (auto [open, bound, key_value, at] :
             {std::tuple<bool*, Bound*, unsigned char*, int*>{&low_open, &lower, low, &low_at},
              std::tuple<bool*, Bound*, unsigned char*, int*>{&high_open, &upper, high, &high_at}}) {
            if (!*open) continue;
            // A later part can extend a key value just when the parts before it are fixed on that
            // side, so a gap closes the side for good; an exclusive bound is stored and then
            // closes it too.
            if (!bound->present) {
                *open = false;
                continue;
            }
            const int n = rs2akp(key_value + *at, FSW_KEY_MAX - *at, &bound->value, 0);
            if (n < 0) return n;
            if (n == 0) {
                *open = false;
                continue;
            }
            *at += n;
            key_value[0] = static_cast<unsigned char>(part);
            if (!bound->inclusive) *open = false;
        }
        e = static_cast<uint32_t>(cell->next);
    }
    return bits;
}

// Tries three sources in turn: a positioning cell, which wins without any bounds, then the keys
// named by key tests, then every key entry from 1 up.
int kt_opt(s_fsr* handle, unsigned char* low, unsigned char* high, int* mode) {
    std::memset(low, 0, FSW_KEY_MAX);
    std::memset(high, 0, FSW_KEY_MAX);
    *mode = 0;
    for (const s_whr& slot : handle->where) {
        const s_exp* c = slot.context != nullptr ? fsr_cell(slot.context, slot.positioning) : nullptr;
        if (c == nullptr) continue;
        *mode = c->header != 0 ? invmod(c->objectId) : c->objectId;
        return c->objectId;
    }
    auto bounded = [&](int key) {
        const int st = wh_opt(handle, key, low, high);
        // A nonzero byte 0 means that at least one part was stored; the inclusiveness bits from
        // wh_opt are not passed on.
        return st < 0 ? st : (low[0] != 0 || high[0] != 0) ? 1 : 0;
    };
    for (const s_whr& slot : handle->where) {
        // Just the head of each slot's key test list is looked at, and its key is taken only if
        // the comparisons bound it.
        const s_exp* c = slot.context != nullptr ? fsr_cell(slot.context, slot.key_tests) : nullptr;
        if (c == nullptr || c->objectId <= 0 || c->objectId >= FSR_KEY_ENTRIES) continue;
        const int st = bounded(c->objectId);
        if (st != 0) return st < 0 ? st : c->objectId;
    }
    for (int key = 1; key < FSR_KEY_ENTRIES; ++key) {
        const int st = bounded(key);
        if (st != 0) return st < 0 ? st : key;
    }
    std::memset(low, 0, FSW_KEY_MAX);
    std::memset(high, 0, FSW_KEY_MAX);
    return 0;
}
