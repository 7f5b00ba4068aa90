/*
 * Runs the input of one mask field, from its first event to the value stored or restored. picine
 * and fisa prepare the shared state; clientManageField then reads the variable, runs the field's
 * events, sends the value and waits for an answer. The status p_cst steers this: recategorise
 * derives from it the p_cat bits on which the cycle branches, so it has to follow a status change
 * before those bits are tested. The globals Vmkstat, Vstatus and Vzonsui are read after the events
 * and can refuse a value, impose a status or name another field.
 */
#include "ui/cepage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "comm/classes.h"
#include "comm/request.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "interp/arrays.h"
#include "interp/cells.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "ui/ceputi.h"
#include "ui/inpfmt.h"
#include "ui/inputbox.h"
#include "ui/lgtrace.h"
#include "ui/listwin.h"
#include "ui/mkfield.h"
#include "ui/mkges.h"
#include "ui/mkgrid.h"
#include "ui/mklook.h"
#include "ui/mkmaps.h"
#include "ui/sapvars.h"
#include "ui/usertypes.h"
#include "values/convert.h"
#include "values/layout.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

using tvl::log::UI;

constexpr const char* SOURCE = "src/cepage";
constexpr int MAP_INPUT = 0;   // clear: the field is display-only
constexpr int MAP_RESET = 1;   // set: an initialisation is due
constexpr int MAP_PASS = 2;    // clear: input passes over the field
constexpr int MAP_SENT = 3;    // set: the client shows the current value
constexpr int AZ_EVT = 1, IZ_EVT = 2, AI_EVT = 3, CZ_EVT = 4, PZ_EVT = 5, MD_EVT = 6;
// The answer loop reads the low two bits of Vmkstat as one verdict from 0 to 3 and 4 as a separate
// flag: 6 means verdict 2 with the value changed.
constexpr int MKSTAT_RESET = 1;
constexpr int MKSTAT_STAY = 2;
constexpr int MKSTAT_STATUS = 3;
constexpr int MKSTAT_CHANGED = 4;
constexpr int EDIT_REQUEST_SIZE = 256;
constexpr int ANSWER_SIZE = 1501;

int internal_error(int line) {
    return err_tvl(26, "%s:%d.%s", SOURCE, line, "clientManageField");
}

// The element's bit in one of the page's flag maps.
bool map_bit(const stpg* state, int map, const mkzn* zone) {
    const mkpg* page = state->p_mkp;
    // The maps lie one after another, map_size apart, so map 2 starts at maps + 2 * map_size. A
    // page without maps answers false, which makes its fields display-only in run().
    if (page->maps == nullptr) return false;
    return sp_div(page->maps + map * page->map_size, zone->var, zone->mk_ind) != 0;
}

bool action_map_bit(const stpg* state, const mkzn* zone) {
    // A null p_amp sets no restriction, so the element is accepted.
    return state->p_amp == nullptr || sp_div(state->p_amp, zone->var, zone->mk_ind) != 0;
}

// A format that the field cycle never asks: "-…", "+-…" or "/-…".
bool never_asked(const char* format) {
    // The second character is read only after a sign has been found, so an empty format gives
    // false without reading past its terminator.
    return format[0] == '-' || ((format[0] == '+' || format[0] == '/') && format[1] == '-');
}

// Values of different types differ without being compared. Two untyped values are equal, and a
// comparison that fails counts as no difference.
bool values_differ(res_u* a, res_u* b) {
    if (a->type != b->type) return true;
    if (a->type == 0) return false;
    int order = 0;
    return cmp_exp(a, b, &order) >= 0 && order != 0;
}

// A value record released on every way out of the cycle.
struct held_value {
    held_value() = default;
    // Copying is deleted because two records holding the same group would both release it.
    held_value(const held_value&) = delete;
    held_value& operator=(const held_value&) = delete;
    ~held_value() { record.releaseGroup(); }
    res_u* get() { return reinterpret_cast<res_u*>(&record); }
    // Replaces the value by a deep copy of the source.
    void set(const res_u* source) {
        // The record is zeroed between release and copy so that rescpy does not start from
        // pointers into the released group. The source must not be this record, which is emptied
        // before the source is read.
        record.releaseGroup();
        std::memset(static_cast<void*>(&record), 0, sizeof record);
        rescpy(get(), source);
    }
    tvl::result record{};
};

