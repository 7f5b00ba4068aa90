// Reading, writing and resetting the elements of variables: index checks, the position of an
// element in a class's value buffer or an object instance, references to other variables,
// dynamic arrays (first dimension in chunks of Fibonacci widths) and the change bits of object
// instances. Indexes are 16-bit, at most four.
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/encodings.h"
#include "foundation/memgroup.h"
#include "store/exectrace.h"
#include "values/result.h"
#include "values/varan.h"

struct res_u;

// Process-wide zero area that reads and resets of an absent dynamic-array element see.
extern unsigned char Nuladr[];
inline constexpr int NULADR_SIZE = 4096;

// The element of a variable without indexes bound to its storage: the class variable, the
// address of the element and the buffer holding it. It holds while no class or variable has been
// created, deleted or freed (Var_optim), no group or instance buffer has gone, been unkept or
// moved (Storage_epoch), and the class keeps its values in that buffer still.
struct var_binding {
    varan* var = nullptr;
    unsigned char* at = nullptr;
    uint64_t holder = 0;
    int optim = 0;
    uint32_t epoch = 0;
};

inline bool binding_holds(const var_binding& b) {
    return b.var != nullptr && b.optim == Var_optim && b.epoch == Storage_epoch &&
           Class[b.var->class_index]->values == b.holder;
}

// The bindings of the elements last reached without indexes, one place per descriptor address
// (descriptors lie 120 bytes apart, so neighbours take distinct places).
inline constexpr int BINDING_PLACES = 256;
extern var_binding Var_bindings[BINDING_PLACES];
inline var_binding& binding_place(const varan* var) {
    return Var_bindings[(reinterpret_cast<uintptr_t>(var) >> 3) % BINDING_PLACES];
}

// The binding of var's element (no indexes) that its last access made, while that holds: a
// variable of a kept class over storage of its own in the class's value buffer (not a dynamic
// array, a reference or a temporary copy). Otherwise the binding is cleared.
void bind_var(varan* var, var_binding* binding);

// Address of one element (mode 'r' read, 'w' write, 'z' reset), or null after an error. The
// instance buffer that holds the variable goes to *holder when given. An element without
// indexes is bound once and found again through its binding while that holds.
unsigned char* recup_var(varan* var, const int16_t* indexes, int n, char mode,
                         uint64_t* holder = nullptr);
// As recup_var, following references first.
unsigned char* recup_var2(varan* var, const int16_t* indexes, int n, char mode,
                          uint64_t* holder = nullptr);
// The final target of a reference chain, or null after error 70.
varan* recup_ovar(varan* var);
// The final target, the indexes (room for 4) and their count translated into it.
varan* recup_ovar2(varan* var, int16_t* indexes, int* n);
// Translates the indexes of reference `ref` (copy = its reference-table entry) into its target.
int io_filind(varan* ref, varan* copy, const int16_t* indexes, int translate, int16_t* out,
              int16_t* sizes, int* count);
// The instance buffer that holds the variable's values.
int get_var_cbu(varan* var, uint64_t* id);
// Base address of the variable's values (errors 26, 133).
int get_buffer_of_values(s_cls* c, varan* var, unsigned char** out);

// Access hook, null until the host program installs one: reads of a variable whose guard has
// bit 1, and writes of one whose guard has bit 2, ask it first (descriptor, indexes, count,
// value); a non-zero answer refuses the read with error 169, the write with 62, naming it.
using gmr_context_sec_fn = int (*)(varan* var, const int16_t* indexes, int n, res_u* value);
extern gmr_context_sec_fn get_gmr_context_sec;

// True when reads and writes of var go to its storage directly: no accessor, and no access hook
// that the variable's guard asks.
inline bool direct_access(const varan* var) {
    return var->accessor == nullptr && (get_gmr_context_sec == nullptr || (var->guard & 3) == 0);
}

// Whether the indexes name the element a variable's binding holds: no indexes, or the lowest
// index of one dimension, as a statement that fills the last dimension reaches a variable named
// without indexes.
inline bool bound_element(const varan* v, const int16_t* ind, int n) {
    return n == 0 || (n == 1 && v->ndim == 1 && ind != nullptr && ind[0] == v->low);
}

// The Integer stored (big-endian) at a bound element.
inline int32_t bound_integer(const unsigned char* at) {
    uint32_t stored;
    std::memcpy(&stored, at, 4);
    return static_cast<int32_t>(__builtin_bswap32(stored));
}

// Adds an Integer to the Integer element a binding kept by the caller holds, reading and writing
// its storage once: true, the sum in *sum. False, nothing done, when the general road is needed:
// no direct access, another type, a binding no longer valid, a sum outside the Integer range, or
// the assignment trace on.
inline bool add_bound_integer(const var_binding& b, int32_t addend, int64_t* sum) {
    if (!binding_holds(b)) return false;
    const varan* v = b.var;
    if (v->type != TYP_INTEGER || !direct_access(v) || trace::assignments_traced()) return false;
    const int64_t r = int64_t{bound_integer(b.at)} + addend;
    if (r < INT32_MIN || r > INT32_MAX) return false;
    const uint32_t stored = __builtin_bswap32(static_cast<uint32_t>(r));
    std::memcpy(b.at, &stored, 4);
    *sum = r;
    return true;
}

