// The mask input loop, the button bar, the function keys' context menu and label sets.
#include "ui/inpmsk.h"

#include <cstring>

#include "comm/request.h"
#include "eval/deflist.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "interp/execute.h"
#include "interp/keys.h"
#include "store/grctx.h"
#include "ui/cepage.h"
#include "ui/ceputi.h"
#include "ui/labels.h"
#include "ui/mkfield.h"
#include "ui/mkges.h"
#include "ui/mkgrid.h"
#include "ui/mkgrinp.h"
#include "ui/mkgrlin.h"
#include "ui/mklook.h"
#include "ui/mkmaps.h"
#include "ui/request_body.h"
#include "ui/sapvars.h"
#include "ui/uireq.h"
#include "values/result.h"
#include "values/varan.h"

using tvl::log::UI;

namespace {

// Default-class entries kept while a page is entered: kind 0 (classes) and kind 5 (mask slots).
constexpr int SAVED_CLASSES = 1013;
constexpr int SAVED_MASKS = 81;
// Answer buffer of a button's edit request.
constexpr int BUTTON_ANSWER = 1501;
// The client's answer on a button that leaves the status as it was.
constexpr int ACK_BUTTON_KEEP = 34;
// inpbut moves on to the next button for these two just as it does for ACK_ZSV1.
constexpr int ACK_NEXT_VALIDATED = 2, ACK_NEXT_OTHER = 3;
// Highest function key of the context menu.
constexpr int MENU_KEYS = 254;

// The zone the state's identity names on its page, 0 when none.
int named_zone(const stpg* state) {
    // Zones are numbered from 1, which leaves 0 free to mean that no zone matched.
    const int slot = state->p_mkp->slot;
    if (!clientIsFieldInCurrentPage(slot, &state->p_mis)) return 0;
    field_stop stop{};
    return clientGetFieldIdentifier(slot, &state->p_mis, &stop);
}

// The zone to start from; -1 when the state names no zone of an entered page it passes through.
int start_zone(const stpg* state, unsigned s) {
    // While p_fvs is set, a page entered before is only entered again at the zone the identity
    // names; the -1 makes inpmsk return without any input.
    const mkpg* page = state->p_mkp;
    if (state->p_fvs != 0 && page->entered != 0) {
        const int b = named_zone(state);
        return b > 0 ? b : -1;
    }
    // Going back starts at the last zone, so an empty page gives 0 and the walk does nothing. With
    // both bits set the named zone is wanted, and zone 1 stands in when there is none.
    switch (s & 12) {
        case REMONT: return page->zone_count;
        case SAUTZN: return 1;
        case REMONT | SAUTZN: {
            const int b = named_zone(state);
            return b > 0 ? b : 1;
        }
        default: return 1;
    }
}

// The default-class lists of kinds 0 and 5 while a page is entered, put back when it ends.
class page_definitions {
public:
    // Both lists are read before the page's class and slot are added; the other way round, the
    // destructor would put the page's own entries back as well.
    explicit page_definitions(const mkpg* page) {
        get_def(0, classes_, SAVED_CLASSES);
        get_def(5, masks_, SAVED_MASKS);
        add_def(0, page->cls);
        add_def(5, page->slot);
    }
    ~page_definitions() {
        set_def(0, classes_);
        set_def(5, masks_);
        move_var_optim();
    }
    // A copy would restore the lists a second time from its own destructor.
    page_definitions(const page_definitions&) = delete;
    page_definitions& operator=(const page_definitions&) = delete;

private:
    int32_t classes_[SAVED_CLASSES + 1] = {};
    int32_t masks_[SAVED_MASKS + 1] = {};
};

// The entry cell of the zone's action code: operand 4 of its list cell, 0 when none.
int action_entry(const stpg* state, const mkzn* zone) {
    // A set p_fkl suppresses the action codes of the zones: enter_field executes an entry only
    // when it is above 0.
    if (state->p_fkl != 0) return 0;
    const s_exp* node = mk_cell(&state->p_mkp->program, zone->cell);
    return node != nullptr ? node->tail : 0;
}

// A table zone: a grid the input takes part in is entered by the grid input loop, bracketed on
// the client when it is only shown; the grid's line number system variable follows the table.
void enter_table(stpg* state, mkzn* zone, int nev) {
    // mk_ind counts tables from 1, and a value outside the page's tables leaves the state
    // untouched. p_tbl is set only while the table is being handled and cleared at the end.
    mkpg* page = state->p_mkp;
    if (zone->mk_ind < 1 || zone->mk_ind > page->table_count) return;
    mktbl* table = &page->tables[zone->mk_ind - 1];
    state->p_tbl = table;
    tvl::log::trace(UI, "table - index (z->mk_ind): %u", static_cast<unsigned>(zone->mk_ind));
    if (gt_cmt(state->p_amp, table) != 0) {
        tvl::log::trace(UI, "affected table - p_faf=%u", static_cast<unsigned>(state->p_faf));
        table->t_lig = 1;
        table->t_col = 1;
        // The two tabac calls form a pair around the grid input, 0 before and 1 after, and both
        // depend on p_faf.
        if (state->p_faf != 0) tabac(state, zone->mk_ind, 0);
        clientManageGrid(state, nev);
        if (state->p_faf != 0) tabac(state, zone->mk_ind, 1);
    } else {
        tvl::log::trace(UI, "tableau non concerné");
    }
    // Read after the grid input so that t_lig is the line reached there. With Vwsnolign 0 and
    // t_lig 4, Vnolign becomes 4; a Vwsnolign of 1 or more takes precedence.
    Vnolign = Vwsnolign >= 1 ? Vwsnolign : table->t_lig;
    state->p_tbl = nullptr;
}

// A plain zone: the stop zone reached, the zone's action code, then the field cycle. The action
// code's result (negative ends the loop).
int enter_field(stpg* state, mkzn* zone, int nev) {
    tvl::log::trace(UI, "zone stop pc->p_stz %u - current zone pc->p_nuz %u ",
                    static_cast<unsigned>(state->p_stz), static_cast<unsigned>(state->p_nuz));
    // Reaching the stop zone ends the skipping: the target is cleared, the status is replaced and
    // categorised again, and p_fvs drops to 0. p_stm is 1 only for the field cycle that follows.
    if (state->p_nuz == state->p_stz) {
        state->p_stz = 0;
        setClientCurrentStatus(state, ACK_ZSV1, "inpmsk  (pc->p_stz == pc->p_nuz)");
        recategorise(state);
        state->p_fvs = 0;
        state->p_stm = 1;
    }
    const int takes_part = state->p_amp != nullptr && zone->var != nullptr
                               ? sp_div(state->p_amp, zone->var, zone->mk_ind)
                               : 0;
    tvl::log::trace(UI, "nev:%i divan:%i", nev, takes_part);
    int r = 0;
    if (nev > 0 && takes_part != 0) {
        // The zone's event actions are current only while the action code runs. The former ones
        // come back before r is tested, so a failing action code restores them too.
        s_act* former = set_pact(reinterpret_cast<s_act*>(state->p_evt));
        tvl::result result{};
        r = execute(reinterpret_cast<res_u*>(&result), &state->p_mkp->program, nev, 0);
        result.releaseGroup();
        set_pact(former);
        // A negative result returns ahead of the field cycle, so the field of this zone is not
        // entered.
        if (r < 0) return r;
    }
    clientManageField(state);
    state->p_stm = 0;
    return r;
}

// The walk over the zones; the action code's negative result when one ends it, else 0. The last
// category status in *last.
int walk_zones(stpg* state, int b, unsigned* last) {
    // b runs from 1 to zone_count, and leaving that range either way ends the walk. From zone 3,
    // REMONT alone leads to 2, and from zone 1 it leads to 0 and out.
    mkpg* page = state->p_mkp;
    unsigned s = *last;
    while (b >= 1 && b <= page->zone_count) {
        tvl::log::trace(UI, "*** Loop start on zone: %u", static_cast<unsigned>(b));
        state->p_nuz = b;
        mkzn* zone = &page->zones[b - 1];
        state->p_mkz = zone;
        tvl::log::trace(UI, "current zone: %.2s", zone->ident);
        const int nev = action_entry(state, zone);
        // The event actions are shared by all zones of the page, so they are emptied before each
        // zone.
        raz_mact(reinterpret_cast<s_act*>(state->p_evt));
        if (zone->kind == ZONE_KIND_TABLE) {
            enter_table(state, zone, nev);
        } else if (const int r = enter_field(state, zone, nev); r < 0) {
            *last = s;
            return r;
        }
        // The status is categorised again after every zone, since the input just done decides
        // where to go next.
        s = recategorise(state);
        if ((s & 3) == FINMSK) break;
        const unsigned move = s & 12;
        if (move == REMONT) {
            --b;
        } else if (move == (REMONT | SAUTZN) || (move == SAUTZN && page->entered != 0)) {
            // p_stz is the target of the jump; when it is 0 the loop condition fails and the walk
            // ends.
            b = state->p_stz;
        } else {
            ++b;
            if ((s & 10) != 0) state->p_fvs = 1;
        }
        // A skip with neither a stop zone nor p_fvs set has no target on this page, so the walk
        // stops even though b has already moved on.
        if ((s & SAUTZN) != 0 && state->p_stz == 0 && state->p_fvs == 0) break;
    }
    *last = s;
    return 0;
}

}  // namespace

