/*
 * Copies one grid line into a class instance or back, pairing columns and class variables by name.
 * clientGridTransClass finds the table, sorts its column variables into an array held in a
 * temporary group and hands it to one of two copy functions, with the line taken from Vnolign.
 * Each walks both lists once, side by side, so both must be in the same name order: the array is
 * sorted here, while the class's order is relied on as it comes.
 */
#include "ui/mkgrtrans.h"

#include <cstring>

#include "comm/classcopy.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interp/uiservices.h"
#include "ui/mkges.h"
#include "ui/mklook.h"
#include "values/convert.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

constexpr const char* SOURCE = "src/mkgrtrans";
// The sort and both walks must compare the same length, or the order made by the sort would not
// suit the walks.
constexpr int NAME_COMPARED = 65;

int compare(const char* a, const char* b, int length) { return std::strncmp(a, b, length); }

// A temporary memory group, freed when it goes.
class temporary_group {
public:
    // A group of 0 means that none could be had; clientGridTransClass tests for it before
    // allocating.
    temporary_group() : group_(tvg_get(nullptr, nullptr, tvg::SERVER, "clientGridTransClass")) {}
    ~temporary_group() {
        if (group_ != 0) tvg_free(group_);
    }
    temporary_group(const temporary_group&) = delete;
    temporary_group& operator=(const temporary_group&) = delete;
    uint32_t id() const { return group_; }

private:
    uint32_t group_;
};

// What one matched pair ended with: an assignment error ends the whole transfer.
struct pair_status {
    int status;
    bool fatal;
};

// Reads from (at its indexes), converts to the type of to unless that is an object reference,
// and assigns the element of to.
pair_status copy_value(varan* from, const int16_t* from_at, int from_n, varan* to,
                       const int16_t* to_at, int to_n) {
    tvl::result value{};
    res_u* r = reinterpret_cast<res_u*>(&value);
    int st = get_value(from, from_at, from_n, r);
    if (st >= 0 && !isClassType(static_cast<uint16_t>(to->type)))
        st = rsconv(r, typconv(static_cast<int>(to->type)));
    // A failed read or conversion is not fatal, so the caller goes on with the next pair.
    if (st < 0) {
        value.releaseGroup();
        return {st, false};
    }
    st = assign_stored(to, to_at, to_n, r);
    value.releaseGroup();
    return {st < 0 ? st : 0, st < 0};
}

// The element of a column: its own index for the line.
int16_t column_index(const varan* column, int element) {
    return static_cast<int16_t>(column->low + element);
}

}  // namespace

// Gives the index of a match, else minus the insertion point minus 1. Among B, D, F the name A
// gives -1, E ends between low 1 and high 2 and gives -3, G gives -4.
int clientGridSearchVaran(varan* const* vars, const char* name, int length, int count) {
    if (count <= 0) return -1;
    int c = compare(name, vars[0]->name, length);
    if (c < 0) return -1;
    if (c == 0) return 0;
    c = compare(name, vars[count - 1]->name, length);
    if (c > 0) return -(count + 1);
    if (c == 0) return count - 1;
    // The name lies strictly between entries low and high.
    int low = 0, high = count - 1;
    while (high - low > 1) {
        const int mid = low + (high - low) / 2;
        c = compare(name, vars[mid]->name, length);
        if (c == 0) return mid;
        if (c < 0) high = mid;
        else low = mid;
    }
    return -(low + 2);
}

int clientGridBlock2Object(int cls, uint64_t instance, varan* const* columns, int count,
                           int element) {
    s_cls* C = kept_class(cls);
    if (C == nullptr) return err_tvl(7, "%s:%d.%s", SOURCE, __LINE__, "clientGridBlock2Object");
    int last = 0, j = 0;
    // A name found on one side only is skipped. Of several columns with one name just the first in
    // the array is read, since a later class variable of another name moves j past the rest.
    for (int i = 0; i < C->var_count && j < count; ++i) {
        varan* v = C->vars + i;
        while (j < count && compare(columns[j]->name, v->name, NAME_COMPARED) < 0) ++j;
        if (j == count || compare(columns[j]->name, v->name, NAME_COMPARED) != 0) continue;
        const int16_t at = column_index(columns[j], element);
        instance_scope scope(v, instance);
        const pair_status p = copy_value(columns[j], &at, 1, v, nullptr, 0);
        if (p.fatal) return p.status;
        // A success clears an earlier pair's error, so the result is that of the last pair copied:
        // statuses -26 then 0 return 0, while 0 then -26 return -26.
        if (p.status == 0 && last < 0) raz_err();
        last = p.status;
    }
    return last < 0 ? last : 0;
}

