/*
 * Runs the step at the foot of a grid where the user chooses what to do with its lines, and
 * decides whether that choice stands. clientGridGetBottomLineOption drives it: it places the
 * current line, runs the grid's opening events, then alternates between an exchange with the
 * client and the authorization events until a choice is accepted or validation no longer applies.
 * The exchange goes through clientGridManageBottomLine, which settles some cases without asking
 * and turns an answer into a current line, column and block end. The steps communicate through the
 * state's status and category, the grid record and the globals Vmkstat and Vtvlgtb, so the order
 * of the calls matters.
 */
#include "ui/mkgrbot.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "comm/request.h"
#include "comm/sysvar.h"
#include "eval/calc.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "interp/keys.h"
#include "ui/cepage.h"
#include "ui/ceputi.h"
#include "ui/inpmsk.h"
#include "ui/mkfield.h"
#include "ui/mkges.h"
#include "ui/mkgrid.h"
#include "ui/mkgrops.h"
#include "ui/mklook.h"
#include "ui/pageinput.h"
#include "ui/request_body.h"
#include "ui/sapvars.h"
#include "ui/uireq.h"
#include "values/result.h"

namespace {

using tvl::log::UI;

constexpr int SC_BOTTOM_LINE = 12;
constexpr int ANSWER_SIZE = 1501;
constexpr int IDENTITY_MAX = 254;

void set_status(stpg* s, int code, const char* reason) { setClientCurrentStatus(s, code, reason); }
int status(const stpg* s) { return static_cast<int>(s->p_cst); }

// A column the user can enter: it has a code and its text does not start with '-'.
bool enterable(const mktbl* g, int c) {
    const s_ctb& column = g->columns[c - 1];
    return column.ordinal != 0 && column.text[0] != '-';
}

// The current column the bottom line shows: the first enterable one at or after the current
// one, else the last enterable one, else the first.
int bottom_column(const mktbl* g) {
    // A current column of 0 or past the last one restarts the search at column 1. With five
    // columns, current column 3 and only 2 and 5 enterable, the result is 5; with only 1 and 2
    // enterable, the backward pass gives 2.
    const int from = g->t_col == 0 || g->t_col > g->t_ncol ? 1 : g->t_col;
    for (int c = from; c <= g->t_ncol; ++c)
        if (enterable(g, c)) return c;
    for (int c = g->t_ncol; c >= 1; --c)
        if (enterable(g, c)) return c;
    return 1;
}

// Looser than enterable: a coded column whose text starts with '-' still counts. The range test
// comes first because t_col may be 0, which would index before the array.
bool coded_column(const mktbl* g) {
    return g->t_col >= 1 && g->t_col <= g->t_ncol && g->columns[g->t_col - 1].ordinal != 0;
}

// The grid's current cell made the state's target.
void target_cell(stpg* s) { gistou(s->p_mkp->slot, s->p_tbl, s->p_mkz, &s->p_mis); }

// Grid lines are 16-bit signed while client values are wider, so a value such as 40000 becomes
// 32767 instead of turning negative.
int16_t line_value(long v) { return static_cast<int16_t>(std::clamp<long>(v, 0, INT16_MAX)); }

// Whether the answered target is a cell of this grid on the state's page.
bool cell_of_grid(const stpg* s) {
    const int slot = s->p_mkp->slot;
    if (!is_tid(s->p_tbl, &s->p_mis) || !clientIsFieldInCurrentPage(slot, &s->p_mis)) return false;
    field_stop stop{};
    return clientGetFieldIdentifier(slot, &s->p_mis, &stop) != 0;
}

// Status codes for which clientGridGetAuthorizations runs the modification event even though no
// event reported a change, provided the level is still 0.
bool changes_lines(int c) {
    switch (c) {
        case ACK_SULI:
        case ACK_RCBF:
        case ACK_SUBK:
        case ACK_INLI:
        case ACK_MOD1:
        case ACK_REPR:
        case ACK_DLBF: return true;
        default: return false;
    }
}

// Returns the resulting status, or a negative error from the exchange. Each pass of the loop
// recomputes the line limit, either forces a status or asks the client, then interprets the
// result; a `continue` starts another pass with the grid as it now stands.
int manage(stpg* s) {
    mktbl* g = s->p_tbl;
    if (s->p_faf != 0) return 0;
    char options[GRID_OPTIONS_SIZE];
    grid_options(s, options);
    // A grid without option text, or whose text failed to evaluate, offers no choice and is left
    // with this status without any exchange.
    if (options[0] == 0) return ACK_ZSV1;
    const bool repeat_line = std::strchr(options, 'R') != nullptr;
    const bool straight = std::strchr(options, 'M') != nullptr;
    const bool old_client = getProtocolVersion(Tcomid) < 2;
    g->t_col = static_cast<uint8_t>(bottom_column(g));
    if (old_client && g->t_nls > 0) envpopup(reinterpret_cast<s_act*>(s->p_evt));
    for (;;) {
        int st = g->t_nls;
        // Option 'R' opens one line past those in use, but only while the grid has room. With 3
        // lines in use out of 10 the limit lgmax becomes 4; with 10 out of 10 it stays 10. When
        // p_imk is set, the extra line is granted only if gt_msk yields an integer greater than
        // the lines in use.
        if (repeat_line && g->t_nls < g->t_nbl) {
            bool one_more = s->p_imk == 0;
            if (!one_more) {
                tvl::result copied{};
                gt_msk(s, reinterpret_cast<res_u*>(&copied));
                one_more = copied.type == TYP_INTEGER && copied.int_val > g->t_nls;
                copied.releaseGroup();
            }
            if (one_more) ++st;
        }
        const int lgmax = std::min<int>(st, g->t_nbl);
        bool asked = false;
        s_mis target = s->p_mis;
        if (lgmax == 0) {
            set_status(s, ACK_ZSV1, "clientGridManageBottomLine no line");
        } else if (lgmax < g->t_lig) {
            g->t_lig = static_cast<int16_t>(lgmax);
            if (s->p_imk != 0) {
                set_status(s, ACK_ZSV1, "clientGridManageBottomLine copy");
            } else {
                set_status(s, ACK_NAV2, "clientGridManageBottomLine (lgmax < t_lig)");
                target_cell(s);
            }
            target = s->p_mis;
        } else if (g->t_lig < 1) {
            g->t_lig = 1;
            set_status(s, ACK_NAV2, "clientGridManageBottomLine (t_lig < 1)");
            target_cell(s);
            target = s->p_mis;
        } else if (straight &&
                   (status(s) == ACK_ZSV1 || status(s) == ACK_CHXL || status(s) == ACK_GONG) &&
                   (s->p_fby != 0 || s->p_imk != 0)) {
            set_status(s, ACK_MOD1, "clientGridManageBottomLine option M");
            target_cell(s);
            target = s->p_mis;
        } else {
            asked = true;
            // The answer goes into the local copy, so p_mis keeps its former value when the pass
            // is repeated for another column or a popup.
            const int answer = clientGridGetBottomLineChoice(s, &target);
            if (answer < 0) return answer;
            set_status(s, answer, "clientGridManageBottomLine answer");
            if (g->t_lig != 0 && (old_client || coded_column(g))) {
                // This answer moves one column to the right and asks again. The starting column is
                // chosen once before the loop, so the increment is kept on the next pass.
                if (answer == ACK_GRIS && g->t_col < g->t_ncol) {
                    ++g->t_col;
                    continue;
                }
            } else if (old_client || coded_column(g)) {
                set_status(s, ACK_ZSV1, "clientGridManageBottomLine no cell");
            }
        }
        if (status(s) == ACK_LDMS) {
            envpopup(reinterpret_cast<s_act*>(s->p_evt));
            continue;
        }
        // Copied only after an exchange: in the forced cases target_cell has already written p_mis
        // directly.
        if (asked) s->p_mis = target;
        recategorise(s);
        // Both bits must be present; one alone leaves p_fvs at 0. clientGridGetBottomLineOption
        // and clientComputeVtvlgtb read this flag later.
        s->p_fvs = (s->p_cat & (VALZON | FINMSK)) == (VALZON | FINMSK) ? 1 : 0;
        const int c = status(s);
        if (c == ACK_ZPC2 || c == ACK_SLRP || c < 8 || c > 90) break;
        if ((s->p_cat & SAUTZN) != 0) {
            // A jump to a target outside this grid ends the loop with the grid's line and column
            // untouched. A jump inside it is handled here by moving to column 1 of the requested
            // line, held between 1 and lgmax.
            if (!cell_of_grid(s)) break;
            s->p_fvs = 1;
            g->t_col = 1;
            g->t_lig = static_cast<int16_t>(std::clamp<int>(s->p_stl, 1, lgmax));
            s->p_stl = g->t_lig;
            if (c == ACK_NAVI) set_status(s, ACK_NAV2, "clientGridManageBottomLine NAVI");
            if (c == ACK_MODC) set_status(s, ACK_MOD1, "clientGridManageBottomLine MODC");
        }
        switch (status(s)) {
            case ACK_SULI:
            case ACK_RCBF:
            case ACK_INLI: g->t_lig = line_value(target.line); break;
            case ACK_CPBF:
            case ACK_SUBK:
            case ACK_DLBF:
                g->t_lig = line_value(target.line);
                g->t_end = line_value(static_cast<long>(target.line) + target.column - 1);
                break;
            default: break;
        }
        // Past the lines in use only a modification is treated further. With option 'R' it becomes
        // ACK_REPR on column 1; without it the loop runs again, and the next pass brings the line
        // back within the limit.
        if (g->t_lig > g->t_nls) {
            if (status(s) != ACK_MOD1) break;
            if (!repeat_line) continue;
            set_status(s, ACK_REPR, "clientGridManageBottomLine option R");
            g->t_col = 1;
        }
        break;
    }
    return status(s);
}

}  // namespace

