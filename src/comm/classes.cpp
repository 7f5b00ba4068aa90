/*
 * Builds and maintains classes: tables of variable descriptors sorted by name, with a buffer for
 * the variables' values. gen_class makes an empty class; cre_var then adds variables stored in the
 * buffer, cre_vet0 variables over outside addresses, and cre_ver references to other variables,
 * with ozone giving the sorted place for each. Arrays of two or more dimensions take entries from
 * a per-class table whose free list starts at entry 0. Tables and buffers can move when they grow,
 * so fetch descriptor and buffer pointers anew after adding or removing a variable.
 */
#include "comm/classes.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>

#include "comm/slot.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "store/toktab.h"
#include "values/layout.h"

namespace {

constexpr const char* SOURCE = "src/classes";

int internal(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", SOURCE, line, function);
}

// Falls back on -31 when no error code is recorded, so that a failure is not returned as 0.
int failed() { return Vstat1 != 0 ? -Vstat1 : -31; }

// Names that differ only after VAR_NAME_MAX characters count as equal, which matches the length at
// which copy_name cuts them.
int name_cmp(const char* a, const char* b) { return std::strncmp(a, b, VAR_NAME_MAX); }

// The buffer needs VAR_NAME_MAX + 1 bytes. Clearing it first guarantees the final zero, which
// strncpy leaves out for a name of full length.
void copy_name(char* out, const char* name) {
    std::memset(out, 0, VAR_NAME_MAX + 1);
    if (name != nullptr) std::strncpy(out, name, VAR_NAME_MAX);
}

// Chains entries first..last of a dimension table into the free list after entry 0's head.
void chain_free(s_dim* dims, int first, int last) {
    // The last entry gets 0 as its successor, meaning the end of the list; 0 is free for this
    // because entry 0 is the head. Entries 1 to 3 become 1 -> 2 -> 3 -> 0.
    for (int i = first; i <= last; ++i) dims[i] = {0, 0, static_cast<uint16_t>(i < last ? i + 1 : 0)};
}

// The 64-bit distance held by a descriptor without storage of its own.
int64_t distance(const varan& v) {
    // The low half passes through an unsigned type so that its top bit does not spread into the
    // high half. A distance of -16 is held as offset -16 and offset_high -1, and joins back to
    // -16.
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(v.offset_high)) << 32) |
                                static_cast<uint32_t>(v.offset));
}
void set_distance(varan& v, int64_t d) {
    v.offset = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(d)));
    v.offset_high = static_cast<int32_t>(static_cast<uint64_t>(d) >> 32);
}

// Grows the value buffer to hold `need` bytes; descriptors over outside storage keep
// designating it when the buffer moves.
int grow_values(s_cls* c, int64_t need) {
    const int64_t step = Vclibm > 0 ? Vclibm : 4096;
    // Rounds up to whole steps: with a step of 4096, a need of 4097 gives 8192.
    const int64_t size = (need + step - 1) / step * step;
    if (size > INT32_MAX) return err_tvl(31, "[%s]", c->name);
    unsigned char* old_base = c->values != 0 ? cbu_bu(c->values) : nullptr;
    int rc;
    if (c->values != 0) {
        rc = cbu_realloc(c->values, static_cast<uint32_t>(size));
    } else {
        uint64_t id = 0;
        rc = cbu_new(1, c->group, static_cast<uint32_t>(size), &id, "Class (bv_ext)");
        if (rc >= 0) c->values = id;
    }
    if (rc < 0) return rc;
    c->buffer_size = static_cast<int32_t>(size);
    unsigned char* new_base = cbu_bu(c->values);
    // Without a buffer before, outside distances were taken from address 0.
    if (new_base != old_base) {
        // Base plus distance must still give the same outside address. If the base goes from 1000
        // to 1400, the shift is -400, so a distance of 50 becomes -350 and both sums are 1050.
        const int64_t shift = reinterpret_cast<intptr_t>(old_base) - reinterpret_cast<intptr_t>(new_base);
        for (int i = 0; i < c->var_count; ++i) {
            varan& v = c->vars[i];
            if (v.outside != 0) set_distance(v, distance(v) + shift);
        }
    }
    return 0;
}

