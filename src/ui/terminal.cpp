#include "ui/terminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "comm/request.h"
#include "comm/wire.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/signal.h"
#include "foundation/utf.h"
#include "ui/ceputi.h"
#include "ui/dataentry.h"
#include "ui/request_body.h"
#include "ui/uireq.h"
#include "ui/window.h"
#include "values/convert.h"
#include "values/result.h"

namespace {

using tvl::log::GENERAL;
using tvl::log::UI;

// The byte that asks the old clients' edit request for a line edit.
constexpr int EDIT_LINE = 4;
// Bytes of the answer buffer of the line edit's exchange.
constexpr int EDIT_ANSWER_SIZE = 256;
// Most values an answer can announce: 255 blocks of four.
constexpr int ANSWER_VALUES_MAX = 255 * 4;

int send(int window, const request_body& body) {
    return snd_rq(Tcomid, window, body.data, body.length);
}

// The text of the value the client left, whatever type it came as.
int value_text(res_u* value, char* text) {
    if (value->type != TYP_CLBFILE) {
        const int st = rsconv(value, TYP_CLBFILE);
        if (st < 0) return st;
    }
    const int st = restostr(text, EDIT_TEXT_SIZE, value);
    return st < 0 ? st : 0;
}

}  // namespace

int ridint() {
    request_body body;
    body.byte(RQ_TERMINAL);
    body.byte(TM_INTERRUPT);
    const int st = send(0, body);
    if (st < 0) return st;
    return gt_ack();
}

int editmode(int mode, char* text) {
    const int code = mode & 0xFF;
    request_body body;
    if (getProtocolVersion(Tcomid) >= 2) {
        body.byte(RQ_TERMINAL);
        body.byte(TM_EDIT);
        body.byte(code);
    } else {
        body.byte(RQ_SCREEN);
        body.byte(SC_EDIT);
        body.byte(EDIT_LINE);
    }
    // The caller's text is UTF-8 (or 8-bit); the bound counts the string's terminator.
    body.string16(convert::utf8::utf16_or_8bit(text).c_str(), EDIT_TEXT_SENT_MAX + 5);
    s_mis field{};
    field.text[0] = static_cast<char>(code);
    tvl::result value{};
    value.type = TYP_CLBFILE;
    unsigned char answer[EDIT_ANSWER_SIZE] = {};
    int rc = gt_inp(reinterpret_cast<const unsigned char*>(body.data), body.length,
                    reinterpret_cast<res_u*>(&value), &field, answer, sizeof answer);
    if (rc < 0) {
        err_tvl(static_cast<int16_t>(-set_vstat1(errno)), "%s:%d.%s", "src/scrioc", __LINE__,
                "editmode");
    } else if (rc == 0) {
        tvl::log::trace(GENERAL, "editmode => sisignal(SIGHUP)");
        sisignal(SIGHUP);
    } else {
        const int st = value_text(reinterpret_cast<res_u*>(&value), text);
        if (st < 0) rc = st;
    }
    value.releaseGroup();
    return rc;
}

int blkedt(int count, int16_t* values, int capacity) {
    const int blocks = std::clamp(std::min(count, capacity / 4), 0, BLOCKS_MAX);
    request_body body;
    body.byte(RQ_TERMINAL);
    body.byte(TM_BLOCKS);
    body.u16(blocks * 4);
    for (int i = 0; i < blocks * 4; ++i) body.u16(static_cast<uint16_t>(values[i]));
    int st = send(0, body);
    if (st < 0) return st;
    unsigned char answered = 0;
    st = rc_ack(Tcomid, &answered);
    if (st < 0) return st;
    // The count is one unsigned byte, so the answer is bounded: it is read whole, and only what
    // the array holds, within the largest block exchange, is kept.
    const int announced = answered * 4;
    unsigned char bytes[ANSWER_VALUES_MAX * 2];
    if (announced > 0 && (st = rl_ack(Tcomid, bytes, announced * 2)) < 0) return st;
    const int kept = std::min({announced, std::max(capacity, 0), BLOCKS_MAX * 4});
    wire_in in = wire_reader(bytes, static_cast<size_t>(announced) * 2);
    for (int i = 0; i < kept; ++i) wire_get_i16(in, &values[i]);
    tvl::log::trace(UI, "blkedt(%d) sent %d blocks, %d came back", count, blocks, answered);
    return answered;
}

void infinf(int /*unused*/, int a, const char16_t* text1, int b, const char16_t* text2) {
    const int window = Cfen[0];
    request_body body = creation(OU_ASR);
    if (getProtocolVersion(Tcomid) >= 2) {
        const s_mis id = window_identity(window);
        body.identity(Reqist, &id);
    }
    body.byte(b == 0 ? a : 0);
    body.u16(b);
    body.string16(text1);
    body.string16(text2);
    body.u16(a != 0 && b != 0 ? a + 1024 : 0);
    if (body.cut) {
        tvl::log::trace(UI, "infinf(%d,%d): the texts do not fit in one request", a, b);
        return;
    }
    send(window, body);
}
