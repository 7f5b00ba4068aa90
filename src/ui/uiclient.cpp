/*
 * Sends user input types, menu entries and menu titles to the client on Tcomid. Each function
 * returns early when that channel is 0; otherwise it fills a request body and sends it without
 * looking at the send's status. Only appitm goes on, to the creblk slot of ioFunction, whose
 * result it returns.
 */
#include "ui/uiclient.h"

#include <cstdio>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "ui/request_body.h"
#include "ui/uireq.h"

namespace {

constexpr tvl::log::channel TRACE = tvl::log::GENERAL;

}  // namespace

int cr_tsu(int letter, const char* types, const char* chars) {
    // Only the low byte counts: 0x141 goes out as 0x41, and 0x100 is treated as no letter.
    const int code = letter & 0xFF;
    // An engine without a client (batch runs) has nobody to tell.
    if (code == 0 || Tcomid == 0) return 1;
    request_body body;
    body.byte(RQ_SCREEN);
    body.byte(SC_USER_TYPE);
    body.byte(code);
    body.string8(types);
    body.string8(chars);
    snd_rq(Tcomid, code, body.data, body.length);
    return 1;
}

int appitm(int menu, int entry, int kind, int n4, int n1, int n2, const char16_t* label,
           const char16_t* text1, const char16_t* text2) {
    tvl::log::trace(TRACE, "appitm(%#x,%#x,%d,%d,%d,%d)", menu, entry, kind, n4, n1, n2);
    // An engine without a client (batch runs) has no menu to build.
    if (Tcomid == 0) return 0;
    const bool old_client = getProtocolVersion(Tcomid) <= 1;
    request_body body = creation(n1 <= 2048 ? OU_OMN : OU_OMA);
    if (old_client) {
        body.u32(static_cast<uint32_t>(entry));
        body.byte(kind);
        body.u16(n1 + 1024);
        body.string16(label, 1491);
        body.u16(n2);
        body.string16(text1);
        body.string16(text2);
    } else {
        // The menu number and N4 put six more bytes ahead of the label than the old form has, and
        // the label's bound is six lower, so a full label ends at the same offset in both.
        body.u32(static_cast<uint32_t>(menu));
        body.u16(n4);
        body.u32(static_cast<uint32_t>(entry));
        body.byte(kind);
        body.u16(n1 + 1024);
        body.string16(label, 1485);
        body.u16(n2);
    }
    snd_rq(Tcomid, 0, body.data, body.length);
    return ioFunction.creblk(static_cast<uint32_t>(menu), entry, n4, 0);
}

int amen(const char* title) {
    tvl::log::trace(TRACE, "amen('%s')", title != nullptr ? title : "");
    if (Tcomid == 0) return 0;
    request_body body = creation(OU_MNA);
    body.string8(title, 253);
    snd_rq(Tcomid, 0, body.data, body.length);
    return 0;
}
