#include "interp/objfuncs.h"

#include <cstring>
#include <string>

#include "comm/instvar.h"
#include "eval/evalvar.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "interp/allocgroup.h"
#include "interp/cells.h"
#include "interp/value.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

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
    ~object_argument() { free_tmpvar(var); }
};

int resolve(grctx* program, s_exp* cell, object_argument* out) {
    // The object comes as the cell's object link (S compiler) or its tail (R compiler).
    const int node = cell->objectId != 0 ? cell->objectId : cell->tail;
    s_exp* argument = exp_at(program, node, "objfunction1_f");
    if (argument == nullptr) return recorded();
    int count = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    int rc = getVariable(program, argument, &out->var, &count, indexes);
    if (rc < 0) return rc;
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

}  // namespace

int objfunction1_f(res_u* value, grctx* program, s_exp* cell) {
    const int code = cell->code;
    const snapshot_operation* op = nullptr;
    for (const snapshot_operation& o : SNAPSHOT_OPERATIONS)
        if (o.code == code) op = &o;
    if (op == nullptr && code != OBJECTTYPE && code != ALLOCGRP)
        return err_tvl(26, "Illegal object function code");
    object_argument object;
    int rc = resolve(program, cell, &object);
    if (rc < 0) return rc;
    if (op != nullptr) return snapshot(value, *op, object);
    if (code == OBJECTTYPE) return clob_result(value, type_name(class_at(object.cls)), "objecttype");
    const int index = getAllocGroupName(cbu_grp(object.id));
    return clob_result(value, index != 0 ? All_tbl[index]->name : "", "allocgrp");
}

int bookabr_f(res_u*, grctx*, s_exp*) { return err_tvl(4, "Deprecated"); }
