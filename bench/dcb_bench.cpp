// Hot paths of the decimal numbers: parsing, formatting and the operations.
#include <benchmark/benchmark.h>

#include "values/dcb.h"

namespace {

s_dcb parsed(const char* text) {
    s_dcb v{};
    strdcb(&v, text);
    return v;
}

void BM_strdcb(benchmark::State& state) {
    s_dcb v{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(strdcb(&v, "  -12345678.9012345678901234"));
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_strdcb);

void BM_dcbstr(benchmark::State& state) {
    const s_dcb v = parsed("-12345678.9012345678901234");
    char buffer[41];
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(dcbstr(&v, buffer, n));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_dcbstr)->Arg(40)->Arg(10);  // fixed notation, exponent notation

void BM_dcb_as(benchmark::State& state) {
    const s_dcb a = parsed("12345678.9012345678901234");
    const s_dcb b = parsed("0.000987654321");
    s_dcb r{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(dcb_as(&r, &a, &b, static_cast<int>(state.range(0))));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_dcb_as)->Arg(0)->Arg(1);

void BM_dcbmul(benchmark::State& state) {
    const s_dcb a = parsed("12345678.9012345678901234");
    const s_dcb b = parsed("-98765.4321098765432109");
    s_dcb r{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(dcbmul(&r, &a, &b));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_dcbmul);

void BM_dcbdiv(benchmark::State& state) {
    const s_dcb a = parsed("1");
    const s_dcb b = parsed("3.14159265358979323846264338327950");
    s_dcb r{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(dcbdiv(&r, &a, &b));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_dcbdiv);

}  // namespace
