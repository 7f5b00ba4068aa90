// Append's cost against the text it grows: n Append statements of a 10-character piece into one
// Clbfile variable (the compiled statement run by its handler n times, from an empty value),
// beside std::string::append of the same n pieces into one std::string, for n = 10^3 to 10^6.
// The runs are interleaved; at the end the nanoseconds per piece of each (medians) and the
// ratio ours/std::string are printed for each n. A cost per piece that stays flat as n grows is
// a total cost that grows linearly with the text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "engine_start.h"
#include "foundation/errors.h"
#include "interleave.h"
#include "interp/execute.h"
#include "interp/razkill.h"
#include "store/driver.h"
#include "store/pass2.h"

namespace {

constexpr char PIECE[] = "0123456789";
constexpr int APPEND = 215;
constexpr int COUNTS[] = {1000, 10000, 100000, 1000000};

// The Append statement of the compiled script and the variable it grows.
int Append_node = 0;
varan* Grown = nullptr;

// Compiles and runs "Clbfile W / Append W, piece" once (declaring W); 0 or the failure.
int prepare() {
    int rc = bench::start_engine(1 << 18);
    if (rc != 0) return rc;
    setTvlDefaultVersion('R');
    const std::string text = std::string("Clbfile W\nAppend W, \"") + PIECE + "\"\n";
    const std::u16string units(text.begin(), text.end());
    rc = clb_valgct(units.c_str(), 'T', 't');
    if (rc >= 0) rc = Grammar_pass2(&Gct, 1, 't');
    if (rc < 0) return rc;
    tvl::result result{};
    rc = execute(reinterpret_cast<res_u*>(&result), &Gct, Gct.gr_entry, 0);
    result.releaseGroup();
    if (rc < 0) return rc;
    for (uint32_t n = 1; n <= Gct.gr_ins.gc_cmx && Append_node == 0; ++n)
        if (gt_ins(&Gct, static_cast<int>(n))->code == APPEND) Append_node = static_cast<int>(n);
    Grown = cher_var(Clacr, "W");
    return Append_node != 0 && Grown != nullptr ? 0 : err_tvl(26, "append_bench: no Append");
}

void BM_append(benchmark::State& state) {
    const auto n = static_cast<int64_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const int cleared = raz_var(Grown, nullptr, 0);
        state.ResumeTiming();
        if (cleared < 0) {
            state.SkipWithError(("clearing W failed: " + std::string(Errmes)).c_str());
            return;
        }
        for (int64_t i = 0; i < n; ++i) {
            tvl::result result{};
            if (append_i(reinterpret_cast<res_u*>(&result), &Gct, Append_node) <= 0) {
                state.SkipWithError(("Append failed: " + std::string(Errmes)).c_str());
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_std_string(benchmark::State& state) {
    const auto n = static_cast<int64_t>(state.range(0));
    for (auto _ : state) {
        std::string grown;
        for (int64_t i = 0; i < n; ++i) grown.append(PIECE, sizeof PIECE - 1);
        benchmark::DoNotOptimize(grown.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void counts(benchmark::internal::Benchmark* b) {
    for (const int n : COUNTS) b->Arg(n);
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_append)->Apply(counts);
BENCHMARK(BM_std_string)->Apply(counts);

}  // namespace

int main(int argc, char** argv) {
    const int rc = prepare();
    if (rc != 0) {
        std::fprintf(stderr, "append_bench: start-up failed: error %d %s\n", rc < 0 ? -rc : rc,
                     Errmes);
        return 1;
    }
    bench::median_reporter keeper;
    bench::run_interleaved(argc, argv, keeper);
    std::printf("\nmedians of the interleaved runs: nanoseconds per piece of %zu characters\n",
                sizeof PIECE - 1);
    std::printf("ours: Append W, \"%s\" run n times by its handler into an emptied Clbfile W\n",
                PIECE);
    std::printf("std::string: append of the same piece n times into an empty std::string\n");
    std::printf("%10s %14s %14s %14s\n", "n", "ours ns/piece", "std ns/piece", "ours/std time");
    for (const int n : COUNTS) {
        const std::string arg = "/" + std::to_string(n);
        const double ours = keeper["BM_append" + arg];
        const double peer = keeper["BM_std_string" + arg];
        std::printf("%10d %14.1f %14.2f %14.1f\n", n, ours, peer, peer > 0 ? ours / peer : 0);
    }
    return 0;
}
