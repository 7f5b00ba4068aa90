/*
 * Serves the variables passed in an argument list as a table: each argument is a column, and the
 * last range of its indexes numbers the rows. Opening builds a record class and one record buffer
 * from the list; a read picks a row through a row order, copies its values from the variables into
 * the buffer and tests key and conditions there. Each key entry has a sorted row order or shares
 * that of the entry it is an alias of. Sorting goes through the global Sort variables, which must
 * be resolved for the same table before rows are compared. Registration connects the operations to
 * the driver slots.
 */
#include "tables/vtbisf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "store/grctx.h"
#include "tables/fsrack.h"
#include "tables/fsrcell.h"
#include "tables/fsrcond.h"
#include "tables/fsreval.h"
#include "tables/fsrhandle.h"
#include "values/convert.h"
#include "values/layout.h"
#include "values/result.h"

// Indexed by the number op_tfs gives the handle. A slot is in use while its handle is not null,
// and entry_of refuses slot 0.
s_vtb VTBTable[VTB_TABLES];
// The sort parts of the key being built: column, element of its first range and descending flag,
// with Sortnb the parts in use. One set serves all tables, and each sort_variables call overwrites
// it.
int Sortvar[VTB_SORT_VARS];
int Sortcol[VTB_SORT_VARS];
int Sortdsc[VTB_SORT_VARS];
int Sortnb = 0;
// Resolvers by cell code. A null entry means that a cell of that code cannot be a sort part, and
// sort_variables then reports error 4.
vtb_resolver Kvtbf[VTB_CELL_CODES];

