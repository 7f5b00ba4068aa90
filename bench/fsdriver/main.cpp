// File-server benchmark driver, run by bench/fileserver. A client linking the library like the
// engine does: it copies a file through a file server with hf_lbf/hf_ebf, 1020 KiB a call (which
// the file layer sends as several requests in flight), or times start-ups beside a peer. A copy
// reads or writes its local file on a second thread, one chunk apart from the file-layer calls,
// and prints one line that says so.
//
//   bench_fsdriver read <transport> <server file> <local copy>
//   bench_fsdriver write <transport> <local file> <server copy>
//       transport: pipe (tvlfilesrv started on two pipes in direct mode, widened as the file
//       layer widens them), socketpair (the same on a socket pair), or tcp:<port> (the
//       listener's port on 127.0.0.1; its launcher starts the server).
//   bench_fsdriver startup <listener port> <peer port> <count>
//       count pairs, each pair in a new order: a connection through the listener timed from
//       connect to the file server's first reply (the answer to a version request), beside a
//       connection to the peer's port, whose listener starts /bin/true per connection (the
//       first reply is the end of the connection when /bin/true ends); then the file server
//       started on two pipes to its first reply, beside a fork and exec of /bin/true waited for.
//
// The server side needs TVLDIR. Copies are not checked here: the script compares them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codegen/class_generator.h"
#include "comm/channel.h"
#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interchange/register.h"
#include "interp/progctx.h"
#include "tables/zqsm.h"
#include "server/fsclient.h"

namespace {

constexpr int CHANNEL = 1;
// Bytes per hf_lbf/hf_ebf call: four requests in flight of 255 KiB, the largest request the peer
// sftp-server takes, so that both sides can send requests of one size.
constexpr int CHUNK = 4 * 261120;
constexpr unsigned char FILE_SERVICE = 106;  // service byte: file server, security mode 1
const std::string SERVER = std::string(TVL_BIN_DIR) + "/tvlfilesrv";

[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "bench_fsdriver: %s\n", what.c_str());
    exit(1);
}

[[noreturn]] void fail_tvl(const std::string& what, int status) {
    fail(what + " failed with " + std::to_string(status) + " (" + Errmes + ")");
}

// write(2) of all n bytes: an empty text, or why it failed.
std::string write_fully(int fd, const void* data, size_t n) {
    auto p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return std::string("write: ") + strerror(errno);
        p += w;
        n -= static_cast<size_t>(w);
    }
    return "";
}

// read(2) of exactly n bytes, or fewer at end of input, counted in *got: an empty text, or why
// it failed.
std::string read_fully(int fd, void* buffer, size_t n, size_t* got) {
    auto p = static_cast<char*>(buffer);
    *got = 0;
    while (*got < n) {
        const ssize_t r = read(fd, p + *got, n - *got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::string("read: ") + strerror(errno);
        if (r == 0) break;
        *got += static_cast<size_t>(r);
    }
    return "";
}

void write_all(int fd, const void* data, size_t n) {
    if (const std::string why = write_fully(fd, data, n); !why.empty()) fail(why);
}

// Exactly n bytes, or fewer at end of input.
size_t read_full(int fd, void* buffer, size_t n) {
    size_t got = 0;
    if (const std::string why = read_fully(fd, buffer, n, &got); !why.empty()) fail(why);
    return got;
}

int connect_local(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) fail(std::string("socket: ") + strerror(errno));
    const int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        fail("connect to port " + std::to_string(port) + ": " + strerror(errno));
    return s;
}

// The launcher's handshake: the service byte and the user list (user, account, password, each a
// length byte and its text), answered with the server's process id.
void launcher_handshake(int s) {
    const std::string user = "bench";
    std::string list;
    for (int i = 0; i < 3; ++i) list += static_cast<char>(user.size()) + user;
    std::string request(1, static_cast<char>(FILE_SERVICE));
    request += static_cast<char>(list.size());
    request += list;
    write_all(s, request.data(), request.size());
    unsigned char pid[4];
    if (read_full(s, pid, 4) != 4 || (pid[0] & pid[1] & pid[2] & pid[3]) == 0xFF)
        fail("the launcher refused the connection");
}