// The status of an input start: ACK_ZPCD stays, ACK_FIN2 becomes ACK_ZPCD, anything else
// ACK_ZSV1.
int input_start_status(stpg* state) {
    // Vstatus is applied first and then tested through p_cst, so the choice rests on the status
    // actually held by the state.
    setClientCurrentStatus(state, Vstatus, "picine");
    if (state->p_cst == ACK_ZPCD) return ACK_ZPCD;
    if (state->p_cst == ACK_FIN2) {
        setClientCurrentStatus(state, ACK_ZPCD, "picine ACK_FIN2");
        return ACK_ZPCD;
    }
    setClientCurrentStatus(state, ACK_ZSV1, "picine default");
    return ACK_ZSV1;
}

bool in_list(int c, std::initializer_list<int> codes) {
    for (const int k : codes)
        if (k == c) return true;
    return false;
}

void returns(int code) {
    if (code > 0)
        tvl::log::trace(UI, "clientManageField returns %s", lgGetTxtFromAckCode(code));
    else
        tvl::log::trace(UI, "clientManageField returns %i", code);
}

// The cycle's pieces over one field: its zone, variable, element and the three values.
class field_cycle {
public:
    // Members are initialised in the order of their declaration, so zone_ must stay declared
    // before var_ and index_, which read it. The state must already have a current zone.
    explicit field_cycle(stpg* state)
        : s_(state), zone_(state->p_mkz), var_(zone_->var->var),
          index_{static_cast<int16_t>(zone_->mk_ind)} {}

    int run();

private:
    int read_into(res_u* value) {
        return get_value(var_, index_, 1, value) < 0 ? internal_error(__LINE__) : 0;
    }
    // Runs an event with V and assigns a changed V to the element.
    int event(int number) {
        // A positive return means that the event changed V. It is written to the variable at once,
        // so a later restore() reads back the event's value and not the one before it.
        const int changed = clientExecuteAction(s_, v_.get(), number, s_->p_evt);
        if (changed > 0 && assign(var_, index_, 1, v_.get()) < 0) return internal_error(__LINE__);
        return 0;
    }
    int reset_and_read() {
        // V is read back after the reset so that it matches the variable's cleared content.
        if (raz_var(var_, index_, 1) < 0) return internal_error(__LINE__);
        return read_into(v_.get());
    }
    int restore();
    int store();
    int finish();
    int ask();

    stpg* s_;
    mkzn* zone_;
    varan* var_;
    int16_t index_[1];
    // v_ is the working value, o_ the value on entry against which a modification is judged, and
    // shown_ the last value the client is taken to display.
    held_value v_, o_, shown_;
    int changed_ = 0, verify_ = 0;
};

// Drops the pending value by reading the variable again, which gives its old content or what an
// event assigned, and sends that to the client.
int field_cycle::restore() {
    const int st = read_into(v_.get());
    if (st < 0) return st;
    clientSendValue(s_, v_.get(), 1);
    return finish();
}

int field_cycle::store() {
    uint64_t holder = 0;
    unsigned char* at = recup_var(var_, index_, 1, 'w', &holder);
    // When no place to write is obtained, the cycle ends with the current status: nothing is
    // written and finish() is not run.
    if (at == nullptr) return static_cast<int>(s_->p_cst);
    const int st = rs2vad(at, holder, var_->type, var_->length, v_.get(),
                          Class[var_->class_index]->storage_flags);
    if (st < 0) return st;
    // The value is sent again only if it no longer equals what the client displays, for example
    // after an event changed it.
    if (values_differ(v_.get(), shown_.get())) clientSendValue(s_, v_.get(), 1);
    return finish();
}

int field_cycle::finish() {
    // Records the field being left, whose name fisa later copies to Vzonsor. With p_fvs set the
    // earlier name is kept.
    if (s_->p_fvs == 0) s_->p_zso = var_->name;
    const int st = clientAnalyzeZonsui(s_);
    if (st < 0) return st;
    // The status is read after the analysis because clientAnalyzeZonsui may just have set it to
    // ACK_CLIC.
    return static_cast<int>(s_->p_cst);
}