// Inserts a zeroed descriptor with the name at its sorted place; the new descriptor.
varan* insert_descriptor(s_cls* c, int cls, const char* name) {
    // Decodes ozone's answer for a missing name: -3 means place 2. The caller must already have
    // checked that the name is absent and made room with ts_ext, since neither is tested here.
    const int at = -ozone(cls, name) - 1;
    std::memmove(c->vars + at + 1, c->vars + at, sizeof(varan) * (c->var_count - at));
    varan* v = c->vars + at;
    std::memset(v, 0, sizeof(varan));
    copy_name(v->name, name);
    v->class_index = static_cast<uint16_t>(cls);
    ++c->var_count;
    // Names starting with "~" are counted apart because cla_var leaves that many entries off the
    // end of the table; "~" sorts after ASCII letters and digits.
    if (v->name[0] == '~') ++c->hidden_count;
    return v;
}

// Storage bytes of a new variable and its row width; error 8 for too many dimensions.
int storage_of(const char* name, unsigned type, int* length, const int16_t* sizes, int* ndim,
               uint16_t* row_width) {
    *row_width = 1;
    if (*ndim < 0 || *ndim > 4) {
        // This one case outside 0 to 4 dimensions is accepted: it becomes a one-byte scalar with
        // row width 0, the mark by which eff_var later knows to remove one byte.
        if (type == 306 && *length == 0) {
            *length = 1;
            *ndim = 0;
            *row_width = 0;
            return 1;
        }
        return err_tvl(8, "%.64s", name);
    }
    // A dynamic array reserves only a 4-byte slot here, whatever its other dimensions. Its row
    // width is the product of those dimensions: sizes DYNAMIC_SIZE, 3, 4 give 12.
    if (*ndim >= 1 && sizes != nullptr && static_cast<uint16_t>(sizes[0]) == DYNAMIC_SIZE) {
        int width = 1;
        for (int d = 1; d < *ndim; ++d)
            if (sizes[d] >= 1) width *= sizes[d];
        if (width > UINT16_MAX) return err_tvl(8, "%.64s", name);
        *row_width = static_cast<uint16_t>(width);
        return 4;
    }
    return nboct(type, *length, sizes, *ndim);
}

}  // namespace

int ini_var(int* v_index, int* s_index) {
    // gen_class makes the same test, so the slot-table row is created once, whichever of the two
    // runs first.
    if (Varbsl == 0) {
        const int row = initSlot(CLASS_ENTRIES - 1, Class, -1, -1, offsetof(s_cls, group));
        if (row < 0) return row;
        Varbsl = row;
    }
    const uint32_t s_group = tvg_get(nullptr, nullptr, tvg::VARIABLES, "S");
    if (s_group == 0) return failed();
    // S gets a fixed table of 130 descriptors, no value buffer and no right to grow, so whatever
    // ini_varsys adds has to fit. V below starts with room for one descriptor but is extensible.
    const int s = gen_class(s_group, "S", 0, 0, 130, 0, 0);
    if (s < 0) return s;
    int rc = ini_varsys(s);
    if (rc >= 0) rc = raz_varsys();
    if (rc < 0) return rc;
    if (s_index != nullptr) *s_index = s;
    const uint32_t v_group = tvg_get(nullptr, nullptr, tvg::VARIABLES, "V");
    if (v_group == 0) return failed();
    const int v = gen_class(v_group, "V", 0, Vclbbm, Vclbts, 1, 0);
    if (v < 0) return v;
    if (v_index != nullptr) *v_index = v;
    return 0;
}

