// Acknowledgements: the server's writers on com_ackout and the client's readers on com_ackin.
// Every reader but rs_ack first sends the requests waiting in the channel's buffer, so that they
// leave before the client waits for the answer.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "comm/channel.h"
#include "comm/request.h"
#include "comm/request_io.h"
#include "comm/wire.h"
#include "foundation/encodings.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "values/layout.h"
#include "values/varstr.h"

namespace {

using tvl::log::GENERAL;
using tvl::log::UI;

constexpr int NO_CHANNEL = -26;  // status after frame_channel refused the id
constexpr uint8_t TYPE_BLOB = TYP_BLBFILE - 256;  // 124
constexpr uint8_t TYPE_CLOB = TYP_CLBFILE - 256;  // 125

std::span<const unsigned char> bytes_of(const void* data, int n) {
    return {static_cast<const unsigned char*>(data), static_cast<size_t>(std::max(n, 0))};
}

// A write on the acknowledgement output, traced as a write.
int write_ack(int ids, const s_com* c, const void* data, int n) {
    const int st = frame_write(c, c->com_ackout, data, n);
    if (st == 0 && n > 0) comtec(ids, n, true);
    return st;
}

// A read on the acknowledgement input, traced as a read. On a descriptor that also carries the
// requests, the bytes read ahead behind a request come first.
int read_ack(int ids, const s_com* c, void* buffer, int n) {
    const int ahead = c->com_ackin == c->com_reqin ? take_request_input(ids, buffer, n) : 0;
    const int st = frame_read(c, c->com_ackin, static_cast<unsigned char*>(buffer) + ahead, n - ahead);
    if (st == 0 && n > 0) comtec(ids, n, false);
    return st;
}

// The record of the id after the waiting requests have been sent; null with *st set otherwise.
const s_com* reader_channel(int ids, int line, const char* function, int* st) {
    const s_com* c = frame_channel(ids, line, function);
    *st = c == nullptr ? NO_CHANNEL : flushreq(ids);
    return *st < 0 ? nullptr : c;
}

uint32_t get_u32(const unsigned char* four) {
    wire_in in = wire_reader(four, 4);
    uint32_t v = 0;
    wire_get_u32(in, &v);
    return v;
}

// Length class of a blob of n bytes, sent as its length byte: 0 up to 1,020 bytes, else
// floor(log2(n + 4)) - 10.
int blob_class(uint32_t n) {
    if (n <= 1020) return 0;
    return std::bit_width(uint64_t{n} + 4) - 1 - 10;
}

// Class under which a received blob of n bytes is loaded: the smallest whose inline area
// (2^(k+10) - 6 bytes) holds all of it, since the loader never reads past that area.
int load_class(uint32_t n) {
    int k = 0;
    while ((uint64_t{1} << (k + 10)) - 6 < n) ++k;
    return k;
}

// Length byte of a long text of u units: the times (u + 1) can be halved while above 1024.
int text_class(uint32_t units) {
    int k = 0;
    for (uint64_t v = uint64_t{units} + 1; v > 1024; v /= 2) ++k;
    return k;
}

// Grows the value work string to hold n bytes.
int grow_comvst(int64_t n) {
    if (n > MAXVSTR) return err_tvl(31, "varext(length:%lld) > MAXVSTR (%d)",
                                    static_cast<long long>(n), MAXVSTR);
    if (Comvst.data == nullptr) {
        const int st = varinit2(0, &Comvst, std::max<int>(static_cast<int>(n), 4096));
        if (st < 0) return st;
    }
    Comvst.length = 0;
    Comvst.data[0] = 0;
    const int st = varext(&Comvst, static_cast<int>(n));
    return st < 0 ? st : 0;
}

// Reads u32 L and L UTF-8 bytes into the work string (room for L + extra bytes), then decodes
// them into the value's string; the value's type is left to the caller.
int read_text(int ids, const s_com* c, res_u* value, int extra) {
    unsigned char four[4];
    int st = read_ack(ids, c, four, 4);
    if (st < 0) return st;
    const uint32_t n = get_u32(four);
    if ((st = grow_comvst(int64_t{n} + extra)) < 0) return st;
    if ((st = read_ack(ids, c, Comvst.data, static_cast<int>(n))) < 0) return st;
    Comvst.data[n] = 0;
    if (value->vsu == nullptr &&
        (st = resultAllocateVsu(value, 255, "chaine variable, rv_ack")) < 0)
        return st;
    if ((st = resultReallocateVsu(value, static_cast<int>(n) + 1)) < 0) return st;
    st = utftoptu(value->vsu->items, Comvst.data, static_cast<int>(n) + 1);
    if (st < 0) return st;
    resultSynchronize(value);
    return 0;
}

// Writes the long form of a text or blob value: type, length class, u32 n and the n bytes.
int write_long_value(int ids, const s_com* c, uint8_t type, uint8_t length_class,
                     const unsigned char* data, uint32_t n) {
    unsigned char head[6];
    wire_out out = wire_writer(head, sizeof head);
    wire_put_u8(out, type);
    wire_put_u8(out, length_class);
    wire_put_u32(out, n);
    const int st = write_ack(ids, c, head, sizeof head);
    return st < 0 ? st : write_ack(ids, c, data, static_cast<int>(n));
}

int write_blob_value(int ids, const s_com* c, const res_u* value) {
    const uint32_t n = value->blob != nullptr ? get_u32(value->blob) : 0;
    if (n > static_cast<uint32_t>(INT32_MAX)) return frame_error(26, __LINE__, "wv_ack");
    const unsigned char* data = value->blob != nullptr ? value->blob + 4 : nullptr;
    return write_long_value(ids, c, TYPE_BLOB, static_cast<uint8_t>(blob_class(n)), data, n);
}

int write_text_value(int ids, const s_com* c, const res_u* value) {
    const varstu* s = value->vsu;
    const uint32_t units = s != nullptr && s->items != nullptr ? s->length : 0;
    std::string utf8(size_t{units} * 3 + 1, '\0');
    const int n = units > 0 ? stutoput(utf8.data(), s->items, static_cast<int>(utf8.size()), nullptr)
                            : 0;
    if (n < 0) return n;
    return write_long_value(ids, c, TYPE_CLOB, static_cast<uint8_t>(text_class(units)),
                            reinterpret_cast<const unsigned char*>(utf8.data()),
                            static_cast<uint32_t>(n));
}

}  // namespace

