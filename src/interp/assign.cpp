// Assignment statements: the plain and compound assignment cell, the copies between classes,
// object instances and grid lines, SetInstanceNoSys, and Assign.
#include "interp/assign.h"

#include <string>

#include "comm/classcopy.h"
#include "comm/instvar.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/strfn.h"
#include "foundation/memgroup.h"
#include "foundation/utf.h"
#include "interp/cells.h"
#include "interp/handlers.h"
#include "interp/objects.h"
#include "interp/target.h"
#include "interp/uiservices.h"
#include "interp/value.h"
#include "interp/xchservices.h"
#include "store/driver.h"
#include "values/dcb.h"
#include "values/layout.h"

namespace {

constexpr int CODE_ASSIGN = 107;
constexpr int CODE_SET_INSTANCE_NO_SYS = 172;
constexpr int GRID_TO_OBJECT = '<';
constexpr int OBJECT_TO_GRID = '>';

int internal(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", "src/interp/assign", line, function);
}

using operation = int (*)(res_u*, res_u*);

operation compound(int kind) {
    switch (kind) {
    case '*': return mul_exp;
    case '+': return add_exp;
    case '-': return sub_exp;
    case '/': return div_exp;
    default: return nullptr;
    }
}

// `var op= value` for a Decimal variable already resolved and bound and an Integer or Decimal
// value: the element read, combined and written back through the binding, the conversions of
// get_value and assign without finding the element twice (combining two numbers runs nothing
// that could move the storage). 1 when done, 0 when the general road is needed (no binding,
// other types, an access that asks an accessor or the access hook, the assignment trace on), or
// minus the error (the element then holds what the general road leaves: a failed combination
// writes nothing, a failed store writes what rs2vad writes). Out of line, so that the Integer
// road of assign_i keeps its short frame.
[[gnu::noinline]] int combine_bound(varan* var, operation combine, res_u* value) {
    const var_binding& b = binding_place(var);
    if (b.var != var || !binding_holds(b) || var->type != TYP_DECIMAL ||
        (value->type != TYP_INTEGER && value->type != TYP_DECIMAL) || !direct_access(var) ||
        trace::assignments_traced())
        return 0;
    // A sum or difference: added into the element in place where that is exact. An Integer
    // enters as its low 32 bits, as the conversion to Decimal takes it.
    if (combine == add_exp || combine == sub_exp) {
        int64_t m = static_cast<int32_t>(value->int_val);
        int scale = 0;
        if ((value->type == TYP_INTEGER || dcb_plain(value->dcb_val, &m, &scale)) &&
            decimal_add_in_place(b.at, var->length, combine == sub_exp ? -m : m, scale))
            return 1;
    }
    const int flags = Class[var->class_index]->storage_flags;
    owned_value current;
    int rc = vad2rs(current.get(), b.at, b.holder, var->type, var->length, flags);
    if (rc >= 0) rc = combine(current.get(), value);
    if (rc >= 0) rc = rs2vad(b.at, b.holder, var->type, var->length, current.get(), flags);
    return rc < 0 ? rc : 1;
}

// The instance an object reference holds and its class; an empty reference is error 133.
int instance_of(grctx* program, int node, int* cls, uint64_t* instance) {
    const int rc = gt_class_vbf(program, node, cls, instance);
    if (rc < 0) return rc;
    return *instance == 0 ? internal(133, __LINE__, "assign_i") : 0;
}

// Kind 1: the whole source class into the target class. The current grid line is not kept by
// this build, so a copy between an array and a single element copies nothing.
int copy_classes(grctx* program, const s_ins* cell, int skip) {
    const int target = give_gnum(program, cell->elt1, 0);
    if (target < 0) return target;
    const int source = give_gnum(program, cell->elt2, 0);
    if (source < 0) return source;
    return trans_cl(target, 0, source, 0, 0, 0, skip);
}

// Kinds 2 and 3: a class into the instance referenced by elt1, or the instance into the class.
int copy_instance(grctx* program, const s_ins* cell, int skip) {
    int cls = 0;
    uint64_t instance = 0;
    int rc = instance_of(program, cell->elt1, &cls, &instance);
    if (rc < 0) return rc;
    const int other = give_gnum(program, cell->elt2, 0);
    if (other < 0) return other;
    return cell->flag == 2 ? trans_cl(cls, instance, other, 0, 0, 0, skip)
                           : trans_cl(other, 0, cls, instance, 0, 0, skip);
}

// Kinds 5 and 6: one grid line of the mask page named by elt2 and the instance of elt1.
int copy_grid_line(grctx* program, const s_ins* cell, int skip) {
    owned_value line;
    int rc = evalue(line.get(), program, cell->elt3);
    if (rc < 0) return rc;
    if (line.v.type != TYP_INTEGER) return internal(70, __LINE__, "assign_i");
    const int page = give_gnum(program, cell->elt2, 5);
    if (page < 0) return page;
    int cls = 0;
    uint64_t instance = 0;
    rc = instance_of(program, cell->elt1, &cls, &instance);
    if (rc < 0) return rc;
    return ui_ops::clientGridTransClass(cls, instance, page, static_cast<int>(line.v.int_val),
                                        cell->flag == 6 ? GRID_TO_OBJECT : OBJECT_TO_GRID, skip);
}

// Kind 7: a new instance parsed from the JSON text of elt2, assigned to the variable of elt1.
int parse_instance(grctx* program, const s_ins* cell) {
    s_exp* reference = exp_at(program, cell->elt1, "assign_i");
    if (reference == nullptr) return recorded();
    target element;
    int rc = getVariable(program, reference, &element.var, &element.count, element.indexes);
    if (rc < 0) return rc;
    owned_value created;
    rc = create_instance_f(created.get(), program);
    if (rc < 0) return rc;
    owned_value text;
    rc = evalue(text.get(), program, cell->elt2);
    if (rc < 0) return rc;
    if (text.v.type != TYP_CLBFILE) return err_tvl(10, "ParseInstance");
    rc = interchange_ops::parse_instance_f(text.get(), program, element.var, created.v.obj_ref);
    if (rc < 0) return rc;
    return assign(element.var, element.indexes, element.count, created.get()) < 0 ? recorded() : 0;
}

// The transfers of kinds 1 to 7; 0 or minus an error code.
int transfer(grctx* program, const s_ins* cell) {
    const int skip = cell->code == CODE_SET_INSTANCE_NO_SYS ? 1 : 0;
    switch (cell->flag) {
    case 1: return copy_classes(program, cell, skip);
    case 2:
    case 3: return copy_instance(program, cell, skip);
    case 4: return internal(50, __LINE__, "assign_i");
    case 5:
    case 6: return copy_grid_line(program, cell, skip);
    default: return parse_instance(program, cell);
    }
}

}  // namespace

