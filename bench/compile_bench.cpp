// Compile throughput, in source lines per second, of the same generated class script on the two
// compile paths: the legacy object grammar with its second pass (release 'R') and the class-based
// parser and generator (release 'S'), each timed from the source text to the compiled program in
// memory (no image written). The reference is the Lua 5.4 compiler (luaL_loadbuffer) on a Lua
// chunk of the same shape and size, in the same run. Each is measured at two sizes (5,000 and
// 20,000 lines, or TVL_BENCH_LINES and a quarter of it); the growth of the time per line between
// them shows whether the interning of names, texts, decimals and classes stays near linear.
// After the runs the rates and ratios are printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codegen/class_generator.h"
#include "eval/register.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "interchange/register.h"
#include "interp/progctx.h"
#include "server/register.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "tables/zqsm.h"
#include "ui/register.h"
#include "values/dcb.h"

#ifdef TVL_BENCH_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace {

int large_size() {
    const char* n = std::getenv("TVL_BENCH_LINES");
    return n != nullptr && std::atoi(n) >= 40 ? std::atoi(n) : 20000;
}

// The statements of the script, one per line, in a repeating pattern: assignments over many
// distinct names, texts, decimals and class references, an IF/ELSE block, a stepped FOR loop and
// a WHILE loop. Everything sits in one loop of one subprogram (of a class script with no
// properties, in Tovrel). `tovrel` chooses the language.
std::string script(int lines, bool tovrel) {
    std::string out;
    out.reserve(static_cast<size_t>(lines) * 32);
    const auto add = [&out](const std::string& line) { out += line + '\n'; };
    add(tovrel ? "%%" : "local started = 0");
    add(tovrel ? "SUBPROG MAIN" : "function main()");
    add(tovrel ? "WHILE LOOPS = 0" : "while LOOPS == 0 do");
    int written = 5;
    for (int i = 0; written < lines; ++i) {
        const std::string n = std::to_string(i);
        const std::string m = std::to_string(i % 509);
        switch (i % 8) {
        case 0: add("V" + n + " = " + n + " + A" + m + " * 2"); break;
        case 1: add("S" + n + " = \"text " + n + "\""); break;
        case 2: add("D" + n + " = " + n + "." + std::to_string(i % 97 + 1) + "5"); break;
        case 3:
            add(tovrel ? "[C" + m + "]F" + n + " = [C" + m + "]G" + m + " + 1"
                       : "C" + m + ".F" + n + " = C" + m + ".G" + m + " + 1");
            break;
        case 4:
            if (lines - written < 6) {
                add("B" + n + " = 1");
                break;
            }
            add(tovrel ? "IF V" + m + " = " + n : "if V" + m + " == " + n + " then");
            add("B = " + n);
            add(tovrel ? "ELSE" : "else");
            add("B = B + 1");
            add(tovrel ? "ENDIF" : "end");
            written += 4;
            break;
        case 5:
            if (lines - written < 4) {
                add("B" + n + " = 2");
                break;
            }
            add(tovrel ? "FOR I = 1 TO " + n + " STEP 2" : "for I = 1, " + n + ", 2 do");
            add("T = T + I");
            add(tovrel ? "NEXT I" : "end");
            written += 2;
            break;
        case 6:
            if (lines - written < 4) {
                add("B" + n + " = 3");
                break;
            }
            add(tovrel ? "WHILE W < " + n : "while W < " + n + " do");
            add("W = W + 1");
            add(tovrel ? "WEND" : "end");
            written += 2;
            break;
        default: add("N" + m + " = N" + m + " - " + n); break;
        }
        ++written;
    }
    add(tovrel ? "WEND" : "end");
    add(tovrel ? "END" : "end");
    return out;
}

// The generated text is ASCII: each byte is one UTF-16 unit.
std::u16string widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

struct runtime {
    runtime() {
        register_server_operations();
        register_evaluator_services();
        register_interpreter_services();
        register_session_manager();
        register_ui_services();
        register_interchange_services();
        grammar::register_class_compiler();
        // The legacy scanner reads keywords through the sorted keyword table, which opening a
        // source file would otherwise prepare.
        if (ini_malloc(1 << 21) < 0 || ini_nul() < 0 || ini_tvf(8) < 0 || cstdcb() < 0 ||
            iniTokTab() < 0)
            std::abort();
    }
};

