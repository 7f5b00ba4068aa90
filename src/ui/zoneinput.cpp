// Display, erase, consultation and entry of the zones of a mask shown in a window: the zones
// designated (or the whole page) are marked in the page's action map and the window's input runs
// in the statement's mode over them.
#include <cstring>

#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "interp/arrays.h"
#include "interp/cells.h"
#include "interp/progctx.h"
#include "interp/uiservices.h"
#include "ui/inputbox.h"
#include "ui/mkges.h"
#include "ui/mklook.h"
#include "ui/mkmaps.h"
#include "ui/zonestmt.h"

namespace {

constexpr int MODE_ENTRY = 0, MODE_ERASE = 2;

// The input mode of each statement, and the trace that names it.
struct statement_mode {
    int code;
    int mode;
    const char* trace;
};
constexpr statement_mode MODES[] = {
    {193, MODE_ENTRY, "sapmode=NORMOD=0 (i_Saizo)"},
    {23, 1, "sapmode=AFFMOD=1 (i_Affzo)"},
    {25, MODE_ERASE, "sapmode=EFFMOD=2 (i_Effzo)"},
    {105, 8, "sapmode=CONMOD=10 (i_Dspzo)"},
};

// The input mode of a statement code, traced; -1 for another code.
int mode_of(int code) {
    for (const statement_mode& m : MODES) {
        if (m.code != code) continue;
        tvl::log::trace(tvl::log::UI, "%s", m.trace);
        return m.mode;
    }
    return -1;
}

// The page of the statement's mask class, or the current mask; each failure traced by name.
int resolve_page(grctx* program, int mask_class) {
    const int page = mask_class != 0 ? give_gnum(program, mask_class, MASK_KIND)
                                     : find_dfnum(MASK_KIND);
    if (page < 0) {
        tvl::log::trace(tvl::log::UI, "%s", mask_class != 0
                                                ? "nmk<0 - num mask demand* non trouv*"
                                                : "nmk<0 - Recherche mask default et non trouv*");
        return page;
    }
    if (page == 0) {
        tvl::log::trace(tvl::log::UI, "nmk<1 - Protection num mask");
        return err_tvl(26, "fnsap_i");
    }
    return page;
}

// The action maps of the window's input, released on every path the input does not take them.
struct action_maps {
    int box;
    unsigned char* maps[BOX_MASKS] = {};
    bool handed_over = false;
    ~action_maps() {
        if (!handed_over) free_pca(box, maps);
    }
};

// Vnolign and Vindice as the input found them, put back when the input ran for the page's own
// variables (no class mask).
struct saved_lines {
    int16_t line = Vnolign;
    int32_t index = Vindice;
    void restore() const {
        Vnolign = line;
        Vindice = index;
    }
};

}  // namespace

int zonlis(int page, grctx* program, int node, unsigned char* map, int mode) {
    tvl::log::trace(tvl::log::UI, "%s - %s", "libtrt.sapex.zonlis",
                    "Determine la Liste des Zones Concernees par l'Instruction");
    const int most = static_cast<int>(program->gr_exp.gc_cmx);
    for (int at = node, guard = 0; at != 0; ++guard) {
        const s_exp* element = exp_at(program, at, "zonlis");
        if (element == nullptr) return recorded();
        if (guard > most) return err_tvl(26, "zonlis");
        int kind = 0, first = 0, last = 0, line = -1;
        int st = iznget(page, program, at, &kind, &first, &last, &line);
        if (st < 0) {
            tvl::log::trace(tvl::log::UI, "return erreur iznget");
            return st;
        }
        if (kind == DESIGNATED_VARIABLES) {
            // A range named from its tail to its header: reversed, it holds no variable.
            for (int v = first; v <= last && st >= 0; ++v) {
                st = st_cmv(map, page, v, line, 1);
                if (st >= 0 && mode == MODE_ERASE) st = ravama(page, v, v, static_cast<short>(line));
            }
        } else if (kind == DESIGNATED_ZONES) {
            st = st_cmr(map, page, first, last, 1);
            if (st >= 0 && mode == MODE_ERASE) st = rarama(page, first, last);
        }
        if (st < 0) return st;
        at = element->next;
    }
    return 1;
}

int fnsap_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "fnsap_i");
    if (cell == nullptr) return recorded();
    const int page = resolve_page(program, cell->elt1);
    if (page < 0) return page;
    const int box = static_cast<int>(mk_inf(page, MKI_BOX));
    if (box == 0 || mk_inf(page, MKI_ZONES) == 0) {
        tvl::log::trace(tvl::log::UI,
                        "mask sans zone ou boite non trouv*e - passage instruction suivante");
        return cell->next;
    }
    const int mode = mode_of(cell->code);
    if (mode < 0) return err_tvl(26, "fnsap_i");
    int class_number = 0;
    if (mode == MODE_ENTRY && cell->elt3 != 0) {
        const int with = give_gnum(program, cell->elt3, MASK_KIND);
        if (with < 0) return with;
        class_number = static_cast<int>(mk_inf(with, MKI_CLASS));
    }
    const int position = finong(box, page);
    // The page's own map is marked with its variables: a box that does not hold the page has
    // no map of the page's size to mark.
    if (getboxon(box, position) != page) {
        tvl::log::trace(tvl::log::UI, "fnsap_i: page %d is not among the masks of box %d", page,
                        box);
        return cell->next;
    }
    action_maps actions{box};
    int st = inipca(box, actions.maps, position, cell->elt2 != 0 ? 0 : 1);
    if (st < 0) return st;
    if (cell->elt2 != 0) {
        if ((st = zonlis(page, program, cell->elt2, actions.maps[position], mode)) < 0) return st;
    } else if (mode == MODE_ERASE) {
        setzok(page, 0);
        if ((st = ravama(page, 0, 0, -1)) < 0) return st;
    } else if (mode != MODE_ENTRY) {
        setzok(page, 1);
    }
    set_box_nod(program, node);
    const saved_lines saved;
    actions.handed_over = true;
    st = inpobj(box, mode, actions.maps, class_number);
    if (class_number == 0) saved.restore();
    raz_box_nod();
    if (st < 0) {
        tvl::log::trace(tvl::log::UI, "st<0 - erreur");
        return st;
    }
    return cell->next;
}
