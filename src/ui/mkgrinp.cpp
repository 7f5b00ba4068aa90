/*
 * Drives the input and display of a page's grid, line by line and column by column.
 * clientManageGrid checks that the grid can be entered, takes an event table and runs a loop that
 * alternates the bottom line with passes over the lines. Each line sends its columns through
 * clientManageField, then clientManageEndOfGridLine picks the next line. The steps talk through
 * shared state: p_cst is the status, p_cat its category, p_stz, p_stl and p_stc the target, t_lig
 * and t_col the current cell. Separate entries insert or delete a line directly.
 */
#include "ui/mkgrinp.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "comm/request.h"
#include "comm/sysvar.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "interp/execute.h"
#include "interp/keys.h"
#include "ui/cepage.h"
#include "ui/ceputi.h"
#include "ui/mkfield.h"
#include "ui/mkges.h"
#include "ui/mkgrbot.h"
#include "ui/mkgrid.h"
#include "ui/mkgrlin.h"
#include "ui/mkgrops.h"
#include "ui/mklook.h"
#include "ui/mkmaps.h"
#include "ui/pageinput.h"
#include "ui/sapvars.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

using tvl::log::UI;

constexpr int MAP_INPUT = 0;
constexpr int MAP_PASS = 2;
constexpr int MAP_SENT = 3;
constexpr int SAVED_CLASSES = 1013;
constexpr int SAVED_MASKS = 81;

int status(const stpg* s) { return static_cast<int>(s->p_cst); }
void set_status(stpg* s, int code, const char* reason) { setClientCurrentStatus(s, code, reason); }
// Either FINMSK alone in the two low bits or all three low bits set counts as an abort, so a
// category ending in binary 111 is one whatever its higher bits.
bool aborted(unsigned cat) { return (cat & 3) == FINMSK || (cat & 7) == 7; }
bool old_client() { return getProtocolVersion(Tcomid) < 2; }

bool targets(const stpg* s) { return s->p_stz != 0 && s->p_stz == s->p_tbl->t_nuz; }
// A target outside the grid: another zone of the page, or a field outside it.
bool targets_elsewhere(const stpg* s) {
    return s->p_stz != s->p_tbl->t_nuz && (s->p_stz != 0 || (s->p_cat & SAUTZN) != 0);
}

// The grid zone's element in one of the page's flag maps.
bool zone_bit(const stpg* s, const mkzn* zone, int map) {
    const mkpg* page = s->p_mkp;
    // The maps lie map_size apart, so map 3 starts at 3 * map_size. A page without maps reads as
    // having every flag clear.
    return page->maps != nullptr && sp_div(page->maps + map * page->map_size, zone->var, 0) != 0;
}
bool in_action_map(const stpg* s) { return s->p_amp == nullptr || gt_cmt(s->p_amp, s->p_tbl) != 0; }

bool has_option(const stpg* s, char letter) {
    char options[GRID_OPTIONS_SIZE];
    grid_options(s, options);
    return std::strchr(options, letter) != nullptr;
}

// The last line the user may go to: the lines in use, one more with "R" while the grid is not
// full.
int last_line(const stpg* s) {
    const mktbl* g = s->p_tbl;
    // With 4 of 10 lines in use and "R" the result is 5. With 10 of 10 it is 10, and the options
    // are not evaluated at all.
    return g->t_nls + (g->t_nls < g->t_nbl && has_option(s, 'R') ? 1 : 0);
}

// Runs the script label with the event table as the local one; the run's status.
int run_label(stpg* s, int label, s_act* events) {
    // The former event table must be put back after the run, or the caller would go on with the
    // table of this script.
    s_act* former = set_pact(events);
    tvl::result result{};
    const int r = execute(reinterpret_cast<res_u*>(&result), &s->p_mkp->program, label, 0);
    result.releaseGroup();
    set_pact(former);
    return r;
}

// The entry cell of a list cell's script: its operand 4, 0 when none.
int script_of(const stpg* s, int cell) {
    if (s->p_fkl != 0) return 0;
    const s_exp* node = mk_cell(&s->p_mkp->program, cell);
    return node != nullptr ? node->tail : 0;
}

