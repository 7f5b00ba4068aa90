// Classes of variables: creating and freeing classes, creating, finding and deleting variables,
// and the growth of a class's descriptor, dimension and reference tables and value buffer. The
// class numbers come from the slot row `Varbsl`. Every operation returns 0 or a positive value
// on success and minus an engine code on failure, unless said otherwise.
#pragma once

#include <cstdint>

#include "values/result.h"
#include "values/varan.h"

// One argument of a subprogram call. A reference variable (cre_ver) reads the covered part of
// its target from it: the dimension count and, per dimension, lowest index and size (size 0
// pins the dimension at its lowest index).
struct param {
    varan* var;     // the variable passed
    int16_t kind;   // non-zero for a real argument; the array of arguments ends with 0
    int16_t mode;   // 102: passed as a variable the subprogram may change
    int16_t ndim;
    int16_t low[4];
    int16_t size[4];
    uint32_t group;  // group of a temporary descriptor in var, 0 when var is a class's own
    res_u value;     // the value of an argument passed by value (kind 312)
};

// Creates the slot row of the class numbers, the system-variable class "S" and the global
// class "V"; their indexes go to *v_index and *s_index.
int ini_var(int* v_index, int* s_index);

// A class in `group` with a value buffer of `buffer_size` bytes (none for 0) and room for
// `count` descriptors; the result is its index. `unused` is accepted and ignored.
int gen_class(uint32_t group, const char* name, int family, int32_t buffer_size, int count,
              int extensible, int unused);
int free_class(int cls);
// Gives the index back to the allocator only.
int lb_cla(int cls);
const char* cla_abv(int cls);
int cla_lck(int cls);
// Kinds: 1 variable count, 2 descriptor capacity, 4 size of the group, 5 used bytes, 6 buffer
// size, 7 family, 8 hidden count, 9 object type, 10 object kind; 0 for anything else.
int cl_inf(int cls, int kind);
// Name of the n-th visible variable (1-based), a system variable's keyword text, "" otherwise.
const char* cla_var(int cls, int n);
int setvbf(int cls, uint64_t link);
int getvbf(int cls, uint64_t* link);

// A variable with storage of its own. sizes and lows hold ndim entries (lows may be null).
// With an accessor, its result in reset mode is the result.
int cre_var(int cls, const char* name, unsigned type, int length, const int16_t* sizes,
            const int16_t* lows, int ndim, var_accessor accessor, uint16_t tag,
            uint8_t accessor_flags);
// A one-dimension variable of `count` elements over outside storage at `address`.
int cre_vet(int cls, const char* name, unsigned type, int length, int count, void* address,
            var_accessor accessor);
int cre_vet0(int cls, const char* name, unsigned type, int length, int count, void* address,
             unsigned unused, var_accessor accessor);
// A reference to `target` covering the part described by `covered` (its count is written back).
int cre_ver(varan* target, int cls, const char* name, const char* unused_name, unsigned type,
            int length, const int16_t* sizes, const int16_t* lows, int ndim, var_accessor accessor,
            void* unused_fn, param* covered);

// 1 when the name is in the class (its descriptor to *out when out is given), else 0; never an
// error.
int test_var(int cls, const char* name, varan** out);
// The descriptor, or null after error 6 with the name.
varan* cher_var(int cls, const char* name);
// Index of the name in the class's descriptors, or minus (insertion position + 1).
int ozone(int cls, const char* name);
// Deletes the variable and its storage.
int eff_var(varan* var);
// Resets every variable of the class.
int raz_class(int cls);

// Describes the dimensions of var in class c (see the descriptor's dim and low).
int setdim(s_cls* c, varan* var, const int16_t* sizes, const int16_t* lows, int ndim);
// Makes room for one more descriptor (error 31 with the class name when it cannot grow).
int ts_ext(s_cls* c);
