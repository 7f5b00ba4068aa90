/*
 * Creates object instances, runs their constructors and methods, and frees or freezes them. For a
 * creation, new_f evaluates the class name, chooses the allocation group, has new_object_by_name
 * allocate the instance, counts it with use_object and only then runs exec_constructor.
 * Constructors go through call_method, which makes the instance current for its class around
 * tvlmet. free_i and freeze_i start from an evaluated reference and check that its instance still
 * exists before acting on it. Failures travel back as negative numbers, and a failed step stops
 * those after it.
 */
#include "interp/objects.h"

#include <cstdio>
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
#include "foundation/memgroup.h"
#include "interp/allocgroup.h"
#include "interp/calls.h"
#include "interp/cells.h"
#include "interp/classdecl.h"
#include "interp/declare.h"
#include "interp/gosub.h"
#include "interp/heapdump.h"
#include "interp/methods.h"
#include "interp/progctx.h"
#include "interp/value.h"
#include "store/build.h"
#include "store/toktab.h"
#include "values/result.h"
#include "values/varan.h"
#include "values/layout.h"

namespace {

constexpr tvl::log::channel TRACE = tvl::log::GENERAL;
constexpr int CODE_NEW = 113;
constexpr int CODE_CALLMET = 214;
constexpr int CODE_FREE = 232;
constexpr int CODE_FREEZE = 247;
// How the group operand of NewInstance is given, as held in the cell's type: a name written in the
// source, an expression giving text, or an object whose group is to be shared.
constexpr int GROUP_WRITTEN = 0, GROUP_TEXT = 1, GROUP_OBJECT = 2;
constexpr int CLASS_NAME_MAX = 255;
constexpr int DUMP_PATH_SIZE = 264;

int located(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", "src/interp/objects", line, function);
}

// The text of a value of type 381 into buffer (at most size - 1 bytes); error 10 with the
// keyword for another type.
int text_of(res_u* value, char* buffer, int size, const char* keyword) {
    if (value->type != TYP_CLBFILE) return err_tvl(10, "%s", keyword);
    const int rc = resultToUtf8Buffer(value, buffer, size);
    return rc < 0 ? rc : 0;
}

// The first eight characters of the group name that class cell c names.
int written_group(grctx* program, int c, char name[ALL_NAME_MAX + 1]) {
    int kind = 0;
    const char* abbreviation = nullptr;
    const int rc = cla_dec(program, c, &kind, &abbreviation);
    if (rc < 0) return rc;
    // Longer names are cut, so ABCDEFGHIJ becomes ABCDEFGH; a missing name becomes an empty one.
    std::snprintf(name, ALL_NAME_MAX + 1, "%.8s", abbreviation != nullptr ? abbreviation : "");
    return 0;
}

// An object reference in result.
void set_reference(res_u* result, uint64_t id, int type) {
    result->type = TYP_STRUCT;
    result->obj_type = static_cast<uint32_t>(type);
    result->obj_ref = id;
}

int new_instance(uint32_t instances, uint32_t size, const char* label, uint64_t* id) {
    return cbu_new(2, instances, size, id, label);
}

// The allocation group NewInstance puts the object in: name and instance group.
int choose_group(grctx* program, s_exp* cell, const char* class_name, char name[9],
                 uint32_t* instances) {
    const char* keyword = recup_tok(1, CODE_NEW);
    std::memset(name, 0, ALL_NAME_MAX + 1);
    int rc = 0;
    // No group operand: the object goes to the default group, whose number is looked up by name at
    // the end like that of a written or text name.
    if (cell->tail == 0) {
        std::memcpy(name, DEFAULT_GROUP, sizeof DEFAULT_GROUP);
    } else if (cell->type == GROUP_WRITTEN) {
        rc = written_group(program, cell->tail, name);
    } else {
        owned_value source;
        rc = evalue(source.get(), program, cell->tail);
        if (rc < 0) return rc;
        if (cell->type == GROUP_TEXT) {
            char text[CLASS_NAME_MAX + 1];
            rc = text_of(source.get(), text, sizeof text, keyword);
            if (rc < 0) return rc;
            std::snprintf(name, ALL_NAME_MAX + 1, "%.8s", text);
        } else if (cell->type == GROUP_OBJECT) {
            if (source.v.type != TYP_STRUCT) return err_tvl(10, "%s", keyword);
            // A null reference asks for a group of its own. getNewAllocGroup supplies both name
            // and number, so the lookup by name below is skipped.
            if (source.v.obj_ref == 0) {
                rc = getNewAllocGroup(name, ALL_NAME_MAX + 1, instances);
                if (rc < 0) return rc;
                tvl::log::trace(TRACE, "NewInstance(%s) group:%i (automatic:%s)", class_name,
                                static_cast<int>(*instances), name);
                return 0;
            }
            // The new object joins the group of an existing one: the number comes from that
            // instance, and the name is searched from the number because use_object needs it
            // later.
            const uint32_t group = cbu_grp(source.v.obj_ref);
            if (group == 0) return located(133, __LINE__, "new_f");
            const int index = getAllocGroupName(group);
            if (index == 0)
                return err_tvl(26, "Unable to find abrevation bound to the group on NewInstance");
            std::memcpy(name, All_tbl[index]->name, ALL_NAME_MAX + 1);
            *instances = group;
            tvl::log::trace(TRACE, "NewInstance(%s) group:%i (from:%s)", class_name,
                            static_cast<int>(group), name);
            return 0;
        } else {
            return located(26, __LINE__, "new_f");
        }
    }
    if (rc < 0) return rc;
    rc = getAllocGroupByName(name, instances);
    if (rc < 0) return rc;
    tvl::log::trace(TRACE, "NewInstance(%s) group:%i (code:%s)", class_name,
                    static_cast<int>(*instances), name);
    return 0;
}

}  // namespace

