// Value record storage: attaching, growing and releasing the string buffer, deep copy, equality.
#include "values/result.h"

#include <cstring>

#include "foundation/errors.h"
#include "foundation/memgroup.h"

namespace {

res_u* raw(tvl::result* r) { return reinterpret_cast<res_u*>(r); }
const res_u* raw(const tvl::result* r) { return reinterpret_cast<const res_u*>(r); }

uint32_t blob_count(const unsigned char* blob) {
    if (blob == nullptr) return 0;
    return (uint32_t{blob[0]} << 24) | (uint32_t{blob[1]} << 16) | (uint32_t{blob[2]} << 8) |
           uint32_t{blob[3]};
}

int free_vsu(res_u* r) {
    if (r->vsu == nullptr) return 0;
    int st = tvg_free(r->res_group);
    r->res_group = 0;
    r->vsu = nullptr;
    return st;
}

// Frees the string group, or a blob's group; a blob's group id is left as it was.
int release_group(res_u* r) {
    if (r->vsu != nullptr) return free_vsu(r);
    if (r->res_group != 0) return tvg_free(r->res_group);
    return 0;
}

// Gives t a blob block holding a copy of s's blob. A group id that is 0 or no longer live (a
// blob group already released) is replaced by a new group with the label. -1 when the group
// or the block cannot be obtained.
int copy_blob(res_u* t, const res_u* s, const char* label) {
    if (t->res_group == 0 || tvg_if(t->res_group) == 0) {
        t->res_group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, label);
        t->blob = nullptr;
        if (t->res_group == 0) return -1;
    }
    size_t size = size_t{blob_count(s->blob)} + 4;
    void* block = t->blob != nullptr ? tvg_realloc(t->res_group, t->blob, size)
                                     : tvg_malloc(t->res_group, size);
    if (block == nullptr) return -1;
    t->blob = static_cast<unsigned char*>(block);
    if (s->blob != nullptr)
        std::memcpy(t->blob, s->blob, size);
    else
        std::memset(t->blob, 0, 4);
    return 0;
}

void copy_value_members(res_u* t, const res_u* s) {
    t->bool_val = s->bool_val;
    t->dbl_val = s->dbl_val;
    t->int_val = s->int_val;
    t->date_val = s->date_val;
    t->dcb_val = s->dcb_val;
    t->obj_type = s->obj_type;
    t->obj_ref = s->obj_ref;
    t->dtm_val = s->dtm_val;
    std::memcpy(t->uuid_val, s->uuid_val, sizeof t->uuid_val);
}

// Deep copy by type. The constructor (t zero-filled) and rescpy differ in the labels and in
// how a string buffer is attached. Returns the type, 0 when a blob could not be copied (type
// left unchanged), or the negative status of a failed string growth (type left unchanged).
int deep_copy(res_u* t, const res_u* s, bool constructing) {
    if (t == s) return s->type;
    switch (s->type) {
    case TYP_BOOLEAN: t->bool_val = s->bool_val; break;
    case TYP_INTEGER: t->int_val = s->int_val; break;
    case TYP_DOUBLE: t->dbl_val = s->dbl_val; break;
    case TYP_DATE: t->date_val = s->date_val; break;
    case TYP_DECIMAL: t->dcb_val = s->dcb_val; break;
    case TYP_BLBFILE:
        if (copy_blob(t, s, constructing ? "result blob" : "result blob/rescpy") < 0) return 0;
        break;
    case TYP_CLBFILE: {
        if (constructing) {
            t->vsu = vsu_in2(t, &t->res_group, 255, "chaine variable");
        } else if (t->vsu == nullptr) {
            int st = resultAllocateVsu(t, 255, "chaine variable, rescpy");
            if (st < 0) return st;
        }
        const char16_t* units = u"";
        if (s->vsu != nullptr && s->vsu->items != nullptr) units = s->vsu->items;
        int st = resultCopyString16(t, units, 0);
        if (st < 0) return st;
        break;
    }
    default: copy_value_members(t, s); break;
    }
    t->type = s->type;
    return t->type;
}

}  // namespace

