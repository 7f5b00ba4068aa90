#include "interp/razkill.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "comm/accessor.h"
#include "comm/classes.h"
#include "comm/instvar.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "eval/varinf.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interp/cells.h"
#include "interp/subprog.h"
#include "interp/target.h"
#include "interp/value.h"
#include "interp/xchservices.h"
#include "values/convert.h"
#include "values/layout.h"

namespace {

constexpr int VARIABLE = 309;
constexpr int SYSTEM_VARIABLE = 310;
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

// --- Kill -----------------------------------------------------------------------------------

namespace {

constexpr int KIND_GLOBAL = 1;
constexpr int KIND_SYSTEM = 2;
constexpr int KIND_LOCAL = 8;

int located(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", "src/interp/razkill", line, function);
}

// The class number of the current definition of a default kind, 0 when its list is empty (no
// error recorded).
int default_class(int kind) {
    int32_t head = 0;
    if (get_def(kind, &head, 1) <= 0 || head <= 0) return 0;
    return def_class(kind, head);
}

// Replaces the global or local class by an empty one of the same name and limits, made in a
// group of its own. The fresh class takes the number of the one it replaces, so that the
// definition lists, Clacr and every saved program context still name the right class.
int renew_class(int cls, bool global) {
    // A local class that no running script owns would have no one to free its successor.
    if (!global && renew_local_class(cls, 0) < 0) return err_tvl(34, "%.64s", cla_abv(cls));
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::VARIABLES, "V");
    if (group == 0) return Errtvl != 0 ? -Errtvl : err_tvl(31, "kill_i");
    const int rc = free_class(cls);
    const int fresh = rc < 0 ? rc
                      : global ? gen_class(group, "V", 0, Vclbbm, Vclbts, 1, 0)
                               : gen_class(group, "L", KIND_LOCAL, Vclblm, Vclbls, 1, 0);
    if (fresh <= 0) {
        tvg_free(group);
        return fresh < 0 ? fresh : err_tvl(26, "kill_i");
    }
    if (fresh != cls) {
        Class[cls] = Class[fresh];
        Class[fresh] = nullptr;
    }
    // The run that owned the former local class frees the fresh one with its group.
    if (!global) renew_local_class(cls, group);
    return 0;
}

int kill_item(grctx* program, const s_exp* item) {
    if (item->code != CLASS_IDENTIFIER) return err_tvl(26, "kill_i");
    const int at = item->objectId;
    if (at < 1 || static_cast<uint32_t>(at) > program->gr_cid.gc_cmx)
        return err_tvl(26, "kill_i");
    const s_cid* cid = gt_cid(program, at);
    const int global = default_class(KIND_GLOBAL);
    const int local = default_class(KIND_LOCAL);
    if (cid->ci_iden != 0) {
        if (item->header != 0 || item->tail != 0) return located(111, __LINE__, "kill_i");
        varan* var = nullptr;
        const int rc = give_var(program, 0, at, &var, 0);
        if (rc < 0) return rc;
        const int cls = var->class_index;
        if (cls == 0 || (cls != global && cls != local))
            return err_tvl(34, "%.64s", cla_abv(cls));
        return eff_var(var);
    }
    const int cls = give_gnum(program, cid->ci_class, 0);
    if (cls < 0) return cls;
    if (cls == 0 || (cls != global && cls != local)) return err_tvl(34, "%.64s", cla_abv(cls));
    return renew_class(cls, cls == global);
}

}  // namespace

int kill_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "kill_i");
    if (cell == nullptr) return recorded();
    for (int at = cell->elt1; at > 0;) {
        const s_exp* item = exp_at(program, at, "kill_i");
        if (item == nullptr) return recorded();
        const int next = item->next;
        const int rc = kill_item(program, item);
        if (rc < 0) return Errtvl != 0 ? -Errtvl : rc;
        at = next;
    }
    return cell->next;
}

// --- InternalUntrustGlobal ------------------------------------------------------------------

int untrust_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "untrust_i");
    if (cell == nullptr) return recorded();
    s_exp* operand = cell->elt2 > 0 ? exp_at(program, cell->elt2, "untrust_i") : nullptr;
    if (operand == nullptr || (operand->code != VARIABLE && operand->code != SYSTEM_VARIABLE &&
                               operand->code != MEMBER_CHAIN))
        return err_tvl(10, "Variable required");
    target to;
    int rc = getVariable(program, operand, &to.var, &to.count, to.indexes);
    if (rc < 0) return rc;
    const int cls = to.var->class_index;
    if (cls == 0 || (cls != default_class(KIND_GLOBAL) && cls != default_class(KIND_SYSTEM)))
        return err_tvl(34, "%.64s", cla_abv(cls));
    // The first mark stays: a variable marked once is never marked again.
    if (to.var->guard != 0) return cell->next;
    owned_value value;
    rc = evalue(value.get(), program, cell->elt3);
    if (rc >= 0) rc = convlong(value.get());
    if (rc < 0) return rc;
    to.var->guard = static_cast<uint8_t>(~static_cast<uint64_t>(value.v.int_val) & 0xFF);
    return cell->next;
}

