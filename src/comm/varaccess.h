// Reading, writing and resetting the elements of variables: index checks, the position of an
// element in a class's value buffer or an object instance, references to other variables,
// dynamic arrays (first dimension in chunks of Fibonacci widths) and the change bits of object
// instances. Indexes are 16-bit, at most four.
#pragma once

#include <cstdint>

#include "values/varan.h"

struct res_u;

// Process-wide zero area that reads and resets of an absent dynamic-array element see.
extern unsigned char Nuladr[];
inline constexpr int NULADR_SIZE = 4096;

// Address of one element (mode 'r' read, 'w' write, 'z' reset), or null after an error. The
// instance buffer that holds the variable goes to *holder when given.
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

int get_value(varan* var, const int16_t* indexes, int n, res_u* value);
int assign(varan* var, const int16_t* indexes, int n, res_u* value);
int assign_optvllisten(varan* var, const int16_t* indexes, int n, res_u* value);
int ver(int cls, const char* name, int index, res_u* value);
int rev(res_u* value, int cls, const char* name, int index);
// Resets an element, or the whole variable when n = 0.
int raz_var(varan* var, const int16_t* indexes, int n);
// Moves elements first..last of a one-dimension array by shift (freed places reset).
int shvtab(varan* var, int first, int shift, int last);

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
