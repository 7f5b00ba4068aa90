// Assignment statements: the plain and compound assignment cell, SetInstanceNoSys and Assign.
#include <string>

#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/strfn.h"
#include "foundation/memgroup.h"
#include "foundation/utf.h"
#include "interp/cells.h"
#include "interp/handlers.h"
#include "interp/target.h"
#include "interp/value.h"
#include "store/driver.h"

namespace {

constexpr int CODE_ASSIGN = 107;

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

}  // namespace

int assign_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "assign_i");
    if (cell == nullptr) return recorded();
    const int kind = cell->flag;
    if (kind == 4) return internal(50, __LINE__, "assign_i");
    if (kind >= 1 && kind <= 7)
        // Copies between classes, object instances and grid lines are not part of this build.
        return err_tvl(4, "assign_i: transfer kind %d", kind);
    operation combine = nullptr;
    if (kind != 0) {
        combine = compound(kind);
        if (combine == nullptr) return err_tvl(26, "assign_i");
    }
    owned_value value;
    int rc = evalue(value.get(), program, cell->elt2);
    if (rc < 0) return rc;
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
