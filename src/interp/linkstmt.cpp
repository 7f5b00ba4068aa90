#include "interp/linkstmt.h"

#include <cstdio>

#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interp/cells.h"
#include "interp/filestmt.h"
#include "interp/recstmt.h"
#include "store/grctx.h"
#include "tables/fildesc.h"
#include "tables/filclo.h"
#include "tables/filouv.h"
#include "tables/fsrdisp.h"
#include "tables/keydef.h"
#include "tables/lnkvue.h"

namespace {

constexpr int TABLE_KIND = 6;
constexpr int SERVER_ITEM = 10;  // tb_inf: the table's server channel

// The joined tables of the key instructions from `first`: their slots, keys, join values, join
// modes and extra-key numbers; the count, or minus the error.
int joined_tables(grctx* program, int first, int* slots, int* keys, int* values, int* modes,
                  int* extra) {
    int n = 0;
    for (int node = first; node != 0;) {
        const s_ins* cell = ins_at(program, node, "link_i");
        if (cell == nullptr) return recorded();
        if (n == LINK_TABLES) return err_tvl(31, "Link");
        int slot = 0, key = 0, level = 0;
        if (const int st = key_info(program, node, &slot, &key, &level); st < 0) return st;
        slots[n] = slot;
        keys[n] = key;
        values[n] = cell->elt3;
        modes[n] = cell->elt2;
        const int dsec = key >= 1 ? key_dsec(slot, key - 1) : 0;
        if (dsec < 0) return dsec;
        extra[n] = dsec;
        ++n;
        node = cell->next;
    }
    return n;
}

// The where clause and order of the options cell become the view's opening selection and order
// key (a key the server reads sorted is prepared there); 0 or minus the error.
int where_and_order(int slot, s_cdf* view, grctx* program, int options) {
    if (options == 0) return 0;
    const s_exp* cell = exp_at(program, options, "link_i");
    if (cell == nullptr) return recorded();
    int selection = 0, order = 0;
    const int st = an_flt(slot, program, options, cell->next, &selection, &order);
    view->selection2 = static_cast<int16_t>(selection);
    view->key_ctx2 = static_cast<int16_t>(order);
    return st;
}

}  // namespace

int link_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "link_i");
    if (cell == nullptr) return recorded();
    const int base = give_gnum(program, cell->elt1, TABLE_KIND);
    if (base < 0) return base;
    s_cdf* b = nullptr;
    if (const int st = get_cdf(base, &b); st < 0) return st;
    if (b->is_link != 0) return err_tvl(20, "%s", b->abbrev);
    const char* name = nullptr;
    if (const int st = cla_id(program, cell->elt3, &name); st < 0) return st;
    if (name == nullptr || name[0] == 0) return err_tvl(7, "Link");

    // A table of that abbreviation opened by this level or a deeper one gives way to the view.
    const int level = Pror.pr_level;
    if (const int open = fil_abv(name); open > 0 && Abvfil[open].level > level) {
        s_cdf* o = nullptr;
        if (const int st = get_cdf(open, &o); st < 0) return st;
        if (tvg_ikeep(o->group) != 0 && o->is_link == 0) return err_tvl(28, "%s", name);
        tvg_free(o->group);
    }

    int slots[LINK_TABLES], keys[LINK_TABLES], values[LINK_TABLES], modes[LINK_TABLES],
        extra[LINK_TABLES];
    const int n = joined_tables(program, cell->elt2, slots, keys, values, modes, extra);
    if (n < 0) return n;
    for (int j = 0; j < n; ++j)
        if (tb_inf(slots[j], SERVER_ITEM) != b->server) return err_tvl(20, "%s", abvfil(slots[j]));

    const int slot = gtfisl(nullptr, nullptr);
    if (slot == 0) return err_tvl(29, "%s", name);
    const uint32_t group = tvg_get(clovis, fsrfal, tvg::TABLES, name);
    if (group == 0) return Errtvl != 0 ? -Errtvl : err_tvl(31, "link_i");
    int st = op_lnk(group, slot, base, n, slots, keys, values, modes, extra, program);
    s_cdf* view = nullptr;
    if (st >= 0) st = get_cdf(slot, &view);
    if (st >= 0) {
        setabf(slot, name, b->name, level + 1);
        std::snprintf(view->abbrev, sizeof view->abbrev, "%.8s", name);
        st = where_and_order(slot, view, program, cell->flag);
    }
    if (st < 0) {
        if (tvg_if(group) != 0) tvg_free(group);
        return st;
    }
    view->current_key = view->key_count > 0 ? 1 : 0;
    view->current_length = 0;
    return cell->next;
}
