#include "interp/objfuncs.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "comm/classes.h"
#include "comm/instvar.h"
#include "comm/objreg.h"
#include "eval/calc.h"
#include "eval/evalvar.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "interp/allocgroup.h"
#include "interp/cells.h"
#include "interp/classdecl.h"
#include "interp/objects.h"
#include "interp/xchservices.h"
#include "interp/value.h"
#include "values/convert.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

constexpr int OBJECTVAR = 135, OBJECTNBS = 141, CLONE = 149, JSON_FIRST = 246, JSON_LAST = 252;
constexpr int RECOVER = 181, SYSRECOVER = 182, FREESNAP = 183, FREESYSSNAP = 186,
              UPDRECOVER = 195, OBJECTTYPE = 198, ALLOCGRP = 199;
constexpr int WORK_AREA = 2040;
constexpr int FLAGS_RECOVER = 2, FLAGS_FREE = 165;

unsigned long high(uint64_t id) { return static_cast<unsigned long>(id >> 32); }

// The object the first argument designates: its descriptor (temporary when a member chain was
// followed), the instance and its class.
struct object_argument {
    varan* var = nullptr;
    uint64_t id = 0;
    int cls = 0;
    grctx* class_only = nullptr;  // the class's program when a class name stood for the object
    std::string name;             // the variable's or the class's name
    ~object_argument() {
        free_tmpvar(var);
        obunus(class_only);
    }
};

// The object argument of the cell: its object link (S compiler) or its tail (R compiler). With
// by_class, a plain name that names no variable names a class, which is declared and answers
// without an instance.
int resolve(grctx* program, s_exp* cell, bool by_class, object_argument* out) {
    const int node = cell->objectId != 0 ? cell->objectId : cell->tail;
    s_exp* argument = exp_at(program, node, "objfunction_f");
    if (argument == nullptr) return recorded();
    unsigned class_reference = 0, identifier = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    int count = varexp_info(program, argument, &class_reference, &identifier, indexes);
    if (count < 0) return count;
    varan* base = nullptr;
    int rc = give_var(program, class_reference, identifier, &base, 0);
    if (rc == -6 && by_class && var_fnxt(program, argument) == nullptr) {
        raz_err();
        int kind = 0;
        const char* abbreviation = nullptr;
        const char* name = nullptr;
        char buffer[3];
        rc = var_id(program, class_reference, identifier, &kind, &abbreviation, &name, buffer);
        if (rc < 0) return rc;
        int type = 0;
        class_sizes sizes;
        rc = declareClass(name, &type, &out->cls, &sizes);
        if (rc < 0) return rc;
        out->name = name;
        const s_cls* c = class_at(out->cls);
        out->class_only = c != nullptr ? c->program : nullptr;
        return 0;
    }
    if (rc < 0) return rc;
    rc = give_fwvar(program, var_fnxt(program, argument), base, indexes, &count, &out->var);
    if (rc < 0) return rc;
    out->name = out->var->name;
    if (!isClassType(static_cast<uint16_t>(out->var->type)))
        return err_tvl(110, "%.64s", out->var->name);
    rc = give_vnbuf(out->var, indexes, count, &out->id);
    if (rc < 0) return rc;
    if (cbu_if(out->id) == 0) return err_tvl(133, "%.64s", out->var->name);
    out->cls = class_of_instance(out->id);
    return 0;
}

struct snapshot_operation {
    int code;
    int type;
    const char* is_snapshot;  // detail of error 155
    const char* not_enabled;  // detail of error 148, null for no check
    const char* trace;
    snap_operation operation;
    int flags;
};

int recover(uint64_t id, int type) { return var_snap_recover(id, type); }
int updtick(uint64_t id, int type) { return cbu_updtick_recover(id, type); }
int free_snapshot(uint64_t id, int type) { return var_snap_free(id, type); }

const snapshot_operation SNAPSHOT_OPERATIONS[] = {
    {RECOVER, 1, "f_sysrecover/f_recover %s Cbu[%lx]:%llx is a snapshot",
     "recover/sysrecover:%s  Cbu[%lx]:%llx", "recover ", recover, FLAGS_RECOVER},
    {SYSRECOVER, 2, "f_sysrecover/f_recover %s Cbu[%lx]:%llx is a snapshot",
     "recover/sysrecover:%s  Cbu[%lx]:%llx", "sysrecover ", recover, FLAGS_RECOVER},
    {FREESNAP, 1, "f_freesnap/f_freesyssnap %s Cbu[%lx]:%llx is a snaphot", nullptr,
     "free snapshot ", free_snapshot, FLAGS_FREE},
    {FREESYSSNAP, 2, "f_freesnap/f_freesyssnap %s Cbu[%lx]:%llx is a snaphot", nullptr,
     "free syssnapshot ", free_snapshot, FLAGS_FREE},
    {UPDRECOVER, 1, "f_updrecover %s Cbu[%lx]:%llx is a snaphot", "updrecover:%s Cbu[%lx]:%llx",
     "updrecover ", updtick, FLAGS_RECOVER},
};

int integer(res_u* value, int64_t n) {
    value->type = TYP_INTEGER;
    value->int_val = n;
    return 0;
}