// Chooses a start zone, takes an event action block, walks the zones, then clears the client's
// menu and gives the block back. It returns 0 or the negative result of an action code; how the
// input ended is left in the state.
int inpmsk(stpg* state) {
    mkpg* page = state->p_mkp;
    tvl::log::trace(UI, "%s - %s", "libsap.sapioc.inpmsk", "Saisie d'un Masque");
    tvl::log::trace(UI, "fenetre/onglet en-cours: %s - Zone cible: %s", state->p_pfx,
                    state->p_mis.text);
    state->p_nuz = 0;
    unsigned s = recategorise(state);
    const int b = start_zone(state, s);
    if (b < 0) {
        tvl::log::trace(UI, "intermediate return when the mask is not concerned par la sone");
        // This return comes before get_mact, so there is no action block to give back.
        return 0;
    }
    s_act* events = get_mact();
    if (events == nullptr) {
        tvl::log::trace(UI, "intermediate return when error access-s evts");
        return -Errtvl;
    }
    state->p_evt = reinterpret_cast<char*>(events);
    int r;
    {
        // The inner block makes the destructor put the default lists back before the cleanup
        // below, whether the walk succeeded or failed.
        const page_definitions definitions(page);
        tvl::log::trace(UI, "Before loop on zones");
        r = walk_zones(state, b, &s);
        tvl::log::trace(UI, "After loop on zone");
    }
    tvl::log::trace(UI, "envpopup- Annulation menu ctx memorise sur le client");
    envpopup(nullptr);
    // The block is given back and the pointer cleared before r is tested, so a failed walk leaves
    // no stale p_evt behind.
    lb_mact(events);
    state->p_evt = nullptr;
    if (r < 0) {
        tvl::log::trace(UI, "intermediate return in error ???? ");
        return r;
    }
    // The page counts as entered only after a forward finish: no FINMSK, no REMONT, p_fef and
    // p_faf both 0, and no skip still looking for a target.
    if (((s & SAUTZN) == 0 || state->p_stz != 0 || state->p_fvs != 0) && (s & 3) != FINMSK &&
        state->p_fef == 0 && (s & REMONT) == 0 && state->p_faf == 0)
        page->entered = 1;
    tvl::log::trace(UI, "libsap.sapioc.inpmsk end");
    return 0;
}

