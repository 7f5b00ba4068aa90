// File-server client requests: request bodies in the file server's encodings, one frame each,
// and the reading of their replies.
#include "server/fsclient.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "comm/automaton.h"
#include "comm/channel.h"
#include "comm/connect.h"
#include "comm/hostslot.h"
#include "comm/request.h"
#include "comm/slot.h"
#include "comm/wire.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"

namespace {

constexpr const char* SOURCE = "src/tvfsrv";
constexpr int STRING_MAX = 255;  // bytes of the first string parameter of a body
constexpr int INCOMPATIBLE_PROTOCOL = 164;

// Operation codes, general (header code 0).
enum : unsigned char {
    OP_INI = 1,
    OP_OUF = 2,
    OP_OUS = 3,
    OP_OUP = 4,
    OP_CLS = 5,
    OP_ERROR_TEXT = 6,
    OP_PRM = 7,
    OP_PAT = 8,
    OP_MAP = 9,
    OP_EFF = 10,
    OP_TIM = 17,
    OP_ATTACH = 18,
    OP_REN = 19,
    OP_ENV = 20,
    OP_VERSION = 21,
    OP_NORM = 22,
    OP_CHK = 23,
    OP_CKO = 24,
    OP_USR = 25,
    OP_COP = 26,
    OP_MOV = 27,
};

// Operation codes on an open file (header code = file number).
enum : unsigned char {
    OP_FER = 1,
    OP_VID = 2,
    OP_TFF = 3,
    OP_POS = 4,
    OP_LBF = 5,
    OP_EBF = 8,
    OP_DPL = 12,
    OP_LCK = 13,
};

// One request body of 256 bytes. A parameter that does not fit whole marks the body as unusable.
struct request {
    unsigned char b[FSCLIENT_BODY] = {};
    int n = 0;
    const char* refused = nullptr;  // the text that did not fit

    explicit request(unsigned char operation) { b[n++] = operation; }

