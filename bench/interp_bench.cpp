// Statement throughput: a compiled loop of 10,000,000 iterations adding Integers, run through
// the statement executor with user interruptions off and on (Inter: the once-a-second poll of
// the client is in the loop), beside the same loop in Lua 5.4 (a chunk loaded once with
// luaL_loadstring, run with lua_pcall) and in CPython 3 (bench/cpython_peer.py, inside a
// function and as module-level code, timed by the script without the interpreter's start). At
// the end the statements per second of each (medians of interleaved runs, with their lowest and
// highest run) and the time ratios ours/Lua and ours/CPython are printed. TVL_BENCH_LOOPS sets a
// smaller count of iterations.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "eval/calc.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "engine_start.h"
#include "interleave.h"
#include "interp/execute.h"
#include "interp/progctx.h"
#include "interp/uiservices.h"
#include "python_run.h"
#include "store/driver.h"
#include "store/pass2.h"

#ifdef TVL_BENCH_LUA
#include "lua_run.h"
#endif

namespace {

long loops() {
    static const long n = [] {
        const char* text = std::getenv("TVL_BENCH_LOOPS");
        const long v = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
        return v > 0 && v <= 100000000 ? v : 10000000L;
    }();
    return n;
}

// Statements one run executes: the declaration and the For, then per iteration the body and
// the Next (the Inter statement adds one).
double statements(bool inter) { return 2.0 * static_cast<double>(loops()) + 2 + (inter ? 1 : 0); }

// The client of the interruption poll: never an interruption.
int no_interruption() { return 0; }
ui_services_ops Ui{};

// The engine's start-up, with user interruptions never asked of a client. 0 or the failure.
int start() {
    const int rc = bench::start_engine(1 << 16);
    if (rc != 0) return rc;
    if (get_ui_services() != nullptr) Ui = *get_ui_services();
    Ui.ridint = no_interruption;
    set_ui_services(&Ui);
    setTvlDefaultVersion('R');
    return 0;
}

// The loop compiled into the scripts' scratch program; 0 or the failure.
int compile_loop(bool inter) {
    const std::string text = std::string(inter ? "Inter\n" : "") +
                             "Integer I, N\nFor I = 1 To " + std::to_string(loops()) +
                             "\n  N += 1\nNext\n";
    const std::u16string units(text.begin(), text.end());
    int rc = clb_valgct(units.c_str(), 'T', 't');
    if (rc >= 0) rc = Grammar_pass2(&Gct, 1, 't');
    return rc < 0 ? rc : 0;
}

void run_loop(benchmark::State& state, bool inter) {
    if (compile_loop(inter) < 0) {
        state.SkipWithError(("compiling the loop failed: " + std::string(Errmes)).c_str());
        return;
    }
    for (auto _ : state) {
        tvl::result result{};
        const int rc = execute(reinterpret_cast<res_u*>(&result), &Gct, Gct.gr_entry, 0);
        result.releaseGroup();
        if (rc < 0) {
            state.SkipWithError(("the loop failed: " + std::string(Errmes)).c_str());
            break;
        }
    }
    Grammar_free(&Gct);
    Gct.gr_group = 0;
    Pror.pr_inter = 0;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * statements(inter)));
}

void BM_execute_nointer(benchmark::State& state) { run_loop(state, false); }
void BM_execute_inter(benchmark::State& state) { run_loop(state, true); }

#ifdef TVL_BENCH_LUA
void BM_lua(benchmark::State& state) {
    const std::string chunk = "local n = 0\nfor i = 1, " + std::to_string(loops()) +
                              " do\n  n = n + 1\nend\nreturn n\n";
    bench::run_lua_chunk(state, chunk.c_str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * statements(false)));
}
#endif

void run_cpython(benchmark::State& state, const char* work) {
    bench::run_python_work(state, work, std::to_string(loops()), loops(), false);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * statements(false)));
}

void BM_cpython_function(benchmark::State& state) { run_cpython(state, "loop-function"); }
void BM_cpython_module(benchmark::State& state) { run_cpython(state, "loop-module"); }

BENCHMARK(BM_execute_nointer)->Iterations(1)->UseRealTime();
BENCHMARK(BM_execute_inter)->Iterations(1)->UseRealTime();
#ifdef TVL_BENCH_LUA
BENCHMARK(BM_lua)->Iterations(1)->UseRealTime();
#endif
BENCHMARK(BM_cpython_function)->Iterations(1)->UseManualTime();
BENCHMARK(BM_cpython_module)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    const int rc = start();
    if (rc != 0) {
        std::fprintf(stderr, "interp_bench: start-up failed: error %d %s\n", rc < 0 ? -rc : rc,
                     Errmes);
        return 1;
    }
    const std::string before = bench::machine();
    bench::median_reporter keeper;
    bench::run_interleaved(argc, argv, keeper);
    const std::string python = bench::python_peer();
    const std::vector<double>& lua = keeper.figures["BM_lua"];
    const std::vector<double>& function = keeper.figures["BM_cpython_function"];
    const std::vector<double>& module = keeper.figures["BM_cpython_module"];
    std::printf("\nstatements per second of a loop of %ld iterations (the body N += 1 and the "
                "Next: 2 statements an iteration), medians of the interleaved runs\n",
                loops());
    std::printf("ours: Integer I, N; For I = 1 To %ld; N += 1; Next, compiled once, run by "
                "execute\n",
                loops());
    std::printf("Lua: local n = 0; for i = 1, %ld do n = n + 1 end, loaded once, run by "
                "lua_pcall\n",
                loops());
    std::printf("%s: n = 0; for i in range(1, %ld + 1): n += 1, compiled before the timing, "
                "run inside a function (local names)\n  and as module-level code (names in the "
                "module's dictionary); a python3 process a run, timed around the loop alone\n",
                python.c_str(), loops());
    std::printf("%-32s %14s %27s\n", "side", "stmt/s", "slowest-fastest run");
    const struct {
        std::string name;
        const char* key;
    } sides[] = {{"ours, interruptions off", "BM_execute_nointer"},
                 {"ours, interruptions on (Inter)", "BM_execute_inter"},
                 {"Lua", "BM_lua"},
                 {python + ", in a function", "BM_cpython_function"},
                 {python + ", at module level", "BM_cpython_module"}};
    for (const auto& side : sides)
        std::printf("%-32s %s\n", side.name.c_str(),
                    bench::rates(keeper.figures[side.key], 1e9).c_str());
    std::printf("time ratios ours/peer: of the medians (lowest-highest of one run to one run)\n");
    std::printf("%-32s %20s %20s %20s\n", "row", "ours/Lua", "ours/CPython function",
                "ours/CPython module");
    for (const auto& side : {sides[0], sides[1]}) {
        const std::vector<double>& ours = keeper.figures[side.key];
        std::printf("%-32s %20s %20s %20s\n", side.name.c_str(),
                    bench::time_ratio(ours, lua).c_str(),
                    bench::time_ratio(ours, function).c_str(),
                    bench::time_ratio(ours, module).c_str());
    }
    std::printf("before: %s; after: %s\n", before.c_str(), bench::machine().c_str());
    return 0;
}