int gen_class(uint32_t group, const char* name, int family, int32_t buffer_size, int count,
              int extensible, int /*unused*/) {
    if (Varbsl == 0) {
        const int row = initSlot(CLASS_ENTRIES - 1, Class, -1, -1, offsetof(s_cls, group));
        if (row < 0) return row;
        Varbsl = row;
    }
    if (count < 0 || count > UINT16_MAX || buffer_size < 0)
        return internal(26, __LINE__, "gen_class");
    const int cls = slotReserve(Varbsl, nullptr);
    if (cls < 0) return cls;
    // Empties the reserved table entry on failure. Memory already taken from the group is not
    // returned here; the group remains the caller's to free.
    auto give_back = [&] {
        Class[cls] = nullptr;
        return failed();
    };
    auto* c = static_cast<s_cls*>(tvg_malloc(group, sizeof(s_cls)));
    if (c == nullptr) return give_back();
    std::memset(c, 0, sizeof(s_cls));
    if (count > 0) {
        c->vars = static_cast<varan*>(tvg_malloc(group, sizeof(varan) * count));
        if (c->vars == nullptr) return give_back();
    }
    // With a buffer size of 0 the class gets neither a value buffer nor a dimension table.
    // grow_values can add the buffer later, but not the table.
    if (buffer_size != 0) {
        char label[128], digits[12];
        *std::to_chars(digits, digits + sizeof digits - 1, family).ptr = '\0';
        tvljoin(label, sizeof label, {"Class ", name != nullptr ? name : "", ",fam:", digits});
        if (cbu_new(1, group, static_cast<uint32_t>(buffer_size), &c->values, label) < 0)
            return give_back();
        // n is the highest usable entry and one more is allocated for the list head: a count of 20
        // gives entries 1 to 21 plus entry 0.
        const int n = std::max(10, count) + 1;
        c->dims = static_cast<s_dim*>(tvg_malloc(group, sizeof(s_dim) * (n + 1)));
        if (c->dims == nullptr) {
            cbu_free(c->values);
            return give_back();
        }
        c->dims[0] = {0, 0, 1};
        chain_free(c->dims, 1, n);
        c->dim_capacity = static_cast<uint16_t>(n);
    }
    c->group = group;
    tvg_mark_classes(group);
    c->family = family;
    c->var_capacity = static_cast<uint16_t>(count);
    c->buffer_size = buffer_size;
    c->extensible = static_cast<int16_t>(extensible != 0);
    copy_name(c->name, name);
    // The record goes into the table only once it is filled in, after the last step that can fail.
    Class[cls] = c;
    move_var_optim();
    return cls;
}

int free_class(int cls) {
    s_cls* c = class_at(cls);
    if (c == nullptr) return err_tvl(26, "free_class");
    // The record lives in the group's own memory, so everything needed later is read out before
    // tvg_free releases it.
    const uint32_t group = c->group;
    const uint32_t instance_group = c->instance_group;
    const uint64_t values = c->values;
    c->group = 0;
    if (values != 0) cbu_free(values);
    if (group != 0 && tvg_if(group) != 0) tvg_free(group);
    if (instance_group != 0 && obj_tvg_if(instance_group) != 0) freeInstanceGroup(instance_group);
    move_var_optim();
    return lb_cla(cls);
}

// Only empties the table entry and frees no memory; free_class does that first. An id out of range
// or already empty is accepted and gives 0.
int lb_cla(int cls) {
    if (cls <= 0 || cls >= CLASS_ENTRIES || Class[cls] == nullptr) return 0;
    Class[cls] = nullptr;
    return 0;
}

// The result points into the class record, so it must not be kept beyond the life of the class.
const char* cla_abv(int cls) {
    s_cls* c = live_class(cls);
    return c != nullptr ? c->name : "";
}

int cla_lck(int cls) { return kept_class(cls) != nullptr ? 1 : 0; }

