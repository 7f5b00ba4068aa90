// The UI client stand-in's dialogue: the engine started on two pipes, the start-up lines, the
// request stream read as it comes (frames and the raw data behind some of them), the answers, and
// the session end.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>

#include "support/bytes.h"
#include "support/loopback.h"
#include "support/uiclient.h"
#include "support/wait.h"

namespace tvltest::uic {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds of the raw data behind frames: a window's content, a printer block, a long value.
constexpr uint32_t CONTENT_MAX = 1501;
constexpr uint32_t PRINTER_BLOCK_MAX = 1024;
constexpr uint32_t RAW_BLOCK_MAX = 16u << 20;

std::string hex_of(const unsigned char* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i == 0 ? "%02x" : " %02x", p[i]);
        s += b;
    }
    return s;
}

std::string text_of(const unsigned char* p, size_t n) {
    std::string s;
    char b[8];
    for (size_t i = 0; i < n; ++i) {
        if (p[i] >= 32 && p[i] < 127 && p[i] != '"' && p[i] != '\\') {
            s += static_cast<char>(p[i]);
        } else {
            std::snprintf(b, sizeof b, "\\x%02x", p[i]);
            s += b;
        }
    }
    return s;
}

class Dialogue {
public:
    Dialogue(Config c, int from, int to) : c_(std::move(c)), from_(from), to_(to) {}

    ~Dialogue() {
        close_fd(from_);
        close_fd(to_);
        for (int fd : accepted_) close_fd(fd);
        // The listener program ends once it has started its server.
        for (pid_t pid : listeners_) tvltest::wait_child(pid, c_.timeout_ms);
    }

    Outcome run() {
        if (c_.version < 0 && c_.startup.size() >= 2) c_.version = version_of_line(c_.startup[1]);
        if (c_.read_engine_lines && !engine_lines()) return std::move(o_);
        if (c_.write_startup) start_up();
        if (Rule* first = rule_for(0, 0, -1, nullptr)) send(first->answer);
        while (from_ >= 0 && !o_.end_of_file) {
            if (!parse()) break;
            if (!fill()) break;
        }
        return std::move(o_);
    }

private:
    enum class Unit {
        FRAME, LONG_VALUE, CONTENT, CALL_BLOCK_1, CALL_BLOCK_2, PRINTER, WS_VALUE, WS_RESULTS,
        WS_LOG
    };

    Config c_;
    int from_, to_;
    std::optional<tvltest::LoopbackPort> listener_;  // opened at the first ask
    std::vector<int> accepted_;
    std::vector<pid_t> listeners_;
    Outcome o_;
    Bytes buf_;
    size_t pos_ = 0;
    Unit unit_ = Unit::FRAME;
    bool out_of_step_ = false;
    int idents_ = 0;
    // The printer conversation whose data is being read.
    int printer_op_ = 0;
    int printer_mode_ = 1;
    std::string printer_data_;

    static void close_fd(int& fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }

    void log(const std::string& line) { o_.log.push_back(line); }
    void fault(const std::string& what) {
        o_.faults.push_back(what);
        log("! " + what);
    }
    size_t have() const { return buf_.size() - pos_; }
    const unsigned char* at() const { return buf_.data() + pos_; }