// One answer of the client (or of the source mask): the status, V converted, changed and verify.
int field_cycle::ask() {
    // A status left by a list window replaces the client's answer once: it is taken with its field
    // instance and cleared, no request is sent, and V stays as it is.
    if (PcstAfterLeftList != 0) {
        s_->p_mis = PistAfterLeftList;
        setClientCurrentStatus(s_, PcstAfterLeftList, "clientManageField PcstAfterLeftList");
        PcstAfterLeftList = 0;
    } else if (s_->p_fvs == 0) {
        // Cleared before the request so that the bits read below belong to this answer and not to
        // an earlier event.
        Vmkstat = 0;
        int st;
        if (s_->p_imk != 0) {
            st = gt_msk(s_, v_.get());
        } else {
            char request[EDIT_REQUEST_SIZE] = {};
            const int length = clientGetEditFieldRequest(s_, request, sizeof request);
            unsigned char answer[ANSWER_SIZE] = {};
            st = clientExecuteRequest(s_, reinterpret_cast<const unsigned char*>(request), length,
                                      v_.get(), &s_->p_mis, answer, sizeof answer);
        }
        if (st < 0) return st;
        // ACK_GRIS discards the answer's value: V returns to what was shown, and the status keeps
        // its earlier setting.
        if (st == ACK_GRIS) {
            v_.set(shown_.get());
        } else {
            setClientCurrentStatus(s_, st, "clientManageField (st != ACK_GRIS)");
            // The answer is converted to the variable's type before it becomes the shown value,
            // because values_differ treats different types as different.
            rsconv(v_.get(), typconv(static_cast<int>(var_->type)));
            shown_.set(v_.get());
        }
        changed_ = Vmkstat & MKSTAT_CHANGED;
        verify_ = Vmkstat & 3;
    }
    return 0;
}

