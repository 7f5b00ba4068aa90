// File-server operations through the file server's request table: request bodies go through
// fsq_an on a channel over a socketpair, and the test reads the reply bytes as a client would.
// Lock contention runs against forked processes, command pipes against real popen children.
#include "server/fsq_wire.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/automaton.h"
#include "comm/channel.h"
#include "comm/request.h"
#include "comm/whitelist.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "server/fsq.h"
#include "server/fsqtable.h"
#include "server/security.h"
#include "support/sandbox_table.h"
#include "support/tmpdir.h"
#include "values/dcb.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytes(std::initializer_list<int> list) {
    Bytes out;
    for (int b : list) out.push_back(static_cast<unsigned char>(b));
    return out;
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes be32(uint32_t v) {
    return bytes({int(v >> 24), int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)});
}
Bytes be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }
// String parameter: u16 (bytes + 2), u16 characters, the bytes (ASCII here).
Bytes str(const std::string& s) {
    const int m = static_cast<int>(s.size()) + 2;
    const int k = static_cast<int>(s.size());
    return bytes({m >> 8, m & 255, k >> 8, k & 255}) + text(s);
}
// String reply: a length byte and the text.
Bytes reply_str(const std::string& s) { return bytes({static_cast<int>(s.size())}) + text(s); }

