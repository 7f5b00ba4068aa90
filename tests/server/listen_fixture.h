// Shared helpers of the listener, probe and run-script tests: raw bytes, loopback connections,
// processes started with an exact environment and descriptor set, clean-up of every process a
// test started (the test process adopts orphans as a subreaper), stand-in programs and a real
// account for the launcher.
//
// Stand-ins: the test program itself, reached through links named "tvllaunch", "tvlfilesrv" or
// "tovrel" in a directory put first on PATH. Started under such a name it writes a record of what
// it received (arguments, descriptors, signal dispositions, credentials) to the directory named
// by TVLSTUB_RECORDS, then acts as the named program must: the launcher stand-in closes the
// listening socket and echoes on the accepted one until the client closes it; the engine
// stand-in closes the listening socket and ends; the file-server stand-in ends.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/bytes.h"
#include "support/wait.h"

extern char** environ;

namespace listentest {

namespace fs = std::filesystem;
using tvltest::chars::Bytes;  // raw bytes
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline const std::string BIN_DIR = TVL_BIN_DIR;
inline std::string program(const std::string& name) { return BIN_DIR + "/" + name; }
inline bool built(const std::string& name) { return access(program(name).c_str(), X_OK) == 0; }

// ---- bytes

using tvltest::chars::be32;
using tvltest::chars::bytes;
using tvltest::chars::hex;
using tvltest::chars::read_all;
using tvltest::chars::read_exact;

inline uint32_t read_be32(const Bytes& b, size_t at = 0) {
    auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])); };
    return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}
// Request frame, header version 1: code, 16-bit body length, body.
inline Bytes frame(int code, const Bytes& body) {
    const int n = static_cast<int>(body.size());
    return bytes({code, n >> 8, n & 255}) + body;
}
// File-server operation 21 (protocol version) and its answer; operation 5 ends the server.
inline const Bytes VERSION_REQUEST = frame(0, bytes({0x15}) + be32(19));
inline const Bytes VERSION_REPLY = bytes({0, 0, 0, 0, 0x13});
inline const Bytes END_REQUEST = frame(0, bytes({0x05}));
// A user list: length byte, then user, account and password, each a length byte and its text.
inline Bytes user_list(const std::string& user, const std::string& account,
                       const std::string& password) {
    Bytes list;
    for (const std::string* s : {&user, &account, &password})
        list += static_cast<char>(s->size()) + *s;
    return static_cast<char>(list.size()) + list;
}

inline void put(int fd, const Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}
// True when the peer closes within `ms` milliseconds without sending anything more (an orderly
// end, or a reset when it left bytes of ours unread).
inline bool closed_without_data(int fd, int ms = 10000) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    if (poll(&p, 1, ms) <= 0) return false;
    const ssize_t n = read(fd, &byte, 1);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// ---- sockets

// A descriptor closed when the holder goes.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        reset();
        fd = std::exchange(o.fd, -1);
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    int get() const { return fd; }
};