    void byte(int v) {
        wire_out out = wire_writer(b + n, static_cast<size_t>(FSCLIENT_BODY - n));
        if (wire_put_u8(out, static_cast<uint8_t>(v)))
            ++n;
        else if (refused == nullptr)
            refused = "(byte)";
    }
    void u32(uint32_t v) {
        wire_out out = wire_writer(b + n, static_cast<size_t>(FSCLIENT_BODY - n));
        if (wire_put_u32(out, v))
            n += 4;
        else if (refused == nullptr)
            refused = "(long)";
    }
    // A string parameter; the characters the encoder took (bytes 2 and 3) must be all of them.
    void string(const char* text) {
        if (text == nullptr) text = "";
        const int room = std::min(STRING_MAX, FSCLIENT_BODY - n);
        const size_t length = std::strlen(text);
        int size = room >= 5 ? reqstr(reinterpret_cast<char*>(b + n), room, text) : -1;
        if (size > 0 && ((size_t{b[n + 2]} << 8) | b[n + 3]) == length) {
            n += size;
        } else if (refused == nullptr) {
            refused = text;
        }
    }
};

int protocol_error(int line, const char* function) {
    return err_tvl(INCOMPATIBLE_PROTOCOL, "%s:%d.%s", SOURCE, line, function);
}

int too_long(const request& r, const char* function) {
    return err_tvl(26, "%s: parameter too long for a request: %s", function, r.refused);
}

// The status read failed: the transport's error, named after gt_ssq.
int read_failure(int st, int line) {
    return err_tvl(static_cast<int16_t>(-st), "%s:%d.%s", SOURCE, line, "gt_ssq");
}

uint32_t be32(const unsigned char* p) {
    wire_in in = wire_reader(p, 4);
    uint32_t v = 0;
    wire_get_u32(in, &v);
    return v;
}

// Reads one 4-byte big-endian long of the reply.
int read_long(int cid, int32_t* value) {
    unsigned char four[4];
    const int st = rl_ack(cid, four, sizeof four);
    if (st < 0) return read_failure(st, __LINE__);
    *value = static_cast<int32_t>(be32(four));
    return 0;
}

// An error status byte: fetches the server's text with operation 6 and records error
// 256 - status with it (an empty text when that second status is itself an error), followed by
// `note`.
int server_error(int cid, unsigned char status, const std::string& note = "") {
    const int code = 256 - status;
    char text[ACK_TEXT_SIZE] = "";
    const unsigned char body[1] = {OP_ERROR_TEXT};
    unsigned char second = 0xFF;
    if (snd_rq(cid, 0, body, 1) >= 0 && rc_ack(cid, &second) >= 0 && second < 0x80)
        rs_ack(cid, text);
    return err_tvl(static_cast<int16_t>(code), "%s%s", text, note.c_str());
}

// Sends a general or open-file request and reads its status.
int exchange(int cid, int code, const request& r, const char* function) {
    if (r.refused != nullptr) return too_long(r, function);
    const int st = snd_rq(cid, code, r.b, r.n);
    if (st < 0) return st;
    return gt_ssq(cid);
}

// Sends a request whose answer is a status and, when it is not an error, a string into out.
int exchange_text(int cid, const request& r, char* out, const char* function) {
    out[0] = '\0';
    const int st = exchange(cid, 0, r, function);
    if (st < 0) return st;
    const int read = rs_ack(cid, out);
    return read < 0 ? read_failure(read, __LINE__) : st;
}

request two_strings(unsigned char operation, const char* first, const char* second) {
    request r(operation);
    r.string(first);
    r.string(second);
    return r;
}

// ---- block transfers with several requests outstanding

constexpr int IN_FLIGHT_DEFAULT = 4;
constexpr int IN_FLIGHT_MAX = 64;
constexpr int BLOCK_MIN = 64 * 1024;  // a transfer is never cut into blocks smaller than this
constexpr int REPLY_SECONDS_DEFAULT = 600;
constexpr int REPLY_SECONDS_MAX = 86400;

// How a block read or write is cut into requests.
struct blocks {
    int count = 1;      // requests
    int block = 0;      // bytes of each but the last
    int in_flight = 1;  // requests kept outstanding
    int offset(int i) const { return static_cast<int>(int64_t{i} * block); }
    int size(int i, int total) const { return std::min(block, total - offset(i)); }
};

// With one request in flight, today's exchange: one request, or requests of `largest` bytes
// when `cut_alone`. With more, blocks of at least BLOCK_MIN bytes and at most `largest`, cut as
// evenly as the requests in flight allow, so that short transfers keep their single request.
blocks plan_blocks(int total, uint32_t largest, bool cut_alone) {
    blocks plan;
    plan.in_flight = environment::whole_number("TVLFILE_REQUESTS_IN_FLIGHT", IN_FLIGHT_DEFAULT, 1, IN_FLIGHT_MAX);
    int64_t block = largest;
    if (plan.in_flight > 1) {
        const int64_t even = (int64_t{total} + plan.in_flight - 1) / plan.in_flight;
        block = std::min<int64_t>(largest, std::max<int64_t>(BLOCK_MIN, even));
    } else if (!cut_alone) {
        block = std::max(total, 1);
    }
    plan.block = static_cast<int>(block);
    plan.count = total == 0 ? 1 : static_cast<int>((int64_t{total} + block - 1) / block);
    return plan;
}

// The reading side of a transfer with several requests outstanding. The replies carry no request
// number, so a reply that does not fit its request leaves the channel out of step: the channel is
// closed and the error of that reply returned. Every wait for reply bytes has a deadline.
class pipeline {
public:
    pipeline(int cid, const char* function)
        : cid_(cid),
          function_(function),
          seconds_(environment::whole_number("TVLFILE_REPLY_TIMEOUT", REPLY_SECONDS_DEFAULT, 1,
                                              REPLY_SECONDS_MAX)) {}

    // Closes the channel after a failure that left it out of step; returns st.
    int broken(int st) {
        if (cid_ >= 1 && cid_ <= COM_IDS && Com[cid_] != nullptr) release_connection(cid_);
        return st;
    }

    // The status byte of the next reply (an error status included), or a failure.
    int status() {
        unsigned char s = 0;
        const int st = read(&s, 1);
        return st < 0 ? st : s;
    }

    // The next read reply into `into` (dropped when null): its byte count, or a failure.
    // *server receives an error status (then nothing else came), 0 otherwise.
    int block(char* into, int asked, int* server) {
        *server = 0;
        int st = status();
        if (st < 0) return st;
        if (st >= 0x80) {
            *server = st;
            return 0;
        }
        if (st > 0) return broken(err_tvl(26, "%s: unexpected status %d", function_, st));
        unsigned char four[4];
        if ((st = read(four, sizeof four)) < 0) return st;
        const uint32_t n = be32(four);
        if (n > static_cast<uint32_t>(asked))
            return broken(
                err_tvl(26, "%s: the server sent %u bytes for a block of %d", function_, n, asked));
        st = read(into, static_cast<int>(n));
        return st < 0 ? st : static_cast<int>(n);
    }

