#include "interp/calls.h"

#include <array>
#include <cstring>
#include <memory>

#include "comm/classes.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "foundation/watch.h"
#include "interp/cells.h"
#include "interp/gosub.h"
#include "interp/keys.h"
#include "interp/lookup.h"
#include "interp/progctx.h"
#include "interp/subprog.h"
#include "interp/treatment.h"
#include "interp/uiservices.h"
#include "interp/value.h"
#include "store/exectrace.h"
#include "store/toktab.h"
#include "values/varan.h"

namespace {

constexpr int CODE_CALL = 99;
constexpr int RUN_KIND_CALL = 3;
// Call-stack frame of a validation on demand.
constexpr int FRAME_VALIDATION = 80;
// An argument passed by value.
constexpr int16_t BY_VALUE = 312;

// The text of an operand: an expression (is_expression) that must give a text, else a name of
// the program's name area (0: empty). Its length, or minus the error.
int operand_text(grctx* program, int operand, bool is_expression, const char* not_text,
                 char* out, int size) {
    out[0] = 0;
    if (operand == 0) return 0;
    if (!is_expression) {
        if (operand < 0 || operand >= static_cast<int>(program->gr_ide.gc_cmx))
            return err_tvl(26, "call_i: name %d out of range", operand);
        return tvlcopn(out, gt_cide(program, operand), size);
    }
    const int rc = text_of(program, operand, not_text, out, size);
    return rc < 0 ? rc : static_cast<int>(std::strlen(out));
}

// The running label a Call made for its callee, short enough for one copy of fixed size: it holds
// for the callee's program record at its address while it lives in the same memory group (a
// program's name never changes).
struct made_label {
    const grctx* target = nullptr;
    uint32_t group = 0;
    uint32_t length = 0;  // characters in text
    char text[64];
};

// The script names of the last Calls that named theirs by an ASCII text literal, by the Call's
// operand, with where the name led in the script cache and the name label (the operand of a
// name whose copy was whole) called with it last. An entry holds for the program record at
// its address only while that record lives in the same memory group (a reloaded or replaced
// program lives in a new group, and a group's id changes each time its slot is freed): a
// compiled program's literals never change.
struct known_script {
    const grctx* program = nullptr;
    uint32_t group = 0;
    int node = 0;
    script_hint hint;
    int label_operand = 0;
    int label_length = 0;
    made_label made;  // for the name label at label_operand
    size_t length = 0;
    char name[256] = {};
};
std::array<known_script, 8> Known_scripts;

known_script* known_entry(const grctx* program, int operand) {
    known_script& known = Known_scripts[static_cast<unsigned>(operand) % Known_scripts.size()];
    return known.node == operand && known.program == program && known.group == program->gr_group
               ? &known
               : nullptr;
}

// The script a Call names, into a buffer of sizeof known_script::name bytes: as operand_text
// gives it, a literal's name known from before read from its entry, its evaluation step counted;
// then *known is the literal's entry (else null), to be read before anything else runs.
int script_name(grctx* program, int operand, bool is_expression, char* out,
                known_script** known_out) {
    constexpr int size = sizeof known_script::name;
    *known_out = nullptr;
    if (!is_expression || operand <= 0)
        return operand_text(program, operand, is_expression, "call_i st != LCLOB", out, size);
    if (known_script* known = known_entry(program, operand)) {
        const int st = count_literal_step();
        if (st < 0) return st;
        if (st == 1) {
            // A short name goes in one copy of fixed size (both buffers hold far more).
            constexpr size_t SHORT = 32;
            if (known->length < SHORT)
                std::memcpy(out, known->name, SHORT);
            else
                std::memcpy(out, known->name, known->length + 1);
            *known_out = known;
            return 0;
        }
    }
    bool literal = false;
    const int rc = text_of(program, operand, "call_i st != LCLOB", out, size, &literal);
    if (rc >= 0 && literal) {
        known_script& known = Known_scripts[static_cast<unsigned>(operand) % Known_scripts.size()];
        known = known_script{program, program->gr_group, operand, {}, 0, 0, {},
                             std::strlen(out), {}};
        std::memcpy(known.name, out, known.length + 1);
        *known_out = &known;
    }
    return rc;
}

}  // namespace

