/*
 * Runs the statements that open, close, select and filter tables. An opening turns its expression
 * cells into sfio entries (ini_fio, build, ini_wof), opens them, makes their slots the current
 * table list and then sets each table's selection and order through an_flt. The entries hold raw
 * pointers into blocks owned by the fio_list, so the list must outlive their use. Closing and
 * default statements edit the same search lists, calling move_var_optim before each change.
 * Statement handlers return the next instruction's node, or a negative code.
 */
#include "interp/filestmt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/classes.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "eval/maxtab.h"
#include "foundation/errors.h"
#include "interp/cells.h"
#include "interp/recstmt.h"
#include "interp/value.h"
#include "store/build.h"
#include "tables/fildesc.h"
#include "tables/filouv.h"
#include "tables/filsel.h"
#include "tables/keyctx.h"
#include "tables/keydef.h"
#include "tables/tblcli.h"
#include "values/varan.h"

namespace {

constexpr int TABLE_KIND = 6;
constexpr int MASK_KIND = 5;
constexpr int CODE_COMPUTED_NAME = 315;
constexpr int CODE_IDENTIFIER = 313;
constexpr int CODE_SPECIAL = 320;
constexpr int CODE_VARIABLE = 309;
constexpr int CODE_SYSTEM_VARIABLE = 310;
constexpr int CODE_MEMBER_CHAIN = 329;
constexpr int TYPE_COMMAND = 90;
constexpr int TYPE_VARIABLES = 102;
constexpr int TYPE_NESTED = 0;
// These two values are compared both with the statement's flag, where one class is added to a
// list, and with elt1 of an item list, where they choose which list is replaced.
constexpr int FLAG_TABLES = 20;
constexpr int FLAG_MASKS = 21;
constexpr int FLAG_GLOBAL = 75;
constexpr int FLAG_LOCAL = 76;
constexpr int COLUMN_NAME = 14;
constexpr int DEFAULT_CHAR_LENGTH = 30;

// The abbreviation a class cell names: its second name component, or its only one.
int class_abbreviation(grctx* program, int cls, char out[SFIO_ABBREV]) {
    out[0] = 0;
    if (cls == 0) return 0;
    int kind = 0;
    const char* abbreviation = nullptr;
    const int rc = cla_dec(program, cls, &kind, &abbreviation);
    if (rc < 0) return rc;
    // At most 8 characters are kept. A class without an abbreviation leaves out empty and is no
    // error here; build decides later whether the entry can do without one.
    if (abbreviation != nullptr) std::snprintf(out, SFIO_ABBREV, "%.8s", abbreviation);
    return 0;
}

// The text an expression gives, into out (cut to its size); a value that is not a text is
// error 10.
int text_value(grctx* program, int node, char* out, size_t size) {
    std::string text;
    const int rc = text_of(program, node, "file_i", &text);
    if (rc < 0) return rc;
    std::snprintf(out, size, "%s", text.c_str());
    return 0;
}

// The arguments of a variable-backed entry: one by-reference record per array, ended by a
// record of kind 0; the dynamic arrays all get the largest current size as their row count.
int variable_arguments(grctx* program, int first, sfio* entry, fio_list* list) {
    // The count is checked against gc_cmx before anything is allocated, so a damaged chain ends in
    // error 26 instead of a huge array.
    const int count = gt_elen(program, first, 0);
    if (count <= 0 || count > static_cast<int>(program->gr_exp.gc_cmx))
        return err_tvl(26, "crevtb");
    // One record more than the arguments is allocated and all are zeroed. The spare record keeps
    // kind 0 and so ends the list without being written.
    std::unique_ptr<param[]> args(new param[static_cast<size_t>(count) + 1]());
    // Stays -1 while no dynamic array is met, which tells that case from dynamic arrays whose
    // largest size is 0.
    int rows = -1;
    int n = 0;
    for (int node = first; node != 0 && n < count; ++n) {
        s_exp* reference = exp_at(program, node, "crevtb");
        if (reference == nullptr) return recorded();
        if (reference->code != CODE_VARIABLE && reference->code != CODE_SYSTEM_VARIABLE &&
            reference->code != CODE_MEMBER_CHAIN)
            return err_tvl(26, "crevtb");
        args[n].kind = CODE_VARIABLE;
        const int rc = parexp_info(program, reference, &args[n]);
        if (rc < 0) return rc;
        varan* var = args[n].var;
        if (var != nullptr && var->ndim == 1 && var->dim == DYNAMIC_SIZE) {
            owned_value size;
            if (const int st = maxtab2(size.get(), var); st < 0) return st;
            rows = std::max(rows, static_cast<int>(size.get()->int_val));
        }
        node = reference->next;
    }
    // A second pass is needed because the largest size is known only after all arguments are read.
    // With current sizes 3 and 7, both arrays get 7; arrays of fixed size keep what parexp_info
    // gave them.
    if (rows >= 0)
        for (int i = 0; i < n; ++i)
            if (args[i].var != nullptr && args[i].var->ndim == 1 && args[i].var->dim == DYNAMIC_SIZE)
                args[i].size[0] = static_cast<int16_t>(rows);
    // The raw pointer is taken before the block moves into the list. Moving a unique_ptr does not
    // move the block, so entry->args stays valid for as long as the list keeps it.
    entry->args = args.get();
    entry->arg_count = static_cast<uint16_t>(n);
    list->args.push_back(std::move(args));
    // The entry has no path of its own. This fixed text fills the field, so build does not reject
    // the entry for having neither path nor abbreviation.
    std::snprintf(entry->fio_pa, sizeof entry->fio_pa, "tmpname");
    entry->fio_typ = 6;
    return 0;
}

// Whether a nested entry is a plain table: no type, where clause, columns, nested list or order.
bool plain(const sfio& e) {
    // A computed name or an abbreviation does not count against being plain; build checks the
    // abbreviation itself.
    return e.fio_typ == 0 && e.where_node == 0 && e.column_count == 0 && e.nested_count == 0 &&
           e.order_node == 0;
}

// Builds the entries of the chain at `first` into block[0..capacity): the count built; *nested
// the nested entries counted on the way. Stops once built plus nested plus `outer` reach M_isam.
int build(grctx* program, int first, sfio* block, int capacity, int outer, int* nested,
          fio_list* list) {
    int built = 0;
    int guard = 0;
    for (int node = first; node != 0 && built < capacity && outer + built + *nested < M_isam;
         ++guard) {
        // No valid chain is longer than gc_cmx, so passing that count means the cells loop, and
        // the walk ends with error 26.
        if (guard > static_cast<int>(program->gr_exp.gc_cmx)) return err_tvl(26, "ini_fio");
        const s_exp* cell = exp_at(program, node, "ini_fio");
        if (cell == nullptr) return recorded();
        sfio& e = block[built];
        // The slot is cleared first, so the tests on path, type and clauses further down see only
        // what this cell sets.
        e = sfio{};
        int rc = class_abbreviation(program, cell->header, e.fio_ab);
        if (rc < 0) return rc;
        bool abbreviation_alone = false;
        if (cell->code == CODE_COMPUTED_NAME) {
            const s_exp* name = exp_at(program, cell->objectId, "ini_fio");
            if (name == nullptr) return recorded();
            // A plain identifier is marked 0 and other expressions 1, but the path text comes from
            // evaluating the cell in both cases.
            e.computed_name = name->code == CODE_IDENTIFIER ? 0 : 1;
            rc = text_value(program, cell->objectId, e.fio_pa, sizeof e.fio_pa);
        } else if (cell->code == CODE_SPECIAL && cell->type == TYPE_COMMAND) {
            rc = text_value(program, cell->objectId, e.fio_pa, sizeof e.fio_pa);
            e.fio_typ = 3;
        } else if (cell->code == CODE_SPECIAL && cell->type == TYPE_VARIABLES) {
            rc = variable_arguments(program, cell->objectId, &e, list);
        } else if (cell->code == CODE_SPECIAL && cell->type == TYPE_NESTED) {
            // The inner block lives on the heap because the entry may keep pointing to it after
            // this call returns.
            std::unique_ptr<sfio[]> inner(new sfio[FIO_NESTED]());
            int inner_nested = 0;
            // The running total goes down with the call, so the M_isam limit covers all levels
            // together. With one entry built and two nested so far at the top level, the inner
            // call starts from 3.
            const int count = build(program, cell->objectId, inner.get(), FIO_NESTED,
                                    outer + built + *nested, &inner_nested, list);
            if (count < 0) return count;
            *nested += count + inner_nested;
            // A nested list holding just one plain table is folded into the outer entry, which
            // takes over its path, and the inner block is freed. It still counts in *nested.
            if (count == 1 && plain(inner[0])) {
                // An abbreviation on the inner table must equal the outer one in its first 8
                // characters. An outer entry without an abbreviation therefore accepts only an
                // inner one that has none either.
                if (inner[0].fio_ab[0] != 0 && std::strncmp(inner[0].fio_ab, e.fio_ab, 8) != 0)
                    return err_tvl(26, "ini_fio(abv)");
                std::memcpy(e.fio_pa, inner[0].fio_pa, sizeof e.fio_pa);
            } else {
                e.nested = inner.get();
                e.nested_count = static_cast<uint16_t>(count);
                list->nested.push_back(std::move(inner));
            }
        } else if (cell->code == CODE_SPECIAL) {
            rc = err_tvl(26, "ini_fio");
        } else {
            // Any other cell code means that only the class was written, with no path. Such an
            // entry may not carry a where clause, an order or columns, which is checked once
            // ini_wof has read them.
            abbreviation_alone = true;
        }
        if (rc < 0) return rc;
        if (e.fio_pa[0] == 0 && e.fio_ab[0] == 0) return err_tvl(26, "file_i");
        // Must come after the branches above, because ini_wof reads fio_typ to choose how columns
        // are stored, and before the next test, which looks at the fields it fills.
        if ((rc = ini_wof(program, cell->tail, &e, list)) < 0) return rc;
        if (abbreviation_alone && (e.where_node != 0 || e.order_node != 0 || e.column_count != 0))
            return err_tvl(5, "file_i");
        ++built;
        node = cell->next;
    }
    return built;
}

// The name of a variable reference cut to 14 characters.
int column_name(grctx* program, const s_exp* cell, char out[SFIO_COLUMN]) {
    int kind = 0;
    const char* abbreviation = nullptr;
    const char* name = nullptr;
    const int rc = var_id(program, 0, cell->objectId, &kind, &abbreviation, &name, nullptr);
    if (rc < 0) return rc;
    // The whole field is cleared before the copy, so the bytes after a short name are zero. A name
    // of 20 characters keeps its first 14.
    std::memset(out, 0, SFIO_COLUMN);
    std::snprintf(out, COLUMN_NAME + 1, "%s", name != nullptr ? name : "");
    return 0;
}

// The bracketed text of a class cell, for an error naming it.
std::string class_text(grctx* program, int cls) {
    const s_cla* named = gt_cla(program, cls);
    char text[260];
    clag_nom(program, named->ca_class, named->ca_sclas, text);
    return text;
}

}  // namespace