int clientGridObject2Block(varan* const* columns, int count, int element, int cls,
                           uint64_t instance, int skip_system) {
    s_cls* C = kept_class(cls);
    if (C == nullptr) return err_tvl(7, "%s:%d.%s", SOURCE, __LINE__, "clientGridObject2Block");
    int last = 0, i = 0;
    // i stays on its match, so each column of the same name receives the variable's value.
    for (int j = 0; j < count && i < C->var_count; ++j) {
        varan* column = columns[j];
        while (i < C->var_count && compare(C->vars[i].name, column->name, NAME_COMPARED) < 0) ++i;
        if (i == C->var_count || compare(C->vars[i].name, column->name, NAME_COMPARED) != 0)
            continue;
        varan* v = C->vars + i;
        // The column's element keeps its value when its system variable is skipped.
        if (skip_system != 0 && is_system_var(v->name)) continue;
        const int16_t at = column_index(column, element);
        instance_scope scope(v, instance);
        const pair_status p = copy_value(v, nullptr, 0, column, &at, 1);
        if (p.fatal) return p.status;
        if (p.status == 0 && last < 0) raz_err();
        last = p.status;
    }
    return last < 0 ? last : 0;
}

int clientGridTransClass(int cls, uint64_t instance, int page, int zone, int direction,
                         int skip_system) {
    const temporary_group group;
    if (group.id() == 0) return Errtvl != 0 ? -Errtvl : -31;
    const int z = is_tbr(page, zone);
    mkpg* p = loaded_page(page);
    const mktbl* found =
        p != nullptr && z >= 1 && z <= p->zone_count ? zone_table(*p, p->zones[z - 1]) : nullptr;
    if (found == nullptr) return err_tvl(35, "%s:%d.%s", SOURCE, __LINE__, "clientGridTransClass");
    const mktbl& table = *found;
    // The grid's column variables sorted by name, each put at its insertion point.
    auto** sorted = static_cast<varan**>(
        tvg_malloc(group.id(), sizeof(varan*) * static_cast<size_t>(table.t_ncol > 0 ? table.t_ncol : 1)));
    if (sorted == nullptr) return Errtvl != 0 ? -Errtvl : -31;
    int count = 0;
    for (int k = 0; k < table.t_ncol; ++k) {
        const s_ctb& column = table.columns[k];
        // Columns without a variable are left out, so count may end below t_ncol.
        if (column.var == nullptr || column.var->var == nullptr) continue;
        varan* v = column.var->var;
        const int r = clientGridSearchVaran(sorted, v->name, NAME_COMPARED, count);
        // A miss of -3 becomes position 2; a name already there is inserted before its equal. The
        // pointers from there on move up one slot, which the array has because count is below
        // t_ncol here.
        const int at = r < 0 ? -r - 1 : r;
        std::memmove(sorted + at + 1, sorted + at, sizeof(varan*) * static_cast<size_t>(count - at));
        sorted[at] = v;
        ++count;
    }
    // Vnolign is taken as 1-based; the copy functions add each column's own low, so Vnolign 3 with
    // low 1 gives index 3.
    const int element = Vnolign - 1;
    int rc = 0;
    if (direction == GRID_TO_OBJECT)
        rc = clientGridBlock2Object(cls, instance, sorted, count, element);
    else if (direction == OBJECT_TO_GRID)
        rc = clientGridObject2Block(sorted, count, element, cls, instance, skip_system);
    else
        rc = err_tvl(26, "clientGridTransClass, illegal sens sign");
    return rc < 0 ? rc : 0;
}
