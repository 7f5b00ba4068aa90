// Fields of the table-server requests, one codec for both sides: the writers a client uses to
// build a request body and the readers the server's decoders use to take it apart. All integers
// are big-endian; the layouts that changed over the protocol versions take the channel's
// negotiated version.
//
// Writers give false when the field does not fit the room left or a value is outside what the
// field can carry. Readers work on a bounded range and give false for a field cut short or out of
// its bounds (an over-long string or key value, a table number, link number or part count out of
// range); the range is then left where the fault was found and the caller drops the rest of the
// frame. A reader zeroes its out record first, so a failed read never leaves stale bytes.
#pragma once

#include <cstdint>

#include "comm/wire.h"

// Text areas of the decoded strings: at most 255 bytes and the terminator.
inline constexpr int FSW_TEXT = 256;
// Longest string a request carries, in UTF-8 bytes.
inline constexpr int FSW_STR_MAX = 255;
// Longest key value.
inline constexpr int FSW_KEY_MAX = 500;
// Highest link number (0 is the table itself).
inline constexpr int FSW_LINK_MAX = 8;
// Parts of one key entry.
inline constexpr int FSW_KEY_PARTS = 16;
// Sections of an expression block.
inline constexpr int FSW_SECTIONS = 8;
// Bytes of the raw entries that follow an open request.
inline constexpr int FSW_COLUMN_SIZE = 36;
inline constexpr int FSW_KEY_SIZE = 96;

// --- Single fields -------------------------------------------------------------------------

// String: u16 (bytes + 2), u16 characters, the UTF-8 bytes. The text is 8-bit (each byte the
// character of the same value); one whose UTF-8 form exceeds FSW_STR_MAX bytes is refused.
bool fsw_put_str(wire_out& out, const char* text);
// Into text (FSW_TEXT bytes); a string of more than max_bytes UTF-8 bytes (at most FSW_STR_MAX)
// is refused, and so is one that is no UTF-8 (the decoder's error kept in in.fault). Characters
// above 255 keep their low byte; the text ends at the first zero.
bool fsw_get_str(wire_in& in, char* text, int max_bytes = FSW_STR_MAX);

// Server table number of another table (0 to 1023): one byte below version 11 (at most 255),
// then two bytes, the first holding only the top two bits.
bool fsw_put_tabno(wire_out& out, int number, int version);
bool fsw_get_tabno(wire_in& in, uint16_t* number, int version);

// Key value: u16 length (0: none), then the bytes; at most FSW_KEY_MAX.
struct fsw_keyval {
    uint16_t length;
    unsigned char bytes[FSW_KEY_MAX];
    bool operator==(const fsw_keyval&) const = default;
};
bool fsw_put_keyval(wire_out& out, const fsw_keyval& key);
bool fsw_get_keyval(wire_in& in, fsw_keyval* key);

// --- Expression blocks ---------------------------------------------------------------------

// Section sizes in bytes: expressions, integers, decimals, UTF-16 strings, identifiers, classes,
// class identifiers, date-times. Seven travel below version 7 (the eighth is then 0), eight from
// 7. A size above 0x7FFF is refused below version 14.
struct fsw_sizes {
    uint16_t size[FSW_SECTIONS];
    bool operator==(const fsw_sizes&) const = default;
};
int fsw_section_count(int version);
bool fsw_put_sizes(wire_out& out, const fsw_sizes& sizes, int version);
bool fsw_get_sizes(wire_in& in, fsw_sizes* sizes, int version);
// Cell counts of the sections at the cell widths of the release letter the cells come in; false
// when a size is not a whole number of cells (a block sent at another release's widths).
bool fsw_counts(const fsw_sizes& sizes, int counts[FSW_SECTIONS], char release);

// --- Entries after an open request ---------------------------------------------------------

// Column entry of 36 bytes. The name travels in a 13-byte field; at most 12 characters are
// read back.
struct fsw_column {
    uint32_t position;   // position of the column in the record
    uint16_t type;       // value type code
    uint16_t length;     // length word of the column descriptor
    uint16_t dimension;  // dimension word
    char name[13];
    uint8_t storage;  // storage length
    bool operator==(const fsw_column&) const = default;
};
bool fsw_put_column(wire_out& out, const fsw_column& column);
bool fsw_get_column(wire_in& in, fsw_column* column);

// Key entry of 96 bytes; at most FSW_KEY_PARTS parts.
struct fsw_key {
    char name[14];  // 13 bytes on the wire, zero-padded
    uint8_t unique;
    uint8_t parts;
    uint32_t position[FSW_KEY_PARTS];  // byte position of each part in the record
    uint8_t descending[FSW_KEY_PARTS];
    bool operator==(const fsw_key&) const = default;
};
bool fsw_put_key(wire_out& out, const fsw_key& key);
bool fsw_get_key(wire_in& in, fsw_key* key);

// --- Request layouts (after the table type and request code) --------------------------------

// Open request (global 2). The session-association marker travels from version 15. The column
// and key entries and the SQL text follow the frame as raw writes.
struct fsw_open {
    uint8_t mode;    // open mode; 0x10: the table is defined by SQL text
    uint8_t marker;  // session association: 0 none, 1 without, 2 with a DBIDENT3 column
    char name[FSW_TEXT];
    char abbreviation[FSW_TEXT];
    char physical[FSW_TEXT];
    uint16_t columns;
    uint8_t keys;
    uint32_t record_length;
    bool operator==(const fsw_open&) const = default;
};
bool fsw_put_open(wire_out& out, const fsw_open& open, int version);
bool fsw_get_open(wire_in& in, fsw_open* open, int version);

// Read request (table 1). The update tick travels from version 7. with_fast says that the
// fast-SQL word travels: from version 20 only, and not for a look-up; the writer refuses it
// below 20. A reader at 20 or above whose body ends before the word reads it as 0 and notes its
// absence.
struct fsw_read {
    uint8_t hint_kind;
    uint8_t key;    // server key number, 0 for none
    uint8_t parts;  // key parts to compare, 0 for all
    uint16_t mode;  // low 4 bits the read mode, then the caller's flags
    fsw_keyval value;
    uint8_t link;
    char trace[FSW_TEXT];
    uint16_t hint_table;
    uint32_t tick;
    bool with_fast;
    uint32_t fast;
    bool operator==(const fsw_read&) const = default;
};
bool fsw_put_read(wire_out& out, const fsw_read& read, int version);
bool fsw_get_read(wire_in& in, fsw_read* read, int version);

// Open-cursor request (table 19). The fast-SQL word travels from version 20 (absent at the end
// of the body: read as 0, as for a read).
struct fsw_cursor {
    uint8_t hint_kind;
    uint8_t key;
    uint8_t parts;
    uint16_t mode;
    fsw_keyval low;
    fsw_keyval high;
    uint8_t link;
    uint32_t option;
    char trace[FSW_TEXT];
    uint16_t hint_table;
    bool with_fast;
    uint32_t fast;
    bool operator==(const fsw_cursor&) const = default;
};
bool fsw_put_cursor(wire_out& out, const fsw_cursor& cursor, int version);
bool fsw_get_cursor(wire_in& in, fsw_cursor* cursor, int version);