// The slots must already be in the entries, so this runs after the tables have been opened. They
// keep the entries' order and are ended by 0; an empty list sends just the 0 and so leaves no
// table in the search list.
int set_table_list(const fio_list& list) {
    std::vector<int32_t> slots;
    for (const sfio& e : list.entries) slots.push_back(e.slot);
    slots.push_back(0);
    move_var_optim();
    return set_def(TABLE_KIND, slots.data());
}

int ini_fio(grctx* program, int first, fio_list* list) {
    list->entries.clear();
    if (first == 0 || M_isam <= 0) return 0;
    // Sized to the limit before building, because build writes through a raw pointer and the
    // vector must not grow meanwhile. Afterwards it is cut to the entries really built, or emptied
    // on failure.
    list->entries.resize(static_cast<size_t>(M_isam));
    int nested = 0;
    const int n = build(program, first, list->entries.data(), M_isam, 0, &nested, list);
    list->entries.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return n;
}

// The options form a chain read by position: the where cell, the order cell, then the columns. A
// clause that was not written still has its cell, with code 0, so the later ones keep their
// places. Without options the entry is left as it is.
int ini_wof(grctx* program, int options, sfio* entry, fio_list* list) {
    if (options == 0) return 0;
    const s_exp* where = exp_at(program, options, "ini_wof");
    if (where == nullptr) return recorded();
    if (where->code != 0) entry->where_node = static_cast<uint16_t>(options);
    int node = where->next;
    if (node != 0) {
        const s_exp* order = exp_at(program, node, "ini_wof");
        if (order == nullptr) return recorded();
        if (order->code != 0) entry->order_node = node;
        node = order->next;
        // A variable-backed entry whose order cell carries a type has one more cell first.
        if (node != 0 && entry->fio_typ == 6 && order->type != 0) {
            const s_exp* extra = exp_at(program, node, "ini_wof");
            if (extra == nullptr) return recorded();
            node = extra->next;
        }
    }
    const int count = node == 0 ? 0 : gt_elen(program, node, 0);
    if (count < 0) return count;
    if (count > static_cast<int>(program->gr_exp.gc_cmx)) return err_tvl(26, "ini_wof");
    if (count == 0) return 0;
    // Columns of a variable-backed entry are full variable descriptors with type, length and
    // bounds. Those of other entries are names only, and each must be a plain variable reference.
    if (entry->fio_typ == 6) {
        std::unique_ptr<varan[]> vars(new varan[static_cast<size_t>(count)]());
        for (int i = 0; i < count; ++i) {
            const s_exp* column = exp_at(program, node, "ini_wof");
            if (column == nullptr) return recorded();
            if (const int rc = stvaran(program, column->type, column->tail, &vars[i]); rc < 0)
                return rc;
            node = column->next;
        }
        entry->column_vars = vars.get();
        list->column_vars.push_back(std::move(vars));
    } else {
        std::unique_ptr<char[][SFIO_COLUMN]> names(new char[static_cast<size_t>(count)][SFIO_COLUMN]());
        for (int i = 0; i < count; ++i) {
            const s_exp* column = exp_at(program, node, "ini_wof");
            if (column == nullptr) return recorded();
            if (column->code != CODE_VARIABLE) return err_tvl(26, "ini_wof(fld)");
            if (const int rc = column_name(program, column, names[i]); rc < 0) return rc;
            node = column->next;
        }
        entry->columns = names.get();
        list->columns.push_back(std::move(names));
    }
    // Set last, after the column block has been handed to the list, so an error on the way leaves
    // the count at 0 and no pointer to a freed block.
    entry->column_count = static_cast<uint16_t>(count);
    return 0;
}