namespace {

constexpr const char* SOURCE = "src/vtbop";
// Most arguments a list may hold: the record class cannot hold more variables.
constexpr int MAX_COLUMNS = 4096;
// Key-part cell: type the direction, objectId the part's expression.
constexpr int KEY_PART = 114;
// Kind of an argument passed as a variable.
constexpr int BY_REFERENCE = 309;
// Cells of a key's part chain.
constexpr int MAX_PART_CELLS = 15;

// Some callers pass a fixed number instead of __LINE__. That number is part of the reported text
// and does not follow the code when lines move.
int fault(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", SOURCE, line, function);
}

// Uses the size of Vstat1 as the error code when it is set, else 31: with Vstat1 at -12 the code
// is 12.
int memory_error(const char* what) {
    return err_tvl(static_cast<int16_t>(Vstat1 != 0 ? std::abs(Vstat1) : 31), "%s", what);
}

// Local to the function, so it is built at first use and can serve callers that run before the
// globals of this file are set up. Hold it for each access to live_lists.
std::mutex& live_lock() {
    static std::mutex m;
    return m;
}
std::set<const param*>& live_lists() {
    static std::set<const param*> s;
    return s;
}

// The index ranges of an argument (dimensions whose size is not 0): their dimension numbers in
// ranges, their count as the result.
int ranges_of(const param& p, int ranges[4]) {
    // Sizes 0, 3, 0, 10 give ranges {1, 3} and the result 2. Up to 4 can come back, so ranges
    // needs four places; cnvclass and gtmx refuse more than 2.
    int n = 0;
    for (int d = 0; d < p.ndim && d < 4; ++d)
        if (p.size[d] != 0) ranges[n++] = d;
    return n;
}

// For error texts, where the argument at fault may have no variable.
const char* name_of(const param& p) { return p.var != nullptr ? p.var->name : ""; }

// The list ends at the first argument of kind 0; without one the count stops at MAX_COLUMNS.
int count_of(const param* list) {
    int n = 0;
    while (n < MAX_COLUMNS && list[n].kind != 0) ++n;
    return n;
}

// The indexes of element (i, row) of an argument: pinned dimensions at their lowest index, the
// first range at i when there are two, the last range at row.
int element_indexes(const param& p, int i, int row, int16_t ind[4]) {
    int ranges[4];
    const int n = ranges_of(p, ranges);
    for (int d = 0; d < p.ndim && d < 4; ++d) ind[d] = p.low[d];
    // With dimension 0 pinned at low 4 and ranges in dimensions 1 and 2 with lows 1 and 0, element
    // (2, 5) gets the indexes 4, 3, 5. Without a range the row is ignored; with a single range, i
    // is ignored.
    if (n >= 1) ind[ranges[n - 1]] = static_cast<int16_t>(p.low[ranges[n - 1]] + row);
    if (n == 2) ind[ranges[0]] = static_cast<int16_t>(p.low[ranges[0]] + i);
    return std::min<int>(p.ndim, 4);
}

// Size of the first range of a two-range argument, 1 otherwise.
int first_range(const param& p) {
    int ranges[4];
    return ranges_of(p, ranges) == 2 ? p.size[ranges[0]] : 1;
}

int element_size(const varan* v) { return noct(v->type, v->length); }

// The value of element (i, row) of column c.
int column_value(const s_vtb& t, int c, int i, int row, res_u* v) {
    // The variable itself is read at each call and no copy is kept here. A read therefore shows
    // values changed since the open, while a key's row order keeps the state it was sorted in.
    const param& p = t.params[c];
    int16_t ind[4];
    const int n = element_indexes(p, i, row, ind);
    return get_value(p.var, ind, n, v);
}

s_vtb* entry_of(int h, int line, const char* function) {
    if (h >= 1 && h < VTB_TABLES && VTBTable[h].handle != nullptr) return &VTBTable[h];
    fault(20, line, function);
    return nullptr;
}

// An unbounded table has last_row -1, which would make 0 rows. Counting 1 keeps its order array
// from being empty; reads return 4 before they use it.
int rows_of(const s_vtb& t) { return t.unbounded ? 1 : t.last_row + 1; }

// A row order in the table's group: rows 0 to n-1, then the same rows reversed.
int32_t* identity_order(const s_vtb& t) {
    const int n = rows_of(t);
    auto* order = static_cast<int32_t*>(tvg_malloc(t.group, sizeof(int32_t) * 2 * size_t(n)));
    if (order == nullptr) return nullptr;
    // Fills the first half alone. append_reverse must follow once that half has its final order,
    // or descending reads would run over unset numbers.
    for (int r = 0; r < n; ++r) order[r] = r;
    return order;
}

void append_reverse(int32_t* order, int n) {
    // The order 2, 0, 1 becomes 2, 0, 1, 1, 0, 2, so a descending key can be walked with the same
    // steps, starting at n.
    for (int r = 0; r < n; ++r) order[n + r] = order[n - 1 - r];
}

// The expression of a key chain cell and its direction.
int part_expression(const grctx* program, int e, int* direction) {
    const s_exp* c = fsr_cell(program, e);
    *direction = 0;
    if (c != nullptr && c->code == KEY_PART) {
        *direction = c->type != 0;
        return c->objectId;
    }
    // Any other cell stands for itself, ascending. A number without a cell comes back too, and the
    // caller's own lookup catches it.
    return e;
}

// Resolves the part chain of key entry k into the sort variables.
int sort_variables(const s_vtb& t, int k) {
    int root = 0;
    grctx* program = nullptr;
    int first = 0;
    int st = fsrkng(t.handle, k, &root, &program, &first);
    if (st < 0) return st;
    Sortnb = 0;
    const int parts = t.handle->entries[root].parts;
    int e = first;
    // Bounded by the entry's part count and by MAX_PART_CELLS, so a chain that leads back to
    // itself cannot keep the loop running.
    for (int i = 0; i < parts && i < MAX_PART_CELLS; ++i) {
        const s_exp* link = fsr_cell(program, e);
        if (link == nullptr) return fault(26, __LINE__, "vtbkeyana");
        if (Sortnb >= VTB_SORT_VARS) return fault(26, __LINE__, "vtbkeyana");
        int direction = 0;
        const s_exp* cell = fsr_cell(program, part_expression(program, e, &direction));
        if (cell == nullptr || cell->code < 0 || cell->code >= VTB_CELL_CODES)
            return fault(26, __LINE__, "vtbkeyana");
        if (Kvtbf[cell->code] == nullptr)
            return err_tvl(4, "vtbkeyana Kvtbf[%d] undefined", cell->code);
        Sortdsc[Sortnb] = direction;
        // The resolver fills Sortvar and Sortcol at place Sortnb; the part counts only once that
        // has succeeded.
        if ((st = Kvtbf[cell->code](t, cell, Sortnb)) < 0) return st;
        ++Sortnb;
        // The chain goes on from the key-part cell, not from the expression it refers to.
        e = link->next;
    }
    return 0;
}

// The field reference: the column (and first-range element) whose place in the record the cell
// names.
int kanchp(const s_vtb& t, const s_exp* cell, int n) {
    for (int c = 0; c < t.column_count; ++c) {
        const varan* v = t.columns[c];
        const int size = element_size(v);
        const int count = first_range(t.params[c]);
        // For a column at offset 8 with 3 elements of 4 bytes, a cell at 16 gives from 8 and
        // element 2. A cell at 18 falls inside an element and one at 20 lies past the column, so
        // both move on to the next column.
        const int from = cell->header - v->offset;
        if (size <= 0 || from < 0 || from >= size * count || from % size != 0) continue;
        Sortvar[n] = c;
        Sortcol[n] = from / size;
        return 0;
    }
    return err_tvl(26, "gtvtbv");
}

// Sorts the row order of key entry k.
int sort_key(s_vtb& t, int k) {
    int st = sort_variables(t, k);
    if (st < 0) return st;
    int32_t* order = identity_order(t);
    if (order == nullptr) return memory_error("vtbcrkey");
    const int n = rows_of(t);
    // Rows with equal keys come out in no fixed order, since std::sort is not stable. A failed
    // comparison counts as equal and leaves its status in st, which is why st is tested before the
    // order is stored.
    std::sort(order, order + n, [&](int32_t a, int32_t b) { return cmpordby(t, a, b, &st) < 0; });
    if (st < 0) return st;
    append_reverse(order, n);
    t.orders[k] = order;
    // The entry runs along its own order. An alias instead holds the number of another entry here
    // and has no order of its own.
    t.key_orders[k] = k;
    return 0;
}

// Part count of a key entry (the rows' own order has one).
int key_parts(const s_vtb& t, int key) {
    return key == 0 ? 1 : t.handle->entries[key].parts;
}

bool key_descending(const s_vtb& t, int key) {
    return key != 0 && t.handle->entries[key].descending != 0;
}

// Whether the record, positioned on a row, stands as mode asks against the key value.
int key_matches(s_vtb& t, int key, int parts, int mode, const unsigned char* value) {
    // Without a key value every row matches.
    if (value == nullptr) return 1;
    const int c = cm_kfs(t.handle, key, value, parts);
    // Results below -1 are error statuses; -1 itself is still a comparison result.
    if (c < -1) return c;
    // Mode 5 takes equal, 6 after, 7 at or after, 8 before and 9 at or before. As read_row walks 5
    // to 7 from the front and 8 and 9 from the back, the first match is the one nearest the key
    // value.
    switch (mode) {
    case 5: return c == 0;
    case 6: return c > 0;
    case 7: return c >= 0;
    case 8: return c < 0;
    default: return c <= 0;
    }
}

// Reads along key from the position of context `cursor` with mode (0 to 9), testing the
// conditions under number: 0 with the row loaded, 4 past the rows, 5 on a cursor run along
// another key, or the error.
int read_row(s_vtb& t, int key, int parts, int mode, const unsigned char* value, int cursor,
             int number, int32_t* chain, int32_t* lengths) {
    if (t.unbounded) return 4;
    const int n = rows_of(t);
    int& pos = t.positions[cursor];
    if (t.position_key[cursor] != key) {
        // The second cursor cannot carry its place over to another key, so next, previous and
        // current are refused with 5. The first cursor just starts anew on the new key.
        if (cursor != 0 && mode >= 2 && mode <= 4 && pos >= 0) return 5;
        pos = -1;
        t.position_key[cursor] = key;
    }
    const int32_t* order = t.orders[t.key_orders[key]];
    // Descending keys use the reversed half. With 3 rows, place 0 then reads order[3], the last
    // row of the ascending order.
    const int base = key_descending(t, key) ? n : 0;
    int j = 0;
    int step = 1;
    switch (mode) {
    case 0: j = 0; break;
    case 1: j = n - 1; step = -1; break;
    case 2: j = pos + 1; break;
    case 3: j = pos < 0 ? -1 : pos - 1; step = -1; break;
    case 4: j = pos; break;
    case 5: case 6: case 7: j = 0; break;
    default: j = n - 1; step = -1; break;
    }
    for (; j >= 0 && j < n; j += step) {
        const int row = order[base + j];
        // The row has to be in the record buffer first, because the key comparison and the
        // conditions both test the record there. A read that ends with 4 can thus leave a rejected
        // row in the buffer.
        int st = rdvtb(t, row);
        if (st < 0) return st;
        if (mode >= 5) {
            st = key_matches(t, key, parts, mode, value);
            if (st < 0) return st;
            if (st == 0) continue;
        }
        st = fsrtcs(t.handle, number);
        if (st < 0) return st;
        if (st == 0) {
            // Mode 4 asks for the current row alone, so a failed condition ends the read instead
            // of moving on.
            if (mode == 4) break;
            continue;
        }
        // pos is a place in the row order, not a row number; record_number gets the row. An error
        // return above leaves pos where it was.
        pos = j;
        t.handle->record_number = row;
        if (chain != nullptr) {
            chain[0] = t.table;
            chain[1] = 0;
        }
        if (lengths != nullptr) lengths[0] = t.record_length;
        return 0;
    }
    // Parks the cursor just outside the rows: after running off the end, a previous read starts at
    // n-1, and after running off the front, a next read starts at 0.
    pos = step > 0 ? n : -1;
    return 4;
}

// Drops key program k with its entries and their row orders.
int drop_key(s_vtb& t, int k) {
    // One place longer than the key count and zeroed, so the list of freed entries ends at a 0.
    int16_t freed[VTB_KEYS + 1] = {};
    const int st = fsrdlo(t.handle, k, freed);
    for (int f = 0; f < VTB_KEYS && freed[f] > 0 && freed[f] < VTB_KEYS; ++f) {
        const int e = freed[f];
        t.key_orders[e] = -1;
        // Frees by the entry's own slot, not through key_orders, so dropping an alias leaves the
        // order it shares in place.
        if (t.orders[e] != nullptr) tvg_memfree(t.group, t.orders[e]);
        t.orders[e] = nullptr;
    }
    return st;
}

// Frees what an open made, leaving the group to the caller.
void withdraw(s_vtb& t) {
    // Resetting the slot comes last: it clears the handle, which marks the slot free, and the
    // group number, which a caller that still needs it must copy first.
    if (t.handle != nullptr) {
        if (t.handle->record != 0) cbu_free(t.handle->record);
        cl_tfs(t.handle);
    }
    if (t.record_class > 0) free_class(t.record_class);
    t = s_vtb{};
}

}  // namespace

