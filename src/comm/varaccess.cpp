/*
 * Turns a variable descriptor and its indexes into the address of the stored bytes, and reads,
 * writes, clears and shifts values through that address or through the variable's accessor.
 * recup_var is the centre: it checks the indexes, finds the class or instance buffer and, for a
 * dynamic array, walks a chain of chunks kept in buffer extents. References are followed to their
 * target first, with the indexes translated on the way. Failures come back as null or a negative
 * status, with the details in the shared error state that status() reads. Addresses of first
 * elements may be kept in Var_bindings between calls.
 */
#include "comm/varaccess.h"

#include <algorithm>
#include <cstring>

#include "comm/classes.h"
#include "comm/varsvc.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "store/exectrace.h"
#include "store/toktab.h"
#include "values/layout.h"
#include "values/result.h"

// Stands in for an element of a dynamic array whose chunk does not exist: modes 'r' and 'z' get
// this address instead of an allocation. It is shared by all variables, so nothing may be written
// through it; raz_var compares against it before clearing.
unsigned char Nuladr[NULADR_SIZE];
// A place can hold the binding of another variable, so a reader must compare the var field and ask
// binding_holds before using the address.
var_binding Var_bindings[BINDING_PLACES];

namespace {

constexpr const char* SOURCE = "src/varaccess";

int internal(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", SOURCE, line, function);
}

// Turns the recorded error into a negative result after a helper returned null. With nothing
// recorded it still answers -26, so a failure cannot pass for success.
int status() { return Vstat1 != 0 ? -Vstat1 : -26; }

// Elements per chunk and first element offset per chunk (in first-dimension rows).
constexpr int32_t Fibo_wid[21] = {1,   2,   3,   5,   8,    13,   21,   34,   55,    89,  144,
                                  233, 377, 610, 987, 1597, 2584, 4181, 6765, 10946, 4113};
// Each entry is the sum of the widths before it: 0, 1, 1+2=3, 3+3=6, 6+5=11. The last width is cut
// to 4113 so that the chunks end at 28655+4113=32768, the number of non-negative 16-bit indexes.
// The two tables must be changed together.
constexpr int32_t Fibo_mod[22] = {0,   1,   3,    6,    11,   19,   32,   53,    87,    142,   231,
                                  375, 608, 985, 1595, 2582, 4179, 6763, 10944, 17709, 28655, 32768};
// The head fields take 10 bytes; the elements start at byte 12.
constexpr int CHUNK_HEAD = 12;
// Also bounds the walks along a chain, so a chain that loops back on itself still ends.
constexpr int MAX_CHUNKS = 21;

// Big-endian is used for the 4-byte slot in the variable's storage that names the first chunk. The
// fields of a chunk head are copied in the machine's own byte order instead, so the two must not
// be mixed.
uint32_t be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void put_be32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// A dynamic array is a singly linked chain of these, in ascending order of index and with gaps for
// chunks that were not written yet.
struct chunk_head {
    // Position in Fibo_wid and Fibo_mod, which fixes the elements the chunk covers.
    int32_t index;
    // Extent number of the next chunk, 0 at the end of the chain.
    int32_t next;
    // Highest first-dimension index written in this chunk, as the caller gave it, not as a
    // distance from the lowest index.
    int16_t highest;
};
chunk_head read_head(const unsigned char* data) {
    chunk_head h;
    std::memcpy(&h.index, data, 4);
    std::memcpy(&h.next, data + 4, 4);
    std::memcpy(&h.highest, data + 8, 2);
    return h;
}

bool is_dynamic(const varan* v, const s_cls* c) {
    // With one dimension dim is the size itself; with more it is the number of the first entry in
    // the class's dimension table, where 0 means none. Just the first dimension can make a
    // variable dynamic.
    if (v->ndim <= 1) return v->dim == DYNAMIC_SIZE;
    if (c == nullptr || c->dims == nullptr || v->dim == 0 || v->dim > c->dim_capacity) return false;
    return c->dims[v->dim].size == DYNAMIC_SIZE;
}

int element_size(const varan* v) { return noct(v->type, v->length); }

// Elements in one step of the first dimension. A stored 0 counts as 1, since the chunk limits are
// multiples of this width.
int row_width(const varan* v) { return v->row_width != 0 ? v->row_width : 1; }

// The dimension entries of a multi-dimension variable, first to last; false for a broken chain.
bool chain_of(const s_cls* c, const varan* v, const s_dim** out) {
    // Entries are linked by number, and each number is checked before it is used. The caller's
    // array needs room for ndim pointers.
    uint16_t e = v->dim;
    for (int d = 0; d < v->ndim; ++d) {
        if (c->dims == nullptr || e == 0 || e > c->dim_capacity) return false;
        out[d] = &c->dims[e];
        e = c->dims[e].next;
    }
    return true;
}

// Element offset of the indexes; every bad index is reported, the first kept.
int element_offset(const s_cls* c, const varan* v, const int16_t* ind, int n, int32_t* k) {
    const bool dynamic = is_dynamic(v, c);
    if (v->ndim <= 1) {
        // The distance is cut to 16 bits: an index more than 32767 above the lowest wraps to a
        // negative number and is refused as well.
        const int16_t d = static_cast<int16_t>(ind[0] - v->low);
        // A dynamic array has no upper limit here; dynarray_chunk_index refuses what lies beyond
        // the last chunk.
        if (d < 0 || (!dynamic && d >= v->dim)) return index_out_of_range(v->name, ind[0]);
        *k = d;
        return 0;
    }
    const s_dim* dims[4];
    if (!chain_of(c, v, dims)) return internal(26, __LINE__, "recup_var");
    int64_t offset = 0;
    int rc = 0;
    // The loop goes on after a bad index so that the others are reported too; the offset is then
    // not used.
    for (int i = 0; i < n; ++i) {
        const int16_t d = static_cast<int16_t>(ind[i] - dims[i]->low);
        if (d < 0 || ((i > 0 || !dynamic) && d >= dims[i]->size)) {
            const int bad = index_out_of_range(v->name, ind[i]);
            if (rc == 0) rc = bad;
            continue;
        }
        // Row-major order, the last index running fastest. With sizes 3 and 4, lowest indexes 0
        // and indexes (2,1), the offset is 2, then 2*4+1=9.
        offset = offset * (i == 0 ? 1 : dims[i]->size) + d;
    }
    if (rc < 0) return rc;
    if (offset > INT32_MAX) return index_out_of_range(v->name, ind[0]);
    *k = static_cast<int32_t>(offset);
    return 0;
}

// Base of the values of a variable and the buffer holding them (errors 26, 133).
int find_base(const s_cls* c, const varan* v, unsigned char** base, uint64_t* holder) {
    // A class with a value buffer of its own keeps its values there, whatever instance the
    // variable names.
    if (c->values != 0) {
        unsigned char* b = cbu_bu(c->values);
        if (b == nullptr) return err_tvl(26, "Invalid cbu on variable class");
        *base = b;
        *holder = c->values;
        return 0;
    }
    // The variable's own instance comes first, then the class's linked one, which a variable with
    // reserved set does not fall back on. An id of 0 means there is no instance and gives error
    // 133.
    const uint64_t id = v->instance != 0 ? v->instance : (v->reserved == 0 ? c->link : 0);
    unsigned char* b = id != 0 ? cbu_bu(id) : nullptr;
    if (b == nullptr) return err_tvl(133, "%.64s", v->name);
    *base = b;
    *holder = id;
    return 0;
}

// Position of byte `at` of a variable's storage.
unsigned char* position(unsigned char* base, const varan* v, int64_t at) {
    // offset_high and offset are the two halves of one 64-bit distance: with halves 1 and 16 and
    // at 8 the result is base + 0x100000018. For outside storage the distance can lead out of the
    // buffer, hence the integer arithmetic rather than pointer arithmetic.
    const uint32_t low = static_cast<uint32_t>(v->offset) + static_cast<uint32_t>(at);
    const int64_t distance =
        static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(v->offset_high)) << 32) +
        static_cast<int64_t>(low);
    return reinterpret_cast<unsigned char*>(reinterpret_cast<intptr_t>(base) + distance);
}