// Describes a declared column as a one-dimensional variable. type is the declared type; the
// declaration cell gives the name in objectId, the bounds in header and tail, and a text length in
// type. The descriptor is cleared first, and its type, length and bounds are written only when all
// checks have passed.
int stvaran(grctx* program, int type, int declaration, varan* descriptor) {
    *descriptor = varan{};
    const s_exp* reference = exp_at(program, declaration, "stvaran");
    if (reference == nullptr) return recorded();
    if (reference->code == CODE_MEMBER_CHAIN) return err_tvl(111, "stvaran");
    if (reference->code != CODE_VARIABLE) return err_tvl(26, "stvaran");
    int kind = 0;
    const char* abbreviation = nullptr;
    const char* name = nullptr;
    int rc = var_id(program, 0, reference->objectId, &kind, &abbreviation, &name, nullptr);
    if (rc < 0) return rc;
    std::snprintf(descriptor->name, sizeof descriptor->name, "%.64s", name != nullptr ? name : "");
    // A declaration without an index keeps these values: one row, numbered 1.
    int low = 1;
    int rows = 1;
    if (reference->header != 0) {
        const s_exp* index = exp_at(program, reference->header, "stvaran");
        if (index == nullptr) return recorded();
        // A second index would mean a second dimension, which is refused with error 55.
        if (index->next != 0) return err_tvl(55, "%.64s", descriptor->name);
        int bound = 0;
        if ((rc = evaint(program, reference->header, &bound)) < 0) return rc;
        // A range gives its lower bound first and its upper bound in the tail.
        if (reference->tail != 0) {
            low = bound;
            if ((rc = evaint(program, reference->tail, &bound)) < 0) return rc;
        }
        // Computed in 64 bits so that extreme bounds cannot overflow before the test. An index of
        // 10 gives 10 - 1 + 1 = 10 rows from 1; a range from 5 to 9 gives 5 rows from 5; a range
        // from 9 to 5 gives -3 and is error 8.
        const long long n = static_cast<long long>(bound) - low + 1;
        if (n < 1 || n > 32767 || low < -32768 || low > 32767)
            return err_tvl(8, "%.64s", descriptor->name);
        // The test above keeps the row count within 1 to 32767 and the lower bound within 16
        // signed bits, so both fit the narrower descriptor fields below.
        rows = static_cast<int>(n);
    }
    int length = 0;
    if (type == TYP_CHAR || type == TYP_CHARU) {
        // Only the two text types take a length. One that is missing or 0 becomes 30, and the
        // upper limit of 255 is what the one-byte length field can hold.
        if (reference->type != 0 && (rc = evaint(program, reference->type, &length)) < 0) return rc;
        if (length > 255 || length < 0) return err_tvl(50, "%.64s", descriptor->name);
        if (length == 0) length = DEFAULT_CHAR_LENGTH;
    } else if (type == TYP_DATE) {
        length = 3;
    }
    descriptor->type = static_cast<uint32_t>(type);
    descriptor->length = static_cast<uint8_t>(length);
    descriptor->dim = static_cast<uint16_t>(rows);
    descriptor->low = static_cast<int16_t>(low);
    descriptor->ndim = 1;
    return 0;
}