// A port nothing listens on right now.
inline int free_port() {
    Fd s(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// A connection to 127.0.0.1:port, from the address `from` when given; invalid on failure.
inline Fd connect_to(int port, const char* from = nullptr) {
    Fd s(socket(AF_INET, SOCK_STREAM, 0));
    if (from != nullptr) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        if (bind(s.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return Fd();
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
    return s;
}

inline int local_port(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// True when a socket of this host listens on the port (read from /proc/net/tcp, so that no
// connection is made: the listener would start a launcher for it).
inline bool listening_on(int port) {
    char local[8];
    snprintf(local, sizeof local, ":%04X", port);
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (address.ends_with(local) && state == "0A") return true;
    }
    return false;
}

// True once something listens on the port, within `ms` milliseconds.
inline bool wait_listening(int port, int ms = 10000) {
    const auto until = Clock::now() + milliseconds(ms);
    while (Clock::now() < until) {
        if (listening_on(port)) return true;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
}

// ---- processes

// The environment of this process with some variables replaced ("" value: removed).
inline std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& changes) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value.empty())
            env.erase(name);
        else
            env[name] = value;
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

struct Spawn {
    std::vector<std::string> argv;          // argv[0] is the file executed
    std::vector<std::string> env;           // the whole environment
    std::vector<std::pair<int, int>> fds;   // descriptor in the child <- descriptor here
    std::string out_path = "/dev/null";     // standard output
    std::string err_path = "/dev/null";     // standard error
    bool children_ignored = false;          // start with SIGCHLD ignored
};

// Starts a program with exactly the listed descriptors besides 0, 1 and 2, default signal
// dispositions and an empty signal mask.
inline pid_t spawn(const Spawn& s) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    std::vector<int> moved;
    for (const auto& [target, source] : s.fds) moved.push_back(fcntl(source, F_DUPFD, 512));
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(s.out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int err = open(s.err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (size_t i = 0; i < moved.size(); ++i) dup2(moved[i], s.fds[i].first);
    for (int fd = 3; fd < 1024; ++fd) {
        bool keep = false;
        for (const auto& f : s.fds) keep = keep || f.first == fd;
        if (!keep) close(fd);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < 32; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    if (s.children_ignored) signal(SIGCHLD, SIG_IGN);
    std::vector<char*> argv;
    for (const std::string& a : s.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : s.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

// Starts `program` with the arguments; its standard output and error go to the two files.
inline pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                           std::vector<std::string> environment,
                           std::vector<std::pair<int, int>> fds, const std::string& out_path,
                           const std::string& err_path) {
    Spawn s;
    s.argv = {program};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.env = std::move(environment);
    s.fds = std::move(fds);
    s.out_path = out_path;
    s.err_path = err_path;
    return spawn(s);
}

// "exit N", "signal N", or "running" when the child has not ended within `ms` milliseconds.
inline std::string wait_child(pid_t& pid, int ms = 10000) {
    const auto until = Clock::now() + milliseconds(ms);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            pid = -1;
            if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
            return "signal " + std::to_string(WTERMSIG(status));
        }
        if (Clock::now() >= until) return "running";
        std::this_thread::sleep_for(milliseconds(5));
    }
}

// Fields of /proc/<pid>/stat after the command: state, parent, process group, session.
struct ProcStat {
    char state = '?';
    pid_t ppid = 0;
    pid_t session = 0;
};
inline std::optional<ProcStat> proc_stat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const size_t close_paren = line.rfind(')');
    if (close_paren == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close_paren + 2));
    ProcStat st;
    pid_t group = 0;
    rest >> st.state >> st.ppid >> group >> st.session;
    return st;
}
inline std::string proc_comm(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}
// Value of a "Name:\tvalue" line of /proc/<pid>/status ("" when absent).
inline std::string proc_status(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) {
            std::string v = line.substr(key.size() + 1);
            v.erase(0, v.find_first_not_of(" \t"));
            return v;
        }
    return "";
}

// Live processes whose parent is `parent`.
inline std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (auto st = proc_stat(pid); st && st->ppid == parent) out.push_back(pid);
    }
    return out;
}

// Orphans of the processes a test starts (servers whose launcher ended, the child of a detached
// listener) come to this process, so that the test can find and stop them.
inline void become_subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

// Stops every process this one started or adopted: children are killed and reaped until none is
// left (their own children then come here in turn).
inline void stop_all_children() {
    const auto until = Clock::now() + milliseconds(10000);
    while (Clock::now() < until) {
        const std::vector<pid_t> children = children_of(getpid());
        if (children.empty()) return;
        for (pid_t pid : children) kill(pid, SIGKILL);
        for (pid_t pid : children) waitpid(pid, nullptr, 0);
    }
}

// ---- temporary directories