void vtb_register_params(const param* list) {
    if (list == nullptr) return;
    std::lock_guard<std::mutex> lock(live_lock());
    live_lists().insert(list);
}

// Ends the use of the list's name for new opens. A table already open keeps its pointer to the
// list and reads through it, so the list must outlive that table.
void vtb_forget_params(const param* list) {
    std::lock_guard<std::mutex> lock(live_lock());
    live_lists().erase(list);
}

bool vtb_params_live(const param* list) {
    std::lock_guard<std::mutex> lock(live_lock());
    return live_lists().count(list) != 0;
}

// The name is the address as 64-bit integer text. vtb_params_of_name turns it back with str64tol,
// so the two must keep to the same form.
int vtb_open_name(const param* list, char* out, int size) {
    return ltostr64(out, size, static_cast<int64_t>(reinterpret_cast<uintptr_t>(list)));
}

int vtb_params_of_name(const char* name, param** list) {
    int64_t address = 0;
    const int st = str64tol(&address, name);
    if (st < 0) return st;
    // Only a pointer this process handed out is ever made from the text.
    std::lock_guard<std::mutex> lock(live_lock());
    for (const param* p : live_lists())
        if (static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)) == address) {
            *list = const_cast<param*>(p);
            return 0;
        }
    // The list was never registered or has been forgotten; *list is left as it was.
    return err_tvl(26, "vtbopen");
}

