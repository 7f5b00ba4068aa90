// The answer of the web-service server to a Callws call, read into the variables of a mask page
// held in memory: the reply head frame, the return value and the results block (each a u32
// length and its bytes). The page's program names five variables (an Integer array of 3, a Char
// of 5, a Clbfile array of 2, a Blbfile, a Decimal); its class also holds a canary that no
// program names. Property: the canary keeps its value, every Char element keeps at most its
// declared length, and the call's group holds everything read (it is freed after each input).
#include <cstring>
#include <iterator>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interchange/callws.h"
#include "store/build.h"
#include "support.h"
#include "ui/mkges.h"
#include "values/result.h"

namespace {

constexpr int ID = 4;
constexpr int64_t CANARY = 0x5A5A5A5A;

struct variable {
    const char* name;
    int type, length, count;
};
constexpr variable VARIABLES[] = {{"A", TYP_INTEGER, 4, 3},  {"T", TYP_CHARU, 5, 1},
                                  {"C", TYP_CLBFILE, 0, 2},  {"B", TYP_BLBFILE, 0, 1},
                                  {"D", TYP_DECIMAL, 0, 1}};

int check(int status) { return tvlfuzz::set_up("callws_reply", status); }

// A cell with operands 1 to 4 and next.
int cell(grctx* p, int code, int op1, int op2, int op3, int op4, int next) {
    return check(stfexp(p, code, op2, op3, op4, op1, next));
}

// Page 1: a program whose root chains one zone node per variable, and its class.
mkpg* fixture_page() {
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::MASKS, "CALLWS");
    if (group == 0) check(-31);
    mkpg& page = Pg[1];
    page = mkpg{};
    check(init_pt_exp(&page.program, group));
    grctx* p = &page.program;
    int zones = 0;
    for (int i = static_cast<int>(std::size(VARIABLES)) - 1; i >= 0; --i) {
        const variable& v = VARIABLES[i];
        const int declaration = cell(p, 0, check(stfint(p, v.count)), check(stfide(p, v.name)),
                                     check(stfint(p, v.type)), check(stfint(p, v.length)), 0);
        zones = cell(p, 340, 0, declaration, 0, 0, zones);
    }
    p->gr_entry = cell(p, 0, 0, zones, 0, 0, 0);
    page.group = group;
    page.slot = 1;
    page.cls = static_cast<uint16_t>(check(gen_class(group, "CALLWS", 5, 32, 8, 1, 0)));
    for (const variable& v : VARIABLES) {
        const int16_t size[] = {static_cast<int16_t>(v.count)};
        check(cre_var(page.cls, v.name, static_cast<unsigned>(v.type), v.length, size, nullptr, 1,
                      nullptr, 0, 0));
    }
    const int16_t one[] = {1};
    check(cre_var(page.cls, "ZCANARY", TYP_INTEGER, 4, one, nullptr, 1, nullptr, 0, 0));
    return &page;
}

int64_t canary(mkpg* page) {
    tvl::result v{};
    int16_t i = 0;
    check(get_value(cher_var(page->cls, "ZCANARY"), &i, 1, reinterpret_cast<res_u*>(&v)));
    return v.int_val;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    static const bool buffers = (tvlfuzz::start_instance_buffers(), true);
    static tvlfuzz::memory_channel channel(ID);
    static mkpg* page = fixture_page();
    (void)buffers;
    tvlfuzz::next_input();
    channel.load(data, size, 8);
    {
        tvl::result v{};
        v.type = TYP_INTEGER;
        v.int_val = CANARY;
        int16_t i = 0;
        check(assign(cher_var(page->cls, "ZCANARY"), &i, 1, reinterpret_cast<res_u*>(&v)));
    }
    Wsgroup = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "callws_i");
    if (Wsgroup == 0) return 0;
    callws_answer(ID, page);
    tvg_free(Wsgroup);
    Wsgroup = 0;
    Bufret = nullptr;
    Lnbret = Curret = 0;
    raz_err();

    if (canary(page) != CANARY) tvlfuzz::property_failed("callws_reply", "the canary changed");
    tvl::result text{};
    int16_t i = 0;
    check(get_value(cher_var(page->cls, "T"), &i, 1, reinterpret_cast<res_u*>(&text)));
    if (text.length() > 5) tvlfuzz::property_failed("callws_reply", "a Char(5) holds more than 5");
    text.releaseGroup();
    return 0;
}
