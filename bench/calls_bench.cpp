// Calls across scripts: 1,000,000 Calls of a Subprog of another, cached script (lookup, use
// counting, a fresh call level and local class, context save and restore) and 1,000,000 Gosubs
// within one script, each run by a Tovrel loop through the engine as tvlrun starts it; beside
// them 1,000,000 Lua 5.4 calls of a function of another chunk reached through a global table,
// and of a local function. After the interleaved runs: calls per second of the four (medians)
// and the ratios Call/Lua cross-chunk call and Gosub/Lua local call (time per call).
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

BENCHMARK(BM_call_other_script)->Iterations(1);
BENCHMARK(BM_gosub_same_script)->Iterations(1);
#ifdef TVL_BENCH_LUA
BENCHMARK(BM_lua_other_chunk)->Iterations(1);
BENCHMARK(BM_lua_local)->Iterations(1);
#endif

}  // namespace

int main(int argc, char** argv) {
    bench::median_reporter keeper;
    bench::run_interleaved(argc, argv, keeper);
    const double call = keeper["BM_call_other_script"];
    const double gosub = keeper["BM_gosub_same_script"];
    const double lua_chunk = keeper["BM_lua_other_chunk"];
    const double lua_local = keeper["BM_lua_local"];
    auto per_second = [](double ns) { return ns > 0 ? 1e9 / ns : 0; };
    std::printf("\nmedians of the interleaved runs, calls per second (1,000,000 calls a run)\n");
    std::printf("%-34s %14.0f\n", "Call of another cached script", per_second(call));
    std::printf("%-34s %14.0f\n", "Gosub within one script", per_second(gosub));
    std::printf("%-34s %14.0f\n", "Lua call into another chunk", per_second(lua_chunk));
    std::printf("%-34s %14.0f\n", "Lua call of a local function", per_second(lua_local));
    std::printf("time per call, Call / Lua cross-chunk call: %.1f\n",
                lua_chunk > 0 ? call / lua_chunk : 0);
    std::printf("time per call, Gosub / Lua local call: %.1f\n",
                lua_local > 0 ? gosub / lua_local : 0);
    return 0;
}