// Gives the numbers of the selection and key built for the table in slot, with 0 meaning none.
// Both outputs are cleared before anything can fail. The caller stores them in the descriptor,
// because file_i and filter_i keep them in different fields.
int an_flt(int slot, grctx* program, int where, int order, int* selection, int* order_key) {
    *selection = 0;
    *order_key = 0;
    s_cdf* d = nullptr;
    int st = get_cdf(slot, &d);
    if (st < 0) return st;
    if (where != 0) {
        const s_exp* cell = exp_at(program, where, "an_flt");
        if (cell == nullptr) return recorded();
        // A where cell with code 0 stands for no condition, so the selection stays 0.
        if (cell->code != 0) {
            if ((st = ana_sel(d, program, where)) < 0) return st;
            *selection = st;
        }
    }
    if (order != 0) {
        if ((st = ana_key(d, program, order)) < 0) return st;
        *order_key = st;
        // A key the server can only read sorted is prepared there.
        if (st > 0 && d->sql_key_info[st] != 0 && (st = cr_tri(slot, st)) < 0) return st;
    }
    return 0;
}

// Opens the listed tables, makes them the current table list, then gives each its where clause and
// order. The steps depend on each other: opifnot before the slots are read, and the slots before
// an_flt can find the descriptors.
int file_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "file_i");
    if (cell == nullptr) return recorded();
    fio_list list;
    int st = ini_fio(program, cell->elt1, &list);
    if (st < 0) return st;
    const bool plain_opening = cell->flag == 0;
    // A plain opening puts its tables at level 1. Any other opening uses the level just below the
    // running program, so at pr_level 2 its tables get level 3, the level from which logic_close_i
    // closes.
    const int level = plain_opening ? 1 : Pror.pr_level + 1;
    // The calls with -1 and -2 enclose a plain opening: the first comes before any table is
    // opened, the second once the new list is in place. Other openings make neither call.
    if (plain_opening && (st = c_file(0, -1, 0, -1)) < 0) return st;
    if (!list.entries.empty() &&
        (st = opifnot(list.entries.data(), static_cast<int>(list.entries.size()), level)) < 0)
        return st;
    if ((st = set_table_list(list)) < 0) return st;
    if (plain_opening && (st = c_file(0, -2, 0, -1)) < 0) return st;
    for (const sfio& e : list.entries) {
        s_cdf* d = nullptr;
        if ((st = get_cdf(e.slot, &d)) < 0) return st;
        int selection = 0, order = 0;
        if ((st = an_flt(e.slot, program, e.where_node, e.order_node, &selection, &order)) < 0)
            return st;
        // The opening's own selection and order go into the second pair of fields. filter_i writes
        // the first pair, so a later filter does not overwrite what was set here.
        d->selection2 = static_cast<int16_t>(selection);
        d->key_ctx2 = static_cast<int16_t>(order);
        // Keys are numbered from 1, so 0 says that the table has none. The length goes back to 0
        // with it.
        d->current_key = d->key_count > 0 ? 1 : 0;
        d->current_length = 0;
    }
    return cell->next;
}

