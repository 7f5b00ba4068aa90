// Decoders of the requests that move records: read and open cursor, whose replies carry the
// records of the handles the operation names, and write and rewrite, whose record follows the
// frame into the handle's record buffer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "comm/automaton.h"
#include "comm/request.h"
#include "comm/transfer.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "tables/fsrack.h"
#include "tables/fsrdisp.h"
#include "tables/fsrhandle.h"
#include "tables/mirrored.h"

using namespace fsr_reply;

namespace {

template <typename F>
F call(afd_fn handler) {
    return reinterpret_cast<F>(handler);
}

constexpr uint64_t WHOLE_RECORD = ~uint64_t{0};

// Appends the bytes of one record transfer to the reply; a buffer in the extent form is written
// itself after what the reply holds so far. `length` is the listed length, at most the buffer's.
int put_record(std::vector<unsigned char>& reply, uint64_t id, int length, int version) {
    const int size = cbu_len(id);
    unsigned char* data = cbu_bu(id);
    if (size < 0 || data == nullptr) return internal(26, __LINE__, "fsr_rd");
    const int n = length > 0 ? std::min(length, size) : size;
    if (version < 7 || protocolCbuNoExtent(Iak, id) != 0) {
        reply.insert(reply.end(), data, data + n);
        return 0;
    }
    if (!reply.empty()) {
        const int st = wl_ack(Iak, reply.data(), static_cast<int>(reply.size()));
        reply.clear();
        if (st < 0) return st;
    }
    return ack_cbu(Iak, id, size - n);
}

// Writes the status byte of a read or cursor and the records of the handles in list: with
// sub-records, each handle's sub-record (its record buffer when the whole record stands for it,
// nothing when it has none), freed once sent; otherwise each record buffer with its listed length.
// Below version 7 the table's own record is followed by a u32 word.
int reply_records(int r, const int32_t* list, const int32_t* lengths, bool sub) {
    const int version = getProtocolVersion(Iak);
    // Kept from one reply to the next: a read allocates nothing for its reply.
    thread_local std::vector<unsigned char> reply;
    reply.assign(1, status_byte(r));
    int st = 0;
    if (r >= 0 && list[0] > 0) {
        for (int i = 0; i < FSR_CHAIN && list[i] > 0 && st >= 0; ++i) {
            s_fsr* h = fsr_handle(list[i]);
            if (h == nullptr) break;
            if (!sub || h->subrecord == WHOLE_RECORD) {
                st = put_record(reply, h->record, lengths[i], version);
            } else if (h->subrecord != 0) {
                st = put_record(reply, h->subrecord, 0, version);
                cbu_free(h->subrecord);
                h->subrecord = 0;
            }
            if (i == 0 && version < 7) put_u32(reply, 0);
        }
    }
    if (st >= 0 && !reply.empty()) st = wl_ack(Iak, reply.data(), static_cast<int>(reply.size()));
    Lrq = -1;
    return st;
}

// Whether the reply of a read through link context `link` carries sub-records.
bool read_uses_subrecords(int nob, int link, int mode) {
    const s_fsr* h = fsr_handle(nob);
    if (h == nullptr || h->links[link].head == 0) return false;
    return (mode & 0x10) != 0 || h->links[link].option != 0;
}

}  // namespace

int fsr_rd(int nob, int, afd_fn handler) {
    const int version = getProtocolVersion(Iak);
    wire_in in = wire_body_reader(Prq, static_cast<size_t>(Frq - Prq));
    fsw_read rq;
    if (!fsw_get_read(in, &rq, version)) {
        Lrq = -1;
        return refuse_fields(in, __LINE__, "fsr_rd");
    }
    Prq = in.cur;
    if (version >= 20) tvlsqlfast = static_cast<int32_t>(rq.fast);
    unsigned char key[FSW_KEY_MAX] = {};
    std::memcpy(key, rq.value.bytes, rq.value.length);
    int32_t list[FSR_CHAIN + 1] = {};
    int32_t lengths[FSR_CHAIN] = {};
    const bool sub = read_uses_subrecords(nob, rq.link, rq.mode);
    const int r = call<fsr_h_rd>(handler)(nob, rq.hint_kind << 8 | rq.key, rq.hint_table, rq.parts,
                                          rq.mode, rq.value.length > 0 ? key : nullptr, list,
                                          rq.link, rq.tick, lengths, rq.trace);
    reply_records(r, list, lengths, sub);
    return r;
}

int fsr_of(int nob, int, afd_fn handler) {
    const int version = getProtocolVersion(Iak);
    wire_in in = wire_body_reader(Prq, static_cast<size_t>(Frq - Prq));
    fsw_cursor rq;
    if (!fsw_get_cursor(in, &rq, version)) {
        Lrq = -1;
        return refuse_fields(in, __LINE__, "fsr_of");
    }
    Prq = in.cur;
    if (version >= 20) tvlsqlfast = static_cast<int32_t>(rq.fast);
    unsigned char low[FSW_KEY_MAX] = {};
    unsigned char high[FSW_KEY_MAX] = {};
    std::memcpy(low, rq.low.bytes, rq.low.length);
    std::memcpy(high, rq.high.bytes, rq.high.length);
    int32_t list[FSR_CHAIN + 1] = {};
    int32_t lengths[FSR_CHAIN] = {};
    const s_fsr* h = fsr_handle(nob);
    const bool sub = h != nullptr && h->links[rq.link].head != 0;
    const int r = call<fsr_h_of>(handler)(nob, rq.hint_kind << 8 | rq.key, rq.hint_table, rq.parts,
                                          low, high, rq.mode, rq.link, list, rq.option, lengths,
                                          rq.trace);
    reply_records(r, list, lengths, sub);
    return r;
}

namespace {

// Reads the record that follows a write or rewrite into the handle's record buffer: before
// version 7 a raw block of the record's length, as the client sends it, from version 7 an
// instance-buffer transfer. Without a handle the record has nowhere to go and its length is
// unknown: error 20.
int read_record(int nob, const char* function) {
    s_fsr* h = fsr_is(nob) ? Tfs[nob] : nullptr;
    if (h == nullptr || h->record == 0) return internal(20, __LINE__, function);
    if (getProtocolVersion(Iak) >= 7) return read_cbu(Iak, h->record);
    const int n = cbu_len(h->record);
    unsigned char* data = cbu_bu(h->record);
    if (n < 0 || data == nullptr) return internal(26, __LINE__, function);
    return rl_req(Iak, data, n);
}

}  // namespace

int fsr_wr(int nob, int, afd_fn handler) {
    const int version = getProtocolVersion(Iak);
    wire_in in = wire_body_reader(Prq, static_cast<size_t>(Frq - Prq));
    // An option byte left out at the end of the frame reads as 0.
    uint8_t option = 0;
    if (version >= 10) wire_get_u8(in, &option);
    Prq = in.cur;
    int r = read_record(nob, "fsr_wr");
    if (r >= 0) r = call<fsr_h_wr>(handler)(nob, option);
    ack(r);
    return r;
}

int fsr_rw(int nob, int, afd_fn handler) {
    int r = read_record(nob, "fsr_rw");
    if (r >= 0) r = call<fsr_h_rw>(handler)(nob);
    ack(r);
    return r;
}