// The event table taken for a grid input, given back on every way out.
struct event_table {
    event_table() : table(get_mact()) {}
    ~event_table() { lb_mact(table); }
    // Copying is forbidden because two copies would each give the same table back.
    event_table(const event_table&) = delete;
    event_table& operator=(const event_table&) = delete;
    char* get() const { return reinterpret_cast<char*>(table); }
    s_act* table;
};

// The client's lines brought to the lines in use.
void sync_client_lines(mktbl* g) {
    if (g->t_ncl < g->t_nls)
        tblchl(g, FN_ALT, g->t_ncl + 1, g->t_nls - g->t_ncl);
    else if (g->t_ncl > g->t_nls)
        tblchl(g, FN_SLT, g->t_nls + 1, g->t_ncl - g->t_nls);
}

// The lines up to the current one added to the lines in use, and to the client.
void append_to_current(mktbl* g) {
    if (g->t_lig <= g->t_nls) return;
    tblchl(g, FN_ALT, g->t_nls, g->t_lig - g->t_nls);
    chgnlstb(g, g->t_lig);
}

// The state pointed at column c of the current line.
void point_at_column(stpg* s, int c) {
    const mktbl* g = s->p_tbl;
    const s_ctb& column = g->columns[c - 1];
    // The cell description is rebuilt from nothing for each column and p_mkz is left pointing into
    // the state itself, so line_input has to point p_mkz back at the grid's zone afterwards.
    // Columns count from 1, while mk_ind is the line counted from 0.
    s->p_cel = mkzn{};
    s->p_cel.var = column.var;
    s->p_cel.mk_ind = static_cast<int16_t>(g->t_lig - 1);
    s->p_cel.cell = column.cell;
    s->p_cel.page = column.page;
    s->p_cel.kind = column.kind;
    s->p_cel.text = const_cast<char*>(column.text);
    std::snprintf(s->p_cel.ident, sizeof s->p_cel.ident, "%.12s",
                  old_client() ? g->ident : column.code);
    s->p_cel.info = column.info;
    s->p_mkz = &s->p_cel;
}

// The columns of one line; 0, or a field's negative error.
int enter_columns(stpg* s, char* table) {
    mktbl* g = s->p_tbl;
    int c = std::max<int>(1, g->t_col);
    while (c >= 1 && c <= g->t_ncol) {
        g->t_col = static_cast<uint8_t>(c);
        point_at_column(s, c);
        // With p_fvs set the pass heads for a target or an exit instead of stopping at fields.
        // Reaching line p_stl and column p_stc turns it back into normal input. Other columns are
        // skipped on a line already entered, but on a new line they still go through
        // clientManageField.
        if (s->p_fvs == 0) {
            if (status(s) != ACK_ZPC2) set_status(s, ACK_ZSV1, "clientManageGridLine");
        } else if (targets(s) && s->p_stc == c && s->p_stl == g->t_lig && s->p_faf == 0) {
            s->p_fvs = 0;
            s->p_stz = 0;
            set_status(s, ACK_ZSV1, "clientManageGridLine target reached");
            recategorise(s);
            s->p_stm = 1;
        } else if (g->t_entered != 0) {
            ++c;
            continue;
        }
        const s_ctb& column = g->columns[c - 1];
        const int e = g->t_lig - 1;
        if (s->p_amp == nullptr || sp_div(s->p_amp, column.var, e) != 0) {
            raz_mact(reinterpret_cast<s_act*>(table));
            if (const int label = script_of(s, column.cell); label != 0) {
                // A script that fails ends the line's columns with its error cleared, and the
                // method still returns 0.
                if (run_label(s, label, reinterpret_cast<s_act*>(table)) < 0) {
                    raz_err();
                    break;
                }
            }
            chav(MAP_SENT, column.var, e, 0);
            // The field's handling may move the grid's position, so line, insertion mark and
            // column are put back before its result is even looked at.
            const int16_t line = g->t_lig, ins = g->t_ins;
            const int r = clientManageField(s);
            g->t_lig = line;
            g->t_ins = ins;
            g->t_col = static_cast<uint8_t>(c);
            if (r < 0) return r;
        }
        unsigned cat = recategorise(s);
        if ((cat & SAUTZN) != 0) cat = s->p_cat = clientGridCastCategory(s, cat);
        // A validated exit or jump does not stop here: p_fvs makes the remaining columns be passed
        // over first. An exit without validation leaves the line at once.
        const bool validated = (cat & VALZON) != 0 && (cat & REMONT) == 0 &&
                               (cat & (FINMSK | SAUTZN)) != 0;
        if (validated) {
            s->p_fvs = 1;
        } else if ((cat & FINMSK) != 0) {
            tvl::log::trace(UI, "clientManageGridLine exit screen");
            break;
        }
        const unsigned b = cat & 12;
        // The target column only when it is one of the grid's.
        const int target_column = s->p_stc >= 1 && s->p_stc <= g->t_ncol ? s->p_stc : 0;
        // A target column outside the grid gives 0, which ends the loop: column 9 in a grid of 6
        // columns leaves the line, column 4 goes on at 4.
        const auto jump = [&] {
            s->p_stz = 0;
            s->p_fvs = 0;
            c = target_column;
        };
        if (b == 0) {
            ++c;
        } else if (s->p_fvs != 0) {
            // During a pass the way is forward until the target's line is reached with REMONT set.
            // There REMONT alone steps one column back, and REMONT together with the other bit of
            // the mask 12 jumps to the target column.
            if (!((cat & REMONT) != 0 && g->t_lig == s->p_stl)) ++c;
            else if (b == REMONT) --c;
            else jump();
        } else if (b != REMONT) {
            // The other bit without REMONT leaves the line. Both bits together jump within it.
            if ((cat & REMONT) == 0) {
                tvl::log::trace(UI, "go to exit");
                break;
            }
            jump();
        } else if (c > 1) {
            --c;
        } else {
            // Back from the first column: the line is left backward.
            tvl::log::trace(UI, "go to exit (beginning of line)");
            break;
        }
    }
    return 0;
}

