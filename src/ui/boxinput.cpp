// The input of an input box: its object groups (the screen at a position of the box's masks,
// the tab strip, the left lists, the button row) entered one after the other as the client's
// answers and the status codes direct, and the box's definition with its pages and tabs.
#include <cstring>

#include "comm/request.h"
#include "comm/sysvar.h"
#include "foundation/log.h"
#include "interp/lboxstmt.h"
#include "interp/uiservices.h"
#include "ui/cepage.h"
#include "ui/ceputi.h"
#include "ui/inpmsk.h"
#include "ui/inputbox.h"
#include "ui/listwin.h"
#include "ui/mkfield.h"
#include "ui/mkges.h"
#include "ui/mkgrid.h"
#include "ui/mkload.h"
#include "ui/mklook.h"
#include "ui/pageinput.h"
#include "ui/sapvars.h"
#include "ui/uireq.h"
#include "values/result.h"

using tvl::log::UI;

int Pcst = 0;
s_mis Pist{};

namespace {

// The answer buffer of the tab strip's request.
constexpr int TAB_ANSWER = 1501;
// Consecutive groups that may leave the input state as it was (nothing asked of the client, no
// status moved) before the walk ends: two rounds over every group a box can hold.
constexpr int IDLE_GROUPS = 2 * (BOX_MASKS + 3);

// What a group that asked the client something leaves changed in the state.
struct walk_mark {
    uint32_t status, category;
    int32_t pass, asked;
    s_mis target;
    explicit walk_mark(const stpg& s)
        : status(s.p_cst), category(s.p_cat), pass(s.p_fvs), asked(s.p_fby), target(s.p_mis) {}
    bool operator==(const walk_mark& o) const {
        return status == o.status && category == o.category && pass == o.pass &&
               asked == o.asked && std::memcmp(&target, &o.target, sizeof target) == 0;
    }
};

bool has_mask(int box, int position) { return getboxon(box, position) != 0; }

// The box's current left list, null when none (a box without lists never has one).
s_wsl* current_list(int box) {
    s_wsl* list = nullptr;
    return gtbtlb(box, "", &list) > 0 ? list : nullptr;
}

bool every_mask_entered(int box) {
    for (int i = 0; i < BOX_MASKS && has_mask(box, i); ++i)
        if (Pg[getboxon(box, i)].entered == 0) return false;
    return true;
}

// The group of the state's target: a mask of the box (kind 0 at its position), a left list
// (kind 2), the box's tab strip (kind 1), else kind -1.
void setgrp(int box, stpg* state, int* kind, int* position) {
    if (const int p = getong(box, state); p > 0) {
        *kind = GRP_SCREEN;
        *position = p - 1;
    } else if (s_wsl* list = nullptr; iswslist(box, &state->p_mis, &list) > 0) {
        *kind = GRP_LISTS;
        *position = 0;
        setlbcou(list->name);
    } else if (state->p_pfx[0] != 0 &&
               std::strncmp(state->p_mis.text, state->p_pfx, sizeof state->p_pfx) == 0) {
        *kind = GRP_TABS;
        *position = 0;
    } else {
        *kind = -1;
    }
    tvl::log::trace(UI, "setgrp -> %s position %d", debugGetGroupName(*kind), *position);
}

// The next group after one that was left without being validated.
void nxtgrp(int box, stpg* state, int* kind, int* position) {
    const int t = Inpbox[box].tab;
    const bool back = (state->p_cat & 0xC) == REMONT;
    switch (*kind) {
        case GRP_LISTS:
            *kind = back ? GRP_BUTTONS : GRP_SCREEN;
            if (!back) *position = 0;
            break;
        case GRP_BUTTONS:
            if (back) {
                *kind = GRP_TABS;
            } else if (s_wsl* list = current_list(box); list != nullptr) {
                *kind = GRP_LISTS;
                state->p_mis = list->field;
            } else {
                *kind = GRP_SCREEN;
                *position = 0;
            }
            break;
        case GRP_TABS:
            if (state->p_cst == ACK_GONG) {
                *kind = GRP_SCREEN;
                *position = has_mask(box, t) ? t : 0;
                setClientCurrentStatus(state, ACK_ZSV1, "nxtgrp GONG");
            } else if (back) {
                *kind = GRP_SCREEN;
                *position = 0;
            } else {
                *kind = GRP_BUTTONS;
                setClientCurrentStatus(state, ACK_ZSV1, "nxtgrp tabs");
            }
            break;
        default:
            if (state->p_faf != 0) {
                ++*position;
            } else if (*position > 0) {
                if (Vtvlkeepfocusinblock == 0 && has_mask(box, *position + 1))
                    ++*position;
                else
                    *kind = GRP_TABS;
            } else if (back && getboxlb(box, 1) != nullptr) {
                *kind = GRP_LISTS;
            } else if (t == 0 || !has_mask(box, t)) {
                *kind = GRP_BUTTONS;
            } else {
                ++*position;
                if (*position != t) state->p_fvs = 1;
            }
            break;
    }
    tvl::log::trace(UI, "nxtgrp -> %s position %d", debugGetGroupName(*kind), *position);
}

// The next group after a validated one.
void nvsgrp(int box, stpg* state, int* kind, int* position) {
    const unsigned c = state->p_cat;
    bool in_box = false;
    if ((c & SAUTZN) != 0) {
        int k = *kind, p = *position;
        setgrp(box, state, &k, &p);
        if (k == GRP_TABS || k == GRP_LISTS) {
            *kind = k;
            *position = p;
            state->p_fvs = 0;
            return;
        }
        in_box = k == GRP_SCREEN;
    }
    // A tab chosen on the strip shows its page; otherwise the tab strip and the lists go back to
    // the screen they were on, and a validated screen, or button row, goes on to the next one.
    if (*kind == GRP_TABS && state->p_cst == ACK_GONG) {
        const int t = Inpbox[box].tab;
        *position = has_mask(box, t) ? t : 0;
    } else if (*kind == GRP_SCREEN || *kind == GRP_BUTTONS) {
        ++*position;
    }
    *kind = GRP_SCREEN;
    if (in_box && !has_mask(box, *position)) *position = 0;
    if (((c & FINMSK) == 0 || state->p_cst == ACK_GONG) && *position == Inpbox[box].tab)
        state->p_fvs = 0;
    tvl::log::trace(UI, "nvsgrp -> %s position %d", debugGetGroupName(*kind), *position);
}

// The tab strip: the client answers on the strip's request with the current tab - 1 as an
// Integer, the tab it chose coming back in the same form.
void inpong(int box, stpg* state) {
    state->p_stz = 0;
    state->p_tbl = nullptr;
    char request[TAB_ANSWER];
    mkpg* shown = state->p_mkp;
    state->p_mkp = &Pg[getboxon(box, 0)];
    const int length = gong(state, request, sizeof request);
    state->p_mkp = shown;
    if (length <= 0) {
        // A page without a tab strip on the client: there is nothing to ask.
        tvl::log::trace(UI, "inpong: no tab strip");
        return;
    }
    tvl::result value{};
    value.type = TYP_INTEGER;
    value.int_val = Inpbox[box].tab - 1;
    unsigned char answer[TAB_ANSWER] = {};
    const int code = clientExecuteRequest(state, reinterpret_cast<unsigned char*>(request), length,
                                          reinterpret_cast<res_u*>(&value), &state->p_mis, answer,
                                          sizeof answer);
    setClientCurrentStatus(state, code, "inpong");
    recategorise(state);
    if (value.type == TYP_INTEGER && value.int_val >= 0 && value.int_val < BOX_MASKS - 1)
        Inpbox[box].tab = static_cast<uint8_t>(value.int_val + 1);
    value.releaseGroup();
}

// The input of one group.
void inpgrp(int box, stpg* state, int kind, int position, unsigned char** maps) {
    tvl::log::trace(UI, "inpgrp %s position %d", debugGetGroupName(kind), position);
    switch (kind) {
        case GRP_SCREEN: {
            if (maps[position] == nullptr) {
                tvl::log::trace(UI, "Ecran non concerné");
                return;
            }
            mkpg* page = &Pg[getboxon(box, position)];
            state->p_amp = maps[position];
            state->p_mkp = page;
            mkpg* former = Cpg;
            Cpg = page;
            inpmsk(state);
            Cpg = former;
            return;
        }
        case GRP_TABS: inpong(box, state); return;
        case GRP_BUTTONS: inpbut(state, Inpbox[box].buttons, Inpbox[box].button_count); return;
        case GRP_LISTS:
            if (const int st = inp_lb(box, &state->p_mis); st > 0)
                setClientCurrentStatus(state, st, "inpobj inp_lb");
            return;
        default: return;
    }
}

// Action maps released on every return, whoever allocated them.
struct box_maps {
    int box;
    unsigned char** maps;
    ~box_maps() { free_pca(box, maps); }
};

}  // namespace