    // An error reply to a read: the replies already asked for are read and dropped, then the
    // server's text is fetched and the error returned.
    int read_failed(int server, int outstanding, int largest) {
        for (; outstanding > 0; --outstanding) {
            int other = 0;
            const int st = block(nullptr, largest, &other);
            if (st < 0) return st;
        }
        return server_error(cid_, static_cast<unsigned char>(server));
    }

    // An error reply to write block `failing` (from 1) of `count`, `before` bytes preceding it:
    // the blocks sent after it are in the server's hands already and it carries them out. Their
    // statuses are read, and the error's text says how many of them the server wrote, so that
    // the caller knows what the file holds.
    int write_failed(int server, int failing, int count, int64_t before, int outstanding) {
        int written = 0;
        for (int i = 0; i < outstanding; ++i) {
            const int st = status();
            if (st < 0) return st;
            if (st < 0x80) ++written;
        }
        std::string note;
        if (outstanding > 0) {
            note = " (block " + std::to_string(failing) + " of " +
                   std::to_string(count) + " failed after " + std::to_string(before) +
                   " bytes; the server wrote " + std::to_string(written) + " of the " +
                   std::to_string(outstanding) + " blocks sent after it)";
        }
        return server_error(cid_, static_cast<unsigned char>(server), note);
    }

private:
    // Reads n reply bytes into buffer (dropped when null); a failure closes the channel. Bytes
    // the last wait found waiting are read without waiting again.
    int read(void* buffer, int n) {
        auto* into = static_cast<char*>(buffer);
        char scratch[4096];
        while (n > 0) {
            if (waiting_ == 0) {
                int ready = n;
                if (const int st = wait(&ready); st < 0) return broken(st);
                waiting_ = std::max(ready, 1);
            }
            const int piece = std::min({n, waiting_, into != nullptr ? n : int{sizeof scratch}});
            if (const int st = rl_ack(cid_, into != nullptr ? into : scratch, piece); st < 0)
                return broken(read_failure(st, __LINE__));
            if (into != nullptr) into += piece;
            n -= piece;
            waiting_ -= piece;
        }
        return 0;
    }

    // Waits until reply bytes can be read; *ready receives how many wait (at least 1 read may
    // block no longer than that). A memory channel holds its replies already.
    int wait(int* ready) {
        if (cid_ < 1 || cid_ > COM_IDS || Com[cid_] == nullptr)
            return err_tvl(26, "%s: channel %d is closed", function_, cid_);
        const s_com* c = Com[cid_];
        if (c->com_mode == COM_MEMORY) return 0;
        if (const int st = flushreq(cid_); st < 0) return st;
        pollfd p{c->com_ackin, POLLIN, 0};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            const int r = poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
            if (r > 0) break;
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return err_tvl(static_cast<int16_t>(-set_vstat1(errno)), "%s: poll", function_);
            return err_tvl(static_cast<int16_t>(-set_vstat1(ETIMEDOUT)),
                           "%s: no reply from the file server within %d s", function_, seconds_);
        }
        int waiting = 0;
        *ready = ioctl(c->com_ackin, FIONREAD, &waiting) == 0 ? waiting : 1;
        return 0;
    }

    int cid_;
    const char* function_;
    int seconds_;
    int waiting_ = 0;  // reply bytes known to wait on the channel
};

}  // namespace

int gt_ssq(int cid) {
    unsigned char status = 0;
    const int st = rc_ack(cid, &status);
    if (st < 0) return read_failure(st, __LINE__);
    if (status < 0x80) return status;
    return server_error(cid, status);
}

// ---- general operations

int hf_ini(int cid, const char* volume) {
    request r(OP_INI);
    r.string(volume);
    return exchange(cid, 0, r, "hf_ini");
}

int hf_ouf(int cid, const char* path, const char* mode, int check, int lock_flag) {
    const int v = getProtocolVersion(cid);
    // An older server always checks at level 1; a stricter check cannot be asked of it.
    if (v <= 9 && check > 1)
        return err_tvl(27, "hf_ouf: check level %d needs protocol version 10 (%s)", check, path);
    request r(OP_OUF);
    r.string(path);
    r.string(mode);
    if (v > 9) r.byte(check);
    if (v > 16) r.byte(lock_flag);
    return exchange(cid, 0, r, "hf_ouf");
}

