/*
 * Runs the statement that chooses which columns of a table are read. columns_i finds the table,
 * clears its former selection, opens a new one and fills it from either an expression list
 * (stselect) or mask classes (select_masks), then has cr_select complete it. Each chosen field
 * reaches the table descriptor as slot, offset, length and type, one column_add for each element.
 * The descriptor's selection_active tells whether anything was selected, and 0 stands for every
 * column. After an error while the list is read, the partial selection is dropped.
 */
#include "interp/colstmt.h"

#include <algorithm>
#include <cstring>

#include "comm/classes.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "eval/evalexpr.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interp/cells.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "tables/colsel.h"
#include "tables/fildesc.h"
#include "tables/filclo.h"
#include "tables/filsel.h"
#include "tables/tblcli.h"
#include "values/layout.h"
#include "values/varan.h"

namespace {

constexpr int TABLE_KIND = 6;
constexpr int MASK_KIND = 5;
constexpr int VARIABLE = 309;
constexpr int SYSTEM_VARIABLE = 310;
constexpr int PREPARED = 312;
constexpr int WHOLE_TABLE = 322;
constexpr int MEMBER_CHAIN = 329;
constexpr int MASK_FLAG = 21;
constexpr int EXTENDED = 133;
constexpr int PREPARE_MARK = 35;
constexpr int ALL_COLUMNS = -1;  // the list names the table itself

// The elements of a field reference: from its index (0 without) to its to-expression, that one
// element, or every element; 0 or minus the error.
int select_reference(s_cdf* d, grctx* program, int node, const s_exp& ref) {
    // With to at -1 the loop selects nothing until a case below sets it. An index of 2 gives 2 to
    // 2, an index of 2 with a to-expression of 4 gives 2 to 4, and no index on a field of 5
    // elements gives 0 to 4.
    int from = 0, to = -1;
    const char* name = nullptr;
    int slot = 0;
    const varan* field = nullptr;
    const int found = wanfield(d, program, node, &slot, &field);
    if (found < 0) return found;
    if (ref.code == VARIABLE && ref.header != 0) {
        const s_exp* index = exp_at(program, ref.header, "stselect");
        if (index == nullptr) return recorded();
        // A second index chained to the first is refused, as fields are addressed by one index
        // only.
        if (index->next != 0) return err_tvl(55, "%.64s", found > 0 ? field->name : "stselect");
        if (const int st = evaint(program, ref.header, &from); st < 0) return st;
        to = from;
    }
    // The field is in none of the descriptor's tables. The name is looked up only for the message
    // of error 6.
    if (found == 0) {
        int kind = 0;
        const char* abbreviation = nullptr;
        if (ref.code == VARIABLE &&
            var_id(program, 0, ref.objectId, &kind, &abbreviation, &name, nullptr) < 0)
            return recorded();
        return err_tvl(6, "%.64s", name != nullptr ? name : recup_tok(2, ref.objectId));
    }
    const int dim = field->dim > 0 ? field->dim : 1;
    if (ref.code == VARIABLE && ref.tail != 0) {
        if (const int st = evaint(program, ref.tail, &to); st < 0) return st;
    } else if (ref.header == 0) {
        to = dim - 1;
    }
    const int size = noct(field->type, field->length);
    // Elements lie one storage size apart: with offset 100 and size 4, elements 2 and 3 are added
    // at 108 and 112. The bounds are tested for each element, so earlier ones may already be added
    // when error 8 comes; stselect then drops the selection.
    for (int i = from; i <= to; ++i) {
        if (i < 0 || i >= dim) return err_tvl(8, "%s(%i)", field->name, i);
        const int st = column_add(d, slot, field->offset + i * size, field->length,
                                  static_cast<int>(field->type), size);
        if (st < 0) return st;
    }
    return 0;
}

// A whole table of the list: the table itself ends the selection with every column; its base
// or a joined table is selected whole.
int select_table(s_cdf* d, grctx* program, const s_exp& cell, int own) {
    const int slot = give_gnum(program, cell.objectId, TABLE_KIND);
    if (slot < 0) return slot;
    // ALL_COLUMNS is negative, so select_list stops at it as at an error and the rest of the list
    // is not read. stselect tells it apart.
    if (slot == own) return ALL_COLUMNS;
    bool ours = slot == d->base_slot;
    // The link count is capped by CDF_LINKED, the limit used for linked_slots, so the scan stays
    // within it.
    for (int j = 0; j < d->link_count && j < CDF_LINKED && !ours; ++j) ours = d->linked_slots[j] == slot;
    if (!ours) return err_tvl(7, "%s", abvfil(slot));
    return column_whole(d, slot);
}

int select_list(s_cdf* d, grctx* program, int first, int own, int depth);

// A prepared expression: its text compiled on the spot and its cells selected.
int select_prepared(s_cdf* d, grctx* program, const s_exp& cell, int own, int depth) {
    const s_exp* linked = exp_at(program, cell.objectId, "stselect");
    if (linked == nullptr) return recorded();
    grctx work{};
    // The text is compiled into a program of its own, so its cells must be walked with work and
    // not with the caller's program.
    const int root = prep_eval(program, linked->header, PREPARE_MARK, &work);
    if (root < 0) return root;
    const int st = select_list(d, &work, root, own, depth + 1);
    // Freed whether or not the selection succeeded, and only after the walk that reads its cells.
    Grammar_free(&work);
    return st;
}

int select_list(s_cdf* d, grctx* program, int first, int own, int depth) {
    // A program read from outside may chain its cells in a loop.
    const int most = static_cast<int>(program->gr_exp.gc_cmx);
    // Prepared expressions can contain others; this limits how deep select_prepared and
    // select_list may call each other.
    if (depth > 8) return err_tvl(26, "stselect()");
    int count = 0;
    for (int node = first; node != 0; ++count) {
        const s_exp* at = exp_at(program, node, "stselect");
        if (at == nullptr) return recorded();
        // A list without a loop cannot visit more cells than the container holds, so a higher
        // count means the chain returns on itself.
        if (count > most) return err_tvl(26, "stselect()");
        // Works on a copy, so the link followed at the end is the one read here, whatever the
        // evaluation in between does to the container.
        const s_exp cell = *at;
        int st;
        switch (cell.code) {
        case VARIABLE:
        case SYSTEM_VARIABLE:
            st = select_reference(d, program, node, cell);
            break;
        case MEMBER_CHAIN:
            st = err_tvl(111, "stselect");
            break;
        case PREPARED:
            st = select_prepared(d, program, cell, own, depth);
            break;
        case WHOLE_TABLE:
            st = select_table(d, program, cell, own);
            break;
        default:
            st = err_tvl(26, "stselect()");
        }
        if (st < 0) return st;
        node = cell.next;
    }
    return 0;
}

// The update tick column of a ticked table.
int select_tick(s_cdf* d) {
    // A ticked table gets its ~W column added even though the list does not name it; a table
    // without tick is left alone.
    if (d->has_updtick == 0) return 0;
    for (int i = 0; i < d->field_count; ++i) {
        const varan& f = d->fields[i];
        if (std::strcmp(f.name, "~W") == 0)
            return column_add(d, d->base_slot, f.offset, f.length, static_cast<int>(f.type),
                              noct(f.type, f.length));
    }
    return err_tvl(26, "unable to find main updtick");
}

// The fields of the table and then of each joined table that bear the name of one of the mask
// class's variables of at most one dimension: elements 0 up to the smaller dimension.
int select_mask(s_cdf* d, int mask) {
    // One place for the base table and one for each possible joined table; joined slots of 0 are
    // skipped below.
    int slots[CDF_LINKED + 1];
    int n = 0;
    slots[n++] = d->base_slot;
    for (int j = 0; j < d->link_count && j < CDF_LINKED; ++j)
        if (d->linked_slots[j] != 0) slots[n++] = d->linked_slots[j];
    for (int i = 0; i < n; ++i) {
        s_cdf* t = nullptr;
        if (const int st = get_cdf(slots[i], &t); st < 0) return st;
        for (int f = 0; f < t->field_count; ++f) {
            const varan& field = t->fields[f];
            varan* variable = nullptr;
            if (test_var(mask, field.name, &variable) == 0 || variable->ndim > 1) continue;
            const int held = variable->ndim == 0 ? 1 : std::max<int>(variable->dim, 1);
            // A field of 5 elements against a mask variable of 3 selects elements 0 to 2. A scalar
            // on either side limits it to element 0.
            const int elements = std::min(std::max<int>(field.dim, 1), held);
            const int size = noct(field.type, field.length);
            for (int e = 0; e < elements; ++e) {
                const int st = column_add(d, slots[i], field.offset + e * size, field.length,
                                          static_cast<int>(field.type), size);
                if (st < 0) return st;
            }
        }
    }
    return 0;
}

// The mask classes of the list from `first`, each of which must be loaded and kept.
int select_masks(s_cdf* d, grctx* program, int first) {
    const int most = static_cast<int>(program->gr_exp.gc_cmx);
    int count = 0;
    for (int node = first; node != 0; ++count) {
        const s_exp* item = exp_at(program, node, "columns_i");
        if (item == nullptr) return recorded();
        if (count > most) return err_tvl(26, "columns_i");
        // In a list of masks the cell's code field identifies the mask class, while select_list
        // reads the same field as the kind of cell.
        const int page = give_gnum(program, item->code, MASK_KIND);
        if (page < 0) return page;
        const int mask = def_class(MASK_KIND, page);
        if (kept_class(mask) == nullptr) {
            char text[260];
            cla_nom(mask, text);
            return err_tvl(7, "%s", text[0] != 0 ? text : "Columns");
        }
        if (const int st = select_mask(d, mask); st < 0) return st;
        node = item->next;
    }
    return 0;
}

}  // namespace

