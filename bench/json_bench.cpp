// JSON documents: a large array of objects (10 MB, or TVL_JSON_BENCH_MB megabytes) parsed with
// the nesting bound, 100,000 JSON Pointer look-ups and 100,000 adds (each taken back by a remove)
// on it, and the JSONPath queries $..name and $[?(@.v > 10)].name, beside nlohmann::json's own
// parse and json_pointer (at, contains) on the same paths in this process, and jq (a process on
// the same data written to a private temporary directory) for the two queries written as jq
// filters, its start-up on the identity filter given beside. Five rounds interleave our runs with
// jq's; at the end the medians and the ratios ours/peer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "interchange/jsonpath.h"
#include "interchange/jsonpointer.h"
#include "interchange/jsontext.h"
#include "interleave.h"

namespace {

using json = nlohmann::json;

constexpr int PATHS = 100'000;

size_t megabytes() {
    const char* given = std::getenv("TVL_JSON_BENCH_MB");
    const long n = given != nullptr ? std::strtol(given, nullptr, 10) : 10;
    return n > 0 ? static_cast<size_t>(n) : 10;
}

// An array of objects with a name, a number v from 0 to 19, a list and a nested object that has
// a name of its own.
const std::string& text() {
    static const std::string data = [] {
        std::string t = "[";
        for (size_t i = 0; t.size() < megabytes() << 20; ++i) {
            if (i > 0) t += ',';
            t += "{\"id\":" + std::to_string(i) + ",\"name\":\"item" + std::to_string(i) +
                 "\",\"v\":" + std::to_string(i % 20) +
                 ",\"tags\":[\"a\",\"b\",\"c\"],\"inner\":{\"name\":\"in" + std::to_string(i) +
                 "\",\"x\":1.5}}";
        }
        return t + "]";
    }();
    return data;
}

const json& document() {
    static const json doc = json::parse(text());
    return doc;
}

// Pointer texts spread over the array: /<i>/name and /<i>/inner/x.
const std::vector<std::string>& paths() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> l;
        const size_t n = document().size();
        for (int i = 0; i < PATHS; ++i)
            l.push_back("/" + std::to_string((static_cast<size_t>(i) * 7919) % n) +
                        (i % 2 == 0 ? "/name" : "/inner/x"));
        return l;
    }();
    return list;
}

void BM_parse_ours(benchmark::State& state) {
    for (auto _ : state) {
        json doc;
        std::string error;
        benchmark::DoNotOptimize(json_parse_document(text(), &doc, &error));
    }
}
BENCHMARK(BM_parse_ours);

void BM_parse_nlohmann(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(text()));
}
BENCHMARK(BM_parse_nlohmann);

void BM_get_ours(benchmark::State& state) {
    const json& doc = document();
    std::string error;
    json_pointer::tokens tokens;
    for (auto _ : state)
        for (const std::string& p : paths()) {
            json_pointer::parse(p, &tokens, &error);
            benchmark::DoNotOptimize(json_pointer::find(doc, tokens, &error));
        }
    state.SetItemsProcessed(state.iterations() * PATHS);
}
BENCHMARK(BM_get_ours);

void BM_get_nlohmann(benchmark::State& state) {
    const json& doc = document();
    for (auto _ : state)
        for (const std::string& p : paths()) benchmark::DoNotOptimize(&doc.at(json::json_pointer(p)));
    state.SetItemsProcessed(state.iterations() * PATHS);
}
BENCHMARK(BM_get_nlohmann);

// An add at <path>-added next to each path's value, taken back by a remove.
void BM_add_ours(benchmark::State& state) {
    json doc = document();
    std::string error;
    json_pointer::tokens tokens;
    for (auto _ : state)
        for (const std::string& p : paths()) {
            const std::string added = p + "-added";
            json_put(&doc, added, 1, json_change::add, &error);
            json_pointer::parse(added, &tokens, &error);
            json_pointer::remove(doc, tokens, &error);
        }
    state.SetItemsProcessed(state.iterations() * PATHS);
}
BENCHMARK(BM_add_ours);

void BM_add_nlohmann(benchmark::State& state) {
    json doc = document();
    for (auto _ : state)
        for (const std::string& p : paths()) {
            const json::json_pointer added(p + "-added");
            if (!doc.contains(added)) doc[added] = 1;
            doc.at(added.parent_pointer()).erase(added.back());
        }
    state.SetItemsProcessed(state.iterations() * PATHS);
}
BENCHMARK(BM_add_nlohmann);

