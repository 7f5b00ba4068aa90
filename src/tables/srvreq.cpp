/*
 * Builds small requests for a single table server and reads back what each one answers. A body
 * starts with the table type and request code, gets its numbers and texts appended in the order
 * the server expects, and is then sent. Where a reply is due, the status is read first through
 * gt_fst and the result fields follow on the same channel, so the reads must keep that order. Once
 * a step fails, the later reads are skipped and the negative status is returned.
 */
#include "tables/srvreq.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "tables/serall.h"

using tvl::log::GENERAL;

namespace {

// Versions from which the session queries are sent, and request 23 carries its text.
constexpr int SESSION_QUERIES = 13;
constexpr int IDENT_TEXT = 16;
constexpr int UNKNOWN_TYPE = 255;

// A body: the type, the request code, then fields appended.
struct body {
    std::vector<unsigned char> bytes;
    body(int type, int code) : bytes{static_cast<unsigned char>(type), static_cast<unsigned char>(code)} {}
    void u32(uint32_t v) {
        // High byte first: 300 goes out as 0, 0, 1, 44.
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(v >> (24 - 8 * i)));
    }
    void text(const char* t) {
        char field[4 + 2 * ACK_TEXT_SIZE];
        // A null text is sent as an empty string, so the field is still present in the body.
        const int n = reqstr(field, sizeof field, t != nullptr ? t : "");
        bytes.insert(bytes.end(), field, field + n);
    }
    int send(int channel) const {
        return snd_rq(channel, 0, bytes.data(), static_cast<int>(bytes.size()));
    }
    // Sends and reads the status.
    int ask(int channel) const {
        const int st = send(channel);
        // The type is taken back from the first byte because gt_fst needs it to ask for the
        // error's text.
        return st < 0 ? st : gt_fst(channel, bytes[0]);
    }
};

// The u32 that follows a status, or the read's failure.
int read_u32(int channel, uint32_t* v) {
    unsigned char w[4];
    const int st = rl_ack(channel, w, sizeof w);
    if (st < 0) return st;
    *v = uint32_t{w[0]} << 24 | uint32_t{w[1]} << 16 | uint32_t{w[2]} << 8 | w[3];
    return 0;
}

}  // namespace

int set_qorftl(int channel, int type, int value) {
    if (value <= 0) return 0;
    body b(type, 20);
    b.u32(static_cast<uint32_t>(value));
    return b.ask(channel);
}

int open_fil_log(int channel, int type, const char* name) {
    tvl::log::trace(GENERAL, "open_fil_log(%i,%i)", channel, type);
    if (type == UNKNOWN_TYPE) {
        tvl::log::trace(GENERAL, "open_fil_log: Unknown file type");
        return 0;
    }
    body b(type, 14);
    b.text(name);
    // Uses send rather than ask: no status is read for this request, so the result only tells
    // whether it was sent.
    return b.send(channel);
}

int db_nbruser(int channel, int type, const char* text1, const char* text2) {
    if (getProtocolVersion(channel) < SESSION_QUERIES) return 0;
    body b(type, 25);
    b.text(text1);
    b.text(text2);
    int st = b.ask(channel);
    uint32_t count = 0;
    if (st >= 0) st = read_u32(channel, &count);
    if (st < 0) return st;
    // A count that would read as a failure is the server's fault, not a number of users.
    if (count > INT32_MAX) return err_tvl(26, "db_nbruser count %u", count);
    return static_cast<int>(count);
}

int db_is_valid(int channel, int type, int value, const char* text) {
    // The caller can't tell this 0 from a server that finds the value not valid.
    if (getProtocolVersion(channel) < SESSION_QUERIES) return 0;
    body b(type, 24);
    b.u32(static_cast<uint32_t>(value));
    b.text(text);
    int st = b.ask(channel);
    uint32_t valid = 0;
    if (st >= 0) st = read_u32(channel, &valid);
    return st < 0 ? st : valid != 0 ? 1 : 0;
}

int db_get_ident(int channel, int type, char* ident1, char* ident2, char* ident3,
                 const char* text) {
    // Cleared before anything can return, so the caller gets terminated strings even on an old
    // version or an error.
    ident1[0] = ident2[0] = ident3[0] = 0;
    const int version = getProtocolVersion(channel);
    if (version < SESSION_QUERIES) return 0;
    body b(type, 23);
    // Versions 13 to 15 get just the type and the code.
    if (version >= IDENT_TEXT) b.text(text);
    int st = b.ask(channel);
    char both[ACK_TEXT_SIZE] = {};
    if (st >= 0) st = rs_ack(channel, ident1);
    if (st >= 0) st = rs_ack(channel, both);
    if (st >= 0) {
        // The split is at the first tilde: "a~b~c" gives ident2 "a" and ident3 "b~c". The cut must
        // come before the copy to ident2, which would otherwise keep the tilde and the rest.
        char* tilde = strchr(both, '~');
        if (tilde != nullptr) {
            snprintf(ident3, ACK_TEXT_SIZE, "%s", tilde + 1);
            *tilde = 0;
        }
        snprintf(ident2, ACK_TEXT_SIZE, "%s", both);
        // Whatever non-negative value the last read gave is replaced, so success is always 0.
        st = 0;
    }
    tvl::log::trace(GENERAL, "db_get_ident(st=%i) ident1:%s ident2:%s ident3:%s", st, ident1,
                    ident2, ident3);
    return st;
}
