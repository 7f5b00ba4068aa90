// Key values: the byte form in which a key's values travel between the engine, the table servers
// and the drivers. One count byte (parts present, 0: an empty key value), then per part a typed
// value record (type byte = code - 256, length byte, stored value); at most KEY_VALUE_MAX bytes.
// Key 0 is the record number: {1, 0x2E, 4, the number as a big-endian signed 32-bit integer}.
//
// Every operation takes a table slot and a key number of that table (tables/fildesc.h); a key
// outside 1 to key_count is -21 without a recorded error, as the key accessors answer.
#pragma once

#include <cstdint>

struct grctx;
struct res_u;

inline constexpr int KEY_VALUE_MAX = 500;

// The key value of the table's current record for the first count parts (0: all) into out
// (KEY_VALUE_MAX bytes); key 0 writes nothing. The bytes written, or minus the error.
int pec(int slot, int key, int count, unsigned char* out);
// The key value of the values (a null-terminated list) into out: a text object goes as a Char of
// its length in UTF-16 units, a Date with length 3, a Decimal with 17, others at their natural
// size. With count 0 a value left over (more values than parts, or past KEY_VALUE_MAX) is error 55
// naming the key; with a count the surplus is ignored; a negative count gives the empty value.
// Key 0: the record number of the first value, or the empty value. The bytes written.
int per(int slot, int key, int count, unsigned char* out, res_u* const* values);
// Evaluates the chain of expressions from cell `first` of the program (at most KEY_PARTS: one
// more is error 55 naming the key) and makes their key value with per. The next-cell link of the
// last expression evaluated, or minus the error.
int pefif(int slot, int key, int count, unsigned char* out, grctx* program, int first);
// Compares key values a and b over their common parts (at most count when count is not 0), a
// descending part in reverse order: *order is -1, 0 or 1. Returns 0 when equal, else the number
// (1-based) of the first part that differs; minus the error for a malformed value. Key 0
// compares the record numbers, an empty value equal to anything.
int keycmp(int* order, int slot, int key, int count, const unsigned char* a, const unsigned char* b);
// The current record's key value (pec) compared with value: -1, 0 or 1, or minus the error.
int cpc(int slot, int key, int count, const unsigned char* value);
// Stored size in bytes of the first count parts (0: all); key 0 gives 4. A count above the part
// count, or a key without parts, is error 8 naming the key.
int dimk(int slot, int key, int count);
