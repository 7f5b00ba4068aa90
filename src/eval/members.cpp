// Member chains: from an object-reference element to the member of the instance it designates,
// link after link. Each member found is a temporary copy of the member's descriptor bound to the
// instance, in a group of its own that goes when the chain moves on or the caller is done.
#include <cstdio>
#include <cstring>

#include "comm/classes.h"
#include "comm/instvar.h"
#include "comm/varaccess.h"
#include "eval/evalvar.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"

namespace {

constexpr int VARIABLE = 309;
constexpr int SYSTEM_VARIABLE = 310;
constexpr int THIS_CODE = 86;

// The null for an out-of-range node also ends a member chain, since a last link whose next is 0
// leads to no cell.
s_exp* cell_at(grctx* program, int node) {
    if (node < 1 || static_cast<uint32_t>(node) > program->gr_exp.gc_cmx) return nullptr;
    return gt_exp(program, node);
}

// A copy of the member's descriptor bound to the instance, in a new group; null after an error.
varan* bound_copy(const varan* member, uint64_t instance) {
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, "give_nvar");
    if (group == 0) {
        err_tvl(31, "give_nvar");
        return nullptr;
    }
    // The copy is allocated inside its own group, so freeing the group frees the descriptor with
    // it.
    auto* copy = static_cast<varan*>(tvg_malloc(group, sizeof(varan)));
    if (copy == nullptr) {
        tvg_free(group);
        err_tvl(31, "give_nvar");
        return nullptr;
    }
    std::memcpy(copy, member, sizeof(varan));
    // A non-zero reserved marks the descriptor as temporary and tells free_tmpvar which group to
    // free. The memcpy before it must come first, or it would overwrite both this field and the
    // instance.
    copy->reserved = static_cast<int32_t>(group);
    copy->instance = instance;
    return copy;
}

// The name a member link looks for into buffer (at least 66 bytes); 0 or error 112 "this" or 26.
int link_name(grctx* program, const s_exp* link, char* buffer) {
    if (link->code == VARIABLE) {
        const int cid = link->objectId;
        if (cid < 1 || static_cast<uint32_t>(cid) > program->gr_cid.gc_cmx)
            return err_tvl(26, "give_nvar");
        const int position = gt_cid(program, cid)->ci_iden;
        if (position < 0 || static_cast<uint32_t>(position) > program->gr_ide.gc_cmx)
            return err_tvl(26, "give_nvar");
        std::snprintf(buffer, 66, "%.64s", gt_cide(program, position));
        return 0;
    }
    if (link->code == SYSTEM_VARIABLE) {
        if (link->objectId == THIS_CODE) return err_tvl(112, "this");
        buffer[0] = '~';
        buffer[1] = static_cast<char>(link->objectId);
        buffer[2] = 0;
        return 0;
    }
    return err_tvl(26, "give_nvar");
}

// The class of the instance element (indexes, count) of object designates; error 110 or 133.
int member_class(varan* object, const int16_t* indexes, int count, uint64_t* instance) {
    if (!isClassType(static_cast<uint16_t>(object->type)))
        return err_tvl(110, "%.64s", object->name);
    const int rc = give_vnbuf(object, indexes, count, instance);
    if (rc < 0) return rc;
    // A null reference and an instance that no longer exists end in the same error 133. The test
    // must precede class_of_instance, which is asked only about a live instance.
    if (*instance == 0 || cbu_if(*instance) == 0) return err_tvl(133, "%.64s", object->name);
    const int cls = class_of_instance(*instance);
    if (cls <= 0) return err_tvl(133, "%.64s", object->name);
    return cls;
}

}  // namespace

// Accepts null and descriptors with reserved 0, leaving both alone, so callers can pass whatever a
// chain gave them. A temporary one must not be used afterwards.
void free_tmpvar(varan* var) {
    if (var == nullptr || var->reserved == 0) return;
    tvg_free(static_cast<uint32_t>(var->reserved));
}

int give_vnbuf(varan* var, const int16_t* indexes, int count, uint64_t* instance) {
    tvl::result value{};
    res_u* v = reinterpret_cast<res_u*>(&value);
    const int rc = get_value(var, indexes, count, v);
    const bool object = v->type == TYP_STRUCT;
    *instance = object ? v->obj_ref : 0;
    // The reference was copied to *instance just before, so the value's group can go on success
    // and failure alike.
    value.releaseGroup();
    if (rc < 0) return rc;
    return object ? 0 : err_tvl(26, "give_vnbuf");
}

// Performs one step of a chain: reads the instance held by the object's element, finds the link's
// name in its class and binds a copy of the member to it. Returns 0 for an ordinary link, the
// link's type + 1 for a system variable, or a negative error. With report false an unknown member
// gives -112 without raising an error, which lets give_mdvar take it for a method.
int give_nvar(grctx* program, s_exp* member_link, varan* object, const int16_t* indexes, int count,
              varan** member, const char** name, bool report) {
    *member = nullptr;
    uint64_t instance = 0;
    const int cls = member_class(object, indexes, count, &instance);
    if (cls < 0) return cls;
    char wanted[66];
    int rc = link_name(program, member_link, wanted);
    if (rc < 0) return rc;
    varan* found = nullptr;
    if (test_var(cls, wanted, &found) != 1)
        return report ? err_tvl(112, "%.64s", wanted) : -112;
    *member = bound_copy(found, instance);
    if (*member == nullptr) return -Errtvl;
    if (name != nullptr) *name = (*member)->name;
    return member_link->code == SYSTEM_VARIABLE ? member_link->type + 1 : 0;
}

