// The object references of a served web-service call: each reference record names its class by
// the call's class table and its instance by a mark; the members of every instance referenced
// follow it in the value block, their element counts in the structure block.
#include <algorithm>
#include <cstring>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interchange/execws.h"
#include "interp/declare.h"
#include "interp/objects.h"
#include "store/grctx.h"
#include "values/layout.h"

namespace {

constexpr int REFERENCE_RECORD = 10;  // type byte, parameter byte, u32 entry, u32 mark

int serialization(const char* what) { return err_tvl(WS_SERIALIZATION, "%s", what); }

uint32_t be32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The class name of a class-table entry (1-based), empty when the table has no such entry.
std::string class_name(const ws_references& refs, uint32_t entry) {
    const uint32_t entries = static_cast<uint32_t>(refs.classes_length / WS_CLASS_ENTRY);
    if (entry == 0 || entry > entries || refs.classes_length % WS_CLASS_ENTRY != 0) return {};
    const char* at = reinterpret_cast<const char*>(refs.classes) + (entry - 1) * WS_CLASS_ENTRY;
    return std::string(at, strnlen(at, WS_CLASS_NAME));
}

// The caller's signature of the entry against the class's own (the digest of its script).
int check_signature(const ws_references& refs, uint32_t entry, int cls, const std::string& name) {
    const s_cls* c = cls > 0 && cls < CLASS_ENTRIES ? Class[cls] : nullptr;
    if (c == nullptr || c->program == nullptr) return err_tvl(26, "%.255s", name.c_str());
    const unsigned char* signature =
        refs.classes + (entry - 1) * WS_CLASS_ENTRY + WS_CLASS_NAME;
    if (std::memcmp(signature, c->program->gr_md5, sizeof c->program->gr_md5) != 0)
        return err_tvl(WS_VERSION_CONTROL, "%.255s", name.c_str());
    return 0;
}

// The group the call's instances are made in, kept in the argument class and freed with it.
uint32_t instance_group(ws_references& refs) {
    s_cls* owner = refs.owner > 0 && refs.owner < CLASS_ENTRIES ? Class[refs.owner] : nullptr;
    if (owner == nullptr) return 0;
    if (owner->instance_group == 0) owner->instance_group = obj_tvg_get(nullptr, nullptr);
    return owner->instance_group;
}

// Records the object type of a class-table entry, so that the reply names classes the same way.
void note_class(ws_references& refs, uint32_t entry, uint32_t type) {
    if (refs.class_types.size() < entry) refs.class_types.resize(entry, 0);
    refs.class_types[entry - 1] = type;
}

// Reads one reference record and gives the instance it designates (null for a null reference).
int read_reference(int cls, const char* name, ws_stream& in, ws_references& refs, bool create,
                   ws_references::instance* out) {
    const unsigned char* at = in.values + in.position;
    if (in.position < in.length && at[0] + 256u != WS_REFERENCE)
        return serialization("reference record expected");
    if (in.length - in.position < REFERENCE_RECORD)
        return serialization("reference record past the value block");
    const uint32_t entry = be32(at + 2);
    const uint32_t mark = be32(at + 6);
    in.position += REFERENCE_RECORD;
    *out = {0, 0, 0};
    if (mark == WS_NULL_INSTANCE && entry == 0) return 0;
    const std::string named = class_name(refs, entry);
    if (named.empty()) return serialization("class-table entry out of range");
    if (create && create_struct(cls, name, named.c_str()) < 0) return Errtvl != 0 ? -Errtvl : -26;
    if (mark == WS_NULL_INSTANCE) return 0;
    if (mark == WS_NEW_INSTANCE) {
        const uint32_t group = instance_group(refs);
        if (group == 0) return err_tvl(31, "%s", "execws instances");
        tvl::result made{};
        const int made_class = new_object_by_name(group, named.c_str(), reinterpret_cast<res_u*>(&made));
        if (made_class < 0) return made_class;
        *out = {made.obj_ref, made.obj_type, made_class};
        refs.instances.push_back(*out);
        note_class(refs, entry, made.obj_type);
    } else {
        if (mark > refs.instances.size()) return serialization("unknown instance number");
        *out = refs.instances[mark - 1];
    }
    return check_signature(refs, entry, out->cls, named);
}

}  // namespace

int populate_reference(int cls, const char* name, varan* var, int count, int base, ws_stream& in,
                       ws_references& refs, presence_bitmap* present, bool create) {
    for (int i = 0; i < count; ++i) {
        if (cher_var(cls, name) == nullptr) return serialization(name);
        if (present != nullptr) present->mark(static_cast<uint32_t>(i));
        ws_references::instance object{};
        int st = read_reference(cls, name, in, refs, create, &object);
        if (st < 0) return st;
        // Binding the variable to a class may have moved its descriptor.
        var = cher_var(cls, name);
        if (var == nullptr) return serialization(name);
        if (object.id == 0) continue;
        int16_t index[1] = {static_cast<int16_t>(base + i)};
        const int n = var->ndim == 0 ? 0 : 1;
        if (n == 0 && base + i != 0) return err_tvl(8, "%.64s", name);
        tvl::result value{};
        value.type = TYP_STRUCT;
        value.obj_type = object.type;
        value.obj_ref = object.id;
        st = assign_optvllisten(var, index, n, reinterpret_cast<res_u*>(&value));
        if (st < 0) return st == -8 ? err_tvl(8, "%.64s", name) : st;
        st = populate_struct(object.id, object.cls, in, refs);
        if (st < 0) return st;
    }
    return 0;
}

int populate_struct(uint64_t instance, int cls, ws_stream& in, ws_references& refs) {
    s_cls* c = cls > 0 && cls < CLASS_ENTRIES ? Class[cls] : nullptr;
    if (c == nullptr) return err_tvl(26, "%s", "populate_struct");
    if (refs.depth >= WS_DEPTH_MAX) return serialization("instances nested too deeply");
    ++refs.depth;
    int st = 0;
    for (int m = 0; st >= 0 && m < c->var_count; ++m) {
        // Variables whose name begins with "~" are the class's own, not members.
        if (c->vars[m].name[0] == '~') continue;
        if (refs.structures_length - refs.structure_position < 2) {
            st = serialization("structure block too short");
            break;
        }
        const unsigned char* at = refs.structures + refs.structure_position;
        const int count = at[0] << 8 | at[1];
        refs.structure_position += 2;
        // Copies: reading a member may make classes, which can move the class's tables.
        char name[VAR_NAME_MAX + 1] = {};
        std::memcpy(name, c->vars[m].name, VAR_NAME_MAX);
        varan* member = &c->vars[m];
        const int capacity = member->ndim == 0 ? 1 : member->dim;
        if (count > capacity || count > (in.length - in.position) / 2) {
            st = serialization("member element count");
            break;
        }
        const uint64_t saved = member->instance;
        member->instance = instance;
        const bool reference = isClassType(static_cast<uint16_t>(member->type));
        st = reference ? populate_reference(cls, name, member, count, member->low, in, refs,
                                            nullptr, false)
                       : populate_variable(name, member, count, member->low, in, nullptr);
        c = Class[cls];
        if (c == nullptr) {
            st = err_tvl(26, "%s", "populate_struct");
            break;
        }
        if (varan* again = cher_var(cls, name)) again->instance = saved;
    }
    --refs.depth;
    return st;
}
