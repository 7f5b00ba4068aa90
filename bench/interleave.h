// Shared by the benchmarks that print a summary beside a peer: unless the command line says
// otherwise, every benchmark runs 5 times with the runs of all benchmarks in a random
// interleaved order (so that the load of a shared machine falls on both sides alike), and the
// summary takes the median of each benchmark's runs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// argv with the defaults added where the caller gave none; the strings live as long as args.
inline std::vector<char*> with_defaults(int argc, char** argv, std::vector<std::string>& args) {
    bool repetitions = false, interleaving = false;
    for (int i = 1; i < argc; ++i) {
        repetitions |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
        interleaving |= std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
    }
    args.assign(argv, argv + argc);
    if (!repetitions) args.push_back("--benchmark_repetitions=5");
    if (!interleaving) args.push_back("--benchmark_enable_random_interleaving=true");
    std::vector<char*> out;
    for (std::string& a : args) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// "median (lowest-highest)" of the time ratio ours/peer: the ratio of the medians, and the lowest
// and highest ratio of one run of ours to one run of the peer (figures in time per item).
inline std::string time_ratio(const std::vector<double>& ours, const std::vector<double>& peer) {
    if (ours.empty() || peer.empty()) return "-";
    const auto [ours_low, ours_high] = std::minmax_element(ours.begin(), ours.end());
    const auto [peer_low, peer_high] = std::minmax_element(peer.begin(), peer.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", median(ours) / median(peer),
                  *ours_low / *peer_high, *ours_high / *peer_low);
    return text;
}

// "median lowest-highest" of the rates amount / time of the runs (a time each): the rate of the
// median, of the slowest run and of the fastest, with the decimals given.
inline std::string rates(const std::vector<double>& times, double amount, int decimals = 0) {
    if (times.empty()) return "-";
    const auto [fast, slow] = std::minmax_element(times.begin(), times.end());
    char text[96];
    std::snprintf(text, sizeof text, "%14.*f %13.*f-%-13.*f", decimals, amount / median(times),
                  decimals, amount / *slow, decimals, amount / *fast);
    return text;
}

// "15 cores, load average 10.81 11.24 10.92": the machine the figures were taken on.
inline std::string machine() {
    double load[3] = {0, 0, 0};
    char text[96];
    if (getloadavg(load, 3) != 3) load[0] = load[1] = load[2] = -1;
    std::snprintf(text, sizeof text, "%u cores, load average %.2f %.2f %.2f",
                  std::thread::hardware_concurrency(), load[0], load[1], load[2]);
    return text;
}

// Keeps one figure of every run (ns per item where items are counted, else ns per iteration,
// or bytes per second where bytes are counted) and gives each benchmark's median.
class median_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations <= 0 || r.error_occurred) continue;
            const auto items = r.counters.find("items_per_second");
            const auto bytes = r.counters.find("bytes_per_second");
            double v = r.GetAdjustedRealTime();
            if (items != r.counters.end() && items->second.value > 0) v = 1e9 / items->second.value;
            if (bytes != r.counters.end() && bytes->second.value > 0) v = bytes->second.value;
            const std::string& args = r.run_name.args;
            figures[r.run_name.function_name + (args.empty() ? "" : "/" + args)].push_back(v);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double operator[](const std::string& name) const {
        const auto it = figures.find(name);
        return it != figures.end() ? median(it->second) : 0;
    }
    std::map<std::string, std::vector<double>> figures;
};

// Initializes the library for rounds that a caller runs one by one beside a peer: each round
// runs every benchmark once (unless the command line gives the repetitions), interleaved. The
// arguments live as long as the process.
inline void initialize_rounds(int argc, char** argv) {
    static std::vector<std::string> given, args;
    static std::vector<char*> arguments;
    given.assign(argv, argv + argc);
    bool repetitions = false;
    for (const std::string& a : given) repetitions |= a.rfind("--benchmark_repetitions", 0) == 0;
    if (!repetitions) given.push_back("--benchmark_repetitions=1");
    std::vector<char*> plain;
    for (std::string& a : given) plain.push_back(a.data());
    arguments = with_defaults(static_cast<int>(plain.size()), plain.data(), args);
    int count = static_cast<int>(arguments.size()) - 1;
    benchmark::Initialize(&count, arguments.data());
}

// Runs the registered benchmarks with the interleaving defaults; keeper gathers their medians.
inline void run_interleaved(int argc, char** argv, median_reporter& keeper) {
    std::vector<std::string> args;
    std::vector<char*> arguments = with_defaults(argc, argv, args);
    int count = static_cast<int>(arguments.size()) - 1;
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
}

}  // namespace bench