void grid_options(const stpg* state, char* options) {
    options[0] = 0;
    const int cell = static_cast<int>(state->p_tbl->options);
    if (cell == 0) return;
    if (str_ev(options, GRID_OPTIONS_SIZE, &state->p_mkp->program, cell) < 0) {
        // A failed evaluation counts as having no options: the error is cleared and any partial
        // text discarded. The caller's buffer must hold GRID_OPTIONS_SIZE characters.
        raz_err();
        options[0] = 0;
    }
}

int clientGridRunEvent(stpg* state, int event, char* table) {
    tvl::result lines{};
    lines.type = TYP_INTEGER;
    lines.int_val = state->p_tbl->t_nls;
    // Vtvlgtb is computed from the current status just before the action and reset to 0 after it,
    // so its value holds only while the event runs. Vmkstat is not cleared here; a caller that
    // needs a fresh result must clear it first.
    clientComputeVtvlgtb(state);
    clientExecuteAction(state, reinterpret_cast<res_u*>(&lines), event, table);
    Vtvlgtb = 0;
    lines.releaseGroup();
    return Vmkstat;
}

int clientGridManageBottomLine(stpg* state) {
    try {
        return manage(state);
    } catch (const PLUMEMException&) {
        // A memory exception becomes a negative error, which the caller treats as a failed
        // exchange, whereas other standard exceptions return the status reached so far. Catching
        // them here also lets the caller restore p_evt.
        return -Vstat1;
    } catch (const std::exception& e) {
        tvl::log::trace(tvl::log::GENERAL, "Exception '%s' raised in function %s (line %d)",
                        e.what(), "clientGridManageBottomLine", __LINE__);
        return status(state);
    }
}

