// Sequential text reading: a ";"-separated file of 100 MB (two fields a record, a word and a
// number from 0 to 99, so that mawk prints the sum as an exact integer) read through Rdseq by a
// compiled script that sums the number column, beside the same sum made by Debian's mawk
// (-F';' '{s+=$2} END {print s}'). Five rounds run the two sides in a new random order each;
// both sums must equal the sum of the numbers written. The summary gives the median MB/s of each
// side and the ratio ours/mawk. The file lives in a private directory made with mkdtemp (in
// /dev/shm when it exists, else /tmp) and removed at the end. TVL_BENCH_SEQ_MB sets a smaller file.
//
//   build/bench/bench_seqread_bench
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine_start.h"
#include "foundation/errors.h"
#include "interleave.h"
#include "interp/execute.h"
#include "server/sandbox.h"
#include "store/driver.h"
#include "store/pass2.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr int ROUNDS = 5;

// The private directory, removed on every way out once made.
std::string Dir;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "seqread_bench: %s\n", what.c_str());
    if (!Dir.empty()) fs::remove_all(Dir);
    std::exit(1);
}

long megabytes() {
    const char* text = std::getenv("TVL_BENCH_SEQ_MB");
    const long v = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return v > 0 && v <= 100 ? v : 100;
}

struct data_file {
    std::string path;
    long records = 0;
    long long sum = 0;
    uintmax_t bytes = 0;
};

// Writes records "word<n>;<0..99>\n" until the file holds mb megabytes.
data_file make_file(const std::string& dir, long mb) {
    data_file f;
    f.path = dir + "/data.txt";
    std::ofstream out(f.path, std::ios::binary);
    std::mt19937 random(54);
    const uintmax_t target = static_cast<uintmax_t>(mb) * 1000 * 1000;
    std::string buffer;
    while (f.bytes < target) {
        const int value = static_cast<int>(random() % 100);
        buffer = "word" + std::to_string(f.records % 100000) + ";" + std::to_string(value) + "\n";
        out << buffer;
        f.bytes += buffer.size();
        f.sum += value;
        ++f.records;
    }
    out.close();
    if (!out) die("writing " + f.path + " failed");
    return f;
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The reading script: one Rdseq a record into a Char and an Integer, the Integers summed in a
// Decimal, the sum written to the result file at the end.
std::string script(const data_file& f, const std::string& result) {
    return "Char W(32)\nInteger V, I\nDecimal S(18)\n"
           "Openi \"" + f.path + "\" Using [INF]\n"
           "Iomode tvlifs \";\" Using [INF]\n"
           "S = 0\n"
           "For I = 1 To " + std::to_string(f.records) + "\n"
           "  Rdseq W, V Using [INF]\n"
           "  S += V\n"
           "Next\n"
           "Openi Using [INF]\n"
           "Openo \"" + result + "\", 0 Using [OUTF]\n"
           "Wrseq S Using [OUTF]\n"
           "Openo Using [OUTF]\n";
}

long long read_sum(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) die("no sum in " + path);
    const size_t point = line.find_first_of(".,");
    return std::stoll(line.substr(0, point));
}

// Runs the compiled script once; its sum.
long long run_ours(const std::string& result) {
    tvl::result value{};
    const int rc = execute(reinterpret_cast<res_u*>(&value), &Gct, Gct.gr_entry, 0);
    value.releaseGroup();
    if (rc < 0) die(std::string("the reading script failed: ") + Errmes);
    return read_sum(result);
}

long long run_mawk(const data_file& f, const std::string& result) {
    const std::string command =
        "mawk -F';' '{s+=$2} END {print s}' '" + f.path + "' > '" + result + "'";
    if (std::system(command.c_str()) != 0) die("mawk failed (is mawk installed?)");
    return read_sum(result);
}

}  // namespace

int main() {
    if (bench::start_engine(1 << 16) != 0) die(std::string("start-up failed: ") + Errmes);
    setTvlDefaultVersion('R');
    disableWhitelist();  // a private directory outside any installation
    std::string dir_template =
        std::string(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + "/seqread_bench.XXXXXX";
    if (mkdtemp(dir_template.data()) == nullptr) die("mkdtemp failed");
    Dir = dir_template;
    const std::string& dir = Dir;
    const data_file f = make_file(dir, megabytes());
    const std::string ours_result = dir + "/ours.txt", mawk_result = dir + "/mawk.txt";

    const std::string text = script(f, ours_result);
    const std::u16string units(text.begin(), text.end());
    int rc = clb_valgct(units.c_str(), 'T', 't');
    if (rc >= 0) rc = Grammar_pass2(&Gct, 1, 't');
    if (rc < 0) die(std::string("compiling the reading script failed: ") + Errmes);

    std::vector<double> ours, mawk;
    std::mt19937 order(clock_type::now().time_since_epoch().count());
    for (int round = 0; round < ROUNDS; ++round) {
        const bool ours_first = order() % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            const bool is_ours = (side == 0) == ours_first;
            const auto start = clock_type::now();
            const long long sum = is_ours ? run_ours(ours_result) : run_mawk(f, mawk_result);
            const double mbs = static_cast<double>(f.bytes) / 1e6 / seconds_since(start);
            if (sum != f.sum)
                die(std::string(is_ours ? "ours" : "mawk") + " summed " + std::to_string(sum) +
                    ", the file holds " + std::to_string(f.sum));
            (is_ours ? ours : mawk).push_back(mbs);
        }
    }
    Grammar_free(&Gct);
    fs::remove_all(dir);

    const double o = bench::median(ours), m = bench::median(mawk);
    std::printf("file: %ld records, %ju bytes (%.1f MB), \"word<n>;<0..99>\", %d rounds in a "
                "random order each, medians\n",
                f.records, f.bytes, static_cast<double>(f.bytes) / 1e6, ROUNDS);
    std::printf("ours: Openi, Iomode tvlifs \";\", For over the records: Rdseq W, V; S += V\n");
    std::printf("mawk: mawk -F';' '{s+=$2} END {print s}'\n");
    std::printf("both sums %lld; %u cores\n", f.sum, std::thread::hardware_concurrency());
    std::printf("%-6s %10s\n%-6s %10.1f\n%-6s %10.1f\nours/mawk rate %.3f\n", "side", "MB/s",
                "ours", o, "mawk", m, m > 0 ? o / m : 0);
    return 0;
}