// Runs one line: its values are saved, the before-line event and the columns run, an abort brings
// the old values back, then the after-line event runs and the lines in use grow if needed. It
// returns 1, or the negative error of the save or of a field. The restoring flag marks the nested
// run that redisplays an aborted line and keeps it from restoring again.
int line_input(stpg* s, char* table, bool restoring) {
    mktbl* g = s->p_tbl;
    const int ncol = g->t_ncol;
    // A grid without columns still gets one element, so the buffer pointer is valid. The release
    // guard frees the values' groups on every way out.
    std::unique_ptr<tvl::result[]> saved = std::make_unique<tvl::result[]>(ncol > 0 ? ncol : 1);
    struct release {
        tvl::result* r;
        int n;
        ~release() {
            for (int i = 0; i < n; ++i) r[i].releaseGroup();
        }
    } released{saved.get(), ncol};
    int err = clientGridSaveLinesBuffer(g, reinterpret_cast<res_u*>(saved.get()), 1);
    if (err >= 0) {
        if (table == nullptr || s->p_faf != 0) {
            clientAnalyzeZonsui(s);
        } else {
            clientGridRunEvent(s, GRID_AL_EVT, table);
            clientAnalyzeZonsui(s);
        }
        g->t_entered = g->t_nls >= g->t_lig && g->t_ins == 0 ? 1 : 0;
        err = enter_columns(s, table);
    }
    mkzn* zone = &s->p_mkp->zones[g->t_nuz - 1];
    s->p_mkz = zone;
    // The position moves to the first column of the following line before the error goes back to
    // the caller.
    if (err < 0) {
        g->t_col = 1;
        ++g->t_lig;
        return err;
    }
    const bool abort = aborted(s->p_cat);
    if (abort && s->p_imk == 0 && !restoring) {
        // The nested display run below can clear t_ins and changes status, flags and position. The
        // marks put them all back, because the code after it still needs the abort and the
        // insertion mark to take an inserted line away.
        const grid_line_marks marks(s, g);
        // A line beyond the lines in use is redisplayed with p_fef set and without the saved
        // values. A line in use gets its saved values back first.
        if (g->t_lig > g->t_nls) {
            s->p_faf = 1;
            s->p_fef = 1;
        } else {
            if (clientGridRestoreLines(g, reinterpret_cast<res_u*>(saved.get()), 0, 1) < 0)
                raz_err();
            s->p_faf = 1;
        }
        // The abort must be gone from status and category before the nested run, or its columns
        // would be left at once. The run starts at column 1 so that the whole line is shown again.
        set_status(s, ACK_ZSV1, "clientManageGridLine restore the line");
        recategorise(s);
        g->t_col = 1;
        line_input(s, table, true);
        marks.restore(s, g, "clientManageGridLine restored");
    }
    if (table != nullptr && s->p_faf == 0 && !(s->p_imk != 0 && status(s) == ACK_FIN2))
        clientGridRunEvent(s, GRID_PL_EVT, table);
    if (g->t_ins != 0) {
        if (abort) {
            // The line an insert made is taken away again.
            g->t_ins = 0;
            // The removal works with its own status, so the abort's status and category are kept
            // aside and put back for the loop to act on.
            const int st = status(s);
            const unsigned cat = s->p_cat;
            clientGridMiscOperations(g, s, ACK_SULI, table);
            set_status(s, st, "clientManageGridLine inserted line aborted");
            s->p_cat = cat;
        } else if (s->p_faf == 0) {
            append_to_current(g);
        }
    } else if (s->p_faf == 0 && !abort) {
        append_to_current(g);
    }
    if (g->t_act == 0) g->t_ins = 0;
    clientAnalyzeZonsui(s);
    return 1;
}