const char* const QUERIES[][3] = {
    {"names", "$..name", "[.. | objects | select(has(\"name\")) | .name]"},
    {"filter", "$[?(@.v > 10)].name", "[.[] | select(.v > 10) | .name]"}};

// Matches of each query, to print beside jq's.
std::map<std::string, size_t> Matches;

void query(benchmark::State& state, int which) {
    std::vector<const json*> found;
    std::string error;
    for (auto _ : state) {
        jsonpath::select(document(), QUERIES[which][1], &found, &error);
        benchmark::DoNotOptimize(found.data());
    }
    Matches[QUERIES[which][0]] = found.size();
}

// The data file and jq's runs on it, each timed from its start to its end.
struct jq_peer {
    std::filesystem::path dir, data;
    jq_peer() {
        std::error_code no_temp;
        std::string templ = (std::filesystem::temp_directory_path(no_temp) / "json_bench.XXXXXX").string();
        if (no_temp || mkdtemp(templ.data()) == nullptr) return;
        dir = templ;
        data = dir / "data.json";
        std::ofstream(data) << text();
        std::ofstream(dir / "null.json") << "null";
    }
    ~jq_peer() {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    // Milliseconds of one run of jq with the filter on the file; negative when it failed.
    double run(const char* filter, const std::filesystem::path& file, std::string* out) const {
        if (dir.empty()) return -1;
        const std::string command = "jq -c '" + std::string(filter) + "' " + file.string() +
                                    " > " + (dir / "out").string();
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        const auto end = std::chrono::steady_clock::now();
        if (status != 0) return -1;
        if (out != nullptr) {
            std::ifstream in(dir / "out");
            out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return std::chrono::duration<double, std::milli>(end - start).count();
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (int i = 0; i < 2; ++i)
        benchmark::RegisterBenchmark((std::string("BM_query_") + QUERIES[i][0]).c_str(), query, i);
    // Rounds: all our benchmarks once (in a random order), then jq once; each side's figure is
    // the median over the rounds.
    bench::initialize_rounds(argc, argv);
    bench::median_reporter keeper;
    const jq_peer jq;
    std::map<std::string, std::vector<double>> jq_runs;
    std::map<std::string, size_t> jq_matches;
    constexpr int ROUNDS = 5;
    for (int round = 0; round < ROUNDS; ++round) {
        benchmark::RunSpecifiedBenchmarks(&keeper);
        for (const auto& q : QUERIES) {
            std::string out;
            const double ms = jq.run(q[2], jq.data, &out);
            if (ms >= 0) jq_runs[q[0]].push_back(ms);
            if (ms >= 0) jq_matches[q[0]] = json::parse(out, nullptr, false).size();
        }
        const double start = jq.run(".", jq.dir / "null.json", nullptr);
        if (start >= 0) jq_runs["start"].push_back(start);
    }
    benchmark::Shutdown();

    const auto ms = [&](const char* name) { return keeper[name] / 1e6; };
    const double parse_ours = ms("BM_parse_ours");
    std::printf("\n%.1f MB, %zu objects; %s; medians of %d interleaved rounds\n",
                static_cast<double>(text().size()) / (1 << 20), document().size(),
                bench::machine().c_str(), ROUNDS);
    std::printf("%-40s %12s %12s %10s\n", "", "ours ms", "peer ms", "ours/peer");
    const auto row = [](const char* what, double ours, double peer) {
        std::printf("%-40s %12.2f %12.2f %10.2f\n", what, ours, peer, peer > 0 ? ours / peer : 0);
    };
    row("parse (nlohmann::json)", parse_ours, ms("BM_parse_nlohmann"));
    row("100,000 gets (json_pointer)", ms("BM_get_ours") * PATHS, ms("BM_get_nlohmann") * PATHS);
    row("100,000 adds (json_pointer)", ms("BM_add_ours") * PATHS, ms("BM_add_nlohmann") * PATHS);
    const double start = bench::median(jq_runs["start"]);
    for (const auto& q : QUERIES) {
        const double query_ms = ms((std::string("BM_query_") + q[0]).c_str());
        const double peer = bench::median(jq_runs[q[0]]);
        row((std::string(q[1]) + " (jq, parse incl.)").c_str(), parse_ours + query_ms, peer);
        std::printf("%-40s %12.2f %12s   matches: ours %zu, jq %zu\n", "  query alone", query_ms,
                    "", Matches[q[0]], jq_matches[q[0]]);
    }
    std::printf("jq start-up on the identity filter: %.2f ms (in each jq figure above)\n", start);
    return 0;
}
