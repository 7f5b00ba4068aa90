#include "interp/razkill.h"

#include "comm/classes.h"
#include "comm/instvar.h"
#include "comm/varaccess.h"
#include "eval/evalvar.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "interp/cells.h"

namespace {

constexpr int VARIABLE = 309;
constexpr int CLASS_IDENTIFIER = 311;
constexpr int MEMBER_CHAIN = 329;

// A class alone resets all its variables; a class naming a variable resets that variable whole.
int raz_class_item(grctx* program, const s_exp* item) {
    const int at = item->objectId;
    if (at < 1 || static_cast<uint32_t>(at) > program->gr_cid.gc_cmx)
        return err_tvl(26, "raz_i");
    const s_cid* cid = gt_cid(program, at);
    if (cid->ci_iden == 0) {
        const int cls = give_gnum(program, cid->ci_class, 0);
        return cls < 0 ? cls : raz_class(cls);
    }
    varan* var = nullptr;
    const int rc = give_var(program, 0, at, &var, 0);
    if (rc < 0) return rc;
    return raz_var(var, nullptr, 0);
}

// The declared variables of an object class in order; the hidden ones serve the instance's
// system variables and are not the object's data.
int raz_fields(int cls) {
    for (int n = 1;; ++n) {
        const char* name = cla_var(cls, n);
        if (name == nullptr || name[0] == '\0') return 0;
        varan* field = cher_var(cls, name);
        if (field == nullptr || field->name[0] == '~') continue;
        const int rc = raz_var(field, nullptr, 0);
        if (rc < 0) return rc;
    }
}

// Every variable of the class of the instance the object reference holds, on that instance.
int raz_object(varan* var, const int16_t* indexes, int count) {
    if (!isClassType(static_cast<uint16_t>(var->type))) return err_tvl(110, "%.64s", var->name);
    uint64_t instance = 0;
    if (give_vnbuf(var, indexes, count, &instance) < 0 || instance == 0) {
        raz_err();
        return err_tvl(133, "%.64s", var->name);
    }
    // An instance whose class cannot be found is a broken reference, never a normal end.
    const int cls = class_of_instance(instance);
    if (cls <= 0) return err_tvl(133, "%.64s", var->name);
    uint64_t former = 0;
    int rc = getvbf(cls, &former);
    if (rc < 0) return rc;
    rc = setvbf(cls, instance);
    if (rc >= 0) rc = raz_fields(cls);
    setvbf(cls, former);
    return rc;
}

int raz_item(grctx* program, s_exp* item) {
    if (item->code == CLASS_IDENTIFIER) return raz_class_item(program, item);
    if (item->code != VARIABLE && item->code != MEMBER_CHAIN) return err_tvl(26, "raz_i");
    varan* var = nullptr;
    int count = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    int rc = getVariable(program, item, &var, &count, indexes);
    if (rc < 0) return rc;
    rc = item->code == MEMBER_CHAIN ? raz_object(var, indexes, count)
                                    : raz_var(var, indexes, count);
    free_tmpvar(var);
    return rc;
}

}  // namespace

int raz_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "raz_i");
    if (cell == nullptr) return recorded();
    for (int at = cell->elt1; at > 0;) {
        s_exp* item = exp_at(program, at, "raz_i");
        if (item == nullptr) return recorded();
        const int rc = raz_item(program, item);
        if (rc < 0) return Errtvl != 0 ? -Errtvl : rc;
        at = item->next;
    }
    return cell->next;
}
