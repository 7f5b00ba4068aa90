// The selection box's reading of the client's choice: a Selbox of three items with an answer
// variable, compiled once by the legacy grammar, run against client answers of any bytes on a
// memory channel. The first byte chooses the protocol version (1, 2 or 4) and the second the
// answer variable's value before the statement (the default item); the rest is what the client
// sends, read until it is used up. Properties: after the statement the answer variable holds 0 or
// an item number from 1 to 3 and the status one of the ending codes (0 after an abandon), or, when
// the statement failed, its value from before; the box entry "_sel" is closed afterwards.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/classes.h"
#include "comm/request.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/signal.h"
#include "interp/uiservices.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "support.h"
#include "ui/dlgstmt.h"
#include "ui/inputbox.h"
#include "values/result.h"

namespace {

constexpr int ID = 1;
constexpr int VERSIONS[] = {1, 2, 4};
constexpr int SELBOX = 140;
constexpr int ITEMS = 3;

[[noreturn]] void broken(const char* property) { tvlfuzz::property_failed("selection_answer", property); }

int check(int status) { return tvlfuzz::set_up("selection_answer", status); }

// The class holding the answer variable V, made the default search list.
int answer_class() {
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::MASKS, "selection_answer");
    if (group == 0) check(-31);
    const int cls = check(gen_class(group, "SELANS", 5, 32, 8, 1, 0));
    const int16_t one[] = {1};
    check(cre_var(cls, "V", TYP_INTEGER, 4, one, nullptr, 1, nullptr, 0, 0));
    const int32_t list[] = {cls, 0};
    check(set_def(0, list));
    return cls;
}

// The node of the compiled Selbox statement, with the evaluator's full table.
int selbox_node() {
    if (iniTokTab() < 0) std::abort();
    Calculator = general_calculator();
    check(clb_valgct(u"MAIN:\nSelbox \"alpha\", \"be\", \"c\" Titled \"t\" Using V\nEnd\n", 0, 't'));
    for (uint32_t n = 1; n <= Gct.gr_ins.gc_cmx; ++n)
        if (gt_ins(&Gct, static_cast<int>(n))->code == SELBOX) return static_cast<int>(n);
    std::fprintf(stderr, "selection_answer: no Selbox instruction\n");
    std::abort();
}

int64_t value_of(int cls) {
    tvl::result v{};
    int16_t i = 0;
    check(get_value(cher_var(cls, "V"), &i, 1, reinterpret_cast<res_u*>(&v)));
    return v.int_val;
}

bool sel_box_open() {
    for (const box_entry& b : Inpbox)
        if (b.number != 0 && std::strcmp(b.name, "_sel") == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    tvlfuzz::start();
    static const bool buffers = (tvlfuzz::start_instance_buffers(), true);
    static tvlfuzz::memory_channel channel(ID);
    (void)buffers;
    static const int cls = answer_class();
    static const int node = selbox_node();
    tvlfuzz::next_input();
    channel.load(data + 2, size - 2, VERSIONS[data[0] % 3]);
    Tcomid = ID;
    const int before = data[1] % 8;
    {
        tvl::result v{};
        v.type = TYP_INTEGER;
        v.int_val = before;
        int16_t i = 0;
        check(assign(cher_var(cls, "V"), &i, 1, reinterpret_cast<res_u*>(&v)));
    }
    Vstatus = -1;
    // A client that stops answering raises the hang-up; the harness takes any number of them.
    Sigflg = 0;
    const int rc = selb_i(nullptr, &Gct, node);
    Sigflg = 0;
    raz_err();
    const int64_t after = value_of(cls);
    if (sel_box_open()) broken("the box entry _sel stays open");
    if (rc < 0) {
        if (after != before) broken("a failed selection changed the answer variable");
        return 0;
    }
    if (after < 0 || after > ITEMS) broken("the answer variable names no item");
    if (Vstatus != 7 && Vstatus != 40 && Vstatus != 48 && Vstatus != 49) broken("status not an ending code");
    if (Vstatus == 7 && after != 0) broken("an abandoned selection chose an item");
    return 0;
}
