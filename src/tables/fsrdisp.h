// Server side of the table-server protocol: the node, transition and driver tables of the request
// automaton, the registration of storage drivers, the dispatch of one request frame and the
// decoders of the table-server requests. A request frame's body starts with the table type,
// which selects the driver row, then request codes with their fields; the frame's header code is
// 0 for a server-wide request, else the server table number (the handle) of an open table.
#pragma once

#include <array>
#include <cstdint>

#include "comm/automaton.h"
#include "tables/fsrwire.h"

// Driver rows (table types 0 to 6) and operation slots per row.
inline constexpr int FSR_TYPES = 7;
inline constexpr int FSR_SLOTS = 64;
inline constexpr int FSR_NODES = 65;
inline constexpr int FSR_TRANSITIONS = 67;
// The version this server speaks.
inline constexpr int FSR_VERSION = 20;

extern const s_etn Tabnoeud_fsarq[FSR_NODES];
extern const std::array<s_trs, FSR_TRANSITIONS> Trans_nd_fsrarq;
// Column n of row t is the operation of node n for table type t. A driver's operation has the
// signature that node n's decoder calls; where no driver put one, the slot holds fsr_f0(n).
extern afd_fn Trans_fn_fsrarq[FSR_TYPES][FSR_SLOTS];

extern int Icomfs;          // channel on which requests are read and replies written
extern int Fsralb;          // 0 while rf_exe dispatches, else 1
extern uint8_t fDBIDENT3;   // set by an open that carries a session-association marker
extern int Nutmsk;          // highest server table number: 255, 1023 after a version above 10

// Copies the operations into the row of the table type (fsr_f0 for a null entry); a type above
// 6 is ignored.
void fsr_in(int type, const afd_fn operations[FSR_SLOTS]);
// The operation of an empty slot: does nothing and answers 0, with the signature of the slot's
// decoder.
afd_fn fsr_f0(int slot);
// Dispatches one frame already read: 0, or negative when the server must end. The request's
// condition tests share one evaluation budget (the settings' request steps and time).
int fsr_an(int code, const unsigned char* body, int length);
// Between the records a request tests: when the client has hung up, the hang-up is raised (which
// ends the server) and error 26 returned; else 0. Outside a request, 0.
int fsr_between_records();
// Reads one frame from Icomfs and dispatches it with Fsralb cleared: 0 or the negative status.
int rf_exe();
// The free permission of the table statements' memory groups: Fsralb.
int fsrfal(uint32_t group);

// The open request as the driver's open operation gets it. The column and key entries and the
// SQL text live in the group, which the operation keeps on success; on failure the decoder frees
// it.
struct s_opf {
    uint32_t group;
    char name[FSW_TEXT];
    char abbreviation[FSW_TEXT];
    char physical[FSW_TEXT];
    int columns;
    fsw_column* column;  // columns entries
    int keys;
    fsw_key* key;  // keys entries
    int mode;
    uint32_t record_length;
    bool large_objects;  // a column of type 380 or 381
    char16_t* sql;       // the SQL text when bit 0x10 of the mode is set, else null
};

// Operation signatures of the table-server decoders.
using fsr_h_op = int (*)(s_opf* open);                                   // fsr_op
using fsr_h_st = int (*)(int h, int a, int32_t b, char* s);              // fsr_st
using fsr_h_xs = int (*)(int h, char* s1, char* s2);                     // fsr_xs
using fsr_h_id = int (*)(char* s, char* text1, char* text2);             // fsr_id
using fsr_h_sq = int (*)(int h, int32_t kind, const char** text, int32_t* length);  // fsr_sq
// fsr_as: the list (n values, in group) and n; fsr_es: the rows processed.
using fsr_h_as = int (*)(uint32_t group, const char16_t* text, uint16_t** list);
using fsr_h_es = int (*)(uint32_t group, const char16_t* text, int32_t* rows);
// fsr_cd: (table name, text, program, first, second and third numbers, view flag, server text,
// option); the program is released after the call.
using fsr_h_cd = int (*)(char* name, char* text, grctx* program, int first, int second, int third,
                         int view, char* server_text, int option);

