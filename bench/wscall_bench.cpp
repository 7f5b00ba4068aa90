// Served web-service calls, from the caller's send to the results read back: a caller thread
// writes the call record on one pipe, the engine serves it (execws_head: the record read, the
// argument variables made and filled, the label run, the result head and results written) on the
// client channel, and a reader thread reads the reply from a second pipe and walks its results.
// Two calls, each at protocol version 69:
//   array: 100,000 Integer elements by reference (four arguments of 25,000 elements, the most an
//          argument's 16-bit descriptor words can count being 32,767); the label adds 1 to every
//          element, so all of them come back;
//   clob:  a text argument of 16 MiB of UTF-8 (ASCII with one two-byte character in 16); the
//          label appends one character, so it comes back whole.
// The peers do the same work on the same bytes over the same pipes without engine variables: for
// the array a plain loop that decodes the typed records into integers, adds 1 and writes the
// result records; for the clob glibc iconv (UTF-8 to UTF-16, the character appended, UTF-16 to
// UTF-8). Prints the times and the time ratios ours/peer (medians of interleaved runs).
//
//   bench_wscall_bench [--elements N] [--clob-mib M] [benchmark options]
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/channel.h"
#include "comm/request.h"
#include "engine_start.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interchange/execws.h"
#include "interleave.h"
#include "interp/uiservices.h"
#include "server/security.h"
#include "store/driver.h"

namespace fs = std::filesystem;

namespace {

constexpr int CHANNEL = 7;
constexpr int VERSION = 69;
constexpr int ARGUMENTS = 4;
int Elements = 100000;  // in all, over the four arguments
int ClobMib = 16;

using Bytes = std::vector<unsigned char>;

[[noreturn]] void fail(const char* step) {
    std::fprintf(stderr, "wscall bench: %s failed: error %d %s\n", step, Errtvl, Errmes);
    std::abort();
}

void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
uint32_t get32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
void message(Bytes& out, const Bytes& body) {
    put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

void write_all(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w <= 0) std::abort();
        p += w;
        n -= static_cast<size_t>(w);
    }
}
void read_exactly(int fd, unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t r = read(fd, p, n);
        if (r <= 0) std::abort();
        p += r;
        n -= static_cast<size_t>(r);
    }
}

// One call: its head (the text behind the data-entry answer), its record, and the check figure
// of its reply (the sum of the integers or the text bytes that come back).
struct call {
    Bytes head;
    Bytes record;
    uint64_t expected;
};

Bytes head_of(const std::string& service) {
    Bytes h;
    put16(h, 0);
    put16(h, static_cast<uint32_t>(service.size()));
    h.insert(h.end(), service.begin(), service.end());
    put32(h, 0);  // no timing slot asked for
    return h;
}

// The record: descriptors (dimension, passed, size, type), the empty class table and structure
// block, the values with a 32-bit count.
Bytes record_of(const std::vector<std::array<int, 4>>& descriptors, uint32_t count,
                const Bytes& values) {
    Bytes out, d;
    put16(d, static_cast<uint32_t>(descriptors.size() * 4));
    for (const auto& w : descriptors)
        for (int v : w) put16(d, static_cast<uint32_t>(v));
    message(out, d);
    message(out, {});
    message(out, {});
    Bytes v;
    put32(v, count);
    v.insert(v.end(), values.begin(), values.end());
    message(out, v);
    return out;
}

int per_argument() { return Elements / ARGUMENTS; }

call array_call() {
    const int n = per_argument();
    Bytes values;
    for (int a = 0; a < ARGUMENTS; ++a)
        for (int i = 0; i < n; ++i) {
            values.insert(values.end(), {302 - 256, 0});
            put32(values, static_cast<uint32_t>(a * n + i));
        }
    std::vector<std::array<int, 4>> d(ARGUMENTS, {n, n, 0, 302});
    const uint64_t all = static_cast<uint64_t>(ARGUMENTS) * static_cast<uint64_t>(n);
    return {head_of("WSB:INCR"), record_of(d, static_cast<uint32_t>(all), values),
            all * (all + 1) / 2};
}