// True when [p, p + size) lies in the main data of the holding buffer, or the variable is over
// outside storage (which its creator answers for).
bool inside(uint64_t holder, const unsigned char* base, const varan* v, const unsigned char* p,
            int64_t size) {
    if (v->outside != 0) return true;
    // Instance buffer 1 holds no data: its variables are all over outside storage.
    if (cbu_if(holder) == 1) return true;
    const int length = cbu_len(holder);
    if (length < 0) return false;
    // Both ends are tested, since an element can start inside the buffer and run past its end.
    return p >= base && p + size <= base + length;
}

// A new chunk i (no indexes: error 55); its number goes to *number.
int new_chunk(uint64_t id, const varan* v, int i, int32_t next, const int16_t* ind, int n,
              int* number) {
    // An index is required because the head records it as the chunk's first highest index.
    if (n == 0 || ind == nullptr) return internal(55, __LINE__, "dynarray_new_chunk");
    // A chunk is laid out as head, elements, then one change bit per element, which is where
    // voffbit looks for them. For chunk 4 of width 1 that is 8 elements and 8/8+1=2 bytes of bits.
    const int64_t elements = int64_t{row_width(v)} * Fibo_wid[i];
    const int64_t size = elements * element_size(v) + CHUNK_HEAD;
    const int64_t bits = elements / 8 + 1;
    if (size + bits > INT32_MAX) return err_tvl(31, "%.64s", v->name);
    *number = 0;
    const int rc = cbu_tab_extent(id, static_cast<uint32_t>(size), static_cast<uint32_t>(bits), number);
    if (rc < 0) return rc;
    // Number 0 marks the end of a chain, so it cannot name a chunk.
    if (*number == 0) return err_tvl(26, "dynamic allocation table");
    unsigned char* data = nullptr;
    cbu_extent(id, *number, &data, nullptr);
    if (data == nullptr) return err_tvl(26, "dynamic allocation table");
    const int32_t index = i;
    const int16_t highest = ind[0];
    std::memcpy(data, &index, 4);
    std::memcpy(data + 4, &next, 4);
    std::memcpy(data + 8, &highest, 2);
    return 0;
}

int open_chunk(uint64_t id, int number, unsigned char** data, uint32_t* length) {
    *data = nullptr;
    *length = 0;
    if (number > 0) cbu_extent(id, number, data, length);
    if (*data == nullptr || *length < CHUNK_HEAD) {
        // Clears the error already recorded, so that the one reported is the invalid segment.
        raz_err();
        return err_tvl(26, "dynamic array,invalid segment");
    }
    return 0;
}

// Address of element k inside chunk i held at data.
unsigned char* in_chunk(const varan* v, int i, int32_t k, unsigned char* data, uint32_t length) {
    // Example with width 1 and 4-byte elements: element 7 lies in chunk 3, which starts at element
    // 6, so its position is 12+(7-6)*4=16.
    const int64_t at = CHUNK_HEAD + (int64_t{k} - int64_t{row_width(v)} * Fibo_mod[i]) * element_size(v);
    if (at < CHUNK_HEAD || at + element_size(v) > length) {
        err_tvl(26, "dynamic array,invalid segment");
        return nullptr;
    }
    return data + at;
}

// Element k of a dynamic array whose first chunk is *first (updated when a chunk is made first).
unsigned char* dynarray_get_elmnt_at(int32_t k, const int16_t* ind, int n, const varan* v,
                                     char mode, int32_t* first, uint64_t id) {
    // Mode 'r' or 'z' answers Nuladr for an element whose chunk is absent, and 'w' creates the
    // chunk; another mode is an error in that case. An element in an existing chunk is found in
    // any mode.
    const int i = dynarray_chunk_index(k, row_width(v));
    if (i < 0 || i >= MAX_CHUNKS) {
        index_out_of_range(v->name, n > 0 ? ind[0] : 0);
        return nullptr;
    }
    unsigned char* data;
    uint32_t length;
    // Creates chunk i in front of extent next and stores its number in *link, which is either the
    // caller's first-chunk number or a local still to be linked in.
    auto create = [&](int32_t next, int32_t* link) -> unsigned char* {
        int number = 0;
        if (new_chunk(id, v, i, next, ind, n, &number) < 0) return nullptr;
        if (open_chunk(id, number, &data, &length) < 0) return nullptr;
        *link = number;
        return in_chunk(v, i, k, data, length);
    };
    // A first chunk of 0 is an array that holds nothing yet.
    if (*first == 0) {
        if (mode == 'r' || mode == 'z') return Nuladr;
        if (mode != 'w') {
            err_tvl(26, "dynamic array");
            return nullptr;
        }
        if (n == 0) {
            err_tvl(55, "dynamic array");
            return nullptr;
        }
        return create(0, first);
    }
    int32_t previous = 0;
    int32_t current = *first;
    for (int steps = 0; current != 0; ++steps) {
        if (steps >= MAX_CHUNKS || open_chunk(id, current, &data, &length) < 0) {
            if (steps >= MAX_CHUNKS) err_tvl(26, "dynamic array,invalid segment");
            return nullptr;
        }
        const chunk_head h = read_head(data);
        if (h.index == i) {
            // Keeps the highest written index up to date, which getIndexLastElmnt reads back. It
            // is raised here and not lowered when an element is cleared.
            if (mode == 'w' && n > 0 && ind[0] > h.highest) std::memcpy(data + 8, &ind[0], 2);
            return in_chunk(v, i, k, data, length);
        }
        // The chain ascends, so a larger index proves that chunk i is absent. previous and current
        // are then its neighbours, between which a new chunk must go.
        if (h.index > i) break;
        previous = current;
        current = h.next;
    }
    if (mode == 'r' || mode == 'z') return Nuladr;
    if (mode != 'w') {
        internal(26, __LINE__, "dynarray_get_elmnt_at");
        return nullptr;
    }
    // The new chunk becomes the head of the chain. The caller must write the changed first number
    // back to the slot, or the chunk cannot be found again.
    if (previous == 0) return create(current, first);
    unsigned char* before;
    uint32_t before_length;
    if (open_chunk(id, previous, &before, &before_length) < 0) return nullptr;
    int32_t made = 0;
    // The new chunk points to its successor before its predecessor points to it, so a failed
    // creation leaves the chain as it was. With chunks 0 and 3 present, a new chunk 2 links to 3
    // first, then chunk 0 links to 2.
    unsigned char* at = create(current, &made);
    if (at != nullptr) std::memcpy(before + 4, &made, 4);
    return at;
}

