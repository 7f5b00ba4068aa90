/*
 * Runs a named label of a cached script when the calculator key is pressed. ini_ca ties the two
 * name buffers to system variables, so calculette uses whatever names they hold at that moment.
 */
#include "ui/calculator.h"

#include "comm/sysvar.h"
#include "interp/calls.h"
#include "interp/subprog.h"
#include "interp/treatment.h"
#include "values/result.h"

char Vtvlkpg[CALCULATOR_NAME_LENGTH + 1] = "!calculette";
char Vtvlksp[CALCULATOR_NAME_LENGTH + 1] = "CALCULETTE";

namespace {

constexpr int TVLKPG = 22;
constexpr int TVLKSP = 23;
constexpr int RUN_KIND_CALL = 3;

}  // namespace

int ini_ca() {
    st_sys(TVLKPG, Vtvlkpg, TYP_CHAR, CALCULATOR_NAME_LENGTH, 1, nullptr);
    return st_sys(TVLKSP, Vtvlksp, TYP_CHAR, CALCULATOR_NAME_LENGTH, 1, nullptr);
}

int calculette(const char*, int) {
    grctx* script = nullptr;
    const int loaded = prg_load(Vtvlkpg, 0, &script);
    if (loaded < 0) return loaded;
    tvl::result result{};
    const int st = prc_run(reinterpret_cast<res_u*>(&result), script, Vtvlksp, nullptr,
                           RUN_KIND_CALL, 0, RUN_CALL, true);
    // Result and script are released before the status is examined, so a failed run holds neither.
    result.releaseGroup();
    prunus(script);
    return st < 0 ? st : 0;
}
