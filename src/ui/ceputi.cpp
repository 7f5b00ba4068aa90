#include "ui/ceputi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "comm/request.h"
#include "comm/sysvar.h"
#include "eval/calc.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "interp/arrays.h"
#include "interp/keys.h"
#include "interp/progerr.h"
#include "interp/treatment.h"
#include "ui/dataentry.h"
#include "ui/inpmsk.h"
#include "ui/listwin.h"
#include "ui/inpfmt.h"
#include "ui/lgtrace.h"
#include "ui/cepage.h"
#include "ui/mkaccess.h"
#include "ui/mkfield.h"
#include "ui/mkges.h"
#include "ui/mkgrid.h"
#include "ui/mklook.h"
#include "ui/mkmaps.h"
#include "ui/pageinput.h"
#include "ui/sapvars.h"
#include "comm/varaccess.h"
#include "tables/keyval.h"
#include "values/convert.h"
#include "values/varan.h"
#include "values/result.h"

namespace {

using tvl::log::UI;

constexpr const char* SOURCE = "src/ceputi";
// A key action leaves a code to return as this plus the code.
constexpr int MKSTAT_CODE = 1024;
// Set in mkstat when the request changed a blob value.
constexpr int MKSTAT_BLOB_CHANGED = 4;

int internal_error(int line, const char* function) {
    return err_tvl(26, "%s:%d.%s", SOURCE, line, function);
}

// The bytes of a blob value (its 4-byte big-endian count, then the bytes), empty without any.
std::vector<unsigned char> blob_bytes(const res_u* v) {
    if (v == nullptr || v->type != TYP_BLBFILE || v->blob == nullptr) return {};
    const unsigned char* b = v->blob;
    const uint32_t n = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    return std::vector<unsigned char>(b, b + 4 + n);
}

// An input's event table is an action block; none without an input state.
s_act* actions(const char* table) { return reinterpret_cast<s_act*>(const_cast<char*>(table)); }

// The runner of a key action bound in the input's, the current or the global action table.
int run_key_action(const char* table, int code) { return tchact(actions(table), code); }
// The runner of a zone event.
int run_event(const char* table, int event) { return ex_evt(actions(table), event); }

// The current table's fields that a key action may move, put back after it.
struct table_fields {
    explicit table_fields(mktbl* table) : t(table) {
        if (t == nullptr) return;
        line = t->t_lig;
        column = t->t_col;
        action = t->t_act;
        entered = t->t_entered;
        t->t_act = t->t_lig;
    }
    table_fields(const table_fields&) = delete;
    table_fields& operator=(const table_fields&) = delete;
    ~table_fields() {
        if (t == nullptr) return;
        t->t_lig = line;
        t->t_col = column;
        t->t_act = action;
        t->t_entered = entered;
    }
    mktbl* t;
    int16_t line = 0, action = 0;
    uint8_t column = 0, entered = 0;
};

// Whether the value is read-only for the code: the state's field is passed over (map 2 clear).
int read_only(const stpg* state) {
    if (state == nullptr || state->p_mkz == nullptr || state->p_mkp == nullptr) return 0;
    const mkpg* page = state->p_mkp;
    if (page->maps == nullptr) return 0;
    return sp_div(page->maps + 2 * page->map_size, state->p_mkz->var, state->p_mkz->mk_ind) == 0
               ? 1
               : 0;
}

// A deep copy of a value, its storage released with it.
struct value_copy {
    explicit value_copy(const res_u* source) : record(source) {}
    value_copy(const value_copy&) = delete;
    value_copy& operator=(const value_copy&) = delete;
    ~value_copy() { record.releaseGroup(); }
    res_u* get() { return reinterpret_cast<res_u*>(&record); }
    tvl::result record;
};

// What a run of Tovrel code around a value changes and gives back on every exit, a thrown one
// included: the program context, the value bound as the current field, and the copy of the value
// from before the run.
class action_scope {
public:
    explicit action_scope(saved_context saved) : saved_(std::move(saved)) {}
    action_scope(const action_scope&) = delete;
    action_scope& operator=(const action_scope&) = delete;
    ~action_scope() { restore(); }

