// Formatting values for fields: Decimals under "N3:9.2" and dates under "DD[/]MM[/]YYYY" through
// for_cat, beside glibc's snprintf ("%12.2f" and the grouped "%'12.2f") and strftime
// ("%d/%m/%Y") on the same values, interleaved in one run. Prints ns per value and the ratios
// ours/peer.
//   bench_format_bench [--values N] [benchmark options]      (N default 1,000,000)
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "interleave.h"
#include "ui/forcat.h"
#include "values/convert.h"
#include "values/date.h"
#include "values/dcb.h"
#include "values/result.h"

namespace {

// Each benchmark walks one shared table of 1024 sample values again and again until it has
// formatted Values of them, so both sides of a printed row work on the same data in the same
// order. The program first takes its own option out of the arguments, which fixes Values, and
// builds the table before timing starts. It then passes the other arguments to the interleaved
// runner and looks up the collected figures by benchmark name.
int Values = 1000000;
constexpr int DISTINCT = 1024;

// Parallel vectors: index i holds one amount as a Decimal record and a double, and one day as a
// date record and a std::tm.
struct samples {
    std::vector<res_u> decimals;
    std::vector<double> doubles;
    std::vector<res_u> dates;
    std::vector<std::tm> times;
};

// The first call builds the table and later calls return the same object. A failed conversion
// aborts, so no benchmark runs on a partly filled table.
const samples& values() {
    static const samples s = [] {
        samples out;
        cstdcb();
        for (int i = 0; i < DISTINCT; ++i) {
            // The product stays below the modulus for every i, so amounts climb in steps of 79.19
            // from -250000.00; i = 1 gives -249920.81.
            const double d = (i * 7919 % 100000000) / 100.0 - 250000.0;
            char text[64];
            std::snprintf(text, sizeof text, "%.2f", d);
            res_u r{};
            if (resultAllocateVsu(&r, 64, "bench") < 0) std::abort();
            r.type = TYP_CLBFILE;
            resultCopyString(&r, text, static_cast<int>(std::strlen(text)));
            if (stutonb(&r) < 0) std::abort();
            // The timed loop copies these records by value; with the pointer cleared, no copy
            // refers to the text's buffer.
            r.vsu = nullptr;
            out.decimals.push_back(r);
            out.doubles.push_back(d);
            res_u date{};
            // Days stop at 28, so every combination is a real date in any month; i = 100 gives 17
            // May 1980.
            const int y = 1960 + i % 80, m = 1 + i % 12, dd = 1 + i % 28;
            if (ltodate(&date.date_val, y, m, dd, 0) < 0) std::abort();
            date.type = TYP_DATE;
            out.dates.push_back(date);
            std::tm t{};
            // std::tm counts years from 1900 and months from 0, so May 1980 is stored as 80 and 4.
            t.tm_year = y - 1900;
            t.tm_mon = m - 1;
            t.tm_mday = dd;
            out.times.push_back(t);
        }
        return out;
    }();
    return s;
}

void BM_forcat_decimal(benchmark::State& state) {
    const samples& s = values();
    char16_t out[32];
    const int mode = 0;
    for (auto _ : state) {
        for (int i = 0; i < Values; ++i) {
            // for_cat takes a non-const pointer, so each call gets a fresh copy and the table
            // stays unchanged; the copying is part of the measured time.
            res_u v = s.decimals[static_cast<size_t>(i % DISTINCT)];
            if (for_cat(out, 32, &v, "N3:9.2", &mode, nullptr) < 0) std::abort();
            benchmark::DoNotOptimize(out);
        }
    }
    // Counts values, not passes: one pass at the default setting is 1,000,000 items.
    state.SetItemsProcessed(state.iterations() * Values);
}

void snprintf_with(benchmark::State& state, const char* format) {
    const samples& s = values();
    char out[64];
    for (auto _ : state) {
        for (int i = 0; i < Values; ++i) {
            std::snprintf(out, sizeof out, format, s.doubles[static_cast<size_t>(i % DISTINCT)]);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * Values);
}

void BM_snprintf_plain(benchmark::State& state) { snprintf_with(state, "%12.2f"); }
void BM_snprintf_grouped(benchmark::State& state) { snprintf_with(state, "%'12.2f"); }

void BM_forcat_date(benchmark::State& state) {
    const samples& s = values();
    char16_t out[32];
    const int mode = 0;
    for (auto _ : state) {
        for (int i = 0; i < Values; ++i) {
            res_u v = s.dates[static_cast<size_t>(i % DISTINCT)];
            if (for_cat(out, 32, &v, "D:DD[/]MM[/]YYYY", &mode, nullptr) < 0) std::abort();
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * Values);
}

void BM_strftime_date(benchmark::State& state) {
    const samples& s = values();
    char out[32];
    for (auto _ : state) {
        for (int i = 0; i < Values; ++i) {
            // The text takes 10 characters and a terminator, well within the buffer.
            std::strftime(out, sizeof out, "%d/%m/%Y", &s.times[static_cast<size_t>(i % DISTINCT)]);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * Values);
}

// One iteration already loops over Values items, so the count is fixed at 1 and the library does
// not pick its own.
BENCHMARK(BM_forcat_decimal)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_snprintf_plain)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_snprintf_grouped)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_forcat_date)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_strftime_date)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        // A trailing --values with no number after it fails this test and is passed on with the
        // benchmark options.
        if (std::strcmp(argv[i], "--values") == 0 && i + 1 < argc) Values = std::atoi(argv[++i]);
        else rest.push_back(argv[i]);
    }
    // atoi gives 0 for text that is not a number, so "--values abc" runs with one value.
    if (Values <= 0) Values = 1;
    // Builds the table now, so that its cost does not fall into the first benchmark's time.
    values();
    bench::median_reporter keeper;
    bench::run_interleaved(static_cast<int>(rest.size()), rest.data(), keeper);
    std::printf("\n%d values per run; %s\n", Values, bench::machine().c_str());
    std::printf("%-40s %12s %12s %22s\n", "ours / peer", "ours ns", "peer ns", "time ours/peer");
    // The names are lookup keys and must match the registered functions exactly; the Decimal run
    // serves as our side of two rows.
    const struct {
        const char* label;
        const char* ours;
        const char* peer;
    } pairs[] = {{"N3:9.2 / snprintf %12.2f", "BM_forcat_decimal", "BM_snprintf_plain"},
                 {"N3:9.2 / snprintf %'12.2f", "BM_forcat_decimal", "BM_snprintf_grouped"},
                 {"DD[/]MM[/]YYYY / strftime %d/%m/%Y", "BM_forcat_date", "BM_strftime_date"}};
    for (const auto& p : pairs) {
        const std::vector<double>& ours = keeper.figures[p.ours];
        const std::vector<double>& peer = keeper.figures[p.peer];
        // time_ratio gets both full series, not the two medians printed beside it.
        std::printf("%-40s %12.1f %12.1f %22s\n", p.label, bench::median(ours), bench::median(peer),
                    bench::time_ratio(ours, peer).c_str());
    }
    return 0;
}