// Carries one visit through: opening event, format, initialisation, then either a display-only
// exit or the loop of asking and checking. Returns the status p_cst or a negative error.
int field_cycle::run() {
    tvl::log::trace(UI,
                    "clientManageField field tab:%x position:%x  suite?:%x mk_mzn:%u mk_ind: %u",
                    static_cast<unsigned char>(zone_->ident[0]),
                    static_cast<unsigned char>(zone_->ident[1]),
                    static_cast<unsigned char>(zone_->ident[2]), static_cast<unsigned>(zone_->cell),
                    static_cast<unsigned>(zone_->mk_ind));
    // A new visit starts from ACK_ZSV1, and the categories are recomputed at once so that those of
    // the previous field do not steer this one.
    if (s_->p_fvs == 0 && s_->p_cst != ACK_ZPC2) {
        setClientCurrentStatus(s_, ACK_ZSV1,
                               "clientManageField ((pc->p_fvs == 0) && (pc->p_cst != ACK_ZPC2))");
        recategorise(s_);
    }
    if (!action_map_bit(s_, zone_)) {
        tvl::log::trace(UI, "clientManageField bad zone");
        return static_cast<int>(s_->p_cst);
    }
    int st = read_into(v_.get());
    if (st < 0) return st;
    o_.set(v_.get());
    bool noinput = s_->p_faf != 0;
    bool erase = false;
    // A verdict of 1 from AZ_EVT turns the visit into an erasure, and another non-zero value
    // leaves before the format is worked out. In erase mode the event is not run.
    if (s_->p_fef == 0) {
        if ((st = event(AZ_EVT)) < 0) return st;
        if (Vmkstat == MKSTAT_RESET) {
            erase = noinput = true;
        } else if (Vmkstat != 0) {
            return static_cast<int>(s_->p_cst);
        }
    } else {
        erase = true;
    }
    char format[FORMAT_TEXT] = {}, options[FORMAT_TEXT] = {};
    const int text_changed = con_for(s_, zone_, format, options);
    if (text_changed < 0) return text_changed;
    tvl::log::trace(UI, "clientManageField format:%s", format);
    // Comes before a value is sent, so the client receives what the initialisation event put in V.
    clientInitializeField(s_, v_.get(), s_->p_evt);
    // The client is told of a format only when con_for reports a change and the zone has a kind.
    // Options "c" with format "99" are sent as "c:99".
    if (text_changed > 0 && zone_->kind != 0) {
        const std::string sent = std::string(options) + ":" + format;
        tvl::log::trace(UI, "clientManageField send format:%s", sent.c_str());
        s_mis identity{};
        clientGetFieldInstance(s_->p_mkp->slot, zone_, s_->p_tbl, s_->p_fkl, &identity);
        modfor(&identity, sent.c_str());
    }
    // Erasing resets the variable itself and not just the display. Otherwise any one of these
    // makes the field display-only: an option P or p, a clear input bit, or a clear pass bit while
    // p_stm is 0.
    if (erase) {
        tvl::log::trace(UI, "Cas en effacement - Raz et fin");
        if ((st = reset_and_read()) < 0) return st;
        noinput = true;
    } else if (std::strpbrk(options, "Pp") != nullptr || !map_bit(s_, MAP_INPUT, zone_) ||
               (!map_bit(s_, MAP_PASS, zone_) && s_->p_stm == 0)) {
        noinput = true;
    }
    // No value is sent for such a field, but Vzonsui is still analysed because an event above may
    // have named another field.
    if (never_asked(format) || zone_->ident[0] == 0) {
        st = clientAnalyzeZonsui(s_);
        return st < 0 ? st : static_cast<int>(s_->p_cst);
    }
    // Runs only when input is expected, yet the Vmkstat it leaves can still turn the visit into a
    // display at the test below.
    if (!noinput && (st = event(AI_EVT)) < 0) return st;
    if (std::strchr(options, 'c') != nullptr) {
        s_mis identity{};
        clientGetFieldInstance(s_->p_mkp->slot, zone_, s_->p_tbl, s_->p_fkl, &identity);
        sndpcl(&identity);
        s_->p_clr = static_cast<uint32_t>(Pcolor);
    } else {
        s_->p_clr = 0;
    }
    if (noinput || Vmkstat != 0) {
        tvl::log::trace(UI, "clientManageField Affzo and similar instructions");
        // Verdict 1 resets the variable before it is shown, and verdict 2 sends nothing.
        if (Vmkstat == MKSTAT_RESET && (st = reset_and_read()) < 0) return st;
        if (Vmkstat != MKSTAT_STAY) {
            // Erasing on a newer client sends an empty value and leaves the field marked unshown.
            const bool empty = erase && getProtocolVersion(Tcomid) > 2;
            if (empty) {
                tvl::result none{};
                clientSendValue(s_, reinterpret_cast<res_u*>(&none), 0);
                chav(MAP_SENT, zone_->var, zone_->mk_ind, 0);
            } else {
                clientSendValue(s_, v_.get(), 0);
            }
        }
        return static_cast<int>(s_->p_cst);
    }
    verify_ = 0;
    // Each pass sends V, asks and checks. An accepted or cancelled value returns from inside the
    // loop, while a refused one is asked again unless the user is going back or a source mask
    // supplies the values.
    for (;;) {
        changed_ = 0;
        clientSendValue(s_, v_.get(), 0);
        shown_.set(v_.get());
        tvl::log::trace(UI, "clientManageField before data PcstAfterLeftList:%i",
                        PcstAfterLeftList);
        if ((st = ask()) < 0) return st;
        recategorise(s_);
        // With the pass bit clear, the answer skips the control and modification events and goes
        // straight to the decision after the loop.
        if (!map_bit(s_, MAP_PASS, zone_)) break;
        // An answer that moves elsewhere without a changed flag is compared with the value on
        // entry. If they are equal, a jump also receives REMONT, which makes the code below skip
        // CZ_EVT and PZ_EVT.
        if (changed_ == 0 && ((s_->p_cat & REMONT) != 0 ||
                              ((s_->p_cat & SAUTZN) != 0 && s_->p_mkp->entered != 0))) {
            changed_ = values_differ(v_.get(), o_.get()) ? 1 : 0;
            if (changed_ == 0 && (s_->p_cat & REMONT) == 0) s_->p_cat |= REMONT;
        }
        // A status without VALZON cancels the entry before its events run. A TYP_CLBFILE variable
        // still goes through them and is restored at the end.
        if ((s_->p_cat & VALZON) == 0 && var_->type != TYP_CLBFILE) return restore();
        if (verify_ == 0) {
            // The events of an answer: control, after zone, the modification check and event.
            const auto after = [&] {
                verify_ = Vmkstat & 3;
                // A changed flag already set is kept, so a later event cannot withdraw it.
                if (changed_ == 0) changed_ = Vmkstat & MKSTAT_CHANGED;
            };
            // Going back unchanged leads straight to the comparison. Otherwise CZ_EVT and then
            // PZ_EVT run, the second only if the first left verdict 0, and an entry still
            // unflagged after both is compared as well.
            bool check = changed_ == 0 && (s_->p_cat & REMONT) != 0;
            bool modified = false;
            if (!check) {
                if ((st = event(CZ_EVT)) < 0) return st;
                after();
                if (verify_ == 0) {
                    check = changed_ == 0 && (s_->p_cat & REMONT) != 0;
                    if (!check) {
                        if ((st = event(PZ_EVT)) < 0) return st;
                        after();
                        if (verify_ == 0) {
                            modified = changed_ != 0;
                            check = !modified;
                        }
                    }
                }
            }
            if (verify_ == 0) {
                if (check) {
                    // The comparison uses the value on entry, so retyping the old value counts as
                    // no modification when no changed flag was raised.
                    changed_ = values_differ(v_.get(), o_.get()) ? 1 : 0;
                    modified = changed_ != 0;
                }
                if (modified) {
                    // The slot's setzok mark and the table's t_entered are withdrawn before
                    // MD_EVT, so the event runs with both already cleared.
                    setzok(s_->p_mkp->slot, 0);
                    if (s_->p_tbl != nullptr) s_->p_tbl->t_entered = 0;
                    if ((st = event(MD_EVT)) < 0) return st;
                }
                verify_ = Vmkstat & 3;
                if (verify_ == 0) return (s_->p_cat & VALZON) != 0 ? store() : restore();
            }
        }
        // End of the pass: a verify status from the answer or an event.
        if (s_->p_imk != 0) {
            // Asking again would read the same source variable, so a refused value ends the input
            // with ACK_FIN2 instead of repeating the loop.
            setClientCurrentStatus(s_, ACK_FIN2, "clientManageField (pc->p_imk != 0)");
            recategorise(s_);
            break;
        }
        // p_fvs must be 0 for the next ask() to query the client, and the jump target of the
        // refused answer is dropped.
        s_->p_fvs = 0;
        s_->p_stz = 0;
        if (verify_ == MKSTAT_STATUS) {
            // Verdict 3 imposes Vstatus as the answer's status, so the categories are recomputed
            // before choosing between store and restore.
            setClientCurrentStatus(s_, Vstatus, "clientManageField (fVerify == 3)");
            recategorise(s_);
            return (s_->p_cat & VALZON) != 0 ? store() : restore();
        }
        // A refused value does not hold back a user who is going back: the test after the loop
        // restores the old one.
        if ((s_->p_cat & REMONT) != 0) break;
    }
    if ((s_->p_cat & VALZON) == 0 || ((s_->p_cat & REMONT) != 0 && verify_ != 0))
        return restore();
    return store();
}