int cnvclass(int cls, param* list, varan** columns) {
    const int count = count_of(list);
    for (int c = 0; c < count; ++c) {
        const param& p = list[c];
        if (p.var == nullptr) return err_tvl(6, "cnvclass");
        int ranges[4];
        const int n = ranges_of(p, ranges);
        if (n > 2) return err_tvl(55, "%s", p.var->name);
        // An argument with ranges of 3 and 10 becomes a column of 3 elements, and the 10 are its
        // rows. With one range or none the column is a plain variable, since the row range is not
        // part of the record.
        const int16_t sizes[1] = {static_cast<int16_t>(first_range(p))};
        const int16_t lows[1] = {n == 2 ? p.low[ranges[0]] : int16_t{0}};
        const int st = cre_var(cls, p.var->name, p.var->type, p.var->length, n == 2 ? sizes : nullptr,
                               n == 2 ? lows : nullptr, n == 2 ? 1 : 0, nullptr, 0, 0);
        if (st < 0) return st;
    }
    // A second pass, so the pointers are taken once no more variables are being added to the
    // class.
    for (int c = 0; c < count; ++c) {
        varan* v = cher_var(cls, list[c].var->name);
        if (v == nullptr) return err_tvl(6, "%s", list[c].var->name);
        if (columns != nullptr) columns[c] = v;
    }
    return 0;
}

