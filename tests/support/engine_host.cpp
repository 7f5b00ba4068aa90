#include "support/engine_host.h"

#include "comm/channel.h"
#include "eval/deflist.h"
#include "foundation/tvf.h"
#include "interchange/xmldoc.h"
#include "interp/builtins.h"
#include "interp/coverage.h"
#include "interp/debugvars.h"
#include "interp/execute.h"
#include "interp/sysvar_start.h"
#include "server/security.h"
#include "support/cells.h"
#include "tables/fildesc.h"
#include "tables/filini.h"
#include "ui/mkges.h"
#include "ui/maskfn.h"
#include "ui/mklook.h"
#include "ui/sapvars.h"

namespace tvltest {

int engine_host_start(const char** step) {
    const auto failed = [step](const char* name, int status) {
        *step = name;
        return status;
    };
    int st = engine_start_core();
    if (st != 0) return failed("start-up", st);
    // As many file handles as the file layer hands out, the most an engine may have.
    st = ini_tvf(TVF_MAX_USABLE);
    if (st != 0) return failed("setting the file handles", st);
    st = bind_interpreter_functions();
    if (st < 0) return failed("binding the built-in functions", st);
    st = bind_mask_functions();
    if (st < 0) return failed("binding the mask functions", st);
    // The channel table, as an engine opens it before it reaches any server.
    st = inicom("");
    if (st < 0) return failed("opening the channel table", st);
    st = engine_open_installation();
    if (st < 0) return failed("opening the catalogue", st);
    // The path and command checks stay as the installation's configuration sets them.
    st = load_system_security();
    if (st < 0) return failed("reading the security configuration", st);
    st = ini_trt(nullptr);
    if (st < 0) return failed("ini_trt", st);
    // The table layer's start-up: its system variables, the where analysis's table and the
    // default SQL host.
    st = ini_fil();
    if (st < 0) return failed("ini_fil", st);
    // Tables by abbreviation, as an engine resolves them: [F:SYS] names the slot and its record
    // class, [G:SYS] its table class.
    ini_fcl(6, fil_abv, tb_rcl);
    ini_fcl(7, fil_abv, tb_gcl);
    // Open XML documents by abbreviation: [X:ABV] names a document's node-view class.
    bind_xml_definitions();
    bind_mask_definitions();
    // The debug system variables, as the engine's menu start-up creates them.
    st = ini_dbg();
    if (st < 0) return failed("ini_dbg", st);
    // The system variables the engine adds at its start-up ("Qormem" among them).
    st = initTovrelSysVar();
    if (st < 0) return failed("initTovrelSysVar", st);
    // The data-entry system variables, the input formats' and the engine's special keys.
    st = ini_sap();
    if (st < 0) return failed("ini_sap", st);
    // The names of the application's mask compiler.
    st = inimskges();
    if (st < 0) return failed("inimskges", st);
    // Code coverage, as an engine sets it up: the session, then the position reports.
    xCovStartSession();
    setupTrtLogs();
    return 0;
}

}  // namespace tvltest
