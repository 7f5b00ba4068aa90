// Forms of the driver operations that the table-handle requests call (the handle is the server
// table number the open gave). A driver of the table server registers functions of these forms
// in the slots of its row (tables/fsrdisp.h fsr_in).
#pragma once

#include <cstdint>

#include "tables/fsrwire.h"

struct grctx;

// Longest chain of handles a read or cursor answers: the table and its joined tables.
inline constexpr int FSR_CHAIN = 13;

// Slot 13, read: (handle, key word, hint table number, part count, mode and flags, key value or
// null, out chain of handles ending at 0, link number, update tick, out record lengths, trace
// text). The status: 0 found, 4 end of table, or negative.
using fsr_h_rd = int (*)(int h, int key, int hint, int parts, int mode, const fsw_keyval* value,
                         int* chain, int link, uint32_t tick, int32_t* lengths, const char* trace);
// Slot 31, open cursor: (handle, key word, hint table number, part count, lower and upper key
// value or null, mode and flags, link number, out chain, option, out lengths, trace text).
using fsr_h_of = int (*)(int h, int key, int hint, int parts, const fsw_keyval* low,
                         const fsw_keyval* high, int mode, int link, int* chain, uint32_t option,
                         int32_t* lengths, const char* trace);
// Slots 14 and 55, write the record buffer: (handle, option).
using fsr_h_wr = int (*)(int h, int option);
// Slot 20, count: (handle, out count).
using fsr_h_nr = int (*)(int h, uint32_t* count);
// Slot 21, close: (handle, request code); no reply.
using fsr_h_cl = int (*)(int h, int code);
// Slot 25, condition: (handle, program, root expression number, link number).
using fsr_h_cw = int (*)(int h, grctx* program, int root, int link);
// Slot 29, drop condition: (handle, condition slot).
using fsr_h_dw = int (*)(int h, int slot);
// Global slots: 6 erase (0, u8, name), 7 permission (0, name, text), 10 error text (0, out text
// of 256 bytes), 12 move (0, u8, from, to, text).
using fsr_h_ef = int (*)(int h, int a, char* name);
using fsr_h_pr = int (*)(int h, char* name, char* text);
using fsr_h_er = int (*)(int h, char* text);
using fsr_h_mv = int (*)(int h, int a, char* from, char* to, char* text);
