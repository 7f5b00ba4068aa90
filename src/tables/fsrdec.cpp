// Decoders of the table-server requests: each reads its fields from the request body (and what
// follows the frame on the channel), calls the driver's operation and writes the reply. Fields
// that are cut short or out of bounds refuse the request with error 26 and drop the rest of the
// frame; blocks announced after the frame are read even then, so that the next frame is read
// where the client put it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/encodings.h"
#include "store/grctx.h"
#include "tables/fsrack.h"
#include "tables/fsrdisp.h"
#include "tables/mirrored.h"

namespace {

// Memory category of a table's group.
constexpr uint8_t TABLE_CATEGORY = 3;
// Bytes of SQL text per piece once in UTF-16, and the longest piece on the wire.
constexpr int SQL_PIECE_BYTES = 510;
constexpr int SQL_PIECE_WIRE_MAX = 765;
// Types of the large-object columns.
constexpr int TYPE_CLOB = 380;
constexpr int TYPE_BLOB = 381;

template <typename F>
F call(afd_fn handler) {
    return reinterpret_cast<F>(handler);
}

using fsr_reply::ack;
using fsr_reply::ack_with;
using fsr_reply::internal;
using fsr_reply::put_u16;
using fsr_reply::put_u32;
using fsr_reply::read_after;
using fsr_reply::refuse_fields;

void put_short_string(std::vector<unsigned char>& v, const char* text) {
    const size_t n = strnlen(text, 255);
    v.push_back(static_cast<unsigned char>(n));
    v.insert(v.end(), text, text + n);
}

// The body from the cursor on.
wire_in body() { return wire_body_reader(Prq, static_cast<size_t>(Frq - Prq)); }

// A group freed when the scope ends unless it was handed on.
struct group_owner {
    uint32_t id = 0;
    ~group_owner() {
        if (id != 0) tvg_free(id);
    }
    uint32_t release() { return std::exchange(id, 0); }
};

int memory_status() { return Vstat1 != 0 ? -std::abs(Vstat1) : -31; }

// --- SQL text --------------------------------------------------------------------------------

// Reads the piece count and the pieces of an SQL request into a group of its own named after the
// decoder: the text, or null with *status set.
char16_t* read_sql(group_owner& group, const char* name, int* count, int* status) {
    unsigned char head[2];
    *status = read_after(head, sizeof head);
    if (*status < 0) return nullptr;
    *count = head[0] << 8 | head[1];
    group.id = tvg_get(nullptr, nullptr, TABLE_CATEGORY, name);
    auto* text = group.id != 0 ? static_cast<char16_t*>(tvg_malloc(
                                     group.id, static_cast<size_t>(*count) * SQL_PIECE_BYTES + 2))
                               : nullptr;
    if (text == nullptr) {
        *status = err_tvl(static_cast<int16_t>(-memory_status()), "SQL query allocation");
        rd_qry(*count, nullptr);
        return nullptr;
    }
    *status = rd_qry(*count, text);
    return *status < 0 ? nullptr : text;
}

// --- Open --------------------------------------------------------------------------------------

// Reads the column and key entries and the SQL text of an open into the group of the open
// record; *unread counts the entry bytes not yet taken off the channel, *sql_pending tells
// whether the SQL text is still there.
int load_open(const fsw_open& o, s_opf* f, size_t* unread, bool* sql_pending) {
    f->group = tvg_get(nullptr, nullptr, TABLE_CATEGORY, o.name);
    if (f->group == 0) return memory_status();
    const size_t column_bytes = size_t{o.columns} * FSW_COLUMN_SIZE;
    const size_t key_bytes = size_t{o.keys} * FSW_KEY_SIZE;
    f->column = static_cast<fsw_column*>(tvg_malloc(f->group, sizeof(fsw_column) * (o.columns + 1u)));
    f->key = static_cast<fsw_key*>(tvg_malloc(f->group, sizeof(fsw_key) * (o.keys + 1u)));
    auto* raw = static_cast<unsigned char*>(tvg_malloc(f->group, std::max(column_bytes, key_bytes) + 1));
    if (f->column == nullptr || f->key == nullptr || raw == nullptr) return memory_status();

    int st = read_after(raw, column_bytes);
    if (st < 0) return st;
    *unread -= column_bytes;
    wire_in in = wire_reader(raw, column_bytes);
    for (int i = 0; i < o.columns; ++i) {
        fsw_get_column(in, &f->column[i]);
        if (f->column[i].type == TYPE_CLOB || f->column[i].type == TYPE_BLOB) f->large_objects = true;
    }
    st = read_after(raw, key_bytes);
    if (st < 0) return st;
    *unread -= key_bytes;
    in = wire_reader(raw, key_bytes);
    for (int i = 0; i < o.keys; ++i)
        if (!fsw_get_key(in, &f->key[i])) st = internal(26, __LINE__, "fsr_op");
    if (o.mode & 0x10) {
        unsigned char head[2];
        if (const int rs = read_after(head, sizeof head); rs < 0) return rs;
        *sql_pending = false;
        const int count = head[0] << 8 | head[1];
        f->sql = static_cast<char16_t*>(tvg_malloc(f->group, size_t(count) * SQL_PIECE_BYTES + 2));
        const int rs = rd_qry(count, f->sql);
        if (f->sql == nullptr && st == 0) st = memory_status();
        if (rs < 0 && st == 0) st = rs;
    }
    return st;
}

}  // namespace

