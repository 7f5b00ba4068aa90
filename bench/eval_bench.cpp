// Evaluator dispatch: ((a + b) * c - d) / e evaluated by evalue over hand-built cells, with
// Integer literals and with Decimal literals, against the same arithmetic compiled once by Lua
// 5.4 and run with lua_pcall, and written directly in C++ as the lower bound. At the end the
// nanoseconds per evaluation of each (medians of interleaved runs) and the ratios evalue/Lua and
// evalue/C++ are printed, with the work each side did.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "interleave.h"
#include "eval/calc.h"
#include "eval/register.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/grctx.h"
#include "values/dcb.h"

#ifdef TVL_BENCH_LUA
#include "lua_run.h"
#endif

namespace {

// The expression's cells over five literals; the root node.
int build(grctx* p, bool decimal) {
    const char* texts[] = {"7", "5", "3", "4", "2"};
    int leaf[5];
    for (int i = 0; i < 5; ++i) {
        if (decimal) {
            s_dcb d{};
            strdcb(&d, texts[i]);
            leaf[i] = stfexp(p, 303, st_cel(&p->gr_dcb, &d, 1), 0, 0, 0, 0);
        } else {
            leaf[i] = stfexp(p, 302, stfint(p, std::stoi(texts[i])), 0, 0, 0, 0);
        }
    }
    const int s = stfexp(p, 258, 0, leaf[0], leaf[1], 0, 0);
    const int m = stfexp(p, 260, 0, s, leaf[2], 0, 0);
    const int d = stfexp(p, 259, 0, m, leaf[3], 0, 0);
    return stfexp(p, 261, 0, d, leaf[4], 0, 0);
}

grctx* program() {
    static grctx* p = [] {
        ini_malloc(1 << 16);
        cstdcb();
        Calculator = general_calculator();
        const uint32_t group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "eval bench");
        auto* ctx = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
        init_pt_exp(ctx, group);
        return ctx;
    }();
    return p;
}

void run_evalue(benchmark::State& state, bool decimal) {
    grctx* p = program();
    const int root = build(p, decimal);
    for (auto _ : state) {
        res_u v;
        resempty(&v);  // an empty record, as the evaluator makes its temporaries
        const int st = evalue(&v, p, root);
        if (st < 0) {
            state.SkipWithError("evalue failed");
            break;
        }
        benchmark::DoNotOptimize(v);
    }
}

void BM_evalue_integer(benchmark::State& state) { run_evalue(state, false); }
void BM_evalue_decimal(benchmark::State& state) { run_evalue(state, true); }

#ifdef TVL_BENCH_LUA
void BM_lua(benchmark::State& state) {
    bench::run_lua_chunk(state, "return ((a + b) * c - d) / e", [](lua_State* L) {
        const struct {
            const char* name;
            int value;
        } globals[] = {{"a", 7}, {"b", 5}, {"c", 3}, {"d", 4}, {"e", 2}};
        for (const auto& g : globals) {
            lua_pushinteger(L, g.value);
            lua_setglobal(L, g.name);
        }
    });
}
#endif

void BM_cpp(benchmark::State& state) {
    volatile int a = 7, b = 5, c = 3, d = 4, e = 2;
    for (auto _ : state) {
        const double r = static_cast<double>((a + b) * c - d) / e;
        benchmark::DoNotOptimize(r);
    }
}

BENCHMARK(BM_evalue_integer);
BENCHMARK(BM_evalue_decimal);
#ifdef TVL_BENCH_LUA
BENCHMARK(BM_lua);
#endif
BENCHMARK(BM_cpp);

}  // namespace

int main(int argc, char** argv) {
    register_evaluator_services();
    bench::median_reporter keeper;
    bench::run_interleaved(argc, argv, keeper);
    const double cpp = keeper["BM_cpp"];
    const double lua = keeper["BM_lua"];
    std::printf("\nmedians of the interleaved runs, ns per evaluation of ((a + b) * c - d) / e\n");
    std::printf("ours: evalue over the compiled cells, literals 7, 5, 3, 4, 2 (Integer, then "
                "Decimal; the quotient 16 is exact)\n");
    std::printf("Lua: the same expression compiled once, globals 7, 5, 3, 4, 2 (integers; its / "
                "divides in floating point), run by lua_pcall\n");
    std::printf("C++: the same arithmetic in doubles, the lower bound\n");
    std::printf("%-18s %8s %8s %10s %10s\n", "row", "ours ns", "Lua ns", "ours/Lua", "ours/C++");
    for (const char* name : {"BM_evalue_integer", "BM_evalue_decimal"}) {
        const double t = keeper[name];
        std::printf("%-18s %8.1f %8.1f %10.2f %10.1f\n", name + 3, t, lua, lua > 0 ? t / lua : 0,
                    cpp > 0 ? t / cpp : 0);
    }
    std::printf("C++: %.2f ns per evaluation\n", cpp);
    return 0;
}