int current_definition(int kind) {
    // The kinds in range are read in place; any other is get_def's error.
    if (const uint16_t* list = def_list(kind); list != nullptr) return list[0];
    int32_t first = 0;
    return get_def(kind, &first, 1) > 0 ? first : 0;
}

int freeArgs(param* arguments) {
    for (param* p = arguments; p != nullptr && p->kind != 0; ++p) {
        if (p->group != 0) tvg_free(p->group);
        p->group = 0;
        reinterpret_cast<tvl::result*>(&p->value)->releaseGroup();
    }
    return 0;
}

namespace {

// prc_run, inline in the Call statement, which pays a call frame less.
[[gnu::always_inline]] inline int run_saved(res_u* result, grctx* program, const char* label,
                                            param* arguments, int kind, int object, int flags,
                                            bool keep_actions) {
    saved_context saved = progSaveEnvironment();
    const optim_mark before = optim_now();
    // The callee starts with no key or event actions of its own; the caller's come back. A table
    // with nothing bound is neither put aside nor cleared.
    std::unique_ptr<s_act> actions;
    if (keep_actions && tabact_bound()) {
        actions = std::make_unique<s_act>(Tabact);
        std::memset(&Tabact, 0, sizeof Tabact);
    }
    ++Pror.pr_level;
    const int level = Pror.pr_level;
    if (trttec_wanted()) trttec(program->gr_name, label, 1);
    int rc = prg_run(result, program, label, flags, object, arguments, kind);
    if (trttec_wanted()) trttec(program->gr_name, label, 0);
    const int closed = cloloc(level + 1);
    if (rc >= 0 && closed < 0) rc = closed;
    if (keep_actions && tabact_bound()) {
        pruact(&Tabact);
        std::memset(&Tabact, 0, sizeof Tabact);
    }
    if (actions != nullptr) set_tabact(*actions);
    // The caller's lists come back; its cached look-ups hold again unless the callee changed
    // classes or variables.
    progRestoreEnvironment(saved, before);
    return rc;
}

}  // namespace

int prc_run(res_u* result, grctx* program, const char* label, param* arguments, int kind,
            int object, int flags, bool keep_actions) {
    return run_saved(result, program, label, arguments, kind, object, flags, keep_actions);
}

