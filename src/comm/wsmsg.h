// The wire of a web-service call: the length-prefixed messages of the request, the request
// head and the argument descriptors, the reply head and the blob records of the reply. All
// integers on the wire are big-endian. What is read or written depends on the protocol version
// of the channel (getProtocolVersion).
//
// Unless said otherwise a function returns 0 on success and minus an engine error code on
// failure. Bytes from the caller are hostile: every read is bounded by the message it comes
// from, and a field that does not fit is a request error (135 "Serialization error").
#pragma once

#include <cstdint>
#include <string>

#include "comm/classes.h"
#include "values/result.h"

// One argument descriptor as the caller sends it.
struct s_arg_def {
    uint16_t dimension;  // number of elements; WS_DYNAMIC marks a dynamic array
    uint16_t count;      // elements whose values the caller sends
    uint16_t length;     // declared length (text and blob types)
    uint16_t type;       // value type code; 0 before protocol 65
};

inline constexpr uint16_t WS_DYNAMIC = 32767;
inline constexpr int WS_SLOT = 8;               // bytes per descriptor
inline constexpr int WS_NAME_SIZE = 256;        // service name and its terminator
inline constexpr int WS_SERIALIZATION = 135;    // error code of a malformed request
// Protocol versions from which the wire changes.
inline constexpr int WS_PROTO_TYPE_WORD = 65;   // 4 words per descriptor, type in word 3
inline constexpr int WS_PROTO_LOG = 67;         // log flags and log block
inline constexpr int WS_PROTO_LEVEL = 68;       // extra messages, element head with level
inline constexpr int WS_PROTO_COUNT32 = 69;     // 4-byte element count

// The reply of an absent value, and of a block without elements.
inline constexpr unsigned char WS_NO_VALUE[6] = {0, 0, 0, 2, 0, 0};
// Fixed start of the reply head's body.
inline constexpr unsigned char WS_HEAD_MARK[8] = {0x13, 1, 1, 0, 0, 0, 0, 0};
inline constexpr int WS_POSITION_MAX = 1489;    // bytes of the error position parameter
inline constexpr int WS_MESSAGE_ROOM = 1488;    // position + message bytes

// The decoded request head.
struct s_aws {
    char name[WS_NAME_SIZE];  // service name, terminated
    param* args;              // count argument records and a terminating one (kind 0)
    int count;
    uint32_t log_flags;       // 0 before protocol 67
};

// The messages of a request after its head. The blocks belong to the group wsread was given.
struct ws_messages {
    s_arg_def* descriptors = nullptr;  // one per argument
    unsigned char* extra[2] = {};      // protocol 68 and later
    int extra_length[2] = {};
    unsigned char* data = nullptr;     // the argument values
    int data_length = 0;
};

// Reads one message from the acknowledgement input of ids: u32 N, then N bytes into *buffer
// (allocated in group, or the block *buffer already holds resized). Returns N; N itself, with
// nothing more read, when it is 0 or has its top bit set (as a negative int); or the failed
// read's result. The block grows only as bytes arrive, so a length no peer sends in full never
// sets memory aside. An allocation failure returns minus Vstat1.
int recv_ZQ_protocol_msg(int ids, uint32_t group, unsigned char** buffer);

// Number of descriptors a block of `words` 16-bit words describes at a protocol version.
int ws_descriptor_count(int protocol, int words);

// Service name and log flags of the request head (size bytes): u16 unread, u16 L, L name bytes,
// then u32 log flags from protocol 67 (0 before). name receives WS_NAME_SIZE bytes at most,
// terminated. A name longer than 255 bytes or a head shorter than its fields: error 135.
int ws_read_head(const unsigned char* head, int size, int protocol, char* name, uint32_t* flags);

// Decodes count descriptors of the block (size bytes: u16 word count, then one descriptor every
// WS_SLOT bytes, 3 words each before protocol 65 and 4 from it) into out. A block shorter than
// 2 + WS_SLOT * count: error 135, nothing decoded.
int deserialize_arg_descr(int ids, int count, const unsigned char* block, int size,
                          s_arg_def* out);

// Reads a request: the name and log flags from the head bytes (head_size of them), the
// descriptor message (its descriptors decoded and count + 1 zeroed argument records allocated in
// group), from protocol 68 two further messages (a failed read records error 135 and reading
// goes on), then the argument data message. Returns the argument count. Error 135 for a head or
// descriptor block that does not hold what it announces, or an empty descriptor message; a
// failed read of the descriptors or the data is returned as it came.
int wsread(int ids, uint32_t group, s_aws* aws, const unsigned char* head, int head_size,
           ws_messages* out);

// Sends the reply head: one request with code 0 whose body is WS_HEAD_MARK, the status and the
// error line (16 bits each), the error position as a request string (at most WS_POSITION_MAX
// bytes), a byte 1 when status is not 0, and the message as a request string (at most
// WS_MESSAGE_ROOM minus the position's bytes). Null texts are sent empty.
int headrq(int ids, int status, int line, const char16_t* position, const char16_t* message);

// Appends the blob record of a Blbfile or Clbfile value to out: the type's low byte, the byte 4,
// u32 n and n bytes (the blob's bytes, or the text as UTF-8). The record's length; error 10 for
// another type.
int wl_clb(std::string& out, const res_u* value);