struct TempDir {
    fs::path path;
    explicit TempDir(const char* stem = "tvllisten") {
        std::string templ = (fs::temp_directory_path() / (std::string(stem) + ".XXXXXX")).string();
        if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = templ;
        chmod(path.c_str(), 0755);  // reachable by the account a launcher switches to
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls until the text of the file contains `part`, within `ms` milliseconds.
inline bool wait_text(const fs::path& p, const std::string& part, int ms = 10000) {
    const auto until = Clock::now() + milliseconds(ms);
    while (Clock::now() < until) {
        if (read_text(p).find(part) != std::string::npos) return true;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
}

// ---- stand-ins

using Record = std::map<std::string, std::string>;

namespace standin {

inline std::string disposition(int sig) {
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    if (now.sa_handler == SIG_IGN) return "ignored";
    if (now.sa_handler == SIG_DFL) return "default";
    return "caught";
}

inline int number(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(text);
}

// What the stand-in records of a socket descriptor.
inline void describe_socket(Record& r, const std::string& key, int fd) {
    int value = 0;
    socklen_t n = sizeof value;
    r[key + ".nodelay"] =
        getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &n) == 0 ? std::to_string(value) : "-";
    linger l{};
    n = sizeof l;
    r[key + ".linger"] = getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &n) == 0
                             ? std::to_string(l.l_onoff) + "," + std::to_string(l.l_linger)
                             : "-";
    n = sizeof value;
    r[key + ".listening"] = getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &n) == 0
                                ? std::to_string(value)
                                : "-";
    sockaddr_in peer{};
    n = sizeof peer;
    r[key + ".peerport"] = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) == 0
                               ? std::to_string(ntohs(peer.sin_port))
                               : "-";
}

inline void write_record(const std::string& name, const Record& r) {
    const char* dir = getenv("TVLSTUB_RECORDS");
    if (dir == nullptr) return;
    const std::string base = std::string(dir) + "/" + name + "." + std::to_string(getpid());
    {
        std::ofstream out(base + ".tmp");
        for (const auto& [k, v] : r) out << k << "=" << v << "\n";
    }
    rename((base + ".tmp").c_str(), base.c_str());
}

// Runs the stand-in when this program was started under a stand-in's name; returns otherwise.
inline bool run_if_named() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
    if (args.empty()) return false;
    const std::string name = fs::path(args[0]).filename().string();
    if (name != "tvllaunch" && name != "tvlfilesrv" && name != "tovrel") return false;

    Record r;
    r["argc"] = std::to_string(args.size());
    for (size_t i = 0; i < args.size(); ++i) r["argv" + std::to_string(i)] = args[i];
    r["pid"] = std::to_string(getpid());
    r["ppid"] = std::to_string(getppid());
    r["sid"] = std::to_string(getsid(0));
    r["uid"] = std::to_string(getuid());
    r["sigchld"] = disposition(SIGCHLD);
    r["sigterm"] = disposition(SIGTERM);
    r["sighup"] = disposition(SIGHUP);
    sigset_t blocked;
    sigprocmask(SIG_SETMASK, nullptr, &blocked);
    int count = 0;
    for (int s = 1; s < 32; ++s) count += sigismember(&blocked, s) == 1 ? 1 : 0;
    r["blocked"] = std::to_string(count);
    r["fd5"] = fcntl(5, F_GETFD) >= 0 ? "open" : "closed";

    // The accepted socket and the listening socket among the arguments.
    int sock = -1;
    int listening = -1;
    if (name == "tvllaunch" && args.size() > 4) {
        sock = number(args[2]);
        listening = number(args[4]);
    } else if (name == "tovrel") {
        size_t i = 1;
        while (i < args.size() && args[i].rfind('-', 0) == 0) ++i;
        if (i + 2 < args.size()) {
            sock = number(args[i]);
            listening = number(args[i + 2]);
        }
    }
    if (sock >= 0) describe_socket(r, "sock", sock);
    if (listening >= 0) describe_socket(r, "listen", listening);
    write_record(name, r);

    // A service must close the listening socket it inherits.
    if (listening >= 0) close(listening);
    if (name == "tvllaunch" && sock >= 0) {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(sock, buf, sizeof buf);
            if (n <= 0) break;
            if (send(sock, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
        }
    }
    _exit(0);
}

}  // namespace standin

