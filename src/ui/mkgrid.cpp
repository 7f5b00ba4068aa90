#include "ui/mkgrid.h"

#include "comm/accessor.h"
#include "foundation/errors.h"
#include "ui/mkges.h"
#include "ui/mklook.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

// The table whose own zone shows the variable, null when none.
mktbl* table_of(const varan* var) {
    const int page = rcl_mk(var->class_index);
    if (page < 1 || page > MASK_PAGES) return nullptr;
    mkpg& p = Pg[page];
    for (int k = 0; k < p.zone_count; ++k) {
        const mkzn& z = p.zones[k];
        if (z.kind == ZONE_KIND_TABLE && z.var != nullptr && z.var->var == var &&
            z.mk_ind >= 1 && z.mk_ind <= p.table_count)
            return &p.tables[z.mk_ind - 1];
    }
    return nullptr;
}

}  // namespace

int clientGridGetSetBottomPageVariable(varan* var, int16_t*, int, res_u* value, res_u* mode) {
    mktbl* t = table_of(var);
    if (t == nullptr) return err_tvl(8, "clientGridGetSetBottomPageVariable %s", var->name);
    switch (get_io_mode(value, mode)) {
        case 'r':
            value->type = TYP_INTEGER;
            value->int_val = t->t_nls;
            return 0;
        case 'w':
            t->t_nls = static_cast<int16_t>(value->int_val);
            return 0;
        default:
            t->t_nls = 0;
            return 0;
    }
}
