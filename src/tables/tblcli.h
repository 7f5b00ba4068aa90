// Client side of the table-server protocol: the operations an engine runs on an open table slot
// (reads, look-ups, writes, rewrites, deletes and the short requests) and the requests that open a
// table, open a cursor and hand compiled programs to the server (conditions, key programs, key
// orders, links, column selections, update assignments, the database requests and SQL texts).
// Each builds one request, sends it on the channel of the slot's table server (`server` of the
// descriptor), reads the status with gt_fst and moves records between the server and the slot's
// record buffer.
//
// All return a non-negative status or minus an engine error code with the error recorded.
#pragma once

#include <cstdint>

#include "tables/fildesc.h"

struct grctx;

// One saved copy of each slot's record: the instance buffer a positioning read keeps the
// program's record values in.
extern uint64_t Fbuf[MAXFILE];

// --- Record operations ---------------------------------------------------------------------

// Read one record (request 1) into the slot's record buffer and, for a link, into the records of
// its joined tables. `key_value` holds 500 bytes of key value (modes above 4), or is null.
// Returns the read status: 0, 1 or 2 with a record, above 2 without.
int rd_enr(int slot, int key, int hint_slot, int hint_kind, int parts, int mode,
           const unsigned char* key_value, int flags, int with_trace, int32_t tick);
// Look-up (request 1 with flag 1024): the status only; a mode above 4 without a key value sends
// the key built from the current record.
int lo_enr(int slot, int key, int hint_slot, int hint_kind, int parts, int mode,
           const unsigned char* key_value, int flags, int with_trace);
// Positioning read before a delete by key; the program's record values stay.
int rd_tck(int slot, int key, int parts, int mode, const unsigned char* key_value, int flags,
           int32_t tick);
// Rewrite (request 3) after a positioning read (none in mode 4).
int rw_enr(int slot, int key, int parts, int mode, const unsigned char* key_value, int flags,
           int32_t tick);
// Write (request 2, or 34 when bit 0 of the flags is set).
int wr_enr(int slot, int flags);
// Common writer of requests 2, 34 and 3: `flags` < 0 means none (a rewrite).
int send_record(int type, int slot, s_cdf* descriptor, uint64_t buffer, int32_t size, int flags);
// What a write needs; with `check` the view and write-permission checks.
int get_file_records_informations(int slot, s_cdf** descriptor, int* type, uint64_t* buffer,
                                  int32_t* size, int check);
// The unused tail of a record whose last field is a Blbfile or Clbfile (0 otherwise).
int get_limited_length(const s_cdf* descriptor, int32_t* length);
// Delete (request 4, or 35 with `second`); sets Vdelcount.
int del_enr(int slot, int second);
int fl_enr(int slot);
int file_lock(int slot);
int file_unlock(int slot);
int uniqueid(int slot);
int nbrecord(int slot, int through_link);
int rz_fil(int slot);
int vfile_end_action(int slot);
int table_copy(int slot, int target);
int sequence_reset(int slot, int32_t value);
int setabvfil(s_cdf* descriptor, const char* abbreviation);
int savrec(int slot);
int resrec(int slot);
int recswap(int slot, int restore);
// Spreads a sub-record into the slot's record buffer: the field-access cells of the program's
// chain from `first` whose table number is the slot's Vfilenume, each from the running offset.
int sb2xx(int slot, const grctx* program, int first, const unsigned char* bytes, int32_t length);
// sb2xx over raw bytes, or over the bytes of an instance buffer.
int sb2cb(int slot, const grctx* program, int first, const unsigned char* bytes, int32_t length);
int sb2cbu(int slot, const grctx* program, int first, uint64_t buffer);
// A read's reply into a buffer of the engine program: the status, and with 0 to 2 the record,
// raw and followed by a word that is dropped (getrec: 0), or as a record transfer (getrec2: the
// status; `length` bytes in the raw form, the buffer's length when 0).
int getrec(int channel, int type, unsigned char* buffer, int32_t length);
int getrec2(int channel, int type, uint64_t buffer, int32_t length);
int ifwr(int slot);
int Control_Fstat_Values_On_Update_Statements(int status);

// --- Opening, cursors and programs ---------------------------------------------------------

// Opens the table on its server (request 2): the server table number, or an error.
int tblouv(s_cdf* descriptor, int mode);
// Opens a cursor (request 19) and reads its first records; bounds of 500 bytes or null.
int op_for(int slot, int key, int hint_slot, int hint_kind, int parts, const unsigned char* low,
           const unsigned char* high, int mode, uint32_t option, int with_trace);
int cr_sel(s_cdf* descriptor, const grctx* program, int expression);
int cr_select(s_cdf* descriptor);
// Has the server prepare the key order of key context `context` of the slot (request 14).
int cr_tri(int slot, int context);
// Link request 15: link_count + extra entries of (slot, first byte, second byte).
int cr_lnk(s_cdf* descriptor, const grctx* program, const int16_t* slots,
           const unsigned char* first, const unsigned char* second, int extra);
// Key programs (request 12): the non-zero expressions of parts[0..count) go, one byte each; the
// server's key entry numbers come back into entries, one per part sent. The server key object
// number, 0 when nothing was sent, or an error.
int createSqlKey(s_cdf* descriptor, const grctx* program, const int32_t* parts, int count,
                 unsigned char* entries);
int requestWrapper(s_cdf* descriptor, int code, int value);
int dl_lnk(s_cdf* descriptor);
int dl_kob(s_cdf* descriptor, int key_object);
int dl_sel(s_cdf* descriptor, int condition);
int dl_select(s_cdf* descriptor);
int up_enr(s_cdf* descriptor, const grctx* program, int expression);
// The common writer of the database requests 9, 17, 20, 25 and 31 (b: the number b of 9 and 17,
// the per-key values of 20).
int xx_fil(s_cdf* descriptor, const grctx* program, int code, int a, const uint16_t* b, int c,
           const char* text, int first, int second);
int cd_fil(s_cdf* descriptor, const grctx* program, int a, int b, int c, const char* text,
           int option);
int ri_fil(s_cdf* descriptor, const grctx* program, int c);
int ad_fil(s_cdf* descriptor, const grctx* program, int value);
int ci_fil(s_cdf* descriptor, const grctx* program, int number, const uint16_t* values,
           int second, int first);
int di_fil(s_cdf* descriptor, const grctx* program, int value);
int getNbrOfContainers(const s_cdf* descriptor);

// --- SQL -----------------------------------------------------------------------------------

// Sends the SQL text of the descriptor after a request frame: its bound elements (sql_variable
// from sql_first to sql_last) or sql_text, in pieces of at most 255 UTF-16 units.
int sendSqlQuery(s_cdf* descriptor);
// Request 16 (global) for the SQL text `text` of a statement of table type `type`: the count n of
// the values the server lists, which go into *values (n u16, allocated in `group`).
int anasql(int channel, uint32_t group, int type, const char16_t* text, uint16_t** values);
// Request 13 (global): runs the SQL text; the rows processed into *rows (0 before version 7).
int sqlexe(int channel, int type, const char16_t* text, int32_t* rows);
// Request 37 (from version 9): the SQL text of the last Read (kind 0) or For (1) on the slot, in a
// buffer of `group` (null when none), with the last and total durations in milliseconds.
int fsr_lsq(int slot, uint32_t group, int kind, char** text, uint32_t* last, uint32_t* total);
// Traces on the SQL channel the text of the statement the server ran for a Read or For.
int log_write_sql(const grctx* program, int node, int slot, int is_for, int32_t tick,
                  int32_t end_tick);