int gtmx(param* list) {
    const int count = count_of(list);
    int last = -2;
    for (int c = 0; c < count; ++c) {
        const param& p = list[c];
        int ranges[4];
        const int n = ranges_of(p, ranges);
        if (n > 2) return err_tvl(55, "%s", name_of(p));
        const int size = n == 0 ? 1 : p.size[ranges[n - 1]];
        // All arguments must have the same number of rows, and one without ranges counts as 1.
        // After a column of 10 rows, an argument x with low 1 and size 5 is reported as x(5), its
        // last index.
        if (last != -2 && size != last)
            return err_tvl(55, "%s(%i)", name_of(p),
                           n == 0 ? 0 : p.low[ranges[n - 1]] + size - 1);
        last = size;
    }
    if (last == -2) return 0;
    // Ten rows give 9. The result -1 means unbounded and is not an error; callers must take only
    // values below -1 as one.
    return last == VTB_UNBOUNDED ? -1 : last - 1;
}

unsigned char* gtvaddr(varan* var, int index, unsigned char* record) {
    const int count = var->ndim >= 1 && var->dim > 0 ? var->dim : 1;
    // The index counts from the variable's low. With low 1, dim 3, offset 8 and 4-byte elements,
    // index 3 gives k 2 and the address record + 16; index 4 is refused with error 8.
    const int k = var->ndim >= 1 && var->dim > 0 ? index - var->low : index;
    if (k < 0 || k >= count) {
        err_tvl(8, "%s(%i)", var->name, index);
        return nullptr;
    }
    return record + var->offset + static_cast<ptrdiff_t>(k) * element_size(var);
}

