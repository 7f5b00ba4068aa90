// SQL on the table servers: the SQL text after a request, the analysis (request 16) and
// execution (13) of a statement, the text of the last statement a Read or For ran (37) and its
// trace.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/request.h"
#include "comm/varaccess.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "store/grctx.h"
#include "tables/serall.h"
#include "tables/tblcli.h"
#include "tables/tblwire.h"
#include "values/result.h"

using namespace tblcli;

namespace {

// UTF-16 units of one piece of SQL text.
constexpr size_t PIECE_UNITS = 255;
// Longest SQL text a reply may announce.
constexpr uint32_t SQL_TEXT_MAX = 1u << 20;

// Cuts the text into pieces of at most PIECE_UNITS units.
void cut(const std::u16string& text, std::vector<std::u16string>& pieces) {
    // A text of 600 units gives pieces of 255, 255 and 90; an empty text adds no piece. Pieces are
    // appended, which lets sendSqlQuery collect the cuts of several values in one list.
    for (size_t at = 0; at < text.size(); at += PIECE_UNITS)
        pieces.push_back(text.substr(at, PIECE_UNITS));
}

// Writes the piece count and each piece in request-string form as raw writes.
int send_pieces(int channel, const std::vector<std::u16string>& pieces) {
    // The count travels in two bytes, high byte first, so 65535 pieces is the limit. The check
    // comes before the first write, so a refused list is not left half sent.
    if (pieces.size() > 0xFFFF) return fault(26, __LINE__, "sendSqlQuery");
    const unsigned char count[2] = {static_cast<unsigned char>(pieces.size() >> 8),
                                    static_cast<unsigned char>(pieces.size())};
    int st = wl_req(channel, count, sizeof count);
    // A piece of 255 units takes at most 765 UTF-8 bytes.
    char piece[4 + 3 * PIECE_UNITS + 4];
    for (size_t i = 0; i < pieces.size() && st >= 0; ++i) {
        const int n = reqstu(piece, sizeof piece, pieces[i].c_str());
        st = wl_req(channel, piece, n);
    }
    return st;
}

// A null text counts as empty: the two count bytes still go out, holding 0, with no piece behind
// them.
int send_text(int channel, const char16_t* text) {
    std::vector<std::u16string> pieces;
    cut(text != nullptr ? std::u16string(text) : std::u16string(), pieces);
    return send_pieces(channel, pieces);
}

// Reads and drops n reply bytes.
int drain(int channel, uint32_t n) {
    unsigned char sink[4096];
    // Dropping 10000 bytes takes reads of 4096, 4096 and 1808; with n = 0 nothing is read.
    for (uint32_t left = n; left > 0;) {
        const uint32_t step = std::min<uint32_t>(left, sizeof sink);
        const int st = rl_ack(channel, sink, static_cast<int>(step));
        if (st < 0) return st;
        left -= step;
    }
    return 0;
}

}  // namespace

// Gathers the whole text first, from the elements sql_first to sql_last of a variable or else from
// sql_text, and writes to the channel once that has succeeded, so a value that cannot be read
// leaves the channel untouched. The request before the text and the status after it are the
// caller's part of the exchange.
int sendSqlQuery(s_cdf* descriptor) {
    std::vector<std::u16string> pieces;
    int st = 0;
    try {
        if (descriptor->sql_variable != nullptr) {
            for (int e = descriptor->sql_first; e <= descriptor->sql_last && st >= 0; ++e) {
                tvl::result value{};
                const int16_t index = static_cast<int16_t>(e);
                st = get_value(descriptor->sql_variable, &index, 1, reinterpret_cast<res_u*>(&value));
                // Each element is cut by itself, so the end of an element also ends a piece:
                // elements of 300 and 10 units give pieces of 255, 45 and 10.
                if (st >= 0) cut(resultToU16string(reinterpret_cast<res_u*>(&value)), pieces);
                value.releaseGroup();
            }
        } else {
            cut(descriptor->sql_text != nullptr ? std::u16string(descriptor->sql_text) : u"", pieces);
        }
    } catch (const std::bad_alloc&) {
        return err_tvl(31, "sendSqlQuery");
    }
    return st < 0 ? st : send_pieces(descriptor->server, pieces);
}

// Returns the number of 16-bit values in the reply, or a negative error with *values left null.
// The list is allocated in the caller's group and belongs to it.
int anasql(int channel, uint32_t group, int type, const char16_t* text, uint16_t** values) {
    *values = nullptr;
    const unsigned char request[2] = {static_cast<unsigned char>(type), 16};
    int st = wr_req(channel, 0, sizeof request, request);
    if (st >= 0) st = send_text(channel, text);
    if (st >= 0) st = gt_fst(channel, type);
    if (st < 0) return st;
    unsigned char head[2];
    if ((st = rl_ack(channel, head, sizeof head)) < 0) return st;
    const int n = head[0] << 8 | head[1];
    std::vector<unsigned char> raw(static_cast<size_t>(2 * n));
    if ((st = rl_ack(channel, raw.data(), 2 * n)) < 0) return st;
    // The two extra bytes keep the size above zero, so a reply of no values still gives a list
    // pointer that is not null.
    auto* list = static_cast<uint16_t*>(tvg_malloc(group, static_cast<size_t>(2 * n + 2)));
    if (list == nullptr) return Vstat1 != 0 ? -std::abs(Vstat1) : -31;
    // The values arrive high byte first: the bytes 1 and 2 become 258 whatever the byte order of
    // the host.
    for (int i = 0; i < n; ++i)
        list[i] = static_cast<uint16_t>(raw[2 * i] << 8 | raw[2 * i + 1]);
    *values = list;
    return n;
}