varstu* vsu_in2(res_u* r, uint32_t* group, unsigned n, const char* label) {
    if (n <= RES_INLINE_UNITS && r != nullptr) {
        if (*group != 0 && tvg_if(*group) != 0) tvg_free(*group);
        *group = 0;
        r->vsu_inline.items = r->vsu_buf;
        r->vsu_inline.length = 0;
        r->vsu_inline.capacity = RES_INLINE_UNITS;
        r->vsu_inline.group = group;
        r->vsu_buf[0] = 0;
        return &r->vsu_inline;
    }
    if (*group == 0) {
        *group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, label);
        if (*group == 0) return nullptr;
    }
    auto* d = static_cast<varstu*>(tvg_malloc(*group, sizeof(varstu)));
    if (d == nullptr) return nullptr;
    auto* items = static_cast<char16_t*>(tvg_malloc(*group, (size_t{n} + 1) * sizeof(char16_t)));
    if (items == nullptr) {
        tvg_free(*group);
        *group = 0;
        return nullptr;
    }
    d->items = items;
    d->length = 0;
    d->capacity = n + 1;
    d->group = group;
    items[0] = 0;
    return d;
}

int resultAllocateVsu(res_u* r, int n, const char* label) {
    if (r == nullptr) return 0;
    r->vsu = vsu_in2(r, &r->res_group, static_cast<unsigned>(n), label);
    return r->vsu != nullptr ? 0 : memoryStatus();
}

int resultReallocateVsu(res_u* r, int n) {
    return r != nullptr ? vsuext(r->vsu, n) : 0;
}

int resultResetVsu(res_u* r) {
    return r != nullptr ? vsuraz(r->vsu) : 0;
}

int resultSynchronize(res_u* r) {
    return r != nullptr ? vsusyn(r->vsu) : 0;
}

int resultLength(const res_u* r) {
    return r != nullptr ? vsulen(r->vsu) : 0;
}

int rescpy(res_u* target, const res_u* source) {
    if (target == nullptr || source == nullptr) return 0;
    return deep_copy(target, source, false);
}

namespace tvl {

result::result(const res_u* source) {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    if (source != nullptr && deep_copy(raw(this), source, true) < 0) type = TYP_NONE;
}

bool result::operator==(const result& other) const {
    if (type != other.type) return false;
    switch (type) {
    case TYP_BOOLEAN: return bool_val == other.bool_val;
    case TYP_INTEGER: return int_val == other.int_val;
    case TYP_DATE: return date_val == other.date_val;
    case TYP_DECIMAL: return dcbcmp(&dcb_val, &other.dcb_val) == 0;
    case TYP_DOUBLE: return dbl_val == other.dbl_val;
    case TYP_BLBFILE: {
        // Equal counts, then equal bytes: the same answer as comparing count and bytes at
        // once, without reading past the shorter block.
        uint32_t count = blob_count(other.blob);
        if (blob_count(blob) != count) return false;
        return count == 0 || std::memcmp(blob + 4, other.blob + 4, count) == 0;
    }
    case TYP_CLBFILE: {
        int n = length();
        if (n != other.length()) return false;
        return n == 0 || std::memcmp(vsu->items, other.vsu->items, n * sizeof(char16_t)) == 0;
    }
    default: return std::memcmp(this, &other, sizeof(*this)) == 0;
    }
}

bool result::operator!=(const result& other) const { return !(*this == other); }

int result::allocateVsu(int n, const char* label) { return resultAllocateVsu(raw(this), n, label); }

int result::allocateClob(int n, const char* label) {
    type = TYP_CLBFILE;
    return resultAllocateVsu(raw(this), n, label);
}

int result::reallocateVsu(int n) { return resultReallocateVsu(raw(this), n); }
int result::resetVsu() { return resultResetVsu(raw(this)); }
int result::synchronize() { return resultSynchronize(raw(this)); }
int result::length() const { return resultLength(raw(this)); }
int result::freeVsu() { return free_vsu(raw(this)); }
int result::releaseGroup() { return release_group(raw(this)); }

int result::copyTo(res_u* target) const {
    return target != nullptr ? rescpy(target, raw(this)) : 0;
}

int result::moveTo(result& target) {
    if (&target == this) return 0;
    release_group(raw(&target));
    bool owned = vsu != nullptr || res_group != 0;
    int st = rescpy(raw(&target), raw(this));
    if (owned) st = release_group(raw(this));
    return st;
}

}  // namespace tvl
