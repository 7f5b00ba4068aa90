// UI request buffering: 100,000 typical requests to the UI client (edit requests 14/30, field
// values 17/70 of 20 bytes, list lines 14/1/43 of 200 bytes, in turn) sent with snd_rq on a pipe
// whose reader discards, at the buffering sizes 0, 1408 and 4096 (SIZREQ). The peer is the lower
// bound: the same byte stream written to the same kind of pipe with write(2), in the very chunks
// the channel wrote (recorded once per size). Prints requests and bytes per second of both and
// the time ratio ours/write(2) per size (medians of interleaved runs).
//
//   bench_uireq_bench [--requests N] [benchmark options]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "comm/channel.h"
#include "comm/request.h"
#include "foundation/memgroup.h"
#include "interleave.h"

namespace {

constexpr int CHANNEL = 1;
constexpr int SIZES[] = {0, 1408, 4096};
int Requests = 100000;

// One request: its header code and body.
struct request {
    int code;
    std::vector<unsigned char> body;
};

std::vector<request> typical_requests() {
    const unsigned char id[] = {'A', 'B', 'C', 'D', 0, 1};
    request edit{'A', {14, 30}};
    edit.body.insert(edit.body.end(), id, id + sizeof id);
    request value{'A', {17, 70}};
    value.body.insert(value.body.end(), id, id + sizeof id);
    value.body.resize(value.body.size() + 20, 'v');
    request line{0, {14, 1, 43}};
    line.body.resize(200, 'l');
    return {edit, value, line};
}

// A pipe whose reader thread reads and discards until the writing end closes.
struct discarding_pipe {
    int fd[2] = {-1, -1};
    std::thread reader;
    discarding_pipe() {
        if (pipe(fd) != 0) std::abort();
        reader = std::thread([r = fd[0]] {
            static thread_local char sink[65536];
            while (read(r, sink, sizeof sink) > 0) {
            }
        });
    }
    ~discarding_pipe() {
        close(fd[1]);
        reader.join();
        close(fd[0]);
    }
};

// The chunks the channel wrote while they are recorded.
std::vector<int>* Recording = nullptr;
int recording_write(int descriptor, const char* data, int length) {
    Recording->push_back(length);
    return w_pipe(descriptor, data, length);
}

void open_channel(int out, int size) {
    static const uint32_t group = [] {
        if (ini_malloc(64 * 1024) < 0 || inicom("") < 0) std::abort();
        return tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "ui requests");
    }();
    Com[CHANNEL] = nullptr;
    if (i_tcom(CHANNEL, nullptr, group, COM_PIPE, out, out, out, out, 69, nullptr) < 0)
        std::abort();
    Nbcreq[CHANNEL] = 0;
    setbrq(CHANNEL, size);
}

int64_t send_all(const std::vector<request>& mix) {
    int64_t bytes = 0;
    for (int i = 0; i < Requests; ++i) {
        const request& r = mix[static_cast<size_t>(i) % mix.size()];
        snd_rq(CHANNEL, r.code, r.body.data(), static_cast<int>(r.body.size()));
        bytes += 3 + static_cast<int64_t>(r.body.size());
    }
    flushreq(CHANNEL);
    return bytes;
}

void BM_snd_rq(benchmark::State& state) {
    const std::vector<request> mix = typical_requests();
    discarding_pipe p;
    open_channel(p.fd[1], static_cast<int>(state.range(0)));
    int64_t bytes = 0;
    for (auto _ : state) bytes += send_all(mix);
    state.SetItemsProcessed(state.iterations() * Requests);
    benchmark::DoNotOptimize(bytes);
}

// The byte stream and the chunks the channel writes it in at a buffering size.
struct stream {
    std::vector<char> bytes;
    std::vector<int> chunks;
};

stream recorded(int size) {
    const std::vector<request> mix = typical_requests();
    stream s;
    discarding_pipe p;
    open_channel(p.fd[1], size);
    Com[CHANNEL]->com_write = recording_write;
    Recording = &s.chunks;
    send_all(mix);
    Recording = nullptr;
    for (int i = 0; i < Requests; ++i) {
        const request& r = mix[static_cast<size_t>(i) % mix.size()];
        const int n = static_cast<int>(r.body.size());
        s.bytes.push_back(static_cast<char>(r.code));
        s.bytes.push_back(static_cast<char>(n >> 8));
        s.bytes.push_back(static_cast<char>(n & 255));
        s.bytes.insert(s.bytes.end(), r.body.begin(), r.body.end());
    }
    return s;
}

void BM_write(benchmark::State& state) {
    const stream s = recorded(static_cast<int>(state.range(0)));
    discarding_pipe p;
    for (auto _ : state) {
        const char* at = s.bytes.data();
        for (const int n : s.chunks) {
            if (write(p.fd[1], at, static_cast<size_t>(n)) != n) std::abort();
            at += n;
        }
    }
    state.SetItemsProcessed(state.iterations() * Requests);
}

BENCHMARK(BM_snd_rq)->Arg(0)->Arg(1408)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write)->Arg(0)->Arg(1408)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--requests") == 0 && i + 1 < argc)
            Requests = std::atoi(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    if (Requests <= 0) Requests = 1;
    bench::median_reporter keeper;
    bench::run_interleaved(static_cast<int>(rest.size()), rest.data(), keeper);
    std::printf("\n%d requests (14/30, 17/70 of 20 bytes, 14/1/43 of 200 bytes) on a pipe; %s\n",
                Requests, bench::machine().c_str());
    std::printf("%-8s %15s %15s %15s %15s %22s\n", "SIZREQ", "snd_rq req/s", "snd_rq MB/s",
                "write(2) req/s", "write(2) MB/s", "time ours/write(2)");
    const double bytes_per_request = [] {
        const std::vector<request> mix = typical_requests();
        double total = 0;
        for (int i = 0; i < Requests; ++i)
            total += 3 + mix[static_cast<size_t>(i) % mix.size()].body.size();
        return total / Requests;
    }();
    for (const int size : SIZES) {
        const std::string arg = "/" + std::to_string(size);
        const std::vector<double>& ours = keeper.figures["BM_snd_rq" + arg];
        const std::vector<double>& peer = keeper.figures["BM_write" + arg];
        const double ours_ns = bench::median(ours), peer_ns = bench::median(peer);
        std::printf("%-8d %15.0f %15.1f %15.0f %15.1f %22s\n", size, 1e9 / ours_ns,
                    1e3 * bytes_per_request / ours_ns, 1e9 / peer_ns,
                    1e3 * bytes_per_request / peer_ns, bench::time_ratio(ours, peer).c_str());
    }
    return 0;
}
