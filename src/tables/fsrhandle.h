// Server-side table handles: one per table a driver of the table server opened, numbered as the
// server table numbers the open replies give the clients. A handle holds the table's record
// buffers, the key programs and key entries the client registered, the cursor bounds, the column
// selections of its link contexts and the owners of the where-clause slots.
#pragma once

#include <cstdint>

#include "store/grctx.h"
#include "tables/fsrwire.h"

inline constexpr int FSR_HANDLES = 1024;
inline constexpr int FSR_KEY_PROGRAMS = 32;
inline constexpr int FSR_KEY_ENTRIES = 21;  // entry 0 stands for the record-number key
inline constexpr int FSR_LINKS = 9;         // context 0 is the table, 1 to 8 its links
inline constexpr int FSR_WHERE_SLOTS = 4;

struct fsr_keyprog {
    grctx* program;
    int16_t owner;
    int16_t parts;  // 0: the program number is free
};

struct fsr_keyent {
    int16_t alias;  // -1 and program 0: free
    int16_t program;
    int16_t first;  // first expression of the part chain, 0 for an alias
    int16_t parts;
    int16_t descending;
    int16_t type;
};

struct fsr_link {
    int32_t selected_length;  // storage size of the selected columns
    int16_t head;             // first cell of the selection, 0 for none
    int16_t option;           // 1 when the selection asked for sub-records on every read
    int16_t joined[13];       // 0 the table itself, 1 to 12 the joined tables the selection uses
    grctx* program;           // the selection as a chain of field-access cells
};

struct s_fsr {
    uint32_t group;  // owns the handle's programs and buffers
    int32_t number;  // own number in Tfs
    uint64_t record;
    uint64_t subrecord;  // 0 none; all ones: the whole record stands for it
    int16_t current_key[2];  // [0] the read context's key entry, [1] the open cursor's (-1 none)
    unsigned char low[FSW_KEY_MAX];
    unsigned char high[FSW_KEY_MAX];
    fsr_keyprog programs[FSR_KEY_PROGRAMS + 1];  // numbers 1 to 32
    fsr_keyent entries[FSR_KEY_ENTRIES];
    fsr_link links[FSR_LINKS];
    int16_t where_owner[FSR_WHERE_SLOTS];
};

extern s_fsr* Tfs[FSR_HANDLES];
// Comparison bits of read modes 0 to 9: 1 less, 2 greater, 4 equal, 8 key comparison.
extern const uint8_t Fsrmod[10];

// Zeroes the handle (every key entry free, no cursor) and enters it under the lowest free number
// up to 255, or 1023 once the version is above 10: the number, or error 29.
int op_tfs(s_fsr* handle);
// Removes the handle from Tfs; one that is not there changes nothing. 0.
int cl_tfs(s_fsr* handle);
// Non-zero when the number is 1 to 1023 with a handle whose memory group is kept.
int fsr_is(int number);
// The handle of a number, null when the number is outside 1 to 1023 or holds none.
s_fsr* fsr_handle(int number);
// Current key entry of context 0 (read) or 1 (cursor), and its setting.
int fsr_kc(const s_fsr* handle, int context);
void fsrukc(s_fsr* handle, int entry, int context);
// Keeps the bounds of a cursor over entry: error 26 while a cursor entry is set.
int fsrocf(s_fsr* handle, int entry, const unsigned char* low, const unsigned char* high);
// The read mode with less and greater exchanged (a mode with neither keeps itself).
int invmod(int mode);
// The comparison code (15 equal, 11 greater, 12 greater or equal, 13 less, 14 less or equal, 16
// not equal) with its operands exchanged; 0 for a code that is no comparison.
int invcmp(int code);
