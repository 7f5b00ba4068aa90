// Forms of the driver operations that the table-handle requests call (the handle is the server
// table number the open gave). A driver of the table server registers functions of these forms
// in the slots of its row (tables/fsrdisp.h fsr_in).
#pragma once

#include <cstdint>

#include "tables/fsrdisp.h"

struct grctx;

// The read, cursor and write forms (fsr_h_rd, fsr_h_of, fsr_h_wr) are those of tables/fsrdisp.h.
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
