#include "interp/statements.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "comm/channel.h"
#include "comm/sysvar.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/signal.h"
#include "interp/calls.h"
#include "interp/gosub.h"
#include "interp/menu.h"
#include "interp/progerr.h"
#include "interp/session_end.h"
#include "interp/treatment.h"
#include "interp/value.h"
#include "interp/uiservices.h"
#include "tables/tabsession.h"
#include "values/convert.h"

res_u Paramen = {};

namespace {

int operand_error(int code, int line, const char* handler) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", "src/menu", line, handler);
}

const s_ins* instruction(const grctx* program, int node) { return gt_ins(program, node); }

// The expression after cell (its `next`), 0 when cell is 0.
int next_of(const grctx* program, int cell) { return cell > 0 ? gt_exp(program, cell)->next : 0; }

// Evaluates a text operand into out (8-bit, size bytes): empty when the cell is absent (or error
// 5 when mandatory), error 10 for another type.
int text_operand(grctx* program, int cell, char* out, int size, bool mandatory, int line,
                 const char* handler) {
    out[0] = 0;
    if (cell <= 0) return mandatory ? operand_error(5, line, handler) : 0;
    std::string text;
    const int rc = eval_text(program, cell, &text);
    if (rc == 1) return operand_error(10, line, handler);
    if (rc < 0) return rc;
    copy_utf8(std::move(text), out, size);
    return 0;
}

// Evaluates a mandatory integer operand.
int integer_operand(grctx* program, int cell, int* out, int line, const char* handler) {
    *out = 0;
    if (cell <= 0) return operand_error(5, line, handler);
    owned_value value;
    const int rc = evalue(value.get(), program, cell);
    if (rc < 0) return rc;
    return exintg(value.get(), out);
}

// Runs a script inside a call-stack frame for statement code at node of program (none while
// the debugger runs its own code), keeping the current label; the script's status.
int run_in_frame(grctx* program, int node, int code, const char* script) {
    char label[CURRENT_LABEL_SIZE];
    std::snprintf(label, sizeof label, "%s", CurrentLabel);
    const bool framed = Dbgdbg == 0;
    int level = 0;
    if (framed) {
        level = push_call_frame(program, node, code);
        if (level < 0) return level;
        std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s", script);
    }
    const int rc = x_trt(script, 0);
    if (framed) {
        gt_subpro(level);
        std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s", label);
    }
    return rc;
}

}  // namespace

int run_chosen_treatment(grctx* program, int node, int code, const char* script, int boxes) {
    const int ran = run_in_frame(program, node, code, script);
    if (ran < 0) ui_ops::imp_err(-ran);
    ui_ops::fnxpur(boxes);
    c_file(0, 0, 0, -1);
    inidbg(0);
    const int freed = ui_ops::c_noma(0, 0, 0);
    if (freed < 0) ui_ops::imp_err(-freed);
    return 0;
}

int trt_i(res_u*, grctx* program, int node) {
    const s_ins* ins = instruction(program, node);
    const int next = ins->next;
    char name[256];
    int rc = text_operand(program, ins->elt1, name, sizeof name, false, __LINE__, "trt_i");
    if (rc < 0) return rc;
    const saved_context saved = progSaveEnvironment();
    ++Pror.pr_level;
    set_defdef();
    if (ins->code == STMT_RUN) {
        rc = run_in_frame(program, node, STMT_RUN, name);
        inidbg(0);
    } else {
        rc = err_tvl(26, "trt_i");
    }
    // The first failure counts: the script's, then closing its level's objects, then the restore.
    const int closed = cloloc(Pror.pr_level + 1);
    if (rc >= 0 && closed < 0) rc = closed;
    const int restored = progLoadEnvironment(saved.get());
    if (rc >= 0 && restored < 0) rc = restored;
    if (rc < 0) {
        // A failing script does not stop its caller: the error is shown and the caller goes on
        // with the status kept (showing clears the error state).
        ui_ops::imp_err(-rc);
        Vstat1 = static_cast<int16_t>(-rc);
    }
    return next;
}

namespace {

// The editor is asked again while it fails or the mask asks to stay. A failure with the client's
// channel gone ends the process as a lost client does; when the hang-up handling returns, the
// failure is the statement's.
int edit_until_left(int mode, char* name) {
    for (;;) {
        const int rc = ui_ops::editmode(mode, name);
        if (rc >= 0 && Vmkstat == 0) return rc;
        if (rc < 0 && com_is_alive(Tcomid, 1) <= 0) {
            tvl::log::trace(tvl::log::GENERAL, "edt_i: client channel lost => sisignal(SIGHUP)");
            sisignal(SIGHUP);
            return rc;
        }
    }
}

}  // namespace