int manage_field(stpg* state) {
    return catch_data_entry("clientManageField", [&] {
        // The cycle lives inside the wrapped call, so its three values are released both on return
        // and when an exception unwinds it.
        field_cycle cycle(state);
        return cycle.run();
    });
}

// The field the expression designates among the fields of the masks of the page's input box (the
// page alone when it is in no box), then among the box's list windows.
int find_named(stpg* state, grctx* compiled, int root, s_mis* identity) {
    s_exp* reference = exp_at(compiled, root, "analyseZonsui");
    if (reference == nullptr) return -Vstat1;
    unsigned class_reference = 0, identifier = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    const int count = varexp_info(compiled, reference, &class_reference, &identifier, indexes);
    if (count < 0) return count;
    int kind = 0;
    const char* abbreviation = nullptr;
    const char* name = nullptr;
    char buffer[3] = {};
    int st = var_id(compiled, static_cast<int>(class_reference), static_cast<int>(identifier),
                    &kind, &abbreviation, &name, buffer);
    if (st < 0) return st;
    if (count > 1) return err_tvl(8, "Incorrect index %s", name);
    const mkpg* page = state->p_mkp;
    int masks[BOX_MASKS] = {};
    int n = 0;
    while (n < BOX_MASKS && (masks[n] = getboxon(page->box, n)) != 0) ++n;
    if (n == 0) masks[n++] = page->slot;
    // A class named must be one of those masks, and only its fields are looked at.
    if (kind != 0) {
        // Only a class of MASK_KIND with an abbreviation is looked up. Any other class gives 0 and
        // ends as an unknown variable.
        const int named = kind == MASK_KIND && abbreviation != nullptr ? mk_num(abbreviation, 1) : 0;
        if (named <= 0 || std::find(masks, masks + n, named) == masks + n)
            return err_tvl(6, "Non-existent variable %s", name);
        masks[0] = named;
        n = 1;
    }
    const int line = count == 1 ? indexes[0] : 0;
    // The first mask that answers non-zero decides, errors included, so the order of the masks
    // settles which of two fields of the same name is found.
    for (int i = 0; i < n; ++i)
        if (st = istznm_o(masks[i], name, line, identity, nullptr, 0); st != 0) return st;
    // An indexed name is not looked for among the list windows and is reported as not found.
    if (line != 0) return 0;
    // No field of that name: a list window of the box may carry it.
    s_wsl* list = nullptr;
    return gtbtlb(page->box, name, &list) != 0 ? gtwslist(list, identity) : 0;
}

}  // namespace