int clientGridGetBottomLineChoice(stpg* state, s_mis* target) {
    clientGetFieldInstance(state->p_mkp->slot, state->p_mkz, state->p_tbl, state->p_fkl, target);
    request_body body;
    body.byte(RQ_SCREEN);
    body.byte(SC_BOTTOM_LINE);
    body.identity(Reqist, target);
    // The two leading bytes plus an identity of at most 254 must fit whole; a truncated request is
    // refused with error 26 and never sent.
    if (body.cut || body.length > 2 + IDENTITY_MAX)
        return err_tvl(26, "%s:%d.%s", "src/mkgrbot", __LINE__, "clientGridGetBottomLineChoice");
    unsigned char answer[ANSWER_SIZE] = {};
    tvl::result value{};
    const int c =
        clientExecuteRequest(state, reinterpret_cast<const unsigned char*>(body.data), body.length,
                             reinterpret_cast<res_u*>(&value), target, answer, sizeof answer);
    value.releaseGroup();
    if (c < 0) return c;
    const int n = answer[0] << 8 | answer[1];
    if (n == 2 || n == 4) target->line = static_cast<uint16_t>(answer[2] << 8 | answer[3]);
    if (n == 4) target->column = static_cast<uint16_t>(answer[4] << 8 | answer[5]);
    return c;
}

void clientGridInitializeField(stpg* state, char* table) {
    tvl::result lines{};
    lines.type = TYP_INTEGER;
    lines.int_val = state->p_tbl->t_nls;
    clientInitializeField(state, reinterpret_cast<res_u*>(&lines), table);
    lines.releaseGroup();
}

