// The key descriptor of an open table: one per key, at most 16 parts; arrays of them hang off the
// open-table descriptor (tables/fildesc.h).
#pragma once

#include <cstdint>

inline constexpr int KEY_PARTS = 16;

struct k_cst {
    uint8_t unique;     // non-zero: a unique key
    char name[13];      // at most 12 characters, zero-padded
    uint8_t reversed;   // non-zero: the whole key is read descending
    int16_t number;     // the key's number on the table server
    uint16_t part_count;
    uint16_t part_count2;
    int32_t part_expr[KEY_PARTS];    // the cell of a computed part, 0 for a field part
    uint16_t part_field[KEY_PARTS];  // field number, 1-based; 0: computed part
    uint16_t part_index[KEY_PARTS];  // element index within an array field
    uint8_t part_start[KEY_PARTS];   // start position within a Char field, 1-based; 0: from the start
    uint8_t part_end[KEY_PARTS];     // end position within a Char field; 0: to the end
    uint8_t part_desc[KEY_PARTS];    // non-zero: descending
    uint16_t part_type[KEY_PARTS];   // value type code (306 for any Char field)
    uint16_t part_length[KEY_PARTS];  // length in the low 8 bits
};