// Uses the identities that setbut stored in ids, so the bar must be built first. With a count of 0
// the loop body never runs.
int inpbut(stpg* state, const s_but* buttons, int count) {
    state->p_mkz = nullptr;
    state->p_nuz = 0;
    // A user moving backwards enters the bar at its last button.
    int i = (state->p_cat & 12) == REMONT ? count - 1 : 0;
    while (i >= 0 && i < count) {
        char request[BUTTON_ANSWER];
        const int length = clientBuildEditFieldRequest(request, sizeof request, &buttons->ids[i]);
        unsigned char answer[BUTTON_ANSWER] = {};
        const int code = clientExecuteRequest(state, reinterpret_cast<unsigned char*>(request),
                                              length, nullptr, &state->p_mis, answer,
                                              sizeof answer);
        // On ACK_BUTTON_KEEP the status already in the state decides the move below.
        if (code != ACK_BUTTON_KEEP) {
            setClientCurrentStatus(state, code, "inpbut");
            recategorise(state);
        }
        const int status = static_cast<int>(state->p_cst);
        if (status == ACK_ZSV1 || status == ACK_NEXT_VALIDATED || status == ACK_NEXT_OTHER) {
            ++i;
        } else if (status == ACK_ZPCD || status == ACK_ZPC2) {
            --i;
        } else {
            // Any other status leaves the bar; category 3 also sets p_fvs.
            if ((state->p_cat & 3) == 3) state->p_fvs = 1;
            break;
        }
    }
    return 0;
}