std::string hex(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : b) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Everything readable from fd within a short while.
Bytes available(int fd) {
    Bytes out;
    pollfd p{fd, POLLIN, 0};
    unsigned char buf[65536];
    while (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

void put(int fd, const Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = write(fd, b.data() + done, b.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
}

void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// Managers, decimal constants and the decoders' work buffer, once per process.
int init_process() {
    static const int st = [] {
        int r = ini_malloc(4096);
        if (r == 0) r = cstdcb();
        if (r == 0) r = afd_in();
        return r;
    }();
    return st;
}

// Runs fn in a forked child and gives its exit code (100 when it did not exit normally).
template <typename Fn>
int in_child(Fn fn) {
    pid_t child = fork();
    if (child == 0) _exit(fn());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// A file server's end of a channel over a socketpair, in a fresh installation root. The sandbox
// is switched off but where a test installs a configuration of its own.
class Wire : public ::testing::Test {
protected:
    static constexpr int CLIENT = 3;
    static constexpr int SERVER = 4;

    void SetUp() override {
        ASSERT_EQ(init_process(), 0);
        selad(nullptr);
        raz_err();
        AllowConsole = 0;
        IsWhitelistDisabled = true;
        UsersFromPeer = false;
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        client_fd = sv[0];
        server_fd = sv[1];
        group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "fsq wire test");
        ASSERT_NE(group, 0u);
        ASSERT_EQ(i_tcom(SERVER, nullptr, group, COM_PIPE, server_fd, server_fd, server_fd,
                         server_fd, 8, nullptr),
                  SERVER);
        Icmfsq = SERVER;
        ASSERT_EQ(setProtocolVersion(SERVER, 19), 0);
    }
    void TearDown() override {
        for (int n = 1; n <= FSQ_FILES; ++n)
            if (Fsqtbl[n].fs_typ != 0) ::cl_fsq(n);
        AllowConsole = 0;
        IsWhitelistDisabled = false;
        Com[SERVER] = nullptr;
        Sizreq[SERVER] = 0;
        Nbcreq[SERVER] = 0;
        tvg_free(group);
        close(client_fd);
        close(server_fd);
        raz_err();
    }

    // Sends one request body with a header code and answers what came back.
    Bytes request(int code, const Bytes& body) {
        EXPECT_GE(fsq_an(code, body.data(), static_cast<int>(body.size())), 0);
        return available(client_fd);
    }
    // Operation 2 at version 19: path, mode, check level, lock flag.
    Bytes open_body(const std::string& path, const std::string& mode, int check = 1, int lock = 0) {
        return bytes({2}) + str(path) + str(mode) + bytes({check, lock});
    }
    // Opens and answers the file number (the one status byte).
    int open(const std::string& path, const std::string& mode, int lock = 0) {
        const Bytes body = open_body(path, mode, 1, lock);
        EXPECT_EQ(fsq_an(0, body.data(), static_cast<int>(body.size())), 0);
        unsigned char status = 0xFF;
        pollfd p{client_fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1 || read(client_fd, &status, 1) != 1) return -1;
        return status < 0x80 ? status : -1;
    }
    // The error text the client fetches with operation 6.
    Bytes error_text() { return request(0, bytes({6})); }

    std::string at(const std::string& relative) const { return (root_.path() / relative).string(); }

    tvltest::TempRoot root_;
    int client_fd = -1;
    int server_fd = -1;
    uint32_t group = 0;
};

// ---- open, write, close, read

TEST_F(Wire, OpenWriteCloseReadBack) {
    fs::create_directories(at("d"));
    const std::string path = at("d/f.txt");

    EXPECT_EQ(hex(request(0, open_body(path, "w"))), "01");
    put(client_fd, text("hello"));  // the data follows the frame
    EXPECT_EQ(hex(request(1, bytes({8}) + be32(5))), "00");
    EXPECT_EQ(hex(request(1, bytes({1}))), "00");
    EXPECT_EQ(tvltest::read_file(path), "hello");

    EXPECT_EQ(hex(request(0, open_body(path, "r"))), "01");
    EXPECT_EQ(hex(request(1, bytes({5}) + be32(100))), hex(bytes({0}) + be32(5) + text("hello")));
    EXPECT_EQ(hex(request(1, bytes({5}) + be32(100))), "00 00 00 00 00");
    EXPECT_EQ(hex(request(1, bytes({3}))), "01");  // end of file
    EXPECT_EQ(hex(request(1, bytes({1}))), "00");
}

TEST_F(Wire, OperationsOnAnOpenFile) {
    write_file(at("f"), "abcdef");
    ASSERT_EQ(open(at("f"), "r+"), 1);
    struct Step {
        const char* label;
        Bytes body;
        Bytes reply;
    };
    for (const Step& s : std::vector<Step>{
             {"seek from the start", bytes({12, 0}) + be32(2), bytes({0})},
             {"position", bytes({4}), bytes({0}) + be32(2)},
             {"not at end of file", bytes({3}), bytes({0})},
             {"read one byte", bytes({5}) + be32(1), bytes({0}) + be32(1) + text("c")},
             {"seek from the end", bytes({12, 2}) + be32(0xFFFFFFFF), bytes({0})},
             {"position near the end", bytes({4}), bytes({0}) + be32(5)},
             {"seek before the start", bytes({12, 0}) + be32(0xFFFFFFFF), bytes({0xE7})},
             {"flush", bytes({2}), bytes({0})},
             // Several operations in one body answer in turn.
             {"two positions", bytes({4, 4}), bytes({0}) + be32(5) + bytes({0}) + be32(5)}}) {
        EXPECT_EQ(hex(request(1, s.body)), hex(s.reply)) << s.label;
    }
}

TEST_F(Wire, OpenBySystemFlags) {
    const std::string path = at("sys");
    EXPECT_EQ(hex(request(0, bytes({3}) + str(path) + be32(O_RDWR | O_CREAT) + be32(0600))), "01");
    put(client_fd, text("xyz"));
    EXPECT_EQ(hex(request(1, bytes({8}) + be32(3) + bytes({12, 0}) + be32(0) + bytes({5}) + be32(9))),
              hex(bytes({0, 0, 0}) + be32(3) + text("xyz")));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---- information items and protocol versions

TEST_F(Wire, InformationFollowsTheNegotiatedVersion) {
    write_file(at("ten"), "0123456789");
    const Bytes size_of = bytes({7, 8}) + str(at("ten")) + bytes({1});

    EXPECT_EQ(hex(request(0, size_of)), hex(bytes({0}) + be64(10)));
    EXPECT_EQ(hex(request(0, bytes({21}) + be32(18))), hex(bytes({0}) + be32(19)));
    EXPECT_EQ(getProtocolVersion(SERVER), 18);
    EXPECT_EQ(hex(request(0, size_of)), hex(bytes({0}) + be32(10)));
}

TEST_F(Wire, InformationOnAMissingFile) {
    const std::string missing = at("none");
    EXPECT_EQ(hex(request(0, bytes({7, 0}) + str(missing) + bytes({1}))), hex(bytes({0}) + be64(0)));
    EXPECT_EQ(hex(request(0, bytes({7, 8}) + str(missing) + bytes({1}))),
              hex(bytes({0xEC}) + be64(static_cast<uint64_t>(-20))));
    EXPECT_EQ(hex(error_text()), hex(bytes({0}) + reply_str("pr_fsq failed to stat " + missing)));
    EXPECT_EQ(hex(error_text()), "00 00") << "the text is cleared once fetched";
}

// ---- the open-file table

TEST_F(Wire, FullTableAndUnopenedFileNumbers) {
    write_file(at("many"), "");
    for (int n = 1; n <= FSQ_FILES; ++n) ASSERT_EQ(open(at("many"), "r"), n);
    EXPECT_EQ(hex(request(0, open_body(at("many"), "r"))), "E3");
    EXPECT_EQ(Tvlerrno, EMFILE);

    ASSERT_EQ(hex(request(40, bytes({1}))), "00");
    raz_err();
    // Unopened numbers, inside and beyond the table, answer an error and touch nothing.
    for (int code : {40, 64, 65, 200, 255, 1000}) {
        put(client_fd, text("abc"));
        const Bytes r = request(code, bytes({5}) + be32(16) + bytes({1}) + bytes({4}) +
                                          bytes({8}) + be32(3) + bytes({13, 2}) + be32(0) + be32(1) +
                                          bytes({3}));
        EXPECT_EQ(hex(r), "E6 E6 E6 E6 E6 E6") << code;
    }
    // The written blocks were taken off the channel: the conversation is still in step.
    EXPECT_EQ(hex(request(0, bytes({20}) + str("FSQ_WIRE_UNSET"))), "00 00");
}

TEST_F(Wire, ReadIsCappedAndAnswersTheCountRead) {
    const std::string content(tvlfsq::FSQ_READ_MAX + 10, 'r');
    write_file(at("big"), content);
    ASSERT_EQ(open(at("big"), "r"), 1);
    // The reply is larger than the socket holds: a reader takes it while the server writes.
    Bytes r;
    std::thread reader([&] {
        pollfd p{client_fd, POLLIN, 0};
        unsigned char buf[65536];
        while (r.size() < 5 + tvlfsq::FSQ_READ_MAX && poll(&p, 1, 5000) > 0) {
            const ssize_t n = read(client_fd, buf, sizeof buf);
            if (n <= 0) break;
            r.insert(r.end(), buf, buf + n);
        }
    });
    EXPECT_EQ(fsq_an(1, (bytes({5}) + be32(3u << 20)).data(), 5), 0);
    reader.join();
    r = r + available(client_fd);
    ASSERT_EQ(r.size(), 5 + tvlfsq::FSQ_READ_MAX);
    EXPECT_EQ(hex(Bytes(r.begin(), r.begin() + 5)), hex(bytes({0}) + be32(tvlfsq::FSQ_READ_MAX)));
    EXPECT_EQ(hex(request(1, bytes({5}) + be32(100))), hex(bytes({0}) + be32(10) + text("rrrrrrrrrr")));
}

// ---- whole-file locks between processes

TEST_F(Wire, ExclusiveOpenMakesASharedOpenWait) {
    write_file(at("shared"), "content");
    ASSERT_EQ(open(at("shared"), "r+", WRITE_LOCK), 1);

    int done[2];
    ASSERT_EQ(pipe(done), 0);
    pid_t other = fork();
    if (other == 0) {
        close(done[0]);
        char path[256], mode[8] = "r";
        std::strcpy(path, at("shared").c_str());
        const int f = tvlfsq::of_fsq(0, path, mode, 1, READ_LOCK);
        const char result = f > 0 && Fsqtbl[f].fs_locked == 1 ? 'y' : 'n';
        (void)!write(done[1], &result, 1);
        _exit(0);
    }
    close(done[1]);
    pollfd p{done[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 400), 0) << "the other server waits for the lock";
    EXPECT_EQ(hex(request(1, bytes({1}))), "00");
    char result = 0;
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(read(done[0], &result, 1), 1);
    EXPECT_EQ(result, 'y');
    close(done[0]);
    waitpid(other, nullptr, 0);
}

TEST_F(Wire, LockInferredFromTheMode) {
    write_file(at("inferred"), "content");
    struct Case {
        const char* mode;
        int lock;
        int seen;  // lock another process sees: 0 none, F_RDLCK or F_WRLCK
    };
    for (const Case& c : std::vector<Case>{{"r", LOCK_FROM_MODE, F_RDLCK},
                                           {"r+", LOCK_FROM_MODE, F_WRLCK},
                                           {"r+", READ_LOCK, F_RDLCK},
                                           {"r", NO_LOCK, 0}}) {
        const int f = open(at("inferred"), c.mode, c.lock);
        ASSERT_GT(f, 0) << c.mode;
        const int seen = in_child([&] {
            int fd = ::open(at("inferred").c_str(), O_RDWR);
            struct flock fl{};
            fl.l_type = F_WRLCK;
            if (fd < 0 || fcntl(fd, F_GETLK, &fl) != 0) return 99;
            return fl.l_type == F_UNLCK ? 0 : static_cast<int>(fl.l_type);
        });
        EXPECT_EQ(seen, c.seen) << c.mode << " " << c.lock;
        EXPECT_EQ(hex(request(f, bytes({1}))), "00");
    }
    // A lock the descriptor cannot carry is refused and the file is not left open.
    EXPECT_EQ(hex(request(0, open_body(at("inferred"), "r", 1, WRITE_LOCK))), "E5");
    EXPECT_EQ(hex(error_text()),
              hex(bytes({0}) + reply_str("of_fsq failed to acquire requested lock on " + at("inferred"))));
    EXPECT_EQ(Fsqtbl[1].fs_typ, 0);
}

TEST_F(Wire, RangeLocksBetweenProcesses) {
    write_file(at("ranges"), std::string(64, '.'));
    ASSERT_EQ(open(at("ranges"), "r+"), 1);
    const Bytes try_lock = bytes({13, 2}) + be32(0) + be32(10);
    EXPECT_EQ(hex(request(1, try_lock)), "01");

    // The other server: a try and a test on the held range answer 0, with no error recorded.
    auto other = [&] {
        return in_child([&] {
            raz_err();
            char path[256], mode[8] = "r+";
            std::strcpy(path, at("ranges").c_str());
            const int f = tvlfsq::of_fsq(0, path, mode, 1, NO_LOCK);
            if (f <= 0) return 9;
            const int tried = tvlfsq::lk_fsq(f, 2, 0, 10);
            const int tested = tvlfsq::lk_fsq(f, 3, 0, 10);
            return tried * 10 + tested + (Errtvl != 0 ? 50 : 0);
        });
    };
    EXPECT_EQ(other(), 0);
    EXPECT_EQ(hex(request(1, bytes({13, 0}) + be32(0) + be32(10))), "01");
    EXPECT_EQ(other(), 11);
}

// ---- command pipes

TEST_F(Wire, CommandPipes) {
    EXPECT_EQ(hex(request(0, bytes({4}) + str("echo hi") + str("r"))), "01");
    EXPECT_EQ(hex(request(1, bytes({5}) + be32(100))), hex(bytes({0}) + be32(3) + text("hi\n")));
    EXPECT_EQ(hex(request(1, bytes({1}))), "00");

    struct Close {
        const char* command;
        const char* status;
    };
    for (const Close& c : std::vector<Close>{{"exit 3", "03"}, {"kill -9 $$", "E7"}}) {
        ASSERT_EQ(hex(request(0, bytes({4}) + str(c.command) + str("r"))), "01") << c.command;
        EXPECT_EQ(hex(request(1, bytes({1}))), c.status) << c.command;
    }
}

// ---- signalling processes and the console switch

TEST_F(Wire, SignalsAProcess) {
    pid_t child = fork();
    if (child == 0)
        for (;;) pause();
    EXPECT_EQ(hex(request(0, bytes({15, 9}) + be32(static_cast<uint32_t>(child)))), "00");
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(Wire, ConsoleSwitch) {
    IsWhitelistDisabled = false;
    EXPECT_EQ(hex(request(0, bytes({15, 9}) + be32(0))), "E5");
    EXPECT_EQ(hex(error_text()), hex(bytes({0}) + reply_str("AllowConsole is false")));
    EXPECT_FALSE(IsWhitelistDisabled);

    AllowConsole = 1;
    EXPECT_EQ(hex(request(0, bytes({15, 9}) + be32(0))), "00");
    EXPECT_TRUE(IsWhitelistDisabled);
}

// ---- names

TEST_F(Wire, NameOperations) {
    write_file(at("a.txt"), "alpha");
    write_file(at("old.txt"), "old content");
    fs::create_directories(at("dir"));
    write_file(at("vol/APP/.users"), "");
    Vlvol[1] = 'V';
    std::strcpy(Vvolume[1], at("vol").c_str());

    struct Step {
        const char* label;
        Bytes body;
        Bytes reply;
    };
    for (const Step& s : std::vector<Step>{
             {"normalise", bytes({22}) + str("/a/b/../c/./d"), bytes({0}) + reply_str("/a/c/d")},
             {"exists", bytes({8}) + str(at("a.txt")), bytes({1}) + reply_str(at("a.txt"))},
             {"does not exist", bytes({8}) + str(at("b.txt")), bytes({0}) + reply_str(at("b.txt"))},
             {"copy overwrites", bytes({26}) + str(at("a.txt")) + str(at("old.txt")), bytes({0})},
             {"copy onto a directory", bytes({26}) + str(at("a.txt")) + str(at("dir")), bytes({0xE5})},
             {"copy of a directory", bytes({26}) + str(at("dir")) + str(at("x.txt")), bytes({0xEC})},
             {"move", bytes({27}) + str(at("old.txt")) + str(at("moved.txt")), bytes({0})},
             {"rename", bytes({19}) + str(at("moved.txt")) + str(at("renamed.txt")), bytes({0})},
             {"delete", bytes({10}) + str(at("renamed.txt")), bytes({0})},
             {"delete a missing file", bytes({10}) + str(at("renamed.txt")), bytes({0xEC})},
             {"volume holding the folder", bytes({9, 0}) + str("APP"), bytes({0})},
             {"no volume holds the folder", bytes({9, 0}) + str("NOAPP"), bytes({0xB7})},
             {"folder check", bytes({1}) + str("APP"), bytes({0})}}) {
        raz_err();
        EXPECT_EQ(hex(request(0, s.body)), hex(s.reply)) << s.label;
    }
    EXPECT_EQ(tvltest::read_file(at("a.txt")), "alpha");
    EXPECT_TRUE(fs::is_empty(at("dir")));
    EXPECT_FALSE(fs::exists(at("x.txt")));
    EXPECT_FALSE(fs::exists(at("old.txt")));
    EXPECT_FALSE(fs::exists(at("renamed.txt")));
}

// The path and command checks (operations 23 and 24) under a configuration that admits the
// installation root's "ok" directory for writing and "ls" commands.
TEST_F(Wire, SandboxChecks) {
    fs::create_directories(at("ok"));
    tvltest::SandboxTable table({{at("ok"), {}, {"*"}, false, true}});
    s_sspawn rules[] = {{"ls.*", 4, "*", 1, {}, "", nullptr}, {nullptr, 0, nullptr, 0, {}, nullptr, nullptr}};
    ASSERT_EQ(compile_spawn(rules), 0);

    struct Step {
        const char* label;
        Bytes body;
        Bytes reply;
    };
    for (const Step& s : std::vector<Step>{
             {"writable entry", bytes({23}) + str(at("ok/a.txt")) + str("w"), bytes({1})},
             {"outside the entry", bytes({23}) + str(at("a.txt")) + str("r"), bytes({0})},
             // Refused even for reading while it is resolved: still the answer 0, not an error.
             {"absolute path outside", bytes({23}) + str("/etc/passwd") + str("r"), bytes({0})},
             {"allowed command", bytes({24}) + str("ls -l"), bytes({0})},
             {"command without a rule", bytes({24}) + str("rm -rf x"), bytes({0xE5})}}) {
        raz_err();
        EXPECT_EQ(hex(request(0, s.body)), hex(s.reply)) << s.label;
    }
    white_list = nullptr;
    trex_free(rules[0].compiled);
}

// A peer may not skip the sandbox check: check level 0 counts as 1 while the sandbox is on. The
// installation root's "ro" directory may be read, not written; "APP.data" names a file under
// TVLDIR, which no entry admits and the path resolution does not check.
TEST_F(Wire, PeerCheckLevelZeroCountsAsOne) {
    write_file(at("ro/f.txt"), "kept");
    write_file(at("APP/data"), "0123456789");
    tvltest::SandboxTable table({{at("ro"), {}, {"*"}, false, false}});
    char tvldir[sizeof Vtvldir];
    std::memcpy(tvldir, Vtvldir, sizeof tvldir);
    std::snprintf(Vtvldir, sizeof Vtvldir, "%s", root_.path().c_str());

    struct Step {
        const char* label;
        Bytes body;
        Bytes reply;
    };
    for (const Step& s : std::vector<Step>{
             {"open for writing a read-only entry", open_body(at("ro/f.txt"), "w", 0), bytes({0xE5})},
             {"open by mode outside every entry", open_body("APP.data", "r", 0), bytes({0xE5})},
             {"size outside every entry", bytes({7, 8}) + str("APP.data") + bytes({0}),
              bytes({0xE5}) + be64(0)},
             // Level 1 as given: the same answers.
             {"open for writing at level 1", open_body(at("ro/f.txt"), "w", 1), bytes({0xE5})},
             {"size at level 1", bytes({7, 8}) + str("APP.data") + bytes({1}),
              bytes({0xE5}) + be64(0)},
             // What the entry admits is answered.
             {"open for reading the entry", open_body(at("ro/f.txt"), "r", 0), bytes({1})}}) {
        raz_err();
        EXPECT_EQ(hex(request(0, s.body)), hex(s.reply)) << s.label;
    }
    EXPECT_EQ(tvltest::read_file(at("ro/f.txt")), "kept");
    std::memcpy(Vtvldir, tvldir, sizeof tvldir);
}

// ---- general operations

TEST_F(Wire, GeneralOperations) {
    setenv("FSQ_WIRE_VALUE", std::string(300, 'v').c_str(), 1);
    EXPECT_EQ(hex(request(0, bytes({20}) + str("FSQ_WIRE_VALUE") + bytes({20}) + str("FSQ_WIRE_UNSET"))),
              hex(bytes({0}) + reply_str(std::string(255, 'v')) + bytes({0, 0})));
    unsetenv("FSQ_WIRE_VALUE");

    const Bytes stamp = request(0, bytes({17}));
    ASSERT_GE(stamp.size(), 3u);
    EXPECT_EQ(stamp[0], 0);
    EXPECT_EQ(stamp[1], stamp.size() - 2);
    EXPECT_TRUE(std::all_of(stamp.begin() + 2, stamp.end(), [](unsigned char c) { return std::isdigit(c); }));

    EXPECT_EQ(hex(request(0, bytes({21}) + be32(25))), hex(bytes({0}) + be32(19)));
    EXPECT_EQ(getProtocolVersion(SERVER), 19);

    // Names from the peer are kept, and marked as the peer's.
    EXPECT_EQ(hex(request(0, bytes({25}) + str("admin") + str("Admin"))), "00");
    EXPECT_EQ(std::u16string(get_origin_usr()), u"admin");
    EXPECT_EQ(std::u16string(Vtvlusr), u"Admin");
    EXPECT_TRUE(UsersFromPeer);
}

}  // namespace