// The grid's exit checked by its after-zone and control events: true when they accept it.
bool exit_accepted(stpg* s, char* table) {
    // The control event runs only when the after-zone event has left Vmkstat at 0, so a refusal by
    // the first is not overwritten by the second.
    clientGridRunEvent(s, GRID_PZ_EVT, table);
    if (Vmkstat == 0) clientGridRunEvent(s, GRID_CZ_EVT, table);
    return Vmkstat == 0;
}

// The bottom line until a line operation lets the input go on: the loop value.
int bottom_line(stpg* s, char* table) {
    mktbl* g = s->p_tbl;
    for (int round = 0;; ++round) {
        // A zero answer means a line operation is to be performed. An operation that returns 0
        // brings the bottom line back, any other value becomes the loop value.
        if (clientGridGetBottomLineOption(s, table) != 0) {
            const int c = status(s);
            // An ordinary status from 20 to 89 becomes ACK_ZSV1, so that the loop goes on to enter
            // a line. Statuses outside that range, and ACK_SLRP, pass through and make grid_loop
            // leave.
            if (c != ACK_SLRP && c != ACK_ZPC2 && c >= 20 && c <= 89) {
                set_status(s, ACK_ZSV1, "clientManageGrid sans saisie sortir");
                recategorise(s);
            }
            // A choice made at once gives 1. After at least one operation it gives 0, which takes
            // grid_loop to the exit check once the lines are left.
            return round == 0 ? 1 : 0;
        }
        const int loop = clientGridMiscOperations(g, s, status(s), table);
        if (loop != 0) return loop;
        s->p_fvs = 0;
    }
}

// The whole grid shown once without input before the first bottom line of a newer client, when
// it holds more lines than one page.
void display_pass(stpg* s, const mkzn* zone) {
    mktbl* g = s->p_tbl;
    // Setting t_sent first has two effects: grid_loop does not start this pass a second time, and
    // the nested display is not cut to one page of lines.
    g->t_sent = 1;
    if (g->t_nls <= g->t_lpp) return;
    const int16_t line = g->t_lig;
    // The copy shields the caller's status and target, but it points to the same grid, so the
    // current line has to be saved and put back by hand.
    stpg copy = *s;
    copy.p_faf = 1;
    copy.p_stz = 0;
    copy.p_fvs = 0;
    set_status(&copy, ACK_ZSV1, "clientManageGrid display pass");
    tabac(&copy, zone->mk_ind, 3);
    clientManageGrid(&copy, 0);
    tabac(&copy, zone->mk_ind, 1);
    g->t_lig = line;
}

// Steps of the grid loop that asked the client nothing. Every step of an input with the client
// asks it sooner or later; a run of steps that never does (a target the passes over the line
// never reach) ends the grid's input instead of turning for ever.
class idle_steps {
public:
    // A grid of 10 lines allows 2 * (10 + 2) = 24 idle steps in a row; the 25th ends the input.
    explicit idle_steps(stpg* s) : s_(s), most_(2 * (s->p_tbl->t_nbl + 2)) {}
    // Runs the step; false when too many steps in a row asked nothing. An exchange sets the
    // request flag to 1: during the step a flag set before reads 2, still set.
    template <typename Step>
    bool run(Step&& step) {
        const bool asked = s_->p_fby != 0;
        s_->p_fby = asked ? 2 : 0;
        step();
        const bool exchanged = s_->p_fby == 1;
        s_->p_fby = asked || exchanged ? 1 : 0;
        // Display steps never count as idle, since they are not expected to ask the client
        // anything.
        idle_ = exchanged || s_->p_faf != 0 ? 0 : idle_ + 1;
        if (idle_ <= most_) return true;
        tvl::log::trace(UI, "clientManageGrid: %d steps without an answer", idle_);
        set_status(s_, ACK_ZSV1, "clientManageGrid no answer asked");
        recategorise(s_);
        return false;
    }

private:
    stpg* s_;
    int most_;
    int idle_ = 0;
};

