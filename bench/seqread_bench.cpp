// Sequential text reading: a ";"-separated file of 100 MB (two fields a record, a word and a
// number from 0 to 99, so that mawk prints the sum as an exact integer) read through Rdseq by a
// compiled script that sums the number column, beside the same sum made by Debian's mawk
// (-F';' '{s+=$2} END {print s}', timed from its start to its end) and by CPython 3
// (bench/cpython_peer.py splitting each line, timed by the script without the interpreter's
// start). Five rounds run the three sides in a new random order each; every sum must equal the
// sum of the numbers written. The summary gives the median MB/s of each side with its lowest and
// highest round, and the time ratios ours/mawk and ours/CPython. The file lives in a private
// directory made with mkdtemp (in /dev/shm when it exists, else /tmp) and removed at the end.
// TVL_BENCH_SEQ_MB sets a smaller file.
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
#include <vector>

#include "engine_start.h"
#include "foundation/errors.h"
#include "interleave.h"
#include "interp/execute.h"
#include "python_run.h"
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

// The script's sum; the time is the script's own, around the reading.
long long run_cpython(const data_file& f, double& seconds) {
    const bench::python_run run = bench::run_python("read-sum", f.path);
    if (!run.ok) die("python3 " TVL_CPYTHON_PEER_SCRIPT " read-sum failed");
    seconds = run.wall_ns / 1e9;
    return run.result;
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

    // Seconds of each round, by side.
    const char* const names[] = {"ours", "mawk", "CPython"};
    std::vector<double> seconds[3];
    const std::string before = bench::machine();
    std::mt19937 order(clock_type::now().time_since_epoch().count());
    for (int round = 0; round < ROUNDS; ++round) {
        int sides[] = {0, 1, 2};
        std::shuffle(std::begin(sides), std::end(sides), order);
        for (const int side : sides) {
            const auto start = clock_type::now();
            double elapsed = 0;
            const long long sum = side == 0   ? run_ours(ours_result)
                                  : side == 1 ? run_mawk(f, mawk_result)
                                              : run_cpython(f, elapsed);
            if (side != 2) elapsed = seconds_since(start);
            if (sum != f.sum)
                die(std::string(names[side]) + " summed " + std::to_string(sum) +
                    ", the file holds " + std::to_string(f.sum));
            seconds[side].push_back(elapsed);
        }
    }
    Grammar_free(&Gct);
    fs::remove_all(dir);

    const double mb = static_cast<double>(f.bytes) / 1e6;
    std::printf("file: %ld records, %ju bytes (%.1f MB), \"word<n>;<0..99>\", %d rounds of the "
                "three sides in a random order each, medians\n",
                f.records, f.bytes, mb, ROUNDS);
    std::printf("ours: Openi, Iomode tvlifs \";\", For over the records: Rdseq W, V; S += V; "
                "the compiled script run by execute\n");
    std::printf("mawk: mawk -F';' '{s+=$2} END {print s}', timed from the shell's start to "
                "mawk's end\n");
    std::printf("%s: for line in open(path): w, v = line.split(\";\"); s += int(v), in a "
                "function; a python3 process a round, timed around the reading alone\n",
                bench::python_peer().c_str());
    std::printf("all sums %lld\n", f.sum);
    std::printf("%-16s %14s %27s\n", "side", "MB/s", "slowest-fastest round");
    for (int side = 0; side < 3; ++side)
        std::printf("%-16s %s\n", side == 2 ? bench::python_peer().c_str() : names[side],
                    bench::rates(seconds[side], mb, 1).c_str());
    std::printf("time ratios: of the medians (lowest-highest of one round to one round)\n");
    std::printf("ours/mawk %s\nours/CPython %s\n",
                bench::time_ratio(seconds[0], seconds[1]).c_str(),
                bench::time_ratio(seconds[0], seconds[2]).c_str());
    std::printf("before: %s; after: %s\n", before.c_str(), bench::machine().c_str());
    return 0;
}