// The reference-table entry of a reference and its current target (error 70 when the target is
// missing or changed).
varan* follow_one(varan* v, varan** copy) {
    // The reference number counts from 1, and 0 means the variable is no reference. The descriptor
    // is used to reach the class's reference table.
    s_cls* c = class_at(v->class_index);
    if (c == nullptr || c->refs == nullptr || v->ref == 0 || v->ref > c->ref_count) {
        err_tvl(70, "%.64s", v->name);
        return nullptr;
    }
    varan* entry = &c->refs[v->ref];
    varan* target = nullptr;
    // The entry is a stored copy of the target's descriptor, and the target itself is looked up
    // again by class and name. A difference is accepted as long as type, length and number of
    // dimensions agree, for example when the target has moved to another offset.
    if (test_var(entry->class_index, entry->name, &target) == 0 ||
        (varancmp(target, entry) != 0 &&
         (target->type != entry->type || target->length != entry->length ||
          target->ndim != entry->ndim))) {
        err_tvl(70, "%.64s", v->name);
        return nullptr;
    }
    if (copy != nullptr) *copy = entry;
    return target;
}

// The lowest index of dimension d of a variable.
int16_t lowest_of(const s_cls* c, const varan* v, int d) {
    if (v->ndim <= 1) return d == 0 ? v->low : 0;
    const s_dim* dims[4];
    if (!chain_of(c, v, dims) || d >= v->ndim) return 0;
    return dims[d]->low;
}

// A variable whose element address can be kept: one of its class's own descriptors (not a
// temporary copy), over storage of its own in the class's value buffer.
bool bindable(const s_cls* c, const varan* v) {
    // A variable in an instance buffer is left out because its address depends on the instance set
    // at the time, which recup_var2 even swaps for the length of one call.
    return c->values != 0 && v->outside == 0 && v->ref == 0 &&
           v->reserved == 0 && v >= c->vars && v < c->vars + c->var_count;
}

// Keyword codes of the system variables that recup_var2 gives no address for and check_writable
// reports as not writable.
bool read_only_code(int code) {
    switch (code) {
    case 18: case 52: case 58: case 59: case 79: case 88: case 112: return true;
    default: return false;
    }
}

bool read_only(const varan* v) {
    // The byte 0x02 opens the name of a system variable and the byte after it is the keyword code.
    return v->name[0] == 0x02 && read_only_code(static_cast<unsigned char>(v->name[1]));
}

}  // namespace

// Finds the chunk of element k by comparing with the start of the following chunk. With width 10
// and k 35, chunk 1 ends before 30 and chunk 2 before 60, so the answer is 2. From width*32768 on
// the answer is -1.
int dynarray_chunk_index(int32_t k, int width) {
    if (width < 1) width = 1;
    if (k <= 0 || k < width) return 0;
    for (int i = 1; i < MAX_CHUNKS; ++i)
        if (int64_t{k} < int64_t{width} * Fibo_mod[i + 1]) return i;
    return -1;
}

// An invalid chunk number gives -1 here but 0 from dynarray_chunk_count, because 0 is a valid
// first element.
int32_t dynarray_chunk_first(int i, int width) {
    return i >= 0 && i < MAX_CHUNKS ? width * Fibo_mod[i] : -1;
}

int32_t dynarray_chunk_count(int i, int width) {
    return i >= 0 && i < MAX_CHUNKS ? width * Fibo_wid[i] : 0;
}

int index_out_of_range(const char* name, int index) {
    return err_tvl(8, "%.64s(%d)", name, index);
}

// Hands out the binding that is already there or an empty one; it does not work out an address. A
// caller has to let recup_var fill the place first.
void bind_var(varan* v, var_binding* binding) {
    const var_binding& b = binding_place(v);
    *binding = b.var == v && binding_holds(b) ? b : var_binding{};
}