// The passes of the grid loop, the event table taken.
void grid_loop(stpg* s, mkzn* zone, char* table) {
    // Each round settles where to go, by the bottom line or a pending target, then enters lines in
    // the inner loop until one of them ends the run. The variable loop carries the outcome: 1 goes
    // round again, 0 asks the events whether the grid may be left.
    mktbl* g = s->p_tbl;
    const int version = getProtocolVersion(Tcomid);
    idle_steps idle(s);
    bool stalled = false;
    int loop = 0;
    for (int count = 0;; ++count) {
        // The bottom line is asked when no target is pending, when a pass is under way or when the
        // status is ACK_NAV2. A pending target in this grid otherwise goes straight to its cell,
        // and on a later round one in another zone ends the loop.
        if (s->p_faf == 0 && in_action_map(s) &&
            (s->p_stz == 0 || s->p_fvs != 0 || status(s) == ACK_NAV2)) {
            if (g->t_sent == 0 && version >= 3) display_pass(s, zone);
            if (!idle.run([&] { loop = bottom_line(s, table); })) break;
        } else if (count != 0 && s->p_faf == 0 && s->p_stz != 0 && s->p_stz != g->t_nuz) {
            s->p_stz = 0;
            break;
        } else {
            s->p_stz = 0;
            set_status(s, ACK_MOD1, "clientManageGrid => ACK_MOD1");
            // A display does not go through the bottom line, which runs the before-zone event for
            // an input, so that event and the initialisation are done here on the first round.
            if (count == 0 && s->p_faf != 0) {
                clientGridRunEvent(s, GRID_AZ_EVT, table);
                clientGridInitializeField(s, table);
            }
            loop = 1;
        }
        s->p_mkz = zone;
        if (s->p_fvs != 0 && targets_elsewhere(s)) break;
        s->p_zso = zone->var->var->name;
        if ((s->p_cat & SAUTZN) != 0) {
            if (!targets(s)) break;
            g->t_lig = static_cast<int16_t>(std::clamp<int>(s->p_stl, 0, g->t_nbl));
        }
        if (status(s) < 20 || status(s) == ACK_SLRP || status(s) > 89) break;
        // nla is the last line a display shows. It is 0 when p_fef empties the grid, and one page
        // on a first display to a newer client: with 50 lines in use and 20 per page it is 20.
        int nla = g->t_nls;
        if (s->p_fef != 0 && in_action_map(s)) {
            nla = 0;
            g->t_nls = 0;
            g->t_sent = 0;
        } else if (s->p_faf != 0 && g->t_sent == 0 && version >= 3 && Tbnlpa != 0) {
            nla = std::min<int>(g->t_nls, g->t_lpp);
        }
        if (s->p_faf != 0) {
            if (g->t_ncl > g->t_nls) tblchl(g, FN_SLT, g->t_nls + 1, g->t_ncl - g->t_nls);
            if (std::max<int>(g->t_act, nla) < g->t_lig) {
                set_status(s, ACK_ZSV1, "clientManageGrid full");
                break;
            }
            // Input needs both flags of the zone. Without them a loop value of 1 goes back to the
            // top of the loop, any other value leaves.
            g->t_col = 1;
        } else if (!(zone_bit(s, zone, MAP_PASS) && zone_bit(s, zone, MAP_INPUT))) {
            set_status(s, ACK_MOD1, "clientManageGrid not enterable");
            if (s->p_stz == s->p_nuz) {
                s->p_stz = 0;
                recategorise(s);
                s->p_fvs = 0;
            }
            if (loop == 1) continue;
            break;
        }
        // A line outside the grid cannot be entered: the input leaves it.
        if (g->t_lig < 1 || g->t_lig > g->t_nbl) {
            if (g->t_lig > g->t_nbl) set_status(s, ACK_ZSV1, "clientManageGrid beyond the grid");
            break;
        }
        for (;;) {
            sync_client_lines(g);
            if (s->p_faf != 0) set_status(s, ACK_ZSV1, "clientManageGrid display");
            int r = 0;
            // The line runs as an idle step, so a series of lines that never reaches the client is
            // cut off. The stalled flag carries this out of the inner loop, where a break alone
            // would not end the outer one.
            const bool went_on = idle.run([&] { r = clientManageGridLine(s, table); });
            Vtvlgtb = 0;
            if (!went_on) {
                stalled = true;
                break;
            }
            if (r < 0 || (s->p_imk != 0 && status(s) == ACK_FIN2)) break;
            clientManageEndOfGridLine(s, table);
            const int c = status(s);
            const bool stays = c == ACK_NAV2 || c == ACK_MOD1 || c == ACK_REPR;
            // A line operation chosen while on a line needs the events' consent, with Vmkstat
            // cleared first so that an old refusal does not count. If refused, the operation is
            // skipped, yet the input still goes on.
            if ((c >= ACK_SULI && c <= ACK_SUBK) || c == ACK_INLI) {
                Vmkstat = 0;
                if (clientGridGetAuthorizations(s, table) == 0)
                    clientGridMiscOperations(g, s, c, table);
                loop = 1;
                const int now = status(s);
                if (now == ACK_NAV2 || now == ACK_MOD1 || now == ACK_REPR || now < 65) break;
                if (g->t_lig < 1 || g->t_lig > g->t_nbl) break;
                continue;
            }
            if (c >= 91) {
                loop = 0;
                break;
            }
            // From status 65 on the next line follows directly, without the bottom line, as long
            // as it lies within the grid.
            if (c >= 65 && loop != 0 && !stays && g->t_lig >= 1 && g->t_lig <= g->t_nbl)
                continue;
            break;
        }
        if (stalled || (s->p_imk != 0 && status(s) == ACK_FIN2)) break;
        const bool jumps = (s->p_cat & SAUTZN) != 0;
        // Leaving is subject to the after-zone and control events. When they refuse, the target is
        // dropped, and with it the wish to leave, so the next round starts without a jump.
        if ((jumps && !targets(s)) || loop == 0) {
            if (exit_accepted(s, table)) break;
            s->p_fvs = 0;
            s->p_stz = 0;
            continue;
        }
        if (jumps) {
            g->t_lig = static_cast<int16_t>(std::clamp<int>(s->p_stl, 0, g->t_nbl));
            g->t_col = static_cast<uint8_t>(s->p_stc >= 1 && s->p_stc <= g->t_ncol ? s->p_stc : 1);
            g->t_lig = static_cast<int16_t>(std::min<int>(g->t_lig, last_line(s)));
            if (status(s) == ACK_NAVI) set_status(s, ACK_NAV2, "clientManageGrid NAVI");
            if (status(s) == ACK_MODC) set_status(s, ACK_MOD1, "clientManageGrid MODC");
            // ACK_MOD1 keeps p_stz, so that while p_fvs is 0 the next round goes to the cell
            // without the bottom line. On a line past those in use it becomes ACK_REPR at the
            // first column. The other statuses drop the target.
            if (status(s) == ACK_MOD1 && g->t_lig > g->t_nls) {
                g->t_col = 1;
                set_status(s, ACK_REPR, "clientManageGrid new line");
            } else if (status(s) != ACK_MOD1) {
                s->p_stz = 0;
            }
        }
        if (aborted(s->p_cat)) break;
        if (s->p_faf != 0) {
            if (std::max<int>(g->t_act, nla) < g->t_lig) {
                tvl::log::trace(UI, "clientManageGrid full => break");
                break;
            }
            g->t_col = 1;
        }
        if (loop != 1) break;
    }
}

