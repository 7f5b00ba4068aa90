#include "interp/treatment.h"

#include "comm/coverage.h"
#include "comm/sysvar.h"
#include "eval/deflist.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "store/grctx.h"

int xCovTerminateSession() {
    tvl::log::trace(tvl::log::GENERAL, "xCovTerminateSession");
    xCodeCoverage.TerminateSession();
    return 0;
}

int optvllisten_close_channels() {
    tvl::log::trace(tvl::log::GENERAL, "optvllisten_close_channels: no link");
    return 0;
}

int set_defdef() { return 0; }

int x_trt(const char* script, int flag) {
    tvl::log::trace(tvl::log::GENERAL, "x_trt('%s',%d)", script != nullptr ? script : "", flag);
    return err_tvl(26, "x_trt: scripts cannot run in this build");
}

int32_t Prgmax = 0;

int setTvlmpr(int count) {
    Prgmax = count;
    return 0;
}

int io_mpr(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return io_GetSet(v, ind, n, value, mode, setTvlmpr, nullptr);
}

int Trttnv = 0;
char Parmfmt[256] = {};

namespace {

FILE* Trttra = nullptr;

}  // namespace

int trttnv(int level) {
    Trttnv = level;
    return 0;
}

int settrttra(FILE* stream) {
    if (Trttra != nullptr && Trttra != stream) std::fclose(Trttra);
    Trttra = stream;
    return 0;
}

int inidbg(int mode) {
    tvl::log::trace(tvl::log::GENERAL, "inidbg(%d): no debugger", mode);
    return 0;
}

// No script is cached in this build: the cache holds none, and its limit is Prgmax.
int prg_dl(int index) { return index == 21 ? Prgmax : 0; }

int progSaveEnvironment(prog_env* saved) {
    saved->level = Pror.pr_level;
    std::snprintf(saved->label, sizeof saved->label, "%s", CurrentLabel);
    return 0;
}

int progLoadEnvironment(const prog_env* saved) {
    Pror.pr_level = saved->level;
    std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s", saved->label);
    return 0;
}

int prg_load(const char* script, int load, grctx** program) {
    tvl::log::trace(tvl::log::GENERAL, "prg_load('%s',%d)", script != nullptr ? script : "", load);
    *program = nullptr;
    return err_tvl(20, "%.255s: scripts cannot be loaded in this build", script != nullptr ? script : "");
}

int prunus(grctx* program) {
    if (program != nullptr) Grctx_release(nullptr, program, program->gr_kind);
    return 0;
}

int trttec(const char*, const char*, int) { return 0; }

int dbgeff() { return 0; }

int inidbgvar() {
    tvl::log::trace(tvl::log::GENERAL, "inidbgvar: no debugger");
    return 0;
}

int cloloc(int level) {
    tvl::log::trace(tvl::log::GENERAL, "cloloc(%d): nothing open", level);
    return 0;
}

int ex_evt(int event) {
    tvl::log::trace(tvl::log::GENERAL, "ex_evt(%d): no event handler", event);
    return 0;
}

int ini_pr(int kept) {
    tvl::log::trace(tvl::log::GENERAL, "ini_pr(%d): no cached script", kept);
    return 0;
}
