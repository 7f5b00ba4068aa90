/*
 * Reads, changes or resets the number of lines in use of a grid through the grid's table variable,
 * and gives page input one place to change its status. The accessor first rejects a bad page, an
 * index or a variable without a live grid, then acts on the grid's t_nls in the mode that
 * get_io_mode derives. Its calls to chav keep the variable's flags in step with that count. The
 * status setter stands apart and touches only the input state passed to it.
 */
#include "ui/mkgrid.h"

#include "comm/accessor.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "ui/lgtrace.h"
#include "ui/mkges.h"
#include "ui/mkgrlin.h"
#include "ui/mkmaps.h"
#include "ui/mklook.h"
#include "ui/pageinput.h"
#include "values/convert.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

// The page's table zone whose own variable is var, null when none.
const mkzn* table_zone(const mkpg& p, const varan* var) {
    // The match is on the variable's address, not its name, and the first zone that also has a
    // grid wins.
    for (int k = 0; k < p.zone_count; ++k) {
        const mkzn& z = p.zones[k];
        if (z.var != nullptr && z.var->var == var && zone_table(p, z) != nullptr) return &z;
    }
    return nullptr;
}

}  // namespace

int clientGridGetSetBottomPageVariable(varan* var, int16_t* indexes, int n, res_u* value,
                                       res_u* mode) {
    const int page = rcl_mk(var->class_index);
    if (page < 1 || page > MASK_PAGES) return err_tvl(47, "%.64s", var->name);
    // A single index of 0 is let through and means the same as no index.
    if (n > 1 || (n == 1 && indexes != nullptr && indexes[0] != 0))
        return err_tvl(8, "%.64s", var->name);
    const mkzn* zone = gr_msk(page) != 0 ? table_zone(Pg[page], var) : nullptr;
    if (zone == nullptr) return err_tvl(35, "%.64s", var->name);
    mktbl* t = zone_table(Pg[page], *zone);
    switch (get_io_mode(value, mode)) {
        case 'r':
            value->type = TYP_INTEGER;
            value->int_val = t->t_nls;
            return 0;
        case 'w': {
            // The caller's record keeps its own type.
            res_u lines = *value;
            if (const int st = convlong(&lines); st < 0) return st;
            if (lines.int_val > t->t_nbl)
                return err_tvl(50, "The value of %.64s is greater than the number of lines (%i)",
                               var->name, static_cast<int>(t->t_nbl));
            if (lines.int_val < 0) return err_tvl(50, "The value of %.64s is negative", var->name);
            // An equal count is skipped, so writing 5 over 5 leaves the flags alone.
            if (lines.int_val != t->t_nls) {
                chgnlstb(t, static_cast<int>(lines.int_val));
                chav(1, zone->var, -1, 0);
            }
            return 0;
        }
        default:
            t->t_nls = 0;
            t->t_sent = 0;
            chav(1, zone->var, -1, 1);
            return 0;
    }
}

int setClientCurrentStatus(stpg* state, int code, const char* reason) {
    const int previous = static_cast<int>(state->p_cst);
    state->p_cst = static_cast<uint32_t>(code);
    tvl::log::trace(tvl::log::UI, "setClientCurrentStatus:%s - %s", lgGetTxtFromAckCode(code),
                    reason);
    return previous;
}
