// sigma (start, end, expression [, index variable]): the sum of the expression over the index
// from start to end. Without an index variable the index is the system variable indcum.
#include <climits>

#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "eval/evalvar.h"
#include "eval/lists.h"
#include "foundation/errors.h"
#include "values/convert.h"

namespace {

s_exp* cell_at(grctx* program, int node) {
    if (node < 1 || static_cast<uint32_t>(node) > program->gr_exp.gc_cmx) return nullptr;
    return gt_exp(program, node);
}

// Evaluates the expression and adds it to the sum (which takes the first value's type).
int add_term(grctx* program, int expression, res_u* sum) {
    // Each term has its own value, released on every path, so a long sum does not pile up storage.
    tvl::result term{};
    res_u* v = reinterpret_cast<res_u*>(&term);
    int rc = calcul(v, program, static_cast<unsigned>(expression));
    // A Boolean term counts as an Integer, so summing a condition counts the indexes where it
    // holds.
    if (rc >= 0 && v->type == TYP_BOOLEAN) rc = convlong(v);
    if (rc >= 0) {
        // Type 0 marks a sum with no term yet, the state sigma_f sets up before the loop.
        if (sum->type == 0) {
            rescpy(sum, v);
        } else {
            rc = add_exp(sum, v);
        }
    }
    term.releaseGroup();
    return rc < 0 ? rc : 0;
}

// Releases the storage value may hold before it becomes a plain Integer.
int integer(res_u* value, int64_t n) {
    reinterpret_cast<tvl::result*>(value)->releaseGroup();
    value->type = TYP_INTEGER;
    value->int_val = n;
    return 0;
}

// The loop over an index variable.
int over_variable(res_u* value, grctx* program, s_exp* variable, res_u* start, res_u* end,
                  int expression) {
    unsigned cref = 0, ident = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    int count = varexp_info(program, variable, &cref, &ident, indexes);
    if (count < 0) return count;
    varan* base = nullptr;
    int rc = give_var(program, static_cast<int>(cref), static_cast<int>(ident), &base, TYP_DECIMAL);
    if (rc < 0) return rc;
    varan* var = nullptr;
    rc = give_fwvar(program, var_fnxt(program, variable), base, indexes, &count, &var);
    if (rc < 0) return rc;
    tvl::result index{};
    res_u* at = reinterpret_cast<res_u*>(&index);
    rc = assign(var, indexes, count, start);
    // The start is read back from the variable, so the count begins from what the variable
    // actually stored.
    if (rc >= 0) rc = get_value(var, indexes, count, at);
    int order = 0;
    if (rc >= 0) {
        // The comparison works on copies, leaving the running index and the end value as they are
        // for the next turn.
        tvl::result a(at), b(end);
        rc = cmp_exp(reinterpret_cast<res_u*>(&a), reinterpret_cast<res_u*>(&b), &order);
        a.releaseGroup();
        b.releaseGroup();
    }
    // An empty range gives Integer 0 and the expression is not evaluated; the variable still holds
    // the start value.
    if (rc >= 0 && order > 0) {
        rc = integer(value, 0);
    } else {
        // The range is known to be non-empty, so the term comes before the test. From 1 to 3,
        // terms are added for 1, 2 and 3; the variable is then set to 4, which exceeds the end,
        // and keeps that value afterwards. The count runs on the local index, so an expression
        // that changes the variable does not change the number of terms.
        while (rc >= 0) {
            rc = add_term(program, expression, value);
            if (rc < 0) break;
            tvl::result one{};
            one.type = TYP_INTEGER;
            one.int_val = 1;
            rc = add_exp(at, reinterpret_cast<res_u*>(&one));
            if (rc >= 0) rc = assign(var, indexes, count, at);
            if (rc < 0) break;
            tvl::result a(at), b(end);
            rc = cmp_exp(reinterpret_cast<res_u*>(&a), reinterpret_cast<res_u*>(&b), &order);
            a.releaseGroup();
            b.releaseGroup();
            if (rc >= 0 && order > 0) break;
        }
    }
    // The loop leaves by break, even on errors, so that the index value and the descriptor are
    // released here.
    index.releaseGroup();
    free_tmpvar(var);
    return rc < 0 ? rc : 0;
}

}  // namespace

int sigma_f(res_u* value, grctx* program, s_exp* cell) {
    s_exp* start_cell = cell_at(program, cell->header);
    s_exp* end_cell = start_cell != nullptr ? cell_at(program, start_cell->next) : nullptr;
    s_exp* expression = end_cell != nullptr ? cell_at(program, end_cell->next) : nullptr;
    // Start, end and expression are required; the null tests let a short list fall through to this
    // error.
    if (expression == nullptr) return err_tvl(26, "sigma_f");
    const int expression_node = end_cell->next;
    s_exp* variable = cell_at(program, expression->next);
    tvl::result start{}, end{};
    res_u* s = reinterpret_cast<res_u*>(&start);
    res_u* e = reinterpret_cast<res_u*>(&end);
    // Both limits are evaluated once, before the sum is reset and before any term, so the
    // expression cannot move them.
    int rc = calcul(s, program, static_cast<unsigned>(cell->header));
    if (rc >= 0) rc = calcul(e, program, static_cast<unsigned>(start_cell->next));
    // The sum starts with no type, every member zero.
    reinterpret_cast<tvl::result*>(value)->releaseGroup();
    *value = res_u{};
    if (rc >= 0 && variable != nullptr) {
        rc = over_variable(value, program, variable, s, e, expression_node);
    } else if (rc >= 0) {
        // With indcum the index is a 32-bit integer, so both limits are converted first; an index
        // variable keeps its own type instead.
        rc = convlong(s);
        if (rc >= 0) rc = convlong(e);
        if (rc >= 0) {
            auto index = static_cast<int32_t>(s->int_val);
            const auto last = static_cast<int32_t>(e->int_val);
            // The expression reads the index through this global, so it must be set before the
            // first term. It is also set for an empty range.
            Vindcum = index;
            if (last < index) {
                rc = integer(value, 0);
            } else {
                for (;;) {
                    rc = add_term(program, expression_node, value);
                    if (rc < 0) break;
                    // Incrementing past INT_MAX would overflow, so a range reaching it ends with
                    // error 13 after that term has been added.
                    if (index == INT_MAX) {
                        rc = err_tvl(13, "src/afnsum:%d.%s", __LINE__, "sigma_f");
                        break;
                    }
                    // The global moves with the local index and ends one past the last: a sum from
                    // 1 to 3 leaves 4.
                    Vindcum = ++index;
                    if (index > last) break;
                }
            }
        }
    }
    start.releaseGroup();
    end.releaseGroup();
    return rc < 0 ? rc : 0;
}
