// Fuzz target: the bytes as the expression cells of a compiled program (24 bytes each, operand
// fields folded so that most name cells of the program), beside a few constants of each kind;
// every cell is evaluated with evalue through the general evaluation table. Cycles, nodes
// outside the program, codes without handlers and bad literal indexes must end in an error.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "eval/calc.h"
#include "eval/register.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/grctx.h"
#include "values/dcb.h"

namespace {

bool start() {
    register_evaluator_services();
    if (ini_malloc(1 << 18) < 0 || cstdcb() < 0) std::abort();
    Calculator = general_calculator();
    Calc_max_steps = 100000;  // shared operands would otherwise cost seconds per input
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = start();
    (void)started;
    const size_t cells = size / sizeof(s_exp);
    if (cells == 0 || cells > 256) return 0;
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "fuzz");
    if (group == 0) std::abort();
    auto* p = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
    if (p == nullptr || init_pt_exp(p, group) != 0) std::abort();
    for (int32_t v : {0, 1, -1, 2147483647, -2147483647 - 1, 3068037}) stfint(p, v);
    for (const char* text : {"0", "1.5", "-2", "9.9E79", "1E-80"}) {
        s_dcb d{};
        strdcb(&d, text);
        st_cel(&p->gr_dcb, &d, 1);
    }
    stfstu(p, u"ab  ");
    stfstu(p, u"0123abcd-0000-4000-8000-00000000cafe");
    const int64_t wide[] = {1, -1};
    st_cel(&p->gr_i64, wide, 2);
    const int fold = static_cast<int>(cells) + 3;
    for (size_t i = 0; i < cells; ++i) {
        s_exp e;
        std::memcpy(&e, data + i * sizeof e, sizeof e);
        e.code = static_cast<int32_t>(static_cast<uint32_t>(e.code) % 400);
        e.objectId %= fold + 40;
        e.header %= fold;
        e.tail %= fold;
        e.next %= fold;
        if (st_cel(&p->gr_exp, &e, 1) < 0) std::abort();
    }
    for (size_t n = 1; n <= cells; ++n) {
        tvl::result value{};
        evalue(reinterpret_cast<res_u*>(&value), p, static_cast<int>(n));
        value.releaseGroup();
        raz_err();
    }
    tvg_unlock(group);
    tvg_free(group);
    return 0;
}
