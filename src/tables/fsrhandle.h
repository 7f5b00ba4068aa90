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

// A where-clause slot: a condition registered on the handle, split by the optimiser into the
// comparisons of a field with a constant, the key tests, the one positioning key comparison and
// what must still be evaluated per record (cell numbers of the context, 0 for none).
struct s_whr {
    grctx* context;  // owned by the slot; null: the slot is free
    int32_t residual;
    int32_t comparisons;  // chained by next
    int32_t key_tests;    // chained by next
    int32_t positioning;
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
    int16_t where_owner[FSR_WHERE_SLOTS];  // condition number each slot was registered under
    s_whr where[FSR_WHERE_SLOTS];
    int32_t record_number;  // the drivers' number of the current record (key entry 0)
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
// Registers a key program (request 12): one key entry per part (a field-access part whose chain
// of fields repeats an existing entry's becomes an alias of it), entry numbers in entries[n]. The
// program number 1 to 32, error 31 when no program number or key entry is free (nothing is then
// registered). The program is kept in the slot.
int fsrink(s_fsr* handle, grctx* program, const unsigned char* parts, int n, int owner,
           unsigned char* entries);
// Drops a key program and its entries (listed in freed, ended by 0, when given) and releases the
// program: 0 or the failure.
int fsrdlo(s_fsr* handle, int number, int16_t* freed);
// Drops every where slot and key program of an owner.
int fsrdll(s_fsr* handle, int owner);
// Follows an entry's aliases to the entry that owns the expressions. 0, or error 26 for an entry
// out of range.
int fsrkng(const s_fsr* handle, int entry, int* root, grctx** program, int* first);
// The current record's key value for an entry (count byte, then typed value records): its
// length, 0 when a part did not fit in FSW_KEY_MAX bytes (the key ends there), or an error.
int curkey(unsigned char* key, s_fsr* handle, int entry, int parts);
// Compares the current record with a key value over min(count byte, parts) parts (0: the entry's
// own count): -1, 0, 1, or an error (below -10).
int cm_kfs(s_fsr* handle, int entry, const unsigned char* key, int parts);
// Makes the column selection of link context `link` from the chain of field cells at `first`
// (request 23); joined[12] are the handle numbers of the link's joined tables.
int fsrcsel(s_fsr* handle, grctx* program, int first, int flags, int link, const int* joined,
            bool compute_length);
// Drops the column selection of a link context. 0.
int fsrdsel(s_fsr* handle, int link);
// Builds the sub-record of the handle from the selection chain at `first` of program: the
// selected columns of table `table`, each in its storage form, in selection order. Length 0: no
// sub-record; negative: the whole record stands for it.
int rb2sb(int table, s_fsr* handle, grctx* program, int first, int length);
// Applies the assignment chain at `first` (code 255: objectId the field cell of this handle,
// header the value, type the operator 0, '*', '+', '-' or '/') to the record buffer; on an error
// the record is unchanged.
int fsrexe(int number, grctx* program, int first);
// Keeps the bounds of a cursor over entry: error 26 while a cursor entry is set.
int fsrocf(s_fsr* handle, int entry, const unsigned char* low, const unsigned char* high);
// The read mode with less and greater exchanged (a mode with neither keeps itself).
int invmod(int mode);
// The comparison code (15 equal, 11 greater, 12 greater or equal, 13 less, 14 less or equal, 16
// not equal) with its operands exchanged; 0 for a code that is no comparison.
int invcmp(int code);
