// Append's cost against the text it grows: n Append statements of a 10-character piece (the
// compiled statement run by its handler n times, from an empty value) into a global Clbfile
// variable and into the Clbfile field of an object instance (reached through its reference,
// "P.S"), each beside std::string::append of the same n pieces into one std::string, for n =
// 10^3 to 10^6. The runs are interleaved; at the end the nanoseconds per piece of each (medians)
// and the ratio ours/std::string are printed for each n. A cost per piece that stays flat as n
// grows is a total cost that grows linearly with the text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "comm/classes.h"
#include "comm/instvar.h"
#include "comm/varaccess.h"
#include "engine_start.h"
#include "eval/evalvar.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "interleave.h"
#include "interp/execute.h"
#include "interp/razkill.h"
#include "server/security.h"
#include "store/driver.h"
#include "store/pass2.h"

namespace fs = std::filesystem;

namespace {

constexpr char PIECE[] = "0123456789";
constexpr int APPEND = 215;
constexpr int COUNTS[] = {1000, 10000, 100000, 1000000};

// The script: W is a global variable, P an instance of class ST, whose field S it grows.
constexpr char SCRIPT[] =
    "Instance P Using ST\nClbfile W\nP = NewInstance ST\nAppend W, \"0123456789\"\n"
    "Append P.S, \"0123456789\"\n";

// One Append statement of the compiled script and the descriptor that empties the text it grows
// between the runs: W, or a copy of S's descriptor bound to P's instance, without its accessor
// so that the reset, of the whole variable, frees the text's extents as W's does.
struct target {
    int node = 0;
    varan* var = nullptr;
};
target Targets[2];
varan Field;
const char* const TARGET_NAMES[2] = {"W", "P.S"};

// The private installation holding class ST in folder DEMO; removed at the end.
fs::path Root;

// Compiles class ST and "Instance P Using ST / ... / Append W, piece / Append P.S, piece", runs
// it once (declaring W and P and making P's instance) and finds both Appends; 0 or the failure.
int prepare() {
    char templ[] = "/tmp/append_bench.XXXXXX";
    if (mkdtemp(templ) == nullptr) return err_tvl(26, "append_bench: mkdtemp");
    Root = templ;
    fs::create_directories(Root / "DEMO" / "STC");
    std::ofstream(Root / "DEMO" / "STC" / "ST.stc") << "CLBFILE S\n%%\nMETHOD Constructor\nEND\n";
    setenv("TVLDIR", Root.c_str(), 1);
    int rc = bench::start_engine(1 << 18);
    if (rc != 0) return rc;
    selad(nullptr);
    IsWhitelistDisabled = true;  // a private directory outside any installation
    std::snprintf(Vnomap[0], sizeof Vnomap[0], "DEMO");
    Vnomap[1][0] = 0;
    rc = Script_validation(nullptr, "DEMO", "ST", TS_CLASS, 0, 'S', false);
    if (rc < 0) return rc;
    setTvlDefaultVersion('R');
    const std::string text = SCRIPT;
    const std::u16string units(text.begin(), text.end());
    rc = clb_valgct(units.c_str(), 'T', 't');
    if (rc >= 0) rc = Grammar_pass2(&Gct, 1, 't');
    if (rc < 0) return rc;
    tvl::result result{};
    rc = execute(reinterpret_cast<res_u*>(&result), &Gct, Gct.gr_entry, 0);
    result.releaseGroup();
    if (rc < 0) return rc;
    int found = 0;
    for (uint32_t n = 1; n <= Gct.gr_ins.gc_cmx && found < 2; ++n)
        if (gt_ins(&Gct, static_cast<int>(n))->code == APPEND)
            Targets[found++].node = static_cast<int>(n);
    if (found != 2) return err_tvl(26, "append_bench: no Append");
    Targets[0].var = cher_var(Clacr, "W");
    uint64_t instance = 0;
    varan* p = cher_var(Clacr, "P");
    if (Targets[0].var == nullptr || p == nullptr) return err_tvl(26, "append_bench: no W or P");
    rc = give_vnbuf(p, nullptr, 0, &instance);
    if (rc < 0) return rc;
    const varan* s = cher_var(class_of_instance(instance), "S");
    if (s == nullptr) return err_tvl(26, "append_bench: no field S");
    Field = *s;
    Field.instance = instance;
    Field.accessor = nullptr;
    Targets[1].var = &Field;
    return 0;
}

void BM_append(benchmark::State& state) {
    const auto n = static_cast<int64_t>(state.range(0));
    const target& t = Targets[state.range(1)];
    for (auto _ : state) {
        state.PauseTiming();
        const int cleared = raz_var(t.var, nullptr, 0);
        state.ResumeTiming();
        if (cleared < 0) {
            state.SkipWithError(("clearing the text failed: " + std::string(Errmes)).c_str());
            return;
        }
        for (int64_t i = 0; i < n; ++i) {
            tvl::result result{};
            if (append_i(reinterpret_cast<res_u*>(&result), &Gct, t.node) <= 0) {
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

// n, then the target: 0 the global variable, 1 the instance's field.
void counts_and_targets(benchmark::internal::Benchmark* b) {
    for (const int target : {0, 1})
        for (const int n : COUNTS) b->Args({n, target});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_append)->Apply(counts_and_targets);
BENCHMARK(BM_std_string)->Apply(counts);

}  // namespace

int main(int argc, char** argv) {
    const int rc = prepare();
    if (rc != 0) {
        std::fprintf(stderr, "append_bench: start-up failed: error %d %s\n", rc < 0 ? -rc : rc,
                     Errmes);
        if (!Root.empty()) fs::remove_all(Root);
        return 1;
    }
    bench::median_reporter keeper;
    bench::run_interleaved(argc, argv, keeper);
    fs::remove_all(Root);
    std::printf("\nmedians of the interleaved runs: nanoseconds per piece of %zu characters\n",
                sizeof PIECE - 1);
    std::printf("ours: Append <target>, \"%s\" run n times by its handler into an emptied text: "
                "W a global Clbfile, P.S the Clbfile field of an object instance\n",
                PIECE);
    std::printf("std::string: append of the same piece n times into an empty std::string\n");
    std::printf("%6s %10s %14s %14s %14s\n", "target", "n", "ours ns/piece", "std ns/piece",
                "ours/std time");
    for (const int target : {0, 1}) {
        for (const int n : COUNTS) {
            const std::string arg = "/" + std::to_string(n);
            const double ours = keeper["BM_append" + arg + "/" + std::to_string(target)];
            const double peer = keeper["BM_std_string" + arg];
            std::printf("%6s %10d %14.1f %14.2f %14.1f\n", TARGET_NAMES[target], n, ours, peer,
                        peer > 0 ? ours / peer : 0);
        }
    }
    return 0;
}
