#include "interp/report.h"

#include <string>

#include "comm/varaccess.h"
#include "eval/calc.h"
#include "foundation/errors.h"
#include "interp/cells.h"
#include "interp/target.h"
#include "interp/uiservices.h"
#include "interp/value.h"

namespace {

// Code of a variable reference cell.
constexpr int VARIABLE_REFERENCE = 309;

// Longest destination handed to the printer channel.
constexpr size_t DESTINATION_MAX = 255;

int repsta_internal(int code, int line) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", "src/interp/report", line, "repsta_i");
}

// Evaluates a text operand into value; a missing operand is error 5, any other type error 70.
int text_operand(grctx* program, int node, res_u* value, int line) {
    if (node == 0) return repsta_internal(5, line);
    const int rc = evalue(value, program, node);
    if (rc < 0) return rc;
    if (value->type != TYP_CLBFILE) return repsta_internal(70, line);
    return 0;
}

// Opens the printer channel, sends the request and reads the status and the large object; the
// channel is closed whatever happened, the first failure kept.
int exchange(int code, const std::string& destination, const res_u* request, int* status,
             res_u* content) {
    int rc = ui_ops::openPrinter(destination.c_str(), code);
    if (rc < 0) return rc;
    rc = ui_ops::sendToPrinter(request);
    if (rc >= 0) rc = ui_ops::imp_repstat(code, status, content);
    const int closed = ui_ops::closePrinters(0);
    return rc < 0 ? rc : closed;
}

// Assigns value to the variable reference at node; 0 or the error.
int store(grctx* program, int node, res_u* value) {
    target t;
    int rc = resolve_target(program, node, 0, &t);
    if (rc >= 0) rc = assign(t.var, t.indexes, t.count, value);
    return rc < 0 ? rc : 0;
}

}  // namespace

int repsta_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "repsta_i");
    if (ins == nullptr) return recorded();
    const int code = ins->code;
    owned_value destination, request, name;
    int rc = text_operand(program, ins->elt3, destination.get(), __LINE__);
    if (rc < 0) return rc;
    rc = text_operand(program, ins->elt2, request.get(), __LINE__);
    if (rc < 0) return rc;
    if (code == STMT_RPTFILE) {
        const s_exp* first = exp_at(program, ins->elt2, "repsta_i");
        if (first == nullptr) return recorded();
        rc = text_operand(program, first->next, name.get(), __LINE__);
        if (rc < 0) return rc;
    }
    std::string where;
    for (char16_t unit : resultToU16string(destination.get())) {
        if (where.size() == DESTINATION_MAX) break;
        where.push_back(static_cast<char>(unit & 0xFF));
    }
    int status = 0;
    owned_value content;
    rc = exchange(code, where, request.get(), &status, content.get());
    if (rc < 0) return rc;
    if (ins->elt1 == 0) return ins->next;
    // The legacy compiler chains the variables from the first reference; the class-based one
    // puts two or more in one block cell whose code and object link hold the first two.
    const s_exp* cell = exp_at(program, ins->elt1, "repsta_i");
    if (cell == nullptr) return recorded();
    const bool chained = cell->code == VARIABLE_REFERENCE;
    const int first = chained ? ins->elt1 : cell->code;
    const int second = chained ? cell->next : cell->objectId;
    owned_value number;
    number.v.type = TYP_INTEGER;
    number.v.int_val = status;
    rc = store(program, first, number.get());
    if (rc >= 0 && code == STMT_RPTFILE && second != 0) rc = store(program, second, content.get());
    return rc < 0 ? rc : ins->next;
}
