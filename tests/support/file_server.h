// The built file server (tvlfilesrv) as a real process on two pipes, in an installation root of
// the test's, and the requests a file-server peer sends it: frames, status bytes and the few
// replies the tests read.
//
// Header only: the path of the built programs (TVL_BIN_DIR) is known to the test programs.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/bytes.h"

namespace tvltest {

namespace detail {

inline void write_all(int fd, const Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = ::write(fd, b.data() + done, b.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace detail

// Request frame, header version 1: code, 16-bit body length, body.
inline Bytes request_frame(int code, const Bytes& body) {
    const int n = static_cast<int>(body.size());
    return bytes({code, n >> 8, n & 255}) + body;
}

// A status byte as a number: a value below 0x80 as it is, an error as minus its code.
inline int status_of(unsigned char byte) { return byte < 0x80 ? byte : byte - 256; }

class FileServer {
public:
    // Starts tvlfilesrv with TVLDIR at root and the environment additions (NAME=value), its
    // standard error in root/filesrv.err, and agrees protocol version 19 with it.
    explicit FileServer(const std::filesystem::path& root, const std::vector<std::string>& env = {});
    // Closes the server's input and waits for its end (killed if it stays).
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    // True once the server answered the version request.
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

    // One frame, and the bytes that follow it (the data of a write).
    void send(int code, const Bytes& body);
    void send_data(const Bytes& data);
    // Exactly n reply bytes, fewer when the server ends or stays silent for 10 seconds.
    Bytes reply(size_t n);
    // The status of one operation: code 0 for the general operations, a file number for the
    // operations on an open file.
    int status(int code, const Bytes& body);
    // A reply string: its length byte, then its text.
    std::string reply_string();
    // The error text the peer fetches with operation 6.
    std::string error_text();

    // ---- the operations the tests use; statuses as status() gives them
    int open(const std::string& path, const std::string& mode, int check = 1, int lock = 0);
    int open_flags(const std::string& path, int flags, int creation);
    int pipe(const std::string& command, const std::string& mode);
    // Reads up to count bytes of an open file; the status, the bytes into *data.
    int read(int file, int count, std::string* data);
    int close(int file);

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    bool ready_ = false;
};

// ---- definitions

inline FileServer::FileServer(const std::filesystem::path& root, const std::vector<std::string>& env) {
    int requests[2];
    int replies[2];
    if (::pipe2(requests, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0) return;
    const std::string err = (root / "filesrv.err").string();
    pid_ = fork();
    if (pid_ == 0) {
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(requests[0], 0);
        dup2(replies[1], 1);
        if (e >= 0) dup2(e, 2);
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        setenv("TVLDIR", root.c_str(), 1);
        for (const std::string& v : env) putenv(strdup(v.c_str()));
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s < 32; ++s)
            if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
        const std::string server = std::string(TVL_BIN_DIR) + "/tvlfilesrv";
        execl(server.c_str(), server.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(requests[0]);
    ::close(replies[1]);
    to_ = requests[1];
    from_ = replies[0];
    send(0, bytes({0x15}) + be32(19));
    ready_ = hex(reply(5)) == hex(bytes({0, 0, 0, 0, 19}));
}

inline FileServer::~FileServer() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ <= 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

inline void FileServer::send(int code, const Bytes& body) { detail::write_all(to_, request_frame(code, body)); }

inline void FileServer::send_data(const Bytes& data) { detail::write_all(to_, data); }

inline Bytes FileServer::reply(size_t n) { return read_exact(from_, n); }

inline int FileServer::status(int code, const Bytes& body) {
    send(code, body);
    const Bytes b = reply(1);
    return b.size() == 1 ? status_of(b[0]) : -1000;
}

inline std::string FileServer::reply_string() {
    const Bytes length = reply(1);
    if (length.size() != 1) return "<none>";
    const Bytes text = reply(length[0]);
    return std::string(text.begin(), text.end());
}

inline std::string FileServer::error_text() {
    if (status(0, bytes({6})) != 0) return "<error>";
    return reply_string();
}

inline int FileServer::open(const std::string& path, const std::string& mode, int check, int lock) {
    return status(0, bytes({2}) + str(path) + str(mode) + bytes({check, lock}));
}

inline int FileServer::open_flags(const std::string& path, int flags, int creation) {
    return status(0, bytes({3}) + str(path) + be32(static_cast<uint32_t>(flags)) +
                         be32(static_cast<uint32_t>(creation)));
}

inline int FileServer::pipe(const std::string& command, const std::string& mode) {
    return status(0, bytes({4}) + str(command) + str(mode));
}

inline int FileServer::read(int file, int count, std::string* data) {
    const int st = status(file, bytes({5}) + be32(static_cast<uint32_t>(count)));
    data->clear();
    if (st != 0) return st;
    const Bytes n = reply(4);
    if (n.size() != 4) return -1000;
    const size_t length = static_cast<size_t>(n[0]) << 24 | static_cast<size_t>(n[1]) << 16 |
                          static_cast<size_t>(n[2]) << 8 | n[3];
    const Bytes got = reply(length);
    data->assign(got.begin(), got.end());
    return st;
}

inline int FileServer::close(int file) { return status(file, bytes({1})); }

}  // namespace tvltest
