#include "ui/ceputi.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "comm/sysvar.h"
#include "eval/calc.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "interp/arrays.h"
#include "interp/keys.h"
#include "interp/progerr.h"
#include "interp/treatment.h"
#include "ui/dataentry.h"
#include "ui/inpfmt.h"
#include "ui/lgtrace.h"
#include "ui/mkges.h"
#include "ui/sapvars.h"
#include "values/convert.h"
#include "values/result.h"

namespace {

using tvl::log::GENERAL;
using tvl::log::UI;

constexpr const char* SOURCE = "src/ceputi";
constexpr int ACK_LDMS = 50;  // the client wants the pop-up menu
constexpr int ACK_DABR = 38;  // a tree line opened
constexpr int ACK_SLRP = 45;  // a quick choice in a list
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

// The runner of a key action bound in the current or global action table.
int run_key_action(const char*, int code) { return tchact(nullptr, code); }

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
    int bind(res_u* value) {
        before_.emplace(value);
        const int st = accessZoncour(value, 0);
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

int run_action(res_u* value, action_runner runner, int code, const char* table) {
    tvl::log::trace(UI, "clientExecuteActionDataEntry(%s) - active:%u Vzoncou:%s Vindice:%u",
                    lgGetTxtFromEvt(code), static_cast<unsigned>(is_evt(nullptr, code)), Vzoncou,
                    static_cast<unsigned>(Vindice));
    saved_context saved = progSaveEnvironment();
    if (saved == nullptr) return internal_error(__LINE__, "clientExecuteActionDataEntry");
    action_scope scope(std::move(saved));
    int r = 0;
    if (value != nullptr && scope.bind(value) < 0)
        r = internal_error(__LINE__, "clientExecuteActionDataEntry");
    if (r >= 0) r = runner(table, code);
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
action_runner runner_for(int code) {
    char16_t label[118] = {};
    if (is_hky(code, nullptr, label) != 0) return run_key_action;
    return code >= 0 && code < SAI_SLOTS ? Sai_fn[code] : nullptr;
}

}  // namespace

int clientExecuteActionDataEntry(res_u* value, action_runner runner, int code, const char* table) {
    try {
        return run_action(value, runner, code, table);
    } catch (const PLUMEMException&) {
        return -Vstat1;
    } catch (const ERDEFException&) {
        return -Vstat1;
    } catch (const std::exception& e) {
        tvl::log::trace(GENERAL, "Exception '%s' raised in function %s (line %d)", e.what(),
                        "clientExecuteActionDataEntry", 329);
        return -Vstat1;
    }
}

int gt_inp(const unsigned char* request, int length, res_u* value, s_mis* field,
           unsigned char* answer, int size) {
    tvl::log::trace(UI, "clientExecuteRequest");
    Vmkstat = 0;
    const std::vector<unsigned char> saved_blob = blob_bytes(value);
    int c;
    for (;;) {
        // The pop-up menu context belongs to an event table: without one none is sent, before
        // protocol version 2 as after a menu request.
        c = clientDataEntry(request, length, value, field, answer, size);
        if (c == ACK_LDMS) {
            tvl::log::trace(UI, "clientExecuteRequest => popup");
            continue;
        }
        // A list choice or an opened tree line outside any list window of a box ends the request
        // as it is.
        if (c == ACK_SLRP || c == ACK_DABR) {
            tvl::log::trace(UI, "clientExecuteRequest => left list");
            break;
        }
        if (c > 255 || c < 0) break;
        tvl::log::trace(UI, "clientExecuteRequest => other");
        if (const action_runner runner = runner_for(c); runner != nullptr) {
            if (size > 5 && (answer[0] << 8 | answer[1]) > 3)
                Vstat1 = static_cast<int16_t>(answer[4] << 8 | answer[5]);
            clientExecuteActionDataEntry(value, runner, c, nullptr);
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

int con_for(mkzn* zone, char* format, char* options) {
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