// The result is 1 on every path, including a missing grid, a refused entry and a failed script;
// the outcome is read from the state.
int manage_grid(stpg* s, int label) {
    mktbl* g = s->p_tbl;
    mkpg* page = s->p_mkp;
    if (g == nullptr || page == nullptr || g->t_nuz < 1 || g->t_nuz > page->zone_count) return 1;
    mkzn* zone = &page->zones[g->t_nuz - 1];
    s->p_mkz = zone;
    // A target makes up for a clear MAP_PASS flag here, but grid_loop still wants both flags
    // before it enters a line.
    const bool enterable = s->p_faf != 0 ||
                           (zone_bit(s, zone, MAP_INPUT) &&
                            (zone_bit(s, zone, MAP_PASS) || targets(s)));
    if (!enterable) {
        if (targets(s)) {
            s->p_stz = 0;
            s->p_fvs = 0;
            set_status(s, ACK_ZSV1, "clientManageGrid not enterable");
            recategorise(s);
            s->p_stm = 1;
        }
        return 1;
    }
    const event_table events;
    if (events.table == nullptr) {
        raz_err();
        return 1;
    }
    char* former = s->p_evt;
    // Declared after the event table and so destroyed before it: p_evt returns to the former table
    // before this one is given back, also on an early return or an exception.
    struct put_back {
        stpg* s;
        char* table;
        ~put_back() { s->p_evt = table; }
    } restored{s, former};
    s->p_evt = events.get();
    try {
        if (label != 0) {
            const int r = run_label(s, label, events.table);
            if (r < 0) {
                tvl::log::trace(UI, "clientManageGrid execution failed with %i", r);
                raz_err();
                return 1;
            }
        }
        // ACK_NAV2 makes the first round ask the bottom line even though a target is pending.
        if (targets(s)) set_status(s, ACK_NAV2, "clientManageGrid target");
        Vtvlgtb = 1;
        grid_loop(s, zone, events.get());
        s->p_mkz = zone;
        clientAnalyzeZonsui(s);
        Vtvlgtb = 0;
    } catch (const std::exception& e) {
        tvl::log::trace(tvl::log::GENERAL, "Exception '%s' raised in function %s (line %d)",
                        e.what(), "clientManageGrid", __LINE__);
        s->p_mkz = zone;
    }
    return 1;
}

}  // namespace