int stselect(s_cdf* descriptor, grctx* program, int first) {
    int own = 0;
    // Looks for the slot whose descriptor is this very one, so that select_table can recognise the
    // table itself. own stays 0 when none matches.
    for (int n = 1; n < MAXFILE && own == 0; ++n) {
        s_cdf* d = nullptr;
        if (gr_fil(n) != 0 && get_cdf(n, &d) >= 0 && d == descriptor) own = n;
    }
    int st = select_list(descriptor, program, first, own, 0);
    // Naming the table itself means every column, which is expressed by having no selection, so
    // whatever was added before it is dropped too.
    if (st == ALL_COLUMNS) {
        column_drop(descriptor);
        return 0;
    }
    if (st >= 0) st = select_tick(descriptor);
    if (st < 0) {
        column_drop(descriptor);
        return st;
    }
    return static_cast<int>(descriptor->selection_active);
}

int columns_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "columns_i");
    if (cell == nullptr) return recorded();
    if (cell->elt1 == 0) return err_tvl(7, "Columns");
    const int slot = give_gnum(program, cell->elt1, TABLE_KIND);
    if (slot < 0) return slot;
    s_cdf* d = nullptr;
    if (const int st = get_cdf(slot, &d); st < 0) return st;
    // A statement without a list only removes the present selection, which brings back every
    // column.
    if (cell->elt2 == 0) {
        const int st = razselect(d);
        return st < 0 ? st : cell->next;
    }
    if (d->selection_active != 0)
        if (const int st = razselect(d); st < 0) return st;
    // Must come before any column is added; stselect and select_masks both rely on the selection
    // being open.
    if (const int st = column_start(d); st < 0) return st;
    int head = 0;
    if (cell->flag == MASK_FLAG) {
        if (const int st = select_masks(d, program, cell->elt2); st < 0) {
            column_drop(d);
            return st;
        }
        head = static_cast<int>(d->selection_active);
    } else if ((head = stselect(d, program, cell->elt2)) < 0) {
        // No drop is needed here, because stselect has already dropped the selection on its way
        // out.
        return head;
    }
    d->selection_flag = static_cast<int16_t>(cell->elt3 == EXTENDED ? 1 : 0);
    if (head == 0) {
        // Nothing selected: every column, and no empty program kept.
        column_drop(d);
    } else if (const int st = cr_select(d); st < 0) {
        return st;
    }
    // Success answers the number of the next instruction, and errors are negative.
    return cell->next;
}
