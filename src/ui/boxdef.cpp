// Defining an input box: its registration, its creation on the client, its main page and tabs,
// its buttons and its window masks.
#include <cstring>

#include "comm/request.h"
#include "foundation/errors.h"
#include "interp/uiservices.h"
#include "ui/inpmsk.h"
#include "ui/inputbox.h"
#include "ui/mkload.h"
#include "ui/uireq.h"

namespace {

// Client identities of the first page's tab strip and of its i-th tab page.
uint32_t tab_strip(int first) { return static_cast<uint32_t>(first) * 65536 + 0x1B01; }
uint32_t tab_page(int first, int i) {
    return static_cast<uint32_t>(first) * 65536 + 0x1C00 + static_cast<uint32_t>(i);
}

}  // namespace

int confen(const char* name, const int* geometry, uint32_t group, int level, int style, int masks,
           int window_masks, const uint8_t* pages, const char16_t* titles, s_but* buttons) {
    if (masks < 0 || masks > BOX_MASKS || window_masks < 0 || window_masks > BOX_MASKS)
        return err_tvl(26, "confen: %d masks, %d window masks", masks, window_masks);
    const int first = masks >= 1 ? pages[0] : 0;
    const int box = obifnot(name, group, 0, first, level);
    if (box < 0) return box;
    int st = ioFunction.crebox(box, style & 0xFF, (style >> 8) & 0xFF, geometry[0], geometry[1],
                               geometry[2], geometry[3]);
    if (st < 0) return st;
    const int version = getProtocolVersion(Tcomid);
    if (masks >= 1) {
        const char attachment[] = {static_cast<char>(box), version > 1 ? '\1' : '\0', 0};
        if ((st = mskrat(box, static_cast<uint32_t>(box), attachment, first)) < 0) return st;
    }
    if (titles != nullptr && (st = ioFunction.boxtit(box, titles)) < 0) return st;
    if (masks >= 1) {
        char tab[4] = {};
        if ((st = gtcbog(static_cast<uint32_t>(box), first, tab)) < 0) return st;
        const size_t at = version >= 2 ? 1 : std::strlen(tab);
        for (int i = 1; i < masks; ++i) {
            const char16_t* title = titles != nullptr ? titles + i * BUTTON_TEXT : u"";
            const int mark = ioFunction.ou_ong(tab_strip(first), tab_page(first, i), title);
            if (mark < 0) return mark;
            tab[at] = static_cast<char>(version >= 2 ? i + 1 : mark);
            tab[at + 1] = 0;
            if ((st = mskrat(box, tab_page(first, i), tab, pages[i])) < 0) return st;
            if ((st = setboxon(box, i, pages[i])) < 0) return st;
        }
    }
    if (buttons != nullptr) {
        setbut(box, geometry, buttons);
        if ((st = setboxib(box, buttons, buttons->count)) < 0) return st;
    }
    for (int k = 0; k < window_masks; ++k)
        Inpbox[box].window_masks[k] = pages[BOX_MASKS - 1 - k];
    return box;
}
