// Record statements: Read, Readlock, Look, Write, Writeb, Rewrite, Rewritebykey, Delete,
// Deletebykey, Update and Flush. Each resolves its table, key, key level, read mode and key
// values from the compiled operands, runs one operation of the table-server client
// (tables/tblcli.h) and leaves the operation's status in fstat (Vfstat); a negative status is an
// error that ends the statement. Write, Rewrite and Rewritebykey first give the trigger
// subprogram named by the trigger variables the chance to run.
#pragma once

#include <cstdint>

#include "tables/filini.h"
#include "tables/keyval.h"

struct grctx;
struct res_u;

// A read request: key values, table slot, key, key level (leading parts used), server read mode
// and request flags (RD_LOCK, RD_NOHINT).
struct rd_stru {
    unsigned char key_value[KEY_VALUE_MAX - 4];
    int32_t tail;
    uint16_t slot;
    int16_t key;
    int16_t level;
    int16_t mode;
    int32_t flags;
};
inline constexpr int RD_LOCK = 256;
inline constexpr int RD_NOHINT = 32;
// The hint kind of Nohint.
inline constexpr int HINT_NOHINT = -2;

// The slot of the table a class cell names (0: the default table), or minus the error.
int class_slot(grctx* program, int cls);
// The table, key and key level of a read-like instruction. *slot on entry: the table to use
// when the instruction names none (0: the default table). 0 or minus the error.
int key_info(grctx* program, int node, int* slot, int* key, int* level);
// Fills a read request from a read-like instruction: mode, table, key, level and key values.
int ana_rd(grctx* program, int node, rd_stru* request);
// The hint of a read or loop on the slot's table: *hint_slot the table (0: none), *hint the key
// number, -1 for an empty hint, -2 for Nohint. 0 or minus the error.
int evahnt(int slot, grctx* program, int node, int* hint_slot, int* hint);
// A hint naming a key by reference (abbreviation and key name): the table, which must be `slot`
// or one of its linked tables, and the key's server number.
int evakhnt(grctx* program, int node, int* slot, int* key);

// The statements: the next node, or minus the error.
int read_i(res_u* result, grctx* program, int node);
int look_i(res_u* result, grctx* program, int node);
int write_i(res_u* result, grctx* program, int node);
int rewrite_i(res_u* result, grctx* program, int node);
int rewritek_i(res_u* result, grctx* program, int node);
int deletek_i(res_u* result, grctx* program, int node);
int delete_i(res_u* result, grctx* program, int node);
int update_i(res_u* result, grctx* program, int node);
int fflush_i(res_u* result, grctx* program, int node);

// The trigger of a changing statement: 0 to go on with the statement, the first node of the
// trigger label (run as a subroutine returning to this same statement), or minus the error. For
// Update ('U', with its work program and assignment chain) the trigger's writes to the record
// variables are collected, and when the statement runs again the columns it does not assign
// itself are put in front of the chain with the trigger's values.
int trigger(grctx* program, int node, int slot, char letter, grctx* update = nullptr,
            int* chain = nullptr);