// Gives the address of one element, or null with an error recorded. Mode is 'r' to read, 'w' to
// write and 'z' to reset; it matters just for dynamic arrays, where 'w' may allocate. References
// are not followed here: that is the work of recup_var2 or recup_ovar.
unsigned char* recup_var(varan* v, const int16_t* ind, int n, char mode, uint64_t* holder) {
    if (v == nullptr) {
        internal(26, __LINE__, "recup_var");
        return nullptr;
    }
    const bool first = bound_element(v, ind, n);
    if (first) {
        const var_binding& b = binding_place(v);
        // The short road: a binding that still holds skips the class lookup and the range checks,
        // which were passed when it was stored.
        if (b.var == v && binding_holds(b)) {
            if (holder != nullptr) *holder = b.holder;
            return b.at;
        }
    }
    s_cls* c = kept_class(v->class_index);
    if (c == nullptr) {
        internal(7, __LINE__, "recup_var");
        return nullptr;
    }
    // Either no index at all or one for each dimension.
    if (n < 0 || n > 4 || (n > 0 && (ind == nullptr || n != v->ndim))) {
        err_tvl(55, "%.64s", v->name);
        return nullptr;
    }
    int32_t k = 0;
    if (n > 0 && element_offset(c, v, ind, n, &k) < 0) return nullptr;
    unsigned char* base;
    uint64_t id;
    if (find_base(c, v, &base, &id) < 0) return nullptr;
    // A variable over outside storage (a system variable) without indexes is its first element.
    if ((n > 0 || (c->values == 0 && v->outside == 0)) && n != v->ndim) {
        // Reached without indexes by a dimensioned variable of an instance buffer. One in a class
        // value buffer or over outside storage stands for its first element instead.
        err_tvl(55, "%.64s", v->name);
        return nullptr;
    }
    if (holder != nullptr) *holder = id;
    if (is_dynamic(v, c)) {
        // The storage of a dynamic array in the main data is just a 4-byte slot with the extent
        // number of its first chunk, 0 when empty.
        unsigned char* slot = position(base, v, 0);
        if (!inside(id, base, v, slot, 4)) {
            err_tvl(26, "dynamic array");
            return nullptr;
        }
        if (mode == 'z' && n == 0) return slot;
        int32_t first = static_cast<int32_t>(be32(slot));
        unsigned char* at = dynarray_get_elmnt_at(k, ind, n, v, mode, &first, id);
        // Creating a chunk at the head of the chain changes first, so the slot is rewritten after
        // a call that may have done so. A read leaves it alone.
        if (at != nullptr && ((mode == 'w' && n == 0) || (mode != 'r' && n > 0)))
            put_be32(slot, static_cast<uint32_t>(first));
        return at;
    }
    const int size = element_size(v);
    unsigned char* at = position(base, v, int64_t{k} * size);
    if (!inside(id, base, v, at, size)) {
        err_tvl(26, "Invalid cbu on variable class");
        return nullptr;
    }
    // Keeps Var_optim and Storage_epoch as they stand now beside the address. Dynamic arrays have
    // returned before this point and are not bound.
    if (first && bindable(c, v)) binding_place(v) = {v, at, id, Var_optim, Storage_epoch};
    return at;
}

// Follows references to the variable behind them and returns v itself when it is none. Indexes are
// not translated, which recup_ovar2 does. The limit of 64 steps ends a circle of references.
varan* recup_ovar(varan* v) {
    for (int depth = 0; v != nullptr && v->ref != 0; ++depth) {
        if (depth >= 64) {
            err_tvl(70, "%.64s", v->name);
            return nullptr;
        }
        v = follow_one(v, nullptr);
    }
    return v;
}

// Translates the indexes of a reference into those of the variable it covers, described by copy.
// Without translation it gives the lowest indexes and the sizes of the covered part.
int io_filind(varan* ref, varan* copy, const int16_t* ind, int translate, int16_t* out,
              int16_t* sizes, int* count) {
    s_cls* c = class_at(ref->class_index);
    if (c == nullptr) return internal(7, __LINE__, "io_filind");
    if (copy->ndim <= 1) {
        // Example: with lowest index 1 in the reference and 5 in the covered part, index 3 becomes
        // 5+(3-1)=7.
        out[0] = translate && ind != nullptr ? static_cast<int16_t>(copy->low + (ind[0] - ref->low))
                                             : copy->low;
        if (sizes != nullptr) sizes[0] = static_cast<int16_t>(translate ? 1 : copy->dim);
        *count = 1;
        return 0;
    }
    const s_dim* dims[4];
    if (!chain_of(c, copy, dims)) return internal(26, __LINE__, "io_filind");
    int j = 0;
    for (int d = 0; d < copy->ndim; ++d) {
        out[d] = dims[d]->low;
        // A size of 0 marks a dimension the reference holds fixed at its lowest index; the others
        // each use up one index of the reference. With entries (low 2, size 0) and (low 4, size
        // 3), a reference with lowest index 1 turns index 2 into (2, 5).
        if (dims[d]->size != 0) {
            if (translate && ind != nullptr) {
                out[d] = static_cast<int16_t>(out[d] + ind[j] - lowest_of(c, ref, j));
                ++j;
            } else if (sizes != nullptr) {
                sizes[d] = static_cast<int16_t>(dims[d]->size);
            }
        } else if (sizes != nullptr) {
            sizes[d] = 1;
        }
    }
    *count = copy->ndim;
    return 0;
}

// Like recup_ovar, but rewrites ind and *n at each step to suit the next target. ind must have
// room for four entries, whatever *n is, and after a step *n is the target's number of dimensions
// even if it was 0.
varan* recup_ovar2(varan* v, int16_t* ind, int* n) {
    for (int depth = 0; v != nullptr && v->ref != 0; ++depth) {
        varan* copy = nullptr;
        varan* target = depth < 64 ? follow_one(v, &copy) : nullptr;
        if (target == nullptr) {
            if (depth >= 64) err_tvl(70, "%.64s", v->name);
            return nullptr;
        }
        int16_t out[4] = {};
        int count = 0;
        if (io_filind(v, copy, ind, *n > 0, out, nullptr, &count) < 0) return nullptr;
        std::memcpy(ind, out, sizeof out);
        *n = count;
        v = target;
    }
    return v;
}

// Gives an address as recup_var does, but follows references and refuses the read-only system
// variables, in mode 'r' too.
unsigned char* recup_var2(varan* v, const int16_t* ind, int n, char mode, uint64_t* holder) {
    if (v == nullptr) {
        internal(26, __LINE__, "recup_var2");
        return nullptr;
    }
    if (read_only(v)) {
        const char* text = recup_tok(2, static_cast<unsigned char>(v->name[1]));
        err_tvl(62, "%.11s", text != nullptr ? text : "");
        return nullptr;
    }
    if (v->ref == 0) return recup_var(v, ind, n, mode, holder);
    varan* copy = nullptr;
    varan* target = follow_one(v, &copy);
    if (target == nullptr) return nullptr;
    int16_t out[4] = {};
    int count = 0;
    if (io_filind(v, copy, ind, n > 0, out, nullptr, &count) < 0) return nullptr;
    // The instance recorded with the reference replaces the target's own for this call. The
    // target's descriptor is shared, so the old value must be put back on failure as well, before
    // the return.
    const uint64_t saved = target->instance;
    if (copy->instance != 0) target->instance = copy->instance;
    unsigned char* at = recup_var2(target, out, count, mode, holder);
    target->instance = saved;
    return at;
}

// The id of the buffer that holds the values, after following references; the base address found
// on the way is dropped.
int get_var_cbu(varan* v, uint64_t* id) {
    varan* target = recup_ovar(v);
    if (target == nullptr) return status();
    s_cls* c = class_at(target->class_index);
    if (c == nullptr) return internal(7, __LINE__, "get_var_cbu");
    unsigned char* base;
    return find_base(c, target, &base, id);
}