// Closes tables opened below the running program's level. Without a list it closes them all and
// empties the table list; with one it handles each named class in turn, and a failure leaves the
// earlier ones closed.
int logic_close_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "logic_close_i");
    if (cell == nullptr) return recorded();
    const int deeper = Pror.pr_level + 1;
    int st = 0;
    if (cell->elt2 == 0) {
        if ((st = c_file(0, 0, deeper, -1)) < 0) return st;
        move_var_optim();
        const int32_t none[] = {0};
        st = set_def(TABLE_KIND, none);
        return st < 0 ? st : cell->next;
    }
    int guard = 0;
    for (int at = cell->elt2; at != 0; ++guard) {
        const s_exp* entry = exp_at(program, at, "logic_close_i");
        if (entry == nullptr || guard > static_cast<int>(program->gr_exp.gc_cmx)) return recorded();
        int kind = 0;
        const char* abbreviation = nullptr;
        if ((st = cla_dec(program, entry->code, &kind, &abbreviation)) < 0) return st;
        // A two-part name says which kind of class it is: only tables close here.
        if (kind != 0 && kind != TABLE_KIND)
            return err_tvl(20, "%s", class_text(program, entry->code).c_str());
        const int slot = abbreviation != nullptr ? fil_abv(abbreviation) : 0;
        if (slot <= 0) return err_tvl(20, "%.8s", abbreviation != nullptr ? abbreviation : "");
        // A table opened at an outer level stays open but still leaves the search list. At
        // pr_level 2, deeper is 3: a table of level 3 is closed and removed, one of level 1 is
        // only removed.
        if (Abvfil[slot].level >= deeper && (st = c_file(slot, 0, deeper, -1)) < 0) return st;
        move_var_optim();
        if ((st = rem_def(TABLE_KIND, slot)) < 0) return st;
        at = entry->next;
    }
    return cell->next;
}

