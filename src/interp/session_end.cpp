#include "interp/session_end.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "comm/socket.h"
#include "comm/sysvar.h"
#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/tvf.h"
#include "interp/debugvars.h"
#include "interp/treatment.h"
#include "interp/uiservices.h"
#include "server/registry.h"
#include "interp/transaction.h"
#include "tables/seqio.h"
#include "tables/tabsession.h"
#include "values/result.h"

char Prognom[255] = {};
char Rebopt[8] = {};
int Velquist = 0;

namespace {

constexpr tvl::log::channel TRACE = tvl::log::GENERAL;

// One flag for both end-of-session scripts: once one has been considered, neither runs again.
bool End_of_session_done = false;
bool Closed = false;

}  // namespace

int ini_men(const char* program, int b, int m, int u) {
    std::snprintf(Prognom, sizeof Prognom, "%s", program != nullptr ? program : "");
    std::snprintf(Rebopt, sizeof Rebopt, "%s%s%s", b != 0 ? "-b" : "", m != 0 ? "-m" : "",
                  u != 0 ? "-u" : "");
    // A failure to create the debug variables stays recorded, but the set-up goes on.
    ini_dbg();
    return 0;
}

int executeEndOfSession(int index, const char* kind) {
    if (End_of_session_done) return 0;
    int rc = 0;
    const char* script = index >= 0 && index < 3 ? Hgpprg[index] : "";
    if (script[0] != 0) {
        tvl::log::trace(TRACE, "Execute %s end of session script:'%.254s'", kind, script);
        set_defdef();
        rc = x_trt(script, 1);
    } else {
        tvl::log::trace(TRACE, "No script to executed for %s end of session", kind);
    }
    End_of_session_done = true;
    return rc;
}

int executeNormalEndOfSession() { return executeEndOfSession(1, "normal"); }
int executeUnexpectedEndOfSession() { return executeEndOfSession(2, "unexpected"); }

void closeTovrel(const char* text, int code) {
    if (Closed) return;
    xCovTerminateSession();
    tvl::log::trace(TRACE, "closeTovrel csg:%i", code);
    // Gives the client time to take in what was sent last before its channel goes.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ui_ops::closePrinters(0);
    c_file(0, 1, 0, -1);
    closeTransaction();
    optvllisten_close_channels();
    // Buffered output of the channels the program left open reaches its files.
    cl_io_all();
    razusr();
    if (Velquist == 0) {
        if (text == nullptr || (Pipcom & 1) != 0) ui_ops::cloter(code);
        else ui_ops::rebter(text);
    }
    tvl::log::trace(TRACE, "Tovrel is closed");
    Closed = true;
}

void exitTovrel(int status) {
    tvl::log::trace(TRACE, "exitTovrel - exit(%d)", status);
    std::exit(status);
}

void tvl_exit() {
    closeTovrel(nullptr, 0);
    exitTovrel(0);
}

int reb_operand(res_u* operand) {
    if (operand->type == TYP_INTEGER) {
        if (any_trans() != 0) rlb_trans(1, 1);
        executeEndOfSession(1, "normal");
        tvl_exit();
    }
    if (operand->type != TYP_CLBFILE) return err_tvl(10, "%s:%d.%s", "src/menu", __LINE__, "reb_i");
    char text[256];
    const int rc = resultToUtf8Buffer(operand, text, sizeof text);
    if (rc < 0) return rc;
    closeTovrel(text, 0);
    // The catalogue's file goes with the file handles: its text for a refused start is taken now.
    char refused[256] = {};
    if (getmes(refused, 0, 3, 12) == nullptr) raz_err();
    ini_tvf(0);
    if ((Pipcom & 1) == 0) exitTovrel(0);
    // Every argument is a non-empty text: options and service only when there are any.
    std::vector<const char*> args{Prognom, "-l", Vmessname};
    if (Rebopt[0] != 0) {
        args.push_back("-p");
        args.push_back(Rebopt);
    }
    if (Hstapl[0][0] != 0) {
        args.push_back("-s");
        args.push_back(Tvlsrv);
    }
    args.push_back(text);
    args.push_back(nullptr);
    execvp(Prognom, const_cast<char* const*>(args.data()));
    const int failure = errno;
    switch (failure) {
    case E2BIG:
    case EAGAIN:
    case ENOMEM:
        err_tvl(31, "%s", Prognom);
        ui_ops::imp_err(31);
        break;
    case ENOENT:
    case ENOTDIR:
        err_tvl(26, "%s", Prognom);
        ui_ops::imp_err(26);
        break;
    case EACCES: ui_ops::imp_errm(refused); break;
    default: ui_ops::imp_err(-set_vstat1(failure)); break;
    }
    return 0;
}
