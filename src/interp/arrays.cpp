#include "interp/arrays.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <numeric>
#include <vector>

#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/evalvar.h"
#include "eval/lists.h"
#include "eval/maxtab.h"
#include "foundation/errors.h"
#include "interp/cells.h"
#include "interp/systemstmt.h"
#include "interp/uiservices.h"
#include "interp/value.h"
#include "store/toktab.h"
#include "values/convert.h"

int32_t Vindice = 0;

namespace {

// The arrays of the running statement, the first node of the sort's key expressions and the
// program holding them.
std::vector<varan*> Var_cl;
int List_exp = 0;
grctx* Trigmr = nullptr;

const char* keyword(int code) { return recup_tok(3, code); }

// Releases the list and the key marker when the statement ends, whatever its outcome.
struct statement_scope {
    ~statement_scope() {
        List_exp = 0;
        Trigmr = nullptr;
        free_var();
    }
};

int element(varan* var, int offset, res_u* value) {
    const int16_t index = static_cast<int16_t>(var->low + offset);
    return get_value(var, &index, 1, value);
}

int store(varan* var, int offset, res_u* value) {
    const int16_t index = static_cast<int16_t>(var->low + offset);
    return assign(var, &index, 1, value);
}

// Compares two elements: the arrays in list order, or the key expressions evaluated at each
// offset. A failure counts as equal from there on and leaves no pending error.
int compare(int a, int b) {
    int result = 0;
    if (List_exp == 0) {
        for (varan* var : Var_cl) {
            owned_value left, right;
            if (element(var, a, left.get()) < 0 || element(var, b, right.get()) < 0 ||
                cmp_exp(left.get(), right.get(), &result) < 0) {
                raz_err();
                return 0;
            }
            if (result != 0) return result;
        }
        return 0;
    }
    for (int key = List_exp; key != 0;) {
        const s_exp* cell = exp_at(Trigmr, key, "cmpsorta");
        if (cell == nullptr) break;
        const int next = cell->next;
        owned_value left, right;
        Vindice = a;
        int rc = evalue(left.get(), Trigmr, key);
        Vindice = b;
        if (rc >= 0) rc = evalue(right.get(), Trigmr, key);
        if (rc >= 0) rc = cmp_exp(left.get(), right.get(), &result);
        if (rc < 0) break;
        if (result != 0) return result;
        key = next;
    }
    raz_err();
    return result;
}

template <int Sign>
int cmpsorta(const void* a, const void* b) {
    return Sign * compare(*static_cast<const int*>(a), *static_cast<const int*>(b));
}

// Exchanges the elements at i and j in every array of the list.
int exchange(int i, int j) {
    for (varan* var : Var_cl) {
        owned_value first, second;
        int rc = element(var, i, first.get());
        if (rc >= 0) rc = element(var, j, second.get());
        if (rc >= 0) rc = store(var, i, second.get());
        if (rc >= 0) rc = store(var, j, first.get());
        if (rc < 0) return rc;
    }
    return 0;
}

// An Integer operand, as 16 bits.
int short_operand(grctx* program, int node, int* out) {
    owned_value value;
    int rc = evalue(value.get(), program, node);
    int number = 0;
    if (rc >= 0) rc = exintg(value.get(), &number);
    if (rc < 0) return rc;
    *out = static_cast<int16_t>(number);
    return 0;
}

// The highest index of a dynamic array.
int highest_index(varan* var, int* out) {
    owned_value value;
    const int rc = maxtab(value.get(), var);
    if (rc < 0) return rc;
    *out = static_cast<int>(value.get()->int_val);
    return 0;
}

// The statement's cell, its array list filled from the variables at elt1 (Sorta) or elt2 (Insa,
// Dela); null with *rc set to the failure.
const s_ins* with_arrays(grctx* program, int node, const char* function, bool in_elt1, int* rc) {
    const s_ins* ins = ins_at(program, node, function);
    *rc = ins == nullptr ? recorded() : listab(program, in_elt1 ? ins->elt1 : ins->elt2);
    return *rc < 0 ? nullptr : ins;
}

}  // namespace

