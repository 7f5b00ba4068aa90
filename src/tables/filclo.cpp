/*
 * Takes open tables and links out of their slots, undoing server state, classes and key contexts
 * before the slot's own entries are cleared. tblclo closes one slot and takes a different path for
 * a link than for a table. clovis repeats it for each slot recorded under a group, after releasing
 * the links listed as that table's dependents. The descriptor is reached through get_cdf, which
 * answers only while its group is live, so what needs the descriptor must come before the slot is
 * emptied.
 */
#include "tables/filclo.h"

#include "comm/channel.h"
#include "comm/classes.h"
#include "comm/request.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "store/grctx.h"
#include "tables/colsel.h"
#include "tables/fildesc.h"
#include "tables/keyctx.h"
#include "tables/tabsession.h"
#include "tables/tblcli.h"
#include "tables/tblwire.h"
#include "tables/vtbisf.h"
#include "values/varan.h"

int cl_fil(s_cdf* descriptor) {
    tblcli::body request(descriptor->table_type, 9);
    return snd_rq(descriptor->server, tblcli::table_number(descriptor->base_slot), request.bytes,
                  request.length());
}

int razselect(s_cdf* descriptor) {
    if (descriptor->selection_active == 0) return 0;
    // A failed delete does not stop the local clean-up: the column program and the flag go either
    // way, and the failure is returned afterwards.
    const int st = dl_select(descriptor);
    column_drop(descriptor);
    descriptor->selection_flag = 0;
    return st < 0 ? st : 0;
}

namespace {

// Takes the link's slot out of the dependents of the table it is built on.
void forget_link(const s_cdf* link, int slot) {
    s_cdf* base = nullptr;
    // The base table may already be closed. That is no failure for the link, so the error get_cdf
    // recorded is dropped.
    if (link->base_slot == slot || get_cdf(link->base_slot, &base) < 0) {
        raz_err();
        return;
    }
    for (uint16_t& dependent : base->dependents)
        if (dependent == slot) dependent = 0;
}

}  // namespace

int tblclo(int slot) {
    s_cdf* d = nullptr;
    // A slot that is not live counts as closed, and its other entries are left as they are.
    if (get_cdf(slot, &d) < 0) {
        raz_err();
        return 0;
    }
    if (d->is_link != 0) {
        if (d->key_ctx != 0) razkey(slot, d->key_ctx);
        if (d->key_ctx2 > 0) razkey(slot, d->key_ctx2);
        d->key_ctx = 0;
        d->key_ctx2 = 0;
        razselect(d);
        dl_lnk(d);
        forget_link(d, slot);
    } else {
        // The send status is ignored, so a server that cannot be reached does not keep the slot
        // occupied.
        cl_fil(d);
        --U_isam;
        // The column program has a group of its own; the server forgets it with the table.
        column_drop(d);
        // The classes live in the table's group: their value buffers go, their numbers are
        // given back, their storage goes with the group.
        for (const int cls : {int{d->record_class}, int{d->table_class}}) {
            // Class number 0 means no class here; a number out of range or an empty entry is
            // passed over as well.
            if (cls <= 0 || cls >= CLASS_ENTRIES || Class[cls] == nullptr) continue;
            if (Class[cls]->values != 0) cbu_free(Class[cls]->values);
            Class[cls]->values = 0;
            Class[cls]->group = 0;
            move_var_optim();
            lb_cla(cls);
        }
        d->record_class = 0;
        d->table_class = 0;
        if (d->var_columns != nullptr) vtb_forget_params(static_cast<const param*>(d->var_columns));
        // The channel's use is given back only after the close request has been sent on it.
        com_use(d->server, '-');
    }
    raz_err();
    // set_cdf refuses to empty a slot that is not live. Its error is dropped and the remaining
    // entries are cleared all the same.
    if (set_cdf(slot, nullptr) < 0) raz_err();
    Abvfil[slot] = s_abvfil{};
    if (Fbuf[slot] != 0) cbu_free(Fbuf[slot]);
    Fbuf[slot] = 0;
    Vfilenume[slot] = 0;
    return 0;
}

int clovis(uint32_t group) {
    int previous = 0;
    // The search starts again each time because tblclo empties the slot just found; it ends when
    // no slot carries the group.
    for (int slot = fil_group(group); slot != 0; slot = fil_group(group)) {
        // A slot the close could not empty would come back for ever.
        if (slot == previous) return err_tvl(26, "clovis");
        previous = slot;
        s_cdf* d = nullptr;
        if (get_cdf(slot, &d) == 0) {
            for (const uint16_t link : d->dependents) {
                if (link == 0) continue;
                // Mode 1 frees the link's group even if it is kept, and level 0 with type -1
                // switches off both filters.
                if (const int st = c_file(link, 1, 0, -1); st < 0) return st;
            }
        }
        raz_err();
        tblclo(slot);
    }
    return 0;
}

int keep_lin(int slot, int keep) {
    s_cdf* d = nullptr;
    if (const int st = get_cdf(slot, &d); st < 0) return st;
    for (const uint16_t link : d->dependents) {
        if (link == 0) continue;
        // Group 0 means that the link's slot is empty, so there is nothing to keep or free.
        const uint32_t group = gr_fil(link);
        if (group == 0) continue;
        const int st = keep != 0 ? tvg_keep(group) : tvg_free(group);
        if (st < 0) return st;
    }
    return 0;
}