// --- Append ---------------------------------------------------------------------------------

namespace {

// How an element takes the appended text: in its own storage, in an instance's storage as a
// write of the field, or read, joined and written whole.
enum class road { own_storage, instance_field, whole };

// An element whose writes go through the access hook or another accessor, or whose text is kept
// in its UTF-8 form, is only ever written whole; so is an instance's field with a GET or SET
// method, which sees whole values only.
road road_of(const varan* var, const varan* stored) {
    if ((var->guard & 2) != 0 && get_gmr_context_sec != nullptr) return road::whole;
    const s_cls* c = class_at(stored->class_index);
    if (c != nullptr && (c->storage_flags & VAD_UTF8) != 0) return road::whole;
    if (stored == var && var->accessor == ioClassField)
        return (var->accessor_flags & 3) == 0 ? road::instance_field : road::whole;
    if (var->accessor != nullptr || stored->accessor != nullptr) return road::whole;
    return road::own_storage;
}

// The element's value and the piece joined, written back through the variable layer, which
// keeps the element's stored form (a Char cut at its declared length).
int append_whole(target& to, const std::u16string& piece) {
    owned_value joined;
    int rc = get_value(to.var, to.indexes, to.count, joined.get());
    if (rc < 0) return rc;
    std::u16string whole = resultToU16string(joined.get());
    whole += piece;
    if (whole.size() >= static_cast<size_t>(INT32_MAX / 2))
        return err_tvl(13, "append_i: %zu characters", whole.size());
    owned_value written;
    rc = written.v.allocateClob(static_cast<int>(whole.size()) + 1, "append_i");
    if (rc < 0) return Errtvl != 0 ? -Errtvl : rc;
    written.v.type = TYP_CLBFILE;
    rc = resultCopyString16(written.get(), whole.data(), static_cast<int>(whole.size()));
    return rc < 0 ? rc : assign(to.var, to.indexes, to.count, written.get());
}

// The descriptor of the plain reference at node, found by name again: nothing is evaluated.
int find_again(grctx* program, int node, varan** var) {
    s_exp* reference = exp_at(program, node, "append_i");
    if (reference == nullptr) return recorded();
    unsigned cls = 0, identifier = 0;
    s_exp* base = nullptr;
    const int rc = var_inf(program, reference, &cls, &identifier, &base);
    if (rc < 0) return rc;
    return give_var(program, static_cast<int>(cls), static_cast<int>(identifier), var, 0);
}

}  // namespace

int append_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "append_i");
    if (cell == nullptr) return recorded();
    target to;
    int rc = resolve_target(program, cell->elt1, 0, &to);
    if (rc < 0) return rc;
    // A variable served by an accessor (an instance's field) is reached through its layer only.
    if (to.var->accessor == nullptr && recup_var2(to.var, to.indexes, to.count, 'w') == nullptr)
        return Errtvl != 0 ? -Errtvl : err_tvl(26, "append_i");
    // A member's descriptor is a copy of its own; a class's own descriptor may move.
    const bool member = to.var->reserved != 0;
    const int generation = Var_optim;
    owned_value text;
    rc = evalue(text.get(), program, cell->elt2);
    if (rc < 0) return rc;
    if (text.v.type != TYP_CLBFILE) return located(70, __LINE__, "append_i");
    // The text's evaluation created or deleted variables: the class's descriptor is found again,
    // the indexes already evaluated kept.
    if (Var_optim != generation && !member && (rc = find_again(program, cell->elt1, &to.var)) < 0)
        return rc;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    std::copy(std::begin(to.indexes), std::end(to.indexes), std::begin(indexes));
    int count = to.count;
    const varan* stored = recup_ovar2(to.var, indexes, &count);
    if (stored == nullptr) return recorded();
    if (stored->type != TYP_CHARU && stored->type != TYP_CLBFILE)
        return err_tvl(70, "%.64s", to.var->name);
    const std::u16string piece = resultToU16string(text.get());
    switch (road_of(to.var, stored)) {
    case road::whole: rc = append_whole(to, piece); break;
    case road::instance_field:
        rc = append_class_field(to.var, to.indexes, to.count, piece.data(), piece.size());
        break;
    case road::own_storage: {
        // The element's own storage, taken after the text's evaluation, which may have moved it.
        uint64_t holder = 0;
        unsigned char* at = recup_var2(to.var, to.indexes, to.count, 'w', &holder);
        rc = at == nullptr ? recorded()
                           : append_vad(at, holder, stored->type, stored->length, piece.data(),
                                        piece.size(), Class[stored->class_index]->storage_flags);
        break;
    }
    }
    // A web-service parameter variable has one dimension: its first index names the element.
    if (rc >= 0) rc = interchange_ops::setvlu(to.var, to.count > 0 ? to.indexes[0] : 0);
    return rc < 0 ? rc : cell->next;
}