int new_object_by_name(uint32_t instances, const char* name, res_u* result) {
    int type = 0, cls = 0;
    class_sizes sizes;
    int rc = declareClass(name, &type, &cls, &sizes);
    // After one of these three errors the name may still be resolved by val_object. The recorded
    // error is cleared first, and the declaration is tried once more only if that call succeeds;
    // its own error is returned otherwise.
    if (rc == -20 || rc == -107 || rc == -166) {
        raz_err();
        unsigned object_type = 0;
        rc = val_object(name, &object_type, 1);
        if (rc >= 0) {
            type = 0;
            rc = declareClass(name, &type, &cls, &sizes);
        }
    }
    if (rc < 0) return rc;
    if (sizes.data == 0) return err_tvl(158, "%.255s", name);
    char label[CLASS_NAME_MAX + 16];
    std::snprintf(label, sizeof label, "new object %.255s", name);
    uint64_t id = 0;
    // One buffer holds the data and the flag area: 100 bytes of data and 20 of flags make 120. The
    // flag size is recorded with the instance, along with its class and type.
    rc = new_instance(instances, static_cast<uint32_t>(sizes.data + sizes.flags), label, &id);
    if (rc >= 0)
        rc = cbu_set_obj_info(id, cls, static_cast<uint32_t>(type),
                              static_cast<uint16_t>(sizes.flags));
    if (rc < 0) return rc;
    set_reference(result, id, type);
    // The class number is returned rather than 0 because new_f passes it on to use_object.
    return cls;
}

// Only allocates and labels the instance: no use is counted and no constructor runs, so a caller
// that needs either must do it afterwards.
int new_object_by_type(uint32_t instances, int type, res_u* result) {
    int cls = 0;
    int sizes[2] = {0, 0};
    if (obj_get_info(type, &cls, sizes, nullptr) == OBJ_NOT_FOUND)
        return err_tvl(166, "new_object_by_type");
    char label[32];
    std::snprintf(label, sizeof label, "new object %i", type);
    uint64_t id = 0;
    int rc = new_instance(instances, static_cast<uint32_t>(sizes[0] + sizes[1]), label, &id);
    if (rc >= 0)
        rc = cbu_set_obj_info(id, cls, static_cast<uint32_t>(type), static_cast<uint16_t>(sizes[1]));
    if (rc < 0) return rc;
    set_reference(result, id, type);
    return 0;
}