int get_buffer_of_values(s_cls* c, varan* v, unsigned char** out) {
    uint64_t id;
    return find_base(c, v, out, &id);
}

// While no hook is installed the guard bits of a variable have no effect.
gmr_context_sec_fn get_gmr_context_sec = nullptr;

namespace {

// The access hook's answer for a read (guard bit 1, error 169) or a write (bit 2, error 62).
int guarded(varan* v, const int16_t* ind, int n, res_u* value, bool write) {
    const uint8_t bit = write ? 2 : 1;
    if (get_gmr_context_sec == nullptr || (v->guard & bit) == 0) return 0;
    // The hook answers 0 to allow the access; any other answer is a refusal.
    if (get_gmr_context_sec(v, ind, n, value) == 0) return 0;
    return err_tvl(write ? 62 : 169, "%.64s", v->name);
}

}  // namespace

// The order is guard, accessor, storage. Passing no mode is what tells an accessor to read.
int get_value(varan* v, const int16_t* ind, int n, res_u* value) {
    if (v == nullptr) return internal(6, __LINE__, "get_value");
    if (const int refused = guarded(v, ind, n, value, false); refused < 0) return refused;
    if (v->accessor != nullptr) return v->accessor(v, const_cast<int16_t*>(ind), n, value, nullptr);
    uint64_t holder = 0;
    unsigned char* at = recup_var(v, ind, n, 'r', &holder);
    if (at == nullptr) return status();
    // The class is not checked here because recup_var has already found it.
    return vad2rs(value, at, holder, v->type, v->length, Class[v->class_index]->storage_flags);
}

int assign(varan* v, const int16_t* ind, int n, res_u* value) {
    if (v == nullptr) return internal(6, __LINE__, "assign");
    if (const int refused = guarded(v, ind, n, value, true); refused < 0) return refused;
    if (v->accessor != nullptr) {
        // The accessor knows a write by getting both a value and a mode. The mode is a scratch
        // result, released whether or not the write succeeded.
        tvl::result mode{};
        const int rc = v->accessor(v, const_cast<int16_t*>(ind), n, value,
                                   reinterpret_cast<res_u*>(&mode));
        mode.releaseGroup();
        return rc;
    }
    uint64_t holder = 0;
    // Mode 'w' lets a write to a dynamic array create the missing chunk.
    unsigned char* at = recup_var(v, ind, n, 'w', &holder);
    if (at == nullptr) return status();
    const int rc = rs2vad(at, holder, v->type, v->length, value, Class[v->class_index]->storage_flags);
    if (rc < 0) return rc;
    // Traced only once the value is stored; a write through an accessor has returned before this.
    trace::assignment(v, ind, n, value);
    return rc;
}

// A variant of assign that passes the value as the accessor's mode too, stores with holder 0 and
// no storage flags, and records no assignment trace.
int assign_optvllisten(varan* v, const int16_t* ind, int n, res_u* value) {
    tvl::log::trace(tvl::log::GENERAL, "assign_optvllisten");
    int rc;
    if (v == nullptr) {
        rc = internal(6, __LINE__, "assign_optvllisten");
    } else if (const int refused = guarded(v, ind, n, value, true); refused < 0) {
        rc = refused;
    } else if (v->accessor != nullptr) {
        rc = v->accessor(v, const_cast<int16_t*>(ind), n, value, value);
    } else {
        tvl::log::trace(tvl::log::GENERAL, "name %s - nbind %d - ind[0] - Maj sans fonction fchk",
                        v->name, n);
        unsigned char* at = recup_var(v, ind, n, 'w');
        rc = at == nullptr ? status() : rs2vad(at, 0, v->type, v->length, value, 0);
    }
    tvl::log::trace(tvl::log::GENERAL, "assign_optvllisten returns %i", rc);
    return rc;
}

// Writes one element by class and variable name; rev is the matching read. The index is cut to 16
// bits.
int ver(int cls, const char* name, int index, res_u* value) {
    varan* v = cher_var(cls, name);
    if (v == nullptr) return status();
    const int16_t i = static_cast<int16_t>(index);
    return assign(v, &i, 1, value);
}

int rev(res_u* value, int cls, const char* name, int index) {
    varan* v = cher_var(cls, name);
    if (v == nullptr) return status();
    const int16_t i = static_cast<int16_t>(index);
    return get_value(v, &i, 1, value);
}

int raz_var(varan* v, const int16_t* ind, int n) {
    if (v == nullptr) return internal(26, __LINE__, "raz_var");
    // A mode without a value is what tells an accessor to reset.
    if (v->accessor != nullptr) {
        tvl::result mode{};
        const int rc = v->accessor(v, const_cast<int16_t*>(ind), n, nullptr,
                                   reinterpret_cast<res_u*>(&mode));
        mode.releaseGroup();
        return rc;
    }
    s_cls* c = kept_class(v->class_index);
    if (c == nullptr) return internal(7, __LINE__, "raz_var");
    const int size = element_size(v);
    if (is_dynamic(v, c)) {
        if (n == 0) {
            uint64_t holder;
            unsigned char* slot = dynarray_slot(v, &holder);
            if (slot == nullptr) return status();
            const int first = static_cast<int>(be32(slot));
            // The chain is freed before the slot is cleared; if freeing fails, the slot keeps the
            // number and the chain stays reachable.
            if (first != 0) {
                const int rc = free_dynarray(holder, first);
                if (rc < 0) return rc;
            }
            put_be32(slot, 0);
            return 0;
        }
        // Mode 'w' means that clearing an element of an absent chunk creates the chunk.
        unsigned char* at = recup_var(v, ind, n, 'w');
        if (at == nullptr) return status();
        std::memset(at, 0, size);
        return 0;
    }
    if (n == 0) {
        unsigned char* base;
        uint64_t holder;
        if (find_base(c, v, &base, &holder) < 0) return status();
        const int total = sizofvar(v);
        if (total < 0) return total;
        unsigned char* at = position(base, v, 0);
        if (!inside(holder, base, v, at, total)) return err_tvl(26, "Invalid cbu on variable class");
        // In these two types bytes 4 and 5 hold an extent number, high byte first: 0x01 0x02 is
        // extent 258. It has to be freed before the clearing below erases the number.
        if ((v->type == 380 || v->type == 381) && cbu_max_ext(holder) > 0 && total >= 6) {
            const int extent = (at[4] << 8) | at[5];
            if (extent != 0) cbu_free_extent(holder, extent);
        }
        std::memset(at, 0, total);
        return 0;
    }
    unsigned char* at = recup_var(v, ind, n, 'z');
    // A null without a recorded error is reported as error 6, so the caller does not get a
    // success.
    if (at == nullptr) return Errtvl != 0 ? status() : err_tvl(6, "%.64s", v->name);
    if (at != Nuladr) std::memset(at, 0, size);
    return 0;
}

