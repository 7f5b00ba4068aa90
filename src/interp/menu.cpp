#include "interp/menu.h"

#include <string>

#include "ui/uiclient.h"

int itm_send(int code, const char16_t* label, int n1, int n2, int n3, int n4) {
    std::u16string text(label != nullptr ? label : u"");
    if (text.size() > 255) text.resize(255);
    int entry = 0;
    int kind = 0;
    if (code == STMT_ADDMEN) {
        entry = n1;
        kind = 16;
        n1 = 0;
    } else {
        entry = n4 + n3 * 65536 + 0x6100;
        kind = 24;
    }
    const int menu = n3 < 256 ? n3 * 65536 + 0x6300 : n3;
    return appitm(menu, entry, kind, n4, n1, n2, text.c_str(), u"", u"");
}
