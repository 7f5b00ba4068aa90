// Stand-in for the web-service server (service type 11) in tests; never installed. Put under the
// name "qorwss" into a folder first on PATH, it is started by tvllaunch like the real one and
// runs the servers' skeleton. For each call frame (header code 0, body starting with the byte 1)
// it reads the five request strings, the grammar sizes and entry indexes of the three mask
// programs, then the three programs (readGrammar) and each page's structure and value records,
// logs them, and answers what the answer file says.
//
// Environment:
//   TVLTEST_QORWSS_LOG     lines appended per call: "frame <code> <body hex>", then per program
//                          "program <p> entry <e> counts <c0>,...,<c7> names <n1>,<n2>,...",
//                          then per page "structure <p> <hex>" and "values <p> <hex>" (the
//                          records after their u32 length); "error <text>" when a read fails
//   TVLTEST_QORWSS_ANSWER  the answer file, written out in order, one item a line:
//                            head STATUS [MESSAGE]   the reply head frame: 13 01 01 00 00 00 00
//                                                    00, the status, error line 0, the program
//                                                    name "qorwss", a byte 1 when the status is
//                                                    not 0, the message (request strings)
//                            block HEX               a u32 length and the bytes
//                            raw HEX                 the bytes as they are
//   TVLTEST_QORWSS_TVLDIR  the installation root it runs in (default: TVLDIR as inherited)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comm/automaton.h"
#include "comm/request.h"
#include "comm/transfer.h"
#include "eval/register.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interchange/register.h"
#include "interp/progctx.h"
#include "server/mainsf.h"
#include "server/register.h"
#include "store/cells.h"
#include "store/grctx.h"
#include "tables/fsrdisp.h"
#include "ui/register.h"