// 0 is also the answer for a dead class and an unknown kind, so it does not prove that a count is
// really zero.
int cl_inf(int cls, int kind) {
    s_cls* c = live_class(cls);
    if (c == nullptr) return 0;
    switch (kind) {
    case 1: return c->var_count;
    case 2: return c->var_capacity;
    case 4: return tvg_siz(c->group);
    case 5: return c->used;
    case 6: return c->buffer_size;
    case 7: return c->family;
    case 8: return c->hidden_count;
    case 9: return c->object_type;
    case 10: return c->object_kind;
    default: return 0;
    }
}

const char* cla_var(int cls, int n) {
    s_cls* c = live_class(cls);
    // n counts from 1 and reaches only the entries before the hidden ones at the end of the table.
    if (c == nullptr || n < 1 || n > c->var_count - c->hidden_count) return "";
    const varan& v = c->vars[n - 1];
    // A name beginning with byte 2 holds a keyword code in its second byte; its text comes from
    // the token table.
    if (v.name[0] == 0x02) {
        const char* text = recup_tok(2, static_cast<unsigned char>(v.name[1]));
        return text != nullptr ? text : "";
    }
    return v.name;
}

// Only stores the link. For a class without a buffer, cre_vet0 measures addresses from the linked
// buffer, so the link has to be set before such variables are created.
int setvbf(int cls, uint64_t link) {
    s_cls* c = kept_class(cls);
    if (c == nullptr) return internal(7, __LINE__, "setvbf");
    c->link = link;
    return 0;
}

int getvbf(int cls, uint64_t* link) {
    s_cls* c = kept_class(cls);
    if (c == nullptr) return internal(7, __LINE__, "getvbf");
    if (link != nullptr) *link = c->link;
    return 0;
}

// Ensures room for one more descriptor. The table may move, so a descriptor pointer taken earlier
// may no longer be valid.
int ts_ext(s_cls* c) {
    if (c->var_count < c->var_capacity) return 0;
    if (!c->extensible) return err_tvl(31, "%s", c->name);
    const int capacity = c->var_count + Vclits;
    if (capacity > UINT16_MAX) return err_tvl(31, "%s", c->name);
    void* grown = c->vars == nullptr ? tvg_malloc(c->group, sizeof(varan) * capacity)
                                     : tvg_realloc(c->group, c->vars, sizeof(varan) * capacity);
    if (grown == nullptr) return failed();
    c->vars = static_cast<varan*>(grown);
    c->var_capacity = static_cast<uint16_t>(c->var_capacity + Vclits);
    return 0;
}

int setdim(s_cls* c, varan* v, const int16_t* sizes, const int16_t* lows, int ndim) {
    // A single dimension is kept in the descriptor itself: dim is the size and low the lowest
    // index. From two dimensions on, dim is instead the number of the first entry in the dimension
    // table.
    if (ndim == 1) {
        v->dim = static_cast<uint16_t>(sizes != nullptr ? sizes[0] : 1);
        v->low = lows != nullptr ? lows[0] : 0;
        v->ndim = 1;
        return 0;
    }
    // A scalar is recorded as an array of one element, so ndim is 1 for it too.
    if (ndim <= 0 || sizes == nullptr) {
        v->dim = 1;
        v->low = 0;
        v->ndim = 1;
        return 0;
    }
    if (c->dims == nullptr) return err_tvl(55, "%.64s", v->name);
    uint16_t next = 0;
    // Runs from the last dimension to the first, so that each entry can point to the one made
    // before it. For sizes 2,3 with entries 5 and 6 free, entry 5 holds 3 and ends the chain,
    // entry 6 holds 2 and points to 5, and dim becomes 6.
    for (int d = ndim - 1; d >= 0; --d) {
        // An empty free list grows the table by 32 entries. Only the new entries are chained, and
        // the head is set to the first of them; chains in use keep their numbers.
        if (c->dims[0].next == 0) {
            const int capacity = c->dim_capacity + 32;
            if (capacity > UINT16_MAX) return err_tvl(31, "%s", c->name);
            void* grown = tvg_realloc(c->group, c->dims, sizeof(s_dim) * (capacity + 1));
            if (grown == nullptr) return failed();
            c->dims = static_cast<s_dim*>(grown);
            chain_free(c->dims, c->dim_capacity + 1, capacity);
            c->dims[0].next = static_cast<uint16_t>(c->dim_capacity + 1);
            c->dim_capacity = static_cast<uint16_t>(capacity);
        }
        const uint16_t e = c->dims[0].next;
        c->dims[0].next = c->dims[e].next;
        c->dims[e] = {lows != nullptr ? lows[d] : int16_t{0}, static_cast<uint16_t>(sizes[d]), next};
        next = e;
    }
    v->dim = next;
    v->low = 0;
    v->ndim = static_cast<uint8_t>(ndim);
    return 0;
}