int ini_arrays() {
    const sysvar_row indice[] = {{38, &Vindice, TYP_INTEGER, 1, 1, io_long}};
    return st_sys_table(indice);
}

void free_var() {
    for (varan* var : Var_cl) free_tmpvar(var);
    Var_cl.clear();
}

int st_var(varan* var) {
    Var_cl.push_back(var);
    return 0;
}

int listab(grctx* program, int first) {
    free_var();
    for (int at = first; at != 0;) {
        s_exp* reference = exp_at(program, at, "listab");
        if (reference == nullptr) return recorded();
        const int next = reference->next;
        varan* var = nullptr;
        int count = 0;
        int16_t indexes[VAR_MAX_INDEXES] = {};
        int rc = getVariable(program, reference, &var, &count, indexes);
        if (rc < 0) return rc;
        if (var->ndim > 1) {
            rc = err_tvl(55, "%.64s", var->name);
            free_tmpvar(var);
            return rc;
        }
        // A column of a client grid stands for the grid's own page variables of that column.
        const int row = ui_ops::rcl_mk(var->class_index);
        if (row > 0 && ui_ops::clientGridGetBottomPageVariable(row, var) != nullptr) {
            rc = ui_ops::clientGridSetVaran(row, var, st_var);
            free_tmpvar(var);
        } else if (row < 0) {
            free_tmpvar(var);
        } else {
            rc = st_var(var);
        }
        if (row < 0) return row;
        if (rc < 0) return rc;
        at = next;
    }
    return 0;
}

int sorta_i(res_u*, grctx* program, int node) {
    statement_scope scope;
    int rc = 0;
    const s_ins* ins = with_arrays(program, node, "sorta_i", true, &rc);
    if (ins == nullptr) return rc;
    if (Var_cl.empty()) return ins->next;
    int count = 0;
    if (ins->elt3 != 0) {
        rc = short_operand(program, ins->elt3, &count);
        if (rc < 0) return rc;
        if (count < 0) return err_tvl(50, "%s", keyword(ins->code));
    } else if (dynamic_or_static(Var_cl[0]) != 0) {
        return err_tvl(69, "%s", keyword(ins->code));
    } else {
        count = Var_cl[0]->ndim <= 1 ? Var_cl[0]->dim : 0;
    }
    if (count < 2) return ins->next;
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    List_exp = ins->elt2;
    Trigmr = program;
    raz_err();
    std::qsort(order.data(), order.size(), sizeof(int),
               ins->flag == 123 ? cmpsorta<-1> : cmpsorta<1>);
    if (Errtvl != 0) return -Errtvl;
    // Applies the order in place: position[k] tells where the element first at k now is.
    std::vector<int> position(static_cast<size_t>(count));
    std::iota(position.begin(), position.end(), 0);
    std::vector<int> at(position);  // at[k]: the original element now at position k
    for (int j = 0; j < count; ++j) {
        const int wanted = order[static_cast<size_t>(j)];
        const int from = position[static_cast<size_t>(wanted)];
        if (from == j) continue;
        rc = exchange(j, from);
        if (rc < 0) return rc;
        const int displaced = at[static_cast<size_t>(j)];
        at[static_cast<size_t>(j)] = wanted;
        at[static_cast<size_t>(from)] = displaced;
        position[static_cast<size_t>(wanted)] = j;
        position[static_cast<size_t>(displaced)] = from;
    }
    return ins->next;
}

int insdela_i(res_u*, grctx* program, int node) {
    statement_scope scope;
    int rc = 0;
    const s_ins* ins = with_arrays(program, node, "insdela_i", false, &rc);
    if (ins == nullptr) return rc;
    if (Var_cl.empty()) return ins->next;
    const bool deleting = ins->code == 127;
    int operands[3] = {};
    int given = 0;
    for (int at = ins->elt1; at != 0 && given < 3; ++given) {
        const s_exp* cell = exp_at(program, at, "insdela_i");
        if (cell == nullptr) return recorded();
        const int next = cell->next;
        rc = short_operand(program, at, &operands[given]);
        if (rc < 0) return rc;
        at = next;
    }
    const int first = operands[0];
    int shift = deleting ? -1 : 1;
    if (given >= 2) {
        if (operands[1] <= 0) return err_tvl(50, "%s", keyword(ins->code));
        shift = deleting ? -operands[1] : operands[1];
    }
    int last = 0;
    varan* head = Var_cl[0];
    if (given >= 3) {
        last = operands[2];
    } else if (dynamic_or_static(head) != 0) {
        rc = highest_index(head, &last);
        if (rc < 0) return rc;
        if (shift > 0) last += shift;
    } else {
        last = head->low + head->dim - 1;
    }
    for (varan* var : Var_cl) {
        rc = shvtab(var, first, shift, last);
        if (rc < 0) return rc;
    }
    return ins->next;
}