// Most handles a read or cursor reply carries: the table and, through a link, its joined tables.
inline constexpr int FSR_CHAIN = 13;

// Operations of the table requests, called with the frame's header code as the handle number.
// A read gets the key value (FSW_KEY_MAX bytes) or null when the request carried none; a cursor
// gets both bounds, an absent one as zero bytes. Both fill `list` with the handle numbers whose
// records the reply carries (the table first, then its joined tables, FSR_CHAIN at most, ended by
// 0) and `lengths` with each record's length.
using fsr_h_rd = int (*)(int h, int key_word, int hint_table, int parts, int mode,
                         unsigned char* key, int32_t* list, int link, uint32_t tick,
                         int32_t* lengths, char* trace);
using fsr_h_of = int (*)(int h, int key_word, int hint_table, int parts, unsigned char* low,
                         unsigned char* high, int mode, int link, int32_t* list, uint32_t option,
                         int32_t* lengths, char* trace);
using fsr_h_wr = int (*)(int h, int option);  // the record is in the handle's record buffer
using fsr_h_rw = int (*)(int h);
// Key request: the expression numbers of the n parts; the operation writes the n key entry
// numbers of the reply into `entries`. The program is handed over (also with ln and cs).
using fsr_h_ck = int (*)(int h, grctx* program, unsigned char* numbers, int n, int link,
                         unsigned char* entries);
using fsr_h_cs = int (*)(int h, grctx* program, int expression, int link);
using fsr_h_ln = int (*)(int h, grctx* program, int n, uint16_t* tables, unsigned char* first,
                         unsigned char* second);
// The programs of the following are released after the call.
using fsr_h_sl = int (*)(int h, grctx* program, int first_column, int flags, int link);
using fsr_h_up = int (*)(int h, grctx* program, int expression, int32_t* updated);
using fsr_h_ad = int (*)(int h, grctx* program, int a);
using fsr_h_gi = int (*)(int h, grctx* program, int b, int a);
using fsr_h_ci = int (*)(int h, grctx* program, int y, uint16_t* values, int n, int x, int z);

// Reads the section sizes of an expression block from the current request (eight, seven below
// version 7) and turns them into cell counts, with the largest size in *largest: 0, or error 26
// for sizes cut short or not a whole number of cells, the request then left where it was. For
// the drivers whose requests carry a block their decoder does not read.
int fsr_sg(int counts[FSW_SECTIONS], int* largest);
// Reads the pieces of SQL text that follow a request into text (510 bytes per piece; null reads
// and drops them): the UTF-16 units, or a negative status.
int rd_qry(int pieces, char16_t* text);

// Decoders of the nodes (header code, request code, operation).
int fsr_st(int nob, int event, afd_fn handler);
int fsr_op(int nob, int event, afd_fn handler);
int fsr_cd(int nob, int event, afd_fn handler);
int fsr_rd(int nob, int event, afd_fn handler);
int fsr_wr(int nob, int event, afd_fn handler);
int fsr_rw(int nob, int event, afd_fn handler);
int fsr_ck(int nob, int event, afd_fn handler);
int fsr_cs(int nob, int event, afd_fn handler);
int fsr_ln(int nob, int event, afd_fn handler);
int fsr_up(int nob, int event, afd_fn handler);
int fsr_of(int nob, int event, afd_fn handler);
int fsr_ci(int nob, int event, afd_fn handler);
int fsr_es(int nob, int event, afd_fn handler);
int fsr_sl(int nob, int event, afd_fn handler);
int fsr_gi(int nob, int event, afd_fn handler);
int fsr_xs(int nob, int event, afd_fn handler);
// Global request 7: two strings of at most 255 bytes each.
int fsr_ss(int nob, int event, afd_fn handler);
int fsr_ad(int nob, int event, afd_fn handler);
int fsr_as(int nob, int event, afd_fn handler);
int fsr_version(int nob, int event, afd_fn handler);
int fsr_sq(int nob, int event, afd_fn handler);
int fsr_id(int nob, int event, afd_fn handler);
