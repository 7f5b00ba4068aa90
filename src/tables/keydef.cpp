/*
 * Turns key definitions and key comparisons from a parsed statement into cells and key
 * descriptors. ana_key picks a free key context and build_keys fills it: each definition is either
 * a list of expressions, analysed by st_dky, or a reference to an existing key, which is copied;
 * createSqlKey then supplies the numbers and the result is installed in the descriptor. wankey
 * translates a comparison into cells with constant values, while l_kcmp evaluates one directly on
 * the current record. Cell numbers are positive, 0 means none, and negative values are errors, so
 * one int carries all three.
 */
#include "tables/keydef.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "eval/calc.h"
#include "eval/deflist.h"
#include "eval/evalexpr.h"
#include "eval/strfn.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/grctx.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "tables/keyctx.h"
#include "tables/keyval.h"
#include "tables/readmode.h"
#include "tables/tblcli.h"
#include "tables/filsel.h"
#include "values/convert.h"
#include "values/result.h"

namespace {

constexpr const char* SOURCE = "src/filkey";

// The expression cell n of the program, null outside it.
s_exp* cell_at(grctx* program, int n) {
    // Cell numbers start at 1. The test for n < 1 comes before the cast, which would turn a
    // negative number into a huge unsigned one.
    if (program == nullptr || n < 1 || static_cast<uint32_t>(n) > program->gr_exp.gc_cmx) return nullptr;
    return gt_exp(program, n);
}

// The name at a position of the program's name pool; "" outside it.
const char* name_at(const grctx* program, int position) {
    if (position <= 0 || static_cast<uint32_t>(position) > program->gr_ide.gc_cmx ||
        program->gr_ide.gc_data == nullptr)
        return "";
    return gt_cide(program, position);
}

// The common answer when a definition chain leaves the program or does not match its counted
// length.
int grakey() { return err_tvl(26, "grakey"); }

// Appends `added` to the chain at *first (or starts it); the status of the link.
int chain(grctx* target, int* first, int added) {
    if (*first == 0) {
        *first = added;
        return 0;
    }
    const int st = upepnx(target, *first, added);
    return st < 0 ? st : 0;
}

// The analysis of one cell: the cell built, or a constant cell of the constant it gave.
int analysed_cell(grctx* target, s_cdf* d, grctx* source, int node) {
    local_value value;
    // A status of 0 means the expression reduced to a constant held in `value`; callers need a
    // cell in every case, so the constant is stored as one.
    const int st = wh_ana(target, d, source, node, value.get());
    if (st != 0) return st;
    return stfcst(target, value.get());
}

// What ana_key builds for a new key context, released unless handed over to the descriptor.
struct new_context {
    s_cdf* d;
    grctx* program = nullptr;
    k_cst* keys = nullptr;
    bool installed = false;
    ~new_context() {
        // Each early return of build_keys, and an exception, passes through here. Cells go before
        // the program that holds them.
        if (installed) return;
        if (program != nullptr) {
            calclb(program);
            tvg_memfree(d->group, program);
        }
        if (keys != nullptr) tvg_memfree(d->group, keys);
    }
};

// An explicit definition: its parts analysed into the new context, then copied as the key's
// computed parts. The first key-part cell.
int explicit_key(s_cdf* d, grctx* target, grctx* program, const s_exp* def, k_cst* key) {
    int first = 0;
    if (def->code == TEXT_KEY_CELL) {
        grctx compiled{};
        const int root = prep_eval(program, def->header, '*', &compiled);
        first = root < 0 ? root : st_dky(target, d, &compiled, root, 0);
        // Freed only after st_dky has read the compiled cells; the parts it built live in
        // `target`. This also runs when the compilation or the analysis failed.
        if (compiled.gr_group != 0) tvg_free(compiled.gr_group);
    } else {
        first = st_dky(target, d, program, def->header, 0);
    }
    if (first < 0) return first;
    std::snprintf(key->name, sizeof key->name, "%.12s", name_at(program, def->objectId));
    // Reads back what st_dky stored: the object is the value cell, the type the descending mark.
    // For two parts, the second descending, part_expr gets both value cells, part_desc is 0, 1 and
    // part_count is 2. part_field stays 0 from the cleared array, which marks a computed part.
    int parts = 0;
    for (int cell = first; cell != 0 && parts < KEY_PARTS; ++parts) {
        const s_exp* part = cell_at(target, cell);
        if (part == nullptr) return grakey();
        key->part_expr[parts] = part->objectId;
        key->part_desc[parts] = static_cast<uint8_t>(part->type);
        cell = part->next;
    }
    key->part_count = static_cast<uint16_t>(parts);
    key->part_count2 = key->part_count;
    return first;
}

// A reference to a key of the description: a copy of it, cut to the part count the definition
// gives (its own count otherwise), reversed with the descending marker. The key-reference cell.
int referenced_key(s_cdf* d, grctx* target, grctx* program, const s_exp* def, k_cst* key) {
    k_cst* found = nullptr;
    const int st = findKeyByName(d, name_at(program, def->objectId), &found);
    if (st < 0) return st;
    int count = 0;
    // Without a count in the definition, 0 stands for all parts. A count that is given must fit
    // the key: for a key of three parts 1 to 3 pass, while 0 and 4 are error 8.
    if (def->tail != 0) {
        const int rc = evaint(program, def->tail, &count);
        if (rc < 0) return rc;
        if (count < 1 || count > found->part_count) return err_tvl(8, "%.12s", found->name);
    }
    const int descending = def->header == DESC_MARKER ? 1 : 0;
    const int cell = stfexp(target, KEY_CELL, 0, found->number, count, descending, 0);
    if (cell < 0) return cell;
    *key = *found;
    // Only part_count is cut; part_count2 keeps the value copied from the referenced key.
    if (count != 0) key->part_count = static_cast<uint16_t>(count);
    // The flag is only ever set: a key that was already reversed stays so without the marker.
    if (descending != 0) key->reversed = 1;
    return cell;
}

int build_keys(s_cdf* d, grctx* program, int first, int context) {
    int n = gt_elen(program, first, 0);
    if (n == 0) n = 1;
    // A chain that comes back on itself counts more cells than the program holds.
    if (n > static_cast<int>(program->gr_exp.gc_cmx)) return grakey();
    if (n > CDF_KEYS) return err_tvl(31, "%s", d->name);
    new_context made{d};
    // One block holds all n descriptors, because release_context frees a context's keys with a
    // single call.
    made.keys = static_cast<k_cst*>(tvg_malloc(d->group, sizeof(k_cst) * static_cast<size_t>(n)));
    if (made.keys == nullptr) return Errtvl != 0 ? -Errtvl : -Vstat1;
    std::memset(made.keys, 0, sizeof(k_cst) * static_cast<size_t>(n));
    // The program is made in the table's group; release_context frees a program only when its
    // group is that one.
    int st = Grammar_new(&made.program, nullptr, d->group);
    if (st < 0) return st;
    int32_t firsts[CDF_KEYS] = {};
    int j = 0;
    int cell = first;
    for (; cell != 0 && j < n; ++j) {
        const s_exp* def = cell_at(program, cell);
        if (def == nullptr) return grakey();
        st = def->type != 0 ? explicit_key(d, made.program, program, def, &made.keys[j])
                            : referenced_key(d, made.program, program, def, &made.keys[j]);
        if (st < 0) return st;
        // The first cell of key j, or 0 for an explicit definition without parts.
        firsts[j] = st;
        cell = def->next;
    }
    // The walk must end exactly where the counted length does; otherwise the keys built would not
    // match the definitions.
    if (cell != 0 || j != n) return grakey();
    unsigned char entries[CDF_KEYS] = {};
    st = createSqlKey(d, made.program, firsts, n, entries);
    if (st < 0) return st;
    // Entries are packed, with none for a key without cells. If firsts is 12, 0, 15 and entries
    // starts 4, 5, key 0 gets number 4, key 2 gets 5 and key 1 keeps 0. A referenced key's copied
    // number is replaced here too.
    for (int k = 0, e = 0; k < n; ++k)
        if (firsts[k] != 0) made.keys[k].number = entries[e++];
    // From here on nothing can fail, so the descriptor is never left half switched to the new
    // context. current_key and desc_key_count are not changed.
    d->sql_key_info[context] = static_cast<int16_t>(st);
    for (int k = 0; k < CDF_KEYS; ++k) {
        d->keys[k] = k < n ? &made.keys[k] : nullptr;
        d->key_expr_slot[k] = static_cast<int16_t>(k < n ? context : 0);
    }
    d->key_ctx_counts[context] = static_cast<int16_t>(n);
    d->key_contexts[context] = made.program;
    d->key_ctx_keys[context] = made.keys;
    d->key_ctx_kept[context] = 0;
    d->key_ctx_release[context] = 0;
    d->key_count = static_cast<int8_t>(n);
    // Ownership passes to the descriptor; without this the destructor would free the keys just
    // installed.
    made.installed = true;
    return context;
}

}  // namespace

