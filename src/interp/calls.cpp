#include "interp/calls.h"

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
#include "interp/cells.h"
#include "interp/gosub.h"
#include "interp/keys.h"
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
// the program's name area (0: empty).
int operand_text(grctx* program, int operand, bool is_expression, const char* not_text,
                 char* out, int size) {
    out[0] = 0;
    if (operand == 0) return 0;
    if (!is_expression) {
        if (operand < 0 || operand >= static_cast<int>(program->gr_ide.gc_cmx))
            return err_tvl(26, "call_i: name %d out of range", operand);
        tvlcopn(out, gt_cide(program, operand), size);
        return 0;
    }
    return text_of(program, operand, not_text, out, size);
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

int prc_run(res_u* result, grctx* program, const char* label, param* arguments, int kind,
            int object, int flags, bool keep_actions) {
    const saved_context saved = progSaveEnvironment();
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
    progLoadEnvironment(saved.get());
    // The caller's lists are back; its cached look-ups hold again unless the callee changed
    // classes or variables.
    optim_restore(before);
    return rc;
}

int tvlprc(grctx* caller, const char* script, const char* label, param* arguments,
           res_u* result) {
    grctx* target = caller;
    if (script != nullptr && script[0] != 0) {
        const int rc = prg_load(script, 0, &target);
        if (rc < 0) return rc;
    } else {
        prusse(caller);
    }
    const bool raise = caller->gr_untrusted != 0 && target->gr_untrusted != 255;
    if (raise) ++target->gr_untrusted;
    char former[CURRENT_LABEL_SIZE];
    if (Dbgdbg == 0) {
        tvlcopn(former, CurrentLabel, sizeof former);
        enter_label(target->gr_name, label, strnlen(label, sizeof CurrentLabel));
    }
    // The callee's value, when the caller takes none, goes into an empty record of its own.
    tvl::result own;
    res_u* into = result;
    if (into == nullptr) {
        into = reinterpret_cast<res_u*>(&own);
        resempty(into);
    }
    int rc = prc_run(into, target, label, arguments, RUN_KIND_CALL, 0, RUN_CALL, true);
    if (into != result) own.releaseGroup();
    if (Dbgdbg == 0) tvlcopn(CurrentLabel, former, sizeof CurrentLabel);
    prunus(target);
    if (raise && target->gr_untrusted != 0 && target->gr_untrusted != 255) --target->gr_untrusted;
    return rc > 0 ? 0 : rc;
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
    char script[256], label[256];
    int rc = operand_text(program, cell->elt2, (cell->flag & 1) != 0, "call_i st != LCLOB", script,
                          sizeof script);
    if (rc < 0) return rc;
    if (cell->elt1 == 0) return err_tvl(26, "%s", keyword());
    const bool label_expression = (cell->flag & 2) != 0;
    rc = operand_text(program, cell->elt1, label_expression, label_expression ? keyword() : "",
                      label, sizeof label);
    if (rc < 0) return rc;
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
        trace::enter_call(program, node, script, label);
        int level = 0;
        grctx* box_program = nullptr;
        int box_node = 0;
        if (Dbgdbg == 0) level = push_box_frame(program, node, CODE_CALL, &box_program, &box_node);
        rc = level < 0 ? level : tvlprc(program, script, label, arguments, nullptr);
        if (Dbgdbg == 0) {
            set_box_nod(box_program, box_node);
            if (level > 0) gt_subpro(level);
        }
        trace::leave_call(program, node);
    }
    freeArgs(arguments);
    if (group != 0) tvg_free(group);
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