namespace {

// CurrentLabel for the callee target as enter_label makes it: read from *made when that holds it
// for target, else made and, when short, kept there (made may be null).
void enter_callee_label(const grctx* target, const char* label, size_t length, made_label* made) {
    if (made != nullptr && made->target == target && made->group == target->gr_group) {
        // A label of fewer than 32 characters, as most are, goes in a copy of half the size.
        constexpr size_t HALF = sizeof made->text / 2;
        if (made->length < HALF)
            std::memcpy(CurrentLabel, made->text, HALF);
        else
            std::memcpy(CurrentLabel, made->text, sizeof made->text);
        return;
    }
    enter_label(*target, label, length);
    if (made == nullptr) return;
    made->target = nullptr;
    const size_t made_length = strnlen(CurrentLabel, sizeof made->text);
    if (made_length == sizeof made->text) return;
    made->target = target;
    made->group = target->gr_group;
    made->length = static_cast<uint32_t>(made_length);
    std::memcpy(made->text, CurrentLabel, sizeof made->text);
}

// tvlprc, the script looked up through the hint when one is given, the label of label_length
// characters, the running label read from or kept in *made (when given). The caller's running
// label comes back from the call-stack frame at level when label_in_frame (that frame holds it
// uncut, and the callee's runs drop only the frames pushed above it), else from a copy of its
// own. Inline in the Call statement, which pays a call frame less.
[[gnu::always_inline]] inline int run_call(grctx* caller, const char* script, script_hint* hint,
                                           const char* label, size_t label_length,
                                           made_label* made, param* arguments, res_u* result,
                                           int level = 0, bool label_in_frame = false) {
    grctx* target = caller;
    if (script != nullptr && script[0] != 0) {
        const int rc =
            hint != nullptr ? prg_load(script, hint, &target) : prg_load(script, 0, &target);
        if (rc < 0) return rc;
    } else {
        prusse(caller);
    }
    const bool raise = caller->gr_untrusted != 0 && target->gr_untrusted != 255;
    if (raise) ++target->gr_untrusted;
    char former[CURRENT_LABEL_SIZE];
    if (Dbgdbg == 0) {
        if (!label_in_frame) tvlcopn(former, CurrentLabel, sizeof former);
        enter_callee_label(target, label, label_length, made);
    }
    // The callee's value, when the caller takes none, goes into an empty record of its own.
    tvl::result own;
    res_u* into = result;
    if (into == nullptr) {
        into = reinterpret_cast<res_u*>(&own);
        resempty(into);
    }
    int rc = run_saved(into, target, label, arguments, RUN_KIND_CALL, 0, RUN_CALL, true);
    // Mostly the callee leaves no value: nothing to give back.
    if (into != result && (own.vsu != nullptr || own.res_group != 0)) own.releaseGroup();
    if (Dbgdbg == 0) {
        if (label_in_frame)
            put_back_frame_label(level);
        else
            tvlcopn(CurrentLabel, former, sizeof CurrentLabel);
    }
    prunus(target);
    if (raise && target->gr_untrusted != 0 && target->gr_untrusted != 255) --target->gr_untrusted;
    return rc > 0 ? 0 : rc;
}

}  // namespace

int tvlprc(grctx* caller, const char* script, const char* label, param* arguments,
           res_u* result) {
    return run_call(caller, script, nullptr, label, strnlen(label, sizeof CurrentLabel), nullptr,
                    arguments, result);
}

int validate_on_demand(const char* class_name, const char* script, const char* label) {
    tvl::log::trace(tvl::log::GENERAL, "val_obj(%s)", class_name);
    grctx* validator = nullptr;
    int rc = prg_load(script, 0, &validator);
    if (rc >= 0) {
        char former[CURRENT_LABEL_SIZE];
        if (Dbgdbg == 0) {
            tvlcopn(former, CurrentLabel, sizeof former);
            tvljoin(CurrentLabel, sizeof CurrentLabel, {script, ".", label});
        }
        const int level = st_subpro(validator, FRAME_VALIDATION, 0, 0, CurrentLabel, 0, 0);
        tvl::log::trace(tvl::log::GENERAL, "run %s.%s", script, label);
        // The class name travels by value, as a text.
        param arguments[2] = {};
        arguments[0].kind = BY_VALUE;
        rc = clob_result(&arguments[0].value, class_name, "val_object");
        tvl::result outcome{};
        if (rc >= 0)
            rc = level < 0 ? level
                           : prc_run(reinterpret_cast<res_u*>(&outcome), validator, label,
                                     arguments, RUN_KIND_CALL, 0, RUN_CALL, true);
        if (rc < 0) {
            rc = err_tvl(static_cast<int16_t>(-rc), "Validation on demand:%s.%s  failed with error %d",
                         script, label, -rc);
        } else {
            const long long status = outcome.type == TYP_BOOLEAN ? outcome.bool_val : outcome.int_val;
            tvl::log::trace(tvl::log::GENERAL, "run %s.%s : %s (status=%lld)", script, label,
                            status != 0 ? "OK" : "ERROR", status);
            rc = status != 0 ? 0 : err_tvl(165, "The validation of %s failed", class_name);
        }
        outcome.releaseGroup();
        if (level > 0) gt_subpro(level);
        if (Dbgdbg == 0) tvlcopn(CurrentLabel, former, sizeof CurrentLabel);
        prunus(validator);
        freeArgs(arguments);
    }
    tvl::log::trace(tvl::log::GENERAL, "val_obj(%s) return:%d", class_name, rc);
    return rc;
}