// The same for any addend: one outside the Integer range takes the general road.
inline bool add_bound(const var_binding& b, int64_t addend, int64_t* sum) {
    if (addend < INT32_MIN || addend > INT32_MAX) return false;
    return add_bound_integer(b, static_cast<int32_t>(addend), sum);
}

// add_bound for an Integer variable without indexes, through the binding of the variable.
inline bool add_in_place(varan* var, int64_t addend, int64_t* sum) {
    const var_binding& b = binding_place(var);
    return b.var == var && add_bound(b, addend, sum);
}

// The binding of an element of a variable of the type that a write may take in place: the
// element its binding holds (no indexes, or the lowest index of one dimension, how an element is
// read into a reference without indexes), reached directly, the assignment trace off. Null when
// the general road is needed.
inline const var_binding* writable_in_place(varan* var, const int16_t* indexes, int n,
                                            uint32_t type) {
    const var_binding& b = binding_place(var);
    if (!bound_element(var, indexes, n)) return nullptr;
    if (b.var != var || !binding_holds(b) || var->type != type || !direct_access(var) ||
        trace::assignments_traced())
        return nullptr;
    return &b;
}

// Writes an Integer into such an element of an Integer variable in place, as assign would. True
// when done; false, nothing done, when the general road is needed.
inline bool store_in_place(varan* var, const int16_t* indexes, int n, int32_t value) {
    const var_binding* b = writable_in_place(var, indexes, n, TYP_INTEGER);
    if (b == nullptr) return false;
    const uint32_t stored = __builtin_bswap32(static_cast<uint32_t>(value));
    std::memcpy(b->at, &stored, 4);
    return true;
}

// Writes zero-terminated text into such an element of a Char variable in place, as assign
// would: its units up to the variable's length, then a zero unit. True when done; false,
// nothing done, when the general road is needed.
inline bool store_text_in_place(varan* var, const int16_t* indexes, int n,
                                const char16_t* units) {
    const var_binding* b = writable_in_place(var, indexes, n, TYP_CHARU);
    if (b == nullptr) return false;
    stutovad(b->at, units, var->length);
    return true;
}

int get_value(varan* var, const int16_t* indexes, int n, res_u* value);
int assign(varan* var, const int16_t* indexes, int n, res_u* value);
int assign_optvllisten(varan* var, const int16_t* indexes, int n, res_u* value);
int ver(int cls, const char* name, int index, res_u* value);
int rev(res_u* value, int cls, const char* name, int index);
// Resets an element, or the whole variable when n = 0.
int raz_var(varan* var, const int16_t* indexes, int n);
// Moves elements first..last of a one-dimension array by shift (freed places reset).
int shvtab(varan* var, int first, int shift, int last);
// Elements first..last of a one-dimension array as one block of storage, whatever accessor the
// variable has: a static array of a type whose stored bytes are the whole value (no extent, no
// object reference), no access hook its guard asks and no assignment trace. Null when the
// elements must move one by one, or when a check of one element would refuse them.
unsigned char* element_block(varan* var, int first, int last);
// Moves a block of elements first..last of `size` bytes each by shift, resetting the freed
// places to zero bytes; the number of elements moved (the rest were reset).
int shift_block(unsigned char* block, int size, int first, int shift, int last);

// Storage bytes of ndim dimensions of sizes (one element when ndim <= 0).
int nboct(unsigned type, int length, const int16_t* sizes, int ndim);
int nbvalvar(varan* var);
int sizofvar(varan* var);
int give_vrange(varan* var, int16_t* sizes, int16_t* lows, int count, int use_highest);
// k = 0: dimension count; k > 0: size of dimension k; k < 0: lowest index of dimension -k.
int givedim(varan* var, int k, int* out);
// 0 when the descriptors are equal, else 1.
int varancmp(const varan* a, const varan* b);
// 0 and the keyword text for the seven read-only system variables, else 1.
int check_writable(const varan* var, char* text, int size);
int maxtab_r(varan* var, int a, int b, int* out);
int dynamic_or_static(const varan* var);
// The 4-byte first-chunk slot of a dynamic array and the buffer holding it, wherever the class
// keeps its values (its own buffer, the variable's instance or the class link); null after an
// error.
unsigned char* dynarray_slot(varan* var, uint64_t* holder);
int getvbit(varan* var, int n, const int16_t* indexes, int* bit);
int setvbit(varan* var, int n, const int16_t* indexes);
int free_dynarray(uint64_t id, int first);
int getIndexLastElmnt(uint64_t id, int first);
// Declares a variable of that type by default in class Clacr.
int create_defvar(const char* name, unsigned type);
int blobSize(int length);
int clobSize(int length);
int varanLobSize(const varan* var);
int index_out_of_range(const char* name, int index);

// Chunk index of element offset k of a dynamic array whose rows hold row_width elements.
int dynarray_chunk_index(int32_t k, int row_width);
// First element offset of chunk i (row_width x Fibo_mod[i]) and its element count.
int32_t dynarray_chunk_first(int i, int row_width);
int32_t dynarray_chunk_count(int i, int row_width);
