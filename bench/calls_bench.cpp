// Calls across scripts: 1,000,000 Calls of a Subprog of another, cached script (lookup, use
// counting, a fresh call level and local class, context save and restore) and 1,000,000 Gosubs
// within one script, each run by a Tovrel loop through the engine as tvlrun starts it; beside
// them 1,000,000 Lua 5.4 calls of a function of another chunk reached through a global table,
// and of a local function, and 1,000,000 CPython 3 calls (bench/cpython_peer.py, timed by the
// script without the interpreter's start) of a function of another module and of a local
// function. After the interleaved runs: calls per second of the six (medians, with their lowest
// and highest run) and the time ratios per call of Call and Gosub to each peer's pair.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_start.h"
#include "interleave.h"
#include "eval/calc.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interp/execute.h"
#include "interp/progctx.h"
#include "interp/treatment.h"
#include "python_run.h"
#include "server/security.h"
#include "store/driver.h"

#ifdef TVL_BENCH_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace fs = std::filesystem;

namespace {

constexpr int CALLS = 1000000;

// The engine as tvlrun starts it, with a private installation holding folder DEMO.
struct engine {
    fs::path root;
    engine() {
        char templ[] = "/tmp/calls_bench.XXXXXX";
        if (mkdtemp(templ) == nullptr) std::abort();
        root = templ;
        fs::create_directories(root / "DEMO" / "TRT");
        fs::create_directories(root / "tmp");
        setenv("TVLDIR", root.c_str(), 1);
        if (bench::start_engine(1 << 21) != 0) std::abort();
        selad(nullptr);
        IsWhitelistDisabled = true;  // a private directory outside any installation
        std::snprintf(Vnomap[0], sizeof Vnomap[0], "DEMO");
        Vnomap[1][0] = 0;
        Hstapl[0][0] = 0;
        const std::string n = std::to_string(CALLS);
        compile("LIB", "End\nSubprog P\nEnd\n");
        compile("CALLS", "Integer I\nFor I = 1 To " + n + "\nCall P From \"LIB\"\nNext\n");
        compile("GOSUBS", "Integer I\nFor I = 1 To " + n + "\nGosub G\nNext\nEnd\nG:\nReturn\n");
        raz_err();
    }
    ~engine() { fs::remove_all(root); }
    void compile(const char* name, const std::string& source) {
        std::ofstream(root / "DEMO" / "TRT" / (std::string(name) + ".src")) << source;
        if (Script_validation(nullptr, "DEMO", name, TS_TREATMENT, 0, getTvlDefaultVersion(),
                              false) < 0)
            std::abort();
    }
};

engine& the_engine() {
    static engine e;
    return e;
}

void run_script(benchmark::State& state, const char* script) {
    the_engine();
    for (auto _ : state) {
        const int rc = x_trt(script, 0);
        if (rc < 0) {
            state.SkipWithError(("the script failed: error " + std::to_string(-rc) + " " + Errmes).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * CALLS);
}

void BM_call_other_script(benchmark::State& state) { run_script(state, "CALLS"); }
void BM_gosub_same_script(benchmark::State& state) { run_script(state, "GOSUBS"); }

#ifdef TVL_BENCH_LUA
void run_lua(benchmark::State& state, const char* callee, const char* caller) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_loadstring(L, callee) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK ||
        luaL_loadstring(L, caller) != LUA_OK) {
        state.SkipWithError("lua load failed");
        lua_close(L);
        return;
    }
    const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            state.SkipWithError("lua run failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * CALLS);
    lua_close(L);
}

void BM_lua_other_chunk(benchmark::State& state) {
    run_lua(state, "M = {} function M.p() end",
            "for i = 1, 1000000 do M.p() end");
}
void BM_lua_local(benchmark::State& state) {
    run_lua(state, "", "local function g() end for i = 1, 1000000 do g() end");
}
#endif

// CPU time of the script's thread, as ours and Lua's are timed.
void run_cpython(benchmark::State& state, const char* work) {
    bench::run_python_work(state, work, std::to_string(CALLS), CALLS, true);
    state.SetItemsProcessed(state.iterations() * CALLS);
}

void BM_cpython_other_module(benchmark::State& state) { run_cpython(state, "call-module"); }
void BM_cpython_local(benchmark::State& state) { run_cpython(state, "call-local"); }

BENCHMARK(BM_call_other_script)->Iterations(1);
BENCHMARK(BM_gosub_same_script)->Iterations(1);
#ifdef TVL_BENCH_LUA
BENCHMARK(BM_lua_other_chunk)->Iterations(1);
BENCHMARK(BM_lua_local)->Iterations(1);
#endif
BENCHMARK(BM_cpython_other_module)->Iterations(1)->UseManualTime();
BENCHMARK(BM_cpython_local)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    const std::string before = bench::machine();
    bench::median_reporter keeper;
    bench::run_interleaved(argc, argv, keeper);
    const std::string python = bench::python_peer();
    std::printf("\ncalls per second, 1,000,000 calls a run, CPU time, medians of the interleaved "
                "runs\n");
    std::printf("ours: For I = 1 To 1000000 / Call P From \"LIB\" (LIB cached, P an empty "
                "Subprog) / Next, and the same loop of Gosub G (G: Return)\n");
    std::printf("Lua: for i = 1, 1000000 do M.p() end (M a global table of another chunk), "
                "and of g() (a local function)\n");
    std::printf("%s: for i in range(1, 1000000 + 1): lib.p() (lib another module), and g() (a "
                "function local to the caller),\n  each loop in a function, compiled before "
                "the timing; a python3 process a run, timed around the loop alone\n",
                python.c_str());
    const struct {
        std::string name;
        const char* key;
    } sides[] = {{"Call of another cached script", "BM_call_other_script"},
                 {"Gosub within one script", "BM_gosub_same_script"},
                 {"Lua call into another chunk", "BM_lua_other_chunk"},
                 {"Lua call of a local function", "BM_lua_local"},
                 {python + " call into another module", "BM_cpython_other_module"},
                 {python + " call of a local function", "BM_cpython_local"}};
    std::printf("%-42s %14s %27s\n", "side", "calls/s", "slowest-fastest run");
    for (const auto& side : sides)
        std::printf("%-42s %s\n", side.name.c_str(),
                    bench::rates(keeper.figures[side.key], 1e9).c_str());
    std::printf("time per call, ours/peer: of the medians (lowest-highest of one run to one "
                "run)\n");
    const struct {
        const char* name;
        const char* ours;
        const char* peer;
    } ratios[] = {{"Call / Lua cross-chunk call", "BM_call_other_script", "BM_lua_other_chunk"},
                  {"Call / CPython other-module call", "BM_call_other_script",
                   "BM_cpython_other_module"},
                  {"Gosub / Lua local call", "BM_gosub_same_script", "BM_lua_local"},
                  {"Gosub / CPython local call", "BM_gosub_same_script", "BM_cpython_local"}};
    for (const auto& ratio : ratios)
        std::printf("%-42s %s\n", ratio.name,
                    bench::time_ratio(keeper.figures[ratio.ours], keeper.figures[ratio.peer])
                        .c_str());
    std::printf("before: %s; after: %s\n", before.c_str(), bench::machine().c_str());
    return 0;
}
