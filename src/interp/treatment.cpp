#include "interp/treatment.h"

#include <ctime>

#include "comm/sysvar.h"
#include "eval/deflist.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "interp/uiservices.h"
#include "store/grctx.h"
#include "tables/tabsession.h"

int set_defdef() { return 0; }

int32_t Prgmax = 0;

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

int progSaveEnvironment(pror_pt* saved) {
    if (saved != nullptr) *saved = Pror;
    return 0;
}

int progLoadEnvironment(const pror_pt* saved) {
    if (saved == nullptr) return 0;
    Pror = *saved;
    ++Var_optim;
    return 0;
}

int trttec(const char* program, const char* label, int code) {
    if (Trttra == nullptr || Pror.pr_level > Trttnv) return 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Milliseconds since the epoch, kept in 32 bits as the trace lines have always shown them.
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 +
                        static_cast<uint64_t>(now.tv_nsec / 1000000);
    const int32_t stamp = static_cast<int32_t>(static_cast<uint32_t>(ms));
    std::fprintf(Trttra, "%s, %s(%d) : %d\n", program != nullptr ? program : "",
                 label != nullptr ? label : "", code, stamp);
    std::fflush(Trttra);
    return 0;
}

int dbgeff() { return 0; }

int inidbgvar() {
    tvl::log::trace(tvl::log::GENERAL, "inidbgvar: no debugger");
    return 0;
}

int cloloc(int level) {
    tvl::log::trace(tvl::log::GENERAL, "cloloc(%d)", level);
    int rc = ui_ops::c_noma(0, 0, level);
    if (rc >= 0) rc = c_file(0, 0, level, -1);
    if (rc >= 0) rc = ui_ops::cl_box(0, 0, level);
    return rc < 0 ? rc : 0;
}

