// The internal tables against raw sequential file throughput: 1,000,000 records of 64 bytes
// written and then read through the fixed-record driver (type 0) and through the compact driver
// (type 1, one Char(64) column), in this process, and the same bytes written and read by dd
// (coreutils) with the block size of one stored record: one system call per record on each
// side (dd's process start is inside its time). Five rounds interleave the four sides; the summary
// gives the median MB/s and records per second of each and the ratios of time per byte ours/dd
// (above 1: ours slower), with the load average at the start and at the end.
// The files live in a private directory made with mkdtemp and removed at the end.
//
//   build/bench/bench_tables_bench [records]
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "interleave.h"
#include "foundation/cbu.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "server/register.h"
#include "server/security.h"
#include "tables/fsrdisp.h"
#include "tables/fsrhandle.h"
#include "tables/intfile.h"
#include "tables/tifisf.h"
#include "tables/tivisf.h"
#include "values/result.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr uint32_t RECORD = 64;
constexpr int ROUNDS = 5;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "tables_bench: %s failed: %s\n", what, Errmes);
    std::exit(1);
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// One driver's operations.
struct driver {
    const char* name;
    int (*create)(char*, char*, grctx*, int, int, int, int, char*, int);
    int (*open)(s_opf*);
    int (*write)(int, int);
    int (*read)(int, int, int, int, int, unsigned char*, int32_t*, int, uint32_t, int32_t*, char*);
    int (*close)(int, int);
};

int open_table(const driver& d, char* name, int mode) {
    static fsw_column column{0, TYP_CHAR, RECORD, 1, "DATA", RECORD};
    s_opf open{};
    open.group = tvg_get(nullptr, nullptr, 3, name);
    std::snprintf(open.name, sizeof open.name, "%s", name);
    open.mode = mode;
    open.record_length = RECORD;
    open.columns = 1;
    open.column = &column;
    const int h = d.open(&open);
    if (h < 0) die("open");
    return h;
}

struct timing {
    double write;
    double read;
};

// Writes the records into a new table, then reads them all back.
timing run_driver(const driver& d, long records) {
    char name[] = "BENCH";
    if (d.create(name, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0) < 0) die("create");
    int h = open_table(d, name, ITF_READ | ITF_WRITE);
    std::memset(cbu_bu(Tfs[h]->record), 'x', RECORD);
    auto start = clock_type::now();
    for (long i = 0; i < records; ++i)
        if (d.write(h, 0) < 0) die("write");
    if (d.close(h, 0) < 0) die("close");
    timing t{seconds_since(start), 0};
    h = open_table(d, name, ITF_READ);
    int32_t chain[FSR_CHAIN + 1];
    int32_t lengths[FSR_CHAIN];
    long read = 0;
    start = clock_type::now();
    for (int mode = 0; d.read(h, 0, 0, 0, mode, nullptr, chain, 0, 0, lengths, nullptr) == 0; mode = 2)
        ++read;
    t.read = seconds_since(start);
    d.close(h, 0);
    if (read != records) die("reading every record back");
    return t;
}

// dd writing then reading a file of the size and block size given.
timing run_dd(const fs::path& file, long records, uintmax_t block) {
    const std::string count = std::to_string(records);
    const std::string bs = std::to_string(block);
    const std::string write = "dd if=/dev/zero of='" + file.string() + "' bs=" + bs + " count=" + count +
                              " status=none";
    const std::string read = "dd if='" + file.string() + "' of=/dev/null bs=" + bs + " status=none";
    auto start = clock_type::now();
    if (std::system(write.c_str()) != 0) die("dd writing");
    timing t{seconds_since(start), 0};
    start = clock_type::now();
    if (std::system(read.c_str()) != 0) die("dd reading");
    t.read = seconds_since(start);
    fs::remove(file);
    return t;
}

struct side {
    std::string name;
    std::vector<double> write;
    std::vector<double> read;
};

}  // namespace

int main(int argc, char** argv) {
    const long records = argc > 1 ? std::atol(argv[1]) : 1000000;
    if (records <= 0) {
        std::fprintf(stderr, "usage: bench_tables_bench [records]\n");
        return 2;
    }
    std::printf("at the start: %s\n", bench::machine().c_str());
    register_server_operations();
    char templ[] = "/tmp/tables_bench.XXXXXX";
    if (mkdtemp(templ) == nullptr) die("mkdtemp");
    const fs::path root = templ;
    fs::create_directories(root / "DEMO" / "FIL");
    setenv("TVLDIR", root.c_str(), 1);
    if (ini_malloc(1 << 21) < 0 || obj_ini_malloc(1 << 16) < 0 || ini_tvf(8) < 0 || cbu_ini(512) < 0)
        die("start-up");
    selad(nullptr);
    IsWhitelistDisabled = true;  // a private directory outside any installation
    std::snprintf(Vnomap[0], sizeof Vnomap[0], "DEMO");
    Vnomap[1][0] = 0;
    Nutmsk = 1023;

    const driver drivers[2] = {{"fixed (type 0)", cd_tif, op_tif, wr_tif, rd_tif, cl_tif},
                               {"compact (type 1)", cd_tiv, op_tiv, wr_tiv, rd_tiv, cl_tiv}};
    const fs::path dat = root / "DEMO" / "FIL" / "BENCH.dat";
    std::vector<side> sides = {{"fixed (type 0)", {}, {}}, {"dd, fixed size", {}, {}},
                               {"compact (type 1)", {}, {}}, {"dd, compact size", {}, {}}};
    double bytes[4] = {};  // the file of each side
    for (int round = 0; round < ROUNDS; ++round) {
        for (int k = 0; k < 2; ++k) {
            const timing ours = run_driver(drivers[k], records);
            const uintmax_t size = fs::file_size(dat);
            fs::remove(dat);
            const uintmax_t block = size / static_cast<uintmax_t>(records);
            const timing dd = run_dd(root / "dd.dat", records, block);
            bytes[2 * k] = static_cast<double>(size);
            bytes[2 * k + 1] = static_cast<double>(block * static_cast<uintmax_t>(records));
            sides[2 * k].write.push_back(ours.write);
            sides[2 * k].read.push_back(ours.read);
            sides[2 * k + 1].write.push_back(dd.write);
            sides[2 * k + 1].read.push_back(dd.read);
        }
    }
    fs::remove_all(root);

    std::printf("%ld records of %u bytes, median of %d rounds, %ld cores\n", records, RECORD, ROUNDS,
                sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-18s %12s %10s %14s %10s %14s\n", "side", "file bytes", "write MB/s", "write rec/s",
                "read MB/s", "read rec/s");
    double mbs[4][2];
    for (size_t i = 0; i < sides.size(); ++i) {
        const double w = bench::median(sides[i].write);
        const double r = bench::median(sides[i].read);
        mbs[i][0] = bytes[i] / w / 1e6;
        mbs[i][1] = bytes[i] / r / 1e6;
        std::printf("%-18s %12.0f %10.1f %14.0f %10.1f %14.0f\n", sides[i].name.c_str(), bytes[i],
                    mbs[i][0], static_cast<double>(records) / w, mbs[i][1],
                    static_cast<double>(records) / r);
    }
    for (int k = 0; k < 2; ++k)
        std::printf("time ours/dd, %-16s write %.2f  read %.2f\n", sides[2 * k].name.c_str(),
                    mbs[2 * k + 1][0] / mbs[2 * k][0], mbs[2 * k + 1][1] / mbs[2 * k][1]);
    std::printf("at the end: %s\n", bench::machine().c_str());
    return 0;
}