// Needs the Sort variables resolved for this same table. The first part that differs decides, with
// its sign turned for a descending part.
int cmpordby(const s_vtb& t, int a, int b, int* status) {
    for (int s = 0; s < Sortnb && s < VTB_SORT_VARS; ++s) {
        FsrValue x;
        FsrValue y;
        int st = column_value(t, Sortvar[s], Sortcol[s], a, &x);
        if (st >= 0) st = column_value(t, Sortvar[s], Sortcol[s], b, &y);
        int c = 0;
        if (st >= 0) st = cmp_exp(&x, &y, &c);
        if (st < 0) {
            // Keeps the first error; a comparison cannot stop the sort, so the caller has to look
            // at status afterwards.
            if (*status >= 0) *status = st;
            return 0;
        }
        if (c != 0) return Sortdsc[s] ? -c : c;
    }
    return 0;
}

int rdvtb(s_vtb& t, int row) {
    const uint64_t record = t.handle->record;
    unsigned char* image = cbu_bu(record);
    if (image == nullptr) return fault(26, __LINE__, "rdvtb");
    for (int c = 0; c < t.column_count; ++c) {
        varan* v = t.columns[c];
        if (v->type == 380 || v->type == 381) cbu_set_noextent(record, 0);
        const int count = first_range(t.params[c]);
        for (int i = 0; i < count; ++i) {
            FsrValue value;
            int st = column_value(t, c, i, row, &value);
            // An error here leaves the columns already copied in the buffer, so after a failed
            // read the record may mix two rows.
            if (st < 0) return st;
            unsigned char* at = gtvaddr(v, v->ndim >= 1 && v->dim > 0 ? v->low + i : 0, image);
            if (at == nullptr) return -8;
            if ((st = rs2vad(at, record, v->type, v->length, &value, 0)) < 0) return st;
            image = cbu_bu(record);  // a large object may have moved the buffer
        }
    }
    return 0;
}

// Returns the table number. On failure the group stays with the caller; after success the table
// keeps it and vtbclose frees it.
int vtbopen(s_opf* open) {
    param* list = nullptr;
    int st = vtb_params_of_name(open->name, &list);
    if (st < 0) return st;
    auto* handle = static_cast<s_fsr*>(tvg_malloc(open->group, sizeof(s_fsr)));
    if (handle == nullptr) return memory_error("vtbopen");
    const int n = op_tfs(handle);
    if (n < 0) return n;
    handle->group = open->group;
    handle->current_key[1] = -1;
    s_vtb& t = VTBTable[n];
    // The slot belongs to another open table, so just the new handle is closed. Calling withdraw
    // here would tear that other table down.
    if (t.handle != nullptr) {
        cl_tfs(handle);
        return err_tvl(26, "vtbopen");
    }
    t = s_vtb{};
    t.table = n;
    tvlcop(t.abbreviation, open->abbreviation, sizeof t.abbreviation);
    t.group = open->group;
    t.handle = handle;
    t.params = list;
    t.column_count = count_of(list);
    const auto fail = [&](int status) {
        withdraw(t);
        return status;
    };
    t.columns = static_cast<varan**>(
        tvg_malloc(t.group, sizeof(varan*) * static_cast<size_t>(std::max(t.column_count, 1))));
    if (t.columns == nullptr) return fail(memory_error("vtbopen"));
    // Every column reads through to a variable: an argument passed by value has none.
    for (int c = 0; c < t.column_count; ++c)
        if (list[c].kind != BY_REFERENCE || list[c].var == nullptr)
            return fail(err_tvl(55, "%s", name_of(list[c])));
    t.record_class = gen_class(t.group, "L", 6, 0, std::max(t.column_count, 1), 1, 0);
    if (t.record_class <= 0) return fail(t.record_class < 0 ? t.record_class : memory_error("L"));
    if ((st = cnvclass(t.record_class, list, t.columns)) < 0) return fail(st);
    const int last = gtmx(list);
    if (last < -1) return fail(last);
    t.last_row = last;
    t.unbounded = last == -1;
    // Refuses an empty list, and a class whose variable count differs from the number of
    // arguments.
    if (t.column_count == 0 || cl_inf(t.record_class, 1) != t.column_count)
        return fail(err_tvl(69, "%s", t.abbreviation));
    t.record_length = cl_inf(t.record_class, 5);
    uint64_t record = 0;
    st = cbu_new(1, t.group, static_cast<uint32_t>(std::max(t.record_length, 1)), &record,
                 "Buffer principale de table");
    if (st == 0) st = cbu_set_noextent(record, 1);
    if (st < 0) {
        // The handle does not hold the record yet, so withdraw would not free it.
        if (record != 0) cbu_free(record);
        return fail(st);
    }
    handle->record = record;
    // -1 marks a key without a row order, which reads refuse with error 21. Key 0, the rows in
    // their own order, is set up below.
    for (int k = 0; k < VTB_KEYS; ++k) t.key_orders[k] = -1;
    t.positions[0] = t.positions[1] = -1;
    t.orders[0] = identity_order(t);
    if (t.orders[0] == nullptr) return fail(memory_error("vtbopen"));
    append_reverse(t.orders[0], rows_of(t));
    t.key_orders[0] = 0;
    return n;
}