int rd_qry(int pieces, char16_t* text) {
    int units = 0;
    // A piece that is no UTF-8 or too long (its error): the rest is read, not converted.
    int malformed = 0;
    for (int i = 0; i < pieces; ++i) {
        unsigned char head[4];
        int st = read_after(head, sizeof head);
        const int m = head[0] << 8 | head[1];
        const int k = head[2] << 8 | head[3];
        if (st >= 0 && (m < 2 || m - 2 > SQL_PIECE_WIRE_MAX)) {
            // Its bytes are dropped, so that the next piece and frame are read where the client
            // put them.
            if (m > 2) st = read_after(nullptr, static_cast<size_t>(m - 2));
            if (st >= 0 && malformed == 0) malformed = internal(26, __LINE__, "rd_qry");
            if (st >= 0) continue;
        }
        char bytes[SQL_PIECE_WIRE_MAX + 1] = {};
        if (st >= 0) st = read_after(bytes, static_cast<size_t>(m - 2));
        if (st < 0) {
            tvl::log::trace(tvl::log::TIMING, "rl_req returned:%i", st);
            return st;
        }
        if (text == nullptr || malformed < 0) continue;
        const int n = utftoptu(text + units, bytes, std::clamp(k, 0, SQL_PIECE_BYTES / 2) + 1);
        if (n < 0) {
            malformed = n;
            continue;
        }
        if (tvl::log::enabled(tvl::log::GENERAL))
            tvl::log::trace(tvl::log::GENERAL, "rd_qry %i/%i:%s", i + 1, pieces, bytes);
        units += n;
    }
    if (text != nullptr) text[units] = 0;
    if (malformed < 0) return malformed;
    tvl::log::trace(tvl::log::TIMING, "rd_qry off:%i", units);
    return units;
}

int fsr_version(int, int, afd_fn) {
    wire_in in = body();
    uint32_t proposed;
    if (!wire_get_u32(in, &proposed)) return refuse_fields(in, __LINE__, "fsr_version");
    Prq = in.cur;
    const int kept = static_cast<int>(std::min<uint32_t>(proposed, FSR_VERSION));
    std::vector<unsigned char> reply;
    put_u32(reply, FSR_VERSION);
    ack_with(0, reply);
    setProtocolVersion(Iak, kept);
    sethdvcom(Iak, kept);
    Nutmsk = kept > 10 ? 1023 : 255;
    return 0;
}

int fsr_st(int nob, int, afd_fn handler) {
    wire_in in = body();
    uint8_t a;
    uint32_t b;
    char s[FSW_TEXT];
    if (!(wire_get_u8(in, &a) && wire_get_u32(in, &b) && fsw_get_str(in, s)))
        return refuse_fields(in, __LINE__, "fsr_st");
    Prq = in.cur;
    const int r = call<fsr_h_st>(handler)(nob, a, static_cast<int32_t>(b), s);
    ack(r);
    return r;
}

namespace {

// Two strings of at most `bound` bytes each, then op(handle, s1, s2) and its status.
int two_strings(int nob, afd_fn handler, int bound, int line, const char* name) {
    wire_in in = body();
    char s1[FSW_TEXT];
    char s2[FSW_TEXT];
    if (!(fsw_get_str(in, s1, bound) && fsw_get_str(in, s2, bound))) return refuse_fields(in, line, name);
    Prq = in.cur;
    const int r = call<fsr_h_xs>(handler)(nob, s1, s2);
    ack(r);
    return r;
}

}  // namespace

int fsr_xs(int nob, int, afd_fn handler) { return two_strings(nob, handler, 127, __LINE__, "fsr_xs"); }

int fsr_ss(int nob, int, afd_fn handler) {
    return two_strings(nob, handler, FSW_STR_MAX, __LINE__, "fsr_ss");
}

int fsr_id(int, int, afd_fn handler) {
    wire_in in = body();
    char s[FSW_TEXT];
    if (!fsw_get_str(in, s)) return refuse_fields(in, __LINE__, "fsr_id");
    Prq = in.cur;
    char text1[FSW_TEXT] = {};
    char text2[FSW_TEXT] = {};
    const int r = call<fsr_h_id>(handler)(s, text1, text2);
    std::vector<unsigned char> result;
    if (r >= 0) {
        put_short_string(result, text1);
        put_short_string(result, text2);
    }
    ack_with(r, result);
    return r;
}

