/*
 * Keeps the list of open windows in recency order and builds the screen requests about windows and
 * boxes. Each builder fills a request_body and hands it to send, and most return 0 whatever the
 * send gave, so the local list changes even if the client was not reached. boxact joins the two
 * halves: it sends a box's mode, then moves the box within the list. im_boi differs in waiting for
 * an answer, and the error display rests on it: imp_err composes a text, imp_errm shortens and
 * shows it.
 */
#include "ui/window.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "comm/request.h"
#include "foundation/catalogue.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/utf.h"
#include "ui/ceputi.h"
#include "ui/dataentry.h"
#include "ui/inputbox.h"
#include "ui/request_body.h"
#include "values/result.h"

int Cfen[WINDOW_STACK] = {};

namespace {

constexpr int SCREEN = 14;

int protocol() { return getProtocolVersion(Tcomid); }

// Sends a body built here; a body that did not fit is never sent as if whole.
int send(const request_body& body, int header) {
    if (body.cut) return err_tvl(26, "%s:%d.%s", "src/iocfen", __LINE__, "request too long");
    return snd_rq(Tcomid, header, body.data, body.length);
}

int find(int win) {
    // The search ends at the first 0, so looking for window 0 gives -1.
    for (int i = 0; i < WINDOW_STACK - 1 && Cfen[i] != 0; ++i)
        if (Cfen[i] == win) return i;
    return -1;
}

}  // namespace

s_mis window_identity(int win) {
    s_mis id{};
    // One byte holds the number, so identities are distinct only for numbers up to 255; the zeroed
    // rest ends the text.
    id.text[0] = static_cast<char>(win);
    return id;
}

void fenact(int win) {
    if (Cfen[0] != win && Cfen[0] != 0) {
        // i stops at win's old place, at the first free entry, or at 99 when the list is full.
        // With 5, 7, 9 listed, activating 9 stops at 2 and gives 9, 5, 7; activating 4 stops at 3
        // and gives 4, 5, 7, 9. In a full list the least recent window drops out.
        int i = 1;
        while (i < WINDOW_STACK - 1 && Cfen[i] != win && Cfen[i] != 0) ++i;
        // The ranges overlap one entry upwards, so the copy must run from the end or it would
        // overwrite entries not yet moved.
        std::move_backward(Cfen, Cfen + i, Cfen + i + 1);
    }
    Cfen[0] = win;
    Cfen[WINDOW_STACK - 1] = 0;
}

void fendac(int win) {
    const int i = find(win);
    if (i < 0) return;
    // Closing the gap keeps the order of the others; if win was first, the next most recent window
    // becomes current.
    std::move(Cfen + i + 1, Cfen + WINDOW_STACK, Cfen + i);
    Cfen[WINDOW_STACK - 1] = 0;
}

int fenfer(int win) {
    fendac(win);
    const s_mis id = window_identity(win);
    request_body body;
    body.byte(SCREEN);
    body.byte(20);
    body.identity(reqnis, &id);
    send(body, 0);
    if (protocol() <= 1) fender(win);
    return 0;
}

int fender(int number) {
    request_body body;
    body.byte(SCREEN);
    body.byte(22);
    // The number travels as four bytes here, not as the identity text that fenfer sends.
    body.u32(static_cast<uint32_t>(number));
    body.byte(1);
    send(body, 0);
    return 0;
}

int boxaff(int current, int box, int value, int mode) {
    // Mode '=' with a value above 1 carries the value: the byte is value + 3.
    const int adjusted = mode == '=' && value > 1 ? value + 60 : mode;
    const s_mis id = window_identity(box);
    request_body body;
    body.byte(SCREEN);
    body.byte(60);
    body.identity(reqnis, &id);
    body.byte(adjusted - '9');
    if (protocol() <= 1) body.byte(current);
    send(body, 0);
    // The box records the adjusted mode, not the caller's, and does so before the acknowledgement
    // is awaited.
    setboxac(box, adjusted);
    gt_ack();
    return 0;
}

int boxact(int box, int value, int mode) {
    // This must come before the list changes: Cfen[0] still names the window that was current
    // until now, which old clients are told.
    boxaff(Cfen[0], box, value, mode);
    if (mode == '9' || mode == ';' || mode == '=') fenact(box);
    else fendac(box);
    return 0;
}

int boxtit(int box, const char16_t* title) {
    const s_mis id = window_identity(box);
    request_body body;
    body.byte(SCREEN);
    body.byte(protocol() >= 2 ? 51 : 50);
    body.identity(reqnis, &id);
    body.string16(title);
    send(body, 0);
    return 0;
}

namespace {

int chosen_identity_text(int function, const s_mis* field, const char16_t* text) {
    const s_mis none{};
    request_body body;
    body.byte(SCREEN);
    body.byte(function);
    // A null field is sent as an all-zero identity. The encoding is the one Reqist selects,
    // whereas the window requests use reqnis.
    body.identity(Reqist, field != nullptr ? field : &none);
    body.string16(text);
    send(body, 0);
    return 0;
}

}  // namespace