int sqlexe(int channel, int type, const char16_t* text, int32_t* rows) {
    *rows = 0;
    const unsigned char request[2] = {static_cast<unsigned char>(type), 13};
    int st = wr_req(channel, 0, sizeof request, request);
    if (st >= 0) st = send_text(channel, text);
    if (st >= 0) st = gt_fst(channel, type);
    if (st < 0) return st;
    // Below protocol 7 no row count is read, so *rows stays 0 after a success and does not tell
    // how many rows the statement touched.
    if (getProtocolVersion(channel) < 7) return 0;
    uint32_t count = 0;
    if ((st = read_u32(channel, &count)) < 0) return st;
    *rows = static_cast<int32_t>(count);
    return 0;
}

// A result that is not negative does not promise a text: *text stays null below protocol 9 and
// when the server announces 0 bytes, so callers must test the pointer. It is set once the whole
// text has been read and terminated.
int fsr_lsq(int slot, uint32_t group, int kind, char** text, uint32_t* last, uint32_t* total) {
    *text = nullptr;
    *last = 0;
    *total = 0;
    s_cdf* d = nullptr;
    int st = live(slot, "fsr_lsq", &d);
    if (st < 0) return st;
    if (version(d) < 9) return 0;
    body request(d->table_type, 37);
    const bool fits = wire_put_u32(request.out, static_cast<uint32_t>(kind));
    const int status = ask(d, table_number(d->base_slot), request, fits, "fsr_lsq");
    if (status < 0) return status;
    uint32_t n = 0;
    if ((st = read_u32(d->server, last)) < 0 || (st = read_u32(d->server, total)) < 0 ||
        (st = read_u32(d->server, &n)) < 0)
        return st;
    if (n == 0) return status;
    // Past 2^31 bytes no reply can be drained in sensible time: the conversation ends.
    if (n >= 0x80000000u) {
        char cause[128];
        std::snprintf(cause, sizeof cause,
                      "fsr_lsq: a statement text of %u bytes, the server's replies cannot be read on", n);
        return channel_lost("fsr_lsq", cause);
    }
    // A longer text cannot be a statement: it is read and dropped, so that the next reply is
    // read where the server put it.
    if (n > SQL_TEXT_MAX) {
        // The error is recorded before draining; its code is returned unless the drain itself
        // fails, which matters more because the channel is then out of step.
        const int refused = fault(26, __LINE__, "fsr_lsq");
        st = drain(d->server, n);
        return st < 0 ? st : refused;
    }
    auto* buffer = static_cast<char*>(tvg_malloc(group, n + 1));
    if (buffer == nullptr) {
        st = Vstat1 != 0 ? -std::abs(Vstat1) : -31;
        // Even without memory for the text its bytes must leave the channel, or the next reply
        // would be read from the middle of this one.
        drain(d->server, n);
        return st;
    }
    if ((st = rl_ack(d->server, buffer, static_cast<int>(n))) < 0) return st;
    buffer[n] = 0;
    *text = buffer;
    return status;
}

int log_write_sql(const grctx* program, int node, int slot, int is_for, int32_t tick,
                  int32_t end_tick) {
    int line = 0;
    int column = 0;
    posnod(program, node, &line, &column);
    tvl::log::trace(tvl::log::SQL, "Execution SQL on %s clause in %s at line %d, tick : %d",
                    is_for != 0 ? "For" : "Read", program != nullptr ? program->gr_name : "", line,
                    tick);
    // The group exists just for this trace: fsr_lsq allocates the text in it, and the one tvg_free
    // below releases it on both branches.
    const uint32_t group = tvg_get(nullptr, nullptr, 6, "Log write sql");
    if (group == 0) return err_tvl(31, "log_write_sql");
    char* text = nullptr;
    uint32_t last = 0;
    uint32_t total = 0;
    const int st = fsr_lsq(slot, group, is_for != 0 ? 1 : 0, &text, &last, &total);
    if (text != nullptr) {
        // Line feeds become spaces so that they do not split the statement over several lines of
        // the trace.
        std::replace(text, text + std::strlen(text), '\n', ' ');
        tvl::log::trace(tvl::log::SQL, "%s", text);
        tvl::log::trace(tvl::log::SQL, "Query end, tick : %d", end_tick);
    } else {
        tvl::log::trace(tvl::log::SQL, "Query : not available");
    }
    tvg_free(group);
    return st;
}