int snapshot(res_u* value, const snapshot_operation& op, const object_argument& object) {
    integer(value, 0);
    const char* name = object.var->name;
    const auto whole = static_cast<unsigned long long>(object.id);
    // The detail formats are fixed texts of this table, never outside input.
    if (cbu_issnap(object.id, 0) > 0)
        return err_tvl(155, op.is_snapshot, name, high(object.id), whole);
    if (op.not_enabled != nullptr && cbu_snap_isenable(object.id, op.type) <= 0)
        return err_tvl(148, op.not_enabled, name, high(object.id), whole);
    if (tvl::log::enabled(tvl::log::GENERAL))
        tvl::log::trace(tvl::log::GENERAL, "%s%s", op.trace, cbu_log(object.id).c_str());
    uint64_t work[WORK_AREA / sizeof(uint64_t)] = {};
    const int rc = var_snap_exec(object.cls, object.id, op.type, op.operation, work, op.flags);
    return rc < 0 ? rc : 0;
}

// The class program's name from after its first "/" up to its next "$".
std::string type_name(const s_cls* c) {
    std::string name = c != nullptr && c->program != nullptr ? c->program->gr_name : "";
    const size_t slash = name.find('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dollar = name.find('$');
    if (dollar != std::string::npos) name.resize(dollar);
    return name;
}

// The name of variable n of the class (counted from 1, hidden ones excluded).
int object_variable(res_u* value, grctx* program, s_exp* cell, int cls) {
    if (exp_at(program, cell->header, "objectvar") == nullptr) return recorded();
    owned_value number;
    int n = 0;
    int rc = calcul(number.get(), program, static_cast<unsigned>(cell->header));
    if (rc >= 0) rc = exintg(number.get(), &n);
    if (rc < 0) return rc;
    if (n < 0) return err_tvl(50, "objectvar");
    const char* name = cla_var(cls, n);
    return clob_result(value, name != nullptr ? name : "", "chaine variable, objfunction_f");
}

int clone(res_u* value, const object_argument& source) {
    const char* name = source.name.c_str();
    const uint32_t instances = source.id != 0 ? cbu_grp(source.id) : 0;
    // A deleted instance gives no data to copy.
    if (instances == 0 || cbu_bu(source.id) == nullptr) return err_tvl(133, "%.64s", name);
    s_cls* c = class_at(source.cls);
    if (c == nullptr) return err_tvl(133, "%.64s", name);
    const int type = cl_inf(source.cls, 9);
    int rc = new_object_by_type(instances, type, value);
    if (rc < 0) return rc;
    const uint64_t copy = value->obj_ref;
    const int index = getAllocGroupName(instances);
    if (index == 0)
        return err_tvl(26, "Unable find abrevation bound to the group on NewInstance");
    rc = use_object(All_tbl[index]->name, source.cls);
    if (rc < 0) return rc;
    // The copy holds a use of the class program, as a created instance does; freeing it gives
    // the use back.
    prusse(c->program);
    // The whole instance: its data, flag area and the extents that hold long texts and the
    // elements of dynamic arrays. Object references are copied as they are.
    rc = cbu_copy(copy, source.id);
    return rc < 0 ? rc : 0;
}

using json_function = int (*)(res_u*, grctx*, s_exp*, uint64_t, int);
const json_function JSON_OPERATIONS[JSON_LAST - JSON_FIRST + 1] = {
    interchange_ops::json_select_f, interchange_ops::json_isvalid_f,
    interchange_ops::json_contains_f, interchange_ops::json_get_f, interchange_ops::json_add_f,
    interchange_ops::json_remove_f, interchange_ops::json_replace_f};

}  // namespace

int objfunction0_f(res_u* value, grctx* program, s_exp* cell) {
    const int code = cell->code;
    const bool json = code >= JSON_FIRST && code <= JSON_LAST;
    if (code != OBJECTVAR && code != OBJECTNBS && code != CLONE && !json)
        return err_tvl(26, "Illegal object function code");
    object_argument object;
    int rc = resolve(program, cell, true, &object);
    if (rc < 0) return rc;
    if (code == OBJECTVAR) return object_variable(value, program, cell, object.cls);
    if (code == OBJECTNBS) return integer(value, cl_inf(object.cls, 1) - cl_inf(object.cls, 8));
    if (code == CLONE) return clone(value, object);
    rc = JSON_OPERATIONS[code - JSON_FIRST](value, program, cell, object.id, object.cls);
    return rc < 0 ? rc : 0;
}

int objfunction1_f(res_u* value, grctx* program, s_exp* cell) {
    const int code = cell->code;
    const snapshot_operation* op = nullptr;
    for (const snapshot_operation& o : SNAPSHOT_OPERATIONS)
        if (o.code == code) op = &o;
    if (op == nullptr && code != OBJECTTYPE && code != ALLOCGRP)
        return err_tvl(26, "Illegal object function code");
    object_argument object;
    int rc = resolve(program, cell, false, &object);
    if (rc < 0) return rc;
    if (op != nullptr) return snapshot(value, *op, object);
    if (code == OBJECTTYPE) return clob_result(value, type_name(class_at(object.cls)), "objecttype");
    const int index = getAllocGroupName(cbu_grp(object.id));
    return clob_result(value, index != 0 ? All_tbl[index]->name : "", "allocgrp");
}

int bookabr_f(res_u*, grctx*, s_exp*) { return err_tvl(4, "Deprecated"); }
