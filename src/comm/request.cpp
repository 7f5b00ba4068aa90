// Request frames: the client's writers (with request buffering), the server's readers, the token
// exchange and the per-channel header and protocol versions.
#include "comm/request.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "comm/channel.h"
#include "comm/request_io.h"
#include "comm/wire.h"
#include "foundation/encodings.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "values/varstr.h"

namespace {

using tvl::log::UI;

constexpr int NO_CHANNEL = -26;  // status after frame_channel refused the id
constexpr int HEADER_MAX = 4;

std::span<const unsigned char> bytes_of(const void* data, int n) {
    return {static_cast<const unsigned char*>(data), static_cast<size_t>(std::max(n, 0))};
}

// Ids 0 to 49 have a request buffer; the others are always unbuffered.
bool has_buffer(int ids) { return ids >= 0 && ids < COM_IDS; }
int buffering_size(int ids) { return has_buffer(ids) ? Sizreq[ids] : 0; }

// The header of the channel's version; its size.
int build_header(const s_com* c, int code, int length, unsigned char* header) {
    wire_out out = wire_writer(header, HEADER_MAX);
    if (c->com_vh < 2)
        wire_put_u8(out, static_cast<uint8_t>(code));
    else
        wire_put_u16(out, static_cast<uint16_t>(code));
    wire_put_u16(out, static_cast<uint16_t>(length));
    return static_cast<int>(out.cur - header);
}

// Appends one piece to the request buffer: a piece that fits waits; otherwise what waits is
// sent, then the piece in chunks of at most the buffering size, the last chunk sent as well.
int buffer_piece(int ids, const void* data, int n) {
    const int size = Sizreq[ids];
    int& waiting = Nbcreq[ids];
    auto p = static_cast<const char*>(data);
    if (n <= 0) return 0;
    if (waiting + n <= size) {
        std::memcpy(Bufreq[ids] + waiting, p, static_cast<size_t>(n));
        waiting += n;
        return 0;
    }
    int st = flushreq(ids);
    if (st < 0) return st;
    while (n > 0) {
        const int chunk = std::min(n, size);
        if (waiting + chunk > size && (st = flushreq(ids)) < 0) return st;
        std::memcpy(Bufreq[ids] + waiting, p, static_cast<size_t>(chunk));
        waiting += chunk;
        p += chunk;
        n -= chunk;
    }
    return flushreq(ids);
}

// A direct write on the request output after what waits has been sent; traced as a write.
int write_block(int ids, const void* data, int n, const char* function) {
    const s_com* c = frame_channel(ids, __LINE__, function);
    if (c == nullptr) return NO_CHANNEL;
    int st = flushreq(ids);
    if (st < 0) return st;
    st = frame_write(c, c->com_reqout, data, n);
    if (st == 0) comtec(ids, n, true);
    return st;
}

// A string parameter: the UTF-8 bytes after the two counts, bounded by size - 4 (and by what the
// 16-bit byte count can say).
template <typename Encode>
int string_parameter(char* buffer, int size, Encode encode, const char* function) {
    if (buffer == nullptr || size < 5) return frame_error(26, __LINE__, function);
    int count = 0;
    const int bytes = encode(buffer + 4, std::min(size - 4, 0xFFFF - 1), &count);
    wire_out out = wire_writer(buffer, 4);
    wire_put_u16(out, static_cast<uint16_t>(bytes + 2));
    wire_put_u16(out, static_cast<uint16_t>(count));
    return bytes + 4;
}

// --- Request input read ahead -------------------------------------------------------------
//
// On a pipe or a socket, the frame reader takes what is available in one read (the header, the
// body and often what follows) instead of one read per field. The bytes read ahead belong to the
// channel's request input: every read of it takes them first, in order. They go when the id gets
// a new record or loses its record (drop_request_input), never to another conversation.

constexpr int READ_AHEAD_SIZE = 64 * 1024;  // holds the largest frame
static_assert(READ_AHEAD_SIZE >= HEADER_MAX + REQ_BODY_MAX);

struct read_ahead {
    int begin = 0;  // bytes begin..end wait
    int end = 0;
    unsigned char data[READ_AHEAD_SIZE];
};

std::unique_ptr<read_ahead> Ahead[COM_IDS + 1];

// The bytes waiting for the channel's request input, or null when nothing was read ahead.
read_ahead* waiting_input(int ids) {
    return ids >= 1 && ids <= COM_IDS ? Ahead[ids].get() : nullptr;
}

// Makes at least n bytes wait for the channel's request input (n at most READ_AHEAD_SIZE),
// reading what is available beyond them in the same calls. Only where the transport reads plain
// descriptors; elsewhere nothing is read ahead.
int read_ahead_input(int ids, const s_com* c, int n) {
    if (ids < 1 || ids > COM_IDS || (c->com_mode != COM_PIPE && c->com_mode != COM_SOCKET))
        return 0;
    std::unique_ptr<read_ahead>& slot = Ahead[ids];
    // The buffer is not cleared: only bytes read into it are ever used, and clearing 64 KiB
    // would touch every page of it at each program's start.
    if (slot == nullptr) slot = std::make_unique_for_overwrite<read_ahead>();
    read_ahead& a = *slot;
    if (a.end - a.begin >= n) return 0;
    if (READ_AHEAD_SIZE - a.begin < n) {
        std::memmove(a.data, a.data + a.begin, static_cast<size_t>(a.end - a.begin));
        a.end -= a.begin;
        a.begin = 0;
    }
    while (a.end - a.begin < n) {
        const ssize_t r =
            read(c->com_reqin, a.data + a.end, static_cast<size_t>(READ_AHEAD_SIZE - a.end));
        if (r > 0) {
            a.end += static_cast<int>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        // End of input or a failure: the transport's own read of what is missing reports it
        // the way it always does.
        const int missing = n - (a.end - a.begin);
        const int st = frame_read(c, c->com_reqin, a.data + a.end, missing);
        if (st < 0) return st;
        a.end += missing;
    }
    return 0;
}

// Reads exactly n bytes of the channel's request input: first what waits, then from the
// transport.
int read_input(int ids, const s_com* c, void* buffer, int n) {
    if (n <= 0) return 0;
    const int taken = take_request_input(ids, buffer, n);
    return frame_read(c, c->com_reqin, static_cast<unsigned char*>(buffer) + taken, n - taken);
}

// Reads and drops n bytes of the channel's request input.
int drain_input(int ids, const s_com* c, int64_t n) {
    return frame_drain(c, c->com_reqin, n - take_request_input(ids, nullptr, n));
}

}  // namespace

void drop_request_input(int ids) {
    if (ids >= 1 && ids <= COM_IDS) Ahead[ids].reset();
}

int take_request_input(int ids, void* buffer, int64_t n) {
    read_ahead* a = waiting_input(ids);
    if (a == nullptr || n <= 0) return 0;
    const int taken = static_cast<int>(std::min<int64_t>(n, a->end - a->begin));
    if (buffer != nullptr) std::memcpy(buffer, a->data + a->begin, static_cast<size_t>(taken));
    a->begin += taken;
    return taken;
}

// --- Shared plumbing --------------------------------------------------------------------------

int frame_error(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", FRAME_SOURCE, line, function);
}

s_com* frame_channel(int ids, int line, const char* function) {
    if (ids >= 1 && ids <= COM_IDS && Com[ids] != nullptr) return Com[ids];
    frame_error(26, line, function);
    return nullptr;
}

int frame_write(const s_com* c, int descriptor, const void* data, int n) {
    if (n <= 0) return 0;
    return std::min(c->com_write(descriptor, static_cast<const char*>(data), n), 0);
}

int frame_read(const s_com* c, int descriptor, void* buffer, int n) {
    if (n <= 0) return 0;
    return std::min(c->com_read(descriptor, static_cast<char*>(buffer), n), 0);
}

int frame_drain(const s_com* c, int descriptor, int64_t n) {
    char scratch[255];
    while (n > 0) {
        const int piece = static_cast<int>(std::min<int64_t>(n, sizeof scratch));
        const int st = frame_read(c, descriptor, scratch, piece);
        if (st < 0) return st;
        n -= piece;
    }
    return 0;
}

bool frame_ui_trace(int ids) { return ids == 1 && tvl::log::enabled(UI); }

// Offset of the secret part of the body being sent, -1 for none (secret_request).
int Secret_from = -1;

// Dumps a request body with its secret part, if any, shown as "******".
void dump_body(const void* body, int length) {
    if (Secret_from < 0 || Secret_from >= length) {
        tvl::log::dump(UI, bytes_of(body, length));
        return;
    }
    const auto* bytes = static_cast<const unsigned char*>(body);
    std::vector<unsigned char> shown(bytes, bytes + Secret_from);
    shown.insert(shown.end(), 6, '*');
    tvl::log::dump(UI, shown);
}

secret_request::secret_request(int from) { Secret_from = from; }
secret_request::~secret_request() { Secret_from = -1; }

// --- Client side, requests --------------------------------------------------------------------

int wr_req(int ids, int code, int length, const void* body) {
    const s_com* c = frame_channel(ids, __LINE__, "wr_req");
    if (c == nullptr) return NO_CHANNEL;
    // The header says at most 32,767 bytes; anything else would put the peer out of step.
    if (length < 0 || length > REQ_BODY_MAX || (length > 0 && body == nullptr))
        return frame_error(26, __LINE__, "wr_req");
    unsigned char header[HEADER_MAX];
    const int hn = build_header(c, code, length, header);
    if (frame_ui_trace(ids))
        tvl::log::trace(UI, "wr_req(ids:%i f:%i l:%i) Com[%i]->com_vh:%i", 1, code, length, 1,
                        static_cast<int>(c->com_vh));

    if (buffering_size(ids) > 0) {
        int st = buffer_piece(ids, header, hn);
        if (st == 0) st = buffer_piece(ids, body, length);
        if (frame_ui_trace(ids)) tvl::log::trace(UI, "Send Query to client (buffered)");
        return st;
    }

    int st = flushreq(ids);  // bytes left from a former buffering size go first
    if (st < 0) return st;
    st = frame_write(c, c->com_reqout, header, hn);
    if (st == 0) st = frame_write(c, c->com_reqout, body, length);
    if (frame_ui_trace(ids)) {
        tvl::log::trace(UI, "Send Query to client");
        tvl::log::dump(UI, bytes_of(header, hn));
        dump_body(body, length);
    }
    if (st == 0 && Comtra != nullptr) {
        char prefix[40];
        const int first = length > 0 ? static_cast<signed char>(*static_cast<const char*>(body)) : 0;
        std::snprintf(prefix, sizeof prefix, "Requete %d,%d/", code, first);
        comtec(ids, hn + length, true, prefix);
    }
    return st;
}

int snd_rq(int ids, int code, const void* body, int length) {
    const int st = wr_req(ids, code, length, body);
    if (st < 0) return st;
    const s_com* c = Com[ids];
    return c->com_fnx != nullptr ? c->com_fnx() : st;
}

int snd_rb(int ids, int code, const void* body, int length, int nblocks,
           const void* const* blocks, const int* lengths) {
    int st = wr_req(ids, code, length, body);
    for (int i = 0; st >= 0 && i < nblocks; ++i) st = write_block(ids, blocks[i], lengths[i], "snd_rb");
    if (st < 0) return st;
    return req_ex(ids);
}

int req_ex(int ids) {
    const s_com* c = frame_channel(ids, __LINE__, "req_ex");
    if (c == nullptr) return NO_CHANNEL;
    if (c->com_fnx == nullptr) return 0;
    return std::min(c->com_fnx(), 0);
}

int flushreq(int ids) {
    if (!has_buffer(ids) || Nbcreq[ids] <= 0) return 0;
    // Waiting bytes belong to the id: without a record they stay for the next channel there.
    const s_com* c = frame_channel(ids, __LINE__, "flushreq");
    if (c == nullptr) return NO_CHANNEL;
    const int n = Nbcreq[ids];
    Nbcreq[ids] = 0;
    if (ids == 1 && tvl::log::enabled(UI)) tvl::log::trace(UI, "Flush Queries %d bytes", n);
    return frame_write(c, c->com_reqout, Bufreq[ids], n);
}

int bf_req(int ids, const void* data, int n) {
    if (buffering_size(ids) <= 0) return write_block(ids, data, n, "bf_req");
    return buffer_piece(ids, data, n);
}

int wl_req(int ids, const void* data, int n) { return write_block(ids, data, n, "wl_req"); }

int wb_req(int ids, const void* data, int n) {
    if (n < 0) return 0;
    unsigned char count[4];
    wire_out out = wire_writer(count, sizeof count);
    wire_put_u32(out, static_cast<uint32_t>(n));
    const int st = write_block(ids, count, sizeof count, "wb_req");
    return st < 0 ? st : write_block(ids, data, n, "wb_req");
}

int wi_req(int ids, const void* data, int n) {
    unsigned char head[5];
    wire_out out = wire_writer(head, sizeof head);
    wire_put_u8(out, n > 0 ? 0 : static_cast<uint8_t>(n));
    if (n >= 0) wire_put_u32(out, static_cast<uint32_t>(n));
    const int st = write_block(ids, head, static_cast<int>(out.cur - head), "wi_req");
    return st < 0 || n <= 0 ? st : write_block(ids, data, n, "wi_req");
}

int ws_req(int ids, const char* text) {
    const int n = text != nullptr ? static_cast<int>(strnlen(text, 255)) : 0;
    unsigned char piece[256];
    piece[0] = static_cast<unsigned char>(n);
    if (n > 0) std::memcpy(piece + 1, text, static_cast<size_t>(n));
    if (buffering_size(ids) > 0) {
        if (frame_channel(ids, __LINE__, "ws_req") == nullptr) return NO_CHANNEL;
        return buffer_piece(ids, piece, n + 1);
    }
    return write_block(ids, piece, n + 1, "ws_req");
}

int reqstr(char* buffer, int size, const char* text) {
    return string_parameter(
        buffer, size,
        [text](char* dst, int n, int* count) { return strtoput(dst, text ? text : "", n, count); },
        "reqstr");
}

int reqstu(char* buffer, int size, const char16_t* text) {
    return string_parameter(
        buffer, size,
        [text](char* dst, int n, int* count) { return stutoput(dst, text ? text : u"", n, count); },
        "reqstu");
}

int kw_tok(int ids, const void* data, uint32_t n) {
    if (n > static_cast<uint32_t>(INT32_MAX)) return frame_error(26, __LINE__, "kw_tok");
    unsigned char count[4];
    wire_out out = wire_writer(count, sizeof count);
    wire_put_u32(out, n);
    const int st = write_block(ids, count, sizeof count, "kw_tok");
    return st < 0 ? st : write_block(ids, data, static_cast<int>(n), "kw_tok");
}

int kw_sst(int ids, uint32_t status) {
    unsigned char word[4];
    wire_out out = wire_writer(word, sizeof word);
    wire_put_u32(out, status);
    return write_block(ids, word, sizeof word, "kw_sst");
}

int kw_err(int ids, const char* text) {
    const size_t n = text != nullptr ? strnlen(text, KW_ERR_MAX) : 0;
    // The length and the text go in one write, so that a reader never sees the length alone.
    unsigned char frame[2 + KW_ERR_MAX];
    wire_out out = wire_writer(frame, sizeof frame);
    wire_put_u16(out, static_cast<uint16_t>(n));
    wire_put(out, text, n);
    return write_block(ids, frame, static_cast<int>(2 + n), "kw_err");
}

// --- Server side, requests --------------------------------------------------------------------

int rd_req(int ids, int* code, int* length, unsigned char* body, int capacity) {
    *code = 0;
    *length = 0;
    if (body == nullptr || capacity < 1) return frame_error(26, __LINE__, "rd_req");
    body[0] = 0;
    const s_com* c = frame_channel(ids, __LINE__, "rd_req");
    if (c == nullptr) return NO_CHANNEL;

    unsigned char header[HEADER_MAX];
    const int hn = c->com_vh < 2 ? 3 : 4;
    int st = read_ahead_input(ids, c, hn);
    if (st == 0) st = read_input(ids, c, header, hn);
    if (st < 0) return st;
    wire_in in = wire_reader(header, static_cast<size_t>(hn));
    int16_t len = 0;
    if (hn == 3) {
        uint8_t code8;
        wire_get_u8(in, &code8);
        *code = code8;
    } else {
        int16_t code16;
        wire_get_i16(in, &code16);
        *code = code16;
    }
    wire_get_i16(in, &len);

    // A length the peer cannot mean (top bit set) or that the caller cannot hold leaves the
    // stream out of step: the conversation has to end.
    if (len < 0 || len > capacity - 1)
        return err_tvl(26, "rd_req(id:%d code:%d) body length %d does not fit %d bytes", ids, *code,
                       static_cast<int>(static_cast<uint16_t>(len)), capacity - 1);
    if (len > 0) {
        st = read_ahead_input(ids, c, len);
        if (st == 0) st = read_input(ids, c, body, len);
        if (st < 0) return st;
    }
    body[len] = 0;
    *length = len;
    return 0;
}

int rl_req(int ids, void* buffer, int n) {
    const s_com* c = frame_channel(ids, __LINE__, "rl_req");
    if (c == nullptr) return NO_CHANNEL;
    if (buffer == nullptr) return drain_input(ids, c, n);
    return read_input(ids, c, buffer, n);
}

int rl_vlq_req(int ids, void* buffer, int n) {
    const s_com* c = frame_channel(ids, __LINE__, "rl_vlq_req");
    if (c == nullptr) return NO_CHANNEL;
    const int st = read_input(ids, c, buffer, n);
    if (st == 0 && n > 0) comtec(ids, n, false);
    return st;
}

int kr_tok(int ids, uint32_t group, unsigned char** data, uint32_t* n) {
    *data = nullptr;
    *n = 0;
    const s_com* c = frame_channel(ids, __LINE__, "kr_tok");
    if (c == nullptr) return NO_CHANNEL;
    unsigned char count[4];
    int st = read_input(ids, c, count, sizeof count);
    if (st < 0) return st;
    wire_in in = wire_reader(count, sizeof count);
    uint32_t len;
    wire_get_u32(in, &len);
    if (len > KR_TOK_MAX) return frame_error(26, __LINE__, "kr_tok");
    auto token = static_cast<unsigned char*>(tvg_malloc(group, std::max<size_t>(len, 1)));
    if (token == nullptr) return memoryStatus();
    st = read_input(ids, c, token, static_cast<int>(len));
    if (st < 0) return st;
    *data = token;
    *n = len;
    return 0;
}

int kr_sst(int ids) {
    const s_com* c = frame_channel(ids, __LINE__, "kr_sst");
    if (c == nullptr) return NO_CHANNEL;
    unsigned char word[4];
    const int st = read_input(ids, c, word, sizeof word);
    if (st < 0) return st;
    wire_in in = wire_reader(word, sizeof word);
    uint32_t value;
    wire_get_u32(in, &value);
    return static_cast<int32_t>(value);
}

int kr_err(int ids, char* text) {
    text[0] = 0;
    const s_com* c = frame_channel(ids, __LINE__, "kr_err");
    if (c == nullptr) return NO_CHANNEL;
    unsigned char count[2];
    int st = read_input(ids, c, count, sizeof count);
    if (st < 0) return st;
    wire_in in = wire_reader(count, sizeof count);
    int16_t n;
    wire_get_i16(in, &n);
    const int announced = std::max<int>(n, 0);
    // The caller's area holds KR_ERR_SIZE - 1 bytes; the rest of a longer text is dropped.
    const int kept = std::min(announced, KR_ERR_SIZE - 1);
    st = read_input(ids, c, text, kept);
    if (st == 0) st = drain_input(ids, c, announced - kept);
    text[st == 0 ? kept : 0] = 0;
    return st;
}

// --- Versions ---------------------------------------------------------------------------------

int getProtocolVersion(int ids) {
    return ids >= 1 && ids <= COM_IDS && Com[ids] != nullptr ? Com[ids]->com_vproto : 8;
}

int setProtocolVersion(int ids, int version) {
    s_com* c = frame_channel(ids, __LINE__, "setProtocolVersion");
    if (c == nullptr) return NO_CHANNEL;
    c->com_vproto = version;
    return 0;
}

int sethdvcom(int ids, int version) {
    s_com* c = frame_channel(ids, __LINE__, "sethdvcom");
    if (c == nullptr) return NO_CHANNEL;
    c->com_vh = version <= 10 ? 1 : 2;
    return 0;
}