// The file server on the far end of a channel.
struct Server {
    int out = -1;    // requests
    int in = -1;     // replies
    pid_t pid = -1;  // when started here
};

// In a child before its exec: closes every descriptor above the standard three, in one call, so
// that both sides of a start-up pair do the same work before their exec.
void close_inherited() { close_range(3, ~0U, 0); }

Server start_direct(bool socket_pair) {
    Server s;
    int child_in = -1;
    int child_out = -1;
    if (socket_pair) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) fail("socketpair");
        s.out = s.in = sv[0];
        child_in = child_out = sv[1];
    } else {
        int requests[2];
        int replies[2];
        if (pipe(requests) != 0 || pipe(replies) != 0) fail("pipe");
        widen_pipe(requests[1]);
        widen_pipe(replies[1]);
        s.out = requests[1];
        s.in = replies[0];
        child_in = requests[0];
        child_out = replies[1];
    }
    s.pid = fork();
    if (s.pid < 0) fail("fork");
    if (s.pid == 0) {
        dup2(child_in, 0);
        dup2(child_out, 1);
        close_inherited();
        execl(SERVER.c_str(), SERVER.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(child_in);
    if (child_out != child_in) close(child_out);
    return s;
}

Server start(const std::string& transport) {
    if (transport == "pipe") return start_direct(false);
    if (transport == "socketpair") return start_direct(true);
    if (transport.rfind("tcp:", 0) == 0) {
        Server s;
        s.out = s.in = connect_local(std::atoi(transport.c_str() + 4));
        launcher_handshake(s.out);
        return s;
    }
    fail("unknown transport " + transport);
}

// Channel 1 on the server's descriptors, at the version the server agrees to.
void open_channel(const Server& s) {
    if (ini_malloc(16384) < 0) fail("ini_malloc");
    inicom("");
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "bench");
    if (group == 0) fail("tvg_get");
    const int st = i_tcom(CHANNEL, nullptr, group, COM_PIPE, s.out, s.in, s.out, s.in, 0, nullptr);
    if (st < 0) fail_tvl("i_tcom", st);
    int version = 0;
    if (const int v = hf_version(CHANNEL, &version); v < 0) fail_tvl("hf_version", v);
    setProtocolVersion(CHANNEL, version);
}

// Waits up to 10 seconds for the server's answer to the end of the conversation, so that the
// server never writes it to a closed channel.
void await_end_reply(int in) {
    pollfd p{in, POLLIN, 0};
    unsigned char reply;
    if (poll(&p, 1, 10000) == 1) read_full(in, &reply, 1);
}

void finish(Server& s) {
    hf_cls(CHANNEL);
    await_end_reply(s.in);
    close(s.out);
    if (s.in != s.out) close(s.in);
    if (s.pid > 0) waitpid(s.pid, nullptr, 0);
}

int open_remote(const std::string& path, const char* mode) {
    const int f = hf_ouf(CHANNEL, ("@" + path).c_str(), mode, 1, 0);
    if (f <= 0) fail_tvl("hf_ouf " + path, f);
    return f;
}

// Buffers handed between the thread that calls the file layer and a helper thread that reads or
// writes the local file, so that the local file's reads or writes overlap the transfer, as sftp's
// client overlaps them with its requests in flight. Each file-layer call still returns only when
// the server has answered every request of its chunk.
class relay {
public:
    relay() {
        for (auto& b : buffers_) {
            b.resize(CHUNK);
            free_.push_back(b.data());
        }
    }

