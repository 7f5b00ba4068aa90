/*
 * Finds, evaluates and converts the operands of a call cell for the built-in functions. arg_cell
 * turns a 0-based position into a cell index, calcul evaluates that cell, and the wrappers then
 * check or convert the type of the result. The record passed in as value carries the first operand
 * and later the function's result, while a second operand goes into a record of its own. A
 * negative status ends a sequence and is handed back to the caller.
 */
#include "eval/calcarg.h"

#include <cstring>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/toktab.h"
#include "values/convert.h"

int fn_error(int16_t code, const s_exp* cell) {
    const char* name = recup_tok(1, cell->code);
    return err_tvl(code, "%s", name != nullptr ? name : "");
}

int arg_cell(const grctx* program, const s_exp* cell, int index) {
    // A call of two operands may carry its second one in the second-operand link.
    if (index == 1 && cell->tail > 0) return cell->tail;
    int node = cell->header;
    for (int i = 0; i < index && node > 0; ++i) {
        // A link is compared with the last cell in use before it is followed, so one that points
        // beyond it ends the walk with 0. Index 2 follows two next links from the header.
        if (static_cast<uint32_t>(node) > program->gr_exp.gc_cmx) return 0;
        node = gt_exp(program, node)->next;
    }
    return node > 0 ? node : 0;
}

namespace {

// A numeric value made Integer: 10 above Double, convlong's failure otherwise.
int numeric_to_int(res_u* v) {
    if (v->type > TYP_DOUBLE) return err_tvl(10, "cal_2i");
    return v->type == TYP_INTEGER ? 0 : convlong(v);
}

// Evaluates the argument at `index` into v.
int eval_arg(res_u* v, grctx* program, const s_exp* cell, int index) {
    const int node = arg_cell(program, cell, index);
    return calcul(v, program, static_cast<unsigned>(node));
}

}  // namespace

int cal_2i(res_u* value, grctx* program, s_exp* cell, int* second) {
    int st = eval_arg(value, program, cell, 0);
    if (st >= 0) st = numeric_to_int(value);
    if (st < 0) return st;
    tvl::result local{};
    res_u* k = reinterpret_cast<res_u*>(&local);
    st = eval_arg(k, program, cell, 1);
    if (st >= 0) st = numeric_to_int(k);
    // The number sits in the record itself, so the group can go before int_val is read. Releasing
    // ahead of the status test covers the failure path too.
    local.releaseGroup();
    if (st < 0) return st;
    *second = static_cast<int>(k->int_val);
    // Operands 5 and 3 pass; 3 and 5 give 50. *second has already been written when this fails.
    if (value->int_val < 0 || *second < 0 || *second > value->int_val) return fn_error(50, cell);
    return 0;
}

int Arg_get(res_u* value, grctx* program, s_exp* cell, int index, s_exp** arg, int type, int code,
            const char*) {
    // The memset wipes the group reference, so the storage behind it has to be released first.
    reinterpret_cast<tvl::result*>(value)->releaseGroup();
    std::memset(static_cast<void*>(value), 0, sizeof(res_u));
    const int node = arg_cell(program, cell, index);
    const int st = calcul(value, program, static_cast<unsigned>(node));
    if (st < 0) return st;
    if (value->type != type) {
        const char* name = recup_tok(1, code);
        return err_tvl(10, "%s", name != nullptr ? name : "");
    }
    if (arg != nullptr) *arg = gt_exp(program, node);
    return st;
}

int Arg_free(res_u* value) {
    if (value->res_group != 0) tvg_free(value->res_group);
    return 0;
}

int computeArgument(res_u* value, grctx* program, s_exp* cell, res_u* second, bool to_double) {
    res_u* target = value;
    int index = 0;
    if (second != nullptr) {
        reinterpret_cast<tvl::result*>(second)->releaseGroup();
        std::memset(static_cast<void*>(second), 0, sizeof(res_u));
        target = second;
        index = 1;
    }
    int st = eval_arg(target, program, cell, index);
    if (st >= 0 && to_double && target->type != TYP_DOUBLE) st = convdbl(target);
    return st;
}

int compute2Arguments(res_u* value, grctx* program, s_exp* cell, res_u* second, bool to_double) {
    int st = computeArgument(value, program, cell, nullptr, to_double);
    if (st < 0) return st;
    // Without a second record the first argument is evaluated again into value.
    return computeArgument(value, program, cell, second, to_double);
}

int compute_func(res_u* value, grctx* program, s_exp* cell, bool to_double, calc_step check,
                 calc_step compute) {
    // A negative status from the evaluation or from check keeps compute from running, so compute
    // can rely on what check has established.
    int st = computeArgument(value, program, cell, nullptr, to_double);
    if (st >= 0 && check != nullptr) st = check(value, cell);
    return st < 0 ? st : compute(value, cell);
}
