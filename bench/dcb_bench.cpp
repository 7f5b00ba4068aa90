// Hot paths of the decimal numbers: parsing, formatting and the operations, first on fixed
// operands, then on a list of random operands (1 to 16 base-100 digits, exponents -10 to 10)
// beside two peers: Boost.Multiprecision's cpp_dec_float_50 in this process, and Python's
// decimal module (libmpdec, 32-digit context) through bench/dcb_peer.py, which also checks our
// results against exact values. The decimal paths of the built-ins are timed too, compiled once
// and evaluated with evalue. Five rounds interleave our runs with the Python peer's; at the
// end: the medians in ns per operation of each side, the ratios and what each side computes.
#include <benchmark/benchmark.h>

#include <boost/multiprecision/cpp_dec_float.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "interleave.h"
#include "eval/calc.h"
#include "eval/register.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "values/dcb.h"

namespace {

// The zeroed start gives v a defined content whatever strdcb does. The status is dropped, so
// callers pass literal texts known to be decimal numbers.
s_dcb parsed(const char* text) {
    s_dcb v{};
    strdcb(&v, text);
    return v;
}

void BM_strdcb(benchmark::State& state) {
    s_dcb v{};
    for (auto _ : state) {
        // Both the status and the value are passed on as used; without that the compiler could
        // drop work whose outcome nothing reads.
        benchmark::DoNotOptimize(strdcb(&v, "  -12345678.9012345678901234"));
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_strdcb);

void BM_dcbstr(benchmark::State& state) {
    const s_dcb v = parsed("-12345678.9012345678901234");
    // One byte more than the largest length passed below, 40; a greater Arg needs a larger buffer.
    char buffer[41];
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(dcbstr(&v, buffer, n));
        // The product of the call is the text in buffer, so the writes to memory have to count as
        // observed, not just the returned status.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_dcbstr)->Arg(40)->Arg(10);  // fixed notation, exponent notation

// The benchmark's argument goes straight to dcb_as as its last parameter: 0 adds and 1 subtracts,
// the same coding as operations 0 and 1 of the random list.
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
    // The quotient of 1 by this number has no finite decimal expansion, so the division cannot end
    // early on a zero remainder. Parsing 33 significant digits is done before the loop and is not
    // timed.
    const s_dcb b = parsed("3.14159265358979323846264338327950");
    s_dcb r{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(dcbdiv(&r, &a, &b));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_dcbdiv);

// --- Random operands beside the peers ----------------------------------------------------------

constexpr int OPERANDS = 1000;
using boost_dec = boost::multiprecision::cpp_dec_float_50;

// Text of 0.d1 d2 ... dn x 100^e, with n base-100 digits (first and last non-zero).
std::string random_text(std::mt19937& gen) {
    // The bounds keep the texts within n = 1 to 16 base-100 digits and e = -10 to 10. A separate
    // distribution for the end digits excludes 0.
    std::uniform_int_distribution<int> count(1, 16), exponent(-10, 10), digit(0, 99), lead(1, 99);
    const int n = count(gen), e = exponent(gen);
    std::string digits;
    for (int i = 0; i < n; ++i) {
        // A zero pair at either end would shorten the number, so n would no longer be its true
        // length. With n = 1 the single digit is both first and last and is drawn from 1 to 99. A
        // digit below 10 still takes two characters: 7 is written "07".
        const int d = i == 0 || i == n - 1 ? lead(gen) : digit(gen);
        digits += static_cast<char>('0' + d / 10);
        digits += static_cast<char>('0' + d % 10);
    }
    std::string text = gen() % 2 != 0 ? "-" : "";
    // Multiplying by 100^e moves the point 2e decimal places. With digits "0712": e = 1 gives
    // "07.12", e = 0 gives "0.0712", e = 3 pads to "071200", and e = -1 gives "0.000712".
    if (e >= 0) {
        const size_t whole = static_cast<size_t>(2 * e);
        // When the digits just fill the whole part the padding is empty, and no point is written.
        if (digits.size() <= whole) text += digits + std::string(whole - digits.size(), '0');
        else text += (whole == 0 ? "0" : digits.substr(0, whole)) + "." + digits.substr(whole);
    } else {
        text += "0." + std::string(static_cast<size_t>(-2 * e), '0') + digits;
    }
    return text;
}

// The vectors run in parallel: index i is the same pair as text, as our decimals and as Boost
// numbers, so the sides compute on equal operands. Both number forms are parsed from the text, not
// converted from one another.
struct operand_list {
    std::vector<std::string> a_text, b_text;
    std::vector<s_dcb> a, b;
    std::vector<boost_dec> ba, bb;
};

// The list is built on the first call and shared by reference afterwards. The benchmarks fetch it
// before their timed loops, so building it is not measured.
const operand_list& operands() {
    static const operand_list list = [] {
        operand_list l;
        // The fixed seed repeats the same operands from run to run with the same standard library.
        // Drawing more or fewer values in random_text changes the operands that follow.
        std::mt19937 gen(20240315);
        for (int i = 0; i < OPERANDS; ++i) {
            l.a_text.push_back(random_text(gen));
            l.b_text.push_back(random_text(gen));
            s_dcb x{}, y{};
            strdcb(&x, l.a_text.back().c_str());
            strdcb(&y, l.b_text.back().c_str());
            l.a.push_back(x);
            l.b.push_back(y);
            l.ba.emplace_back(l.a_text.back());
            l.bb.emplace_back(l.b_text.back());
        }
        return l;
    }();
    return list;
}

// Our operations by name; each runs over the whole list per iteration.
void list_op(benchmark::State& state, int op) {
    // The switch on op sits inside the inner loop, but op is constant during a run, so its cost is
    // about the same for each operation. Statuses are ignored here; write() runs the same
    // operations once and records the ones that fail.
    const operand_list& l = operands();
    s_dcb r{};
    char text[DCB_MAX_TEXT + 1];
    unsigned char packed[20];
    for (auto _ : state) {
        for (int i = 0; i < OPERANDS; ++i) {
            switch (op) {
            case 0: dcb_as(&r, &l.a[i], &l.b[i], 0); break;
            case 1: dcb_as(&r, &l.a[i], &l.b[i], 1); break;
            case 2: dcbmul(&r, &l.a[i], &l.b[i]); break;
            case 3: dcbdiv(&r, &l.a[i], &l.b[i]); break;
            case 4: strdcb(&r, l.a_text[i].c_str()); break;
            case 5: dcbstr(&l.a[i], text, DCB_MAX_TEXT); break;
            default:
                // "pack" is a round trip: one counted operation stores the decimal in 20 bytes and
                // loads it back.
                stpdcb(&l.a[i], packed, sizeof packed);
                ldsdcb(packed, sizeof packed, &r);
            }
            benchmark::DoNotOptimize(r);
            benchmark::ClobberMemory();
        }
    }
    // An iteration covers 1000 operations; counting them as items gives a rate per operation
    // instead of per pass over the list.
    state.SetItemsProcessed(state.iterations() * OPERANDS);
}

// Takes the same operation numbers as list_op, up to 5. There is no packed form on this side: 6
// would fall into the default and format again, so main registers only six.
void boost_op(benchmark::State& state, int op) {
    const operand_list& l = operands();
    boost_dec r;
    std::string text;
    for (auto _ : state) {
        for (int i = 0; i < OPERANDS; ++i) {
            switch (op) {
            case 0: r = l.ba[i] + l.bb[i]; break;
            case 1: r = l.ba[i] - l.bb[i]; break;
            case 2: r = l.ba[i] * l.bb[i]; break;
            case 3: r = l.ba[i] / l.bb[i]; break;
            case 4: r = boost_dec(l.a_text[i]); break;
            // str() returns a new string, so its allocation is part of the time, whereas dcbstr
            // writes into a buffer on the stack.
            default: text = l.ba[i].str(); benchmark::DoNotOptimize(text);
            }
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * OPERANDS);
}

// The position of a name is the operation number in list_op, boost_op and write(), and the name
// itself forms the benchmark names, tags the result lines and looks up the Python figures.
// Reordering the list means renumbering those switches.
const char* const OPS[] = {"add", "sub", "mul", "div", "parse", "format", "pack"};

// The decimal paths of the built-ins, compiled once (release R) and evaluated with evalue.
const char* const EXPRESSIONS[][2] = {{"expr", "@1.25 * 3.5 + 0.125 / 7"},
                                      {"fac58", "@fac(58)"},
                                      {"cnp", "@cnp(100, 50)"},
                                      {"pow", "@1.0001 ^ 10000"}};

// The start-up is tried once and its outcome kept for later calls. The && chain fixes the order of
// the steps and stops at the first failure; iniTokTab may return a positive number on success, the
// others must return 0.
bool start_evaluator() {
    static const bool started = ini_malloc(1 << 20) == 0 && ini_nul() == 0 && ini_tvf(8) == 0 &&
                                cstdcb() == 0 && iniTokTab() >= 0;
    Calculator = general_calculator();
    setTvlDefaultVersion('R');
    return started;
}

// The status each expression ends with (0, or minus the engine error of the evaluation).
std::map<std::string, int> Expression_status;

// The expression is compiled before the loop into a program local to this call, and freed after
// it, so the timing holds evaluation alone. The library may call this function several times while
// it looks for an iteration count; each call compiles afresh.
void builtin(benchmark::State& state, int which) {
    if (!start_evaluator()) {
        state.SkipWithError("the runtime cannot start");
        return;
    }
    grctx program{};
    init_pt_exp(&program, 0);
    valpin(&program);
    const int entry = an_expr(&program, EXPRESSIONS[which][1]);
    if (entry < 0) {
        state.SkipWithError("the expression does not compile");
        return;
    }
    int status = 0;
    for (auto _ : state) {
        tvl::result v{};
        status = evalue(reinterpret_cast<res_u*>(&v), &program, entry);
        // An expression that ends in an error leaves it set; clearing it lets the next evaluation
        // start without it. This small cost is part of the time.
        raz_err();
        benchmark::DoNotOptimize(v);
    }
    // Only a negative status is an error, so a positive one is stored as 0. The value is that of
    // the last evaluation, and main turns it into the note beside the row.
    Expression_status[EXPRESSIONS[which][0]] = status < 0 ? status : 0;
    Grammar_free(&program);
}

void boost_builtin(benchmark::State& state, int which) {
    // The constants are made from text because 1.0001 has no exact binary form: going through a
    // double would carry its rounding error into the 10000th power.
    const boost_dec c125("1.25"), c35("3.5"), c0125("0.125"), c7(7), c10001("1.0001");
    for (auto _ : state) {
        boost_dec r;
        switch (which) {
        case 0: r = c125 * c35 + c0125 / c7; break;
        case 1:
            r = 1;
            for (int i = 58; i > 1; --i) r *= i;
            break;
        case 2:
            r = 1;
            // After step i, r is the binomial coefficient of 100 and i: 100, then 100 * 99 / 2 =
            // 4950. Multiplying before dividing keeps the exact quotient of each step a whole
            // number.
            for (int i = 1; i <= 50; ++i) r = r * (100 - i + 1) / i;
            break;
        default: r = boost::multiprecision::pow(c10001, 10000);
        }
        benchmark::DoNotOptimize(r);
    }
}

// A private directory (mode 0700) with the operand list and our results, for the Python
// script; removed when the benchmark ends.
struct peer_files {
    // Stays empty until the directory exists, which is how the destructor knows whether there is
    // something to remove.
    std::filesystem::path dir;
    bool ok = false;
    peer_files() {
        std::error_code no_temp;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(no_temp);
        std::string templ = (temp / "dcb_bench.XXXXXX").string();
        // mkdtemp replaces the X characters in place, hence the writable string. On failure ok
        // stays false, run() returns no lines, and the benchmark goes on without Python figures.
        if (no_temp || mkdtemp(templ.data()) == nullptr) {
            std::fprintf(stderr, "dcb_bench: no private temporary directory under '%s'\n",
                         temp.c_str());
            return;
        }
        dir = templ;
        ok = write();
    }
    ~peer_files() {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    // Writes one line per operand pair to "operands", and per pair seven lines to "results", each
    // with the operation, the pair's index from 0 and the value. The index ties a result to its
    // operand line.
    bool write() const {
        const operand_list& l = operands();
        std::ofstream in(dir / "operands"), out(dir / "results");
        char text[DCB_MAX_TEXT + 1];
        unsigned char packed[20];
        for (int i = 0; i < OPERANDS; ++i) {
            in << l.a_text[i] << ' ' << l.b_text[i] << '\n';
            for (int op = 0; op < 7; ++op) {
                s_dcb r{};
                int st = 0;
                switch (op) {
                case 0: st = dcb_as(&r, &l.a[i], &l.b[i], 0); break;
                case 1: st = dcb_as(&r, &l.a[i], &l.b[i], 1); break;
                case 2: st = dcbmul(&r, &l.a[i], &l.b[i]); break;
                case 3: st = dcbdiv(&r, &l.a[i], &l.b[i]); break;
                case 4: st = strdcb(&r, l.a_text[i].c_str()); break;
                // Formatting is checked through the dcbstr call below, which turns every result
                // into text, so the operand itself is the result here.
                case 5: r = l.a[i]; break;
                default:
                    st = stpdcb(&l.a[i], packed, sizeof packed);
                    // The bytes are loaded only if they were stored; otherwise the failed status
                    // sends the pair to the "range" line.
                    if (st >= 0) st = ldsdcb(packed, sizeof packed, &r);
                }
                // A result out of the Decimal range is left out of the check (and counted).
                if (st < 0 || dcbstr(&r, text, DCB_MAX_TEXT) < 0) {
                    // The error is cleared so that it does not linger into the following
                    // operations.
                    raz_err();
                    out << "range " << i << " 0\n";
                    continue;
                }
                out << OPS[op] << ' ' << i << ' ' << text << '\n';
            }
        }
        return in.good() && out.good();
    }
    // Runs the script once and returns its lines ("peer ...", "ns OP VALUE", "check ...").
    std::vector<std::string> run(const std::string& script, bool check) const {
        if (!ok) return {};
        // The script receives the two file paths, and --no-check when only its timings are wanted.
        return bench::command_lines("python3 " + script + " " + (dir / "operands").string() +
                                    " " + (dir / "results").string() +
                                    (check ? "" : " --no-check"));
    }
};

}  // namespace

int main(int argc, char** argv) {
    register_evaluator_services();
    for (int op = 0; op < 7; ++op)
        benchmark::RegisterBenchmark((std::string("BM_list_") + OPS[op]).c_str(), list_op, op);
    for (int op = 0; op < 6; ++op)
        benchmark::RegisterBenchmark((std::string("BM_boost_") + OPS[op]).c_str(), boost_op, op);
    for (int i = 0; i < 4; ++i) {
        benchmark::RegisterBenchmark((std::string("BM_builtin_") + EXPRESSIONS[i][0]).c_str(),
                                     builtin, i);
        benchmark::RegisterBenchmark((std::string("BM_boost_") + EXPRESSIONS[i][0]).c_str(),
                                     boost_builtin, i);
    }
    // Rounds: all our benchmarks once (in a random order), then the Python peer once; each
    // side's figure is the median over the rounds.
    bench::initialize_rounds(argc, argv);
    bench::median_reporter keeper;
    // The environment variable overrides the script path set at build time.
    const char* script = std::getenv("TVL_DCB_PEER");
    const std::string path = script != nullptr ? script : TVL_DCB_PEER_SCRIPT;
    const peer_files files;
    std::map<std::string, std::vector<double>> python_runs;
    std::string peer = "(the Python script gave nothing)";
    std::string checks;
    constexpr int ROUNDS = 5;
    for (int round = 0; round < ROUNDS; ++round) {
        benchmark::RunSpecifiedBenchmarks(&keeper);
        // The result files do not change between rounds, so only the first round asks for the
        // check; asking again would also repeat its lines in checks.
        for (const std::string& line : files.run(path, round == 0)) {
            std::istringstream words(line);
            std::string kind, op;
            double ns = 0;
            words >> kind;
            // The first word selects the line's use: "ns add 85.2" appends 85.2 to the runs of
            // "add". A line of another kind, or an "ns" line without a readable number, is
            // skipped.
            if (kind == "peer") peer = line.substr(5);
            else if (kind == "check") checks += " " + line.substr(6);
            else if (kind == "ns" && words >> op >> ns) python_runs[op].push_back(ns);
        }
    }
    benchmark::Shutdown();
    std::map<std::string, double> python;
    for (const auto& [op, runs] : python_runs) python[op] = bench::median(runs);
    std::printf("\n%d random operand pairs; peers: cpp_dec_float_50 in this process, %s\n",
                OPERANDS, peer.c_str());
    std::printf("our results against exact values (failures/count):%s\n", checks.c_str());
    std::printf("medians of %d interleaved rounds (each: ours and Boost once, then Python once)\n"
                "work: ours 16 base-100 digits (32 decimal), rounded half up; Python a 32-digit "
                "context, rounded half even; cpp_dec_float_50 50 decimal digits\n"
                "expression rows: ours through evalue (dispatch and value records included); the "
                "peers the arithmetic alone (Python's empty loop subtracted); cnp: ours the "
                "built-in, the peers r = r * (100 - i + 1) / i for i = 1..50\n",
                ROUNDS);
    std::printf("%-8s %10s %10s %10s %11s %12s\n", "op", "ours ns", "boost ns", "python ns",
                "ours/boost", "ours/python");
    const auto row = [&](const std::string& op, const std::string& ours, const std::string& boost,
                         const char* note) {
        // Indexing python with an operation it lacks yields 0, which cell shows as "-"; the ratios
        // likewise pass 0 when the peer has no figure. With ours at 50 ns and a peer at 200 ns the
        // ratio is 0.25: above 1, ours is slower.
        const double o = keeper[ours], b = keeper[boost], py = python[op];
        // A side without the operation shows "-".
        const auto cell = [](double v, const char* format) {
            char text[32] = "-";
            if (v > 0) std::snprintf(text, sizeof text, format, v);
            return std::string(text);
        };
        std::printf("%-8s %10.1f %10s %10s %11s %12s%s\n", op.c_str(), o,
                    cell(b, "%.1f").c_str(), cell(py, "%.1f").c_str(),
                    cell(b > 0 ? o / b : 0, "%.2f").c_str(),
                    cell(py > 0 ? o / py : 0, "%.2f").c_str(), note);
    };
    for (const char* op : OPS)
        row(op, std::string("BM_list_") + op, std::string("BM_boost_") + op, "");
    for (const auto& e : EXPRESSIONS) {
        // An expression whose benchmark did not run, for instance when filtered out on the command
        // line, has no entry and reads as 0, so it gets no note.
        const int status = Expression_status[e[0]];
        const std::string note =
            status < 0 ? "  (ours ends with error " + std::to_string(-status) + ")" : "";
        row(e[0], std::string("BM_builtin_") + e[0], std::string("BM_boost_") + e[0], note.c_str());
    }
    return 0;
}