int fsr_sq(int nob, int, afd_fn handler) {
    wire_in in = body();
    uint32_t kind;
    if (!wire_get_u32(in, &kind)) return refuse_fields(in, __LINE__, "fsr_sq");
    Prq = in.cur;
    const char* text = nullptr;
    int32_t length = 0;
    const int r = call<fsr_h_sq>(handler)(nob, static_cast<int32_t>(kind), &text, &length);
    std::vector<unsigned char> result;
    if (r >= 0) {
        const uint32_t n = text != nullptr && length > 0 ? static_cast<uint32_t>(length) : 0;
        put_u32(result, static_cast<uint32_t>(Lrq));
        put_u32(result, static_cast<uint32_t>(Trq));
        put_u32(result, n);
        if (n > 0) result.insert(result.end(), text, text + n);
    }
    ack_with(r, result);
    return r;
}

int fsr_op(int, int, afd_fn handler) {
    const int version = getProtocolVersion(Iak);
    wire_in in = body();
    fsw_open o;
    if (!fsw_get_open(in, &o, version)) return refuse_fields(in, __LINE__, "fsr_op");
    Prq = in.cur;
    if (o.marker == 1 || o.marker == 2) {
        fDBIDENT3 = o.marker == 2 ? 1 : 0;
        tvl::log::trace(tvl::log::GENERAL, o.marker == 2 ? "fsr_op %s DBIDENT3_PRESENT" : "fsr_op %s DBIDENT3_ABSENT",
                        o.name);
    }
    s_opf open{};
    std::memcpy(open.name, o.name, sizeof open.name);
    std::memcpy(open.abbreviation, o.abbreviation, sizeof open.abbreviation);
    std::memcpy(open.physical, o.physical, sizeof open.physical);
    open.columns = o.columns;
    open.keys = o.keys;
    open.mode = o.mode;
    open.record_length = o.record_length;
    size_t unread = size_t{o.columns} * FSW_COLUMN_SIZE + size_t{o.keys} * FSW_KEY_SIZE;
    // A table type whose driver has no open answers an error, never a table number 0 that the
    // client would then address as the server itself.
    bool sql_pending = (o.mode & 0x10) != 0;
    int st = handler == fsr_f0(2) ? internal(4, __LINE__, "fsr_op")
                                            : load_open(o, &open, &unread, &sql_pending);
    group_owner group{open.group};
    if (st < 0) {
        if (read_after(nullptr, unread) >= 0 && sql_pending) {
            unsigned char head[2];
            if (read_after(head, sizeof head) >= 0) rd_qry(head[0] << 8 | head[1], nullptr);
        }
        ack(st);
        return st;
    }
    const int r = call<fsr_h_op>(handler)(&open);
    if (r < 0) {
        ack(r);
        return r;
    }
    group.release();
    std::vector<unsigned char> result;
    if (version >= 11)
        put_u16(result, static_cast<uint32_t>(r));
    else
        result.push_back(static_cast<unsigned char>(r));
    ack_with(0, result);
    return r;
}

int fsr_es(int, int, afd_fn handler) {
    group_owner group;
    int count = 0;
    int st = 0;
    char16_t* text = read_sql(group, "fsr_es", &count, &st);
    if (text != nullptr && count == 0) st = err_tvl(26, "0 sized SQL query");
    tvl::log::trace(tvl::log::TIMING, "fsr_es nbq:%i siq:%i", count, count * SQL_PIECE_BYTES);
    if (st < 0 || count == 0) {
        ack(st);
        return st;
    }
    int32_t rows = 0;
    const int r = call<fsr_h_es>(handler)(group.id, text, &rows);
    std::vector<unsigned char> result;
    // Clients below version 7 do not read the count.
    if (r >= 0 && getProtocolVersion(Iak) >= 7) put_u32(result, static_cast<uint32_t>(rows));
    ack_with(r, result);
    return r;
}

int fsr_as(int, int, afd_fn handler) {
    group_owner group;
    int count = 0;
    int st = 0;
    char16_t* text = read_sql(group, "fsr_as", &count, &st);
    if (text == nullptr) {
        ack(st);
        return st;
    }
    uint16_t* list = nullptr;
    const int r = call<fsr_h_as>(handler)(group.id, text, &list);
    std::vector<unsigned char> result;
    if (r >= 0) {
        const int n = list != nullptr ? std::min(r, 0xFFFF) : 0;
        put_u16(result, static_cast<uint32_t>(n));
        for (int i = 0; i < n; ++i) put_u16(result, list[i]);
    }
    ack_with(r, result);
    return r;
}