int ana_key(s_cdf* descriptor, grctx* program, int first) {
    int context = 0;
    // Takes the lowest context with a zero count. The search precedes the test for an empty
    // definition, so a table with no free context gives error 31 even when there is nothing to
    // define.
    for (int i = 1; i < CDF_KEY_CONTEXTS && context == 0; ++i)
        if (descriptor->key_ctx_counts[i] == 0) context = i;
    if (context == 0) return err_tvl(31, "%s", descriptor->name);
    if (first == 0) return 0;
    // While an exception unwinds, new_context releases the partial context, so the caller sees
    // only error 26.
    try {
        return build_keys(descriptor, program, first, context);
    } catch (const std::exception& e) {
        tvl::log::trace(tvl::log::GENERAL, "Exception '%s' raised in function %s (line %d)",
                        e.what(), "ana_key", __LINE__);
        return err_tvl(26, "ana_key");
    }
}

int st_dky(grctx* target, s_cdf* descriptor, grctx* source, int first, int flag) {
    int head = 0;
    int parts = 0;
    for (int cell = first; cell != 0 && parts < KEY_PARTS; ++parts) {
        const s_exp* part = cell_at(source, cell);
        if (part == nullptr) return err_tvl(26, "st_dky");
        // The link is taken from the chain cell itself. For a descending part that cell is a
        // wrapper: the expression is in its header, but the next part hangs off the wrapper.
        const int next = part->next;
        int expression = cell;
        int descending = 0;
        if (part->code == DESCENDING_CELL) {
            expression = part->header;
            descending = 1;
        }
        const int value = analysed_cell(target, descriptor, source, expression);
        if (value < 0) return value;
        const int key_part = stfexp(target, KEY_CELL, value, flag, 0, descending, 0);
        if (key_part < 0) return key_part;
        if (const int st = chain(target, &head, key_part); st < 0) return st;
        cell = next;
    }
    return head;
}

