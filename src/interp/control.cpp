// Branching statements: If/Elsif/Else, Case/When, While/Wend, Repeat/Until, Goto, End, and
// Inter/Nointer. The compiler linked every cell to its successors; the handlers choose a link.
#include "eval/calc.h"
#include "eval/deflist.h"
#include "interp/cells.h"
#include "interp/handlers.h"
#include "interp/progctx.h"
#include "interp/uiservices.h"
#include "interp/value.h"
#include "store/exectrace.h"
#include "values/convert.h"

namespace {

constexpr int CODE_ELSE = 9;
constexpr int CODE_ELSIF = 56;
constexpr int CODE_WHEN = 92;

// Evaluates a condition: 1 true, 0 false, or minus the error (10 for a value that is not a
// number or Boolean).
int condition(grctx* program, int expression) {
    owned_value value;
    const int rc = evalue(value.get(), program, expression);
    if (rc < 0) return rc;
    const int zero = ifnull(value.get());
    if (zero < 0) return zero;
    return zero == 0 ? 1 : 0;
}

}  // namespace

int if_i(res_u*, grctx* program, int node) {
    // Each Elsif is visited once: the chain cannot hold more cells than the program.
    for (int visited = 0; visited <= static_cast<int>(program->gr_ins.gc_cmx); ++visited) {
        const s_ins* cell = ins_at(program, node, "if_i");
        if (cell == nullptr) return recorded();
        if (cell->elt1 == 0) return cell->elt2;
        const int truth = condition(program, cell->elt1);
        if (truth < 0) return truth;
        if (truth == 1) return cell->elt2;
        // A false If that ends the program (its Endif was the last line) ends the run.
        if (cell->next == 0) return 0;
        const s_ins* following = ins_at(program, cell->next, "if_i");
        if (following == nullptr) return recorded();
        if (following->code != CODE_ELSIF && following->code != CODE_ELSE) return cell->next;
        node = cell->next;
    }
    return err_tvl(26, "if_i: Elsif chain does not end");
}

int case_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "case_i");
    if (cell == nullptr) return recorded();
    owned_value selector;
    int rc = evalue(selector.get(), program, cell->elt1);
    if (rc < 0) return rc;
    // Each When is visited once: the chain cannot hold more cells than the program.
    for (int when = cell->next, visited = 0; visited <= static_cast<int>(program->gr_ins.gc_cmx);
         ++visited) {
        // No When matched and the Case ends the program: the run ends.
        if (when == 0) return 0;
        const s_ins* w = ins_at(program, when, "case_i");
        if (w == nullptr) return recorded();
        if (w->code != CODE_WHEN) return when;
        trace::node(program, when, CODE_WHEN);
        if (w->elt1 == 0) return w->elt2;
        int guard = 0;
        for (int e = w->elt1; e != 0; ++guard) {
            const s_exp* value_cell = exp_at(program, e, "case_i");
            if (value_cell == nullptr || guard > static_cast<int>(program->gr_exp.gc_cmx))
                return recorded();
            owned_value value, copy;
            rc = evalue(value.get(), program, e);
            if (rc < 0) return rc;
            rc = rescpy(copy.get(), selector.get());
            if (rc < 0) return rc;
            int order = 0;
            rc = cmp_exp(copy.get(), value.get(), &order);
            if (rc < 0) return rc;
            if (order == 0) return w->elt2;
            e = value_cell->next;
        }
        when = w->next;
    }
    return err_tvl(26, "case_i: When chain does not end");
}

int while_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "while_i");
    if (cell == nullptr) return recorded();
    const int truth = condition(program, cell->elt1);
    if (truth < 0) return truth;
    return truth == 1 ? cell->next : cell->elt2;
}

int until_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "until_i");
    if (cell == nullptr) return recorded();
    const int truth = condition(program, cell->elt1);
    if (truth < 0) return truth;
    return truth == 1 ? cell->next : cell->elt3;
}

int goto_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "goto_i");
    return cell == nullptr ? recorded() : cell->elt3;
}

int end_i(res_u* result, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "end_i");
    if (cell == nullptr) return recorded();
    if (cell->elt1 == 0) return 0;
    const int rc = evalue(result, program, cell->elt1);
    return rc < 0 ? rc : 0;
}

int inter_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "inter_i");
    if (cell == nullptr) return recorded();
    if ((Pipcom & 4) != 0) return cell->next;
    const bool inter = cell->code == 54;
    if (cell->elt1 == 0) {
        set_interruptible(inter);
        return cell->next;
    }
    const int truth = condition(program, cell->elt1);
    if (truth < 0) return truth;
    set_interruptible(inter ? truth != 0 : truth == 0);
    return cell->next;
}
