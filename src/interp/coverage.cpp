/*
 * Opens and closes sessions of the process's coverage client, xCodeCoverage, and feeds it source
 * positions. Sessions come from xCovStartSession and xCovTerminateSession, or from a running
 * program through the two calculator functions bound here. Once setupTrtLogs has installed
 * sendPosnod in the execution trace, a position the trace asks for is also recorded in the client.
 */
#include "interp/coverage.h"

#include <unistd.h>

#include "comm/coverage.h"
#include "eval/calc.h"
#include "foundation/log.h"
#include "foundation/watch.h"
#include "interp/fnresult.h"
#include "interp/treatment.h"
#include "store/exectrace.h"

namespace {

constexpr int STARTXCOV = 229;
constexpr int STOPXCOV = 230;
// The coverage trace log's name; opened in the temporary directory.
constexpr const char* XCOV_LOG = "xcov";

}  // namespace

int xCovStartSession() {
    if (!CodeCoverage::Enabled()) return 0;
    const int mask = CodeCoverage::Trace();
    if (mask != 0) tvl::log::open(static_cast<tvl::log::channel>(mask), XCOV_LOG, getpid(), "");
    return xCodeCoverage.NewSession();
}

int xCovTerminateSession() {
    tvl::log::trace(tvl::log::GENERAL, "xCovTerminateSession");
    xCodeCoverage.TerminateSession();
    // Closed under the same test that xCovStartSession makes before opening it: with a mask of 0
    // no log was opened.
    if (CodeCoverage::Trace() != 0) tvl::log::close();
    return 0;
}

void setupTrtLogs() {
    if (CodeCoverage::Service().empty()) return;
    tvl::log::trace(tvl::log::GENERAL, "trtPosition = sendPosnod");
    trace::position(sendPosnod);
    trace::report_to_xcov = true;
    set_watch(watch::COVERAGE, true);
}

void sendPosnod(const grctx* program, int node, int* line, int* column) {
    posnod(program, node, line, column);
    if (program == nullptr) return;
    xCodeCoverage.NodePosition(program->gr_name, static_cast<uint32_t>(*line) + 1,
                               static_cast<uint16_t>(*column));
}

int startxcov_f(res_u* value, grctx*, s_exp*) {
    const int status = xCodeCoverage.NewSession();
    integer_result(value, status <= 0 ? status : 0);
    return status;
}

int stopxcov_f(res_u* value, grctx*, s_exp*) {
    xCodeCoverage.TerminateSession();
    return integer_result(value, 0);
}

int bind_coverage_functions() {
    int st = bind_calculator(STARTXCOV, startxcov_f);
    if (st >= 0) st = bind_calculator(STOPXCOV, stopxcov_f);
    return st;
}