const char* debugGetGroupName(int kind) {
    switch (kind) {
        case GRP_TABS: return "GRPONG";
        case GRP_LISTS: return "GRPWSL";
        case GRP_BUTTONS: return "GRPBUT";
        default: return "?";
    }
}

int getong(int box, const stpg* state) {
    for (int i = 0; i < BOX_MASKS && has_mask(box, i); ++i)
        if (clientIsFieldInCurrentPage(getboxon(box, i), &state->p_mis)) return i + 1;
    return 0;
}

int inpobj(int box, int mode, unsigned char** maps, int page_input) {
    unsigned char* own[BOX_MASKS] = {};
    if (maps == nullptr) {
        maps = own;
        // A failed allocation leaves the maps made so far: the input goes on with them.
        if (inipca(box, maps, -1, 1) < 0) tvl::log::trace(UI, "inpobj: action maps cut short");
    }
    const box_maps release{box, maps};
    const int first = getboxon(box, 0);
    if (first < 1 || first > MASK_PAGES) return Vstatus;
    stpg state{};
    picine(&state, &Pg[first], mode);
    std::snprintf(state.p_pfx, sizeof state.p_pfx, "%.12s", page_prefix(first).c_str());
    int kind = GRP_SCREEN, position = 0;
    PcstAfterLeftList = 0;
    if (page_input != 0) {
        setClientCurrentStatus(&state, ACK_ZSV1, "inpobj page input");
        while (position < BOX_MASKS - 1 && has_mask(box, position) && maps[position] == nullptr)
            ++position;
    }
    bool fixed = false;
    if (Vzonsui[0] != 0 && state.p_faf == 0) {
        if (std::strcmp(Vzonsui, "-") == 0 && Pcst != 0) {
            state.p_mis = Pist;
            setClientCurrentStatus(&state, Pcst, "inpobj zonsui -");
            Vzonsui[0] = 0;
            Pcst = 0;
            const unsigned c = recategorise(&state);
            if ((c & VALZON) == 0 || every_mask_entered(box)) {
                if (s_wsl* list = nullptr; iswslist(box, &state.p_mis, &list) > 0)
                    setlbcou(list->name);
                Vstatus = static_cast<int16_t>(state.p_cst);
                return static_cast<int>(state.p_cst);
            }
            PistAfterLeftList = Pist;
            PcstAfterLeftList = static_cast<int>(state.p_cst);
            Pist = s_mis{};
            setClientCurrentStatus(&state, ACK_ZSV1, "inpobj after a left list");
        } else if (std::strcmp(Vzonsui, "+") == 0) {
            Vzonsui[0] = 0;
            kind = GRP_BUTTONS;
            position = 0;
        } else if (clientAnalyzeZonsui(&state) > 0) {
            setgrp(box, &state, &kind, &position);
        }
    }
    int idle = 0;
    while (position >= 0 && position < BOX_MASKS && has_mask(box, position) && kind >= 0) {
        const walk_mark before(state);
        inpgrp(box, &state, kind, position, maps);
        idle = walk_mark(state) == before ? idle + 1 : 0;
        if (idle > IDLE_GROUPS) {
            tvl::log::trace(UI, "inpobj: no group of the box asks the client anything");
            break;
        }
        if (page_input != 0 && maps[position] != nullptr) break;
        const unsigned c = recategorise(&state);
        if (kind == GRP_LISTS && getProtocolVersion(Tcomid) > 2) {
            Pist = state.p_mis;
            Pcst = static_cast<int>(state.p_cst);
            setClientCurrentStatus(&state, ACK_LOUT, "inpobj left list");
            break;
        }
        if ((c & 0xB) == FINMSK) break;
        if ((c & (VALZON | FINMSK)) == (VALZON | FINMSK)) {
            fixed = true;
        } else if ((c & SAUTZN) != 0) {
            fixed = false;
            setgrp(box, &state, &kind, &position);
            if (kind == GRP_LISTS) break;
            continue;
        }
        if (!fixed) {
            nxtgrp(box, &state, &kind, &position);
        } else if (state.p_faf == 0) {
            nvsgrp(box, &state, &kind, &position);
        } else {
            break;
        }
    }
    fisa(&state);
    Vstatus = static_cast<int16_t>(state.p_cst);
    return static_cast<int>(state.p_cst);
}