int vtbread(int h, int key_word, int, int parts, int mode, unsigned char* value,
            int32_t* chain, int, uint32_t, int32_t* lengths, char*) {
    s_vtb* t = entry_of(h, __LINE__, "vtbread");
    if (t == nullptr) return -20;
    if (t->unbounded) return 4;
    const int key = key_word & 0xFF;
    const int m = mode & 0xF;
    if (key > 20) return fault(21, 239, "vtbread");
    // Key 0 is the plain row order and has no value to compare with, so the modes that search by
    // value are refused.
    if (key == 0 && m >= 5 && m <= 9) return fault(21, 243, "vtbread");
    if (m > 9) return err_tvl(4, "vtbread");
    if (parts > key_parts(*t, key)) return fault(21, 249, "vtbread");
    if (t->key_orders[key] < 0 || t->orders[t->key_orders[key]] == nullptr)
        return fault(21, 299, "vtbread");
    // Bit 0x10 of the mode selects the cursor that vtbopfor opened: 0x12 reads its next row, 0x02
    // the next row of the plain cursor.
    return read_row(*t, key, parts, m, value, (mode & 0x10) != 0 ? 1 : 0, 0, chain, lengths);
}

int vtbopfor(int h, int key_word, int, int parts, unsigned char* low, unsigned char* high,
             int mode, int link, int32_t* chain, uint32_t, int32_t* lengths, char*) {
    s_vtb* t = entry_of(h, __LINE__, "vtbopfor");
    if (t == nullptr) return -20;
    const int key = key_word & 0xFF;
    if (key > 20) return fault(21, 494, "vtbopfor");
    if (parts > key_parts(*t, key)) return fault(21, 499, "vtbopfor");
    if (t->unbounded) return 4;
    const int m = mode & 0xF;
    if (m > 9) return err_tvl(4, "vtbopfor");
    if (key == 0 && m >= 5) return fault(21, 243, "vtbopfor");
    if (t->key_orders[key] < 0 || t->orders[t->key_orders[key]] == nullptr)
        return fault(21, 299, "vtbopfor");
    // Stands in for a missing bound, so fsrocf gets a buffer either way. read_row below still gets
    // low itself, where null means that every row matches.
    static const unsigned char none[FSW_KEY_MAX] = {};
    t->handle->current_key[1] = -1;
    int st = fsrocf(t->handle, key, low != nullptr ? low : none, high != nullptr ? high : none);
    if (st < 0) return st;
    // Sets the cursor before the first row of this key, so the read below starts afresh whatever
    // key it ran along before.
    t->positions[1] = -1;
    t->position_key[1] = key;
    st = read_row(*t, key, parts, m, low, 1, link, chain, lengths);
    return st == 5 ? 4 : st;
}

int vtbclose(int h, int) {
    s_vtb* t = entry_of(h, __LINE__, "vtbclose");
    if (t == nullptr) return -20;
    // Copied before withdraw clears the slot. The group goes last because the handle, the columns
    // and the row orders live in its memory.
    const uint32_t group = t->group;
    withdraw(*t);
    tvg_free(group);
    return 0;
}

