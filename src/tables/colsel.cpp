/*
 * Builds the list of columns a table server returns and sends it off. cr_vue runs build_vue, which
 * starts an empty program with column_start, adds the field references of the caller's list, then
 * the fields of one key, and finally calls cr_select. The state sits in the descriptor:
 * selection_program holds the cells, selection_active the head of their chain, and selection_state
 * the byte count per slot.
 */
#include "tables/colsel.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/grctx.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "tables/keydef.h"
#include "tables/tblcli.h"
#include "values/layout.h"
#include "values/varan.h"

namespace {

constexpr int WHOLE_TABLE_CELL = 322;

// The slot of the table a field-reference cell's table number names (its base slot).
int slot_of_number(int number) {
    // Slot 0 is left out of the search, which lets 0 stand for "no such table" in the result.
    for (int n = 1; n < MAXFILE; ++n) {
        s_cdf* d = nullptr;
        if (Vfilenume[n] == number && gr_fil(n) != 0 && get_cdf(n, &d) >= 0) return d->base_slot;
    }
    return 0;
}

// Adding 10 and then 4 bytes leaves 14 for the slot, and entry 0 rises to 14 if it was lower. A
// slot marked -1 by column_whole stays at -1, since the whole record is already selected.
void grow(s_cdf* d, int slot, int size) {
    int32_t& entry = d->selection_state[slot];
    if (entry >= 0) entry += size;
    d->selection_state[0] = std::max(d->selection_state[0], entry);
}

// cr_vue's failures name it with their line.
int vue_fault(int st, int line) {
    if (st >= 0) return st;
    return err_tvl(static_cast<int16_t>(-st), "%s:%d.%s", "src/fillnk", line, "cr_vue");
}

// A field-reference cell of the list's program, added as a column: 0 or minus the error.
int add_reference(s_cdf* d, const s_exp& cell, int line) {
    // The line is the caller's, so that the error text tells a list column from a key part. A
    // column already in the chain counts as success.
    const int slot = slot_of_number(cell.objectId);
    if (slot == 0) return vue_fault(-20, line);
    const int st = column_add(d, slot, cell.header, cell.tail, cell.type,
                              noct(static_cast<unsigned>(cell.type), cell.tail));
    return st < 0 ? vue_fault(st, line) : 0;
}

// The fields of key `key` of the table in `slot`, added as columns.
int add_key(s_cdf* d, int slot, int key) {
    // Keys are numbered from 1. nbsk is asked before the key array is read, and its negative
    // status ends the call.
    const int parts = nbsk(slot, key);
    if (parts < 0) return vue_fault(parts, __LINE__);
    const k_cst* k = d->keys[key - 1];
    for (int p = 0; p < parts && p < KEY_PARTS; ++p) {
        if (k->part_field[p] != 0) {
            varan field;
            if (const int st = gt_vsk(d, k->part_field[p], &field); st < 0)
                return vue_fault(st, __LINE__);
            // For an array field the part names one element: offset 40, size 8 and index 2 give
            // byte 56.
            const int size = noct(field.type, field.length);
            const int st = column_add(d, d->base_slot, field.offset + k->part_index[p] * size,
                                      field.length, static_cast<int>(field.type), size);
            if (st < 0) return vue_fault(st, __LINE__);
            continue;
        }
        // A part without a field number is an expression in the key's own context. It gives a
        // column only when that expression is a plain field reference; other expressions are
        // passed over without an error.
        const grctx* context = d->key_contexts[d->key_expr_slot[key - 1]];
        const int expression = k->part_expr[p];
        if (context == nullptr || expression < 1 ||
            expression > static_cast<int>(context->gr_exp.gc_cmx))
            continue;
        const s_exp cell = *gt_exp(context, expression);
        if (cell.code != FIELD_CELL) continue;
        if (const int st = add_reference(d, cell, __LINE__); st < 0) return st;
    }
    return 0;
}

// An error on the way returns before cr_select, so nothing is sent; the columns added so far stay
// in the descriptor until the next column_start or column_drop.
int build_vue(int slot, grctx* columns, int key) {
    s_cdf* d = nullptr;
    if (const int st = get_cdf(slot, &d); st < 0) return vue_fault(st, __LINE__);
    if (const int st = column_start(d); st < 0) return vue_fault(st, __LINE__);
    const int count = columns != nullptr ? static_cast<int>(columns->gr_exp.gc_cmx) : 0;
    for (int i = 1; i <= count; ++i) {
        const s_exp cell = *gt_exp(columns, i);
        if (cell.code != FIELD_CELL) continue;
        if (const int st = add_reference(d, cell, __LINE__); st < 0) return st;
    }
    if (key != 0)
        if (const int st = add_key(d, slot, key); st < 0) return st;
    d->selection_flag = 0;
    const int st = cr_select(d);
    return st < 0 ? st : 0;
}

}  // namespace

// Clearing the program also zeroes its group number, so a second call finds nothing to free.
void column_drop(s_cdf* d) {
    if (d->selection_program.gr_group != 0 && tvg_if(d->selection_program.gr_group) != 0)
        tvg_free(d->selection_program.gr_group);
    std::memset(&d->selection_program, 0, sizeof d->selection_program);
    d->selection_active = 0;
}

int column_start(s_cdf* d) {
    // The drop must precede the new group: it zeroes selection_program and would lose a group
    // number stored earlier.
    column_drop(d);
    std::fill(std::begin(d->selection_state), std::end(d->selection_state), 0);
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::TABLES, "column selection");
    if (group == 0) return Errtvl != 0 ? -Errtvl : err_tvl(31, "column_start");
    d->selection_program.gr_group = group;
    inigcl(&d->selection_program);
    return 0;
}

int column_add(s_cdf* d, int slot, int offset, int length, int type, int size) {
    // Slot 0 is refused because entry 0 of selection_state holds the maximum, not a table's
    // length.
    if (slot < 1 || slot >= MAXFILE) return err_tvl(26, "column_add");
    int head = static_cast<int>(d->selection_active);
    const int cell = stulex(&d->selection_program, &head, FIELD_CELL, Vfilenume[slot], offset,
                            length, type);
    if (cell < 0) return cell;
    d->selection_active = static_cast<uint32_t>(head);
    // An equal cell was already in the chain: its bytes were counted when it was added and must
    // not be counted twice.
    if (cell == 0) return 0;
    grow(d, slot, size);
    return 1;
}

int column_whole(s_cdf* d, int slot) {
    if (slot < 1 || slot >= MAXFILE) return err_tvl(26, "column_whole");
    int head = static_cast<int>(d->selection_active);
    const int cell = stulex(&d->selection_program, &head, WHOLE_TABLE_CELL, Vfilenume[slot], 0, 0, 0);
    if (cell < 0) return cell;
    d->selection_active = static_cast<uint32_t>(head);
    // From here on, grow leaves this slot's entry alone, whatever columns are added later.
    d->selection_state[slot] = -1;
    return 0;
}

int cr_vue(int slot, grctx* columns, int key) {
    int st;
    // Exceptions end here and become error 26, so callers have only a status to check.
    try {
        st = build_vue(slot, columns, key);
    } catch (const std::exception& e) {
        tvl::log::trace(tvl::log::GENERAL, "Exception '%s' raised in function %s (line %d)",
                        e.what(), "cr_vue", __LINE__);
        st = err_tvl(26, "cr_vue");
    }
    if (st < 0) tvl::log::trace(tvl::log::GENERAL, "cr_vue failed with st:%i", st);
    return st;
}