grid_line_marks::grid_line_marks(const stpg* state, const mktbl* grid)
    : status(static_cast<int>(state->p_cst)), category(state->p_cat), faf(state->p_faf),
      fef(state->p_fef), ins(grid->t_ins), line(grid->t_lig), col(grid->t_col) {}

// The category is copied back as it was rather than worked out again from the status, since it may
// have been adjusted in between.
void grid_line_marks::restore(stpg* state, mktbl* grid, const char* reason) const {
    setClientCurrentStatus(state, status, reason);
    state->p_cat = category;
    state->p_faf = faf;
    state->p_fef = fef;
    grid->t_ins = ins;
    grid->t_lig = line;
    grid->t_col = col;
}

int clientManageGrid(stpg* state, int label) { return manage_grid(state, label); }

int clientManageGridLine(stpg* state, char* table) { return line_input(state, table, false); }

// Chooses the line to go to from the category, then lets the after-zone and control events judge.
// It returns the Vmkstat they leave, or 0 for a display or without an event table.
int clientManageEndOfGridLine(stpg* state, char* table) {
    mktbl* g = state->p_tbl;
    const unsigned cat = state->p_cat;
    g->t_col = 1;
    if (aborted(cat)) {
        if (status(state) == ACK_FIN1) {
            set_status(state, ACK_NAV2, "clientManageEndOfGridLine FIN1");
            gistou(state->p_mkp->slot, g, nullptr, &state->p_mis);
            recategorise(state);
        }
    } else if ((cat & SAUTZN) == 0) {
        if (status(state) == ACK_ZPC2) {
            const int was = g->t_lig--;
            if (was >= 2) g->t_col = static_cast<uint8_t>(g->t_ncol);
        } else {
            ++g->t_lig;
        }
    } else if (targets(state)) {
        const int st = last_line(state);
        if (st >= state->p_stl || status(state) == ACK_NAV2) {
            g->t_lig = static_cast<int16_t>(std::clamp<int>(state->p_stl, 0, g->t_nbl));
        } else {
            state->p_fvs = 0;
            state->p_stz = 0;
        }
        if (status(state) == ACK_NAVI) set_status(state, ACK_NAV2, "clientManageEndOfGridLine");
        if (status(state) != ACK_NAV2) {
            if (state->p_stl > st)
                set_status(state, ACK_ZSV1, "clientManageEndOfGridLine beyond");
            else if (g->t_lig > g->t_nls)
                set_status(state, ACK_REPR, "clientManageEndOfGridLine new line");
            else
                set_status(state, ACK_MOD1, "clientManageEndOfGridLine");
            recategorise(state);
        }
    }
    if (table == nullptr || state->p_faf != 0) return 0;
    // The events see ACK_MOD1 in place of ACK_ZSV1. The status is put back afterwards, whatever
    // they did to it.
    const int st = status(state);
    if (st == ACK_ZSV1) set_status(state, ACK_MOD1, "clientManageEndOfGridLine control");
    clientGridRunEvent(state, GRID_PZ_EVT, table);
    if (Vmkstat == 0) clientGridRunEvent(state, GRID_CZ_EVT, table);
    set_status(state, st, "clientManageEndOfGridLine control done");
    return Vmkstat;
}

