// The command-output table driver over any output bytes: the input is what a command prints
// (here `cat` of a file holding it). The table is opened with one to four columns (the first
// byte's low bits) over the rest, the spool must hold the output's lines as the driver's rules cut
// them, and reading every record forwards and then backwards must meet one record per spool line
// each way.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "server/security.h"
#include "support.h"
#include "tables/sysisf.h"

namespace {

// The spool the driver must write for an output: each line ended by a newline, lines longer than
// SYS_LINE_MAX cut into pieces, the newline right after a full piece ending that line, and a
// last line without a newline kept.
std::string expected_spool(const std::string& output) {
    std::string spool;
    size_t at = 0;
    bool after_full_piece = false;
    while (at < output.size()) {
        const size_t newline = output.find('\n', at);
        const size_t end = newline == std::string::npos ? output.size() : newline;
        const size_t n = std::min(end - at, static_cast<size_t>(SYS_LINE_MAX));
        const bool full = n == SYS_LINE_MAX;
        const bool separator = !full && newline != std::string::npos;
        if (!(after_full_piece && separator && n == 0)) spool += output.substr(at, n) + "\n";
        at += n + (separator ? 1 : 0);
        after_full_piece = full;
    }
    return spool;
}

int records(int slot, int first, int next) {
    int32_t list[14];
    int32_t lengths[14];
    int n = 0;
    for (int mode = first;; mode = next) {
        const int st = rd_sys(slot, 0, 0, 0, mode, nullptr, list, 0, 0, lengths, nullptr);
        if (st == 4) return n;
        if (st != 0 || list[0] != slot) {
            std::fprintf(stderr, "read mode %d: status %d\n", mode, st);
            std::abort();
        }
        ++n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = [] {
        tvlfuzz::start();
        if (cbu_ini(64) < 0) std::abort();
        setenv("TMPDIR", (tvlfuzz::root() + "/tmp").c_str(), 1);
        return tvlfuzz::root() + "/tmp/output";
    }();
    if (size == 0) return 0;
    tvlfuzz::next_input();
    // The command is this harness's own: the sandbox's rules are not what is tested here.
    IsWhitelistDisabled = true;
    const std::string output(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << output;

    s_opf o{};
    const std::string command = "cat " + file;
    o.group = tvg_get(nullptr, nullptr, 3, "command output");
    std::snprintf(o.name, sizeof o.name, "%s", command.c_str());
    o.columns = 1 + (data[0] & 3);
    o.record_length = static_cast<uint32_t>(o.columns * SYS_COLUMN);
    // libFuzzer's time-out alarm would interrupt the read of the command's pipe, which the file
    // layer reports as a read error: the alarm waits until the open is done.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm, nullptr);
    const int slot = op_sys(&o);
    sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
    if (slot < 0) {
        std::fprintf(stderr, "open: %d %s\n", slot, Errmes);
        std::abort();
    }
    std::ifstream in(Tsy[slot]->path, std::ios::binary);
    const std::string spool((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string expected = expected_spool(output);
    if (spool != expected) {
        std::fprintf(stderr, "spool of %zu bytes, %zu expected\n", spool.size(), expected.size());
        std::abort();
    }
    int lines = 0;
    for (char c : expected) lines += c == '\n';
    const int forwards = records(slot, 0, 2);
    const int backwards = records(slot, 1, 3);
    if (forwards != lines || backwards != lines) {
        std::fprintf(stderr, "%d lines, %d records forwards, %d backwards\n", lines, forwards,
                     backwards);
        std::abort();
    }
    if (cl_sys(slot, 9) != 0) std::abort();
    IsWhitelistDisabled = false;
    return 0;
}
