/*
 * Fills the calculator's table of built-in functions by pairing numeric codes with handlers. Some
 * pairs are made here directly, the rest by the bind functions of other modules, and one status
 * value runs through the whole sequence, so a failure stops all later binding.
 */
#include "interp/builtins.h"

#include "eval/calc.h"
#include "interp/codecbuiltins.h"
#include "interp/coverage.h"
#include "interp/debugger.h"
#include "interp/errbuiltins.h"
#include "interp/filebuiltins.h"
#include "interp/gosub.h"
#include "interp/heapdump.h"
#include "interp/methods.h"
#include "interp/objects.h"
#include "interp/objfuncs.h"
#include "interp/existence.h"
#include "interp/exprcalls.h"
#include "interp/progerr.h"
#include "interp/scriptcache.h"
#include "interp/statements.h"
#include "interp/subprog.h"
#include "interp/sysbuiltins.h"
#include "interp/toydata.h"
#include "interp/tracelog.h"

// The first negative rc is kept to the end because each later call is guarded by it. Bindings made
// before the failure are not undone here.
int bind_interpreter_functions() {
    int rc = bind_calculator(3, errp_f);
    if (rc >= 0) rc = bind_calculator(128, tvlpam_f);
    if (rc >= 0) rc = bind_calculator(202, errstack_f);
    // One handler serves all four codes; the rc test in the loop condition ends the loop at the
    // first failure.
    for (int code = 143; code <= 146 && rc >= 0; ++code) rc = bind_calculator(code, prgfn_f);
    if (rc >= 0) rc = bind_calculator(205, pushscript_f);
    if (rc >= 0) rc = bind_calculator(206, pullobject_f);
    if (rc >= 0) rc = bind_calculator(207, pullscript_f);
    if (rc >= 0) rc = bind_calculator(134, trtcou_f);
    if (rc >= 0) rc = bind_calculator(231, tvlCurrentScriptName_f);
    if (rc >= 0) rc = bind_calculator(80, func_f);
    if (rc >= 0) rc = bind_calculator(220, valtrt_f);
    if (rc >= 0) rc = bind_calculator(221, valtrt_f);
    if (rc >= 0) rc = bind_calculator(113, new_f);
    if (rc >= 0) rc = bind_calculator(142, metd_f);
    for (const int code : {181, 182, 183, 186, 195, 198, 199})
        if (rc >= 0) rc = bind_calculator(code, objfunction1_f);
    // This loop form has no stop condition, so the test sits in the body: if 141 fails, 149 to 252
    // are passed over and rc still holds the error of 141.
    for (const int code : {135, 141, 149, 246, 247, 248, 249, 250, 251, 252})
        if (rc >= 0) rc = bind_calculator(code, objfunction0_f);
    if (rc >= 0) rc = bind_calculator(154, bookabr_f);
    if (rc >= 0) rc = bind_calculator(204, heapdmp_f);
    if (rc >= 0) rc = bind_calculator(244, dumptvl_f);
    if (rc >= 0) rc = bind_calculator(245, dumpfde_f);
    // A group function reports through the same rc, so it must return a negative value on failure
    // for the chain to stop.
    if (rc >= 0) rc = bind_trace_log_functions();
    if (rc >= 0) rc = bind_debugger_functions();
    if (rc >= 0) rc = bind_calculator(103, filexist_f);
    if (rc >= 0) rc = bind_calculator(151, stcexist_f);
    if (rc >= 0) rc = bind_error_functions();
    if (rc >= 0) rc = bind_file_functions();
    if (rc >= 0) rc = bind_codec_functions();
    if (rc >= 0) rc = bind_coverage_functions();
    if (rc >= 0) rc = bind_system_functions();
    if (rc >= 0) rc = bind_toydata();
    return rc;
}