namespace {

// Puts a multi-dimension chain back at the head of the free list.
void release_chain(s_cls* c, const varan& v) {
    // With one dimension, dim is a size and not an entry number, so following it would damage the
    // table.
    if (v.ndim < 2 || c->dims == nullptr || v.dim == 0) return;
    uint16_t last = v.dim;
    for (int d = 1; d < v.ndim; ++d) {
        const uint16_t next = c->dims[last].next;
        if (next == 0 || next > c->dim_capacity) break;
        last = next;
    }
    // Splices the whole chain in front of the free list: for chain 6 -> 5 and list head 7, entry 5
    // now leads to 7 and the head becomes 6.
    c->dims[last].next = c->dims[0].next;
    c->dims[0].next = v.dim;
}

}  // namespace

int cre_var(int cls, const char* name, unsigned type, int length, const int16_t* sizes,
            const int16_t* lows, int ndim, var_accessor accessor, uint16_t tag,
            uint8_t accessor_flags) {
    s_cls* c = kept_class(cls);
    if (c == nullptr) return internal(7, __LINE__, "cre_var");
    if (name == nullptr) return internal(26, __LINE__, "cre_var");
    // The name must be new, because insert_descriptor relies on ozone's negative answer. A
    // duplicate is error 61 here and in cre_ver, but 34 in cre_vet0.
    if (ozone(cls, name) >= 0) return err_tvl(61, "%.64s", name);
    move_var_optim();
    uint16_t row_width = 1;
    const int storage = storage_of(name, type, &length, sizes, &ndim, &row_width);
    if (storage < 0) return storage;
    if (static_cast<int64_t>(c->used) + storage > c->buffer_size) {
        if (!c->extensible) return err_tvl(31, "[%s]", c->name);
        const int rc = grow_values(c, static_cast<int64_t>(c->used) + storage);
        if (rc < 0) return rc;
    }
    // The dimensions go into a scratch descriptor first, so the table is not touched until buffer,
    // dimensions and descriptor room are all secured. If ts_ext fails, only the chain has to be
    // given back.
    varan probe{};
    copy_name(probe.name, name);
    int rc = setdim(c, &probe, sizes, lows, ndim);
    if (rc < 0) return rc;
    rc = ts_ext(c);
    if (rc < 0) {
        release_chain(c, probe);
        return rc;
    }
    varan* v = insert_descriptor(c, cls, name);
    v->type = type;
    v->length = static_cast<uint8_t>(length);
    v->ndim = probe.ndim;
    v->dim = probe.dim;
    v->low = probe.low;
    v->accessor = accessor;
    // Storage is handed out at the end of the used part, so offsets already given stay as they
    // are.
    v->offset = c->used;
    v->row_width = row_width;
    v->tag = tag;
    v->accessor_flags = accessor_flags;
    c->used += storage;
    // The accessor is called at once, without index or value; for io_tvlsti that form clears its
    // list. Its result is returned as it is, the variable remains even if that is an error, and
    // the zeroing below is not reached.
    if (accessor != nullptr) return accessor(v, const_cast<int16_t*>(sizes), 0, nullptr, nullptr);
    if (c->values == 0) return err_tvl(7, "cbu");
    unsigned char* base = cbu_bu(c->values);
    if (base == nullptr) return err_tvl(26, "Invalid cbu on variable class");
    // These bytes may hold old data, since eff_var lowers the used mark without clearing what lies
    // beyond it.
    std::memset(base + v->offset, 0, storage);
    return 0;
}

