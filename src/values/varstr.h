// Growable strings kept in memory groups: `varstr` (8-bit characters, for buffers the runtime
// builds) and `varstu` (UTF-16 units, also the string of every value record).
#pragma once

#include <cstdint>

// Largest capacity of an 8-bit string, in bytes.
inline constexpr int MAXVSTR = 0xFFFF0;  // 1,048,560

// 8-bit growable string.
struct varstr {
    char* data;      // characters, zero-terminated
    int length;      // characters in use
    int capacity;    // characters the buffer holds, terminator included
    uint32_t group;  // group holding the buffer (and the record when made by varalloc)
};

// UTF-16 growable string. A descriptor whose owner group id (*group) is 0 uses storage it does
// not own (a value record's inline buffer); its first growth moves it into a new group.
struct varstu {
    char16_t* items;   // units, zero-terminated
    uint32_t length;   // units in use, terminator not counted
    uint32_t capacity; // units available, terminator included
    uint32_t* group;   // the owner's group id
};
static_assert(sizeof(varstu) == 24);

// --- 8-bit strings: 0 or minus an error code; a missing string or buffer does nothing (0) ---

varstr* varalloc(uint32_t group);
int varinit2(uint32_t group, varstr* s, int n);
int varlib(varstr* s);   // frees buffer and record
int varlib2(varstr* s);  // frees the buffer only
int varfree(varstr* s);  // frees the string's whole group
int varraz(varstr* s);
int varext(varstr* s, int n);
int varadd(varstr* s, char c);
int varcpy(varstr* s, const char* text);
int varcat(varstr* s, const char* text);
int varall(varstr* s, int n);

// --- UTF-16 strings -----------------------------------------------------------------------

char16_t* vsuptr(varstu* s);
int vsulen(const varstu* s);
int vsuraz(varstu* s);
int vsucut(varstu* s, int i);
int vsusyn(varstu* s);
int vsuext(varstu* s, int n);  // capacity of at least n units, terminator included
// vsuadd when the units must grow first.
int vsuadd_grown(varstu* s, char16_t unit);
// Appends one unit; inline, as texts are built a unit at a time.
inline int vsuadd(varstu* s, char16_t unit) {
    if (s == nullptr || s->items == nullptr) return 0;
    if (s->length + 2 > s->capacity) return vsuadd_grown(s, unit);
    s->items[s->length++] = unit;
    s->items[s->length] = 0;
    return 0;
}
// Appends n bytes, each as the unit of its value.
int vsuaddbytes(varstu* s, const unsigned char* bytes, uint32_t n);
int vsucpy(varstu* s, const char16_t* units);
int stutovsu(varstu* s, const char16_t* units);
int vsucat(varstu* s, const char16_t* units);
int vsustrcat(varstu* s, const char* text);
int vsushf(varstu* s, int n);
// Two-byte units of a stored (big-endian) text before its zero unit.
int nlstulen(const unsigned char* stored);

// Minus the code the memory layer left in Vstat1 after a failed allocation (-31 when it left
// none), so that a failed growth is never reported as success.
int memoryStatus();