int PcstAfterLeftList = 0;
s_mis PistAfterLeftList{};

// The whole state is wiped first, so a caller must set the current zone, table and source mask
// after this call.
int picine(stpg* state, mkpg* page, int mode) {
    *state = stpg{};
    state->p_mkp = page;
    state->p_fef = (mode & MODE_ERASE) != 0 ? 1 : 0;
    state->p_fkl = (mode & MODE_NO_ACTION) != 0 ? 1 : 0;
    if ((mode & MODE_DISPLAY) != 0) {
        state->p_faf = 1;
        return setClientCurrentStatus(state, ACK_ZSV1, "picine else");
    }
    state->p_faf = 0;
    const int previous = static_cast<int>(state->p_cst);
    input_start_status(state);
    return previous;
}

void fisa(stpg* state) {
    Vzonsui[0] = 0;
    // With a source mask, Vmkstat is left as it was.
    if (state->p_imk == 0) Vmkstat = 0;
    if (state->p_zso != nullptr)
        std::snprintf(Vzonsor, sizeof Vzonsor, "%.64s", state->p_zso);
    else
        Vzonsor[0] = 0;
}

// Rebuilds p_cat entirely, so a REMONT bit that run() added by hand is lost here unless the status
// gives it again.
unsigned recategorise(stpg* state) { return state->p_cat = clientGetCategoryStatus(state); }