int cre_vet0(int cls, const char* name, unsigned type, int length, int count, void* address,
             unsigned /*unused*/, var_accessor accessor) {
    s_cls* c = kept_class(cls);
    if (c == nullptr) return internal(7, __LINE__, "cre_vet0");
    if (name == nullptr) return internal(26, __LINE__, "cre_vet0");
    if (ozone(cls, name) >= 0) return err_tvl(34, "%.64s", name);
    move_var_optim();
    const int rc = ts_ext(c);
    if (rc < 0) return rc;
    varan* v = insert_descriptor(c, cls, name);
    v->type = type;
    v->length = static_cast<uint8_t>(length);
    v->ndim = 1;
    v->dim = static_cast<uint16_t>(count);
    v->accessor = accessor;
    v->row_width = 1;
    // This flag makes grow_values correct the distance when the buffer moves, and keeps eff_var
    // from moving any bytes or adjusting this offset. The class's used count does not change, and
    // unlike in cre_var the accessor is stored but not called.
    v->outside = 1;
    if (address != nullptr) {
        // Measured from the base the reads use: the class's buffer, else its linked buffer.
        const uint64_t holder = c->values != 0 ? c->values : c->link;
        unsigned char* base = holder != 0 ? cbu_bu(holder) : nullptr;
        set_distance(*v, reinterpret_cast<intptr_t>(address) - reinterpret_cast<intptr_t>(base));
    }
    return 0;
}

int cre_vet(int cls, const char* name, unsigned type, int length, int count, void* address,
            var_accessor accessor) {
    return cre_vet0(cls, name, type, length, count, address, 0, accessor);
}

namespace {

bool string_kind(unsigned t) { return t == 370 || t == 378 || t == 381; }

// Accepts equal types, or a string target declared as 306 or as another string kind, provided the
// lengths agree. Declared 306 over a target of type 370 passes with equal lengths. Any other pair,
// including one that differs only in length, is left to find_inherit.
bool reference_accepts(unsigned declared, int length, const varan& target) {
    if ((declared == target.type || (string_kind(target.type) &&
                                     (declared == 306 || string_kind(declared)))) &&
        length == target.length)
        return true;
    return find_inherit(target.type, declared) != 0;
}

}  // namespace