// A directory of stand-in links and the directory their records go to.
struct StandIns {
    TempDir dir{"tvlstub"};
    fs::path bin = dir.path / "bin";
    fs::path records = dir.path / "records";

    StandIns() {
        fs::create_directory(bin);
        fs::create_directory(records);
        chmod(bin.c_str(), 0755);
        chmod(records.c_str(), 01777);  // the engine stand-in may run as another account
        const fs::path self = fs::read_symlink("/proc/self/exe");
        for (const char* name : {"tvllaunch", "tvlfilesrv", "tovrel"})
            fs::create_symlink(self, bin / name);
    }
    // Removes one stand-in so that the real program (or none) is found instead.
    void remove(const char* name) { fs::remove(bin / name); }

    std::vector<Record> all(const std::string& name) const {
        std::vector<Record> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(records, ec)) {
            const std::string file = entry.path().filename().string();
            if (file.rfind(name + ".", 0) != 0 || file.ends_with(".tmp")) continue;
            Record r;
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                const size_t eq = line.find('=');
                if (eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
            }
            out.push_back(r);
        }
        return out;
    }
    // Waits until `count` records of the stand-in exist; returns those found.
    std::vector<Record> wait(const std::string& name, size_t count = 1, int ms = 10000) const {
        const auto until = Clock::now() + milliseconds(ms);
        std::vector<Record> found = all(name);
        while (found.size() < count && Clock::now() < until) {
            std::this_thread::sleep_for(milliseconds(20));
            found = all(name);
        }
        return found;
    }
};

// ---- a real account

// A local account made with useradd and a password set with chpasswd, removed with its
// processes afterwards. Needs the superuser.
struct Account {
    std::string name;
    std::string password;
    uid_t uid = 0;
    bool made = false;

    Account() {
        name = "tvll" + std::to_string(getpid());
        std::mt19937 random(static_cast<unsigned>(Clock::now().time_since_epoch().count()));
        password = "Pw-" + std::to_string(random()) + "x";
        const std::string add = "useradd -M -s /bin/sh " + name + " >/dev/null 2>&1";
        if (system(add.c_str()) != 0) return;
        made = true;
        const std::string pass = "echo '" + name + ":" + password + "' | chpasswd";
        if (system(pass.c_str()) != 0) return;
        std::ifstream in("/etc/passwd");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(name + ":", 0) == 0) {
                std::istringstream fields(line);
                std::string field;
                for (int i = 0; i < 3 && std::getline(fields, field, ':'); ++i) {
                }
                uid = static_cast<uid_t>(std::stoul(field));
            }
    }
    ~Account() {
        if (!made) return;
        // The account's processes first: userdel refuses an account in use.
        std::vector<pid_t> killed;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string uids = proc_status(static_cast<pid_t>(std::stol(pid)), "Uid");
            if (uid != 0 && uids.rfind(std::to_string(uid) + "\t", 0) == 0) {
                kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
                killed.push_back(static_cast<pid_t>(std::stol(pid)));
            }
        }
        tvltest::wait_until([&] {
            for (pid_t p : killed) {
                const std::string state = proc_status(p, "State");
                if (!state.empty() && state[0] != 'Z') return false;  // not yet ended
            }
            return true;
        });
        const std::string del = "userdel -f " + name + " >/dev/null 2>&1";
        if (system(del.c_str()) != 0) ADD_FAILURE() << "userdel " << name << " failed";
    }
    bool ready() const { return made && uid != 0; }
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;
};

}  // namespace listentest