    // A free buffer to fill, or null when the other side has failed (failure() says why).
    char* take_free() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !free_.empty() || !failure_.empty(); });
        if (!failure_.empty()) return nullptr;
        char* b = free_.front();
        free_.pop_front();
        return b;
    }
    // A filled buffer of n bytes, 0 for the end of the data.
    void hand_over(char* buffer, size_t n) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            filled_.emplace_back(buffer, n);
        }
        changed_.notify_all();
    }
    // The next filled buffer; {null, 0} when the other side has failed.
    std::pair<char*, size_t> take_filled() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !filled_.empty() || !failure_.empty(); });
        if (!failure_.empty()) return {nullptr, 0};
        const auto f = filled_.front();
        filled_.pop_front();
        return f;
    }
    void give_back(char* buffer) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(buffer);
        }
        changed_.notify_all();
    }
    void fail(const std::string& why) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (failure_.empty()) failure_ = why;
        }
        changed_.notify_all();
    }
    std::string failure() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }

private:
    // Three chunks: one being sent or received, one being read or written locally, one spare
    // that absorbs the two sides' uneven pace.
    std::array<std::vector<char>, 3> buffers_;
    std::deque<char*> free_;
    std::deque<std::pair<char*, size_t>> filled_;
    std::string failure_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Reads the server's file with hf_lbf, one chunk a call; a second thread writes each chunk
// received to the local copy while the next call receives the next one.
void copy_from_server(const std::string& transport, const std::string& from, const std::string& to) {
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) fail(to + ": " + strerror(errno));
    Server s = start(transport);
    open_channel(s);
    const int f = open_remote(from, "r");
    printf("bench_fsdriver read: hf_lbf receives each %d KiB chunk, its call returning when every "
           "request of the chunk is answered; a second thread writes the chunk before it to the "
           "local copy meanwhile\n",
           CHUNK / 1024);
    relay chunks;
    std::thread writer([&] {
        for (;;) {
            const auto [buffer, n] = chunks.take_filled();
            if (buffer == nullptr || n == 0) return;
            if (const std::string why = write_fully(out, buffer, n); !why.empty()) {
                chunks.fail(to + ": " + why);
                return;
            }
            chunks.give_back(buffer);
        }
    });
    for (;;) {
        char* buffer = chunks.take_free();
        if (buffer == nullptr) break;
        const int n = hf_lbf(CHANNEL, f, CHUNK, buffer);
        if (n < 0) fail_tvl("hf_lbf", n);
        chunks.hand_over(buffer, static_cast<size_t>(n));
        if (n == 0) break;
    }
    writer.join();
    if (const std::string why = chunks.failure(); !why.empty()) fail(why);
    if (const int st = hf_fer(CHANNEL, f); st < 0) fail_tvl("hf_fer", st);
    finish(s);
    if (close(out) != 0) fail(to + ": " + strerror(errno));
}

// Writes the local file to the server with hf_ebf, one chunk a call; a second thread reads the
// next chunk of the local file while the call sends the current one.
void copy_to_server(const std::string& transport, const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY);
    if (in < 0) fail(from + ": " + strerror(errno));
    Server s = start(transport);
    open_channel(s);
    const int f = open_remote(to, "w");
    printf("bench_fsdriver write: hf_ebf sends each %d KiB chunk, its call returning when the "
           "server has confirmed every request of the chunk; a second thread reads the next chunk "
           "of the local file meanwhile\n",
           CHUNK / 1024);
    relay chunks;
    std::thread reader([&] {
        for (;;) {
            char* buffer = chunks.take_free();
            if (buffer == nullptr) return;
            size_t n = 0;
            if (const std::string why = read_fully(in, buffer, CHUNK, &n); !why.empty()) {
                chunks.fail(from + ": " + why);
                return;
            }
            chunks.hand_over(buffer, n);
            if (n == 0) return;
        }
    });
    for (;;) {
        const auto [buffer, n] = chunks.take_filled();
        if (buffer == nullptr || n == 0) break;
        if (const int st = hf_ebf(CHANNEL, f, buffer, static_cast<int>(n)); st < 0)
            fail_tvl("hf_ebf", st);
        chunks.give_back(buffer);
    }
    reader.join();
    if (const std::string why = chunks.failure(); !why.empty()) fail(why);
    if (const int st = hf_fer(CHANNEL, f); st < 0) fail_tvl("hf_fer", st);
    finish(s);
    close(in);
}

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// A file-server request frame (header version 1): code, body length, body.
std::string frame(const std::string& body) {
    return std::string(1, '\0') + static_cast<char>(body.size() >> 8) +
           static_cast<char>(body.size() & 255) + body;
}

