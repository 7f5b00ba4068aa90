#include "ui/dataentry.h"

#include <algorithm>
#include <cstring>

#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/signal.h"
#include "ui/lgtrace.h"
#include "ui/sapvars.h"
#include "ui/wsops.h"
#include "values/layout.h"
#include "values/result.h"

namespace {

using tvl::log::GENERAL;
using tvl::log::UI;

// A failed read of the answer: the error under the exchange's own name.
int read_failure(int st, int line) {
    return err_tvl(static_cast<int16_t>(-st), "%s:%d.%s", "src/iocinp", line, "clientDataEntry");
}

// What the context block before an acknowledgement left: how many values it held (an empty value
// is not held), and the four value bytes of the first one held.
struct context_block {
    int held = 0;
    unsigned char first[4] = {};
};

// Reads the context block: count byte, then the typed values. Integer values go into ctxinfo by
// position. 0, or the failure after the session-end signal.
int read_context(context_block* block) {
    unsigned char count = 0;
    int st = rl_ack(Tcomid, &count, 1);
    if (st < 0) return read_failure(st, __LINE__);
    for (int i = 0; i < count; ++i) {
        tvl::result value{};
        st = clientReadValue(Tcomid, reinterpret_cast<res_u*>(&value));
        if (st < 0) {
            tvl::log::trace(GENERAL, "clientDataEntry: unexpected value:%s",
                            lgGetTxtFromAckCode(ACK_TERM));
            sisignal(0);
            value.releaseGroup();
            return read_failure(st, __LINE__);
        }
        if (value.type == TYP_INTEGER && i < CTXINFO_COUNT)
            ctxinfo[i] = static_cast<int16_t>(value.int_val);
        if (value.type != TYP_NONE && block->held++ == 0) {
            unsigned char record[ACK_VALUE_MAX];
            if (rs2akp(record, sizeof record, reinterpret_cast<res_u*>(&value), 0) >= 6)
                std::memcpy(block->first, record + 2, sizeof block->first);
        }
        value.releaseGroup();
    }
    return 0;
}

// Reads the acknowledgement: its length (one byte up to protocol version 1, else u16), then the
// bytes, of which at most ACK_MAX are kept; the rest is read and dropped. The kept length.
int read_acknowledgement(unsigned char* ack, int version) {
    unsigned char head[2] = {};
    const int width = version <= 1 ? 1 : 2;
    int st = rl_ack(Tcomid, head, width);
    if (st < 0) return read_failure(st, __LINE__);
    const int length = width == 1 ? head[0] : (head[0] << 8) | head[1];
    const int kept = std::min(length, ACK_MAX);
    if (kept > 0 && (st = rl_ack(Tcomid, ack, kept)) < 0) return read_failure(st, __LINE__);
    for (int left = length - kept; left > 0;) {
        unsigned char drop[256];
        const int n = std::min(left, static_cast<int>(sizeof drop));
        if ((st = rl_ack(Tcomid, drop, n)) < 0) return read_failure(st, __LINE__);
        left -= n;
    }
    return kept;
}

struct payload {
    const unsigned char* value = nullptr;
    int value_length = 0;
};

// Fills the identity from the payload and finds the value text in it.
payload parse_payload(const unsigned char* p, int n, int version, s_mis* field) {
    payload out;
    if (version >= 2) {
        if (n >= 6) {
            std::memcpy(field->text, p, 4);
            field->line = static_cast<uint16_t>((p[4] << 8) | p[5]);
            out.value = p + 6;
            out.value_length = n - 6;
        } else {
            out.value = p;
            out.value_length = n;
        }
        return out;
    }
    // Up to version 1: the identity as big-endian UTF-16 up to a zero unit, of which the first
    // 13 characters are kept; a payload without the zero unit holds no value.
    int at = 0;
    int chars = 0;
    bool ended = false;
    while (at + 1 < n) {
        const int unit = (p[at] << 8) | p[at + 1];
        at += 2;
        if (unit == 0) {
            ended = true;
            break;
        }
        if (chars < static_cast<int>(sizeof field->text) - 1) field->text[chars++] = static_cast<char>(unit);
    }
    if (!ended) return out;
    const int rest = n - at;
    if (rest == 4) {
        field->line = static_cast<uint16_t>((p[at] << 8) | p[at + 1]);
        field->column = static_cast<uint16_t>((p[at + 2] << 8) | p[at + 3]);
    } else {
        out.value = p + at;
        out.value_length = rest;
    }
    return out;
}

// The result buffer: u16 length, then the value text; a value that does not fit is not claimed.
// An empty or unfitting value gives way to a single context value's four bytes.
void fill_result(unsigned char* result, int size, const payload& value, const context_block& block) {
    if (size < 2) return;
    const int free = size - 2;
    const bool fits = value.value_length > 0 && value.value_length <= free;
    const int length = fits ? value.value_length : 0;
    result[0] = static_cast<unsigned char>(length >> 8);
    result[1] = static_cast<unsigned char>(length);
    if (fits) {
        std::memcpy(result + 2, value.value, static_cast<size_t>(length));
        return;
    }
    if (block.held == 1 && free > 3) {
        result[0] = 0;
        result[1] = 4;
        std::memcpy(result + 2, block.first, sizeof block.first);
    }
}

}  // namespace

