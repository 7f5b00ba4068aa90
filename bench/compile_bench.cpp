// Compile throughput, in source lines per second, of the same generated class script on the two
// compile paths: the legacy object grammar with its second pass (release 'R') and the class-based
// parser and generator (release 'S'), each timed from the source text to the compiled program in
// memory (no image written), the program and the parse tree freed inside the timed part, as
// Lua's collector runs inside its own. The reference is the Lua 5.4 compiler (luaL_loadbuffer) on
// a Lua chunk of the same shape and size, in the same run. Each is measured at three sizes
// (5,000, 20,000 and 200,000 lines, or TVL_BENCH_LINES with a quarter and ten times it); the
// growth of the time per line between them shows whether the interning of names, texts,
// decimals and classes stays linear. A second script of 100,000 lines `V<n> = 1` (all names
// distinct) is compiled the same way. The runs are interleaved in a random order, repeated nine
// times unless the command line says otherwise; then the medians' rates and ratios are printed,
// after a line on what each side does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codegen/class_generator.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "interchange/register.h"
#include "interp/progctx.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "tables/zqsm.h"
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

// The size of the script of distinct names.
constexpr int NAMES_LINES = 100000;

// `lines` lines: assignments `V<n> = 1`, every name distinct, in one subprogram of a class script
// (in a Lua function when not `tovrel`, global names, as Lua keeps at most 200 locals).
std::string names_script(int lines, bool tovrel) {
    std::string out;
    out.reserve(static_cast<size_t>(lines) * 12);
    out += tovrel ? "%%\nSUBPROG MAIN\n" : "function main()\n";
    for (int i = 3; i < lines; ++i) out += "V" + std::to_string(i) + " = 1\n";
    out += tovrel ? "END\n" : "end\n";
    return out;
}

// The statements of the script, one per line, in a repeating pattern: assignments over many
// distinct names, texts, decimals and class references, an IF/ELSE block, a stepped FOR loop and
// a WHILE loop. Everything sits in one loop of one subprogram (of a class script with no
// properties, in Tovrel). `tovrel` chooses the language. Lua refuses a function past 32,767
// local declarations: its chunk starts a new function every 10,000 lines.
std::string script(int lines, bool tovrel) {
    std::string out;
    out.reserve(static_cast<size_t>(lines) * 32);
    const auto add = [&out](const std::string& line) { out += line + '\n'; };
    add(tovrel ? "%%" : "local started = 0");
    add(tovrel ? "SUBPROG MAIN" : "function main()");
    add(tovrel ? "WHILE LOOPS = 0" : "while LOOPS == 0 do");
    int written = 5;
    for (int i = 0, next_function = 10000; written < lines; ++i) {
        if (!tovrel && written >= next_function && lines - written > 8) {
            add("end");
            add("end");
            add("function main" + std::to_string(next_function) + "()");
            add("while LOOPS == 0 do");
            written += 4;
            next_function += 10000;
        }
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
        register_engine_layers();
        // The legacy scanner reads keywords through the sorted keyword table, which opening a
        // source file would otherwise prepare.
        if (ini_malloc(1 << 21) < 0 || ini_nul() < 0 || ini_tvf(8) < 0 || cstdcb() < 0 ||
            iniTokTab() < 0)
            std::abort();
    }
};