// This is more than a query: for a jump it also records the target in p_stz and, when known, in
// p_stl and p_stc.
unsigned clientGetCategoryStatus(stpg* state) {
    const int c = static_cast<int>(state->p_cst);
    unsigned valzon = 1, finmsk = 0, remont = 0, sautzn = 0;
    // Dropping the value and ending the page are separate decisions: 5 drops the value only, 4
    // ends the page but keeps it, and 6 does both.
    if (in_list(c, {5, 6, 7, 27, 28, 36, 37, 42, 44, 45, 48, 49, 91}) || (c >= 94 && c <= 99) ||
        (c & 0x100) != 0)
        valzon = 0;
    if (in_list(c, {4, 6, 7, 27, 28, 29, 36, 37, 42, 44, 45, 48, 49}) || (c >= 91 && c <= 99) ||
        c > 200)
        finmsk = FINMSK;
    if (c == ACK_ZPCD || c == ACK_ZPC2) remont = REMONT;
    if (in_list(c, {20, 21, 26, 71, 75})) {
        const int slot = state->p_mkp->slot;
        field_stop stop{};
        const int z = clientIsFieldInCurrentPage(slot, &state->p_mis)
                          ? clientGetFieldIdentifier(slot, &state->p_mis, &stop)
                          : 0;
        if (z != 0) {
            state->p_stz = z;
            if (stop.line != 0 || stop.column != 0) {
                state->p_stl = stop.line;
                state->p_stc = stop.column;
            }
            sautzn = SAUTZN;
            // Outside a table, a target numbered at or before p_nuz counts as going back: with
            // p_nuz at 5, fields 3 and 5 set REMONT and field 7 does not.
            if (z > 0 && z <= state->p_nuz && state->p_tbl == nullptr) remont = REMONT;
        } else {
            // A field of another page or object: the page input ends there, the value kept
            // unless the click went to a list window of the page's own box.
            finmsk = FINMSK;
            sautzn = SAUTZN;
            remont = 0;
            valzon = iswslist(state->p_mkp->box, &state->p_mis, nullptr) != 0 ? 0 : 1;
        }
    }
    tvl::log::trace(UI, "clientGetCategoryStatus(%s) VALZON:%d - FINMSK:%d - REMONT:%d - SAUTZN:%d",
                    lgGetTxtFromAckCode(c), valzon, finmsk, remont, sautzn);
    return valzon | finmsk | remont | sautzn;
}

int clientManageField(stpg* state) {
    const int r = manage_field(state);
    returns(r);
    return r;
}

void clientInitializeField(stpg* state, res_u* value, char* table) {
    mkzn* zone = state->p_mkz;
    const bool due = map_bit(state, MAP_RESET, zone);
    tvl::log::trace(UI, "clientInitializeField ia->p_fef:%i ia->p_frl:%i divinf:%i", state->p_fef,
                    state->p_frl, due ? 1 : 0);
    if (state->p_fef != 0 || state->p_frl != 0 || !due) return;
    if (clientExecuteAction(state, value, IZ_EVT, table) > 0) {
        int16_t index[] = {zone->mk_ind};
        if (assign(zone->var->var, index, 1, value) < 0) raz_err();
    }
    // The mark is cleared even if the event changed nothing or the assignment failed, so the event
    // waits until the mark is set again. The early return above leaves it set.
    chav(MAP_RESET, zone->var, zone->mk_ind, 0);
}

// Answers in place of the client from the variable of the same name in the source mask. V is
// replaced only if that variable is found and fin_nv gives 0 for it; otherwise it keeps its value,
// and ACK_ZSV1 is still returned.
int gt_msk(stpg* state, res_u* value) {
    Vmkstat = 0;
    const mkzn* zone = state->p_mkz;
    const int line = state->p_tbl != nullptr ? 0 : zone->mk_ind;
    varan* source = nullptr;
    if (test_var(state->p_imk, zone->var->var->name, &source) > 0 && source != nullptr) {
        const int page = rcl_mk(state->p_imk);
        if (page >= 1 && page <= MASK_PAGES && fin_nv(page, source->name, line, MAP_RESET) == 0) {
            int16_t index[] = {static_cast<int16_t>(line)};
            tvl::result read{};
            const int st = get_value(source, index, 1, reinterpret_cast<res_u*>(&read));
            if (st < 0) {
                read.releaseGroup();
                return st;
            }
            reinterpret_cast<tvl::result*>(value)->releaseGroup();
            std::memset(static_cast<void*>(value), 0, sizeof *value);
            rescpy(value, reinterpret_cast<res_u*>(&read));
            read.releaseGroup();
        }
        raz_err();
    }
    return ACK_ZSV1;
}