    // Keeps a copy of the value and makes the value the current field: 0 or the failure.
    int bind(res_u* value, int read_only) {
        before_.emplace(value);
        const int st = accessZoncour(value, read_only);
        bound_ = st >= 0;
        return st;
    }
    // Takes the current field back and restores the program context, once: 0 or the first
    // failure.
    int restore() {
        int st = 0;
        if (bound_) {
            bound_ = false;
            st = accessZoncour(nullptr, 0);
        }
        if (saved_ != nullptr) {
            const int loaded = progLoadEnvironment(saved_.get());
            saved_.reset();
            if (loaded < 0 && st >= 0) st = loaded;
        }
        return st;
    }
    res_u* before() { return before_ ? before_->get() : nullptr; }

private:
    saved_context saved_;
    bool bound_ = false;
    std::optional<value_copy> before_;
};

int run_action(stpg* state, res_u* value, action_runner runner, int code, const char* table) {
    tvl::log::trace(UI, "clientExecuteActionDataEntry(%s) - active:%u Vzoncou:%s Vindice:%u",
                    lgGetTxtFromEvt(code), static_cast<unsigned>(is_evt(actions(table), code)), Vzoncou,
                    static_cast<unsigned>(Vindice));
    saved_context saved = progSaveEnvironment();
    if (saved == nullptr) return internal_error(__LINE__, "clientExecuteActionDataEntry");
    action_scope scope(std::move(saved));
    int r = 0;
    if (value != nullptr && scope.bind(value, read_only(state)) < 0)
        r = internal_error(__LINE__, "clientExecuteActionDataEntry");
    if (r >= 0) {
        if (state != nullptr) setmksysvar(state);
        table_fields kept(state != nullptr ? state->p_tbl : nullptr);
        r = runner(table, code);
    }
    const int restored = scope.restore();
    if (restored < 0 && r >= 0) r = restored;
    if (r < 0) {
        internal_error(__LINE__, "clientExecuteActionDataEntry");
        return r;
    }
    r = 0;
    if (value != nullptr) {
        value_copy now(value);
        res_u* old_value = scope.before();
        bool changed = old_value->type != now.record.type;
        // Two values compare only when both are there.
        if (!changed && now.record.type != 0) {
            int order = 0;
            changed = cmp_exp(old_value, now.get(), &order) >= 0 && order != 0;
        }
        if (changed) {
            r = 1;
            tvl::log::trace(UI, "The value of Zoncour was changed");
            tvl::log::trace(UI, " Zoncour old value:%s", logVariable(old_value));
            tvl::log::trace(UI, " Zoncour new value:%s", logVariable(value));
        }
    }
    tvl::log::trace(UI, "clientExecuteActionDataEntry returns %i Vmkstat: %u", r,
                    static_cast<unsigned>(Vmkstat));
    return r;
}

// The code's action: a key action bound for the code, else the engine's special key; none when
// neither is there.
action_runner runner_for(int code, const char* table) {
    char16_t label[118] = {};
    if (is_hky(code, actions(table), label) != 0) return run_key_action;
    return code >= 0 && code < SAI_SLOTS ? Sai_fn[code] : nullptr;
}

}  // namespace

int clientExecuteActionDataEntry(stpg* state, res_u* value, action_runner runner, int code,
                                 const char* table) {
    return catch_data_entry("clientExecuteActionDataEntry",
                            [&] { return run_action(state, value, runner, code, table); });
}

int clientExecuteAction(stpg* state, res_u* value, int event, const char* table) {
    Vmkstat = 0;
    const int defined = is_evt(actions(table), event);
    const int no_action = state != nullptr ? state->p_fkl : 0;
    if (no_action != 0 || defined == 0) {
        tvl::log::trace(UI, "clientExecuteAction %s p_fkl:%u isEvent:%i => action ignored",
                        lgGetTxtFromEvt(event), static_cast<unsigned>(no_action), defined);
        return 0;
    }
    tvl::log::trace(UI, "clientExecuteAction %s => clientExecuteActionDataEntry",
                    lgGetTxtFromEvt(event));
    const int r = clientExecuteActionDataEntry(state, value, run_event, event, table);
    if (r >= 0) return r;
    imp_erpr(-r, nullptr, 0);
    raz_err();
    return 0;
}

