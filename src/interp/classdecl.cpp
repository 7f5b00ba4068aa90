/*
 * Declares an object class from its compiled script. declareClass loads the program and its
 * registry row, has obj_pre_compil run the declarations in counting mode when no sizes are stored
 * yet, then has decla_run execute them again to fill a class of variables. That class describes
 * the layout of an instance: data bytes, flag area, object references and hidden variables. The
 * order matters, because decla_run creates the class with the sizes and variable count found
 * before it. Global state changed for a run (Clacr, Dbgdbg, Declobjmod, Pror) is put back
 * afterwards, on failure too.
 */
#include "interp/classdecl.h"

#include <cstring>

#include "comm/accessor.h"
#include "comm/classes.h"
#include "comm/instvar.h"
#include "comm/objreg.h"
#include "comm/varaccess.h"
#include "eval/deflist.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "interp/declare.h"
#include "interp/execute.h"
#include "interp/progctx.h"
#include "interp/treatment.h"
#include "store/build.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

constexpr int CODE_END = 13;
constexpr int HIDDEN_COUNT = 9;
constexpr int DEF_METHOD_MARK = 1014;
constexpr int KIND_OBJECT = 9;
constexpr char ROOT_CLASS[] = "OBJECT";

// Sets a flag for the life of the scope.
struct flag_scope {
    int& flag;
    int former;
    flag_scope(int& f, int value) : flag(f), former(f) { f = value; }
    ~flag_scope() { flag = former; }
    flag_scope(const flag_scope&) = delete;
    flag_scope& operator=(const flag_scope&) = delete;
};

// 1 when the statement after the one the label CONSTRUCTOR marks is End.
int empty_constructor(grctx* program) {
    // A class without the label is answered 0, the same as one whose constructor has statements.
    // Both instruction numbers are checked against gc_cmx before they are used as indexes.
    const int id = gtfide(program, "CONSTRUCTOR");
    if (id <= 0) return 0;
    const int marked = gt_elb(program, id, 1, 0);
    if (marked <= 0 || marked > static_cast<int>(program->gr_ins.gc_cmx)) return 0;
    const int next = gt_ins(program, marked)->next;
    if (next <= 0 || next > static_cast<int>(program->gr_ins.gc_cmx)) return 0;
    return gt_ins(program, next)->code == CODE_END ? 1 : 0;
}

// Gives every variable the accessor of object fields and its place in the flag area, and
// collects the object-reference variables into the class's list.
int finish_variables(s_cls* c) {
    // Positions count bytes of the flag area and start at 1, which leaves byte 0 unassigned and 0
    // free to mean no place.
    int position = 1;
    int references = 0;
    for (int i = 0; i < c->var_count; ++i) {
        varan& v = c->vars[i];
        v.accessor = ioClassField;
        int first = 0;
        // A variable whose first dimension is dynamic takes no room in the flag area, so position
        // does not move.
        if (givedim(&v, 1, &first) >= 0 && first == DYNAMIC_SIZE) {
            v.bit_offset = 0;
        } else {
            const int elements = nbvalvar(&v);
            if (elements < 0) return elements;
            v.bit_offset = static_cast<uint16_t>(position);
            // One bit an element, rounded up past the last full byte: a scalar at position 1 takes
            // 0 + 1 bytes, an array of 8 elements then sits at 2 and takes 8 / 8 + 1 = 2, and the
            // next variable starts at 4.
            position += elements / 8 + 1;
        }
        if (isClassType(static_cast<uint16_t>(v.type))) ++references;
    }
    c->refvars = nullptr;
    if (references == 0) return 0;
    // One entry more than the references counted, for the null that ends the list. It is allocated
    // in the class's own memory group.
    auto** list = static_cast<varan**>(tvg_malloc(c->group, sizeof(varan*) * (references + 1)));
    if (list == nullptr) return Errtvl != 0 ? -Errtvl : -31;
    int n = 0;
    for (int i = 0; i < c->var_count; ++i)
        if (isClassType(static_cast<uint16_t>(c->vars[i].type))) list[n++] = &c->vars[i];
    list[n] = nullptr;
    c->refvars = list;
    return 0;
}

// The hidden variables of an object class, answered by the accessor of class properties.
int hidden_variables(int cls, int type) {
    static const struct {
        const char* name;
        bool own_type;
        unsigned type;
    } hidden[HIDDEN_COUNT] = {{"~J", true, 0},          {"~V", true, 0},
                              {"~K", true, 0},          {"~L", false, TYP_LIBELLE},
                              {"~N", false, TYP_LIBELLE}, {"~Q", false, TYP_LIBELLE},
                              {"~Y", false, TYP_LIBELLE}, {"~U", false, TYP_LIBELLE},
                              {"~W", false, TYP_INTEGER}};
    for (const auto& h : hidden) {
        // The first three take the type code of the class being declared, the others the fixed
        // type of the table.
        const unsigned t = h.own_type ? static_cast<unsigned>(type) : h.type;
        const int rc = cre_vet0(cls, h.name, t, 0, 1, nullptr, 0, io_sysstc);
        if (rc < 0) return rc;
    }
    return 0;
}

}  // namespace