// --- Server side --------------------------------------------------------------------------------

int wc_ack(int ids, int status) {
    const s_com* c = frame_channel(ids, __LINE__, "wc_ack");
    if (c == nullptr) return NO_CHANNEL;
    const unsigned char byte = static_cast<unsigned char>(status);
    return write_ack(ids, c, &byte, 1);
}

int ws_ack(int ids, const char* text) {
    const s_com* c = frame_channel(ids, __LINE__, "ws_ack");
    if (c == nullptr) return NO_CHANNEL;
    const int n = text != nullptr ? static_cast<int>(strnlen(text, 255)) : 0;
    const unsigned char length = static_cast<unsigned char>(n);
    const int st = write_ack(ids, c, &length, 1);
    return st < 0 ? st : write_ack(ids, c, text, n);
}

int wl_ack(int ids, const void* data, int n) {
    const s_com* c = frame_channel(ids, __LINE__, "wl_ack");
    if (c == nullptr) return NO_CHANNEL;
    return write_ack(ids, c, data, n);
}

int wb_ack(int ids, const void* data, int n) {
    const s_com* c = frame_channel(ids, __LINE__, "wb_ack");
    if (c == nullptr) return NO_CHANNEL;
    unsigned char head[5];
    wire_out out = wire_writer(head, sizeof head);
    wire_put_u8(out, n > 0 ? 0 : static_cast<uint8_t>(n));
    if (n >= 0) wire_put_u32(out, static_cast<uint32_t>(n));
    const int st = write_ack(ids, c, head, static_cast<int>(out.cur - head));
    return st < 0 || n <= 0 ? st : write_ack(ids, c, data, n);
}

int wv_ack(int ids, res_u* value) {
    const s_com* c = frame_channel(ids, __LINE__, "wv_ack");
    if (c == nullptr) return NO_CHANNEL;
    // A blob always travels as count and bytes, which is what the readers expect.
    if (value->type == TYP_BLBFILE) return write_blob_value(ids, c, value);
    unsigned char record[ACK_VALUE_MAX];
    const int n = rs2akp(record, sizeof record, value, VAD_UTF8);
    if (n > 0) return write_ack(ids, c, record, n);
    if (n < 0) return n;
    // Too long for a typed value record: a text goes in its long form; nothing else can.
    if (value->type == TYP_CLBFILE) return write_text_value(ids, c, value);
    return err_tvl(26, "wv_ack type:%d does not fit %d bytes", value->type, ACK_VALUE_MAX);
}