// Turns a jump into a movement for enter_columns. A target outside this grid ends the line through
// FINMSK. Within it REMONT means going back on the same line: from column 5 to column 2 sets it,
// to column 7 clears it. ACK_NAVI is changed to ACK_NAV2 first and so never gets it.
unsigned clientGridCastCategory(stpg* state, unsigned category) {
    const mktbl* g = state->p_tbl;
    if (!targets(state)) return (category & ~REMONT) | FINMSK;
    if (status(state) == ACK_NAVI) set_status(state, ACK_NAV2, "clientGridCastCategory NAVI");
    if (status(state) == ACK_MODC) set_status(state, ACK_MOD1, "clientGridCastCategory MODC");
    if (g->t_lig == state->p_stl && status(state) != ACK_NAV2 && state->p_stc < g->t_col)
        return category | REMONT;
    return category & ~REMONT;
}

// Works without an input state or event table. Each column's input flag is then set for the new
// line, at element line - 1, if the line lies within the grid.
int clientGridInsertLine(mktbl* grid, int line) {
    grid->t_lig = static_cast<int16_t>(line);
    clientGridMiscOperations(grid, nullptr, ACK_INLI, nullptr);
    for (int c = 0; c < grid->t_ncol; ++c)
        if (line >= 1 && line <= grid->t_nbl) chav(MAP_INPUT, grid->columns[c].var, line - 1, 1);
    sai_tab(grid, 0);
    return Vstatus;
}

// The operation and its events need an input state, so a temporary one is built for the grid's
// zone. The result is a negative error, or the status left in that state, which also goes to
// Vstatus; a refusal by the events leaves the line in place.
int clientGridDeleteLine(mktbl* grid, int line) {
    if (grid->page < 1 || grid->page > MASK_PAGES || gr_msk(grid->page) == 0)
        return err_tvl(35, "%s", "clientGridDeleteLine");
    mkpg* page = &Pg[grid->page];
    if (grid->t_nuz < 1 || grid->t_nuz > page->zone_count)
        return err_tvl(35, "%s", "clientGridDeleteLine");
    grid->t_lig = static_cast<int16_t>(line);
    stpg state{};
    picine(&state, page, 0);
    state.p_tbl = grid;
    state.p_mkz = &page->zones[grid->t_nuz - 1];
    state.p_nuz = grid->t_nuz;
    const event_table events;
    if (events.table == nullptr) return -Vstat1;
    state.p_evt = events.get();
    // The definition lists are saved before the page's class and mask are added for the script and
    // events. From here on there is no early return, so both lists are put back even when the
    // script fails.
    int32_t classes[SAVED_CLASSES + 1] = {}, masks[SAVED_MASKS + 1] = {};
    get_def(0, classes, SAVED_CLASSES);
    get_def(5, masks, SAVED_MASKS);
    add_def(0, page->cls);
    add_def(5, page->slot);
    int r = 0;
    if (const int label = script_of(&state, state.p_mkz->cell); label != 0)
        r = run_label(&state, label, events.table);
    if (r >= 0) {
        Vtvlgtb = 0;
        Vmkstat = 0;
        if (clientGridGetAuthorizations(&state, events.get()) == 0)
            clientGridMiscOperations(grid, &state, ACK_SULI, events.get());
        fisa(&state);
        Vstatus = static_cast<int16_t>(state.p_cst);
        r = static_cast<int>(state.p_cst);
    }
    set_def(0, classes);
    set_def(5, masks);
    move_var_optim();
    return r;
}