int create_instance_f(res_u* result, grctx*) {
    // The root object class is declared at its first use, like any other class.
    if (Vobject == 0) {
        int type = 0, cls = 0;
        class_sizes sizes;
        const int rc = declareClass("OBJECT", &type, &cls, &sizes);
        if (rc < 0) return rc;
    }
    char name[ALL_NAME_MAX + 1] = {};
    uint32_t instances = 0;
    int rc = getNewAllocGroup(name, sizeof name, &instances);
    if (rc < 0) return rc;
    // The instance is just one handle long, and that same size is recorded as its flag size.
    const uint32_t size = static_cast<uint32_t>(noct(TYP_HANDLE, 0));
    uint64_t id = 0;
    rc = new_instance(instances, size, "new object OBJECT", &id);
    if (rc >= 0) rc = cbu_set_obj_info(id, Vobject, Tobject, static_cast<uint16_t>(size));
    if (rc < 0) return rc;
    set_reference(result, id, Tobject);
    // The new group's name is used here, so the instance is counted in the group it was allocated
    // in.
    rc = use_object(name, Vobject);
    if (rc < 0) {
        tvl::log::trace(TRACE, "ParseInstance(%s) failed with %i", "OBJECT", rc);
        return rc;
    }
    return 0;
}

int exec_constructor(grctx* program, s_exp* cell, const char* name, uint64_t id) {
    const int cls = class_of_instance(id);
    const s_cls* c = class_at(cls);
    if (c == nullptr) return located(133, __LINE__, "exec_constructor");
    const s_exp* named = exp_at(program, cell->header, "exec_constructor");
    if (named == nullptr) return recorded();
    // The arguments are chained after the class name's cell; no next cell means that none were
    // written.
    if (named->next == 0) {
        // A class without a CONSTRUCTOR label, or whose constructor is only End, has none to run.
        if (c->object_kind != 0 || gtfide(c->program, "CONSTRUCTOR") <= 0) return 0;
        return call_method(program, cls, id, "CONSTRUCTOR", nullptr);
    }
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, "exec_constructor");
    if (group == 0) return Errtvl != 0 ? -Errtvl : err_tvl(31, "exec_constructor");
    param* arguments = nullptr;
    int rc = bldarg(program, static_cast<unsigned>(named->next), group, CODE_NEW, nullptr,
                    &arguments);
    if (rc >= 0) {
        // The constructor with arguments is the method named like the class, after any folder.
        const char* method = std::strrchr(name, '/');
        // The text after the last slash names the method: TOOLS/PRINTER runs PRINTER, and a name
        // without a slash is used whole.
        rc = call_method(program, cls, id, method != nullptr ? method + 1 : name, arguments);
    }
    // Reached whether bldarg or the method failed or not; the arguments go before the group they
    // were built with.
    freeArgs(arguments);
    tvg_free(group);
    return rc;
}

// Binds the instance as the current one of its class for the run and then puts the earlier one
// back. A constructor that creates another object of its own class therefore finds its own
// instance current again afterwards. The status of that last setvbf is dropped so that the
// method's own status is returned, and the call frame is removed on failure too.
int call_method(grctx* program, int cls, uint64_t id, const char* method, param* arguments) {
    tvl::log::trace(TRACE, "call_method(vobj = %i, cname = %s)", cls, method);
    const int level = push_call_frame(program, Nodcur, CODE_CALLMET);
    if (level < 0) return level;
    uint64_t former = 0;
    int rc = getvbf(cls, &former);
    if (rc >= 0) rc = setvbf(cls, id);
    if (rc >= 0) {
        rc = tvlmet(program, Nodcur, method, cls, arguments, nullptr);
        setvbf(cls, former);
    }
    if (level > 0) gt_subpro(level);
    return rc;
}