// --- Client side --------------------------------------------------------------------------------

int rc_ack(int ids, unsigned char* status) {
    int st;
    const s_com* c = reader_channel(ids, __LINE__, "rc_ack", &st);
    if (c == nullptr) return st;
    st = read_ack(ids, c, status, 1);
    if (st == 0 && frame_ui_trace(ids)) tvl::log::trace(UI, "rc_ack:%x", *status);
    return st;
}

int rl_ack(int ids, void* buffer, int n) {
    int st;
    const s_com* c = reader_channel(ids, __LINE__, "rl_ack", &st);
    if (c == nullptr) return st;
    return read_ack(ids, c, buffer, n);
}

int rs_ack(int ids, char* text) {
    text[0] = 0;
    const s_com* c = frame_channel(ids, __LINE__, "rs_ack");
    if (c == nullptr) return NO_CHANNEL;
    unsigned char length;
    int st = read_ack(ids, c, &length, 1);
    if (st < 0) return st;
    st = read_ack(ids, c, text, length);
    text[st == 0 ? length : 0] = 0;
    if (frame_ui_trace(ids)) {
        tvl::log::trace(UI, "Read Ack string from client");
        tvl::log::dump(UI, bytes_of(text, st == 0 ? length : 0));
        tvl::log::trace(UI, "End Ack");
    }
    return st;
}

int rb_ack(int ids, void* buffer, int size) { return rb_ack_length(ids, buffer, size, nullptr); }

int rb_ack_length(int ids, void* buffer, int size, uint32_t* length) {
    if (length != nullptr) *length = 0;
    int st;
    const s_com* c = reader_channel(ids, __LINE__, "rb_ack", &st);
    if (c == nullptr) return st;
    const bool traced = frame_ui_trace(ids);
    if (traced) tvl::log::trace(UI, "Read Ack buf from client");
    unsigned char marker;
    if ((st = read_ack(ids, c, &marker, 1)) < 0) return st;
    if (traced) tvl::log::dump(UI, bytes_of(&marker, 1));
    if (marker != 0) return static_cast<signed char>(marker);

    unsigned char four[4];
    if ((st = read_ack(ids, c, four, 4)) < 0) return st;
    const uint32_t n = get_u32(four);
    if (length != nullptr) *length = n;
    // Pieces of at most `size` bytes, each from the start of the buffer; with no room at all
    // the data is only drained.
    if (size <= 0) {
        const int ahead = c->com_ackin == c->com_reqin ? take_request_input(ids, nullptr, n) : 0;
        if ((st = frame_drain(c, c->com_ackin, n - ahead)) < 0) return st;
        if (n > 0) comtec(ids, static_cast<int>(std::min<uint32_t>(n, INT32_MAX)), false);
    }
    for (uint32_t left = size > 0 ? n : 0; left > 0;) {
        const int piece = static_cast<int>(std::min<uint32_t>(left, static_cast<uint32_t>(size)));
        if ((st = read_ack(ids, c, buffer, piece)) < 0) return st;
        if (traced) tvl::log::dump(UI, bytes_of(buffer, piece));
        left -= static_cast<uint32_t>(piece);
    }
    if (traced) tvl::log::trace(UI, "End Ack");
    if (n > static_cast<uint32_t>(std::max(size, 0))) return frame_error(50, __LINE__, "rb_ack");
    return static_cast<int>(n);
}