int call_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "call_i");
    if (cell == nullptr) return recorded();
    // The statement's keyword names it in errors only: looked up when one is reported.
    const auto keyword = [] { return recup_tok(3, CODE_CALL); };
    if (cell->code != CODE_CALL) return err_tvl(26, "%s", keyword());
    char script[sizeof known_script::name], label_text[256];
    known_script* known = nullptr;
    int rc = script_name(program, cell->elt2, (cell->flag & 1) != 0, script, &known);
    if (rc < 0) return rc;
    const bool literal = known != nullptr;
    if (cell->elt1 == 0) return err_tvl(26, "%s", keyword());
    const bool label_expression = (cell->flag & 2) != 0;
    // A name label called with this literal before is read where it lies: the calling program
    // outlives its Call.
    const char* label = label_text;
    int label_length = 0;
    if (literal && !label_expression && known->label_operand == cell->elt1) {
        label = gt_cide(program, cell->elt1);
        label_length = known->label_length;
    } else {
        label_length = operand_text(program, cell->elt1, label_expression,
                                    label_expression ? keyword() : "", label_text,
                                    sizeof label_text);
        if (label_length < 0) return label_length;
        if (literal && !label_expression && gt_cide(program, cell->elt1)[label_length] == 0) {
            known->label_operand = cell->elt1;
            known->label_length = label_length;
            known->made.target = nullptr;
        }
    }
    // The arguments live in a group of their own for the time of the call; a Call without
    // arguments needs none.
    uint32_t group = 0;
    param* arguments = nullptr;
    if (cell->elt3 != 0) {
        char name[256];
        tvljoin(name, sizeof name, {"Arguments Call ", script, ":", label});
        group = tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, name);
        if (group == 0) return err_tvl(31, "call_i");
        rc = bldarg(program, static_cast<unsigned>(cell->elt3), group, CODE_CALL, nullptr,
                    &arguments);
    }
    if (rc >= 0) {
        // The execution trace and coverage are off in most runs: one word tells (read again on
        // the way out, as the callee may switch them).
        if (watched_work() != 0) trace::enter_call(program, node, script, label);
        int level = 0;
        grctx* box_program = nullptr;
        int box_node = 0;
        bool label_in_frame = false;
        if (Dbgdbg == 0)
            level = push_box_frame(program, node, CODE_CALL, &box_program, &box_node,
                                   &label_in_frame);
        // The literal's entry, still its own after the arguments and a worked-out label (both
        // may run other Calls), keeps the running label made for its name label.
        if (literal && (cell->elt3 != 0 || label_expression))
            known = known_entry(program, cell->elt2);
        made_label* made = literal && known != nullptr && !label_expression &&
                                   known->label_operand == cell->elt1
                               ? &known->made
                               : nullptr;
        // The look-up keeps where the name led in the literal's entry itself (it runs no
        // statement, so the entry stays the literal's); one the arguments took is looked up anew.
        script_hint lost;
        script_hint* hint = !literal ? nullptr : known != nullptr ? &known->hint : &lost;
        rc = level < 0 ? level
                       : run_call(program, script, hint, label, static_cast<size_t>(label_length),
                                  made, arguments, nullptr, level, label_in_frame);
        if (Dbgdbg == 0) {
            set_box_nod(box_program, box_node);
            if (level > 0) gt_subpro(level);
        }
        if (watched_work() != 0) trace::leave_call(program, node);
    }
    if (group != 0) {
        freeArgs(arguments);
        tvg_free(group);
    }
    if (rc < 0) {
        tvl::log::trace(tvl::log::GENERAL, "call_i failed with %i", rc);
        return rc;
    }
    return cell->next;
}

int dbgaff_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "dbgaff_i");
    if (cell == nullptr) return recorded();
    if ((Pipcom & 4) == 0) {
        inidbg(1);
        raz_err();
    }
    return cell->next;
}
