#include "interp/builtins.h"

#include "eval/calc.h"
#include "interp/gosub.h"
#include "interp/exprcalls.h"
#include "interp/progerr.h"
#include "interp/scriptcache.h"
#include "interp/statements.h"
#include "interp/subprog.h"
#include "interp/tracelog.h"

int bind_interpreter_functions() {
    int rc = bind_calculator(3, errp_f);
    if (rc >= 0) rc = bind_calculator(128, tvlpam_f);
    if (rc >= 0) rc = bind_calculator(202, errstack_f);
    for (int code = 143; code <= 146 && rc >= 0; ++code) rc = bind_calculator(code, prgfn_f);
    if (rc >= 0) rc = bind_calculator(205, pushscript_f);
    if (rc >= 0) rc = bind_calculator(206, pullobject_f);
    if (rc >= 0) rc = bind_calculator(207, pullscript_f);
    if (rc >= 0) rc = bind_calculator(134, trtcou_f);
    if (rc >= 0) rc = bind_calculator(231, tvlCurrentScriptName_f);
    if (rc >= 0) rc = bind_calculator(80, func_f);
    if (rc >= 0) rc = bind_calculator(220, valtrt_f);
    if (rc >= 0) rc = bind_calculator(221, valtrt_f);
    if (rc >= 0) rc = bind_trace_log_functions();
    return rc;
}