namespace {

// Setlob's keyword, for its domain errors.
int setlob_domain() { return err_tvl(50, "%s", keyword(186)); }

// The target's elements from the designated one to the end of its last dimension.
int elements_to_the_end(const target& t, int free_count) {
    if (free_count != 1 || t.count == 0) return free_count;
    int low = 0, size = 0;
    if (givedim(t.var, -t.count, &low) < 0 || givedim(t.var, t.count, &size) < 0) {
        raz_err();
        return 1;
    }
    return std::max(1, low + size - t.indexes[t.count - 1]);
}

// The index of the target's last dimension; 0 for a scalar, which has none.
int last_index(const target& t) { return t.count > 0 ? t.indexes[t.count - 1] : 0; }

// Stores a text into the target element and marks it modified for the screen masks.
int store_marked(target& t, res_u* value) {
    const int rc = assign(t.var, t.indexes, t.count, value);
    if (rc < 0) return rc;
    return ui_ops::flmvmk(t.var, last_index(t));
}

// Setlob into a Char array: the source Clbfile cut into slices of the elements' length, element
// after element from the designated one; the elements left over receive the empty text.
int split_into(grctx* program, const s_exp* holder, target& to, int available) {
    if (to.var->type != TYP_CHARU) return setlob_domain();
    target from;
    int rc = resolve_target(program, holder->header, 0, &from);
    if (rc < 0) return rc;
    if (from.count > 1 || from.var->type != TYP_CLBFILE) return setlob_domain();
    owned_value source;
    rc = get_value(from.var, from.indexes, from.count, source.get());
    if (rc < 0) return rc;
    if (source.v.type != TYP_CLBFILE) return setlob_domain();
    const std::u16string text = resultToU16string(source.get());
    const size_t length = std::max<size_t>(to.var->length, 1);
    const size_t capacity = static_cast<size_t>(available) * length;
    const size_t used = std::min(text.size(), capacity);
    size_t at = 0;
    for (int i = 0; i < available; ++i) {
        const size_t n = std::min(length, used - at);
        owned_value slice;
        rc = slice.v.allocateClob(static_cast<int>(n) + 1, "setbfn_i");
        if (rc < 0) return recorded();
        slice.v.type = TYP_CLBFILE;
        rc = resultCopyString16(slice.get(), text.data() + at, static_cast<int>(n));
        if (rc >= 0) rc = assign(to.var, to.indexes, to.count, slice.get());
        if (rc < 0) return rc;
        at += n;
        if (i + 1 < available && to.count > 0) ++to.indexes[to.count - 1];
    }
    return ui_ops::flmvmk(to.var, last_index(to));
}

}  // namespace

int setbfn_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "setbfn_i");
    if (ins == nullptr) return recorded();
    const s_exp* holder = exp_at(program, ins->elt2, "setbfn_i");
    if (holder == nullptr) return recorded();
    target to;
    int count = 0;
    int rc = gsvini(program, ins->elt1, &to, &count, 0);
    if (rc < 0) return rc;
    if (to.var->type == TYP_CLBFILE) {
        owned_value joined;
        rc = lisp(joined.get(), program, const_cast<s_exp*>(holder), sumini, sumcalc, nullptr);
        if (rc < 0) return rc;
        if (joined.v.type != TYP_CLBFILE) return err_tvl(10, "setbfn_i");
        rc = store_marked(to, joined.get());
        return rc < 0 ? rc : ins->next;
    }
    rc = split_into(program, holder, to, elements_to_the_end(to, count));
    return rc < 0 ? rc : ins->next;
}
