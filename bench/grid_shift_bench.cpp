// Grid line shifts: inserting a line (INLI, shift "I") and deleting one (SULI, shift "A") at line 1
// and at the middle of a 32,000-line grid of 20 Char 10 columns, each column moving its values and
// its bits of flag maps 0 and 2. The reference, in the same run beside it, moves arrays of the same
// sizes with memmove and shifts the same map bytes by one bit with plain 64-bit words.
//
//   bench_grid_shift_bench [--lines N] [benchmark options]
//
// --lines gives the lines in use (default 31,999, the most an insert leaves room for); a small
// figure proves the program works quickly. Prints each benchmark, then the time ratio
// ours/reference per operation.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_start.h"
#include "grid_page.h"
#include "interleave.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "server/security.h"
#include "ui/mkges.h"
#include "ui/mkgrops.h"

namespace {

constexpr const char* FOLDER = "GB";
constexpr int COLUMNS = 20;

int Lines = 31999;
mktbl* Grid = nullptr;

// The page opened from the compiled mask in a folder of a fresh directory.
bool open_grid() {
    static char dir[] = "/tmp/grid_shift_XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0 || setenv("TVLDIR", dir, 1) != 0) return false;
    if (bench::start_engine(1 << 20) != 0) return false;
    IsWhitelistDisabled = true;
    std::filesystem::create_directories(std::filesystem::path(FOLDER) / "ECR");
    std::ofstream(std::filesystem::path(FOLDER) / ".users");
    selad(nullptr);
    if (selvol(FOLDER, "") != 1) return false;
    {
        std::ofstream out(std::filesystem::path(FOLDER) / "ECR" / "BIG.msk", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bench::GRID_PAGE), sizeof bench::GRID_PAGE);
    }
    mkpg request{};
    std::snprintf(request.name, sizeof request.name, "BIG");
    if (cmifnot(&request, 1, 0) < 0 || Pg[request.slot].table_count != 1) return false;
    Grid = &Pg[request.slot].tables[0];
    if (Grid->t_ncol != COLUMNS || Grid->t_nbl <= Lines) return false;
    Grid->t_nls = static_cast<int16_t>(Lines);
    std::filesystem::remove_all(dir);
    return true;
}

// The reference's arrays: for each column its values and its bytes of maps 0 and 2.
struct reference {
    size_t element = 0, values = 0, map_bytes = 0;
    std::vector<std::vector<unsigned char>> columns;
    std::vector<std::vector<uint64_t>> maps;
};
reference Reference;

void make_reference() {
    const varan* var = Grid->columns[0].var->var;
    Reference.element = static_cast<size_t>(var->length);
    Reference.values = static_cast<size_t>(Grid->t_nbl);
    Reference.map_bytes = static_cast<size_t>(Grid->t_nbl) / 8 + 1;
    Reference.columns.assign(COLUMNS,
                             std::vector<unsigned char>(Reference.element * Reference.values, 'x'));
    Reference.maps.assign(2 * COLUMNS, std::vector<uint64_t>(Reference.map_bytes / 8 + 1, ~0ULL));
}

// Bits from..last of a bit array moved one place up (insert) or down (delete), word by word.
void shift_bits(std::vector<uint64_t>& w, int from, int last, bool insert) {
    const int first_word = from / 64, last_word = last / 64;
    const uint64_t keep = (1ULL << (from % 64)) - 1;
    if (insert) {
        const uint64_t kept = w[first_word] & keep;
        for (int i = last_word; i > first_word; --i) w[i] = w[i] << 1 | w[i - 1] >> 63;
        w[first_word] = ((w[first_word] & ~keep) << 1) | kept;
    } else {
        const uint64_t kept = w[first_word] & keep;
        w[first_word] = ((w[first_word] & ~keep) >> 1 |
                         (first_word < last_word ? w[first_word + 1] << 63 : 0)) &
                        ~keep;
        w[first_word] |= kept;
        for (int i = first_word + 1; i <= last_word; ++i)
            w[i] = w[i] >> 1 | (i < last_word ? w[i + 1] << 63 : 0);
    }
}