std::string clob_text() {
    std::string t;
    const size_t size = static_cast<size_t>(ClobMib) << 20;
    t.reserve(size);
    while (t.size() + 16 <= size) t += "abcdefghijklm\xC3\xA9";
    t.resize(size, 'z');
    return t;
}

call clob_call() {
    const std::string t = clob_text();
    Bytes values{381 - 256, 4};
    put32(values, static_cast<uint32_t>(t.size()));
    values.insert(values.end(), t.begin(), t.end());
    return {head_of("WSB:TXT"), record_of({{1, 1, 0, 381}}, 1, values), t.size() + 1};
}

// The reply as the caller reads it: the head frame, then the return-value, results and timing
// blocks; the results are walked. Returns a check figure (the sum of the integers, or the text
// bytes).
uint64_t read_reply(int fd) {
    unsigned char frame[3];
    read_exactly(fd, frame, 3);
    Bytes head(static_cast<size_t>(frame[1] << 8 | frame[2]));
    read_exactly(fd, head.data(), head.size());
    if (head.size() < 10 || head[8] != 0 || head[9] != 0) fail("the label");  // status 0
    uint64_t check = 0;
    for (int block = 0; block < 3; ++block) {
        unsigned char n[4];
        read_exactly(fd, n, 4);
        Bytes b(get32(n));
        read_exactly(fd, b.data(), b.size());
        if (block != 1) continue;
        const uint32_t count = get32(b.data());
        size_t at = 4;
        for (uint32_t e = 0; e < count; ++e) {
            at += 6;  // level, argument, index
            if (b[at] == 381 - 256) {
                check += get32(&b[at + 2]);
                at += 6 + get32(&b[at + 2]);
            } else {
                check += get32(&b[at + 2]);
                at += 6;
            }
        }
    }
    return check;
}

// The engine with a private installation holding the script of the labels.
struct engine {
    fs::path root;
    int to_engine[2] = {-1, -1};
    int from_engine[2] = {-1, -1};
    engine() {
        char templ[] = "/tmp/wscall_bench.XXXXXX";
        if (mkdtemp(templ) == nullptr) fail("making the installation");
        root = templ;
        fs::create_directories(root / "DEMO" / "TRT");
        fs::create_directories(root / "tmp");
        setenv("TVLDIR", root.c_str(), 1);
        if (bench::start_engine(1 << 21) != 0) fail("starting the engine");
        selad(nullptr);
        IsWhitelistDisabled = true;  // a private directory outside any installation
        std::snprintf(Vnomap[0], sizeof Vnomap[0], "DEMO");
        Vnomap[1][0] = 0;
        Hstapl[0][0] = 0;
        const std::string last = std::to_string(per_argument() - 1);
        std::ofstream(root / "DEMO" / "TRT" / "WSB.src")
            << "End\nSubprog INCR(A, B, C, D)\nVariable Integer A, B, C, D, I\n"
            << "For I = 0 To " << last << "\nA(I) = A(I) + 1\nB(I) = B(I) + 1\n"
            << "C(I) = C(I) + 1\nD(I) = D(I) + 1\nNext\nEnd\n"
            << "Subprog TXT(T)\nVariable Clbfile T\nAppend T, \"x\"\nEnd\n";
        if (Script_validation(nullptr, "DEMO", "WSB", TS_TREATMENT, 0, getTvlDefaultVersion(),
                              false) < 0)
            fail("compiling the labels");
        if (pipe(to_engine) != 0 || pipe(from_engine) != 0 || inicom("") < 0)
            fail("opening the pipes");
        const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "wscall bench");
        if (i_tcom(CHANNEL, nullptr, group, COM_PIPE, from_engine[1], to_engine[0],
                   from_engine[1], to_engine[0], VERSION, nullptr) != CHANNEL)
            fail("opening the client channel");
        setProtocolVersion(CHANNEL, VERSION);
        Tcomid = CHANNEL;
        raz_err();
    }
    ~engine() { fs::remove_all(root); }
};

engine& the_engine() {
    static engine e;
    return e;
}

