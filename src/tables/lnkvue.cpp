/*
 * Opens a joined view by copying the base table's descriptor, resetting what belongs to the base
 * alone and registering the join with the server. op_lnk checks the base and allocates the copy,
 * then build_join turns each joined table into key-part cells of a scratch program, and add_entry
 * records slot, key number and cell for the server call. razlnk relies on the linked slots stored
 * in the copy to reach the joined tables' records.
 */
#include "tables/lnkvue.h"

#include <cstring>

#include "comm/classes.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/grctx.h"
#include "tables/fildesc.h"
#include "tables/filsel.h"
#include "tables/kcst.h"
#include "tables/keydef.h"
#include "tables/tblcli.h"

namespace {

constexpr int OUTER_JOIN = 8;

// The join entries sent to the server: one per joined table, one more per fixed extra key.
struct join_entries {
    // Twice LINK_TABLES is enough because op_lnk refuses a larger n and build_join adds at most
    // two entries per table; add_entry itself does not check the bound. The three arrays run in
    // parallel, an entry being the same index in each.
    int16_t slots[2 * LINK_TABLES] = {};
    unsigned char keys[2 * LINK_TABLES] = {};
    unsigned char cells[2 * LINK_TABLES] = {};
    int count = 0;
};

// Adds the entry of `slot` whose key `number` equals the key-part chain at `first`: a cell of
// code 0 over the chain, of type `type`. The cell travels as one byte.
int add_entry(join_entries& e, grctx* target, int slot, int number, int first, int type) {
    const int cell = stfexp(target, 0, first, 0, 0, type, 0);
    if (cell < 0) return cell;
    // Key number and cell are narrowed to unsigned char below, where 256 would turn into 0, so
    // values outside one byte are refused first.
    if (cell > 255 || number < 0 || number > 255) return err_tvl(26, "src/lnkvue:%d.op_lnk", __LINE__);
    e.slots[e.count] = static_cast<int16_t>(slot);
    e.keys[e.count] = static_cast<unsigned char>(number);
    e.cells[e.count] = static_cast<unsigned char>(cell);
    ++e.count;
    return 0;
}

// The join of the view `view` in the work program; 0 or minus the error.
int build_join(join_entries& e, grctx* work, s_cdf* view, int n, const int* slots,
               const int* keys, const int* values, const int* modes, const int* extra,
               grctx* program) {
    for (int j = 0; j < n; ++j) {
        s_cdf* joined = nullptr;
        if (const int st = get_cdf(slots[j], &joined); st < 0) return st;
        // keys[j] is a 1-based position, so 2 reads keys[1]. The server gets the number held by
        // that key, whereas extra[j] is sent as given.
        if (keys[j] < 1 || keys[j] > joined->key_count || joined->keys[keys[j] - 1] == nullptr)
            return err_tvl(21, "src/lnkvue:%d.op_lnk", __LINE__);
        const int number = joined->keys[keys[j] - 1]->number;
        const int first = st_dky(work, view, program, values[j], 0);
        if (first < 0) return first;
        int st = add_entry(e, work, slots[j], number, first, modes[j] == OUTER_JOIN ? 1 : 0);
        if (st < 0) return st;
        if (extra[j] == 0) continue;
        const int fixed = st_dcky(work, joined);
        if (fixed < 0) return fixed;
        if ((st = add_entry(e, work, slots[j], extra[j], fixed, 1)) < 0) return st;
    }
    return 0;
}

}  // namespace

int op_lnk(uint32_t group, int slot, int base, int n, const int* slots, const int* keys,
           const int* values, const int* modes, const int* extra, grctx* program) {
    s_cdf* b = nullptr;
    if (const int st = get_cdf(base, &b); st < 0) return st;
    if (n < 0 || n > LINK_TABLES) return err_tvl(31, "Link");
    // A 0 marks a free entry. Looking for one before anything is allocated or sent lets a base
    // with a full list fail with error 91 and nothing to undo.
    int dependent = -1;
    for (int i = 0; i < CDF_DEPENDENTS && dependent < 0; ++i)
        if (b->dependents[i] == 0) dependent = i;
    if (dependent < 0) return err_tvl(91, "%s", b->abbrev);
    auto* view = static_cast<s_cdf*>(tvg_malloc(group, sizeof(s_cdf)));
    if (view == nullptr) return err_tvl(31, "op_lnk");
    // The base's description and keys; none of what belongs to the base alone: its views, its
    // record buffer, its column selection, its own selections and orders.
    std::memcpy(view, b, sizeof *view);
    // The copy brought the base's group along; the view lives in the caller's.
    view->group = group;
    view->link_count = static_cast<int16_t>(n);
    std::memset(view->linked_slots, 0, sizeof view->linked_slots);
    for (int j = 0; j < n; ++j) view->linked_slots[j] = static_cast<uint16_t>(slots[j]);
    view->base_slot = static_cast<int16_t>(base);
    std::memset(view->dependents, 0, sizeof view->dependents);
    view->record_buffer = 0;
    std::memset(&view->selection_program, 0, sizeof view->selection_program);
    view->selection_active = 0;
    view->selection_flag = 0;
    view->key_ctx = 0;
    view->key_ctx2 = 0;
    view->selection = 0;
    view->selection2 = 0;

    scratch_program work("op_lnk");
    if (work.program == nullptr) return err_tvl(26, "src/lnkvue:%d.op_lnk", __LINE__);
    join_entries entries;
    int st = build_join(entries, work.program, view, n, slots, keys, values, modes, extra, program);
    if (st < 0) return st;
    // The entries hold cell numbers of the scratch program, so the two must be passed together.
    // The last argument is the number of extra-key entries: with 3 tables, one of them with an
    // extra key, count is 4 and 1 is passed.
    st = cr_lnk(view, work.program, entries.slots, entries.keys, entries.cells, entries.count - n);
    if (st < 0) return st;
    view->is_link = static_cast<uint8_t>(st);
    view->current_key = 1;
    view->current_length = 0;
    if (const int set = set_cdf(slot, view); set < 0) return set;
    // Recorded only after set_cdf succeeded, so that a failed opening never leaves the base naming
    // a slot that holds no view.
    b->dependents[dependent] = static_cast<uint16_t>(slot);
    Vfilenume[slot] = Vfilenume[base];
    return st;
}

int razlnk(int slot) {
    s_cdf* d = nullptr;
    if (const int st = get_cdf(slot, &d); st < 0) return st;
    if (d->record_class > 0)
        if (const int st = raz_class(d->record_class); st < 0) return st;
    if (d->is_link == 0) return 0;
    for (int j = 0; j < d->link_count && j < CDF_LINKED; ++j) {
        const int cls = tb_rcl(d->linked_slots[j]);
        // A joined table without a positive record class is passed over. The first failure ends
        // the loop, and the records of later tables stay as they were.
        if (cls > 0)
            if (const int st = raz_class(cls); st < 0) return st;
    }
    return 0;
}

int dl_vue(int slot) {
    s_cdf* d = nullptr;
    if (const int st = get_cdf(slot, &d); st < 0) return st;
    const int st = dl_select(d);
    return st < 0 ? st : 0;
}