namespace {

constexpr int MEMORY_LIMIT_KIB = 4096;
constexpr uint32_t RECORD_MAX = 1u << 24;

std::string hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::vector<unsigned char> unhex(const std::string& text) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

void log_line(const std::string& line) {
    const char* path = getenv("TVLTEST_QORWSS_LOG");
    if (path == nullptr || path[0] == 0) return;
    std::ofstream(path, std::ios::app) << line << "\n";
}

unsigned u16(const unsigned char* p) { return (unsigned{p[0]} << 8) | p[1]; }

void put_u16(std::vector<unsigned char>& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}
void put_u32(std::vector<unsigned char>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}
void put_string(std::vector<unsigned char>& out, const std::string& text) {
    put_u16(out, static_cast<unsigned>(text.size() + 2));
    put_u16(out, static_cast<unsigned>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// The names of a program's identifier pool, comma-separated.
std::string names_of(const grctx* program) {
    std::string out;
    const uint32_t size = program->gr_ide.gc_cmx;
    std::string name;
    for (uint32_t at = 1; at <= size; ++at) {
        const char c = *gt_cide(program, static_cast<int>(at));
        if (c != 0) {
            name += c;
        } else if (!name.empty()) {
            out += (out.empty() ? "" : ",") + name;
            name.clear();
        }
    }
    return out;
}

// Reads and logs one program of the sizes table (containers entries at sizes).
int read_program(int p, const unsigned char* sizes, int containers, int entry) {
    const char release = link_release(Icomfs);
    int counts[8] = {};
    int largest = 1;
    std::string listed;
    for (int i = 0; i < 8; ++i) {
        const int size = i < containers ? static_cast<int>(u16(sizes + 2 * i)) : 0;
        counts[i] = size / link_cells::request_cell_size(i, release);
        largest = std::max(largest, size);
        listed += (i == 0 ? "" : ",") + std::to_string(counts[i]);
    }
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "qorwss program");
    grctx* program = nullptr;
    const int st = readGrammar(Icomfs, &program, group, counts, largest);
    if (st < 0) {
        log_line("error program " + std::to_string(p) + ": " + Errmes);
    } else {
        log_line("program " + std::to_string(p) + " entry " + std::to_string(entry) + " counts " +
                 listed + " names " + names_of(program));
    }
    tvg_free(group);
    return st;
}

int read_record(const char* kind, int p) {
    unsigned char four[4];
    int st = rl_req(Icomfs, four, 4);
    if (st < 0) return st;
    const uint32_t n = (uint32_t{four[0]} << 24) | (uint32_t{four[1]} << 16) |
                       (uint32_t{four[2]} << 8) | four[3];
    if (n > RECORD_MAX) {
        log_line(std::string("error ") + kind + " record of " + std::to_string(n) + " bytes");
        return -26;
    }
    std::vector<unsigned char> data(n);
    if (n > 0 && (st = rl_req(Icomfs, data.data(), static_cast<int>(n))) < 0) return st;
    log_line(std::string(kind) + " " + std::to_string(p) + " " + hex(data.data(), data.size()));
    return 0;
}

std::vector<unsigned char> answer() {
    std::vector<unsigned char> out;
    const char* path = getenv("TVLTEST_QORWSS_ANSWER");
    if (path == nullptr) return out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, rest;
        words >> kind;
        std::getline(words >> std::ws, rest);
        if (kind == "head") {
            std::istringstream parts(rest);
            int status = 0;
            std::string message;
            parts >> status;
            std::getline(parts >> std::ws, message);
            std::vector<unsigned char> body = {0x13, 1, 1, 0, 0, 0, 0, 0};
            put_u16(body, static_cast<unsigned>(status));
            put_u16(body, 0);
            put_string(body, "qorwss");
            body.push_back(status != 0 ? 1 : 0);
            put_string(body, message);
            out.push_back(0);
            put_u16(out, static_cast<unsigned>(body.size()));
            out.insert(out.end(), body.begin(), body.end());
        } else if (kind == "block") {
            const std::vector<unsigned char> bytes = unhex(rest);
            put_u32(out, static_cast<uint32_t>(bytes.size()));
            out.insert(out.end(), bytes.begin(), bytes.end());
        } else if (kind == "raw") {
            const std::vector<unsigned char> bytes = unhex(rest);
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
    }
    return out;
}

int serve_call(const unsigned char* body, int length) {
    int at = 1;
    for (int i = 0; i < 5; ++i) {
        if (at + 2 > length) return log_line("error request strings"), 0;
        at += 2 + static_cast<int>(u16(body + at));
    }
    const int rest = length - at;
    const int containers = (rest - 6) / 6;
    if (rest < 6 || rest != 6 * containers + 6 || (containers != 7 && containers != 8))
        return log_line("error grammar sizes of " + std::to_string(rest) + " bytes"), 0;
    const unsigned char* sizes = body + at;
    const unsigned char* entries = sizes + 6 * containers;
    for (int p = 0; p < 3; ++p)
        if (read_program(p + 1, sizes + 2 * containers * p, containers,
                         static_cast<int>(u16(entries + 2 * p))) < 0)
            return -1;
    for (int p = 1; p <= 3; ++p)
        if (read_record("structure", p) < 0 || read_record("values", p) < 0) return -1;
    const std::vector<unsigned char> reply = answer();
    return reply.empty() ? 0 : wl_ack(Icomfs, reply.data(), static_cast<int>(reply.size()));
}

int dispatch(int code, const unsigned char* body, int length) {
    log_line("frame " + std::to_string(code) + " " + hex(body, static_cast<size_t>(length)));
    if (code != 0 || length < 1 || body[0] != 1) return 0;
    return serve_call(body, length) < 0 ? -1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    register_server_operations();
    register_evaluator_services();
    register_interpreter_services();
    register_ui_services();
    register_interchange_services();
    if (const char* root = getenv("TVLTEST_QORWSS_TVLDIR"); root != nullptr && root[0] != 0)
        setenv("TVLDIR", root, 1);
    mainsf(argc, argv, MEMORY_LIMIT_KIB, nullptr, nullptr, dispatch, &Icomfs, nullptr);
}
