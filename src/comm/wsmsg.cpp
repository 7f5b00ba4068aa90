/*
 * Reads a web-service request from a channel and writes parts of its reply. wsread drives the
 * reading: it decodes the head bytes it is given, then pulls length-prefixed messages in wire
 * order, descriptors first and argument data last, into blocks of the caller's memory group. The
 * channel's protocol version decides which fields and messages are expected, so a wrong version
 * would shift everything read after the first difference. For the reply, headrq builds and sends
 * the head, while wl_clb only appends a record to the caller's string.
 */
#include "comm/wsmsg.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "comm/request.h"
#include "comm/wire.h"
#include "foundation/encodings.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "values/varstr.h"

namespace {

// First block of a message; it doubles as more bytes arrive.
constexpr uint32_t FIRST_BLOCK = 64 * 1024;
// A request string holding no text.
constexpr unsigned char WS_EMPTY_STRING[4] = {0, 2, 0, 0};

int request_error(const char* what) {
    return err_tvl(WS_SERIALIZATION, "%s", what);
}

// A message length with its top bit set comes back negative too; an engine error code is small.
bool read_failed(int r) { return r < 0 && r > -1000; }

// Overwrites four bytes in place, so out must already reach at + 4.
void put_u32(std::string& out, size_t at, uint32_t v) {
    out[at] = static_cast<char>(v >> 24);
    out[at + 1] = static_cast<char>(v >> 16);
    out[at + 2] = static_cast<char>(v >> 8);
    out[at + 3] = static_cast<char>(v);
}

}  // namespace

int recv_ZQ_protocol_msg(int ids, uint32_t group, unsigned char** buffer) {
    unsigned char head[4];
    const int st = rl_ack(ids, head, sizeof head);
    if (st < 0) return st;
    const uint32_t n = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) |
                       (uint32_t{head[2]} << 8) | uint32_t{head[3]};
    // Nothing is allocated on this path, and *buffer keeps what it held.
    if (n == 0 || (n & 0x80000000u) != 0) return static_cast<int>(n);

    uint32_t done = 0;
    uint32_t capacity = 0;
    while (done < n) {
        if (done == capacity) {
            // For n = 200000 the block grows to 65536, 131072 and then 200000 bytes. n is below
            // 2^31 here and capacity stays within n, so the doubling fits 32 bits.
            capacity = std::min(n, std::max(FIRST_BLOCK, capacity * 2));
            void* grown = *buffer == nullptr ? tvg_malloc(group, capacity)
                                             : tvg_realloc(group, *buffer, capacity);
            if (grown == nullptr) return memoryStatus();
            *buffer = static_cast<unsigned char*>(grown);
        }
        const uint32_t piece = capacity - done;
        const int r = rl_ack(ids, *buffer + done, static_cast<int>(piece));
        // A failure midway leaves the partly filled block in *buffer, still owned by the group.
        if (r < 0) return r;
        done += piece;
    }
    return static_cast<int>(n);
}

// Leftover words are ignored: 7 words make two descriptors before protocol 65 and one from it.
int ws_descriptor_count(int protocol, int words) {
    if (words <= 0) return 0;
    return protocol < WS_PROTO_TYPE_WORD ? words / 3 : words / 4;
}

int ws_read_head(const unsigned char* head, int size, int protocol, char* name, uint32_t* flags) {
    name[0] = 0;
    *flags = 0;
    // A negative size counts as empty; cast directly it would become a huge length.
    wire_in in = wire_reader(head, size > 0 ? static_cast<size_t>(size) : 0);
    uint16_t unread = 0;
    uint16_t length = 0;
    if (!wire_get_u16(in, &unread) || !wire_get_u16(in, &length))
        return request_error("request head shorter than its fields");
    // The longest accepted name, 255 bytes, leaves the last place of name for the terminator.
    if (length >= WS_NAME_SIZE) return request_error("service name longer than 255 bytes");
    if (!wire_get(in, name, length)) return request_error("request head shorter than its name");
    name[length] = 0;
    if (protocol >= WS_PROTO_LOG && !wire_get_u32(in, flags))
        return request_error("request head without its log flags");
    return 0;
}

int deserialize_arg_descr(int ids, int count, const unsigned char* block, int size,
                          s_arg_def* out) {
    const int protocol = getProtocolVersion(ids);
    // Dividing avoids the overflow that WS_SLOT * count could reach. A size of 17 holds one
    // descriptor, 18 holds two.
    if (count < 0 || size < 2 || (size - 2) / WS_SLOT < count)
        return request_error("argument descriptors shorter than their count");
    for (int i = 0; i < count; ++i) {
        // A new reader for each slot steps over the fourth word, which is not decoded before
        // protocol 65. The reads go unchecked because four words fill exactly the 8 bytes of a
        // slot.
        wire_in in = wire_reader(block + 2 + WS_SLOT * i, WS_SLOT);
        s_arg_def& d = out[i];
        d = {};
        wire_get_u16(in, &d.dimension);
        wire_get_u16(in, &d.count);
        wire_get_u16(in, &d.length);
        if (protocol >= WS_PROTO_TYPE_WORD) wire_get_u16(in, &d.type);
    }
    return 0;
}