int hf_ous(int cid, const char* path, int32_t flags, int32_t creation) {
    request r(OP_OUS);
    r.string(path);
    r.u32(static_cast<uint32_t>(flags));
    r.u32(static_cast<uint32_t>(creation));
    return exchange(cid, 0, r, "hf_ous");
}

int hf_oup(int cid, const char* command, const char* mode) {
    return exchange(cid, 0, two_strings(OP_OUP, command, mode), "hf_oup");
}

int hf_cls(int cid) {
    const unsigned char body[1] = {OP_CLS};
    // No reply is read, so nothing else would send a request left waiting in the buffer.
    if (snd_rq(cid, 0, body, 1) >= 0) flushreq(cid);
    return 0;
}

int hf_prm(int cid, int item, const char* path, int64_t* value, int check) {
    const int v = getProtocolVersion(cid);
    request r(OP_PRM);
    r.byte(item);
    r.string(path);
    if (v > 9) r.byte(check);
    if (r.refused != nullptr) return too_long(r, "hf_prm");
    int st = snd_rq(cid, 0, r.b, r.n);
    if (st < 0) return st;
    // One block: the status, then the value in 4 bytes (signed) or, from version 19, 8 bytes.
    unsigned char block[9] = {};
    const int wide = v >= 19;
    st = rl_ack(cid, block, wide ? 9 : 5);
    if (st < 0) return read_failure(st, __LINE__);
    if (wide) {
        *value = static_cast<int64_t>((uint64_t{be32(block + 1)} << 32) | be32(block + 5));
    } else {
        *value = static_cast<int32_t>(be32(block + 1));
    }
    return block[0] < 0x80 ? block[0] : server_error(cid, block[0]);
}

int hf_pat(int cid, const char* name, char* out) {
    request r(OP_PAT);
    r.string(name);
    return exchange_text(cid, r, out, "hf_pat");
}

int hf_map(int cid, int byte, const char* volume) {
    request r(OP_MAP);
    r.byte(byte);
    r.string(volume);
    return exchange(cid, 0, r, "hf_map");
}

int hf_eff(int cid, const char* path) {
    request r(OP_EFF);
    r.string(path);
    return exchange(cid, 0, r, "hf_eff");
}

int hf_tim(int cid, char* out) { return exchange_text(cid, request(OP_TIM), out, "hf_tim"); }

int hf_attach_debug(int cid, int32_t pid) {
    request r(OP_ATTACH);
    r.u32(static_cast<uint32_t>(pid));
    return exchange(cid, 0, r, "hf_attach_debug");
}

int hf_ren(int cid, const char* from, const char* to) {
    return exchange(cid, 0, two_strings(OP_REN, from, to), "hf_ren");
}

int hf_env(int cid, const char* name, char* out) {
    request r(OP_ENV);
    r.string(name);
    return exchange_text(cid, r, out, "hf_env");
}

int hf_version(int cid, int* version) {
    request r(OP_VERSION);
    r.u32(FSCLIENT_VERSION);
    int st = exchange(cid, 0, r, "hf_version");
    if (st < 0) return st;
    int32_t server = 0;
    st = read_long(cid, &server);
    if (st < 0) return st;
    *version = std::min<int>(server, FSCLIENT_VERSION);
    tvl::log::trace(tvl::log::EXEC_RETURN | tvl::log::TIMING,
                    "hf_version negotiated version with tvlfilesrv:%i", *version);
    return 0;
}

int hf_norm(int cid, const char* path, char* out) {
    out[0] = '\0';
    if (getProtocolVersion(cid) < 9) return protocol_error(__LINE__, "hf_norm");
    request r(OP_NORM);
    r.string(path);
    return exchange_text(cid, r, out, "hf_norm");
}

int hf_chk(int cid, const char* path, const char* mode) {
    if (getProtocolVersion(cid) < 9) return protocol_error(__LINE__, "hf_chk");
    return exchange(cid, 0, two_strings(OP_CHK, path, mode), "hf_chk");
}

int hf_cko(int cid, const char* command) {
    if (getProtocolVersion(cid) < 10) return protocol_error(__LINE__, "hf_cko");
    request r(OP_CKO);
    r.string(command);
    return exchange(cid, 0, r, "hf_cko");
}

