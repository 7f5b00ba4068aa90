// The Callws statement: a web-service call through the web-service server (service 11), described
// by three loaded mask pages. The request carries five texts, the compiled programs of the three
// pages and, per page, a structure record and a value record of its variables; the answer is a
// reply head, a return value and a results block whose values go into the third page's
// variables. All integers on the wire are big-endian.
//
// Unless said otherwise a function returns 0 on success and minus an engine error code on
// failure. The answer comes from another program: every index word and record size of the
// results block is checked against the block and the variable before it is used, and a bad one
// ends the reading with error 135 (the values stored before it stay).
#pragma once

#include <cstdint>

#include "store/grctx.h"
#include "values/result.h"

struct mkpg;
struct varan;

inline constexpr int CALLWS_CODE = 202;
// Growth step of the two records.
inline constexpr int WS_RECORD_STEP = 1500;

// A record being built in the call's memory group: its 6-byte header, then its items.
struct ws_record {
    unsigned char* data = nullptr;
    int length = 0;
    int capacity = 0;
};

// Work state of the call being made (one at a time): the structure and value records of one
// page with their item byte lengths and counts, the call's memory group, and the results block
// with its length and the reading position in it.
extern ws_record Rwstrp, Rwsval;
extern int Lnshrt, Nbshrt, Lnvalu, Nbvalu;
extern uint32_t Wsgroup;
extern const unsigned char* Bufret;
extern int Lnbret;
extern int Curret;

// Statement handler (code 202): operands are the call texts (elt1: first, second, host), the
// three mask pages (elt2) and the texts a, b, c (elt3, a cell with operands a, b and c). A page
// list of another length is error 69, a call text that is not a text error 70, both naming the
// keyword. The next node, or minus the error (the server's own status included).
int callws_i(res_u* result, grctx* program, int node);

// The call itself over the channel of the web-service server on host (empty: this machine), in
// the memory group `group`: sends the request, the three programs and the records, reads the
// answer into the third page. texts holds first, second, c, a, b in the order they are sent.
// 0, or minus an error (the server's own status included).
int callws_send(const char* host, const char* const texts[5], mkpg* const pages[3],
                uint32_t group);

// Reads the answer on channel ids into the variables of page, in the memory group Wsgroup: the
// reply head (a 3-byte frame header and its body: status at bytes 8 and 9, the error line, the
// program name, a flag byte and the message), the return value and the results block. A
// non-zero status is recorded with the message once the values are stored, and returned as an
// error. 0 or minus the error.
int callws_answer(int ids, mkpg* page);

// Page walk callbacks (getmkobj). wsvaro appends the variable `name` of the page's class to
// Rwstrp and Rwsval; wsvari stores the elements of the results block at Curret into it. A
// variable of two or more dimensions is error 4 naming it.
int wsvaro(mkpg* page, int variable, const char* name, int type, int length, int count);
int wsvari(mkpg* page, int variable, const char* name, int type, int length, int count);

// Bytes of the value record at record within room bytes (a typed value record, or the long
// record of a blob or clob); -1 when it does not fit or is of no value type.
int ws_record_size(const unsigned char* record, int room);
// Stores the value record (whose size ws_record_size checked) into element `index` of var: a
// blob or clob variable straight into its storage, any other through assign. The record's value
// size (length + 4 for a long record), or minus an error (8 naming the variable for a missing
// element). count gives the number of indexes (-1: one for a variable with dimensions, else
// none).
int wsassign(varan* var, int16_t* index, const unsigned char* record, int count = -1);
