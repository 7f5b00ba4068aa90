// Directory requests: the statements Opldap (204), Clldap (205), Srldapbs (206), Srldaplv (207),
// Srldaptr (208) and Nxldap (209). The engine speaks no directory protocol itself: each operation
// is a request frame (header code 0, first body byte the operation) to the directory service,
// service type 13 started on this machine, over one channel that the open connections share.
//
// Operations: 1 open, 2 search, 3 next entry, 4 close, 5 error text, 6 end (no answer). Every
// answer starts with a status byte: below 128 a success (at the open the connection id; 0 an
// entry was read, 5 no entry), 128 and above an error of code 256 - status whose text operation 5
// fetches. A search and a next entry answer the results buffer as a buffer acknowledgement:
// for each target variable in order its dimension times its element's storage size, the stored
// values of its elements (element i the attribute's i-th value).
#pragma once

#include <cstdint>

#include "comm/classes.h"
#include "store/grctx.h"
#include "values/result.h"

inline constexpr int LDAP_SLOTS = 8;
inline constexpr int LDAP_DESCRIPTOR_SIZE = 36;
// Bounds of one search: attributes (so that the request body fits a frame) and results buffer.
inline constexpr int LDAP_ATTRIBUTES_MAX = 1024;
inline constexpr int LDAP_RESULTS_MAX = 64 << 20;
// Longest text of an open, in characters (its length travels in 16 bits).
inline constexpr int LDAP_TEXT_MAX = 65535;

// One target variable of a search: the by-reference parameter that designates it, its element
// count and where its values start in the results buffer.
struct ldap_target {
    param target;
    int32_t range;  // the parameter's dimension that the elements run along, -1 for one element
    int32_t dimension;
    int32_t element_size;
    int32_t offset;
};

// The state of the last one-level or subtree search of a connection, in a group of its own.
struct ldap_search {
    uint32_t group;
    int32_t count;
    unsigned char* descriptors;  // count records of LDAP_DESCRIPTOR_SIZE bytes
    ldap_target* targets;
    unsigned char* buffer;
    int32_t size;
};

// An open connection, in its own group named "opldap_i".
struct ldap_connection {
    uint32_t group;
    char name[9];  // at most 8 characters; three blanks when the statement names none
    int16_t in_use;
    int32_t channel;
    int32_t id;  // the number the service gave at the open
    ldap_search* search;
};

extern ldap_connection* Ldap_tbl[LDAP_SLOTS + 1];
extern int Ldap_bsl;  // the slot-table row of Ldap_tbl, 0 before ini_ldap
extern int Ldap_cnt;  // open connections

// Creates the slot row on its first call; counts the connections still open. 0 or the error.
int ini_ldap();
// The slot of the connection named name, 0 when none.
int gt_ldap(const char* name);
// Closes the connection named name (operation 4, then its search state, group and slot, and it is
// no longer counted): 0 when there is none, 1 when closed, negative when the service refused the
// close (the connection is gone all the same) or the slot holds no record (error 26 "cl_ldapn").
int cl_ldap(const char* name);
// Operation 4 for connection id; 0 or the error.
int cloldap(int channel, int id);
// Operation 3 for connection id: the status; when an entry came (a status other than 5) its
// results buffer, read into buffer of size bytes (zeroed first; a longer one is error 50).
int nxtldap(int channel, int id, unsigned char* buffer, int size);
// Reads a status byte: the status below 128; from 128 on, fetches the error text (operation 5)
// and records error 256 - status with it. A read failure is recorded naming "rtcldap".
int rtcldap(int channel);
// Reads the results buffer announced by a search or next entry into buffer (size bytes, zeroed
// first): its length, or the error (a longer block is error 50, a marker byte in place of the
// block internal error 26); after a failure the buffer holds nothing of the block.
int rdldapbuf(int channel, unsigned char* buffer, int size);
// The value of element `element` of target t in buffer (size bytes): error 26 when the element
// does not lie within the buffer, else what loading its stored form gives (an element whose
// text or blob would continue in an extent is error 26: the buffer has none).
int ldap_value(const unsigned char* buffer, int size, const ldap_target& t, int element,
               res_u* value);
// Loads the values of buffer (size bytes, laid out by the targets) into the count targets: 0 or
// the first error.
int recldap(const unsigned char* buffer, int size, int count, const ldap_target* targets);
// The targets' descriptors into out (count records): offset, type, dimension, name and length.
void ldap_descriptors(unsigned char* out, int count, const ldap_target* targets);
// Lays the targets out in order: their offsets, and the results buffer's size in *size; error 50
// "srldap" above LDAP_RESULTS_MAX.
int ldap_layout(int count, ldap_target* targets, int* size);

int opldap_i(res_u* result, grctx* program, int node);
int clldap_i(res_u* result, grctx* program, int node);
int srldap_i(res_u* result, grctx* program, int node);
int nxldap_i(res_u* result, grctx* program, int node);

// Installs the six statements.
void register_ldap_statements();