int clientExecuteRequest(stpg* state, const unsigned char* request, int length, res_u* value,
                         s_mis* field, unsigned char* answer, int size) {
    tvl::log::trace(UI, "clientExecuteRequest");
    Vmkstat = 0;
    const std::vector<unsigned char> saved_blob = blob_bytes(value);
    const char* table = nullptr;
    if (state != nullptr) {
        table = state->p_evt;
        state->p_fby = 1;
    }
    int c;
    for (;;) {
        // Old clients get the context menu before each exchange; newer ones ask for it.
        if (getProtocolVersion(Tcomid) < 2) envpopup(actions(table));
        c = clientDataEntry(request, length, value, field, answer, size);
        if (c == ACK_LDMS) {
            tvl::log::trace(UI, "clientExecuteRequest => popup");
            envpopup(actions(table));
            continue;
        }
        // A list choice or an opened tree line on the page's own box (or without an input): on
        // a list window of the box an opened node gets its children and the input goes on, a
        // choice is loaded back and makes the list the current left list; the request ends with
        // the code as it is.
        if ((c == ACK_SLRP || c == ACK_DABR) &&
            (state == nullptr ||
             static_cast<unsigned char>(field->text[0]) == state->p_mkp->box)) {
            tvl::log::trace(UI, "clientExecuteRequest => left list");
            s_wsl* list = nullptr;
            if (size < 2 || iswslist(static_cast<unsigned char>(field->text[0]), field, &list) == 0)
                break;
            const int n = answer_length(answer, size);
            if (c == ACK_DABR) {
                unsigned char node[KEY_VALUE_MAX] = {};
                std::memcpy(node, answer + 2, static_cast<size_t>(std::min(n, KEY_VALUE_MAX)));
                int room = KEY_VALUE_MAX;
                if (const int st = ldwsel(list, 0, 0, nullptr, 0, node, &room); st < 0) {
                    c = st;
                    break;
                }
                continue;
            }
            if (const int st = ld_llb(list, 0, answer + 2, n); st < 0) {
                c = st;
                break;
            }
            setlbcou(list->name);
            break;
        }
        if (c > 255 || c < 0) break;
        tvl::log::trace(UI, "clientExecuteRequest => other");
        if (const action_runner runner = runner_for(c, table); runner != nullptr) {
            if (size > 5 && (answer[0] << 8 | answer[1]) > 3)
                Vstat1 = static_cast<int16_t>(answer[4] << 8 | answer[5]);
            if (clientExecuteActionDataEntry(state, value, runner, c, table) > 0 &&
                state != nullptr)
                clientSendValue(state, value, 1);
            if (Vmkstat >= MKSTAT_CODE) {
                c = Vmkstat - MKSTAT_CODE;
                tvl::log::trace(UI, "clientExecuteRequest Vmkstat:%u",
                                static_cast<unsigned>(Vmkstat));
            }
        }
        if (c != ACK_BCLE) break;
    }
    if (value != nullptr && value->type == TYP_BLBFILE && blob_bytes(value) != saved_blob)
        Vmkstat |= MKSTAT_BLOB_CHANGED;
    if (c > 0)
        tvl::log::trace(UI, "clientExecuteRequest returns %s Vmkstat:%u", lgGetTxtFromAckCode(c),
                        static_cast<unsigned>(Vmkstat));
    else
        tvl::log::trace(UI, "clientExecuteRequest fails with %i Vmkstat:%u", c,
                        static_cast<unsigned>(Vmkstat));
    return c;
}

int gt_inp(const unsigned char* request, int length, res_u* value, s_mis* field,
           unsigned char* answer, int size) {
    return clientExecuteRequest(nullptr, request, length, value, field, answer, size);
}

