// The launcher as its callers see it: the built tvllaunch started over real pipes (direct mode)
// or with a real loopback connection handed over the way the listener does (indirect mode), the
// built tvlfilesrv, and recording stand-ins for the service programs this system does not have.
// The account checks run against a real account made with useradd/chpasswd (root only).
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/request.h"
#include "server/unscramble.h"
#include "support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

const std::string LAUNCHER = std::string(TVL_BIN_DIR) + "/tvllaunch";
// Applies to each wait, not to a whole test: read_exact gives each poll this long, and the polling
// loops make WAIT_MS / 10 = 2000 rounds of 10 ms.
constexpr int WAIT_MS = 20000;

// The service programs this system does not contain, and valgrind: each records how it was
// started, closes the listening socket (third of the four listener arguments) and ends.
const char* const STANDIN_NAMES[] = {"tovrel", "zq",     "qorcis",  "qorora",   "qoross",
                                     "qorudb", "qorwss", "qorldap", "tvlprobe", "valgrind"};
// With at least four arguments, "${@: -2:1}" is the last but one: for "sock sock listening info"
// the listening descriptor, whatever options stand in front. The record is written under a ".part"
// name and then renamed, so a file under the final name is complete. "${KRB_CC_NAME-unset}" tells
// an unset variable from an empty one.
const char* const STANDIN = R"SH(#!/bin/bash
if [ $# -ge 4 ]; then
  listening=${@: -2:1}
  exec {listening}<&-
fi
{
  echo "prog=${0##*/}"
  for a in "$@"; do echo "arg=$a"; done
  echo "pid=$$"
  echo "uid=$(id -u)"
  echo "gid=$(id -g)"
  echo "groups=$(id -G)"
  echo "HOME=$HOME"
  echo "USER=$USER"
  echo "SHELL=$SHELL"
  echo "KRB_CC_NAME=${KRB_CC_NAME-unset}"
  echo "umask=$(umask)"
} > "$TVL_STANDIN_RECORD.part" && mv "$TVL_STANDIN_RECORD.part" "$TVL_STANDIN_RECORD"
)SH";

// ---- descriptors and processes

// Reads exactly n bytes within the time limit; false on end of data, error or time-out.
bool read_exact(int fd, void* buffer, size_t n) {
    auto* p = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < n) {
        // Poll comes before each read so that a silent peer costs a failed test and not a hang.
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, WAIT_MS) <= 0) return false;
        const ssize_t r = read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        // Zero means the other side closed; bytes already read stay in the buffer but the result
        // is false.
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Returns nothing because ASSERT_GT needs a void function. A failed assertion leaves only this
// helper, so the calling test goes on. Empty data writes nothing.
void write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t r = write(fd, data.data() + done, data.size() - done);
        if (r < 0 && errno == EINTR) continue;
        ASSERT_GT(r, 0) << strerror(errno);
        done += static_cast<size_t>(r);
    }
}

// Exit status of a child (128 + signal when killed); -1 and the child killed on time-out.
int wait_exit(pid_t pid) {
    for (int i = 0; i < WAIT_MS / 10; ++i) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // A child ended by SIGKILL (9) gives 137, which cannot be mistaken for the small exit
        // codes the tests expect.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // The pid is not a child of this process or was already reaped.
        if (r < 0) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    // A blocking wait is fine after SIGKILL, and it leaves no zombie behind.
    waitpid(pid, nullptr, 0);
    return -1;
}