int st_bky(grctx* target, s_cdf* descriptor, grctx* source, int first) {
    int head = 0;
    // Unlike st_dky, no limit of 16 applies, and the values are chained directly instead of being
    // wrapped in key-part cells.
    for (int cell = first; cell != 0;) {
        const s_exp* value_cell = cell_at(source, cell);
        if (value_cell == nullptr) return err_tvl(26, "st_bky");
        const int next = value_cell->next;
        const int value = analysed_cell(target, descriptor, source, cell);
        if (value < 0) return value;
        if (const int st = chain(target, &head, value); st < 0) return st;
        cell = next;
    }
    return head;
}

int wankey(grctx* target, s_cdf* descriptor, grctx* source, int node, res_u* /*value*/) {
    const s_exp* compare = cell_at(source, node);
    if (compare == nullptr) return err_tvl(26, "wankey");
    // A condition analysed without a table (the YData translation) has no key to compare.
    if (descriptor == nullptr) return err_tvl(21, "%s:%d.%s", SOURCE, 890, "wankey");
    const s_exp* designation = compare->tail != 0 ? cell_at(source, compare->tail) : nullptr;
    int key = 0;
    int count = 0;
    if (designation != nullptr) {
        const char* name = name_at(source, designation->objectId);
        if (name[0] == 0) return err_tvl(21, "%s:%d.%s", SOURCE, 890, "wankey");
        key = cdfkey(descriptor, name);
        if (key < 0) return key;
        if (designation->tail != 0) {
            local_value given;
            const int st = wh_ana(target, descriptor, source, designation->tail, given.get());
            if (st < 0) return st;
            // A positive status means a cell was built, so the part count is not a constant; it
            // has to be known now.
            if (st > 0) return err_tvl(5, "%s:%d.%s", SOURCE, 877, "wankey");
            if (const int rc = convlong(given.get()); rc < 0) return rc;
            // Out-of-range counts are not errors here: 40 becomes 16, and -2 becomes 0, which
            // means all parts.
            count = static_cast<int>(std::clamp<int64_t>(given.get()->int_val, 0, KEY_PARTS));
        }
    } else {
        key = descriptor->current_key;
    }
    // Covers the case without a designation too, where current_key may be 0, and protects the
    // indexing below.
    if (key < 1 || key > descriptor->key_count || descriptor->keys[key - 1] == nullptr)
        return err_tvl(21, "%s:%d.%s", SOURCE, 890, "wankey");
    const k_cst* k = descriptor->keys[key - 1];
    const int header = designation != nullptr ? designation->header : 0;
    // The cell carries the table server's number of the key, not `key`, which is its position in
    // the descriptor.
    const int key_cell = stfexp(target, KEY_CELL, k->number, header, count, 0, 0);
    if (key_cell < 0) return key_cell;
    int values = 0;
    if (compare->header != 0) {
        for (int cell = compare->header; cell != 0;) {
            const s_exp* value_cell = cell_at(source, cell);
            if (value_cell == nullptr) return err_tvl(26, "wankey");
            const int next = value_cell->next;
            local_value v;
            // Values are evaluated now and stored as constants, so the comparison cell holds
            // results, not expressions of the source program.
            if (const int st = evalue(v.get(), source, cell); st < 0) return st;
            const int constant = stfcst(target, v.get());
            if (constant < 0) return constant;
            if (const int st = chain(target, &values, constant); st < 0) return st;
            cell = next;
        }
    } else {
        // With no values written, the key's own part values are fetched through gt_suk. For a key
        // of three parts, count 0 gives 3, count 2 gives 2 and count 5 gives 3.
        const int parts = count == 0 ? k->part_count : std::min<int>(count, k->part_count);
        for (int p = 1; p <= parts; ++p) {
            local_value v;
            if (const int st = gt_suk(descriptor->base_slot, key, p, v.get()); st < 0) return st;
            const int constant = stfcst(target, v.get());
            if (constant < 0) return constant;
            if (const int st = chain(target, &values, constant); st < 0) return st;
        }
    }
    return stfexp(target, KEY_COMPARE_CELL, read_mode_of(compare->objectId), values, key_cell,
                  Vfilenume[descriptor->base_slot], 0);
}