int con_for(stpg* state, mkzn* zone, char* format, char* options) {
    format[0] = options[0] = 0;
    if (zone == nullptr || zone->var == nullptr || zone->var->var == nullptr ||
        zone->text == nullptr || zone->page < 1 || zone->page > MASK_PAGES)
        return err_tvl(26, "con_for");
    grctx* program = &Pg[zone->page].program;
    const s_exp* node = mk_cell(program, zone->cell);
    const s_exp* description = node != nullptr ? mk_cell(program, node->header) : nullptr;
    char text[FORMAT_TEXT] = {};
    int changed = 0;
    if (description == nullptr || description->code == MK_CODED_COLUMN) {
        std::snprintf(text, sizeof text, "%.255s", zone->text);
    } else {
        if (state != nullptr) setmksysvar(state);
        const int st = str_ev(text, sizeof text, program, description->header);
        if (st < 0) {
            imp_erpr(-st, nullptr, 0);
            raz_err();
            text[0] = 0;
        }
        if (std::strncmp(text, zone->text, ZONE_TEXT_SIZE) != 0) {
            std::snprintf(zone->text, ZONE_TEXT_SIZE, "%s", text);
            changed = 1;
        }
    }
    if (text[0] == '-' || ((text[0] == '+' || text[0] == '/') && text[1] == '-')) {
        std::memcpy(format, text, sizeof text);
        return 0;
    }
    const varan* v = zone->var->var;
    sep_tf(options, format, text, static_cast<int>(v->type), v->length, nullptr);
    return changed;
}

void travam(mkpg* target, int variable, varan* source, int element) {
    if (variable < 1 || variable > target->var_count) return;
    varan* into = target->vars[variable - 1].var;
    int16_t index[] = {static_cast<int16_t>(element)};
    tvl::result value{};
    res_u* v = reinterpret_cast<res_u*>(&value);
    if (get_value(source, index, 1, v) < 0 || rsconv(v, typconv(static_cast<int>(into->type))) < 0 ||
        assign(into, index, 1, v) < 0)
        raz_err();
    value.releaseGroup();
}

int mastrans(int target, int source) {
    if (gr_msk(target) == 0 || gr_msk(source) == 0) return 0;
    mkpg& to = Pg[target];
    mkpg& from = Pg[source];
    const unsigned char* reset = from.maps + from.map_size;
    for (int k = 0; k < from.zone_count; ++k) {
        const mkzn& zone = from.zones[k];
        if (zone.var == nullptr || zone.var->var == nullptr) continue;
        varan* var = zone.var->var;
        const bool table = var->accessor == clientGridGetSetBottomPageVariable;
        const int element = table ? 0 : zone.mk_ind;
        if (sp_div(reset, zone.var, element) != 0) continue;
        const int n = nu_vam(target, var->name);
        if (n == 0) continue;
        travam(&to, n, var, element);
        if (!table || zone.mk_ind < 1 || zone.mk_ind > from.table_count) continue;
        const mktbl& t = from.tables[zone.mk_ind - 1];
        for (int c = 0; c < t.t_ncol; ++c) {
            const s_ctb& column = t.columns[c];
            if (column.var == nullptr || column.var->var == nullptr) continue;
            const int m = nu_vam(target, column.var->var->name);
            if (m == 0) continue;
            for (int line = 0; line < t.t_nls; ++line)
                if (sp_div(reset, column.var, line) == 0) travam(&to, m, column.var->var, line);
        }
    }
    return 0;
}

int flmvmk(varan* var, int element) {
    if (var == nullptr || var->accessor != io_mask) return 0;
    const int page = rcl_mk(var->class_index);
    if (page < 1 || page > MASK_PAGES) return err_tvl(26, "flmvmk %s", var->name);
    s_mkv* mkv = gt_mkv(page, var);
    if (mkv == nullptr) return Vstat1 != 0 ? -Vstat1 : err_tvl(26, "flmvmk %s", var->name);
    chav(1, mkv, element, 0);
    chav(3, mkv, element, 0);
    return 0;
}