int cre_ver(varan* target, int cls, const char* name, const char* /*unused_name*/, unsigned type,
            int length, const int16_t* sizes, const int16_t* lows, int ndim, var_accessor accessor,
            void* /*unused_fn*/, param* covered) {
    s_cls* c = kept_class(cls);
    if (c == nullptr) return internal(7, __LINE__, "cre_ver");
    if (name == nullptr || target == nullptr) return internal(26, __LINE__, "cre_ver");
    if (ozone(cls, name) >= 0) return err_tvl(61, "%.64s", name);
    if (!reference_accepts(type, length, *target)) {
        tvl::log::trace(tvl::log::GENERAL, "cre_ver(%i,%i,%s) => ERMODE", static_cast<int>(type),
                        static_cast<int>(target->type), name);
        return err_tvl(10, "%.64s", name);
    }
    move_var_optim();
    int rc = ts_ext(c);
    if (rc < 0) return rc;
    // Entry 0 of refs stays unused because a ref of 0 means "not a reference". With a capacity of
    // 20 the usable entries are 1 to 19, and a twentieth reference makes the table grow.
    if (c->ref_count + 1 >= c->ref_capacity) {
        if (!c->extensible) return err_tvl(34, "%.64s", name);
        const int capacity = c->ref_capacity + Vclits;
        if (capacity > UINT16_MAX) return err_tvl(34, "%.64s", name);
        void* grown = c->refs == nullptr ? tvg_malloc(c->group, sizeof(varan) * capacity)
                                         : tvg_realloc(c->group, c->refs, sizeof(varan) * capacity);
        if (grown == nullptr) return failed();
        c->refs = static_cast<varan*>(grown);
        c->ref_capacity = static_cast<uint16_t>(capacity);
    }
    varan own{};
    copy_name(own.name, name);
    rc = setdim(c, &own, sizes, lows, ndim);
    if (rc < 0) return rc;
    // The reference keeps its own copy of the target's descriptor, so the covered range can be
    // narrowed without touching the target.
    varan copy = *target;
    if (covered != nullptr) {
        // Only dim/low of the copy describe the covered range; its dimension count stays the
        // target's. Dimensions of the target beyond the covered ones are pinned at their lowest
        // index, so the range always describes every dimension of the target.
        int count = std::clamp<int>(covered->ndim, 0, 4);
        int16_t lows_of[4], sizes_of[4];
        std::copy_n(covered->low, 4, lows_of);
        std::copy_n(covered->size, 4, sizes_of);
        if (count >= 1 && count < target->ndim && target->ndim <= 4) {
            // If the target has 3 dimensions and the caller covers 1, the second and third get
            // their lowest index and size 0, and count rises to 3.
            for (int d = count; d < target->ndim; ++d) {
                int lowest = 0;
                rc = givedim(target, -(d + 1), &lowest);
                if (rc < 0) {
                    release_chain(c, own);
                    return rc;
                }
                lows_of[d] = static_cast<int16_t>(lowest);
                sizes_of[d] = 0;
            }
            count = target->ndim;
        }
        varan range = copy;
        rc = setdim(c, &range, sizes_of, lows_of, count);
        if (rc < 0) {
            release_chain(c, own);
            return rc;
        }
        copy.dim = range.dim;
        copy.low = range.low;
        if (range.ndim != target->ndim) copy.ndim = range.ndim;
        // The caller's structure is updated too, and may come back with more dimensions than it
        // had.
        covered->ndim = range.ndim;
    }
    const uint16_t entry = static_cast<uint16_t>(++c->ref_count);
    c->refs[entry] = copy;
    varan* v = insert_descriptor(c, cls, name);
    v->type = type;
    v->length = static_cast<uint8_t>(length);
    v->ndim = own.ndim;
    v->dim = own.dim;
    v->low = own.low;
    v->accessor = accessor;
    // The descriptor leads to its target through this entry number. It takes no bytes of the value
    // buffer, so offset and the used count stay untouched.
    v->ref = entry;
    v->instance = target->instance;
    v->row_width = 1;
    return 0;
}

// Reports absence quietly with 0, where cher_var raises error 6. The pointer given out goes stale
// when the class next gains or loses a variable.
int test_var(int cls, const char* name, varan** out) {
    s_cls* c = live_class(cls);
    if (c == nullptr || name == nullptr) return 0;
    const int at = ozone(cls, name);
    if (at < 0) return 0;
    if (out != nullptr) *out = c->vars + at;
    return 1;
}

varan* cher_var(int cls, const char* name) {
    varan* v = nullptr;
    if (test_var(cls, name, &v) == 0) {
        err_tvl(6, "%.64s", name != nullptr ? name : "");
        return nullptr;
    }
    return v;
}

// Returns the index of the name or, if it is absent, -(place + 1), where place is the position it
// should take. An empty or missing class gives -1, the same as a name that sorts first.
int ozone(int cls, const char* name) {
    s_cls* c = class_at(cls);
    if (c == nullptr || c->var_count == 0 || c->vars == nullptr) return -1;
    const int count = c->var_count;
    int cmp = name_cmp(name, c->vars[0].name);
    if (cmp < 0) return -1;
    if (cmp == 0) return 0;
    cmp = name_cmp(name, c->vars[count - 1].name);
    if (cmp > 0) return -(count + 1);
    if (cmp == 0) return count - 1;
    // Both ends were ruled out above, so the name lies strictly between entries low and high, and
    // the loop keeps it so. Searching D in A, C, E: mid is 1, D is greater and high is next to
    // mid, so the result is -3, meaning place 2.
    int low = 0, high = count - 1;
    for (;;) {
        const int mid = (low + high) / 2;
        cmp = name_cmp(name, c->vars[mid].name);
        if (cmp == 0) return mid;
        if (cmp < 0) {
            if (mid - low < 2) return -(low + 2);
            high = mid;
        } else {
            if (high - mid < 2) return -(mid + 2);
            low = mid;
        }
    }
}