template <typename Check>
bool eventually(Check check) {
    // The condition is tried before the first sleep, so one that already holds costs no time.
    for (int i = 0; i < WAIT_MS / 10; ++i) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string proc_text(pid_t pid, const char* item) {
    return tvltest::read_file("/proc/" + std::to_string(pid) + "/" + item);
}

// "Uid", "Gid" or "Groups" line of /proc/<pid>/status, without the label.
std::string status_line(pid_t pid, const std::string& label) {
    // Parses one snapshot of the status file. The value keeps the tab that follows the colon;
    // words() drops it when it splits on white space.
    std::istringstream in(proc_text(pid, "status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(label + ":", 0) == 0) return line.substr(label.size() + 1);
    return "";
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

int run_command(const std::string& command) {
    // The account database is locked while another test changes it: try again.
    int st = 0;
    // Up to 50 tries 200 ms apart, about ten seconds besides the command's own time; after that
    // the last status is returned for the caller to assert on.
    for (int i = 0; i < 50; ++i) {
        st = system((command + " >/dev/null 2>&1").c_str());
        if (st == 0) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return st;
}

// Serialises the tests that depend on the system's trusted-hosts file: shared by those that
// only rely on its absence, exclusive for the one that writes it.
class trust_lock {
public:
    // flock blocks until the lock is granted. The lock belongs to the open file and a forked child
    // shares it, so O_CLOEXEC matters: a server that outlived its test would otherwise go on
    // holding it.
    explicit trust_lock(int operation)
        : fd_(open("/tmp/tvllaunch_test.trust.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        flock(fd_, operation);
    }
    // Closing the descriptor releases the lock.
    ~trust_lock() { close(fd_); }
    // A copy would close the same descriptor twice and could release the lock early.
    trust_lock(const trust_lock&) = delete;
    trust_lock& operator=(const trust_lock&) = delete;

private:
    int fd_;
};

// ---- what comes back on the reply side

struct reply {
    // CLOSED is the starting value, so a reply that never arrives in full, for end of data or
    // time-out, is reported as closed.
    enum kind_e { CLOSED, PID, ERROR } kind = CLOSED;
    uint32_t pid = 0;
    int length = 0;        // L of an error record
    uint32_t code = 0;
    std::string payload;   // the L - 4 bytes after the code, as sent
    // Text up to the first NUL. With no NUL, find gives npos and the whole payload is returned, as
    // for a text that fills the record.
    std::string text() const { return payload.substr(0, payload.find('\0')); }
};

uint32_t be32(const unsigned char* b) {
    // The bytes are widened to unsigned before the shift; a plain byte would become a signed int,
    // and a first byte of 0x80 or more would reach its sign bit. Bytes 00 00 20 00 give 0x2000.
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// Reads one reply: four bytes holding a pid, or FF FF FF FF followed by a length byte L and L
// bytes, of which the first four are the code. The record for "lp" with code 2 has L = 4 + 2 + 1 =
// 7. Later bytes stay unread, so a second call can fetch a second reply.
reply read_reply(int fd) {
    reply r;
    unsigned char head[4];
    if (!read_exact(fd, head, 4)) return r;
    r.pid = be32(head);
    if (r.pid != 0xFFFFFFFF) {
        r.kind = reply::PID;
        return r;
    }
    r.kind = reply::ERROR;
    unsigned char length = 0;
    EXPECT_TRUE(read_exact(fd, &length, 1));
    r.length = length;
    std::string payload(length, '\0');
    EXPECT_TRUE(read_exact(fd, payload.data(), length));
    // A record too short to hold a code leaves code 0 and an empty payload, while length still
    // shows what was announced.
    if (length >= 4) {
        r.code = be32(reinterpret_cast<const unsigned char*>(payload.data()));
        r.payload = payload.substr(4);
    }
    return r;
}

// Operation 20 of the file server: the value of one of its environment variables.
std::string ask_environment(int request, int answer, const char* name) {
    // The request is a zero byte, the body size in two bytes with the high one first, then the
    // body: operation byte 0x14 (20) and the name as reqstr packs it.
    char parameter[300];
    const int n = reqstr(parameter, sizeof parameter, name);
    std::string body(1, '\x14');
    body.append(parameter, static_cast<size_t>(n));
    std::string frame = {'\0', static_cast<char>(body.size() >> 8),
                         static_cast<char>(body.size() & 0xFF)};
    write_all(request, frame + body);
    // Preset to a value other than success, so an answer that never comes is reported as "<status
    // 255>". Failures come back as text in angle brackets, which the caller's comparison then
    // prints.
    unsigned char status = 0xFF;
    unsigned char length = 0;
    if (!read_exact(answer, &status, 1) || status != 0) return "<status " + std::to_string(status) + ">";
    if (!read_exact(answer, &length, 1)) return "<no length>";
    std::string value(length, '\0');
    if (!read_exact(answer, value.data(), length)) return "<short>";
    return value;
}

std::string user_list(const std::string& user, const std::string& account,
                      const std::string& password) {
    // Three strings, each after its own length byte, and one more byte in front for the total.
    // "x", "nobody", "bad" make 2 + 7 + 4 = 13, so the list starts with 0x0D. The total has to
    // stay within 255 to fit its byte.
    std::string body;
    for (const std::string* s : {&user, &account, &password}) {
        body += static_cast<char>(s->size());
        body += *s;
    }
    return static_cast<char>(body.size()) + body;
}

// The form a client sends in place of the plain password: the mark, then the text scrambled with
// the launcher's key.
std::string scrambled(const std::string& password) {
    char out[ZQ_SCRAMBLED_SIZE];
    EXPECT_EQ(ZQCrypt(password.c_str(), ZQ_LAUNCHER_KEY, out), 0);
    return std::string(ZQ_CRYPT_MARK) + out;
}

// What a stand-in wrote about itself.
struct record {
    std::string prog;
    // Arguments in the order received, without the program name.
    std::vector<std::string> args;
    std::map<std::string, std::string> values;
};

// ---- fixtures

// A user to run a launcher as (non-root mode).
struct identity {
    std::string name;
    uid_t uid;
    gid_t gid;
};

// Base of all launcher tests. environment() chooses the record path and run number of the next
// start, and spawn() names its error file after that number, so environment() has to be called
// first. start_direct and start_indirect do both and leave the test's ends in request_ and
// answer_, or in client_. The test closes those itself, and passes the pid of a server it was told
// of to track().
class Launcher : public testing::Test {
protected:
    void SetUp() override {
        // Some launchers and services run under another account: they must be able to enter the
        // tree and write to the shared directories. The sticky bit there keeps accounts from
        // removing each other's files.
        fs::permissions(root_.path(), fs::perms(0755));
        fs::permissions(root_.tmp(), fs::perms(01777));
        standins_ = root_.path() / "standins";
        records_ = root_.path() / "records";
        fs::create_directory(standins_);
        fs::create_directory(records_);
        fs::permissions(standins_, fs::perms(0755));
        fs::permissions(records_, fs::perms(01777));
        for (const char* name : STANDIN_NAMES) {
            // The stream is closed before the script can be run; executing a file still open for
            // writing would fail.
            std::ofstream(standins_ / name) << STANDIN;
            fs::permissions(standins_ / name, fs::perms(0755));
        }
        // Servers outlive their launcher: they come back to this process, which reaps them.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }

    void TearDown() override {
        // Servers are not ended by the launcher's exit, so they are killed by pid here.
        for (pid_t pid : servers_) kill(pid, SIGKILL);
        // Collects the children that have already ended and stops as soon as none is ready; it
        // does not wait for one still running.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    // The launcher's environment: the stand-ins first on PATH, then the built programs.
    std::vector<std::string> environment(const std::vector<std::string>& extra) {
        // A new path for each start, so a record left by an earlier row of the same test cannot
        // pass for the current one.
        record_ = records_ / ("run" + std::to_string(++runs_));
        // This is the whole environment, not an addition to the test's own. HOME, USER and SHELL
        // are left out, so values found for them in a service come from the launcher.
        std::vector<std::string> env = {
            "PATH=" + standins_.string() + ":" + TVL_BIN_DIR + ":/usr/bin:/bin",
            "TVLDIR=" + root_.path().string(), "TVL_STANDIN_RECORD=" + record_.string(),
            "LAUNCHER_TEST_VALUE=direct-ok"};
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // Starts the launcher with the arguments and environment; stderr goes to a file.
    pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                const std::vector<int>& inherit, const std::optional<identity>& as,
                int stdin_fd = -1, int stdout_fd = -1) {
        stderr_ = root_.path() / ("stderr" + std::to_string(runs_));
        // Opened before the fork, while this process still has its own rights, so a child that
        // changes account can write to it. Close-on-exec affects this descriptor but not the copy
        // made on 2.
        const int err = open(stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(err, 2);
            if (stdin_fd >= 0) dup2(stdin_fd, 0);
            if (stdout_fd >= 0) dup2(stdout_fd, 1);
            // The pipes are made close-on-exec, so those the launcher is to find under the numbers
            // in its arguments must have the flag cleared, in the child only.
            for (int fd : inherit) fcntl(fd, F_SETFD, 0);
            // Groups first, the user last: once the uid is given up, the process may no longer
            // change its groups.
            if (as && (initgroups(as->name.c_str(), as->gid) != 0 || setgid(as->gid) != 0 ||
                       setuid(as->uid) != 0))
                _exit(126);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            // The program run is always LAUNCHER; args[0] is only the name it sees for itself.
            execve(LAUNCHER.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(err);
        return pid;
    }

    // Direct mode over two pipes: four descriptor arguments, or the pipes as standard input
    // and output with no argument. The test keeps the request write end and the reply read end.
    pid_t start_direct(bool descriptors, const std::vector<std::string>& extra = {}) {
        int request[2];
        int answer[2];
        // Close-on-exec keeps the test's own ends out of the launcher when the pipes serve as
        // standard input and output. A stray copy of the request write end there would hide end of
        // data.
        EXPECT_EQ(pipe2(request, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(answer, O_CLOEXEC), 0);
        const auto env = environment(extra);
        pid_t pid;
        if (descriptors) {
            // In this form the launcher is given all four ends, the write end of its own request
            // included. It can see end of data only after it has closed that copy.
            pid = spawn({"tvllaunch", std::to_string(request[0]), std::to_string(request[1]),
                         std::to_string(answer[0]), std::to_string(answer[1])},
                        env, {request[0], request[1], answer[0], answer[1]}, std::nullopt);
        } else {
            pid = spawn({"tvllaunch"}, env, {}, std::nullopt, request[0], answer[1]);
        }
        // The test drops the launcher's ends, so that a read on the reply pipe finds end of data
        // once the launcher's side is closed.
        close(request[0]);
        close(answer[1]);
        request_ = request[1];
        answer_ = answer[0];
        return pid;
    }

    // Indirect mode the way the listener hands a connection over: a client at client_address
    // connects to a listening socket on 127.0.0.1; the launcher gets "b", the accepted socket
    // twice, the listening socket, the client information (naming info_host) and "-" "-".
    pid_t start_indirect(const std::string& client_address, const std::vector<std::string>& extra = {},
                         const std::optional<identity>& as = std::nullopt,
                         const std::string& info_host = "") {
        // The port is left at zero for the kernel to choose, and getsockname then reads it back,
        // so tests running side by side do not collide.
        const int listening = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listening, 5), 0);
        socklen_t length = sizeof address;
        getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);

        // Close-on-exec, because a launcher holding a copy of the client's end would not notice
        // the client closing it.
        client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, client_address.c_str(), &from.sin_addr);
        EXPECT_EQ(bind(client_, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        EXPECT_EQ(connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The client's port is known only now, after the kernel has assigned it.
        length = sizeof from;
        getsockname(client_, reinterpret_cast<sockaddr*>(&from), &length);
        const int accepted = accept(listening, nullptr, nullptr);

        // The numbers are kept as text because the service must receive exactly these arguments;
        // listener_args() returns them for the comparison.
        sock_ = std::to_string(accepted);
        listening_ = std::to_string(listening);
        info_ = "(client=" + (info_host.empty() ? client_address : info_host) +
                ",port=" + std::to_string(ntohs(from.sin_port)) +
                ",srv=" + std::to_string(ntohs(address.sin_port)) + ")";
        const pid_t pid = spawn({"tvllaunch", "b", sock_, sock_, listening_, info_, "-", "-"},
                                environment(extra), {accepted, listening}, as);
        // Without closing these copies, the client would not see the connection end when the
        // launcher or the service lets go of it.
        close(accepted);
        close(listening);
        return pid;
    }

    // The four arguments the listener hands on, as the service program must receive them.
    std::vector<std::string> listener_args() const { return {sock_, sock_, listening_, info_}; }

    std::optional<record> wait_record() {
        if (!eventually([&] { return fs::exists(record_); })) return std::nullopt;
        record r;
        std::istringstream in(tvltest::read_file(record_));
        for (std::string line; std::getline(in, line);) {
            // Only the first "=" separates: "arg=--error-limit=no" is key "arg" with value
            // "--error-limit=no", and the client information keeps its own signs.
            const size_t eq = line.find('=');
            const std::string key = line.substr(0, eq);
            const std::string value = line.substr(eq + 1);
            if (key == "arg")
                r.args.push_back(value);
            else if (key == "prog")
                r.prog = value;
            else
                r.values[key] = value;
        }
        return r;
    }

    // Looks once, without waiting. To show that nothing was started, call it after the launcher
    // has ended or answered with a refusal.
    bool record_written() const { return fs::exists(record_); }
    std::string stderr_text() const { return tvltest::read_file(stderr_); }

    // A server answered with this pid: kill it at the end.
    void track(pid_t pid) { servers_.push_back(pid); }

    tvltest::TempRoot root_;
    fs::path standins_;
    fs::path records_;
    fs::path record_;
    fs::path stderr_;
    // Counts environment() calls; numbers both the record and the error file of a start.
    int runs_ = 0;
    int request_ = -1;
    int answer_ = -1;
    int client_ = -1;
    std::string sock_;
    std::string listening_;
    std::string info_;
    std::vector<pid_t> servers_;
};

// A real account (and a supplementary group) for the checks of a launcher running as root.
class Account : public Launcher {
protected:
    void SetUp() override {
        // TearDown runs even after a skip; created_ is still false then, so no account command is
        // issued.
        if (geteuid() != 0) GTEST_SKIP() << "needs root to create accounts";
        Launcher::SetUp();
        // The pid in the names keeps test processes running at the same time from sharing an
        // account.
        name_ = "tvll" + std::to_string(getpid());
        group_ = "tvlg" + std::to_string(getpid());
        ASSERT_EQ(run_command("groupadd " + group_), 0);
        ASSERT_EQ(run_command("useradd -m -s /bin/sh -G " + group_ + " " + name_), 0);
        // Set as soon as the account exists, so that TearDown removes it even when an assertion
        // further down fails.
        created_ = true;
        ASSERT_TRUE(set_password(PASSWORD));
        // getpwnam returns storage that later calls may overwrite, so the fields are copied out at
        // once.
        const passwd* pw = getpwnam(name_.c_str());
        ASSERT_NE(pw, nullptr);
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        home_ = pw->pw_dir;
        const group* gr = getgrnam(group_.c_str());
        ASSERT_NE(gr, nullptr);
        extra_gid_ = gr->gr_gid;
    }

    void TearDown() override {
        // The servers run under the account, so they are killed before the account is removed.
        Launcher::TearDown();
        if (created_) {
            run_command("userdel -f -r " + name_);
            run_command("groupdel " + group_);
        }
    }

    // chpasswd reads "name:password" from its standard input, which keeps the password off the
    // command line. pclose gives its exit status; a failure is tried again, as the account files
    // may be locked by another test.
    bool set_password(const std::string& password) {
        for (int i = 0; i < 50; ++i) {
            FILE* p = popen("chpasswd 2>/dev/null", "w");
            if (p == nullptr) return false;
            fprintf(p, "%s:%s\n", name_.c_str(), password.c_str());
            if (pclose(p) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    identity as_account() const { return {name_, uid_, gid_}; }

    // "127.0.0.1:account user" as the launcher labels a refused connection.
    static std::string label(const std::string& host, const std::string& account,
                             const std::string& user) {
        return host + ":" + account + " " + user;
    }

    // A refused classic check: the EPERM record with the label, exit 1 through final_error.
    void expect_refused(pid_t launcher, const std::string& text) {
        // Also checks that the launcher ended and that nothing was started; the record is looked
        // for after wait_exit, when the launcher can no longer start anything.
        const reply r = read_reply(client_);
        EXPECT_EQ(r.kind, reply::ERROR);
        EXPECT_EQ(r.code, 1u);
        EXPECT_EQ(r.text(), text);
        EXPECT_EQ(wait_exit(launcher), 1);
        const std::string err = stderr_text();
        EXPECT_TRUE(err.ends_with(" rconnect(1)\r\n")) << err;
        EXPECT_FALSE(record_written());
    }

    // Must also be malformed when read as a scrambled text; PasswordForms asserts this before
    // relying on it.
    static constexpr const char* PASSWORD = "Tv1!launch#pw";
    std::string name_;
    std::string group_;
    std::string home_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    gid_t extra_gid_ = 0;
    bool created_ = false;
};

// ---- direct mode

TEST_F(Launcher, DirectFileServerKeepsTheLauncherPid) {
    for (const bool descriptors : {true, false}) {
        SCOPED_TRACE(descriptors ? "four descriptors" : "standard input and output");
        const pid_t launcher = start_direct(descriptors);
        write_all(request_, "\x6A");
        const reply r = read_reply(answer_);
        ASSERT_EQ(r.kind, reply::PID);
        // The pid in the reply is the launcher's own: in direct mode it turns into the service by
        // exec and no child is made.
        EXPECT_EQ(r.pid, static_cast<uint32_t>(launcher));
        // The kernel names the process before it sets up the new argument area, so both are
        // waited for.
        EXPECT_TRUE(eventually([&] { return proc_text(launcher, "comm") == "tvlfilesrv\n"; }));
        // The file server serves the pipes: no option, no descriptor argument.
        const std::string expected = std::string("tvlfilesrv") + '\0';
        EXPECT_TRUE(eventually([&] { return proc_text(launcher, "cmdline") == expected; }))
            << proc_text(launcher, "cmdline");
        // The same pipes now carry a file server request, and the variable shows that the
        // environment went through the launcher unchanged.
        EXPECT_EQ(ask_environment(request_, answer_, "LAUNCHER_TEST_VALUE"), "direct-ok");
        // End of data on its request lets the server finish; wait_exit then reaps it, since it is
        // still this test's child.
        close(request_);
        close(answer_);
        wait_exit(launcher);
    }
}

// A service byte is the service number plus 100, or plus 200 for the form started with -k: 0x6B =
// 107 and 0xCF = 207 both mean service 7, and 0xC9 = 201 means service 1. 0x63 = 99 lies just
// below the range.
TEST_F(Launcher, DirectServiceBytes) {
    struct row {
        const char* name;
        std::string request;  // bytes written, then the request end is closed
        // True even where the exec fails afterwards, as with 0x70: the pid is sent before the
        // exec, so a pid reply does not prove that the service runs.
        bool pid_reply;
        int exit_status;      // of the launcher, or of the stand-in it became (0)
        const char* stderr_part;
        const char* program;  // stand-in expected to run, or null
        std::vector<std::string> args;
    };
    const row rows[] = {
        {"byte 63 is refused", "\x63", false, 1, "direct : Invalid authentication mode", nullptr, {}},
        {"end of data before the byte", "", false, 1,
         "tvllaunch: the request input ended before a service was asked for\n", nullptr, {}},
        {"CF starts the engine with -k alone", "\xCF", true, 0, "", "tovrel", {"-k"}},
        {"6B starts the engine with nothing", "\x6B", true, 0, "", "tovrel", {}},
        {"C9 starts zq with -k and no Pad option", "\xC9", true, 0, "", "zq", {"-k"}},
        {"a service without program fails the exec", "\x70", true, 1, "direct : goDirect error",
         nullptr, {}},
        {"69, the printer, is refused", "\x69", false, 1, "service 5 (lp) is not started here",
         nullptr, {}},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        const pid_t launcher = start_direct(true);
        write_all(request_, c.request);
        // For the row with no bytes, this is what ends the launcher's read.
        close(request_);
        const reply r = read_reply(answer_);
        const bool refused = c.request == "\x69";
        // Only the printer gets an error record. The other refusals are told on standard error and
        // the reply is just closed.
        EXPECT_EQ(r.kind, c.pid_reply ? reply::PID : refused ? reply::ERROR : reply::CLOSED);
        if (refused) {
            EXPECT_EQ(r.code, 2u);
            EXPECT_EQ(r.text(), "lp");
        }
        if (c.pid_reply) {
            EXPECT_EQ(r.pid, static_cast<uint32_t>(launcher));
        }
        EXPECT_EQ(wait_exit(launcher), c.exit_status);
        // Rows with an empty part check nothing here, as an empty text is found in any string.
        EXPECT_NE(stderr_text().find(c.stderr_part), std::string::npos) << stderr_text();
        if (c.program != nullptr) {
            auto rec = wait_record();
            ASSERT_TRUE(rec);
            EXPECT_EQ(rec->prog, c.program);
            EXPECT_EQ(rec->args, c.args);
            EXPECT_EQ(rec->values["pid"], std::to_string(launcher));
        } else {
            EXPECT_FALSE(record_written());
        }
        close(answer_);
    }
}

// A launcher started by hand waits for its service byte no longer than one the listener started:
// at the deadline the reply gets the error record (a terminal does not), standard error says why
// and the status is 1.
TEST_F(Launcher, DirectSilentRequestEndsAtTheDeadline) {
    const std::string said =
        "tvllaunch: handshake timeout: no service started within 1 s "
        "(TVLLAUNCH_HANDSHAKE_TIMEOUT)\n";
    for (const bool descriptors : {true, false}) {
        SCOPED_TRACE(descriptors ? "a silent pipe named by four descriptors"
                                 : "a silent pipe as standard input and output");
        // Nothing is written and the request end stays open, so only the one-second deadline can
        // end the launcher.
        const pid_t launcher = start_direct(descriptors, {"TVLLAUNCH_HANDSHAKE_TIMEOUT=1"});
        const reply r = read_reply(answer_);
        ASSERT_EQ(r.kind, reply::ERROR);
        EXPECT_EQ(r.code, static_cast<uint32_t>(ETIMEDOUT));
        // The length is given because the text includes its NUL: 17 characters and the terminator
        // make 18.
        EXPECT_EQ(r.payload, std::string("handshake timeout\0", 18));
        EXPECT_EQ(wait_exit(launcher), 1);
        EXPECT_EQ(stderr_text(), said);
        EXPECT_FALSE(record_written());
        close(request_);
        close(answer_);
    }
    {
        SCOPED_TRACE("a terminal");
        // "terminal" is the controlling side that the test watches, "side" the end the launcher
        // gets as standard input and output. O_NOCTTY keeps it from becoming the test's
        // controlling terminal.
        const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(terminal, 0) << strerror(errno);
        // The other side can be opened only after grantpt and unlockpt.
        ASSERT_EQ(grantpt(terminal), 0);
        ASSERT_EQ(unlockpt(terminal), 0);
        const int side = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(side, 0) << strerror(errno);
        const pid_t launcher = spawn({"tvllaunch"}, environment({"TVLLAUNCH_HANDSHAKE_TIMEOUT=1"}),
                                     {}, std::nullopt, side, side);
        EXPECT_EQ(wait_exit(launcher), 1);
        EXPECT_EQ(stderr_text(), said);
        // The launcher has ended, so whatever it wrote would already be waiting and no time-out is
        // needed. The test must still hold "side" open here: with its last descriptor closed, poll
        // would report a hang-up and return 1.
        pollfd pfd{terminal, POLLIN, 0};
        EXPECT_EQ(poll(&pfd, 1, 0), 0) << "the launcher wrote on the terminal";
        close(side);
        close(terminal);
    }
}

TEST_F(Launcher, DirectBadDescriptorsEndWithTheSystemError) {
    // No descriptor with these numbers is passed on; error 9 in the message is EBADF.
    const pid_t launcher =
        spawn({"tvllaunch", "90", "91", "92", "93"}, environment({}), {}, std::nullopt);
    EXPECT_EQ(wait_exit(launcher), 1);
    EXPECT_EQ(stderr_text(), "\ntvllaunch : Erreur No 9\n");
}

TEST_F(Launcher, OtherArgumentCountsGetTheUsageAndDoNothing) {
    // The counts include the program name. They surround the three forms used elsewhere: 1
    // (standard input and output), 5 (four descriptors) and 8 (indirect mode).
    for (const size_t count : {2u, 3u, 4u, 6u, 9u}) {
        SCOPED_TRACE(count);
        int in[2];
        int out[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        // A valid service byte is waiting, so a launcher that read its input in spite of the wrong
        // arguments would start the engine.
        write_all(in[1], "\x6B");
        std::vector<std::string> args(count, "1");
        args[0] = "tvllaunch";
        const pid_t launcher = spawn(args, environment({}), {}, std::nullopt, in[0], out[1]);
        // The launcher's copy is then the last write end, and the read below gets end of data
        // instead of blocking.
        close(out[1]);
        EXPECT_EQ(wait_exit(launcher), 2);
        EXPECT_NE(stderr_text().find("usage: tvllaunch"), std::string::npos) << stderr_text();
        char c;
        EXPECT_EQ(read(out[0], &c, 1), 0);  // nothing written
        // The test still holds the write end, so if the byte had been consumed a blocking read
        // would hang; this way it fails and the check reports it.
        fcntl(in[0], F_SETFL, O_NONBLOCK);
        EXPECT_EQ(read(in[0], &c, 1), 1);   // the byte was left unread
        EXPECT_FALSE(record_written());
        for (int fd : {in[0], in[1], out[0]}) close(fd);
    }
}

TEST_F(Launcher, ValgrindSwitchWrapsTheServiceProgram) {
    struct row {
        const char* variable;
        const char* byte;
        const char* program;
        std::vector<std::string> args;
    };
    // The value must be "yes" in full, in any mix of cases: "yES" switches valgrind on, "1" and
    // "YESS" do not. The variable's name is case-sensitive, and the service's own options follow
    // its name.
    const row rows[] = {
        {"TVLFILESRV_VALGRIND=Yes", "\x6A", "valgrind", {"--error-limit=no", "tvlfilesrv"}},
        {"TOVREL_VALGRIND=yES", "\xCF", "valgrind", {"--error-limit=no", "tovrel", "-k"}},
        {"TOVREL_VALGRIND=1", "\x6B", "tovrel", {}},
        {"TOVREL_VALGRIND=YESS", "\x6B", "tovrel", {}},
        {"tovrel_valgrind=YES", "\x6B", "tovrel", {}},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.variable);
        const pid_t launcher = start_direct(true, {c.variable});
        write_all(request_, c.byte);
        EXPECT_EQ(read_reply(answer_).kind, reply::PID);
        auto rec = wait_record();
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->prog, c.program);
        EXPECT_EQ(rec->args, c.args);
        wait_exit(launcher);
        close(request_);
        close(answer_);
    }
}

// ---- indirect mode, no account involved

TEST_F(Launcher, IndirectRequestsWithoutUserCheck) {
    // CLOSED means the connection ends without a word, REFUSED an error record, STARTED a pid.
    enum outcome_e { CLOSED, REFUSED, STARTED };
    struct row {
        const char* name;
        std::string request;
        outcome_e outcome;
        int exit_status;
        uint32_t code;        // REFUSED
        const char* text;     // REFUSED
        const char* program;  // STARTED
        // Arguments expected in front of the listener's four.
        std::vector<std::string> prefix;
        std::vector<std::string> extra_env;
    };
    using namespace std::string_literals;
    // A web request is four bytes: zero, the service number, the mode 3 and a flag, so 00 07 03 01
    // asks for service 7 with the flag set. The "s" suffix keeps the bytes after a NUL; a plain
    // literal would be cut there. In the last row 04 is the size of the user list: user "u" (2
    // bytes) and two empty strings (1 byte each).
    const row rows[] = {
        {"service 12", "\x70", CLOSED, 0, 0, "", nullptr, {}, {}},
        {"service 13", "\x71", CLOSED, 0, 0, "", nullptr, {}, {}},
        {"service 14", "\x72", CLOSED, 0, 0, "", nullptr, {}, {}},
        {"web service 0", "\x00\x00\x03\x01"s, CLOSED, 0, 0, "", nullptr, {}, {}},
        {"unknown security mode", "\x00\x07\x05\x01"s, CLOSED, 0, 0, "", nullptr, {}, {}},
        {"first byte below 100", "\x32", CLOSED, 1, 0, "", nullptr, {}, {}},
        {"web file server, zero flag", "\x00\x06\x03\x00"s, REFUSED, 1, 1, "tvlfilesrv", nullptr, {},
         {}},
        {"web service 5 with a flag", "\x00\x05\x03\x01"s, REFUSED, 1, 2, "lp", nullptr, {}, {}},
        {"web engine, zero flag", "\x00\x07\x03\x00"s, STARTED, 0, 0, "", "tovrel", {"-f"}, {}},
        {"web engine, flag", "\x00\x07\x03\x01"s, STARTED, 0, 0, "", "tovrel", {"-q"}, {}},
        {"web zq, flag: no Pad option", "\x00\x01\x03\x01"s, STARTED, 0, 0, "", "zq", {"-q"}, {}},
        {"web engine under valgrind", "\x00\x07\x03\x02"s, STARTED, 0, 0, "", "valgrind",
         {"--error-limit=no", "tovrel", "-q"}, {"TOVREL_VALGRIND=yes"}},
        {"classic mode unavailable", "\x6B\x04\x01u\x00\x00"s, REFUSED, 1, 27,
         "security mode unavailable", nullptr, {}, {"TVLSMD=2"}},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        const pid_t launcher = start_indirect("127.0.0.1", c.extra_env);
        write_all(client_, c.request);
        const reply r = read_reply(client_);
        switch (c.outcome) {
            case CLOSED:
                EXPECT_EQ(r.kind, reply::CLOSED);
                break;
            case REFUSED:
                EXPECT_EQ(r.kind, reply::ERROR);
                EXPECT_EQ(r.code, c.code);
                EXPECT_EQ(r.payload, std::string(c.text) + '\0');
                // Four bytes of code, the text and its NUL: "lp" gives 2 + 5 = 7.
                EXPECT_EQ(r.length, static_cast<int>(std::strlen(c.text) + 5));
                // Nothing follows the record: the connection is closed.
                EXPECT_EQ(read_reply(client_).kind, reply::CLOSED);
                break;
            case STARTED: {
                ASSERT_EQ(r.kind, reply::PID);
                // Tracked before any further assertion, so the process is killed even if the row
                // fails.
                track(static_cast<pid_t>(r.pid));
                auto rec = wait_record();
                ASSERT_TRUE(rec);
                EXPECT_EQ(rec->prog, c.program);
                std::vector<std::string> args = c.prefix;
                for (const std::string& a : listener_args()) args.push_back(a);
                EXPECT_EQ(rec->args, args);
                // The process that announced its pid is the one that became the program, even
                // under valgrind's name.
                EXPECT_EQ(rec->values["pid"], std::to_string(r.pid));
                // Web mode makes no check: the account values stay empty.
                EXPECT_EQ(rec->values["HOME"], "");
                EXPECT_EQ(rec->values["USER"], "");
                EXPECT_EQ(rec->values["SHELL"], "");
                break;
            }
        }
        // In indirect mode the service is a separate process, so this is the launcher's own
        // status: 0 once it has handed over.
        EXPECT_EQ(wait_exit(launcher), c.exit_status);
        if (c.code == 27) {
            EXPECT_NE(stderr_text().find("unavailable security mode"), std::string::npos);
        }
        if (c.outcome != STARTED) {
            EXPECT_FALSE(record_written());
        }
        close(client_);
    }
}

// A service program that is not there (the system server is not built): the child has sent its
// pid, then the failed exec goes to the client as the "fork" record and to standard error with
// the program and the system error.
TEST_F(Launcher, AServiceProgramThatCannotStartIsReported) {
    // Service 2: a database table server, a separate product; here not even its stand-in.
    fs::remove(standins_ / "qorcis");
    const pid_t launcher = start_indirect("127.0.0.1");
    write_all(client_, std::string("\x00\x02\x03\x01", 4));
    // Two replies on one connection: the pid, sent before the exec was tried, and then the error
    // record. A client must be ready for the second after a successful first.
    const reply first = read_reply(client_);
    ASSERT_EQ(first.kind, reply::PID);
    const reply r = read_reply(client_);
    EXPECT_EQ(r.kind, reply::ERROR);
    EXPECT_EQ(r.code, static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(r.text(), "fork");
    EXPECT_EQ(wait_exit(launcher), 0);  // the launcher itself handed over
    // The message comes from the child, which may write it after the launcher has ended, so it is
    // waited for.
    EXPECT_TRUE(eventually([&] {
        return stderr_text().find("tvllaunch: cannot start qorcis: " +
                                  std::string(strerror(ENOENT)) + "\n") != std::string::npos;
    })) << stderr_text();
}

TEST_F(Launcher, WebFlagStartsTheFileServerWithQ) {
    const pid_t launcher = start_indirect("127.0.0.1");
    // The length is explicit because the request begins with a NUL.
    write_all(client_, std::string("\x00\x06\x03\x01", 4));
    const reply r = read_reply(client_);
    ASSERT_EQ(r.kind, reply::PID);
    const auto pid = static_cast<pid_t>(r.pid);
    track(pid);
    EXPECT_EQ(wait_exit(launcher), 0);
    // The pid arrives before the exec has completed, so the name and then the arguments are waited
    // for.
    EXPECT_TRUE(eventually([&] { return proc_text(pid, "comm") == "tvlfilesrv\n"; }));
    // Builds the text as /proc gives it: the arguments separated by NULs, with one more NUL after
    // the last.
    std::string expected = "tvlfilesrv";
    for (const std::string& a : std::vector<std::string>{"-q", sock_, sock_, listening_, info_})
        expected += '\0' + a;
    expected += '\0';
    EXPECT_TRUE(eventually([&] { return proc_text(pid, "cmdline") == expected; }))
        << proc_text(pid, "cmdline");
}

TEST_F(Launcher, KerberosRefusedWhenUnavailable) {
    const pid_t launcher = start_indirect("127.0.0.1", {"TVLSMD=1"});
    // Security mode 2, then the client's opening status word: a 3-byte token follows.
    write_all(client_, std::string("\xCF\x00\x00\x04\x00\x00\x00\x00\x03" "abc", 12));
    // This answer is not the usual error record: a status word of 4 bytes, a length of 2 bytes (00
    // 19 = 25) and 25 characters of text without a terminator.
    unsigned char answer[4 + 2 + 25];
    ASSERT_TRUE(read_exact(client_, answer, sizeof answer));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), 6), std::string("\x00\x60\x10\x00\x00\x19", 6));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answer) + 6, 25), "security mode unavailable");
    EXPECT_EQ(wait_exit(launcher), 1);
    EXPECT_NE(stderr_text().find("security mode unavailable"), std::string::npos);
    EXPECT_FALSE(record_written());
}

TEST_F(Launcher, MalformedUserListsGetNoAnswer) {
    using namespace std::string_literals;
    struct row {
        const char* name;
        std::string list;
        const char* stderr_part;
    };
    // The first byte is the size of the whole list. "\x02\x05u" announces two bytes, in which the
    // user claims five characters and has one; in the password row nine are claimed and one is
    // there. Literals are split before "a" because it is a hex digit and would be taken into the
    // escape.
    const row rows[] = {
        {"empty list", "\x00"s, "no bufUsers"},
        {"empty user string", "\x03\x00\x00\x00"s, "no bufUsers"},
        {"user runs past the end", "\x02\x05u"s, "r_busers"},
        {"password runs past the end", "\x06\x01u\x01" "a\x09p"s, "r_busers"},
        {"no password length", "\x04\x01u\x01" "a"s, "r_busers"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        const pid_t launcher = start_indirect("127.0.0.1");
        write_all(client_, "\x6B" + c.list);
        // A malformed list is answered by closing the connection; the reason goes to standard
        // error only.
        EXPECT_EQ(read_reply(client_).kind, reply::CLOSED);
        EXPECT_EQ(wait_exit(launcher), 1);
        EXPECT_NE(stderr_text().find(c.stderr_part), std::string::npos) << stderr_text();
        EXPECT_FALSE(record_written());
        close(client_);
    }
}

// A client that stops part-way through its handshake gets the error record once the deadline
// has passed, and the launcher ends: nothing is started.
TEST_F(Launcher, HandshakeThatDoesNotFinishEndsAtTheDeadline) {
    using namespace std::string_literals;
    struct row {
        const char* name;
        std::string sent;
    };
    // Each row stops at a different read of the handshake. The last announces 0x12 = 18 bytes of
    // list and sends 5.
    const row rows[] = {
        {"nothing", ""},
        {"half of a web request", "\x00\x06"s},
        {"the service byte", "\x6B"s},
        {"part of the user list", "\x6B\x12\x04user"s},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        const pid_t launcher = start_indirect("127.0.0.1", {"TVLLAUNCH_HANDSHAKE_TIMEOUT=1"});
        if (!c.sent.empty()) write_all(client_, c.sent);
        // The client keeps its end open, so the launcher sees silence and not end of data; the
        // record can only come from the deadline.
        const reply r = read_reply(client_);
        ASSERT_EQ(r.kind, reply::ERROR);
        EXPECT_EQ(r.code, static_cast<uint32_t>(ETIMEDOUT));
        EXPECT_EQ(r.payload, std::string("handshake timeout\0", 18));
        EXPECT_EQ(wait_exit(launcher), 1);
        EXPECT_FALSE(record_written());
        close(client_);
    }
}

// The deadline's variable takes a whole number of seconds up to a day; any other value gives
// the default of a minute.
TEST_F(Launcher, HandshakeDeadlineVariable) {
    struct row {
        const char* value;
        const char* seconds;
    };
    // 86400 is 24 * 60 * 60, the largest value taken, and 86401 the first one refused. "3s" shows
    // that a number followed by other text is not read as 3.
    const row rows[] = {{"", "60"},     {"7", "7"},         {"86400", "86400"}, {"86401", "60"},
                        {"0", "60"},    {"-5", "60"},       {"3s", "60"},       {"99999999999", "60"}};
    for (const row& c : rows) {
        SCOPED_TRACE(c.value);
        const pid_t launcher = start_indirect(
            "127.0.0.1", {"TVLLAUNCH_TRACE=512", std::string("TVLLAUNCH_HANDSHAKE_TIMEOUT=") + c.value});
        close(client_);  // the request cannot be read: the launcher ends at once
        EXPECT_EQ(wait_exit(launcher), 1);
        // The trace file's name holds the launcher's pid, so each row reads its own file.
        const fs::path trace =
            root_.tmp() / ("zqdiary_tvllaunch_" + std::to_string(launcher) + "_0.tra");
        // The unit and the line end are part of the text searched for, so the whole number has to
        // match and not just its first digits.
        EXPECT_NE(tvltest::read_file(trace).find(std::string("handshake deadline ") + c.seconds + " s\n"),
                  std::string::npos)
            << tvltest::read_file(trace);
    }
}

TEST_F(Launcher, ProbeServiceNeedsNoCheckFromThisHostOnly) {
    {
        const pid_t launcher = start_indirect("127.0.0.1");
        write_all(client_, "\x6D" + user_list("anyone", "tvlprobe", "x"));
        // 109 is service 9: started without check, switch or option.
        const reply r = read_reply(client_);
        ASSERT_EQ(r.kind, reply::PID);
        track(static_cast<pid_t>(r.pid));
        EXPECT_EQ(wait_exit(launcher), 0);
        auto rec = wait_record();
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->prog, "tvlprobe");
        EXPECT_EQ(rec->args, listener_args());
        // The service keeps the user id of the launcher, here the test's own: no account is taken
        // on.
        EXPECT_EQ(rec->values["uid"], std::to_string(geteuid()));
        EXPECT_EQ(rec->values["HOME"], "");
        close(client_);
    }
    {
        const pid_t launcher = start_indirect("127.0.0.2");
        write_all(client_, "\x6D" + user_list("anyone", "tvlprobe", "x"));
        EXPECT_EQ(read_reply(client_).kind, reply::CLOSED);
        EXPECT_EQ(wait_exit(launcher), 1);
        EXPECT_NE(stderr_text().find("Cauthentify : distant request is rejected"),
                  std::string::npos);
        EXPECT_FALSE(record_written());
    }
}

// ---- indirect mode with a real account, launcher running as root

TEST_F(Account, FileServerRunsUnderTheAccount) {
    const pid_t launcher = start_indirect("127.0.0.1");
    write_all(client_, "\x6A" + user_list(name_, name_, PASSWORD));
    const reply r = read_reply(client_);
    ASSERT_EQ(r.kind, reply::PID);
    const auto pid = static_cast<pid_t>(r.pid);
    track(pid);
    EXPECT_EQ(wait_exit(launcher), 0);
    // Until the exec the process is still the launcher's child, so the name is waited for before
    // its ids are read.
    ASSERT_TRUE(eventually([&] { return proc_text(pid, "comm") == "tvlfilesrv\n"; }));

    // The line holds the real, effective, saved and file system ids. All four must be the
    // account's: a saved id of root would let the server take its rights back.
    EXPECT_EQ(words(status_line(pid, "Uid")), std::vector<std::string>(4, std::to_string(uid_)));
    EXPECT_EQ(words(status_line(pid, "Gid")), std::vector<std::string>(4, std::to_string(gid_)));
    // The account's supplementary group has to be there, and root's group 0 must not have been
    // carried over from the launcher.
    const auto groups = words(status_line(pid, "Groups"));
    EXPECT_NE(std::find(groups.begin(), groups.end(), std::to_string(extra_gid_)), groups.end());
    EXPECT_EQ(std::find(groups.begin(), groups.end(), "0"), groups.end());

    // One socket serves for both directions, so it is passed as request and as answer.
    EXPECT_EQ(ask_environment(client_, client_, "USER"), name_);
    EXPECT_EQ(ask_environment(client_, client_, "HOME"), home_);
    EXPECT_EQ(ask_environment(client_, client_, "SHELL"), "/bin/sh");
}

TEST_F(Account, PasswordForms) {
    // The right password read as a scrambled text is malformed, so it is compared as it is.
    char probe[256];
    // Fails here, and not in a puzzling row below, if PASSWORD is ever changed to one that happens
    // to be a well-formed scrambled text.
    ASSERT_EQ(ZQDecrypt(PASSWORD, ZQ_LAUNCHER_KEY, probe, sizeof probe), -1);
    struct row {
        const char* name;
        std::string user;
        std::string account;
        std::string password;
        bool accepted;
    };
    const std::string unknown = "tvlnone" + std::to_string(getpid());
    // A password that starts with the mark but cannot be unscrambled is compared as typed, mark
    // removed: with PASSWORD after the mark it is accepted, with other text refused.
    const row rows[] = {
        {"plain", name_, name_, PASSWORD, true},
        {"scrambled", name_, name_, scrambled(PASSWORD), true},
        {"malformed scrambled text compared as it is", name_, name_,
         std::string(ZQ_CRYPT_MARK) + PASSWORD, true},
        {"domain prefix in the user string", "DOMAIN\\" + name_, name_, PASSWORD, true},
        {"wrong", name_, name_, "wrong", false},
        {"right password and more", name_, name_, std::string(PASSWORD) + "x", false},
        {"empty", name_, name_, "", false},
        {"scrambled wrong password", name_, name_, scrambled("wrong"), false},
        {"malformed scrambled text", name_, name_, "CRYPT:A#bcdef", false},
        {"the mark alone", name_, name_, "CRYPT:", false},
        {"unknown account", name_, unknown, PASSWORD, false},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        const pid_t launcher = start_indirect("127.0.0.1");
        write_all(client_, "\x6B" + user_list(c.user, c.account, c.password));
        if (c.accepted) {
            const reply r = read_reply(client_);
            ASSERT_EQ(r.kind, reply::PID);
            track(static_cast<pid_t>(r.pid));
            EXPECT_EQ(wait_exit(launcher), 0);
            auto rec = wait_record();
            ASSERT_TRUE(rec);
            EXPECT_EQ(rec->prog, "tovrel");
            std::vector<std::string> args = {"-c"};
            for (const std::string& a : listener_args()) args.push_back(a);
            EXPECT_EQ(rec->args, args);
            EXPECT_EQ(rec->values["uid"], std::to_string(uid_));
            EXPECT_EQ(rec->values["USER"], name_);
            EXPECT_EQ(rec->values["HOME"], home_);
            EXPECT_EQ(rec->values["SHELL"], "/bin/sh");
            EXPECT_EQ(rec->values["KRB_CC_NAME"], "unset");
            // Files of the installation are shared between its accounts.
            EXPECT_EQ(rec->values["umask"], "0000");
        } else {
            // The refusal names the account and the user string exactly as they were sent.
            expect_refused(launcher, label("127.0.0.1", c.account, c.user));
        }
        close(client_);
    }
}

TEST_F(Account, ServiceTypesAfterTheCheck) {
    struct row {
        const char* name;
        char byte;
        std::string password;
        const char* program;  // started, or null
        std::vector<std::string> prefix;
        uint32_t code;        // refusal record otherwise
        std::string text;
        int exit_status;
    };
    // The byte less 100 is the service number. The two rows for 105 fix the order of the steps: a
    // client with a bad password gets the account refusal (code 1) and is not told that the
    // service is unavailable (code 2, "lp").
    const row rows[] = {
        {"101: zq with -b", '\x65', PASSWORD, "zq", {"-b"}, 0, "", 0},
        {"102: qorcis without option", '\x66', PASSWORD, "qorcis", {}, 0, "", 0},
        {"107: engine with -c", '\x6B', PASSWORD, "tovrel", {"-c"}, 0, "", 0},
        {"105 with a good password: lp refused", '\x69', PASSWORD, nullptr, {}, 2, "lp", 1},
        {"105 with a bad password: the check comes first", '\x69', "bad", nullptr, {}, 1,
         label("127.0.0.1", name_, name_), 1},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        const pid_t launcher = start_indirect("127.0.0.1");
        write_all(client_, std::string(1, c.byte) + user_list(name_, name_, c.password));
        const reply r = read_reply(client_);
        if (c.program != nullptr) {
            ASSERT_EQ(r.kind, reply::PID);
            track(static_cast<pid_t>(r.pid));
            auto rec = wait_record();
            ASSERT_TRUE(rec);
            EXPECT_EQ(rec->prog, c.program);
            std::vector<std::string> args = c.prefix;
            // The listener's arguments come after the service's own option, and stand alone for
            // qorcis, which gets none.
            for (const std::string& a : listener_args()) args.push_back(a);
            EXPECT_EQ(rec->args, args);
        } else {
            EXPECT_EQ(r.kind, reply::ERROR);
            EXPECT_EQ(r.code, c.code);
            EXPECT_EQ(r.text(), c.text);
            EXPECT_FALSE(record_written());
        }
        EXPECT_EQ(wait_exit(launcher), c.exit_status);
        close(client_);
    }
}

TEST_F(Account, HostTrustUsesThePeerAddress) {
    struct row {
        const char* name;
        const char* client;     // real peer address
        const char* info_host;  // host named in the client information
        const char* rhosts;     // ~/.rhosts line, or null for none
        bool accepted;
    };
    // The two rows where client and info_host differ decide the matter: trust follows the address
    // of the connection, and a name in the client information neither gains it nor loses it.
    const row rows[] = {
        {"trusted peer", "127.0.0.2", "127.0.0.2", "127.0.0.2", true},
        {"trusted peer under another name", "127.0.0.2", "spoofed.example", "127.0.0.2", true},
        {"no trust file", "127.0.0.2", "127.0.0.2", nullptr, false},
        {"the name claims a trusted host, the peer is not", "127.0.0.1", "127.0.0.2", "127.0.0.2",
         false},
        {"trusted for another remote user", "127.0.0.2", "127.0.0.2", "127.0.0.2 someoneelse", false},
    };
    const fs::path rhosts = fs::path(home_) / ".rhosts";
    const trust_lock lock(LOCK_SH);
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        // Each row starts without the file the row before may have left.
        fs::remove(rhosts);
        if (c.rhosts != nullptr) {
            std::string line = c.rhosts;
            // A line with only a host gets the account's name as remote user; the "someoneelse"
            // line already names one and is kept as it is.
            if (line.find(' ') == std::string::npos) line += " " + name_;
            std::ofstream(rhosts) << line << "\n";
            // Trust files are by custom honoured only when they belong to the account and others
            // cannot write to them, so owner and mode are set to leave the content as the only
            // thing tested.
            ASSERT_EQ(chown(rhosts.c_str(), uid_, gid_), 0);
            fs::permissions(rhosts, fs::perms(0600));
        }
        const pid_t launcher = start_indirect(c.client, {}, std::nullopt, c.info_host);
        // The password is wrong on purpose: only host trust can let the request through.
        write_all(client_, "\x6B" + user_list(name_, name_, "wrong password"));
        if (c.accepted) {
            const reply r = read_reply(client_);
            ASSERT_EQ(r.kind, reply::PID);
            track(static_cast<pid_t>(r.pid));
            EXPECT_EQ(wait_exit(launcher), 0);
            auto rec = wait_record();
            ASSERT_TRUE(rec);
            EXPECT_EQ(rec->values["uid"], std::to_string(uid_));
        } else {
            // The label shows the host named in the client information, not the peer address used
            // for the decision.
            expect_refused(launcher, label(c.info_host, name_, name_));
        }
        close(client_);
    }
}

TEST_F(Account, SystemTrustNeverGrantsTheSuperuser) {
    const fs::path equiv = "/etc/hosts.equiv";
    const std::string marker = "# written by tvllaunch_test\n";
    // Exclusive, because the file written below changes the result of every trust check on this
    // machine.
    const trust_lock lock(LOCK_EX);
    if (fs::exists(equiv)) {
        // Left behind by an interrupted run of this test, or the system's own file.
        if (tvltest::read_file(equiv).rfind(marker, 0) != 0) GTEST_SKIP() << "/etc/hosts.equiv exists";
        fs::remove(equiv);
    }
    std::ofstream(equiv) << marker << "127.0.0.2\n";
    fs::permissions(equiv, fs::perms(0644));
    // A destructor, so that the file also goes when an ASSERT leaves the test early. It is
    // declared after the lock and so runs before the lock is released: no other test gets the lock
    // while the file is there.
    struct remove_at_end {
        fs::path path;
        ~remove_at_end() { fs::remove(path); }
    } const cleanup{equiv};

    // Same-named users of a host of /etc/hosts.equiv are trusted, the superuser never.
    {
        const pid_t launcher = start_indirect("127.0.0.2");
        write_all(client_, "\x6B" + user_list(name_, name_, "wrong password"));
        const reply r = read_reply(client_);
        ASSERT_EQ(r.kind, reply::PID);
        track(static_cast<pid_t>(r.pid));
        EXPECT_EQ(wait_exit(launcher), 0);
        close(client_);
    }
    {
        // Same host, same trust file and equal user names as in the block above; only the account
        // is root.
        const pid_t launcher = start_indirect("127.0.0.2");
        write_all(client_, "\x6B" + user_list("root", "root", "wrong password"));
        expect_refused(launcher, label("127.0.0.2", "root", "root"));
        close(client_);
    }
}

TEST_F(Account, UnusableStoredHashesNeverMatch) {
    struct row {
        const char* stored;
        const char* password;
    };
    // Where stored text and password are equal ("*", "x"), a plain comparison of the two would let
    // the user in. "*0" is a value crypt returns on failure, so a failed hash must not be taken
    // for a match with it.
    const row rows[] = {{"", ""},   {"", "anything"}, {"!", ""},
                        {"*", "*"}, {"*0", "x"},      {"x", "x"},
                        // Method and salt alone: every hash made with them starts with this text.
                        {"$6$abcdefgh$", "anything"}};
    for (const row& c : rows) {
        SCOPED_TRACE(std::string("stored '") + c.stored + "' password '" + c.password + "'");
        // usermod -p stores the text as the hash without hashing it. The single quotes keep the
        // shell from expanding "$" and "*".
        ASSERT_EQ(run_command("usermod -p '" + std::string(c.stored) + "' " + name_), 0);
        const pid_t launcher = start_indirect("127.0.0.1");
        write_all(client_, "\x6B" + user_list(name_, name_, c.password));
        expect_refused(launcher, label("127.0.0.1", name_, name_));
        close(client_);
    }
}

TEST_F(Account, TraceAndErrorsNeverHoldPasswords) {
    const std::string wrong = "Wrong-Secret-77";
    const std::string hidden = scrambled(PASSWORD);
    // Covers accepted and refused passwords, plain and scrambled, since each takes another way
    // through the launcher and could be written out at another point.
    const std::string forms[] = {PASSWORD, hidden, scrambled(wrong), wrong, "CRYPT:A#bcdef"};
    std::string errors;
    for (const std::string& password : forms) {
        SCOPED_TRACE(password);
        // 32767 is 0x7FFF, the fifteen lowest bits all set, so the trace holds far more than with
        // the single bit 512 used above.
        const pid_t launcher = start_indirect("127.0.0.1", {"TVLLAUNCH_TRACE=32767"});
        write_all(client_, "\x6B" + user_list(name_, name_, password));
        const reply r = read_reply(client_);
        // Some of these passwords are accepted, and those servers have to be killed at the end.
        if (r.kind == reply::PID) track(static_cast<pid_t>(r.pid));
        wait_exit(launcher);
        errors += stderr_text();
        close(client_);
    }
    std::string traces;
    for (const auto& entry : fs::recursive_directory_iterator(root_.tmp()))
        if (entry.is_regular_file()) traces += tvltest::read_file(entry.path());
    // Shows that traces were written and do cover the account check; without it the searches below
    // would also pass on empty files.
    ASSERT_NE(traces.find("rconnect luser=" + name_), std::string::npos);
    // The six characters of the mark "CRYPT:" are cut off, so a scrambled password written without
    // its mark is found as well.
    for (const std::string& secret :
         {std::string(PASSWORD), hidden.substr(6), scrambled(wrong).substr(6), wrong,
          std::string("A#bcdef")}) {
        EXPECT_EQ(traces.find(secret), std::string::npos) << secret;
        EXPECT_EQ(errors.find(secret), std::string::npos) << secret;
    }
}

TEST_F(Account, ErrorRecordLayout) {
    // Unknown accounts of chosen lengths make labels of chosen lengths ("127.0.0.1:" is 10).
    struct row {
        size_t account;
        size_t user;
        size_t label;  // characters the label keeps
        int length;    // L
        bool terminated;
    };
    // L counts 4 bytes of code, the label and its NUL: 200 + 5 = 205. One byte can say 255 at
    // most, which leaves 251 for the text, so a label of 250 keeps its NUL and one of 251 or more
    // does not.
    const row rows[] = {
        {100, 89, 200, 205, true},   // 10 + 100 + 1 + 89
        {100, 139, 250, 255, true},  // the longest text that keeps its terminator
        {100, 140, 251, 255, false}, // one more: L stays 255, the text fills it
        {100, 144, 255, 255, false},
        {200, 50, 210, 215, true},   // the user does not fit: the label stops after the account
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.label);
        const std::string account(c.account, 'a');
        const std::string user(c.user, 'u');
        const std::string full = label("127.0.0.1", account, user);
        // In the last row the full label would be 10 + 200 + 1 + 50 = 261 characters. The part
        // from the space on is dropped as a whole, which leaves 210.
        const std::string kept = full.size() <= 255 ? full : full.substr(0, full.rfind(' '));
        // Checks the row's own arithmetic before the launcher is involved.
        ASSERT_EQ(kept.size(), c.label);
        const pid_t launcher = start_indirect("127.0.0.1");
        write_all(client_, "\x6B" + user_list(user, account, "x"));
        const reply r = read_reply(client_);
        ASSERT_EQ(r.kind, reply::ERROR);
        EXPECT_EQ(r.length, c.length);
        EXPECT_EQ(r.code, 1u);
        // A label that fills the record is sent as its first 251 characters.
        EXPECT_EQ(r.payload, c.terminated ? kept + '\0' : kept.substr(0, 251));
        EXPECT_EQ(wait_exit(launcher), 1);
        close(client_);
    }
}

TEST_F(Account, KerberosFailsClosedAsRoot) {
    const pid_t launcher = start_indirect("127.0.0.1");
    write_all(client_, "\xCF");
    const reply r = read_reply(client_);
    EXPECT_EQ(r.kind, reply::ERROR);
    EXPECT_EQ(r.text(), "krbusr");
    // The code is a negative number sent as four bytes, so it is read back as signed before the
    // range is checked.
    EXPECT_GE(static_cast<int32_t>(r.code), -255);
    EXPECT_LT(static_cast<int32_t>(r.code), 0);
    EXPECT_EQ(wait_exit(launcher), 1);
    EXPECT_FALSE(record_written());
}

// ---- launcher not running as root

TEST_F(Account, NonRootLauncherServesOnlyThisHost) {
    struct row {
        const char* name;
        const char* client;
        std::string request;
        bool started;
        std::vector<std::string> prefix;
        std::string refusal_text;
    };
    using namespace std::string_literals;
    // A launcher that is not root cannot change to another account, so the decision is made on the
    // peer address: local requests are started whatever the credentials, distant ones refused. The
    // local Kerberos row sends its status word, a token length of 1 and the token "Z".
    const row rows[] = {
        {"classic, local, any credentials", "127.0.0.1", "\x6B" + user_list("x", "nobody", "bad"),
         true, {"-c"}, ""},
        {"classic, distant", "127.0.0.2", "\x6B" + user_list("x", "nobody", "bad"), false, {},
         "127.0.0.2:nobody x"},
        // Kerberos without the superuser: the peer's token is acknowledged, no -k.
        {"kerberos, local", "127.0.0.1", "\xCF\x00\x00\x04\x00\x00\x00\x00\x01Z"s, true, {"-c"}, ""},
        // Refused before the dialogue: the client's token is never asked for.
        {"kerberos, distant", "127.0.0.2", "\xCF", false, {},
         "127.0.0.2"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        const pid_t launcher = start_indirect(c.client, {}, as_account());
        write_all(client_, c.request);
        // Only this row has a dialogue: the launcher's four-byte word comes before the pid and has
        // to be read first, or read_reply would take it for the pid. Both sides of the comparison
        // are char; against the number 0xCF it would fail where char is signed.
        if (c.request[0] == '\xCF' && c.started) {
            unsigned char complete[4];
            ASSERT_TRUE(read_exact(client_, complete, 4));
            EXPECT_EQ(be32(complete), 0x2000u);
        }
        const reply r = read_reply(client_);
        if (c.started) {
            ASSERT_EQ(r.kind, reply::PID);
            track(static_cast<pid_t>(r.pid));
            EXPECT_EQ(wait_exit(launcher), 0);
            auto rec = wait_record();
            ASSERT_TRUE(rec);
            std::vector<std::string> args = c.prefix;
            for (const std::string& a : listener_args()) args.push_back(a);
            EXPECT_EQ(rec->args, args);
            // The service runs as the launcher's own user, not as the "nobody" named in the
            // request, and no account values are set for it.
            EXPECT_EQ(rec->values["uid"], std::to_string(uid_));
            EXPECT_EQ(rec->values["HOME"], "");
            EXPECT_EQ(rec->values["USER"], "");
            EXPECT_EQ(rec->values["SHELL"], "");
        } else {
            EXPECT_EQ(r.kind, reply::ERROR);
            EXPECT_EQ(r.code, 1u);
            EXPECT_EQ(r.text(), c.refusal_text);
            EXPECT_FALSE(record_written());
            wait_exit(launcher);
        }
        close(client_);
    }
}

}  // namespace
