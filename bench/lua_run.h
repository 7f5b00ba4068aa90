// The Lua side of the benchmarks that run a peer program: a chunk loaded once with
// luaL_loadstring and run by lua_pcall once per benchmark iteration, its first result kept from
// the optimiser. Included only where TVL_BENCH_LUA is defined.
#pragma once

#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace bench {

// prepare (when given) runs on the new state before the chunk is loaded: globals, for example.
inline void run_lua_chunk(benchmark::State& state, const char* chunk,
                          void (*prepare)(lua_State*) = nullptr) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (prepare != nullptr) prepare(L);
    if (luaL_loadstring(L, chunk) != LUA_OK) {
        state.SkipWithError("lua load failed");
        lua_close(L);
        return;
    }
    const int loaded = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, loaded);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
            state.SkipWithError("lua run failed");
            break;
        }
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    lua_close(L);
}

}  // namespace bench