void reference_shift(int h, bool insert) {
    const size_t e = Reference.element;
    const int last = insert ? Lines : Lines - 1;
    for (int c = 0; c < COLUMNS; ++c) {
        unsigned char* v = Reference.columns[c].data();
        const size_t moved = static_cast<size_t>(last - h) * e;
        if (insert)
            std::memmove(v + (h + 1) * e, v + h * e, moved);
        else
            std::memmove(v + h * e, v + (h + 1) * e, moved);
        shift_bits(Reference.maps[2 * c], h, last, insert);
        shift_bits(Reference.maps[2 * c + 1], h, last, insert);
    }
}

int line_of(int where) { return where == 0 ? 1 : Lines / 2; }

void BM_ours_insert(benchmark::State& state) {
    Grid->t_lig = static_cast<int16_t>(line_of(static_cast<int>(state.range(0))));
    for (auto _ : state)
        if (clientGridShiftLine(Grid, 'I') < 0) state.SkipWithError("the shift failed");
    state.SetItemsProcessed(state.iterations());
}
void BM_ours_delete(benchmark::State& state) {
    Grid->t_lig = static_cast<int16_t>(line_of(static_cast<int>(state.range(0))));
    for (auto _ : state)
        if (clientGridShiftLine(Grid, 'A') < 0) state.SkipWithError("the shift failed");
    state.SetItemsProcessed(state.iterations());
}
void BM_reference_insert(benchmark::State& state) {
    const int h = line_of(static_cast<int>(state.range(0))) - 1;
    for (auto _ : state) reference_shift(h, true);
    state.SetItemsProcessed(state.iterations());
}
void BM_reference_delete(benchmark::State& state) {
    const int h = line_of(static_cast<int>(state.range(0))) - 1;
    for (auto _ : state) reference_shift(h, false);
    state.SetItemsProcessed(state.iterations());
}

// Argument 0: at line 1; 1: at the middle line.
BENCHMARK(BM_ours_insert)->Arg(0)->Arg(1);
BENCHMARK(BM_reference_insert)->Arg(0)->Arg(1);
BENCHMARK(BM_ours_delete)->Arg(0)->Arg(1);
BENCHMARK(BM_reference_delete)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lines") == 0 && i + 1 < argc)
            Lines = std::atoi(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    if (Lines < 2 || Lines > 31999) Lines = 31999;
    if (!open_grid()) {
        std::fprintf(stderr, "grid_shift_bench: cannot open the grid page (error %d %s)\n", Errtvl,
                     Errmes);
        return 1;
    }
    make_reference();
    bench::median_reporter keeper;
    bench::run_interleaved(static_cast<int>(rest.size()), rest.data(), keeper);
    std::printf("\n%d lines in use of %d, %d columns of %zu-byte values, maps 0 and 2; %s\n", Lines,
                Grid->t_nbl, COLUMNS, Reference.element, bench::machine().c_str());
    std::printf("%-22s %16s %16s %22s\n", "operation", "ours ns", "memmove ns",
                "time ours/reference");
    for (const auto& [label, op] : {std::pair{"INLI", "insert"}, std::pair{"SULI", "delete"}})
        for (const auto& [where, arg] : {std::pair{"line 1", "0"}, std::pair{"line n/2", "1"}}) {
            const std::vector<double>& ours =
                keeper.figures[std::string("BM_ours_") + op + "/" + arg];
            const std::vector<double>& peer =
                keeper.figures[std::string("BM_reference_") + op + "/" + arg];
            std::printf("%-22s %16.0f %16.0f %22s\n", (std::string(label) + " at " + where).c_str(),
                        bench::median(ours), bench::median(peer),
                        bench::time_ratio(ours, peer).c_str());
        }
    return 0;
}