int edt_i(res_u*, grctx* program, int node) {
    const s_ins* ins = instruction(program, node);
    const int next = ins->next;
    char name[256];
    const int rc = text_operand(program, ins->elt1, name, sizeof name, false, __LINE__, "edt_i");
    if (rc < 0) return rc;
    if (ins->code != STMT_PMT && ins->code != STMT_EDI) {
        err_tvl(26, "edt_i");
        ui_ops::imp_err(26);
        raz_err();
        return next;
    }
    const int boxes = ui_ops::fnxget();
    for (;;) {
        const int edited = edit_until_left(ins->code == STMT_PMT ? 1 : 0, name);
        if (edited < 0) return edited;
        ini_pr(Prgmax);
        if (freeprc() < 0) return 0;
        if (ins->code == STMT_EDI || name[0] == 0) return next;
        run_chosen_treatment(program, node, STMT_PMT, name, boxes);
    }
}

int reb_i(res_u*, grctx* program, int node) {
    const s_ins* ins = instruction(program, node);
    owned_value value;
    if (ins->elt1 > 0) {
        const int rc = evalue(value.get(), program, ins->elt1);
        if (rc < 0) return rc;
    } else {
        value.v.type = TYP_CLBFILE;
        const int rc = value.v.allocateVsu(1, "reb_i");
        if (rc < 0) return rc;
    }
    return reb_operand(value.get());
}

int amen_i(res_u*, grctx* program, int node) {
    const s_ins* ins = instruction(program, node);
    const int next = ins->next;
    char title[256];
    int rc = text_operand(program, ins->elt1, title, sizeof title, true, __LINE__, "amen_i");
    if (rc < 0) {
        ui_ops::imp_err(-rc);
        return next;
    }
    rc = ui_ops::amen(title);
    if (rc < 0) ui_ops::imp_err(-rc);
    char kept_title[sizeof Vtitre];
    std::memcpy(kept_title, Vtitre, sizeof Vtitre);
    const int boxes = ui_ops::fnxget();
    for (;;) {
        const int choice = ui_ops::mensel(&Paramen);
        if (choice < 0) {
            // Vmenchoix keeps its last value.
            ui_ops::imp_err(-choice);
            return next;
        }
        if (choice == 0) break;
        Vmenchoix = static_cast<int16_t>(choice);
        const int handled = ex_evt(nullptr, 9);
        std::memcpy(Vtitre, kept_title, sizeof Vtitre);
        ui_ops::fnxpur(boxes);
        if (handled < 0) imp_erpr(-handled, nullptr, 0);
    }
    Vmenchoix = 0;
    return next;
}

int itm_i(res_u*, grctx* program, int node) {
    const s_ins* ins = instruction(program, node);
    if (ins->elt1 <= 0) return operand_error(5, __LINE__, "itm_i");
    char16_t label[256] = {};
    {
        owned_value value;
        const int rc = evalue(value.get(), program, ins->elt1);
        if (rc < 0) return rc;
        if (value.v.type != TYP_CLBFILE) return operand_error(10, __LINE__, "itm_i");
        resultToBuffer16(value.get(), label, 256);
    }
    int n1 = 0, n2 = 0, n3 = 0, n4 = 0;
    int rc = integer_operand(program, ins->elt2, &n1, __LINE__, "itm_i");
    if (rc < 0) return rc;
    const int second = next_of(program, ins->elt2);
    if (second > 0 && (rc = integer_operand(program, second, &n2, __LINE__, "itm_i")) < 0) return rc;
    if ((rc = integer_operand(program, ins->elt3, &n3, __LINE__, "itm_i")) < 0) return rc;
    if ((rc = integer_operand(program, ins->flag, &n4, __LINE__, "itm_i")) < 0) return rc;
    rc = itm_send(ins->code, label, n1, n2, n3, n4);
    return rc < 0 ? rc : ins->next;
}

int nap_i(res_u*, grctx* program, int node) {
    const s_ins* ins = instruction(program, node);
    char text[256];
    const int rc = text_operand(program, ins->elt1, text, sizeof text, false, __LINE__, "nap_i");
    if (rc < 0) return rc;
    const int sent = ui_ops::napter(text);
    return sent < 0 ? sent : ins->next;
}

int tvlpam_f(res_u* result, grctx*, s_exp*) {
    rescpy(result, &Paramen);
    return 0;
}