int gt_class_vbf(grctx* program, int node, int* cls, uint64_t* instance) {
    *cls = 0;
    *instance = 0;
    s_exp* reference = exp_at(program, node, "gt_class_vbf");
    if (reference == nullptr) return recorded();
    target element;
    int rc = getVariable(program, reference, &element.var, &element.count, element.indexes);
    if (rc < 0) return rc;
    if (!isClassType(static_cast<uint16_t>(element.var->type)))
        return err_tvl(110, "%.64s", element.var->name);
    rc = give_vnbuf(element.var, element.indexes, element.count, instance);
    if (rc < 0) return rc;
    if (*instance == 0) return 0;
    *cls = class_of_instance(*instance);
    return *cls > 0 ? 0 : err_tvl(133, "%.64s", element.var->name);
}

int assign_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "assign_i");
    if (cell == nullptr) return recorded();
    const int kind = cell->flag;
    // An Integer literal added to or taken from an Integer variable already resolved: in place,
    // without a value record.
    int32_t literal = 0;
    const int literal_state =
        kind == '+' || kind == '-' ? evalue_int_literal(program, cell->elt2, &literal) : 0;
    if (literal_state < 0) return literal_state;
    if (literal_state == 1) {
        int64_t sum = 0;
        varan* var = gp_cached(program, cell->elt1);
        if (var != nullptr && add_in_place(var, kind == '+' ? literal : -int64_t{literal}, &sum))
            return cell->next;
    }
    if (kind >= 1 && kind <= 7) {
        const int rc = transfer(program, cell);
        return rc < 0 ? rc : cell->next;
    }
    operation combine = nullptr;
    if (kind != 0) {
        combine = compound(kind);
        if (combine == nullptr) return err_tvl(26, "assign_i");
    }
    owned_value value;
    int rc = 0;
    if (literal_state == 1) {
        value.v.type = TYP_INTEGER;
        value.v.int_val = literal;
    } else {
        rc = evalue(value.get(), program, cell->elt2);
        if (rc < 0) return rc;
    }
    // A number added to or taken from a variable already resolved: an Integer to an Integer in
    // place, to a Decimal through its binding.
    if (kind == '+' || kind == '-') {
        if (varan* var = gp_cached(program, cell->elt1); var != nullptr) {
            int64_t sum = 0;
            if (literal_state != 1 && value.v.type == TYP_INTEGER &&
                value.v.int_val >= INT32_MIN && value.v.int_val <= INT32_MAX &&
                add_in_place(var, kind == '+' ? value.v.int_val : -value.v.int_val, &sum))
                return cell->next;
            rc = combine_bound(var, combine, value.get());
            if (rc != 0) return rc < 0 ? rc : cell->next;
        }
    }
    target element;
    rc = resolve_target(program, cell->elt1, kind == 0 ? value.v.type : 0, &element);
    if (rc < 0) return rc;
    if (combine == nullptr) return assign(element.var, element.indexes, element.count,
                                          value.get()) < 0
                                       ? recorded()
                                       : cell->next;
    owned_value current;
    rc = get_value(element.var, element.indexes, element.count, current.get());
    if (rc >= 0) rc = combine(current.get(), value.get());
    if (rc >= 0) rc = assign(element.var, element.indexes, element.count, current.get());
    return rc < 0 ? rc : cell->next;
}

int assig_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "assig_i");
    if (cell == nullptr) return recorded();
    owned_value name, value;
    int rc = evalue(name.get(), program, cell->elt1);
    if (rc >= 0) rc = convertResu2Clob(name.get(), CODE_ASSIGN);
    if (rc < 0) return rc;
    rc = evalue(value.get(), program, cell->elt2);
    if (rc < 0) return rc;
    const std::string text = "@" + convert::utf16::utf8(name.v.toU16string());
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "assig_i");
    if (group == 0) return recorded();
    grctx compiled{};
    rc = init_pt_exp(&compiled, group);
    if (rc >= 0) rc = valpin(&compiled);
    int root = rc >= 0 ? an_expr(&compiled, text.c_str()) : rc;
    varan* var = nullptr;
    int count = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    rc = root;
    if (rc >= 0) {
        s_exp* reference = exp_at(&compiled, root, "assig_i");
        rc = reference == nullptr ? recorded()
                                  : getVariable(&compiled, reference, &var, &count, indexes);
    }
    if (rc >= 0) rc = assign(var, indexes, count, value.get());
    free_tmpvar(var);
    tvg_free(group);
    return rc < 0 ? rc : cell->next;
}