int wsread(int ids, uint32_t group, s_aws* aws, const unsigned char* head, int head_size,
           ws_messages* out) {
    *out = ws_messages{};
    aws->args = nullptr;
    aws->count = 0;
    const int protocol = getProtocolVersion(ids);
    int st = ws_read_head(head, head_size, protocol, aws->name, &aws->log_flags);
    if (st < 0) return st;

    unsigned char* block = nullptr;
    const int n = recv_ZQ_protocol_msg(ids, group, &block);
    if (read_failed(n)) return n;
    // Also catches a length with its top bit set, which arrives negative. It must come before the
    // word count is read, since block is still null after an empty message.
    if (n < 2) return request_error("empty argument descriptor message");
    const int count = ws_descriptor_count(protocol, (block[0] << 8) | block[1]);
    if (count != 0) {
        out->descriptors = static_cast<s_arg_def*>(tvg_malloc(group, sizeof(s_arg_def) * count));
        if (out->descriptors == nullptr) return memoryStatus();
        st = deserialize_arg_descr(ids, count, block, n, out->descriptors);
        if (st < 0) return st;
    }
    // The extra zeroed record terminates the list, so args is allocated even for a request without
    // arguments.
    const size_t records = sizeof(param) * (static_cast<size_t>(count) + 1);
    aws->args = static_cast<param*>(tvg_malloc(group, records));
    if (aws->args == nullptr) return memoryStatus();
    memset(aws->args, 0, records);
    aws->count = count;

    // These messages lie between descriptors and data on the wire, so they must be consumed before
    // the data can be read. A failed one gets length 0.
    if (protocol >= WS_PROTO_LEVEL) {
        for (int i = 0; i < 2; ++i) {
            const int r = recv_ZQ_protocol_msg(ids, group, &out->extra[i]);
            if (read_failed(r)) err_tvl(WS_SERIALIZATION, "%s:%d.%s", "src/wssdiv", 120, "wsread");
            out->extra_length[i] = std::max(r, 0);
        }
    }
    // The descriptor block is reused for the data; its contents are already decoded into
    // out->descriptors. The receive may move it, so block must not be used afterwards. With an
    // empty data message the old descriptor bytes remain, and only data_length tells that there
    // are no values.
    out->data = block;
    const int r = recv_ZQ_protocol_msg(ids, group, &out->data);
    if (read_failed(r)) return r;
    out->data_length = std::max(r, 0);
    return count;
}

int headrq(int ids, int status, int line, const char16_t* position, const char16_t* message) {
    char body[sizeof WS_HEAD_MARK + 4 + WS_POSITION_MAX + 1 + WS_MESSAGE_ROOM];
    memcpy(body, WS_HEAD_MARK, sizeof WS_HEAD_MARK);
    // The writer covers just the four bytes of status and line, which is why its results go
    // unchecked.
    wire_out out = wire_writer(body + sizeof WS_HEAD_MARK, 4);
    wire_put_u16(out, static_cast<uint16_t>(status));
    wire_put_u16(out, static_cast<uint16_t>(line));
    int at = sizeof WS_HEAD_MARK + 4;
    const int p = reqstu(body + at, WS_POSITION_MAX, position);
    at += p;
    body[at++] = status != 0 ? 1 : 0;
    // A request string needs its 4-byte head and a terminator's room; a position that took
    // the room leaves an empty message, never a missing one.
    const int room = WS_MESSAGE_ROOM - p;
    // A position of 1483 bytes leaves room 5 and the message is still tried; 1484 bytes leave 4
    // and it is sent empty.
    if (room < 5) {
        memcpy(body + at, WS_EMPTY_STRING, sizeof WS_EMPTY_STRING);
        at += sizeof WS_EMPTY_STRING;
    } else {
        at += reqstu(body + at, room, message);
    }
    return wr_req(ids, 0, at, body);
}

int wl_clb(std::string& out, const res_u* value) {
    if (value->type != TYP_BLBFILE && value->type != TYP_CLBFILE)
        return err_tvl(10, "wl_clb type %d", value->type);
    const size_t start = out.size();
    // Reserves the record head, which is filled in last because n is known only after the content.
    // It is addressed by offset, since appending may move the string's storage.
    out.append(6, '\0');
    uint32_t n = 0;
    if (value->type == TYP_BLBFILE) {
        if (value->blob != nullptr) {
            // The blob starts with its own big-endian length, and the content follows from byte 4.
            // A null blob gives a bare 6-byte record.
            n = (uint32_t{value->blob[0]} << 24) | (uint32_t{value->blob[1]} << 16) |
                (uint32_t{value->blob[2]} << 8) | uint32_t{value->blob[3]};
            out.append(reinterpret_cast<const char*>(value->blob + 4), n);
        }
    } else if (const int units = vsulen(value->vsu); units > 0) {
        // A UTF-16 unit needs at most 3 bytes of UTF-8, and a surrogate pair takes 4 for its two
        // units.
        std::vector<char> utf8(3 * static_cast<size_t>(units) + 3);
        n = static_cast<uint32_t>(
            stutoput(utf8.data(), value->vsu->items, static_cast<int>(utf8.size()), nullptr));
        out.append(utf8.data(), n);
    }
    out[start] = static_cast<char>(value->type & 0xFF);
    out[start + 1] = 4;
    put_u32(out, start + 2, n);
    // Counts this record only, not what out held before: 5 content bytes return 11.
    return static_cast<int>(out.size() - start);
}