int hf_usr(int cid, const char* origin, const char* user) {
    const request r = two_strings(OP_USR, origin, user);
    if (r.refused != nullptr) return too_long(r, "hf_usr");
    if (cid == 0) return serall_fsq(r.b, r.n);
    int st = tvf_vproto_cid(cid);
    if (st < 0) return st;
    if (getProtocolVersion(cid) > 10) {
        st = exchange(cid, 0, r, "hf_usr");
        if (st < 0) return st;
    }
    set_isinit(cid);
    return 0;
}

int hf_cop(int cid, const char* from, const char* to) {
    if (getProtocolVersion(cid) < 18) return protocol_error(__LINE__, "hf_cop");
    return exchange(cid, 0, two_strings(OP_COP, from, to), "hf_cop");
}

int hf_mov(int cid, const char* from, const char* to) {
    if (getProtocolVersion(cid) < 18) return protocol_error(__LINE__, "hf_mov");
    return exchange(cid, 0, two_strings(OP_MOV, from, to), "hf_mov");
}

// ---- open-file operations

int hf_fer(int cid, int file) { return exchange(cid, file, request(OP_FER), "hf_fer"); }

int hf_vid(int cid, int file) { return exchange(cid, file, request(OP_VID), "hf_vid"); }

int hf_tff(int cid, int file) {
    const int st = exchange(cid, file, request(OP_TFF), "hf_tff");
    return st < 0 ? st : 0;
}

int hf_pos(int cid, int file, int* position) {
    const int st = exchange(cid, file, request(OP_POS), "hf_pos");
    if (st < 0) return st;
    int32_t at = 0;
    const int read = read_long(cid, &at);
    if (read < 0) return read;
    *position = at;
    return st;
}

namespace {

// One read request and its reply.
int read_alone(int cid, int file, int count, char* buffer) {
    request r(OP_LBF);
    r.u32(static_cast<uint32_t>(count));
    int st = exchange(cid, file, r, "hf_lbf");
    if (st < 0) return st;
    // Only status 0 is followed by a count; any other would leave the caller's buffer unset.
    if (st > 0) return err_tvl(26, "hf_lbf: unexpected status %d", st);
    unsigned char four[4];
    st = rl_ack(cid, four, sizeof four);
    if (st < 0) return read_failure(st, __LINE__);
    const uint32_t n = be32(four);
    if (n == 0) return 0;
    if (n >= 0x80000000u) return err_tvl(26, "hf_lbf: the server announced %u bytes", n);
    // Never more than the caller's buffer holds: an excess is read off the channel and refused.
    const int kept = static_cast<int>(std::min<uint32_t>(n, static_cast<uint32_t>(count)));
    st = rl_ack(cid, buffer, kept);
    if (st < 0) return read_failure(st, __LINE__);
    if (static_cast<uint32_t>(kept) == n) return kept;
    char scratch[4096];
    for (uint32_t left = n - static_cast<uint32_t>(kept); left > 0;) {
        const int piece = static_cast<int>(std::min<uint32_t>(left, sizeof scratch));
        st = rl_ack(cid, scratch, piece);
        if (st < 0) return read_failure(st, __LINE__);
        left -= static_cast<uint32_t>(piece);
    }
    return err_tvl(26, "hf_lbf: the server sent %u bytes for %d asked", n, count);
}

// Write requests answered one by one, each before the next leaves.
int write_one_by_one(int cid, int file, const char* data, int length, const blocks& plan) {
    int st = 0;
    for (int i = 0; i < plan.count && st >= 0; ++i) {
        const int block = plan.size(i, length);
        request r(OP_EBF);
        r.u32(static_cast<uint32_t>(block));
        // The data bytes follow the frame on the channel, outside its body.
        st = wr_req(cid, file, r.n, r.b);
        if (st >= 0) st = wl_req(cid, data + plan.offset(i), block);
        if (st >= 0) st = req_ex(cid);
        if (st >= 0) st = gt_ssq(cid);
    }
    return st;
}

}  // namespace

