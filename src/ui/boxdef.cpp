// Defining an input box: its registration, its creation on the client, its main page and tabs,
// its buttons and its window masks.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "comm/request.h"
#include "eval/lists.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interp/uiservices.h"
#include "store/grctx.h"
#include "ui/inpmsk.h"
#include "ui/inputbox.h"
#include "ui/mkges.h"
#include "ui/mkload.h"
#include "ui/uireq.h"
#include "values/result.h"

namespace {

// Client identities of the first page's tab strip and of its i-th tab page.
uint32_t tab_strip(int first) { return static_cast<uint32_t>(first) * 65536 + 0x1B01; }
uint32_t tab_page(int first, int i) {
    return static_cast<uint32_t>(first) * 65536 + 0x1C00 + static_cast<uint32_t>(i);
}

// Code of a button clause's cell.
constexpr int BUTTON_CLAUSE = 142;

// The blocks of a button row being built in a group; what was not handed over is freed.
struct row_blocks {
    uint32_t group;
    void* blocks[5] = {};
    ~row_blocks() {
        for (void* b : blocks)
            if (b != nullptr) tvg_memfree(group, b);
    }
    void* take(int i, size_t size) {
        blocks[i] = tvg_malloc(group, size);
        if (blocks[i] != nullptr) std::memset(blocks[i], 0, size);
        return blocks[i];
    }
};

// Walks the argument list of a group cell with the step; 0 or the walk's error.
int walk(grctx* program, int group_cell, list_step step, res_u* result) {
    const s_exp* cell = mk_cell(program, group_cell);
    if (cell == nullptr) return 0;
    return lisp(result, program, const_cast<s_exp*>(cell), nullptr, step, nullptr);
}

// Stacks a list's values into n slots from `into`; 0 or the walk's error.
int stack(grctx* program, int group_cell, list_step step, char16_t* into, int n) {
    Txt = into;
    Ntx = n;
    tvl::result ignored{};
    const int st = walk(program, group_cell, step, reinterpret_cast<res_u*>(&ignored));
    ignored.releaseGroup();
    Txt = nullptr;
    return st;
}

}  // namespace

int getbut(uint32_t group, s_but** out, grctx* program, int clause) {
    *out = nullptr;
    const s_exp* cell = mk_cell(program, clause);
    if (cell == nullptr || cell->code != BUTTON_CLAUSE)
        return err_tvl(26, "getbut: cell %d is no button clause", clause);
    // The labels' group; the numbers' group is the cell right after it; the second texts' group
    // is the clause's header (0: none).
    const int labels = cell->objectId, numbers = cell->objectId + 1, seconds = cell->header;
    tvl::result counted{};
    Ltx = 0;
    int st = walk(program, labels, txtcpt, reinterpret_cast<res_u*>(&counted));
    const int64_t count = counted.type == TYP_INTEGER ? counted.int_val : 0;
    counted.releaseGroup();
    const int longest = Ltx;
    if (st < 0) return st;
    if (count <= 0) return 0;
    if (count > UINT8_MAX) return err_tvl(26, "getbut: %lld buttons", static_cast<long long>(count));
    const auto n = static_cast<size_t>(count);
    row_blocks made{group};
    auto* row = static_cast<s_but*>(made.take(0, sizeof(s_but)));
    auto* label_texts = static_cast<char16_t*>(made.take(1, n * BUTTON_TEXT * sizeof(char16_t)));
    auto* second_texts = static_cast<char16_t*>(made.take(2, n * BUTTON_TEXT * sizeof(char16_t)));
    auto* codes = static_cast<uint16_t*>(made.take(3, n * sizeof(uint16_t)));
    auto* ids = static_cast<s_mis*>(made.take(4, n * sizeof(s_mis)));
    if (row == nullptr || label_texts == nullptr || second_texts == nullptr || codes == nullptr ||
        ids == nullptr)
        return Errtvl != 0 ? -Errtvl : -31;
    if ((st = stack(program, labels, txtstk, label_texts, static_cast<int>(n))) < 0 ||
        (seconds != 0 && (st = stack(program, seconds, txtstk, second_texts, static_cast<int>(n))) < 0))
        return st;
    // The number stacker writes one 16-bit unit per value.
    if (mk_cell(program, numbers) != nullptr && mk_cell(program, numbers)->code == 0 &&
        (st = stack(program, numbers, numstk, reinterpret_cast<char16_t*>(codes),
                    static_cast<int>(n))) < 0)
        return st;
    *row = s_but{label_texts, second_texts, ids, static_cast<int>(n), longest, codes};
    std::fill(std::begin(made.blocks), std::end(made.blocks), nullptr);
    *out = row;
    return static_cast<int>(n);
}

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