int vtbcrkey(int h, grctx* program, unsigned char* numbers, int n, int link,
             unsigned char* entries) {
    s_vtb* t = entry_of(h, __LINE__, "vtbcrkey");
    if (t == nullptr) {
        // The program block is released here and when fsrink refuses it. Once fsrink has taken it,
        // a later failure goes through drop_key instead.
        fsr_reply::release_block(program);
        return -20;
    }
    const int k = fsrink(t->handle, program, numbers, n, link, entries);
    if (k < 0) {
        fsr_reply::release_block(program);
        return k;
    }
    // Entries of their own get a sorted row order; an alias runs along its entry's order.
    for (int j = 0; j < n; ++j) {
        const int e = entries[j];
        if (e <= 0 || e >= VTB_KEYS) continue;
        const fsr_keyent& entry = t->handle->entries[e];
        int st = 0;
        if (entry.alias > 0 && entry.first == 0)
            t->key_orders[e] = t->key_orders[entry.alias];
        else if (entry.program == k)
            st = sort_key(*t, e);
        if (st < 0) {
            // One failed sort drops the whole key program, including entries already sorted in
            // this call; the caller gets the sort's error, not the status of the drop.
            drop_key(*t, k);
            return st;
        }
    }
    return k;
}

int vtbdlkey(int h, int number) {
    s_vtb* t = entry_of(h, __LINE__, "vtbdlkey");
    return t == nullptr ? -20 : drop_key(*t, number);
}

int vtbcrwhe(int h, grctx* program, int root, int number) {
    s_vtb* t = entry_of(h, __LINE__, "vtbcrwhe");
    if (t != nullptr) return fsr_condition(t->handle, program, root, number);
    // Without a table nothing takes over the program block, so it is released here.
    fsr_reply::release_block(program);
    return -20;
}

int vtbdlwhe(int h, int slot) {
    s_vtb* t = entry_of(h, __LINE__, "vtbdlwhe");
    return t == nullptr ? -20 : fsrdlw(t->handle, slot);
}

int vtbcrsel(int h, grctx* program, int first_column, int, int link) {
    // Looks the slot up itself, so a bad table number is reported as error 26, as a link above 0
    // is, and not as the 20 of entry_of.
    s_vtb* t = h >= 1 && h < VTB_TABLES && VTBTable[h].handle != nullptr ? &VTBTable[h] : nullptr;
    if (link > 0 || t == nullptr) return err_tvl(26, "vtbcrsel");
    return fsrcsel(t->handle, program, first_column, 0, 0, nullptr, true);
}

int vtbdlsel(int h, int link) {
    s_vtb* t = h >= 1 && h < VTB_TABLES && VTBTable[h].handle != nullptr ? &VTBTable[h] : nullptr;
    if (link > 0 || t == nullptr) return err_tvl(26, "vtbdlsel");
    return fsrdsel(t->handle, 0);
}

// Leaves field references as the one kind of sort part; a key over any other expression fails in
// sort_variables.
void vtbinikey() {
    std::fill(std::begin(Kvtbf), std::end(Kvtbf), nullptr);
    Kvtbf[FSR_FIELD] = kanchp;
}

void vtbisf() {
    // Done before the operations are registered, as creating a key depends on the resolvers.
    vtbinikey();
    // Slots not set below stay empty.
    afd_fn ops[FSR_SLOTS] = {};
    ops[2] = afd_handler(vtbopen);
    ops[13] = afd_handler(vtbread);
    ops[21] = afd_handler(vtbclose);
    ops[24] = afd_handler(vtbcrkey);
    ops[25] = afd_handler(vtbcrwhe);
    ops[28] = afd_handler(vtbdlkey);
    ops[29] = afd_handler(vtbdlwhe);
    ops[31] = afd_handler(vtbopfor);
    ops[38] = afd_handler(vtbcrsel);
    ops[39] = afd_handler(vtbdlsel);
    fsr_in(6, ops);
}
