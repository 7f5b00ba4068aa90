// Fuzz target: the bytes as a script, an 8-bit text up to its first zero byte, compiled by the
// legacy script grammar, and again by the object grammar, each time finished by the second
// pass, whose pairing, linking, label resolution and compaction walk the instructions the
// grammar built. The program is freed after each run whatever the outcome. Property: every link
// of a finished program (entry, next links, the fields that name instructions, labels) stays
// inside it, and no chain of next links loops.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "store/pass2.h"

#include "support.h"

namespace {

// After the pass every next link and the entry name an instruction of the compacted container,
// and no chain of next links loops: execution always moves forward along them.
void check_links(const grctx* p) {
    const auto count = static_cast<int>(p->gr_ins.gc_cmx);
    auto inside = [count](int n) { return n >= 0 && n <= count; };
    if (!inside(p->gr_entry)) std::abort();
    // 0 not seen, 1 on the walk in progress, 2 known to end.
    std::vector<char> state(static_cast<size_t>(count) + 1, 0);
    std::vector<int> walk;
    for (int i = 1; i <= count; ++i) {
        walk.clear();
        int j = i;
        while (j != 0 && state[j] == 0) {
            state[j] = 1;
            walk.push_back(j);
            j = gt_ins(p, j)->next;
            if (!inside(j)) std::abort();
        }
        if (j != 0 && state[j] == 1) std::abort();  // back on this walk: a loop
        for (int k : walk) state[k] = 2;
    }
    // The fields that name instructions, by statement code, and the labels.
    for (int i = 1; i <= count; ++i) {
        const s_ins* in = gt_ins(p, i);
        switch (in->code) {
            case 1: case 3: case 6: case 91:  // For, Next, Wend, Until
                if (!inside(in->elt2) || (in->code != 1 && !inside(in->elt3))) std::abort();
                break;
            case 5: case 7: case 9: case 56: case 92: case 166:  // While, If, Else, Elsif, When, Sql
                if (!inside(in->elt2)) std::abort();
                break;
            case 11: case 12: case 83: case 84: case 100: case 180:  // jumps, Break, Case, subprograms
                if (!inside(in->elt3)) std::abort();
                break;
            default:
                break;
        }
    }
    for (int l = 1; l <= static_cast<int>(p->gr_la.gc_cmx); ++l) {
        const int marked = reinterpret_cast<const s_lab*>(p->gr_la.gc_data)[l].l_no;
        if (marked < 1 || marked > count) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tvlfuzz::start_compiler();
    setTvlDefaultVersion('R');
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text;
    for (size_t i = 0; i < size && data[i] != 0; ++i) text += static_cast<char16_t>(data[i]);
    // As a treatment script, then as a class script; a refused source has freed the program
    // already.
    for (const char letter : {'t', 'o'}) {
        if (clb_valgct(text.c_str(), 0, letter) >= 0 && Grammar_pass2(&Gct, 1, letter) >= 0)
            check_links(&Gct);
        if (Gct.gr_group != 0 && tvg_if(Gct.gr_group) != 0) Grammar_free(&Gct);
        Gct.gr_group = 0;
        Pgct = nullptr;
        raz_err();
        Synt_err = 0;
    }
    return 0;
}