// One round trip of `c` through `serve`, which reads the call from `in` and writes the reply to
// `out`; the caller's send and its reading of the reply run beside it.
template <typename Serve>
uint64_t round_trip(const call& c, int to_server, int from_server, Serve serve) {
    std::thread caller([&] { write_all(to_server, c.record.data(), c.record.size()); });
    uint64_t check = 0;
    std::thread reader([&] { check = read_reply(from_server); });
    serve();
    caller.join();
    reader.join();
    if (check != c.expected) {
        std::fprintf(stderr, "wscall bench: results read back %llu, %llu expected\n",
                     static_cast<unsigned long long>(check), static_cast<unsigned long long>(c.expected));
        std::abort();
    }
    return check;
}

void serve_ours(benchmark::State& state, const call& c) {
    engine& e = the_engine();
    unsigned char head[WS_HEAD_MAX] = {};
    std::memcpy(head, c.head.data(), c.head.size());
    uint64_t check = 0;
    for (auto _ : state) {
        check += round_trip(c, e.to_engine[1], e.from_engine[0], [&] {
            const int st = execws_head(WS_CALL, head, static_cast<int>(c.head.size()));
            flushreq(CHANNEL);
            if (st < 0) fail("the call");
        });
    }
    benchmark::DoNotOptimize(check);
}

// The peers' side of the pipes: what the engine reads, read the same way (the record's
// messages), and a reply laid out as the engine's.
struct peer_pipes {
    int to_server[2] = {-1, -1};
    int from_server[2] = {-1, -1};
    peer_pipes() {
        if (pipe(to_server) != 0 || pipe(from_server) != 0) std::abort();
    }
    ~peer_pipes() {
        for (int fd : {to_server[0], to_server[1], from_server[0], from_server[1]}) close(fd);
    }
    // Reads the record's four messages; the value block is the last.
    Bytes read_values() const {
        Bytes last;
        for (int m = 0; m < 4; ++m) {
            unsigned char n[4];
            read_exactly(to_server[0], n, 4);
            last.resize(get32(n));
            read_exactly(to_server[0], last.data(), last.size());
        }
        return last;
    }
    void reply(const Bytes& results) const {
        // The frame of the head (window 0, u16 length), the head of a call that ran.
        static const Bytes head{0, 0, 21, 0x13, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                0, 0, 2, 0, 0, 0, 0, 2, 0, 0};
        Bytes out = head;
        out.insert(out.end(), {0, 0, 0, 2, 0, 0});
        message(out, results);
        out.insert(out.end(), {0, 0, 0, 10, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0});
        write_all(from_server[1], out.data(), out.size());
    }
};

void BM_ours_array(benchmark::State& state) {
    static const call c = array_call();
    serve_ours(state, c);
}

void BM_ours_clob(benchmark::State& state) {
    static const call c = clob_call();
    serve_ours(state, c);
}

// The typed records of the array decoded into integers, 1 added, written back as result records.
void BM_records_array(benchmark::State& state) {
    static const call c = array_call();
    peer_pipes p;
    uint64_t check = 0;
    for (auto _ : state) {
        check += round_trip(c, p.to_server[1], p.from_server[0], [&] {
            const Bytes values = p.read_values();
            const int n = per_argument();
            std::vector<std::vector<int32_t>> args(ARGUMENTS, std::vector<int32_t>(static_cast<size_t>(n)));
            size_t at = 4;
            for (auto& a : args)
                for (int32_t& v : a) {
                    if (values[at] != 302 - 256) std::abort();
                    v = static_cast<int32_t>(get32(&values[at + 2]));
                    at += 6;
                }
            for (auto& a : args)
                for (int32_t& v : a) ++v;
            Bytes results;
            put32(results, static_cast<uint32_t>(ARGUMENTS * n));
            for (int a = 0; a < ARGUMENTS; ++a)
                for (int i = 0; i < n; ++i) {
                    put16(results, 0);
                    put16(results, static_cast<uint32_t>(a));
                    put16(results, static_cast<uint32_t>(i));
                    results.insert(results.end(), {302 - 256, 0});
                    put32(results, static_cast<uint32_t>(args[static_cast<size_t>(a)][static_cast<size_t>(i)]));
                }
            p.reply(results);
        });
    }
    benchmark::DoNotOptimize(check);
}