// Spreads the buttons over the width geometry[3]. For width 800, 4 buttons and unit 30, g is 90
// and 440 columns are spare, 110 per button; l is 54, so buttons are 144 wide and start at 28,
// 228, 428 and 628.
void setbut(int box, const int* geometry, s_but* buttons) {
    const int n = buttons->count;
    if (n < 1) return;
    const int width = geometry[3];
    int g = 3 * buttons->unit;
    int h = width - n * g;
    // When the bar is too narrow the width is shared out evenly: 3 buttons of unit 20 in 100
    // columns become 33 wide, with 1 column left over.
    if (h < 0) {
        g = width / n;
        h = width % n;
    }
    h /= n;
    // About half of each button's spare space widens the button, rounded to an even number; the
    // rest becomes the gap.
    const int l = (h / 4) * 2;
    const int margin = width - n * (g + l) - (h - l) * (n - 1);
    int m = margin < -1 ? 0 : margin / 2;
    for (int k = 1; k <= n; ++k) {
        // The box number takes the upper 16 bits: box 3 and button 1 give 0x31481.
        const uint32_t id = static_cast<uint32_t>(box) * 65536 + 0x1480 + static_cast<uint32_t>(k);
        ioFunction.crebut(id, buttons->labels + (k - 1) * BUTTON_TEXT,
                          buttons->helps + (k - 1) * BUTTON_TEXT, g + l);
        const int answer = ioFunction.ratreq(static_cast<uint32_t>(box), id, geometry[2] - 16, m);
        s_mis& identity = buttons->ids[k - 1];
        // The identity is cleared first, so that only the box and the low byte of the ratreq
        // answer are set in it.
        identity = s_mis{};
        identity.text[0] = static_cast<char>(box);
        identity.text[1] = static_cast<char>(answer);
        m += g + h;
    }
}

// Sends one request for each key that is_hky accepts with a non-empty label, and a single empty
// one when there is none. Null actions always take the second path, which is how inpmsk clears the
// menu.
void envpopup(s_act* actions) {
    int items = 0;
    for (int key = 1; key <= MENU_KEYS; ++key) {
        char16_t label[118] = {};
        if (actions == nullptr || is_hky(key, actions, label) == 0 || label[0] == 0) continue;
        ++items;
        request_body body;
        body.byte(RQ_SCREEN);
        body.byte(SC_CREATE);
        body.byte(OU_OMC);
        // The first item carries a different flag byte from those after it, so items must be
        // counted before this line.
        body.byte(items == 1 ? 88 : 24);
        body.byte(4);
        body.byte(key);
        body.string16(label);
        body.u16(0);
        body.string16(u"");
        // A cut body is not sent but stays counted, so the closing empty request is left out as
        // well.
        if (!body.cut) snd_rq(Tcomid, items, body.data, body.length);
    }
    if (items > 0) return;
    request_body body;
    body.byte(RQ_SCREEN);
    body.byte(SC_CREATE);
    body.byte(OU_OMC);
    body.byte(64);
    body.u16(0);
    body.string16(u"");
    body.u16(0);
    body.string16(u"");
    snd_rq(Tcomid, 0, body.data, body.length);
}

// The set code is the letter times 256 plus the number: "12" gives 76 * 256 + 12 = 19468 and "S12"
// gives 83 * 256 + 12 = 21260. Null or a text without leading digits gives number 0.
int envjlb(int number, const char* code) {
    if (code == nullptr) code = "";
    int set = 'L' * 256;
    const char* digits = code;
    if (code[0] == 'S' || code[0] == 'A') {
        set = code[0] * 256;
        ++digits;
    }
    int value = 0;
    // The set code is 32 bits wide; digits beyond a 16-bit number are not read.
    for (; *digits >= '0' && *digits <= '9' && value < 65536; ++digits)
        value = value * 10 + (*digits - '0');
    set += value;
    char16_t text[LABEL_TEXT] = {};
    // Index -1 fetches the text whose length is the number of labels; indexes from 1 to that
    // length then fetch the labels themselves.
    lb_fnu(number, -1, text);
    int count = 0;
    while (count < LABEL_TEXT - 1 && text[count] != 0) ++count;
    // The header goes out first with the count and the set code, and each label repeats that code
    // with its index. With a count of 0 only the header is sent.
    request_body head;
    head.byte(RQ_SCREEN);
    head.byte(SC_CREATE);
    head.byte(OU_JLB);
    head.u32(static_cast<uint32_t>(set));
    head.byte(count);
    head.string16(text);
    snd_rq(Tcomid, 0, head.data, head.length);
    for (int i = 1; i <= count; ++i) {
        char16_t label[LABEL_TEXT] = {};
        lb_fnu(number, i, label);
        request_body item;
        item.byte(RQ_SCREEN);
        item.byte(66);
        item.u32(static_cast<uint32_t>(set));
        item.byte(i);
        item.string16(label);
        snd_rq(Tcomid, 0, item.data, item.length);
    }
    return set;
}