int hf_lbf(int cid, int file, int count, char* buffer) {
    count = std::max(count, 0);
    const blocks plan = plan_blocks(count, AFD_CHUNK_MAX, false);
    if (plan.count == 1) return read_alone(cid, file, count, buffer);
    pipeline p(cid, "hf_lbf");
    int sent = 0;
    int received = 0;
    int got = 0;  // bytes in the buffer: the replies in order, each after the one before
    while (received < plan.count) {
        for (; sent < plan.count && sent - received < plan.in_flight; ++sent) {
            request r(OP_LBF);
            r.u32(static_cast<uint32_t>(plan.size(sent, count)));
            if (const int st = wr_req(cid, file, r.n, r.b); st < 0) return p.broken(st);
        }
        if (const int st = req_ex(cid); st < 0) return p.broken(st);
        // A short reply (end of file) leaves the rest of its block unfilled: what later replies
        // bring follows it in the file, so it follows it in the buffer.
        int server = 0;
        const int n = p.block(buffer + got, plan.size(received, count), &server);
        ++received;
        if (n < 0) return n;
        if (server != 0) return p.read_failed(server, sent - received, plan.block);
        got += n;
    }
    return got;
}

int hf_ebf(int cid, int file, const char* data, int length) {
    // A server takes blocks of at most AFD_BLOCK_MAX bytes: a longer write goes as several.
    length = std::max(length, 0);
    const blocks plan = plan_blocks(length, AFD_BLOCK_MAX, true);
    if (plan.in_flight == 1 || plan.count == 1) return write_one_by_one(cid, file, data, length, plan);
    pipeline p(cid, "hf_ebf");
    int sent = 0;
    int received = 0;
    int last = 0;
    while (received < plan.count) {
        for (; sent < plan.count && sent - received < plan.in_flight; ++sent) {
            const int block = plan.size(sent, length);
            request r(OP_EBF);
            r.u32(static_cast<uint32_t>(block));
            int st = wr_req(cid, file, r.n, r.b);
            if (st >= 0) st = wl_req(cid, data + plan.offset(sent), block);
            if (st >= 0) st = req_ex(cid);
            if (st < 0) return p.broken(st);
        }
        last = p.status();
        ++received;
        if (last < 0) return last;
        if (last >= 0x80)
            return p.write_failed(last, received, plan.count, plan.offset(received - 1),
                                  sent - received);
    }
    return last;
}

int hf_dpl(int cid, int file, int origin, int32_t offset) {
    request r(OP_DPL);
    r.byte(origin);
    r.u32(static_cast<uint32_t>(offset));
    return exchange(cid, file, r, "hf_dpl");
}

int hf_lck(int cid, int file, int command, int32_t offset, int32_t length) {
    request r(OP_LCK);
    r.byte(command);
    r.u32(static_cast<uint32_t>(offset));
    r.u32(static_cast<uint32_t>(length));
    return exchange(cid, file, r, "hf_lck");
}

// ---- every file-server channel

int serall_fsq(const unsigned char* body, int length) {
    for (int id = 1; id <= COM_IDS; ++id) {
        const s_com* c = Com[id];
        if (c == nullptr) continue;
        uint32_t word = 0;
        std::memcpy(&word, c->com_abv.b, sizeof word);
        if (word == 0xFFFFFFFFu || (word & 0xFF) != SERVICE_FILE) continue;
        int st = tvf_vproto_cid(id);
        if (st < 0) return st;
        if (getProtocolVersion(id) > 10) {
            st = snd_rq(id, 0, body, length);
            if (st >= 0) st = gt_ssq(id);
            if (st < 0) return st;
        }
        set_isinit(id);
    }
    return 0;
}

// ---- channel upkeep for the file layer

int existing_connection(const char* host) {
    int slot = -1;
    for (int i = 2; i < HOST_SLOTS && slot < 0; ++i)
        if (Alnhst[i] >= 0 && Alhost[i][0] != '\0' && strncmp(Alhost[i], host, HOST_NAME_SIZE) == 0)
            slot = Alnhst[i];
    if (slot < 0) return 0;
    s_abv key;
    comabv(SERVICE_FILE, slot, &key);
    const int id = slotGet(Combsl, &key);
    return id > 0 && id <= COM_IDS && Com[id] != nullptr && slotIf(Combsl, id) != 0 ? id : 0;
}

int release_connection(int cid) {
    hf_cls(cid);
    const s_com* c = Com[cid];
    const uint32_t group = c->com_grp;
    const int input = c->com_ackin;
    const int output = c->com_reqout;
    if (c->com_mode != COM_MEMORY) {
        clocms(cid);
        if (input != output) close(input);
    } else {
        for (int d : {input, output})
            if (d >= 0 && d < IOCBUF_COUNT) Iocbuf[d] = nullptr;
    }
    slotFree(Combsl, cid);
    tvg_free(group);
    return 0;
}