// The text converted with iconv to UTF-16 (as the engine keeps it), the character appended, and
// converted back to UTF-8 for the reply.
size_t convert(iconv_t cd, const char* in, size_t n, char* out, size_t room) {
    char* src = const_cast<char*>(in);
    char* dst = out;
    size_t left = room;
    if (iconv(cd, &src, &n, &dst, &left) == static_cast<size_t>(-1)) std::abort();
    return room - left;
}

void BM_iconv_clob(benchmark::State& state) {
    static const call c = clob_call();
    peer_pipes p;
    iconv_t to16 = iconv_open("UTF-16BE", "UTF-8");
    iconv_t to8 = iconv_open("UTF-8", "UTF-16BE");
    if (to16 == reinterpret_cast<iconv_t>(-1) || to8 == reinterpret_cast<iconv_t>(-1)) std::abort();
    uint64_t check = 0;
    for (auto _ : state) {
        check += round_trip(c, p.to_server[1], p.from_server[0], [&] {
            const Bytes values = p.read_values();
            const size_t n = get32(&values[6]);
            std::vector<char> wide(2 * n + 2);
            size_t units = convert(to16, reinterpret_cast<const char*>(&values[10]), n,
                                   wide.data(), wide.size());
            wide[units++] = 0;
            wide[units++] = 'x';
            Bytes results;
            put32(results, 1);
            put16(results, 0);
            put16(results, 0);
            put16(results, 0);
            results.insert(results.end(), {381 - 256, 4, 0, 0, 0, 0});
            const size_t head = results.size();
            results.resize(head + 3 * units / 2);
            const size_t bytes = convert(to8, wide.data(), units,
                                         reinterpret_cast<char*>(&results[head]), results.size() - head);
            results.resize(head + bytes);
            const uint32_t b = static_cast<uint32_t>(bytes);
            results[head - 4] = static_cast<unsigned char>(b >> 24);
            results[head - 3] = static_cast<unsigned char>(b >> 16);
            results[head - 2] = static_cast<unsigned char>(b >> 8);
            results[head - 1] = static_cast<unsigned char>(b);
            p.reply(results);
        });
    }
    iconv_close(to16);
    iconv_close(to8);
    benchmark::DoNotOptimize(check);
}

BENCHMARK(BM_ours_array)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_records_array)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ours_clob)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_iconv_clob)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--elements") == 0 && i + 1 < argc)
            Elements = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--clob-mib") == 0 && i + 1 < argc)
            ClobMib = std::atoi(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    Elements = std::max(ARGUMENTS, std::min(Elements, ARGUMENTS * 32767));
    ClobMib = std::max(1, std::min(ClobMib, 256));
    bench::median_reporter keeper;
    bench::run_interleaved(static_cast<int>(rest.size()), rest.data(), keeper);
    std::printf("\nserved calls at protocol %d over two pipes, send to results read back; %s\n",
                VERSION, bench::machine().c_str());
    std::printf("%-56s %10s %10s %22s\n", "call vs peer", "ours ms", "peer ms", "time ours/peer");
    char what[64];
    std::snprintf(what, sizeof what, "%d Integer elements by reference", ARGUMENTS * per_argument());
    const struct {
        const char* ours;
        const char* peer;
        std::string what;
        const char* peer_name;
    } rows[] = {{"BM_ours_array", "BM_records_array", what, "typed-record loop"},
                {"BM_ours_clob", "BM_iconv_clob", std::to_string(ClobMib) + " MiB clob", "iconv"}};
    for (const auto& r : rows) {
        const std::vector<double>& ours = keeper.figures[r.ours];
        const std::vector<double>& peer = keeper.figures[r.peer];
        std::printf("%-56s %10.2f %10.2f %22s\n", (r.what + " vs " + r.peer_name).c_str(),
                    bench::median(ours), bench::median(peer),
                    bench::time_ratio(ours, peer).c_str());
    }
    return 0;
}
