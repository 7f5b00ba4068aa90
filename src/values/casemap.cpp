// Case mapping of single UTF-16 units from the built-in Unicode 3.1.0 tables.
#include "values/casemap.h"

#include <cstdint>

namespace {

// Conditions of a mapping entry, and the context a code point gives.
enum : uint8_t { COND_NONE = 0, COND_FINAL = 1, COND_NON_FINAL = 2, COND_UNDECIDED = 3 };
// Context classes: cased letters, non-spacing marks, everything else.
enum : uint8_t { CLASS_OTHER = 0, CLASS_CASED = 1, CLASS_MARK = 2 };

// One candidate form of a unit: the first count values of to are written when cond is COND_NONE or
// equals the unit's context.
struct case_entry {
    uint8_t cond;
    uint8_t count;
    char32_t to[3];
};

#include "values/casemap_table.inc"

constexpr int MAX_OUT = 16;
static_assert(CASEMAP_MAX_TARGETS <= MAX_OUT, "a mapping entry must fit the caller's 16 units");

// Three-stage table walk: the top 4 bits of u choose a mid row, the next 7 bits a leaf row, the
// low 5 bits the slot. For 0x0041 these are 0, 2 and 1.
template <typename Leaf>
unsigned lookup(const uint8_t* top, const uint16_t (*mid)[128], const Leaf (*leaf)[32],
                char16_t u) {
    return leaf[mid[top[u >> 12]][(u >> 5) & 0x7F]][u & 0x1F];
}

int map_unit(char16_t* out, char16_t u, const uint8_t* top, const uint16_t (*mid)[128],
             const uint16_t (*leaf)[32], bool lower) {
    uint8_t cls = lookup(casemap_context_top, casemap_context_mid, casemap_context_leaf, u);
    if (lower && cls == CLASS_MARK) return 0;
    uint8_t context = cls == CLASS_CASED ? COND_NON_FINAL
                      : cls == CLASS_OTHER ? COND_FINAL
                                           : COND_UNDECIDED;
    unsigned first = lookup(top, mid, leaf, u);
    // Index 0 means no mapping, so the unit is written out unchanged.
    if (first == 0) {
        out[0] = u;
        return 1;
    }
    // Entries for one unit follow each other and the loop has no end test, so the run at first
    // must hold an unconditional entry or one for each context that can reach it.
    for (const case_entry* e = &casemap_entries[first];; ++e) {
        if (e->cond != COND_NONE) {
            if (context == COND_UNDECIDED) return 0;
            if (e->cond != context) continue;
        }
        for (int i = 0; i < e->count; ++i) out[i] = static_cast<char16_t>(e->to[i] & 0xFFFF);
        return e->count;
    }
}

}  // namespace

int toupper_u(char16_t* out, char16_t unit) {
    return map_unit(out, unit, casemap_upper_top, casemap_upper_mid, casemap_upper_leaf, false);
}

int tolower_u(char16_t* out, char16_t unit) {
    return map_unit(out, unit, casemap_lower_top, casemap_lower_mid, casemap_lower_leaf, true);
}