namespace {

// Types whose stored bytes are the whole value: no extent of the instance buffer and no object
// reference, so that moving the bytes moves the value.
bool self_contained(unsigned type) {
    switch (type) {
    case TYP_BOOLEAN: case TYP_LIBELLE: case TYP_SHORTINT: case TYP_INTEGER: case TYP_DECIMAL:
    case TYP_FLOAT: case TYP_DOUBLE: case TYP_CHAR: case TYP_DATE: case TYP_IBMDCB:
    case TYP_CHARZ: case TYP_CHARU: case TYP_UUIDENT: case TYP_DATETIME: return true;
    default: return false;
    }
}

}  // namespace

// Gives the address of elements first to last when they can be handled as one run of bytes, or
// null when each must go through get_value and assign. Access guards, active tracing, dynamic
// arrays and types with outside parts force the second way. The caller checks for an accessor
// itself.
unsigned char* element_block(varan* v, int first, int last) {
    if (v == nullptr || v->ndim != 1 || first < v->low || first > last || last >= v->low + v->dim ||
        (get_gmr_context_sec != nullptr && (v->guard & 3) != 0) || !self_contained(v->type) ||
        trace::assignments_traced())
        return nullptr;
    s_cls* c = kept_class(v->class_index);
    if (c == nullptr || is_dynamic(v, c)) return nullptr;
    unsigned char* base;
    uint64_t holder;
    // A failure stays recorded: the element road that follows meets and reports it again.
    if (find_base(c, v, &base, &holder) < 0) return nullptr;
    const int64_t size = element_size(v);
    unsigned char* at = position(base, v, (first - v->low) * size);
    return inside(holder, base, v, at, (int64_t{last} - first + 1) * size) ? at : nullptr;
}

// Moves the elements inside the block and zeroes the places left free. For elements 1 to 5 and
// shift 2, the span is 5 and 3 elements move: 1 to 3 go to 3 to 5, and 1 and 2 become zero. With
// shift -2, elements 3 to 5 go to 1 to 3. Returns the number moved.
int shift_block(unsigned char* block, int size, int first, int shift, int last) {
    const int64_t span = int64_t{last} - first + 1;
    // A shift longer than the span moves nothing and clears the whole block. The sign is changed
    // in 64 bits because the smallest int has no positive counterpart.
    const int64_t moved = std::max<int64_t>(span - (shift < 0 ? -int64_t{shift} : shift), 0);
    const size_t bytes = static_cast<size_t>(moved) * static_cast<size_t>(size);
    const size_t freed = static_cast<size_t>(span - moved) * static_cast<size_t>(size);
    if (shift < 0) {
        // Source and target can overlap, so memcpy would not do here.
        std::memmove(block, block + freed, bytes);
        std::memset(block + bytes, 0, freed);
    } else {
        std::memmove(block + freed, block, bytes);
        std::memset(block, 0, freed);
    }
    return static_cast<int>(moved);
}

// Shifts elements first to last by shift places, upward when positive, and resets the places left
// free. The block road and the element road must give the same result. On the element road a
// failure stops at once and leaves the elements already moved in place.
int shvtab(varan* v, int first, int shift, int last) {
    if (v == nullptr) return err_tvl(26, "shvtab 1");
    if (v->ndim > 1) return err_tvl(55, "%.64s", v->name);
    if (last >= v->low + v->dim) return err_tvl(8, "%.64s(%d)", v->name, last);
    if (shift == 0) return 0;
    if (v->accessor == nullptr)
        if (unsigned char* block = element_block(v, first, last); block != nullptr) {
            shift_block(block, element_size(v), first, shift, last);
            return 0;
        }
    // Goes through get_value and assign, so guards, accessors and tracing apply to each element.
    // The temporary value is released on failure too.
    auto move = [&](int from, int to) {
        tvl::result value{};
        const int16_t source = static_cast<int16_t>(from);
        const int16_t target = static_cast<int16_t>(to);
        int rc = get_value(v, &source, 1, reinterpret_cast<res_u*>(&value));
        if (rc >= 0) rc = assign(v, &target, 1, reinterpret_cast<res_u*>(&value));
        value.releaseGroup();
        return rc;
    };
    auto reset = [&](int at) {
        const int16_t index = static_cast<int16_t>(at);
        return raz_var(v, &index, 1);
    };
    int j;
    if (shift < 0) {
        // A downward shift runs from the low end, so each source is read before it is overwritten.
        // The next loop goes on from the same j and resets the rest.
        for (j = first; j - shift <= last; ++j) {
            const int rc = move(j - shift, j);
            if (rc < 0) return rc;
        }
        for (; j <= last; ++j) {
            const int rc = reset(j);
            if (rc < 0) return rc;
        }
    } else {
        // An upward shift runs from the high end for the same reason: starting low would copy the
        // first values over and over.
        for (j = last; j - shift >= first; --j) {
            const int rc = move(j - shift, j);
            if (rc < 0) return rc;
        }
        for (; j >= first; --j) {
            const int rc = reset(j);
            if (rc < 0) return rc;
        }
    }
    return 0;
}

// Bytes of an array of the given sizes: elements of 8 bytes with sizes 3 and 4 take 96. Without
// sizes it is one element, and a size of 0 gives 0. At most four dimensions are counted.
int nboct(unsigned type, int length, const int16_t* sizes, int ndim) {
    const int64_t element = noct(type, length);
    if (ndim <= 0 || sizes == nullptr) return static_cast<int>(element);
    int64_t total = element;
    for (int d = 0; d < ndim && d < 4; ++d) {
        if (sizes[d] < 0) return err_tvl(8, "nboct");
        total *= sizes[d];
        // Tested after each factor, so the 64-bit product cannot overflow before the limit is
        // noticed.
        if (total > INT32_MAX) return err_tvl(31, "nboct");
    }
    return static_cast<int>(total);
}

// Number of elements over all dimensions. For a dynamic array of one dimension the result is the
// marker DYNAMIC_SIZE and not a count.
int nbvalvar(varan* v) {
    if (v->ndim <= 1) return v->dim;
    s_cls* c = class_at(v->class_index);
    const s_dim* dims[4];
    if (c == nullptr || !chain_of(c, v, dims)) return internal(26, __LINE__, "nbvalvar");
    int64_t count = 1;
    for (int d = 0; d < v->ndim; ++d) count *= dims[d]->size;
    return count > INT32_MAX ? internal(26, __LINE__, "nbvalvar") : static_cast<int>(count);
}