int l_kcmp(res_u* result, grctx* program, int node) {
    const int slot = find_dfnum(6);
    if (slot <= 0) {
        // The error state is cleared before error 7 is raised; the other way round, error 7 would
        // be lost.
        raz_err();
        return err_tvl(7, "%s:%d.%s", SOURCE, 788, "l_kcmp");
    }
    s_cdf* d = nullptr;
    if (const int st = get_cdf(slot, &d); st < 0) return st;
    const s_exp* compare = cell_at(program, node);
    if (compare == nullptr) return err_tvl(26, "l_kcmp");
    const int key = d->current_key;
    unsigned char given[KEY_VALUE_MAX + 4] = {};
    unsigned char current[KEY_VALUE_MAX + 4] = {};
    // Both sides are put in the key's stored form, the statement's values in `given` and the
    // record's in `current`, so that keycmp can compare them.
    int st = pefif(slot, key, 0, given, program, compare->header);
    if (st < 0) return st;
    st = pec(slot, key, 0, current);
    if (st < 0) return st;
    int order = 0;
    st = keycmp(&order, slot, key, 0, current, given);
    // Statuses from -1 to -10 are not passed on: the error is cleared and the order taken as -1.
    // Codes 269, 270 and 272 then give 1, and 267, 268 and 271 give 0.
    if (st < 0) {
        if (st < -10) return st;
        raz_err();
        order = -1;
    }
    bool truth = false;
    // The operator code sits in objectId, the same field wankey turns into a read mode. A code not
    // listed gives 0, not an error.
    switch (compare->objectId) {
    case 267: truth = order > 0; break;
    case 268: truth = order >= 0; break;
    case 269: truth = order < 0; break;
    case 270: truth = order <= 0; break;
    case 271: truth = order == 0; break;
    case 272: truth = order != 0; break;
    default: break;
    }
    result->type = TYP_INTEGER;
    result->int_val = truth ? 1 : 0;
    return 0;
}

int key_dsec(int slot, int index) {
    s_cdf* d = nullptr;
    if (const int st = get_cdf(slot, &d); st < 0) return st;
    // extra_key->keys serves as an index into the description's keys, so the number returned does
    // not depend on the context installed.
    if (d->extra_key == nullptr || d->desc_keys == nullptr || d->extra_key->from != index) return 0;
    return d->desc_keys[d->extra_key->keys].number;
}
