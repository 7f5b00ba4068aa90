/*
 * Turns a menu statement's evaluated operands into one client message, numbering the entry and its
 * menu and refusing numbers past 32 bits.
 */
#include "interp/menu.h"

#include <cstdint>
#include <string>

#include "foundation/errors.h"
#include "interp/uiservices.h"

namespace {

bool fits_32_bits(int64_t n) { return n >= INT32_MIN && n <= INT32_MAX; }

}  // namespace

int itm_send(int code, const char16_t* label, int n1, int n2, int n3, int n4) {
    std::u16string text(label != nullptr ? label : u"");
    if (text.size() > 255) text.resize(255);
    int64_t entry = 0;
    int kind = 0;
    if (code == STMT_ADDMEN) {
        entry = n1;
        kind = 16;
        n1 = 0;
    } else {
        // The sum is made in 64 bits so that a large N3 cannot overflow before the range check. N3
        // = 2 and N4 = 5 give entry 5 + 131072 + 24832 = 155909 and, below, menu 156416.
        entry = n4 + int64_t{n3} * 65536 + 0x6100;
        kind = 24;
    }
    const int64_t menu = n3 < 256 ? int64_t{n3} * 65536 + 0x6300 : n3;
    // The client takes 32-bit numbers: a menu or entry number past them cannot be sent.
    if (!fits_32_bits(entry) || !fits_32_bits(menu))
        return err_tvl(13, "itm_i:%lld,%lld", static_cast<long long>(menu),
                       static_cast<long long>(entry));
    return ui_ops::appitm(static_cast<int>(menu), static_cast<int>(entry), kind, n4, n1, n2, text.c_str(),
                  u"", u"");
}