int gt_ack() {
    unsigned char status = 0;
    const int st = rc_ack(Tcomid, &status);
    if (st < 0) return err_tvl(static_cast<int16_t>(-st), "%s:%d.%s", "src/iocom", __LINE__, "gt_ack");
    return static_cast<signed char>(status);
}

int clientDataEntry(const unsigned char* request, int length, res_u* value, s_mis* field,
                    unsigned char* result, int size) {
    const int window = static_cast<signed char>(field->text[0]);
    if (result != nullptr && size > 0) std::memset(result, 0, static_cast<size_t>(size));
    tvl::log::trace(UI, "clientDataEntry");
    const int version = getProtocolVersion(Tcomid);
    // A caller that wants no value still has the client's value read past.
    tvl::result unused{};
    if (value == nullptr) value = reinterpret_cast<res_u*>(&unused);
    struct release {
        tvl::result& r;
        ~release() { r.releaseGroup(); }
    } released{unused};
    for (;;) {
        if (length > 0) {
            const int st = snd_rq(Tcomid, window, request, length);
            if (st < 0) return st;
        }
        int st = clientReadValue(Tcomid, value);
        if (st < 0) return read_failure(st, __LINE__);
        context_block block;
        if (version > 64 && (st = read_context(&block)) < 0) return st;

        unsigned char ack[ACK_MAX + 1] = {};
        const int n = read_acknowledgement(ack, version);
        if (n < 0) return n;
        if (n < 2) return err_tvl(26, "%s:%d.%s", "src/iocinp", __LINE__, "clientDataEntry");
        const int word = (ack[0] << 8) | ack[1];
        int code = static_cast<int16_t>(word);
        if (code >= ACK_BUTTON) code -= ACK_BUTTON;
        tvl::log::trace(UI, "clientDataEntry action=%s", lgGetTxtFromAckCode(code));

        std::memset(field, 0, sizeof *field);
        const unsigned char* body = ack + 2;
        const int body_length = n - 2;
        bool ending = false;
        if (code == ACK_CALL || code == ACK_FUNC) {
            // The text of the call starts after the six-byte identity.
            char* text = reinterpret_cast<char*>(ack) + std::min(n, 2 + 6);
            execws(code, text);
            if (body_length == 0) continue;
            code = ACK_CALL;
        } else {
            ending = code == ACK_HGUP || code == ACK_TERM;
        }
        const payload p =
            body_length > 0 ? parse_payload(body, body_length, version, field) : payload{};
        if (result != nullptr) fill_result(result, size, p, block);
        if (ending) {
            tvl::log::trace(GENERAL, "clientDataEntry: End of session:%s", lgGetTxtFromAckCode(code));
            sisignal(0);
        }
        if (word >= 0x8000 || code == ACK_BCLE || code == ACK_CALL) continue;
        tvl::log::trace(UI, "clientDataEntry returns %s", lgGetTxtFromAckCode(code));
        return code;
    }
}