int obj_pre_compil(grctx* program, int node, class_sizes* sizes, int* count, int* empty) {
    chgdecl0();
    int rc = 0;
    {
        flag_scope own(Dbgdbg, 1);
        tvl::result result{};
        rc = execute(reinterpret_cast<res_u*>(&result), program, node, 0);
        result.releaseGroup();
    }
    int bytes = 0, null_bytes = 0;
    // Called before rc is tested, so a failed run also passes through it after chgdecl0. The sizes
    // are only set on success.
    chgdecl1(&bytes, &null_bytes, count);
    if (rc < 0) return rc;
    sizes->data = bytes;
    // The extra byte matches finish_variables, which starts at position 1. It also makes a counted
    // size differ from 0, which declareClass reads as not yet counted.
    sizes->flags = null_bytes + 1;
    *empty = empty_constructor(program);
    return 0;
}

int decla_run(const char* name, int type, int row, int* cls, grctx* program,
              const class_sizes& sizes, int count, int empty) {
    const bool root = std::strcmp(name, ROOT_CLASS) == 0;
    const uint32_t group = program->gr_group;
    // The class is allocated in the program's memory group. Once this unlock has succeeded, every
    // way out locks the group again.
    int rc = tvg_unlock(group);
    auto give_up = [&](int code) {
        obunus(program);
        return code;
    };
    if (rc < 0) return give_up(rc);
    // Room is reserved for the declared variables plus the nine hidden ones; the root class asks
    // for a single variable.
    const int made = gen_class(group, "R", KIND_OBJECT, sizes.data + sizes.flags,
                               root ? 1 : count + HIDDEN_COUNT, 0, 0);
    if (made < 0) {
        tvg_lock(group);
        return give_up(made);
    }
    s_cls* c = class_at(made);
    // The row names the class while its declarations run; a failed run sets it back to 0 below.
    obj_stc(row, made);
    c->program = program;
    pror_pt saved;
    progSaveEnvironment(&saved);
    add_def(0, DEF_METHOD_MARK);
    add_def(KIND_OBJECT, made);
    // The labels and scripts held in Pror are emptied for the declaring run. They were saved just
    // above, and progLoadEnvironment restores them on both ways out.
    Pror.pr_intlab[0] = Pror.pr_intscr[0] = 0;
    Pror.pr_errlab[0] = Pror.pr_errscr[0] = 0;
    {
        flag_scope receiver(Clacr, made);
        flag_scope own(Dbgdbg, 1);
        flag_scope declaring(Declobjmod, 1);
        tvl::result result{};
        rc = execute(reinterpret_cast<res_u*>(&result), program, program->gr_entry, 0);
        result.releaseGroup();
    }
    if (rc < 0) {
        progLoadEnvironment(&saved);
        // The row is cleared before the class is freed, so it does not keep the number of a freed
        // class.
        obj_stc(row, 0);
        free_class(made);
        tvg_lock(group);
        return rc;
    }
    // The class only describes instances, so the value block it holds after the run is given back.
    if (c->values != 0) cbu_free(c->values);
    c->values = 0;
    c->buffer_size = sizes.data;
    c->used = sizes.data;
    c->object_type = type;
    c->object_kind = static_cast<uint8_t>(empty);
    // Runs before the hidden variables are created, so they keep their own accessor and get no
    // place in the flag area.
    rc = finish_variables(c);
    if (rc >= 0 && c->var_count > 0 && !root) rc = hidden_variables(made, type);
    if (rc >= 0 && root) rc = cre_vet0(made, "~\x81", TYP_HANDLE, 0, 1, nullptr, 0, nullptr);
    tvg_lock(group);
    progLoadEnvironment(&saved);
    if (rc < 0) return rc;
    *cls = made;
    if (root) {
        // The root class is published with its type code in these globals once everything else has
        // succeeded.
        Vobject = made;
        Tobject = static_cast<uint32_t>(type);
    }
    return made;
}

int declareClass(const char* name, int* type, int* cls, class_sizes* sizes) {
    grctx* program = nullptr;
    int attached = 0, count = 0;
    int known[2] = {0, 0};
    int rc = obj_load(name, type, &program, &attached, known, &count);
    const int row = rc;
    if (rc >= 0 && attached != 0 && class_at(attached) == nullptr) {
        obunus(program);
        return -166;
    }
    int empty = 0;
    // known[1] is 0 only while the class has not been sized. The counting run then stores the
    // sizes in the row, so a later load can skip it.
    if (rc >= 0 && known[1] == 0) {
        class_sizes counted;
        rc = obj_pre_compil(program, program->gr_entry, &counted, &count, &empty);
        if (rc >= 0) {
            known[0] = counted.data;
            known[1] = counted.flags;
            rc = obj_sts(row, known, count);
        }
    } else if (rc >= 0) {
        // Sizes already known spare the counting run, but the constructor still has to be examined
        // for decla_run.
        empty = empty_constructor(program);
    }
    if (rc >= 0 && attached == 0) {
        rc = decla_run(name, *type, row, &attached, program, class_sizes{known[0], known[1]},
                       count, empty);
        if (rc > 0) rc = obj_stc(row, attached);
    }
    if (rc < 0) {
        tvl::log::trace(tvl::log::GENERAL, "declareClass(%s) failed:%d", name, rc);
        return rc;
    }
    *cls = attached;
    sizes->data = known[0];
    sizes->flags = known[1];
    return 0;
}
