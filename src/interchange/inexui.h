// Remote user-interface exchanges: Tovrel code runs a label on a peer, either the UI client on
// Tcomid or another engine server reached through a sequential channel opened by Optvllisten,
// and gets back the arguments it passed by reference and the return value. While the label runs
// the peer may drive UI requests back, which this engine answers. The records are those of a
// served web-service call (comm/wsmsg.h, interchange/execws.h); integers are big-endian.
//
// Unless said otherwise a function returns 0 on success and minus an engine error code on
// failure. What a peer sends back is hostile: every output record (level, rank, index, record
// length) is checked against the arguments and the block before it is used; a bad one ends the
// reading with error 135 and the values assigned before it stay.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "store/grctx.h"
#include "values/result.h"

struct s_mis;

// Statement and function codes.
inline constexpr int CALLIU_CODE = 196;
inline constexpr int FUNCIU_CODE = 87;
// Lowest client protocol version that runs remote exchanges.
inline constexpr int UI_EXCHANGE_PROTOCOL = 65;
// Error of a failed exchange with an engine server, of a remote error raised by the client, and
// of a channel name that names no open channel.
inline constexpr int REMOTE_SERVER_ERROR = 129;
inline constexpr int CLIENT_ERROR = 146;
inline constexpr int NO_COMMUNICATION_RESOURCE = 131;
// Longest label text sent.
inline constexpr int UI_LABEL_MAX = 255;

// The blocks of one exchange: the descriptor block (a u16 word count, then 8 bytes per
// argument), the value block (its records after a u16 count, u32 from protocol 69) and how many
// records it holds; for object references (from protocol 68) the class table (271-byte entries:
// the class name zero-padded to 255 bytes, then its 16-byte signature), the structure block (a
// u16 element count per member of each instance sent), the instances sent so far (numbered from
// 1) and the instances whose members are being written.
struct ui_call_blocks {
    std::string descriptors;
    std::string values;
    int value_count = 0;
    std::string classes;
    std::string structures;
    std::vector<uint64_t> instances;
    std::vector<uint64_t> path;
};

// Runs label `name` on the peer with the arguments from node `arguments` (bldarg). field: an
// optional field designation of a mask page (its identity is sent); name: a list whose first
// element is the label's text and whose optional second element names the channel of an engine
// server; abbreviation: an optional channel abbreviation, which names that channel instead.
// result (null for the statement) receives the return value. Afterwards the by-reference
// arguments hold what the peer sent back and, from protocol 67, the timing slots are in dbglog
// and dbgduration.
int inexui(res_u* result, grctx* program, int field, int name, int arguments, int abbreviation);

// The exchange with the UI client on channel `channel`: the request 17/11 (field identity, label
// text, from protocol 67 the u32 log mask), the two blocks, then the client's answers and the
// result head, whose non-zero error number becomes the remote error (register_error,
// Verrnremote); the final value goes into result when given. The head's first two bytes as the
// high and low byte, or a negative status.
int execui_serv2client(int channel, const s_mis* field, const char* text, uint32_t log_mask,
                       const ui_call_blocks& blocks, res_u* result);
// The exchange with an engine server on sequential channel `channel`: the call frame (code 54
// with a result, else 53) and the blocks, then the peer's UI requests served until it ends the
// call, and the final value into result when given. On a failure of the loop the channel is
// reset, closed and freed.
int execui_serv2serv(const char* channel, const s_mis* field, const char* text, uint32_t log_mask,
                     const ui_call_blocks& blocks, res_u* result);

// Appends the records of `count` elements of var from element `first` (0-based, in index order
// over the covered part when sizes is given, else the whole variable) to blocks: an unset element
// of an object class as three zero bytes, a clob as a type-378 record below 255 characters and as
// its long record beyond, a blob as its long record, a Shortint as 2D 00 and its two bytes, an
// object reference (from protocol 68) as its reference record (type byte, parameter byte, u32
// class-table entry, u32 mark: 65535 for an instance sent the first time, its number for one
// sent before, 0 and entry 0 for a null reference) followed by the instance's members, any other
// value as its typed value record. An instance met again among its own members (a cycle of
// references), nesting deeper than 256, a member that is no plain variable or a reference before
// protocol 68 is error 135.
int serialize_variable(varan* var, unsigned count, const param* covered, int protocol,
                       ui_call_blocks& blocks);
// Stores the output record at block[*position] (within length bytes) into element `index`
// (0-based over the covered part) of the argument; *position moves past it. A record with type
// byte 0 that cannot be decoded is skipped (3 bytes) with the error cleared.
int deserialize_back_variable(const param* argument, int index, const unsigned char* block,
                              int length, int* position);
// Reads the output records of the exchange (a u32 length and the block: the record count, then
// per record from protocol 68 a u16 level, a u16 rank, a u16 index and the value, below a u16
// rank, a u16 index and the value) into the by-reference arguments of the list.
int read_outputs(int channel, uint32_t group, const param* arguments, int protocol);
// The same for a block already read (length bytes).
int store_outputs(const unsigned char* block, int length, const param* arguments, int protocol);
// Reads the timing record (from protocol 67) into dbglog and dbgduration: slot 0 → dbglog(1),
// slot 3 → dbglog(2), slot 1 → dbgduration(2), slot 2 → dbgduration(1); an empty slot clears its
// element, a slot of another type is error 10 with the variable's keyword.
int read_timing(int channel, uint32_t group);
// Decodes the result head (length bytes) of a client exchange: a head longer than 7 bytes in the
// reply-head layout (error number at bytes 8 and 9, line, script, flag, message), a shorter one
// with the error number at bytes 2 and 3 and its texts from byte 6. A non-zero number is
// registered as the remote error and stored in Verrnremote. The first two bytes as the high and
// low byte.
int read_result_head(const unsigned char* head, int length);

// Serves the UI requests of the engine server on sequential channel `channel` through the peer
// table until node end_node; on failure resets, closes and frees the channel and clears the error
// state. The loop's status.
int do_remote_dialog(const char* channel, int end_node);

// Calliu (196): p1 the field, p2 the label list, p3 the arguments, the flag the abbreviation. With
// a client of protocol 65 or higher the exchange; the next node, or its negative status.
int callui_i(res_u* result, grctx* program, int node);
// funciu (87): the exchange with the cell's object link, header, tail and type field, its return
// value into value. 0 or its negative status; with an older client 0 and value unchanged.
int fuciu_f(res_u* value, grctx* program, s_exp* cell);