// The legacy path: the object grammar into the process-wide script program, then the second
// pass. The program is freed outside the timed part.
void BM_CompileLegacyR(benchmark::State& state) {
    static runtime started;
    const int lines = static_cast<int>(state.range(0));
    const std::u16string text = widen(script(lines, true));
    setTvlDefaultVersion('R');
    for (auto _ : state) {
        raz_err();
        int st = clb_valgct(text.c_str(), 0, 'o');
        if (st >= 0)
            st = Compiler_parts.pass2 != nullptr ? Compiler_parts.pass2(&Gct, 1, 'o') : -26;
        state.PauseTiming();
        if (st >= 0) Grammar_free(&Gct);
        state.ResumeTiming();
        if (st < 0) {
            state.SkipWithError(("compile failed: " + std::to_string(st) + " " + Errmes).c_str());
            break;
        }
    }
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

// The class-based path: the class-script generator over the text, into a program of its
// builder, freed with the generator outside the timed part.
void BM_CompileClassBasedS(benchmark::State& state) {
    static runtime started;
    const int lines = static_cast<int>(state.range(0));
    const std::string text = script(lines, true);
    for (auto _ : state) {
        raz_err();
        auto generator = std::make_unique<grammar::ClassGenerator>();
        const int st = generator->generate(text, nullptr);
        state.PauseTiming();
        generator.reset();
        state.ResumeTiming();
        if (st < 0) {
            state.SkipWithError(("compile failed: " + std::to_string(st) + " " + Errmes).c_str());
            break;
        }
    }
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_CompileLegacyR)->Arg(large_size() / 4)->Arg(large_size())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileClassBasedS)->Arg(large_size() / 4)->Arg(large_size())->Unit(benchmark::kMillisecond);

#ifdef TVL_BENCH_LUA
void BM_CompileLua(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const std::string chunk = script(lines, false);
    lua_State* L = luaL_newstate();
    for (auto _ : state) {
        if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "bench") != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        lua_pop(L, 1);
    }
    lua_close(L);
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CompileLua)->Arg(large_size() / 4)->Arg(large_size())->Unit(benchmark::kMillisecond);
#endif

// Keeps the rate of every run (the median one when runs are repeated), by benchmark name and
// size, for the ratios printed at the end.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const auto it = run.counters.find("lines_per_second");
            if (it != run.counters.end() && !run.error_occurred)
                rates[run.run_name.str()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const int large = large_size(), small = large / 4;
    const auto rate = [&](const char* name, int lines) {
        const auto it = reporter.rates.find(std::string(name) + "/" + std::to_string(lines));
        return it != reporter.rates.end() ? it->second : 0.0;
    };
    const double r = rate("BM_CompileLegacyR", large), s = rate("BM_CompileClassBasedS", large),
                 lua = rate("BM_CompileLua", large);
    std::printf("lines per second at %d lines: R %.0f, S %.0f, Lua %.0f\n", large, r, s, lua);
    if (r > 0 && s > 0) std::printf("S/R: %.3f\n", s / r);
#ifdef TVL_BENCH_LUA
    if (lua > 0 && s > 0) std::printf("S/Lua: %.3f\n", s / lua);
    if (lua > 0 && r > 0) std::printf("R/Lua: %.3f\n", r / lua);
#else
    std::printf("Lua reference not built: the lua5.4 development package is missing\n");
#endif
    // Time per line at the large size over time per line at the small one: 1 is linear.
    for (const char* name : {"BM_CompileLegacyR", "BM_CompileClassBasedS", "BM_CompileLua"}) {
        const double at_small = rate(name, small), at_large = rate(name, large);
        if (at_small > 0 && at_large > 0)
            std::printf("%s time per line, %d over %d lines: %.3f\n", name, large, small,
                        at_small / at_large);
    }
    return 0;
}