int new_f(res_u* value, grctx* program, s_exp* cell) {
    const char* keyword = recup_tok(1, CODE_NEW);
    char class_name[CLASS_NAME_MAX + 1] = {};
    char group[ALL_NAME_MAX + 1] = {};
    uint32_t instances = 0;
    int rc = 0;
    {
        // The inner block releases the evaluated name as soon as its text is copied, before the
        // constructor can run other code.
        owned_value name;
        rc = evalue(name.get(), program, cell->header);
        if (rc >= 0) rc = text_of(name.get(), class_name, sizeof class_name, keyword);
    }
    if (rc >= 0) rc = choose_group(program, cell, class_name, group, &instances);
    int cls = 0;
    // One result serves twice: a negative value stops the chain, while 0 or more is the class
    // number for use_object. The reference is already in value here, and the constructor reads it
    // from there.
    if (rc >= 0) rc = cls = new_object_by_name(instances, class_name, value);
    if (rc >= 0) rc = use_object(group, cls);
    if (rc >= 0) rc = exec_constructor(program, cell, class_name, value->obj_ref);
    if (rc >= 0) return 0;
    // Every failure of the chain ends here, is recorded with its place and writes a heap dump. For
    // error 31 the status becomes minus Vstat1 when that is set, so the returned number can differ
    // from the code just recorded.
    located(-rc, __LINE__, "new_f");
    if (-rc == 31 && Vstat1 != 0) rc = -Vstat1;
    char path[DUMP_PATH_SIZE] = {};
    dump_heap(path, class_name, "rtme");
    tvl::log::trace(TRACE, "NewInstance(%s) failed with %i", class_name, -rc);
    return rc;
}

int free_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "free_i");
    if (cell == nullptr) return recorded();
    const char* keyword = recup_tok(3, CODE_FREE);
    char group[ALL_NAME_MAX + 1] = {};
    int rc = 0;
    // The group operand is worked out before the object is looked at, so an error in it ends the
    // statement even when an object is given. Without an operand the default group is taken; bit 0
    // of the flag tells an expression from a written name.
    if (cell->elt2 == 0) {
        std::memcpy(group, DEFAULT_GROUP, sizeof DEFAULT_GROUP);
    } else if ((cell->flag & 1) != 0) {
        owned_value name;
        rc = evalue(name.get(), program, cell->elt2);
        char text[CLASS_NAME_MAX + 1];
        if (rc >= 0) rc = text_of(name.get(), text, sizeof text, keyword);
        if (rc >= 0) std::snprintf(group, sizeof group, "%.8s", text);
    } else {
        rc = written_group(program, cell->elt2, group);
    }
    if (rc < 0) return rc;
    // Without an object operand the statement frees the whole group.
    if (cell->elt1 == 0) {
        rc = free_all_object(group);
        return rc < 0 ? rc : cell->next;
    }
    owned_value object;
    rc = evalue(object.get(), program, cell->elt1);
    if (rc < 0) return rc;
    if (object.v.type != TYP_STRUCT) return err_tvl(50, "%s", keyword);
    const uint64_t id = object.v.obj_ref;
    // The instance must exist before its frozen state and its group are asked for; a frozen
    // instance is refused with error 152.
    if (cbu_if(id) == 0) return located(133, __LINE__, "free_i");
    if (cbu_is_freezed(id) > 0) return err_tvl(152, "%s", keyword);
    const int index = getAllocGroupName(cbu_grp(id));
    if (index == 0) return located(157, __LINE__, "free_i");
    // The name passed is that of the group the object really belongs to, found through its number,
    // and not the one given in the statement.
    rc = free_abv_buffer(All_tbl[index]->name, id);
    return rc < 0 ? rc : cell->next;
}

int freeze_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "freeze_i");
    if (cell == nullptr) return recorded();
    owned_value object;
    int rc = evalue(object.get(), program, cell->elt2);
    if (rc < 0) return rc;
    if (object.v.type != TYP_STRUCT) return err_tvl(10, "%s", recup_tok(3, CODE_FREEZE));
    const uint64_t id = object.v.obj_ref;
    if (cbu_if(id) == 0) return located(133, __LINE__, "freeze_i");
    // A snapshot cannot be frozen and ends in error 155; an instance that no longer exists was
    // already refused with error 133.
    if (cbu_issnap(id, 0) > 0) return located(155, __LINE__, "freeze_i");
    rc = cbu_freeze(id);
    return rc < 0 ? rc : cell->next;
}