int sizofvar(varan* v) {
    const int count = nbvalvar(v);
    if (count < 0) return count;
    const int64_t size = int64_t{count} * element_size(v);
    return size > INT32_MAX ? internal(26, __LINE__, "sizofvar") : static_cast<int>(size);
}

// Fills count entries of lowest index and size; dimensions the variable lacks get 0 and 1, so that
// a caller can loop over them regardless.
int give_vrange(varan* v, int16_t* sizes, int16_t* lows, int count, int use_highest) {
    s_cls* c = class_at(v->class_index);
    const s_dim* dims[4] = {};
    if (v->ndim > 1 && (c == nullptr || !chain_of(c, v, dims))) return err_tvl(26, "give_vrange");
    for (int d = 0; d < count && d < 4; ++d) {
        if (d >= v->ndim) {
            lows[d] = 0;
            sizes[d] = 1;
        } else if (v->ndim <= 1) {
            lows[d] = v->low;
            sizes[d] = static_cast<int16_t>(v->dim);
        } else {
            lows[d] = dims[d]->low;
            sizes[d] = static_cast<int16_t>(dims[d]->size);
        }
    }
    // The declared size of a dynamic array is a marker, so the size comes from the highest index
    // in use: highest 7 and lowest 2 give 7-2+1=6.
    if (use_highest && count > 0 && is_dynamic(v, c)) {
        tvl::result highest{};
        const int rc = evaluator::maxtab(reinterpret_cast<res_u*>(&highest), v);
        if (rc < 0) return rc;
        sizes[0] = static_cast<int16_t>(highest.int_val - lows[0] + 1);
    }
    return 0;
}

// One number selects the answer: 0 the number of dimensions, k the size of dimension k, -k its
// lowest index. Dimensions count from 1, so -2 asks for the lowest index of the second.
int givedim(varan* v, int k, int* out) {
    if (v->ndim == 0) return err_tvl(26, "givedim");
    if (k == 0) {
        *out = v->ndim;
        return 0;
    }
    const int d = (k > 0 ? k : -k) - 1;
    if (d >= v->ndim) return err_tvl(26, "givedim");
    if (v->ndim <= 1) {
        *out = k > 0 ? v->dim : v->low;
        return 0;
    }
    s_cls* c = class_at(v->class_index);
    const s_dim* dims[4];
    if (c == nullptr || !chain_of(c, v, dims)) return err_tvl(26, "givedim");
    *out = k > 0 ? dims[d]->size : dims[d]->low;
    return 0;
}

// Answers 0 for equal and 1 for different. The accessor, outside and bit_offset fields take no
// part, and the name is compared over its full array, the bytes after the terminator included.
int varancmp(const varan* a, const varan* b) {
    const bool equal = a->reserved == b->reserved && a->offset == b->offset &&
                       a->offset_high == b->offset_high && a->class_index == b->class_index &&
                       a->type == b->type && a->dim == b->dim && a->guard == b->guard &&
                       a->low == b->low && a->ref == b->ref && a->length == b->length &&
                       a->ndim == b->ndim && a->instance == b->instance &&
                       a->row_width == b->row_width && a->tag == b->tag &&
                       std::memcmp(a->name, b->name, sizeof a->name) == 0;
    return equal ? 0 : 1;
}

// Answers 1 when writable, else 0 with the keyword in text. Unlike recup_var2 it records no error
// itself.
int check_writable(const varan* v, char* text, int size) {
    if (!read_only(v)) return 1;
    if (text != nullptr && size > 0) {
        const char* word = recup_tok(2, static_cast<unsigned char>(v->name[1]));
        std::snprintf(text, static_cast<size_t>(size), "%s", word != nullptr ? word : "");
    }
    return 0;
}

// Gives the highest used index of the variable behind v in the caller's counting, where a stands
// for index b. If the reference starts at 1 and covers from 5, b=1 becomes 5; with highest index 9
// and a=1 the result is 1+(9-5)=5.
int maxtab_r(varan* v, int a, int b, int* out) {
    int translated = b;
    for (int depth = 0; v != nullptr && v->ref != 0; ++depth) {
        varan* copy = nullptr;
        varan* target = depth < 64 ? follow_one(v, &copy) : nullptr;
        if (target == nullptr) return status();
        s_cls* c = class_at(v->class_index);
        const int16_t covered_low = copy->ndim <= 1 ? copy->low : lowest_of(c, copy, 0);
        translated = covered_low + (translated - lowest_of(c, v, 0));
        v = target;
    }
    if (v == nullptr) return status();
    tvl::result highest{};
    const int rc = evaluator::maxtab(reinterpret_cast<res_u*>(&highest), v);
    if (rc < 0) return rc;
    *out = a + static_cast<int>(highest.int_val - translated);
    return 0;
}

// Address of the 4-byte slot with the first chunk's number. holder must not be null, since it is
// read again for the range check.
unsigned char* dynarray_slot(varan* v, uint64_t* holder) {
    s_cls* c = kept_class(v->class_index);
    if (c == nullptr) {
        internal(7, __LINE__, "dynarray_slot");
        return nullptr;
    }
    unsigned char* base;
    if (find_base(c, v, &base, holder) < 0) return nullptr;
    unsigned char* slot = position(base, v, 0);
    if (!inside(*holder, base, v, slot, 4)) {
        err_tvl(26, "dynamic array");
        return nullptr;
    }
    return slot;
}

int dynamic_or_static(const varan* v) { return is_dynamic(v, class_at(v->class_index)) ? 1 : 0; }

