#include "interp/methods.h"

#include <cstdio>
#include <string>

#include "comm/objreg.h"
#include "foundation/errors.h"
#include "interp/calls.h"
#include "interp/progctx.h"
#include "interp/subprog.h"
#include "store/exectrace.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

constexpr int RUN_KIND_METHOD = 11;
constexpr uint8_t SECURITY_FIXED = 255;

}  // namespace

int tvlmet(grctx* caller, int node, const char* method, int cls, param* arguments,
           res_u* result) {
    const s_cls* c = class_at(cls);
    grctx* program = c != nullptr ? c->program : nullptr;
    if (program == nullptr) return err_tvl(166, "%.64s", method);
    prusse(program);
    std::string former;
    if (Dbgdbg == 0) {
        former = CurrentLabel;
        std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s.%s", program->gr_name, method);
    }
    trace::enter_method(caller, node, program->gr_name, method);
    tvl::result own{};
    res_u* into = result != nullptr ? result : reinterpret_cast<res_u*>(&own);
    // The method's object class goes into the object list of its run; the caller's key and
    // event actions stay current.
    const int rc = prc_run(into, program, method, arguments, RUN_KIND_METHOD, cls, RUN_METHOD,
                           false);
    own.releaseGroup();
    trace::leave_method(caller, node);
    if (Dbgdbg == 0) std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s", former.c_str());
    obunus(program);
    return rc > 0 ? 0 : rc;
}

int get_last_gmr_sec() { return Prgcur != nullptr ? Prgcur->gr_untrusted : SECURITY_FIXED; }

void stackSecurityFlag(grctx* caller, grctx* callee) {
    if (caller == nullptr || caller->gr_untrusted == 0 || callee == nullptr) return;
    if (callee->gr_untrusted != SECURITY_FIXED) ++callee->gr_untrusted;
}

void unstackSecurityFlag(grctx* caller, grctx* callee) {
    if (caller == nullptr || caller->gr_untrusted == 0 || callee == nullptr) return;
    if (callee->gr_untrusted != SECURITY_FIXED && callee->gr_untrusted != 0) --callee->gr_untrusted;
}