const std::string VERSION_REQUEST = frame(std::string("\x15\0\0\0\x13", 5));
const std::string END_REQUEST = frame("\x05");

// Connect through the listener to the file server's first reply.
double listener_start(int port) {
    const double t0 = now_ms();
    const int s = connect_local(port);
    launcher_handshake(s);
    write_all(s, VERSION_REQUEST.data(), VERSION_REQUEST.size());
    unsigned char reply[5];
    if (read_full(s, reply, sizeof reply) != sizeof reply || reply[0] != 0) fail("no version reply");
    const double t = now_ms() - t0;
    write_all(s, END_REQUEST.data(), END_REQUEST.size());
    read_full(s, reply, 1);
    close(s);
    return t;
}

// Connect to the peer's listener to the end of the connection, when its /bin/true has ended.
double peer_start(int port) {
    const double t0 = now_ms();
    const int s = connect_local(port);
    char byte;
    ssize_t r;
    while ((r = read(s, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (r != 0 && !(r < 0 && errno == ECONNRESET)) fail("the peer's program answered");
    const double t = now_ms() - t0;
    close(s);
    return t;
}

// The file server started on two pipes, to its first reply.
double pipe_start() {
    const double t0 = now_ms();
    Server s = start_direct(false);
    write_all(s.out, VERSION_REQUEST.data(), VERSION_REQUEST.size());
    unsigned char reply[5];
    if (read_full(s.in, reply, sizeof reply) != sizeof reply || reply[0] != 0)
        fail("no version reply on pipes");
    const double t = now_ms() - t0;
    write_all(s.out, END_REQUEST.data(), END_REQUEST.size());
    await_end_reply(s.in);
    close(s.out);
    close(s.in);
    waitpid(s.pid, nullptr, 0);
    return t;
}

// A fork and exec of /bin/true, its child closing the inherited descriptors as the server's does,
// waited for.
double spawn_start() {
    const double t0 = now_ms();
    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        close_inherited();
        execl("/bin/true", "true", static_cast<char*>(nullptr));
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
    return now_ms() - t0;
}

// count pairs of (ours, peer), the two of each pair in a random order.
void pairs(const char* what, int count, double (*ours)(), double (*peer)()) {
    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < count; ++i) {
        if (std::rand() & 1) {
            a.push_back(ours());
            b.push_back(peer());
        } else {
            b.push_back(peer());
            a.push_back(ours());
        }
    }
    const double ma = median(a);
    const double mb = median(b);
    printf("%s: %d pairs, median ours %.3f ms, peer %.3f ms, ours/peer %.2f\n", what, count, ma, mb,
           ma / mb);
}

int Listener_port = 0;
int Peer_port = 0;

void startup(int count) {
    std::srand(static_cast<unsigned>(getpid()));
    pairs("start-up through the listener (peer: socat starting /bin/true)", count,
          [] { return listener_start(Listener_port); }, [] { return peer_start(Peer_port); });
    pairs("start-up on pipes (peer: fork and exec of /bin/true)", count, pipe_start, spawn_start);
}

[[noreturn]] void usage() {
    fail("usage: bench_fsdriver read|write <pipe|socketpair|tcp:PORT> <from> <to>\n"
         "       bench_fsdriver startup <listener port> <peer port> <count>");
}

}  // namespace

int main(int argc, char** argv) {
    register_engine_layers();
    signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "read") {
        copy_from_server(args[1], args[2], args[3]);
    } else if (args.size() == 4 && args[0] == "write") {
        copy_to_server(args[1], args[2], args[3]);
    } else if (args.size() == 4 && args[0] == "startup") {
        Listener_port = std::atoi(args[1].c_str());
        Peer_port = std::atoi(args[2].c_str());
        startup(std::max(1, std::atoi(args[3].c_str())));
    } else {
        usage();
    }
    return 0;
}
