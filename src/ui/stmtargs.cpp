/*
 * Reads the operands of dialogue statements from a program's cells: it evaluates expression nodes,
 * converts the values for the caller and writes integers back to variables. Evaluated values live
 * in locals, so a result leaves as a converted copy or is lent to a callback. Negative statuses
 * pass up unchanged, and the readers empty or zero their output before anything can fail.
 */
#include "ui/stmtargs.h"

#include <cstdio>
#include <cstring>

#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"
#include "interp/cells.h"
#include "interp/seqstmt.h"
#include "interp/target.h"
#include "interp/value.h"
#include "store/grctx.h"
#include "values/convert.h"
#include "values/result.h"

namespace {
constexpr int VARIABLE_REFERENCE = 309;
}  // namespace

int plain_name(grctx* program, int cls, char* out, int most) {
    out[0] = 0;
    // Cell numbers run from 1 to gc_cmx, so a 0 operand is refused here too.
    if (cls <= 0 || static_cast<uint32_t>(cls) > program->gr_cla.gc_cmx)
        return err_tvl(7, "[class cell %d]", cls);
    int kind = 0;
    const char* name = nullptr;
    if (const int st = cla_dec(program, cls, &kind, &name); st < 0) return st;
    const s_cla* cell = gt_cla(program, cls);
    if (kind != 0 || name == nullptr || cell->ca_sclas != 0) {
        char text[260];
        clag_nom(program, cell->ca_class, cell->ca_sclas, text);
        return err_tvl(7, "%s", text);
    }
    // The size counts the ending zero: with most 8, at most 8 characters and the zero are written.
    std::snprintf(out, static_cast<size_t>(most) + 1, "%s", name);
    return 0;
}

int text16_at(grctx* program, int node, std::u16string* out, size_t most) {
    out->clear();
    owned_value value;
    const int rc = evalue(value.get(), program, node);
    if (rc < 0) return rc;
    const int type = value.get()->type;
    if (type != TYP_CHAR && type != TYP_CLBFILE) return 1;
    *out = resultToU16string(value.get());
    // The cut counts UTF-16 units, not characters.
    if (out->size() > most) out->resize(most);
    return 0;
}

int integer_at(grctx* program, int node, int* out) {
    *out = 0;
    owned_value value;
    const int rc = evalue(value.get(), program, node);
    return rc < 0 ? rc : exintg(value.get(), out);
}

int store_integer(grctx* program, int node, int number) {
    owned_value value;
    value.v.type = TYP_INTEGER;
    value.v.int_val = number;
    target t;
    int rc = resolve_target(program, node, TYP_INTEGER, &t);
    // Reached only with a resolved target; a positive status from either call becomes 0.
    if (rc >= 0) rc = assign(t.var, t.indexes, t.count, value.get());
    return rc < 0 ? rc : 0;
}

int operand_error(const char* function, int line) {
    return err_tvl(10, "%s:%d.%s", "src/ui/dlgstmt", line, function);
}

int for_each_value(grctx* program, int node, const char* function,
                   const std::function<int(res_u* value)>& visit) {
    const int most = static_cast<int>(program->gr_exp.gc_cmx);
    for (int at = node, steps = 0; at != 0; ++steps) {
        // A chain without a loop cannot outnumber the cells: with 3 cells, three elements are
        // visited and a fourth step gives error 26.
        if (steps >= most) return err_tvl(26, "%s: the list does not end", function);
        const s_exp* cell = exp_at(program, at, function);
        if (cell == nullptr) return recorded();
        // Taken before evaluation and visit run, so the walk does not need the cell afterwards.
        const int next = cell->next;
        int rc = 0;
        if (cell->code == VARIABLE_REFERENCE) {
            rc = seq_elements(program, at, function, [&](varan* var, int16_t* indexes, int n) {
                // A fresh value for each element: visit must copy what it wants to keep.
                owned_value value;
                const int got = get_value(var, indexes, n, value.get());
                return got < 0 ? got : visit(value.get());
            });
        } else {
            owned_value value;
            rc = evalue(value.get(), program, at);
            if (rc >= 0) rc = visit(value.get());
        }
        if (rc < 0) return rc;
        at = next;
    }
    return 0;
}
