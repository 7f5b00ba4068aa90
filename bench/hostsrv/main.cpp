// System-server benchmark: command-output records read from the real tvlhostsrv over two pipes,
// beside their floor and mawk reading the same output, in one run.
//
//   bench_hostsrv [records] [runs]
//       records: lines of the command output (default 1,000,000); runs: rounds (default 5).
//
// The output is a file of two-word lines, "w<n> v<n>", with "x" as the first word of every tenth
// line, which `cat` prints. Our side starts tvlhostsrv on two pipes, negotiates version 20, opens
// the command as a two-column table (the server copies the whole output to its spool), opens a
// cursor and reads in mode 2 until the end; the same again with the condition C1 = "x" registered
// on the server first, so that the server skips the other lines. The floor is what those reads
// cannot do without: the spool copy alone (cat's output through a pipe into a file of the spool
// folder and read back, in 64 KiB blocks) and, per record returned, a bare exchange of the same
// request and reply sizes over two pipes with a process that does nothing else. The peer is
// `mawk '{print $1,$2}'` and `mawk '$1=="x"'` on the same file, to /dev/null. Each round runs the
// six in a new random order; the figures are the medians of the rounds, as input records per
// second (the records of the output over the wall-clock time from the open, or from the start, to
// the last record).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/request.h"
#include "comm/transfer.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/grctx.h"
#include "tables/fsreval.h"
#include "tables/fsrwire.h"
#include "values/result.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int CHANNEL = 5;
constexpr int COLUMN = 255;
constexpr int TABLE = 1;      // the server's number of the first open
constexpr int EQUAL = 271;    // the equality operator of a condition
constexpr size_t REPLY = 1 + 2 * COLUMN;  // a read's reply: the status and the record
constexpr size_t BLOCK = 65536;           // the floor's spool copy block
const std::string SERVER = std::string(TVL_BIN_DIR) + "/tvlhostsrv";
const char* const MAWK = "/usr/bin/mawk";

[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "bench_hostsrv: %s\n", what.c_str());
    exit(1);
}

void write_all(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) fail(std::string("write to the server: ") + strerror(errno));
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Reads n bytes; false at the end of the input before them.
bool read_full(int fd, unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void read_all(int fd, unsigned char* p, size_t n) {
    if (!read_full(fd, p, n)) fail("the server ended or closed its output");
}

// One read of up to n bytes: the count read, 0 at the end of the input.
size_t read_some_or_end(int fd, unsigned char* p, size_t n) {
    for (;;) {
        const ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) fail(std::string("read: ") + strerror(errno));
        return static_cast<size_t>(r);
    }
}

// One read of up to n bytes: the count read.
size_t read_some(int fd, unsigned char* p, size_t n) {
    const size_t r = read_some_or_end(fd, p, n);
    if (r == 0) fail("the server ended or closed its output");
    return r;
}

int status_of(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) fail(std::string("waitpid: ") + strerror(errno));
    return st;
}

// The installation root of the run: the security configuration allowing `cat`, the spool folder
// and the command output.
struct Root {
    fs::path path;
    fs::path data;
    explicit Root(long records) {
        char tmpl[] = "/tmp/bench_hostsrv.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) fail(std::string("mkdtemp: ") + strerror(errno));
        path = tmpl;
        fs::create_directories(path / "cfg");
        fs::create_directories(path / "spool");
        std::ofstream(path / "cfg/configRuntime.json")
            << R"({"IsWhitelistDisabled": false, "sandbox": {"spawn": [{"pattern": "cat .*"}]}})";
        data = path / "output.txt";
        std::ofstream out(data);
        for (long n = 0; n < records; ++n)
            out << (n % 10 == 9 ? std::string("x") : "w" + std::to_string(n)) << " v" << n << "\n";
        if (!out) fail("cannot write the command output in " + path.string());
    }
    ~Root() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// tvlhostsrv on two pipes, with a client channel over them for the programs.
class Server {
public:
    explicit Server(const Root& root) {
        int requests[2];
        int replies[2];
        if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0) fail("pipe");
        pid_ = fork();
        if (pid_ < 0) fail("fork");
        if (pid_ == 0) {
            dup2(requests[0], 0);
            dup2(replies[1], 1);
            setenv("TVLDIR", root.path.c_str(), 1);
            setenv("TMPDIR", (root.path / "spool").c_str(), 1);
            unsetenv("TVLHOSTSRV_TRACE");
            execl(SERVER.c_str(), SERVER.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(requests[0]);
        close(replies[1]);
        to_ = requests[1];
        from_ = replies[0];
        if (i_tcom(CHANNEL, nullptr, group(), COM_PIPE, to_, from_, to_, from_, 20, nullptr) != CHANNEL)
            fail("the client channel: " + std::string(Errmes));
        const unsigned char version[] = {0, 0, 6, 3, 0x16, 0, 0, 0, 20};
        write_all(to_, version, sizeof version);
        expect("the version", {0, 0, 0, 0, 20});
    }
    ~Server() {
        send(0, {3, 8});
        close(to_);
        close(from_);
        Com[CHANNEL] = nullptr;
        Sizreq[CHANNEL] = 0;
        Nbcreq[CHANNEL] = 0;
        const int st = status_of(pid_);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 1) fail("tvlhostsrv did not end with status 1");
    }