namespace {

// The change-bit byte of an element and, in *bit, its bit number within the area.
unsigned char* voffbit(varan* v, int n, const int16_t* ind, char mode, int* bit) {
    *bit = 0;
    s_cls* c = kept_class(v->class_index);
    if (c == nullptr) {
        internal(7, __LINE__, "voffbit");
        return nullptr;
    }
    unsigned char* base;
    uint64_t holder;
    if (find_base(c, v, &base, &holder) < 0) return nullptr;
    // A class with its own value buffer has no change bits. Null without a recorded error says so,
    // and callers tell it from a failure by Errtvl.
    if (c->values != 0) return nullptr;
    const int length = cbu_len(holder);
    // The bit area starts one byte after the class's used data in the instance buffer, and
    // bit_offset is a distance in bytes.
    unsigned char* area = base + c->used + 1 + v->bit_offset;
    auto checked = [&](unsigned char* p) -> unsigned char* {
        if (length < 0 || p < base || p >= base + length) {
            err_tvl(26, "Invalid cbu on variable class");
            return nullptr;
        }
        return p;
    };
    if (n == 0) return checked(area);
    if (n != v->ndim || ind == nullptr) {
        err_tvl(55, "%.64s", v->name);
        return nullptr;
    }
    int32_t k = 0;
    if (element_offset(c, v, ind, n, &k) < 0) return nullptr;
    if (!is_dynamic(v, c)) {
        *bit = k;
        // Bit 19 lies in byte 2, as bit 3. *bit holds the full number 19, and the callers reduce
        // it modulo 8.
        return checked(area + k / 8);
    }
    unsigned char* slot = position(base, v, 0);
    if (!inside(holder, base, v, slot, 4)) {
        err_tvl(26, "dynamic array");
        return nullptr;
    }
    int32_t first = static_cast<int32_t>(be32(slot));
    // Reading an empty dynamic array gives null with no error, which getvbit answers as a bit not
    // set.
    if (first == 0 && mode == 'r') return nullptr;
    if (first == 0 && mode != 'w') {
        err_tvl(26, "invalid voffbit mode");
        return nullptr;
    }
    // Creates the chunk first if needed, so that the walk below finds it. The slot is written back
    // because the first chunk may be new.
    if (mode == 'w') {
        if (dynarray_get_elmnt_at(k, ind, n, v, 'w', &first, holder) == nullptr) {
            err_tvl(static_cast<int16_t>(Vstat1 != 0 ? Vstat1 : 26), "chunck allocation in voffbit");
            return nullptr;
        }
        put_be32(slot, static_cast<uint32_t>(first));
    }
    const int i = dynarray_chunk_index(k, row_width(v));
    int32_t current = first;
    for (int steps = 0; current != 0 && steps < MAX_CHUNKS; ++steps) {
        unsigned char* data;
        uint32_t chunk_length;
        if (open_chunk(holder, current, &data, &chunk_length) < 0) return nullptr;
        const chunk_head h = read_head(data);
        if (h.index == i) {
            const int64_t elements = int64_t{row_width(v)} * Fibo_wid[i];
            const int32_t r = k - row_width(v) * Fibo_mod[i];
            // The bits follow the chunk's elements. With width 1 and 4-byte elements, element 15
            // is r=4 in chunk 4, which holds 8: byte 12+8*4+0=44, bit 4.
            const int64_t at = CHUNK_HEAD + elements * element_size(v) + r / 8;
            if (at >= chunk_length) {
                err_tvl(26, "dynamic array,invalid segment");
                return nullptr;
            }
            *bit = r;
            return data + at;
        }
        if (h.index > i) break;
        current = h.next;
    }
    return nullptr;
}

}  // namespace

// Returns the masked bit, not 0 or 1: a set bit 3 gives 8. Callers should test for non-zero, and a
// negative result is an error.
int getvbit(varan* v, int n, const int16_t* ind, int* bit) {
    int r = 0;
    unsigned char* byte = voffbit(v, n, ind, 'r', &r);
    const int value = byte != nullptr ? (*byte & (1 << (r % 8))) : 0;
    if (bit != nullptr) *bit = value;
    // A null byte means either no bit or a failure and just Errtvl tells them apart, so an error
    // left from earlier counts as a failure here.
    return Errtvl != 0 && byte == nullptr ? status() : value;
}

int setvbit(varan* v, int n, const int16_t* ind) {
    int r = 0;
    // An n of -1 marks all elements at once. For a dynamic array it changes nothing and succeeds.
    if (n == -1) {
        if (dynamic_or_static(v)) return 0;
        unsigned char* area = voffbit(v, 0, nullptr, 'w', &r);
        if (area == nullptr) return Errtvl != 0 ? status() : 0;
        const int count = nbvalvar(v);
        if (count < 0) return count;
        s_cls* c = class_at(v->class_index);
        uint64_t holder = 0;
        unsigned char* base = nullptr;
        if (find_base(c, v, &base, &holder) < 0) return status();
        const int bytes = count / 8 + 1;
        // voffbit has checked just the first byte of the area, so its end is checked before the
        // fill.
        if (area + bytes > base + cbu_len(holder)) return err_tvl(26, "Invalid cbu on variable class");
        std::memset(area, 0xFF, bytes);
        return 0;
    }
    unsigned char* byte = voffbit(v, n, ind, 'w', &r);
    if (byte == nullptr) return Errtvl != 0 ? status() : 0;
    *byte = static_cast<unsigned char>(*byte | (1 << (r % 8)));
    return 0;
}

// Frees the chain that starts at extent first. The slot still holds the number afterwards, so the
// caller has to clear it, as raz_var does.
int free_dynarray(uint64_t id, int first) { return cbu_free_tab_extent(id, first); }

// Walks to the end of the chain. The chunks ascend, so the last non-zero highest index is the
// array's. An empty array gives 0, and a chunk that cannot be opened ends the walk with what was
// found so far.
int getIndexLastElmnt(uint64_t id, int first) {
    int last = 0;
    int32_t current = first;
    for (int steps = 0; current != 0 && steps < MAX_CHUNKS; ++steps) {
        unsigned char* data = nullptr;
        uint32_t length = 0;
        cbu_extent(id, current, &data, &length);
        if (data == nullptr || length < CHUNK_HEAD) break;
        const chunk_head h = read_head(data);
        if (h.highest != 0) last = h.highest;
        current = h.next;
    }
    return last;
}

// Creates a variable without dimensions in class Clacr. Related types are merged first: 302
// becomes 303, and 381 becomes 378 with length 255. A type not listed is error 10.
int create_defvar(const char* name, unsigned type) {
    int length = 0;
    switch (type) {
    case 299: case 305: case 307: case 383: case 384: break;
    case 302: case 303: type = 303; break;
    case 378: case 381: type = 378; length = 255; break;
    default: return internal(10, __LINE__, "create_defvar");
    }
    return cre_var(Clacr, name, type, length, nullptr, nullptr, 0, nullptr, 0, 0);
}

// The length is a class from 0 to 20, each doubling the one before: class 0 gives 1024-6=1018 and
// class 3 gives 8192-6=8186. The limit of 20 keeps the shift at 2^30, within an int.
int blobSize(int length) {
    return length >= 0 && length <= 20 ? (1 << (length + 10)) - 6 : err_tvl(50, "blobSize");
}

// As blobSize, but with 8 bytes taken off: class 0 gives 1016.
int clobSize(int length) {
    return length >= 0 && length <= 20 ? (1 << (length + 10)) - 8 : err_tvl(50, "clobSize");
}

// Applies the clobSize formula whatever the variable's type is.
int varanLobSize(const varan* v) { return clobSize(v->length); }