int clientGridGetBottomLineOption(stpg* state, char* table) {
    mktbl* g = state->p_tbl;
    // A pending navigation to this grid is consumed once: clearing p_stz and p_fvs keeps it from
    // being applied again and makes the first pass below ask the client.
    const bool targeted = state->p_stz != 0 && state->p_stz == g->t_nuz;
    if (targeted && (status(state) == ACK_NAV2 || status(state) == ACK_NAVI)) {
        state->p_stz = 0;
        state->p_fvs = 0;
        g->t_lig = line_value(state->p_stl);
        // The client's column counts only when it names one of the grid's columns.
        g->t_col =
            static_cast<uint8_t>(state->p_stc >= 1 && state->p_stc <= g->t_ncol ? state->p_stc : 0);
    }
    if (g->t_lig > g->t_nbl) {
        g->t_lig = g->t_nbl;
        if (state->p_imk != 0) return 0;
        set_status(state, ACK_NAV2, "clientGridGetBottomLineOption beyond the line count");
    }
    Vmkstat = 0;
    if (state->p_fef == 0) clientGridRunEvent(state, GRID_AZ_EVT, table);
    clientGridInitializeField(state, table);
    if (state->p_faf == 0 && state->p_fef == 0) clientGridRunEvent(state, GRID_AI_EVT, table);
    // Kept apart because Vmkstat is cleared on every pass. A nonzero value from the opening events
    // suppresses the exchange, limits the loop to one pass and is the function's result.
    const int fls = Vmkstat;
    // A validation already pending in p_fvs skips the exchange on the first pass only; e is 0 on
    // later passes, so a refused choice leads to a new question.
    for (int e = state->p_fvs;; e = 0) {
        Vmkstat = 0;
        if (e == 0 && fls == 0) {
            char* former = state->p_evt;
            // The exchange reads its event table from p_evt, so the grid's table is put there for
            // the call and the former one restored on success and failure alike.
            state->p_evt = table;
            const int r = clientGridManageBottomLine(state);
            state->p_evt = former;
            if (r < 0) {
                // A failed exchange leaves the grid and the page without validation.
                tvl::log::trace(UI, "clientGridGetBottomLineOption exchange failed with %i", r);
                raz_err();
                set_status(state, ACK_FIN2, "clientGridGetBottomLineOption exchange failed");
                recategorise(state);
                break;
            }
            set_status(state, r, "clientGridGetBottomLineOption");
        }
        if ((state->p_cat & VALZON) == 0) break;
        const int a = clientGridGetAuthorizations(state, table);
        if (a == 3) {
            set_status(state, Vstatus, "clientGridGetBottomLineOption (auth == 3)");
            recategorise(state);
        }
        // Level 0 accepts the choice and level 3 ends with the status taken from Vstatus. Levels 1
        // and 2 drop the pending target and ask again, unless the opening events had already set
        // fls.
        if (a == 0 || a == 3 || fls != 0) break;
        state->p_fvs = 0;
        state->p_stz = 0;
    }
    clientAnalyzeZonsui(state);
    return fls;
}

int clientGridGetAuthorizations(stpg* state, char* table) {
    const int m = Vmkstat;
    // Vmkstat holds two things: bits 0-1 are the level and bit 2 marks a modification. A value of
    // 5 means level 1 with a change. The events run in turn only while the level is 0, but a
    // change reported by any of them is remembered.
    int modified = m & 4;
    int level = m & 3;
    if (level == 0) {
        level = clientGridRunEvent(state, GRID_CZ_EVT, table) & 3;
        modified |= Vmkstat & 4;
        if (level == 0) {
            level = clientGridRunEvent(state, GRID_PZ_EVT, table) & 3;
            modified |= Vmkstat & 4;
        }
    }
    if (modified != 0 || (level == 0 && changes_lines(status(state)))) {
        setzok(state->p_mkp->slot, 0);
        const int after = clientGridRunEvent(state, GRID_MD_EVT, table);
        // The modification event can raise a level of 0 but cannot override one already set by an
        // earlier event.
        if (level == 0) level = after & 3;
    }
    return level;
}

int clientComputeVtvlgtb(stpg* state) {
    const mktbl* g = state->p_tbl;
    const int c = status(state);
    const unsigned cat = state->p_cat;
    // A target zone of 0 counts as elsewhere only when the category has SAUTZN; without that bit
    // it means no target was given.
    const bool elsewhere =
        g != nullptr && state->p_stz != g->t_nuz && (state->p_stz != 0 || (cat & SAUTZN) != 0);
    const bool leaving = ((state->p_fvs != 0 || (cat & SAUTZN) != 0) && elsewhere) ||
                         c == ACK_ZPC2 || c == ACK_SLRP || c < 20 || c >= 90 ||
                         (state->p_faf != 0 && g != nullptr && g->t_lig > g->t_nls);
    // The result is 0 while staying in the grid, 1 when leaving without validation, and VALZON + 1
    // when leaving with it.
    Vtvlgtb = static_cast<int16_t>(leaving ? (cat & VALZON) + 1 : 0);
    return Vtvlgtb;
}