void setmksysvar(stpg* state) {
    Vstatus = static_cast<int16_t>(state->p_cst);
    const mkzn* zone = state->p_mkz;
    if (zone != nullptr) {
        Vindice = zone->mk_ind;
        std::snprintf(Vzoncou, sizeof Vzoncou, "%.64s", zone->var->var->name);
    } else {
        Vindice = 0;
        std::memset(Vzoncou, 0, sizeof Vzoncou);
    }
    if (const mktbl* table = state->p_tbl; table != nullptr) {
        // A table line of 0 is published as 1. Without a table, Vnolign and Vnolign1 keep their
        // earlier values.
        Vnolign = table->t_lig != 0 ? table->t_lig : 1;
        Vnolign1 = table->t_end;
        tvl::log::trace(UI, "setmksysvar Vzoncou:%s Vindice:%u Vnolign:%u Vnolign1:%u", Vzoncou,
                        static_cast<unsigned>(Vindice), static_cast<unsigned>(Vnolign),
                        static_cast<unsigned>(Vnolign1));
    } else {
        tvl::log::trace(UI, "setmksysvar Vzoncou:%s Vindice:%u", Vzoncou,
                        static_cast<unsigned>(Vindice));
    }
}

// Compiles the text in a memory group of its own and looks up the field it designates. A positive
// result means that identity was filled, 0 that nothing matched.
int analyseZonsui(stpg* state, const char* text, s_mis* identity) {
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "analyseZonsui");
    if (group == 0) return -Vstat1;
    grctx compiled{};
    int st = init_pt_exp(&compiled, group);
    if (st >= 0) st = valpin(&compiled);
    char expression[ZONSUI_LENGTH + 2] = {};
    std::snprintf(expression, sizeof expression, "@%.255s", text);
    // A failure in an earlier step is carried through root and skips the remaining ones, so the
    // group is still freed below.
    const int root = st >= 0 ? an_expr(&compiled, expression) : st;
    st = root < 0 ? root : find_named(state, &compiled, root, identity);
    tvg_free(group);
    return st;
}

int clientAnalyzeZonsui(stpg* state) {
    tvl::log::trace(UI, "clientAnalyzeZonsui(Vzonsui:%s)", Vzonsui);
    if (Vzonsui[0] == 0) return 0;
    int r = analyseZonsui(state, Vzonsui, &state->p_mis);
    if (r > 0) {
        // A field named in Vzonsui is treated as a click on it: p_mis already holds its instance,
        // and the categories are recomputed to find the jump.
        setClientCurrentStatus(state, ACK_CLIC, "clientAnalyzeZonsui");
        recategorise(state);
        const int slot = state->p_mkp->slot;
        if (clientIsFieldInCurrentPage(slot, &state->p_mis)) {
            field_stop stop{};
            r = clientGetFieldIdentifier(slot, &state->p_mis, &stop);
        }
    }
    // The request is consumed even when it failed, so it does not act again on the next field.
    Vzonsui[0] = 0;
    return r;
}

int sai_tab(mktbl* table, int) {
    stpg state{};
    // Pages are numbered from 1 to MASK_PAGES. A missing table or a number outside that range
    // leaves the state without a page.
    state.p_mkp = table != nullptr && table->page >= 1 && table->page <= MASK_PAGES
                      ? &Pg[table->page]
                      : nullptr;
    // Must precede the write to Vstatus below, because the starting status is worked out from its
    // old value.
    const int code = input_start_status(&state);
    Vzonsui[0] = 0;
    Vmkstat = 0;
    Vzonsor[0] = 0;
    // No zone is current in a table step: its name is cleared, as everywhere without one.
    std::memset(Vzoncou, 0, sizeof Vzoncou);
    Vstatus = static_cast<int16_t>(code);
    return code;
}

// Returns the current page's name, or an empty text without a page. A text buffer is allocated
// only if the result has none, and at most 255 bytes are copied.
int maskcou_f(res_u* result, grctx*, s_exp*) {
    const char* name = Cpg != nullptr ? Cpg->name : "";
    if (result->vsu == nullptr) {
        const int st = resultAllocateVsu(result, 255, "chaine variable, maskcou_f");
        if (st < 0) return st;
    }
    result->type = TYP_CLBFILE;
    const int st = resultCopyStringUtf(result, std::string_view(name, strnlen(name, 255)));
    return st < 0 ? -Vstat1 : 0;
}