    static uint32_t group() {
        static const uint32_t g = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "bench_hostsrv");
        if (g == 0) fail("no memory group");
        return g;
    }

    // The frame of a request: the header code, the body's length and the body.
    static std::vector<unsigned char> frame(int code, const std::vector<unsigned char>& body) {
        std::vector<unsigned char> f = {static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code),
                                        static_cast<unsigned char>(body.size() >> 8),
                                        static_cast<unsigned char>(body.size())};
        f.insert(f.end(), body.begin(), body.end());
        return f;
    }
    void send(int code, const std::vector<unsigned char>& body) {
        const std::vector<unsigned char> f = frame(code, body);
        write_all(to_, f.data(), f.size());
    }
    void expect(const char* what, const std::vector<unsigned char>& bytes) {
        std::vector<unsigned char> got(bytes.size());
        read_all(from_, got.data(), got.size());
        if (got != bytes) fail(std::string(what) + ": unexpected reply");
    }

    // Opens the command as a two-column table of 510-byte records.
    void open(const std::string& command) {
        unsigned char b[1024];
        wire_out out = wire_writer(b, sizeof b);
        fsw_open o{};
        std::snprintf(o.name, sizeof o.name, "%s", command.c_str());
        std::snprintf(o.abbreviation, sizeof o.abbreviation, "SYS");
        o.columns = 2;
        o.record_length = 2 * COLUMN;
        bool ok = wire_put_u8(out, 3) && wire_put_u8(out, 2) && fsw_put_open(out, o, 20);
        const unsigned char* entries = out.cur;
        for (int k = 0; k < 2 && ok; ++k) {
            fsw_column c{};
            c.position = static_cast<uint32_t>(k * COLUMN);
            c.type = TYP_CHAR;
            c.length = COLUMN;
            c.dimension = 1;
            std::snprintf(c.name, sizeof c.name, "C%d", k + 1);
            c.storage = COLUMN;
            ok = fsw_put_column(out, c);
        }
        if (!ok) fail("the open request does not fit");
        send(0, std::vector<unsigned char>(b, b + (entries - b)));
        write_all(to_, entries, static_cast<size_t>(out.cur - entries));
        expect("the open", {0, 0, TABLE});
    }

    // Registers C1 = value on the table.
    void condition(const char* value) {
        grctx* p = nullptr;
        if (Grammar_new(&p, nullptr, group()) != 0) fail("Grammar_new: " + std::string(Errmes));
        const int field = stfexp(p, FSR_FIELD, TABLE, 0, COLUMN, TYP_CHAR, 0);
        const int literal = stfexp(p, TYP_CHAR, stfstr(p, value), 0, 0, 0, 0);
        const int root = stfexp(p, EQUAL, 0, field, literal, 0, 0);
        unsigned char table[16];
        int largest = 0;
        if (field <= 0 || literal <= 0 || root <= 0 || getGrammarSize(p, table, &largest, CHANNEL) != 0)
            fail("the condition program: " + std::string(Errmes));
        unsigned char b[64];
        wire_out out = wire_writer(b, sizeof b);
        fsw_sizes sizes{};
        for (int i = 0; i < FSW_SECTIONS; ++i)
            sizes.size[i] = static_cast<uint16_t>(table[2 * i] << 8 | table[2 * i + 1]);
        if (!(wire_put_u8(out, 3) && wire_put_u8(out, 13) && fsw_put_sizes(out, sizes, 20) &&
              wire_put_u16(out, static_cast<uint16_t>(root)) && wire_put_u8(out, 0)))
            fail("the condition request does not fit");
        send(TABLE, std::vector<unsigned char>(b, b + (out.cur - b)));
        std::vector<unsigned char> work(static_cast<size_t>(largest));
        if (sendGrammarElements(CHANNEL, table, p, work.data()) != 0) fail("sending the condition");
        expect("the condition", {1});
        gramlb(p);
        tvg_memfree(group(), p);
    }

    // A cursor, then reads in mode 2 to the end: the records read.
    long read_all_records() {
        unsigned char b[600];
        wire_out out = wire_writer(b, sizeof b);
        fsw_cursor c{};
        c.with_fast = true;
        c.fast = 1;
        if (!(wire_put_u8(out, 3) && wire_put_u8(out, 19) && fsw_put_cursor(out, c, 20)))
            fail("the cursor request does not fit");
        const std::vector<unsigned char> cursor(b, b + (out.cur - b));
        const std::vector<unsigned char> next = frame(TABLE, read_request());
        long records = 0;
        unsigned char reply[REPLY];
        for (send(TABLE, cursor);; write_all(to_, next.data(), next.size())) {
            // The server writes a reply at once: one read takes it whole, as the floor's does.
            const size_t got = read_some(from_, reply, sizeof reply);
            if (reply[0] == 4 && got == 1) return records;
            if (reply[0] != 0) fail("a read answered status " + std::to_string(reply[0]));
            read_all(from_, reply + got, sizeof reply - got);
            ++records;
        }
    }

    // The body of a mode-2 read request.
    static std::vector<unsigned char> read_request() {
        unsigned char b[600];
        wire_out out = wire_writer(b, sizeof b);
        fsw_read r{};
        r.mode = 2;
        r.with_fast = true;
        r.fast = 1;
        if (!(wire_put_u8(out, 3) && wire_put_u8(out, 1) && fsw_put_read(out, r, 20)))
            fail("the read request does not fit");
        return {b, out.cur};
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

// Seconds of our side: open, cursor and reads to the end (the spool copy included).
double ours(const Root& root, const char* condition, long expected) {
    Server s(root);
    const auto t0 = Clock::now();
    s.open("cat " + root.data.string());
    if (condition != nullptr) s.condition(condition);
    const long got = s.read_all_records();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (got != expected)
        fail("read " + std::to_string(got) + " records, expected " + std::to_string(expected));
    return seconds;
}

// Seconds of the spool copy alone: cat's output through a pipe into a file of the spool folder,
// then read back, in blocks.
double spool_copy(const Root& root) {
    const auto t0 = Clock::now();
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) fail("pipe");
    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        dup2(output[1], 1);
        execl("/bin/cat", "cat", root.data.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(output[1]);
    const fs::path spool = root.path / "spool/copy";
    int fd = ::open(spool.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot create " + spool.string());
    std::vector<unsigned char> block(BLOCK);
    for (size_t n; (n = read_some_or_end(output[0], block.data(), block.size())) > 0;)
        write_all(fd, block.data(), n);
    close(output[0]);
    close(fd);
    const int st = status_of(pid);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) fail("cat failed");
    fd = ::open(spool.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot reopen " + spool.string());
    while (read_some_or_end(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    unlink(spool.c_str());
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Seconds of count bare exchanges over two pipes: a request of the size of a read's, answered
// with a reply of a read's size by a process that does nothing else.
double exchanges(long count) {
    static const size_t request = 4 + Server::read_request().size();
    int requests[2];
    int replies[2];
    if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0) fail("pipe");
    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    unsigned char in[600] = {};
    unsigned char out[REPLY] = {};
    if (pid == 0) {
        close(requests[1]);
        close(replies[0]);
        while (read_full(requests[0], in, request)) write_all(replies[1], out, sizeof out);
        _exit(0);
    }
    close(requests[0]);
    close(replies[1]);
    const auto t0 = Clock::now();
    for (long n = 0; n < count; ++n) {
        write_all(requests[1], in, request);
        const size_t got = read_some(replies[0], out, sizeof out);
        read_all(replies[0], out + got, sizeof out - got);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    close(requests[1]);
    close(replies[0]);
    status_of(pid);
    return seconds;
}

// Seconds of mawk running the program over the file, its output to /dev/null.
double mawk(const Root& root, const char* program) {
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0) _exit(127);
        dup2(null, 1);
        execl(MAWK, "mawk", program, root.data.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const int st = status_of(pid);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) fail(std::string("mawk failed: ") + program);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

long argument(int argc, char** argv, int i, long fallback, long lowest) {
    if (argc <= i) return fallback;
    char* end = nullptr;
    const long v = std::strtol(argv[i], &end, 10);
    if (end == argv[i] || *end != '\0' || v < lowest || v > 100000000)
        fail(std::string("usage: bench_hostsrv [records] [runs]; bad number ") + argv[i]);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const long records = argument(argc, argv, 1, 1000000, 10);
    const long runs = argument(argc, argv, 2, 5, 1);
    if (access(SERVER.c_str(), X_OK) != 0) fail(SERVER + " is not built");
    if (access(MAWK, X_OK) != 0) fail("mawk is not installed (scripts/setup installs it)");
    if (ini_malloc(16384) < 0 || obj_ini_malloc(4096) < 0) fail("memory managers");
    const Root root(records);
    const long passing = records / 10;

    enum { OURS_ALL, FLOOR_ALL, MAWK_ALL, OURS_X, FLOOR_X, MAWK_X, WORKS };
    std::vector<double> seconds[WORKS];
    std::vector<double> spool;
    std::vector<double> exchange;  // seconds per exchange
    const auto floor = [&](long returned) {
        const double copy = spool_copy(root);
        const double bare = exchanges(returned);
        spool.push_back(copy);
        exchange.push_back(bare / static_cast<double>(returned));
        return copy + bare;
    };
    std::mt19937 order(std::random_device{}());
    std::vector<int> works = {OURS_ALL, FLOOR_ALL, MAWK_ALL, OURS_X, FLOOR_X, MAWK_X};
    for (long run = 0; run < runs; ++run) {
        std::shuffle(works.begin(), works.end(), order);
        for (int w : works) {
            switch (w) {
                case OURS_ALL: seconds[w].push_back(ours(root, nullptr, records)); break;
                case FLOOR_ALL: seconds[w].push_back(floor(records)); break;
                case MAWK_ALL: seconds[w].push_back(mawk(root, "{print $1,$2}")); break;
                case OURS_X: seconds[w].push_back(ours(root, "x", passing)); break;
                case FLOOR_X: seconds[w].push_back(floor(passing)); break;
                case MAWK_X: seconds[w].push_back(mawk(root, "$1==\"x\"")); break;
            }
        }
    }
    const auto rate = [&](int w) { return static_cast<double>(records) / median(seconds[w]); };
    printf("%ld records of two columns, %ld runs interleaved in random order, medians; %ld cores\n",
           records, runs, sysconf(_SC_NPROCESSORS_ONLN));
    printf("floor: spool copy %.1f ms, bare exchange of %zu and %zu bytes %.2f us\n",
           median(spool) * 1e3, 4 + Server::read_request().size(), REPLY, median(exchange) * 1e6);
    printf("%-34s %12s %12s %12s %10s %10s\n", "work (rec/s; ratios of time)", "ours", "floor", "mawk",
           "ours/floor", "ours/mawk");
    const auto row = [&](const char* work, int o, int f, int m) {
        printf("%-34s %12.0f %12.0f %12.0f %10.2f %10.1f\n", work, rate(o), rate(f), rate(m),
               rate(f) / rate(o), rate(m) / rate(o));
    };
    row("all records (cursor, mode-2 reads)", OURS_ALL, FLOOR_ALL, MAWK_ALL);
    row("condition C1 = \"x\" (1 in 10)", OURS_X, FLOOR_X, MAWK_X);
    double load[3] = {};
    if (getloadavg(load, 3) == 3) printf("load average at the end: %.1f %.1f %.1f\n", load[0], load[1], load[2]);
    return 0;
}