// Changes which classes are searched by default. Flag 0 takes lists: with elt2 the table or mask
// list is replaced, otherwise elt1 gives classes for the general list. The other flags add one
// table or mask, or set the current class to the first of kind 1 or 8. In the list forms, names
// are resolved before the search list is touched, so an unknown one changes nothing.
int default_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "default_i");
    if (cell == nullptr) return recorded();
    int st = 0;
    switch (cell->flag) {
    case 0:
        if (cell->elt2 != 0) {
            // An item list naming tables or masks: that kind's list becomes the items in order.
            const int kind = cell->elt1 == FLAG_TABLES ? TABLE_KIND
                             : cell->elt1 == FLAG_MASKS ? MASK_KIND
                                                        : 0;
            if (kind == 0) return err_tvl(26, "default_i");
            std::vector<int32_t> found;
            int guard = 0;
            for (int at = cell->elt2; at != 0; ++guard) {
                const s_exp* item = exp_at(program, at, "default_i");
                if (item == nullptr || guard >= DEF_ENTRIES) return recorded();
                int item_kind = 0;
                const char* abbreviation = nullptr;
                const char* name = nullptr;
                if (item->code != CODE_VARIABLE) return err_tvl(26, "default_i");
                if ((st = var_id(program, 0, item->objectId, &item_kind, &abbreviation, &name,
                                 nullptr)) < 0)
                    return st;
                // [T] names the class by its abbreviation, a bare name by itself.
                const char* named = abbreviation != nullptr ? abbreviation : name;
                // A negative number is an error already recorded, while 0 means that the name was
                // not found and becomes error 7 here.
                const int number = give_rnum(kind, named, kind);
                if (number < 0) return number;
                if (number == 0) return err_tvl(7, "%s", named != nullptr ? named : "");
                found.push_back(number);
                at = item->next;
            }
            // set_def reads the numbers up to a closing 0, so the list must end with one.
            found.push_back(0);
            move_var_optim();
            st = set_def(kind, found.data());
        } else {
            // A chain of classes becomes the general search list.
            std::vector<int32_t> chain;
            int guard = 0;
            for (int at = cell->elt1; at != 0; ++guard) {
                const s_exp* item = exp_at(program, at, "default_i");
                if (item == nullptr || guard >= DEF_ENTRIES) return recorded();
                int kind = 0;
                const char* abbreviation = nullptr;
                if ((st = cla_dec(program, item->header, &kind, &abbreviation)) < 0) return st;
                int entry = 0;
                // A class of kind 5, 6 or 8 written without an abbreviation stands for the whole
                // kind and gets a reserved number instead of a lookup: 1023 - 5 = 1018, 1023 - 6 =
                // 1017 and 1023 - 8 = 1015.
                if ((kind == 5 || kind == TABLE_KIND || kind == 8) && abbreviation == nullptr) {
                    entry = 1023 - kind;
                } else {
                    entry = give_rnum(kind, abbreviation, 0);
                    if (entry < 0) return entry;
                    if (entry == 0)
                        return err_tvl(7, "%s", class_text(program, item->header).c_str());
                }
                chain.push_back(entry);
                at = item->next;
            }
            move_var_optim();
            // A single class is added to the general list, while several replace it. An empty
            // chain takes the second path too and sends just the closing 0.
            if (chain.size() == 1) {
                st = add_def(0, chain[0]);
            } else {
                chain.push_back(0);
                st = set_def(0, chain.data());
            }
        }
        break;
    case FLAG_TABLES:
    case FLAG_MASKS: {
        const int kind = cell->flag == FLAG_TABLES ? TABLE_KIND : MASK_KIND;
        const int number = give_gnum(program, cell->elt1, kind);
        if (number < 0) return number;
        move_var_optim();
        st = add_def(kind, number);
        break;
    }
    case FLAG_GLOBAL:
    case FLAG_LOCAL: {
        const int kind = cell->flag == FLAG_GLOBAL ? 1 : 8;
        // The number is checked before Clacr is assigned, so a failed search leaves the current
        // class as it was.
        const int first = find_dfnum(kind);
        if (first < 0) return first;
        Clacr = def_class(kind, first);
        move_var_optim();
        break;
    }
    default:
        return err_tvl(26, "default_i");
    }
    return st < 0 ? st : cell->next;
}