// In a.b(2).c the first pass reads the instance in a, binds b and sets indexes to 2; the second
// reads the instance in b(2) and binds c with no index. Intermediate copies are freed on the way.
// The base is never freed here, and with no link it is itself the result.
int give_fwvar0(grctx* program, s_exp* first_member_link, varan* base, int16_t indexes[4],
                int* count, varan** result, bool stop_at_range) {
    varan* current = base;
    const auto cells = static_cast<int>(program->gr_exp.gc_cmx);
    auto drop = [&](varan* var) {
        if (var != base) free_tmpvar(var);
    };
    int steps = 0;
    for (s_exp* link = first_member_link; link != nullptr; link = cell_at(program, link->next)) {
        // A proper chain cannot have more links than there are cells, so exceeding that number
        // means the links loop.
        if (++steps > cells) {
            drop(current);
            return err_tvl(26, "give_nvar");
        }
        varan* member = nullptr;
        int rc = give_nvar(program, link, current, indexes, *count, &member, nullptr, true);
        if (rc < 0) {
            drop(current);
            return rc;
        }
        unsigned cref = 0, ident = 0;
        int16_t own[VAR_MAX_INDEXES] = {};
        rc = varexp_info(program, link, &cref, &ident, own);
        // The previous object is released only now, after give_nvar has read from it, and before
        // the status test so that a failure leaves just the new member to free.
        drop(current);
        current = member;
        if (rc < 0) {
            drop(current);
            return rc;
        }
        std::memcpy(indexes, own, sizeof own);
        *count = rc;
        // The link carrying the range ends the walk even if others follow, leaving *result on the
        // variable to which the range applies.
        if (stop_at_range && link->tail != 0) break;
    }
    *result = current;
    return 0;
}

int give_fwvar(grctx* program, s_exp* first_member_link, varan* base, int16_t indexes[4],
               int* count, varan** result) {
    return give_fwvar0(program, first_member_link, base, indexes, count, result, false);
}

int give_fwvav(grctx* program, s_exp* first_member_link, varan* base, int16_t indexes[4],
               int* count, varan** result) {
    return give_fwvar0(program, first_member_link, base, indexes, count, result, true);
}

// Finds the object on which a method or property is to act and writes a readable name into text,
// which needs room for 260 bytes. For a.b.m, where m is not a member of b's class, the object is b
// and the text "b.m". The caller releases *object with free_tmpvar if it is not the base.
int give_mdvar(grctx* program, s_exp* member_link, varan* base, int16_t indexes[4], int* count,
               varan** object, char* text) {
    *object = nullptr;
    if (member_link != nullptr && !isClassType(static_cast<uint16_t>(base->type)))
        return err_tvl(110, "%.64s", base->name);
    varan* current = base;
    std::snprintf(text, 260, "%.64s", base->name);
    const auto cells = static_cast<int>(program->gr_exp.gc_cmx);
    auto drop = [&](varan* var) {
        if (var != base) free_tmpvar(var);
    };
    int steps = 0;
    // The last link always returns from inside the loop, so the code after it is reached only
    // without any link, and the base is then the object.
    for (s_exp* link = member_link; link != nullptr;) {
        if (++steps > cells) {
            drop(current);
            return err_tvl(26, "give_mdvar");
        }
        // The next link is fetched first because only the last one may name something the class
        // does not hold.
        s_exp* next = cell_at(program, link->next);
        varan* member = nullptr;
        int rc = give_nvar(program, link, current, indexes, *count, &member, nullptr, false);
        if (next == nullptr && (rc >= 0 || rc == -112)) {
            // The last member: an object reference is the answer itself; anything else (or a
            // member the class does not hold, a method) is reached through its owner.
            if (rc >= 0 && isClassType(static_cast<uint16_t>(member->type))) {
                std::snprintf(text, 260, "%.64s", member->name);
                unsigned cref = 0, ident = 0;
                // Decoding straight into the caller's indexes is possible here because current is
                // not read again.
                rc = varexp_info(program, link, &cref, &ident, indexes);
                drop(current);
                if (rc < 0) {
                    free_tmpvar(member);
                    return rc;
                }
                *count = rc;
                *object = member;
                return 0;
            }
            char name[66] = {};
            if (rc >= 0) {
                std::snprintf(name, sizeof name, "%.64s", member->name);
                free_tmpvar(member);
            } else if (link_name(program, link, name) < 0) {
                drop(current);
                return -Errtvl;
            }
            // The caller's indexes and *count stay untouched here, as they select the instance
            // within current and not an element of the member.
            std::snprintf(text, 260, "%.64s.%.64s", current->name, name);
            *object = current;
            return 0;
        }
        if (rc < 0) {
            drop(current);
            return rc;
        }
        unsigned cref = 0, ident = 0;
        int16_t own[VAR_MAX_INDEXES] = {};
        rc = varexp_info(program, link, &cref, &ident, own);
        drop(current);
        current = member;
        if (rc < 0) {
            drop(current);
            return rc;
        }
        std::memcpy(indexes, own, sizeof own);
        *count = rc;
        link = next;
    }
    *object = current;
    return 0;
}