int rv_ack_blob(int ids, res_u* value) {
    int st;
    const s_com* c = reader_channel(ids, __LINE__, "rv_ack_blob", &st);
    if (c == nullptr) return st;
    const bool traced = frame_ui_trace(ids);
    if (traced) tvl::log::trace(UI, "Read Ack ack blob from client");
    unsigned char head[2];
    if ((st = read_ack(ids, c, head, 2)) < 0) return st;
    if (traced) tvl::log::dump(UI, bytes_of(head, 2));
    const uint8_t t = head[0];
    if (t == 0) return 0;
    const unsigned code = t + 256u;

    if (t == TYPE_CLOB) {
        if ((st = read_text(ids, c, value, 6)) < 0) return st;
        value->type = TYP_CLBFILE;
        if (traced) tvl::log::dump(UI, bytes_of(Comvst.data, static_cast<int>(strlen(Comvst.data))));
    } else if (t == TYPE_BLOB) {
        unsigned char four[4];
        if ((st = read_ack(ids, c, four, 4)) < 0) return st;
        const uint32_t n = get_u32(four);
        if ((st = grow_comvst(int64_t{n} + 6)) < 0) return st;
        auto prefixed = reinterpret_cast<unsigned char*>(Comvst.data);
        if ((st = read_ack(ids, c, prefixed + 6, static_cast<int>(n))) < 0) return st;
        wire_out out = wire_writer(prefixed, 6);
        wire_put_u32(out, n);
        wire_put_u16(out, 0);
        if (traced) tvl::log::dump(UI, bytes_of(prefixed, static_cast<int>(n) + 6));
        if ((st = vad2rs(value, prefixed, 0, TYP_BLBFILE, load_class(n), 0)) < 0) return st;
    } else {
        unsigned char stored[ACK_VALUE_MAX];
        const int n = noct(code, head[1]);
        if (n > static_cast<int>(sizeof stored)) return frame_error(26, __LINE__, "rv_ack_blob");
        if ((st = read_ack(ids, c, stored, n)) < 0) return st;
        if (traced) tvl::log::dump(UI, bytes_of(stored, n));
        if ((st = vad2rs(value, stored, 0, code, head[1], 0)) < 0) return st;
    }
    if (traced) tvl::log::trace(UI, "End Ack");
    return value->type;
}

int clientReadValue(int ids, res_u* value) {
    tvl::log::trace(GENERAL, "clientReadValue(%i)", ids);
    int st;
    const s_com* c = reader_channel(ids, __LINE__, "clientReadValue", &st);
    if (c == nullptr) return st;
    try {
        unsigned char head[2];
        if ((st = read_ack(ids, c, head, 2)) < 0) return st;
        tvl::log::trace(GENERAL, "clientReadValue(%i) type:%i length:%i", ids, head[0], head[1]);
        const uint8_t t = head[0];
        // Type byte 0: the client left no value; the caller's value stays as it was.
        if (t == 0) return 0;
        const unsigned code = t + 256u;
        if (t == TYPE_CLOB) {
            st = read_text(ids, c, value, 4);
        } else if (t == TYPE_BLOB) {
            unsigned char four[4];
            if ((st = read_ack(ids, c, four, 4)) < 0) return st;
            const uint32_t n = get_u32(four);
            if ((st = grow_comvst(int64_t{n} + 4)) < 0) return st;
            if ((st = read_ack(ids, c, Comvst.data, static_cast<int>(n))) < 0) return st;
            if (value->res_group == 0 || tvg_if(value->res_group) == 0) {
                value->res_group =
                    tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "result blob/rv_ack");
                if (value->res_group == 0) return memoryStatus();
                value->blob = nullptr;
                // The inline string names res_group as its owner: it must not grow there.
                if (value->vsu == &value->vsu_inline) value->vsu = nullptr;
            }
            const size_t need = size_t{n} + 4;
            void* blob = value->blob == nullptr ? tvg_malloc(value->res_group, need)
                                                : tvg_realloc(value->res_group, value->blob, need);
            if (blob == nullptr) return memoryStatus();
            value->blob = static_cast<unsigned char*>(blob);
            wire_out out = wire_writer(value->blob, need);
            wire_put_u32(out, n);
            wire_put(out, Comvst.data, n);
        } else {
            unsigned char stored[ACK_VALUE_MAX];
            const int n = noct(code, head[1]);
            if (n > static_cast<int>(sizeof stored))
                return frame_error(26, __LINE__, "clientReadValue");
            if ((st = read_ack(ids, c, stored, n)) < 0) return st;
            st = vad2rs(value, stored, 0, code, head[1], 0);
            if (st == -10 && n == 0) {
                tvl::log::trace(GENERAL, "clientReadValue unexpected type:%i", code);
                tvl::log::dump(GENERAL, bytes_of(head, 2));
            }
        }
    } catch (const std::bad_alloc&) {
        return memoryStatus();
    } catch (const std::exception& e) {
        tvl::log::trace(GENERAL, "Exception '%s' raised in function %s (line %d)", e.what(),
                        "clientReadValue", __LINE__);
    }
    st = std::min(st, 0);
    tvl::log::trace(GENERAL, "clientReadValue(%i) st:%i type:%i", ids, st, value->type);
    return st;
}