int setlbstl(const s_mis* field, const char16_t* style) { return chosen_identity_text(52, field, style); }
int setlbtit(const s_mis* field, const char16_t* title) { return chosen_identity_text(51, field, title); }

int hlpobj(const char16_t* reference) {
    request_body body;
    body.byte(SCREEN);
    body.byte(1);
    body.byte(3);
    body.string16(reference);
    send(body, 0);
    return 0;
}

namespace {

// Longest window content, in UTF-8 bytes.
constexpr size_t WINDOW_CONTENT_MAX = 1501;

// The UTF-8 form of a text cut to at most `limit` bytes on a character boundary.
std::string utf8_cut(const char16_t* text, size_t limit) {
    std::string bytes;
    try {
        bytes = convert::utf16::utf8(text != nullptr ? text : u"");
    } catch (const std::range_error&) {
        // Text that cannot be converted gives an empty content, so the window still opens.
        return {};
    }
    cut_utf8(&bytes, limit);
    return bytes;
}

}  // namespace

int winouv(const s_mis* field, const char16_t* name, const char16_t* title1,
           const char16_t* title2, const char16_t* content) {
    if (protocol() < 2) return 0;
    const s_mis none{};
    request_body body;
    body.byte(SCREEN);
    body.byte(1);
    body.byte(87);
    body.identity(reqnis, field != nullptr ? field : &none);
    body.string16(name);
    body.string16(title1);
    body.string16(title2);
    // Checked before the first write, so a request that did not fit leaves nothing on the channel.
    if (body.cut) return 0;
    if (wr_req(Tcomid, 0, body.length, body.data) < 0) return 0;
    // The content is not part of the body: its bytes follow the frame, and req_ex comes only after
    // both writes succeeded.
    const std::string bytes = utf8_cut(content, WINDOW_CONTENT_MAX);
    if (wb_req(Tcomid, bytes.data(), static_cast<int>(bytes.size())) < 0) return 0;
    req_ex(Tcomid);
    return 0;
}

int im_boi(int kind, const char16_t* title, const char16_t* text, int default_answer, int option) {
    request_body body;
    body.byte(SCREEN);
    body.byte(1);
    body.byte(8);
    body.byte(kind + 8);
    body.byte(default_answer);
    // On the wire the text precedes the title, the reverse of the parameter order.
    body.string16(text);
    body.string16(title != nullptr ? title : u"");
    if (protocol() >= 2) body.byte(option);
    if (body.cut) return err_tvl(26, "%s:%d.%s", "src/iocfen", __LINE__, "im_boi");

    const int saved = Vmkstat;
    s_mis field{};
    tvl::result answer_value{};
    answer_value.type = TYP_INTEGER;
    unsigned char answer[BOX_ANSWER_MAX] = {};
    const int st = gt_inp(reinterpret_cast<const unsigned char*>(body.data), body.length,
                          reinterpret_cast<res_u*>(&answer_value), &field, answer, sizeof answer);
    // Restored before the status is examined, so a failed exchange puts it back too.
    Vmkstat = saved;
    const int64_t chosen = answer_value.int_val;
    // The answer is copied out first, and the release precedes the status test so that the failing
    // path also frees the group.
    answer_value.releaseGroup();
    if (st < 0) return st;
    return static_cast<int>(chosen);
}

int imp_errm(const char* text, const char* caller) {
    if (text == nullptr || text[0] == 0) {
        tvl::log::trace(tvl::log::GENERAL, "imp_errm('') called from %s", caller);
        return 0;
    }
    tvl::log::trace(tvl::log::GENERAL, "imp_errm:'%s'", text);
    std::u16string shown = convert::utf8::utf16_or_8bit(text);
    if (shown.size() > ERROR_TEXT_MAX) {
        size_t end = ERROR_TEXT_MAX;
        // A surrogate pair is not split.
        if (shown[end - 1] >= 0xD800 && shown[end - 1] <= 0xDBFF) --end;
        shown.resize(end);
    }
    // The display never fails: what a failed box leaves behind is not the caller's error.
    const bool recorded = Errtvl != 0;
    const int st = im_boi(BOX_ERROR, nullptr, shown.c_str(), 1, 0);
    if (st < 0) {
        tvl::log::trace(tvl::log::GENERAL, "imp_errm: the error box was not shown (%d)", st);
        if (!recorded) raz_err();
    }
    return 0;
}

int imp_err(int code) {
    char recorded[256];
    gt_erm(recorded);
    tvl::log::trace(tvl::log::GENERAL, "imp_err(%d): %s", code, recorded);
    std::string text = recorded;
    if (code != Errtvl) {
        text += " (";
        text += message(0, 13, code);
        // Cut to fit the 256-byte message, on a character boundary, and closed.
        cut_utf8(&text, sizeof recorded - 2);
        text += ')';
    }
    imp_errm(text.c_str(), "imp_err");
    // Cleared here because imp_errm leaves an error that was already pending in place.
    raz_err();
    return 0;
}
