// One table entry of an opening request: built by the table statements from their operands,
// read and completed by the table opening (tables/filouv.h).
#pragma once

#include <cstdint>

struct varan;
struct param;

// A column name of a command-output entry: at most 14 characters, zero-terminated, then a
// 16-bit zero.
inline constexpr int SFIO_COLUMN = 16;
inline constexpr int SFIO_NAME = 255;
inline constexpr int SFIO_ABBREV = 9;

struct sfio {
    char (*columns)[SFIO_COLUMN];  // column names (command-output entries)
    uint16_t arg_count;            // argument records of a variable-backed entry
    varan* column_vars;            // one descriptor per column (variable-backed entries)
    param* args;                   // arg_count + 1 records, the last of kind 0
    sfio* nested;                  // block of up to 1,023 entries of a nested list
    uint16_t column_count;
    uint16_t nested_count;
    uint16_t where_node;
    int32_t order_node;
    uint16_t options;      // passed on to the server open with the view flags added
    uint16_t slot;         // filled by the opening; 0: none yet
    uint8_t fio_typ;       // table type: 3 command output, 6 variables, else 0 until loaded
    uint8_t abbrev_changed;
    uint8_t computed_name;
    char fio_pa[SFIO_NAME];   // table name, command text, or "tmpname"
    char fio_ab[SFIO_ABBREV];  // abbreviation; empty: the description's default
};