// The legacy path: the object grammar into the process-wide script program, then the second
// pass, then the program freed.
void legacy_r(benchmark::State& state, const std::string& source) {
    static runtime started;
    const int lines = static_cast<int>(state.range(0));
    const std::u16string text = widen(source);
    setTvlDefaultVersion('R');
    for (auto _ : state) {
        raz_err();
        int st = clb_valgct(text.c_str(), 0, 'o');
        if (st >= 0)
            st = Compiler_parts.pass2 != nullptr ? Compiler_parts.pass2(&Gct, 1, 'o') : -26;
        if (st >= 0) Grammar_free(&Gct);
        if (st < 0) {
            state.SkipWithError(("compile failed: " + std::to_string(st) + " " + Errmes).c_str());
            break;
        }
    }
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

// The class-based path: the class-script generator over the text, into a program of its
// builder, then the generator freed with its tree and program.
void class_based_s(benchmark::State& state, const std::string& text) {
    static runtime started;
    const int lines = static_cast<int>(state.range(0));
    for (auto _ : state) {
        raz_err();
        auto generator = std::make_unique<grammar::ClassGenerator>();
        const int st = generator->generate(text, nullptr);
        generator.reset();
        if (st < 0) {
            state.SkipWithError(("compile failed: " + std::to_string(st) + " " + Errmes).c_str());
            break;
        }
    }
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CompileLegacyR(benchmark::State& state) {
    legacy_r(state, script(static_cast<int>(state.range(0)), true));
}
void BM_CompileClassBasedS(benchmark::State& state) {
    class_based_s(state, script(static_cast<int>(state.range(0)), true));
}
void BM_NamesLegacyR(benchmark::State& state) {
    legacy_r(state, names_script(static_cast<int>(state.range(0)), true));
}
void BM_NamesClassBasedS(benchmark::State& state) {
    class_based_s(state, names_script(static_cast<int>(state.range(0)), true));
}

BENCHMARK(BM_CompileLegacyR)
    ->Arg(large_size() / 4)
    ->Arg(large_size())
    ->Arg(large_size() * 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileClassBasedS)
    ->Arg(large_size() / 4)
    ->Arg(large_size())
    ->Arg(large_size() * 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NamesLegacyR)->Arg(NAMES_LINES)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NamesClassBasedS)->Arg(NAMES_LINES)->Unit(benchmark::kMillisecond);

#ifdef TVL_BENCH_LUA
void lua_load(benchmark::State& state, const std::string& chunk) {
    const int lines = static_cast<int>(state.range(0));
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
void BM_CompileLua(benchmark::State& state) {
    lua_load(state, script(static_cast<int>(state.range(0)), false));
}
void BM_NamesLua(benchmark::State& state) {
    lua_load(state, names_script(static_cast<int>(state.range(0)), false));
}
BENCHMARK(BM_CompileLua)
    ->Arg(large_size() / 4)
    ->Arg(large_size())
    ->Arg(large_size() * 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NamesLua)->Arg(NAMES_LINES)->Unit(benchmark::kMillisecond);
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
    // Interleaved and repeated unless the command line chooses.
    std::vector<char*> args(argv, argv + argc);
    const auto given = [&](const char* option) {
        for (int i = 1; i < argc; ++i)
            if (std::strncmp(argv[i], option, std::strlen(option)) == 0) return true;
        return false;
    };
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string repeat = "--benchmark_repetitions=9";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
    if (!given("--benchmark_repetitions")) args.push_back(repeat.data());
    if (!given("--benchmark_report_aggregates_only")) args.push_back(aggregates.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const int large = large_size(), small = large / 4, huge = large * 10;
    const auto rate = [&](const char* name, int lines) {
        const auto it = reporter.rates.find(std::string(name) + "/" + std::to_string(lines));
        return it != reporter.rates.end() ? it->second : 0.0;
    };
    const double r = rate("BM_CompileLegacyR", large), s = rate("BM_CompileClassBasedS", large),
                 lua = rate("BM_CompileLua", large);
    std::printf("work: R the object grammar and its second pass, S the class-script parser and "
                "generator, each from the text to the program in memory, program and parse tree "
                "freed inside the timing; Lua luaL_loadbuffer on a chunk of the same shape (a new "
                "function every 10,000 lines), its collector running inside the timing; rates in "
                "CPU time\n");
    std::printf("lines per second at %d lines: R %.0f, S %.0f, Lua %.0f\n", large, r, s, lua);
    if (r > 0 && s > 0) std::printf("S/R: %.3f\n", s / r);
#ifdef TVL_BENCH_LUA
    // Our time over Lua's for the same number of lines: above 1, ours is slower.
    if (lua > 0 && r > 0) std::printf("time of R over Lua's at %d lines: %.2f\n", large, lua / r);
    if (lua > 0 && s > 0) std::printf("time of S over Lua's at %d lines: %.2f\n", large, lua / s);
#else
    std::printf("Lua reference not built: the lua5.4 development package is missing\n");
#endif
    // Time per line at the larger size over time per line at the smaller one: 1 is linear.
    for (const char* name : {"BM_CompileLegacyR", "BM_CompileClassBasedS", "BM_CompileLua"})
        for (const auto& [from, to] : {std::pair{small, large}, std::pair{large, huge}}) {
            const double at_from = rate(name, from), at_to = rate(name, to);
            if (at_from > 0 && at_to > 0)
                std::printf("%s time per line, %d over %d lines: %.3f\n", name, to, from,
                            at_from / at_to);
        }
    for (const char* name : {"BM_NamesLegacyR", "BM_NamesClassBasedS", "BM_NamesLua"}) {
        const double at = rate(name, NAMES_LINES);
        if (at > 0)
            std::printf("%s: %d lines of V<n> = 1 in %.3f s\n", name, NAMES_LINES,
                        NAMES_LINES / at);
    }
    return 0;
}