// Replaces the selection and order of one open table. The clause cell names the class in objectId,
// the where clause in header and the order in tail. A statement without a clause does nothing.
int filter_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "filter_i");
    if (cell == nullptr) return recorded();
    if (cell->elt2 == 0) return cell->next;
    const s_exp* clause = exp_at(program, cell->elt2, "filter_i");
    if (clause == nullptr) return recorded();
    const int slot = class_slot(program, clause->objectId);
    if (slot < 0) return slot;
    s_cdf* d = nullptr;
    int st = get_cdf(slot, &d);
    if (st < 0) return st;
    const int old_key = d->key_ctx;
    const int old_selection = d->selection;
    // The descriptor lets go of the old key and selection before they are dropped, so no error
    // further down can leave it naming something that is gone. If building the new filter fails,
    // the table is left with neither.
    d->key_ctx = 0;
    d->selection = 0;
    // Both drops run before either result is tested, so a failure on the key does not keep the old
    // selection alive.
    const int dropped_key = old_key != 0 ? razkey(slot, old_key) : 0;
    const int dropped_selection = razsel(slot, old_selection);
    if (dropped_key < 0) return dropped_key;
    if (dropped_selection < 0) return dropped_selection;
    int selection = 0, order = 0;
    if ((st = an_flt(slot, program, clause->header, clause->tail, &selection, &order)) < 0) return st;
    d->selection = static_cast<int16_t>(selection);
    d->key_ctx = static_cast<uint16_t>(order);
    // The table starts again on its first key, or on 0 when it has none, since the position
    // belonged to the order just replaced.
    d->current_key = d->key_count > 0 ? 1 : 0;
    d->current_length = 0;
    return cell->next;
}
