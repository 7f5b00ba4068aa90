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

int appitm(int menu, int entry, int kind, int n4, int n1, int n2, const char16_t* /*label*/,
           const char16_t* /*text1*/, const char16_t* /*text2*/) {
    tvl::log::trace(TRACE, "appitm(%#x,%#x,%d,%d,%d,%d): no client channel", menu, entry, kind, n4,
                    n1, n2);
    return 0;
}

int amen(const char* title) {
    tvl::log::trace(TRACE, "amen('%s'): no client channel", title != nullptr ? title : "");
    return 0;
}

int mensel(res_u* /*parameter*/) {
    tvl::log::trace(TRACE, "mensel: no client channel, menu left");
    return 0;
}