int eff_var(varan* var) {
    if (var == nullptr) return internal(26, __LINE__, "eff_var");
    const int cls = var->class_index;
    s_cls* c = kept_class(cls);
    if (c == nullptr) return internal(7, __LINE__, "eff_var");
    // The pointer must lie inside its class's current table. A copy of a descriptor, or a pointer
    // from before the table moved, is normally refused here.
    const int at = static_cast<int>(var - c->vars);
    if (at < 0 || at >= c->var_count) return internal(26, __LINE__, "eff_var");
    // Only a plain variable can be removed: no reference, no accessor, and the class must be
    // extensible and without a program.
    if (!c->extensible || var->ref != 0 || var->accessor != nullptr || c->program != nullptr)
        return err_tvl(34, "[%s]", c->name);
    move_var_optim();
    release_chain(c, *var);
    // A variable over outside storage owns no bytes of the value buffer: nothing moves.
    if (var->outside == 0 && c->values != 0) {
        // The size must equal what storage_of reserved: 4 bytes for a dynamic slot, 1 for row
        // width 0, otherwise the full size of the variable. A different figure would shift all
        // later values wrongly.
        int size;
        if (dynamic_or_static(var)) {
            size = 4;
        } else if (var->row_width == 0) {
            size = 1;
        } else {
            size = sizofvar(var);
            if (size < 0) return size;
        }
        if (var->offset < 0 || int64_t{var->offset} + size > c->used)
            return internal(26, __LINE__, "eff_var");
        unsigned char* base = cbu_bu(c->values);
        if (dynamic_or_static(var)) {
            const unsigned char* slot = base + var->offset;
            // The slot holds the number of the first dynamic block, high byte first: bytes 0,0,1,2
            // give 258. 0 means that there is no block to free.
            const int first = (slot[0] << 24) | (slot[1] << 16) | (slot[2] << 8) | slot[3];
            if (first != 0) free_dynarray(c->values, first);
        }
        const int32_t end = var->offset + size;
        // Closes the gap. Removing 4 bytes at offset 8 with 20 in use moves bytes 12 to 19 down to
        // 8; the variable at 12 is then at 8 and 16 bytes are in use.
        std::memmove(base + var->offset, base + end, c->used - end);
        const int32_t removed_offset = var->offset;
        for (int i = 0; i < c->var_count; ++i) {
            varan& other = c->vars[i];
            // References have no place in the buffer, and outside variables hold a distance rather
            // than a place in it, so neither may be lowered.
            if (i == at || other.ref != 0 || other.outside != 0) continue;
            if (other.offset > removed_offset) other.offset -= size;
        }
        c->used -= size;
    }
    if (var->name[0] == '~' && c->hidden_count > 0) --c->hidden_count;
    // From here on var designates the variable that followed, or the unused place after the last
    // one, so the caller must not use it again.
    std::memmove(c->vars + at, c->vars + at + 1, sizeof(varan) * (c->var_count - at - 1));
    --c->var_count;
    return 0;
}

// Stops at the first variable that cannot be reset; those before it in name order are already
// reset and stay so.
int raz_class(int cls) {
    s_cls* c = class_at(cls);
    if (c == nullptr) return err_tvl(26, "raz_class");
    for (int i = 0; i < c->var_count; ++i) {
        const int rc = raz_var(c->vars + i, nullptr, 0);
        if (rc < 0) return rc;
    }
    return 0;
}