    // Waits for bytes from the engine (accepting and logging client connections meanwhile);
    // false at the end of the stream, on a read error or when nothing came in time.
    bool fill() {
        const auto until = Clock::now() + std::chrono::milliseconds(c_.timeout_ms);
        for (;;) {
            std::vector<pollfd> fds{{from_, POLLIN, 0}};
            if (listener_) fds.push_back({listener_->fd(), POLLIN, 0});
            for (int fd : accepted_) fds.push_back({fd, POLLIN, 0});
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            const int n =
                poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(left.count(), 0)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                o_.timed_out = true;
                fault("nothing from the engine in " + std::to_string(c_.timeout_ms) + " ms");
                return false;
            }
            for (size_t i = 1; i < fds.size(); ++i)
                if (fds[i].revents != 0) connection_event(fds[i].fd);
            if (fds[0].revents == 0) continue;
            unsigned char chunk[4096];
            const ssize_t got = read(from_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                o_.end_of_file = true;
                if (have() > 0) fault("stream ends inside a request: " + hex_of(at(), have()));
                log("eof");
                return false;
            }
            if (pos_ > 0) {
                buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(pos_));
                pos_ = 0;
            }
            buf_.insert(buf_.end(), chunk, chunk + got);
            if (c_.log_reads) log("read " + std::to_string(got));
            return true;
        }
    }

    void connection_event(int fd) {
        if (listener_ && fd == listener_->fd()) {
            const int s = accept(fd, nullptr, nullptr);
            if (s >= 0) {
                accepted_.push_back(s);
                log("connect accepted");
            }
            return;
        }
        unsigned char chunk[512];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            log("connect read [" + hex_of(chunk, static_cast<size_t>(got)) + "]");
            return;
        }
        log("connect closed");
        for (auto it = accepted_.begin(); it != accepted_.end(); ++it) {
            if (*it == fd) {
                close(fd);
                accepted_.erase(it);
                break;
            }
        }
    }

    bool write_all(const Bytes& b) {
        if (to_ < 0) {
            fault("answer not written: the client's pipe is closed");
            return false;
        }
        // The engine may not be reading: a full pipe is waited on with the deadline.
        const int flags = fcntl(to_, F_GETFL);
        if (flags >= 0) fcntl(to_, F_SETFL, flags | O_NONBLOCK);
        size_t done = 0;
        while (done < b.size()) {
            const ssize_t n = write(to_, b.data() + done, b.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                if (tvltest::wait_fd(to_, POLLOUT, c_.timeout_ms)) continue;
                fault("answer not written: the engine read nothing in " +
                      std::to_string(c_.timeout_ms) + " ms");
                return false;
            }
            if (n <= 0) {
                fault("answer not written: " + std::string(std::strerror(errno)));
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    bool engine_lines() {
        std::string line;
        for (int n = 0; n < 8;) {
            while (have() > 0 && n < 8) {
                const char ch = static_cast<char>(buf_[pos_++]);
                if (ch != '\n') {
                    line += ch;
                    continue;
                }
                log("engine-line " + std::to_string(++n) + " " +
                    text_of(reinterpret_cast<const unsigned char*>(line.data()), line.size()));
                line.clear();
            }
            if (n < 8 && !fill()) return false;
        }
        return true;
    }

    void start_up() {
        for (int i = 0; i < c_.lines_to_write && i < STARTUP_LINES; ++i) {
            const std::string line = static_cast<size_t>(i) < c_.startup.size()
                                         ? c_.startup[static_cast<size_t>(i)]
                                         : "";
            Bytes b(line.begin(), line.end());
            b.push_back('\n');
            if (!write_all(b)) return;
        }
        log("startup " + std::to_string(std::min(c_.lines_to_write, STARTUP_LINES)) + " lines");
        // A client that stops early ends the engine's standard input.
        if (c_.lines_to_write < STARTUP_LINES) close_fd(to_);
    }

    // Consumes every whole unit in the buffer; false once the stream is out of step.
    bool parse() {
        while (!out_of_step_) {
            if (!next_unit()) return !out_of_step_;
            if (from_ < 0) return false;
        }
        return false;
    }

    // Reads the next unit when it is whole; false when more bytes are needed or it is refused.
    bool next_unit() {
        switch (unit_) {
            case Unit::FRAME:
                return frame();
            case Unit::PRINTER:
                return printer_unit();
            case Unit::LONG_VALUE:
                return long_value();
            case Unit::CONTENT:
                return counted("content", CONTENT_MAX, Unit::FRAME);
            case Unit::CALL_BLOCK_1:
                return counted("call-descriptors", RAW_BLOCK_MAX, Unit::CALL_BLOCK_2);
            case Unit::CALL_BLOCK_2:
                return counted("call-values", RAW_BLOCK_MAX, Unit::FRAME);
            // The blocks that follow the reply head of a web-service call served: the return
            // value, the results and, from protocol 67, the timing record.
            case Unit::WS_VALUE:
                return reply_block("ws-value", decode_ws_value, Unit::WS_RESULTS);
            case Unit::WS_RESULTS:
                return reply_block(
                    "ws-results",
                    [this](const Bytes& block) { return decode_ws_results(block, c_.version); },
                    c_.version >= 67 ? Unit::WS_LOG : Unit::FRAME);
            case Unit::WS_LOG:
                return reply_block("ws-log", decode_ws_log, Unit::FRAME);
        }
        return false;
    }

    bool frame() {
        if (have() < 3) return false;
        const int window = at()[0];
        const int length = static_cast<int16_t>(at()[1] << 8 | at()[2]);
        if (length < 0) {
            out_of_step_ = true;
            fault("frame length " + std::to_string(length) + " (not a version-1 header)");
            return false;
        }
        // A body that does not start with a UI class is a stream out of step (a version-2
        // header reads as a long version-1 frame): said at once, not after its length.
        if (length > 0 && have() >= 4 && at()[3] != 14 && at()[3] != 17 && at()[3] != 18 &&
            at()[3] != 19) {
            out_of_step_ = true;
            fault("frame body starts with " + std::to_string(at()[3]) + ", not a UI class");
            return false;
        }
        if (have() < 3 + static_cast<size_t>(length)) return false;
        const Bytes body(at() + 3, at() + 3 + length);
        pos_ += 3 + static_cast<size_t>(length);
        const Request r = decode_request(window, body, c_.version);
        log(request_line(r, body));
        if (!r.fault.empty())
            fault(std::to_string(r.cls) + "/" + std::to_string(r.function) + ": " + r.fault);
        if ((r.cls == 14 && (r.function == 21 || r.function == 25))) {
            o_.session_end = true;
            log("session end");
        }
        switch (r.after) {
            case After::LONG_VALUE:
                unit_ = Unit::LONG_VALUE;
                break;
            case After::WINDOW_CONTENT:
                unit_ = Unit::CONTENT;
                break;
            case After::CALL_BLOCKS:
                unit_ = Unit::CALL_BLOCK_1;
                break;
            case After::PRINTER:
                unit_ = Unit::PRINTER;
                printer_op_ = r.function;
                printer_mode_ = r.printer_mode;
                printer_data_.clear();
                break;
            case After::NOTHING:
                // The reply head of a web-service call (19/1): its blocks follow.
                if (r.cls == 19 && r.function == 1) unit_ = Unit::WS_VALUE;
                break;
        }
        answer(r);
        return true;
    }

    // The length n of the block (u32 n and n bytes) at the read position once all of it is in;
    // a length above most puts the reader out of step.
    std::optional<uint32_t> whole_block(const std::string& what, uint32_t most) {
        if (have() < 4) return std::nullopt;
        const uint32_t n = get32(buf_, pos_);
        if (n > most) {
            out_of_step_ = true;
            fault(what + " of " + std::to_string(n) + " bytes, above " + std::to_string(most));
            return std::nullopt;
        }
        if (have() < 4 + size_t{n}) return std::nullopt;
        return n;
    }

    // u32 n and n bytes.
    bool counted(const char* what, uint32_t most, Unit next) {
        const std::optional<uint32_t> n = whole_block(what, most);
        if (!n) return false;
        log(std::string(what) + " n=" + std::to_string(*n) + " \"" + text_of(at() + 4, *n) + "\"");
        pos_ += 4 + *n;
        unit_ = next;
        return true;
    }

    // A block of a call's reply (u32 n and n bytes), decoded by its layout and logged with its
    // bytes; a block that does not hold its layout (decode gives nothing) is a fault.
    bool reply_block(const std::string& what,
                     const std::function<std::string(const Bytes&)>& decode, Unit next) {
        const std::optional<uint32_t> n = whole_block(what, RAW_BLOCK_MAX);
        if (!n) return false;
        const std::string text = decode(Bytes(at() + 4, at() + 4 + *n));
        if (text.empty()) fault(what + " out of its layout: " + hex_of(at(), 4 + *n));
        log(what + " " + text + " [" + hex_of(at(), 4 + *n) + "]");
        pos_ += 4 + *n;
        unit_ = next;
        return true;
    }

    // The 10-byte block (n + 6, type byte, 4, n), then the n bytes.
    bool long_value() {
        if (have() < 10) return false;
        const uint32_t first = get32(buf_, pos_);
        const int type = at()[4];
        const int four = at()[5];
        const uint32_t n = get32(buf_, pos_ + 6);
        if (n > RAW_BLOCK_MAX || first != n + 6 || four != 4) {
            out_of_step_ = true;
            fault("long value block " + hex_of(at(), 10) + " out of its layout");
            return false;
        }
        if (have() < 10 + size_t{n}) return false;
        log("long-value type=" + std::to_string(type + 256) + " n=" + std::to_string(n) + " \"" +
            text_of(at() + 10, n) + "\"");
        pos_ += 10 + n;
        unit_ = Unit::FRAME;
        return true;
    }

    // One printer data block (marker 0, u32 n, bytes; n = 0 the end mark) at Impmio 1, one
    // string (u8 n, bytes) or the end mark at Impmio 0.
    bool printer_unit() {
        if (have() < 1) return false;
        const bool end_mark_at = have() >= 5 && at()[0] == 0 && get32(buf_, pos_ + 1) == 0;
        if (printer_mode_ == 0 && !end_mark_at) {
            if (at()[0] == 0 && have() < 5) return false;
            const size_t n = at()[0];
            if (have() < 1 + n) return false;
            log("printer-line \"" + text_of(at() + 1, n) + "\"");
            printer_data_.append(reinterpret_cast<const char*>(at() + 1), n);
            pos_ += 1 + n;
            // A report status or file sends its request string and reads at once.
            if (printer_op_ == 123 || printer_op_ == 124) {
                unit_ = Unit::FRAME;
                printer_turn();
            }
            return true;
        }
        if (have() < 5) return false;
        if (at()[0] != 0) {
            out_of_step_ = true;
            fault("printer block marker " + std::to_string(at()[0]));
            return false;
        }
        const uint32_t n = get32(buf_, pos_ + 1);
        if (n == 0) {
            pos_ += 5;
            log("printer-end");
            unit_ = Unit::FRAME;
            printer_turn();
            return true;
        }
        if (n > PRINTER_BLOCK_MAX) {
            out_of_step_ = true;
            fault("printer block of " + std::to_string(n) + " bytes");
            return false;
        }
        if (have() < 5 + size_t{n}) return false;
        log("printer-block n=" + std::to_string(n) + " \"" + text_of(at() + 5, n) + "\"");
        printer_data_.append(reinterpret_cast<const char*>(at() + 5), n);
        pos_ += 5 + n;
        return true;
    }

    Rule* rule_for(int cls, int function, int kind, const Request* r) {
        for (Rule& rule : c_.rules) {
            if (rule.used || rule.cls != cls || rule.function != function) continue;
            if (rule.identity) {
                // 14/1 rules name the object kind, printer turns the printer operation.
                const bool kind_rule =
                    (cls == 14 && function == 1) || (cls == 18 && function == -1);
                if (kind_rule ? std::to_string(kind) != *rule.identity &&
                                    std::string(1, static_cast<char>(kind)) != *rule.identity
                              : r == nullptr || !r->has_identity || r->identity != *rule.identity)
                    continue;
            }
            if (!rule.always) rule.used = true;
            return &rule;
        }
        return nullptr;
    }

    // The client's turn in a printer conversation: after the end-of-data mark, or after the
    // request string of a report status or file. The engine then reads: reply lines until an
    // empty one (Impmio 1), the asked value (Askui), or a status and the chunks of the report.
    void printer_turn() {
        if (Rule* rule = rule_for(18, -1, printer_op_, nullptr)) {
            send(rule->answer);
            return;
        }
        std::vector<Item> items(1);
        Bytes& b = items[0].raw;
        if (printer_op_ == 13) {
            b = {0, 0, 0, 0, 0};  // no value, status 0, no data
        } else if (printer_op_ == 123) {
            b = {0, 0, 0, 0, 0, 0};  // status u16, then the end of the chunks
        } else if (printer_op_ == 124) {
            b = {0, 0, 0, 0, 0, 0, 0, 0};  // status u32, then the end of the chunks
        } else if (printer_mode_ == 1) {
            b = {0, 0, 0, 0, 1, '\n'};  // one empty reply line
        } else if (printer_data_.rfind("UIAction=", 0) == 0) {
            b = {0};  // the header's empty reply line as a text acknowledgement
        } else {
            return;  // Report and Send: their count was answered with the request
        }
        send(items);
    }

    void answer(const Request& r) {
        if (Rule* rule = rule_for(r.cls, r.function, r.kind, &r)) {
            send(rule->answer);
            return;
        }
        std::vector<Item> items(1);
        Bytes& b = items[0].raw;
        switch (r.wait) {
            case Wait::NOTHING:
                return;
            case Wait::STATUS_BYTE:
                b = {static_cast<unsigned char>(r.cls == 17 && r.function == 16)};
                break;
            case Wait::IDENT_CHAR:
                b = {static_cast<unsigned char>('a' + idents_++ % 26)};
                break;
            case Wait::PORT:
                items[0].kind = Item::PORT;
                break;
            case Wait::TWO_U16:
                b = {0, 0, 0, 0};
                break;
            case Wait::U16:
                b = {0, 0};
                break;
            case Wait::BLOCKS:
                b = {static_cast<unsigned char>(r.blocks)};
                b.resize(1 + 8 * static_cast<size_t>(r.blocks), 0);
                break;
            case Wait::DATA_ENTRY:
                items[0].kind = Item::ENTRY;
                if (r.kind >= 0) items[0].entry.value = {TypedValue::INTEGER, r.default_answer, {}};
                break;
        }
        send(items);
    }

    void send(const std::vector<Item>& items) {
        Bytes out;
        for (const Item& item : items) {
            switch (item.kind) {
                case Item::RAW:
                    out.insert(out.end(), item.raw.begin(), item.raw.end());
                    break;
                case Item::ENTRY: {
                    const Bytes e = encode_entry(item.entry, c_.version);
                    out.insert(out.end(), e.begin(), e.end());
                    break;
                }
                case Item::CALL: {
                    const Bytes r = encode_call_record(item.call, c_.version);
                    out.insert(out.end(), r.begin(), r.end());
                    break;
                }
                case Item::PORT: {
                    const Bytes port =
                        c_.listener_program.empty() ? own_listener() : started_listener();
                    out.insert(out.end(), port.begin(), port.end());
                    break;
                }
                case Item::CLOSE:
                    if (!out.empty()) log("answer [" + hex_of(out.data(), out.size()) + "]");
                    if (!out.empty()) write_all(out);
                    log("closed");
                    close_fd(to_);
                    close_fd(from_);
                    return;
            }
        }
        log("answer [" + hex_of(out.data(), out.size()) + "]");
        write_all(out);
    }

    // The port notice of the listener program started with "-o R:W": u8 n and n bytes as read
    // from R; a single 0 when it could not be started or said nothing in time.
    Bytes started_listener() {
        int p[2];
        if (pipe(p) != 0) {
            fault("listener pipe: " + std::string(std::strerror(errno)));
            return {0};
        }
        const std::string ends = std::to_string(p[0]) + ":" + std::to_string(p[1]);
        const pid_t pid = fork();
        if (pid == 0) {
            execlp(c_.listener_program.c_str(), c_.listener_program.c_str(), "-o", ends.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(p[1]);
        if (pid < 0) {
            close(p[0]);
            fault("listener not started: " + std::string(std::strerror(errno)));
            return {0};
        }
        listeners_.push_back(pid);
        Bytes notice = tvltest::read_exact(p[0], 1, c_.timeout_ms);
        if (!notice.empty()) {
            const Bytes port = tvltest::read_exact(p[0], notice[0], c_.timeout_ms);
            notice.insert(notice.end(), port.begin(), port.end());
        }
        close(p[0]);
        log("listener notice [" + hex_of(notice.data(), notice.size()) + "]");
        if (notice.size() != 3u) fault("the listener's notice is not a length and a port");
        return notice.empty() ? Bytes{0} : notice;
    }

    // u8 2 and the port of the stand-in's loopback listener, opened at the first ask.
    Bytes own_listener() {
        const int port = listener_port();
        return {2, static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port & 255)};
    }

    // The port of the stand-in's loopback listener; 0 when it fails.
    int listener_port() {
        if (!listener_) {
            listener_.emplace(tvltest::loopback::listening);
            if (listener_->port == 0) {
                fault("loopback listener: " + std::string(std::strerror(listener_->error)));
                listener_.reset();
                return 0;
            }
        }
        return listener_->port;
    }
};

bool glob(const char* p, const char* s) {
    for (; *p != '\0'; ++p, ++s) {
        if (*p == '*') {
            for (const char* t = s;; ++t) {
                if (glob(p + 1, t)) return true;
                if (*t == '\0') return false;
            }
        }
        if (*s != *p) return false;
    }
    return *s == '\0';
}

// The furthest place a match attempt reached: the log line and the golden line compared there.
struct Reach {
    size_t log = 0;
    size_t golden = 0;
};

bool lines_match(const std::vector<std::string>& log, size_t li, const std::vector<std::string>& g,
                 size_t gi, Reach* reach) {
    if (li > reach->log || (li == reach->log && gi > reach->golden)) *reach = {li, gi};
    if (gi == g.size()) return li == log.size();
    if (g[gi] == "...") {
        for (size_t k = li; k <= log.size(); ++k)
            if (lines_match(log, k, g, gi + 1, reach)) return true;
        return false;
    }
    return li < log.size() && glob(g[gi].c_str(), log[li].c_str()) &&
           lines_match(log, li + 1, g, gi + 1, reach);
}

}  // namespace

bool Outcome::met(const Config& c) const {
    return faults.empty() && !timed_out && (!c.expect_end || (session_end && end_of_file));
}

Outcome run_dialogue(Config config, int from_engine, int to_engine) {
    // A closed pipe must give a write error, not end the client.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    Outcome o = Dialogue(std::move(config), from_engine, to_engine).run();
    sigaction(SIGPIPE, &previous, nullptr);
    return o;
}

Engine start_engine(const std::vector<std::string>& argv, const std::string& error_file) {
    int down[2], up[2];  // down: client to engine's standard input; up: engine's output to client
    Engine e;
    if (pipe2(down, O_CLOEXEC) != 0) return e;
    if (pipe2(up, O_CLOEXEC) != 0) {
        close(down[0]);
        close(down[1]);
        return e;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(down[0], 0);
        dup2(up[1], 1);
        if (!error_file.empty()) {
            const int err =
                open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (err >= 0) dup2(err, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::fprintf(stderr, "uiclient: cannot start %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    close(down[0]);
    close(up[1]);
    if (pid < 0) {
        close(down[1]);
        close(up[0]);
        return e;
    }
    return {pid, up[0], down[1]};
}

bool matches_golden(const std::vector<std::string>& log, const std::string& golden,
                    std::string* why) {
    std::vector<std::string> g;
    std::istringstream in(golden);
    for (std::string line; std::getline(in, line);) g.push_back(line);
    Reach reach;
    if (lines_match(log, 0, g, 0, &reach)) return true;
    if (why != nullptr) {
        const std::string wanted =
            reach.golden < g.size()
                ? "golden line " + std::to_string(reach.golden + 1) + " \"" + g[reach.golden] + "\""
                : "the end of the golden lines";
        const std::string seen =
            reach.log < log.size()
                ? "log line " + std::to_string(reach.log + 1) + " \"" + log[reach.log] + "\""
                : "the end of the log";
        *why = wanted + " does not match " + seen;
    }
    return false;
}

}  // namespace tvltest::uic
