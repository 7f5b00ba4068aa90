/*
 * Answers UI requests where no user can: handlers read off what a request carries and write back a
 * neutral or table-driven answer. Two tables map slot numbers to handlers; Dumtfn is constant and
 * passed on by dumist, while Optvllistentfn holds nulls until init_optvllistentfn fills it.
 * Handlers that swallow data read it before they answer, so that the dialogue stays in step.
 * Remote errors are collected by register_error.
 */
#include "ui/peerui.h"

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "tables/seqio.h"
#include "ui/tercom.h"
#include "values/layout.h"
#include "values/result.h"

std::array<afd_fn, UI_HANDLER_SLOTS> Optvllistentfn = {};

namespace {

constexpr tvl::log::channel TRACE = tvl::log::SERVER;
constexpr int BLOCK_READ = 1501;

std::span<const unsigned char> bytes_of(const void* data, size_t n) {
    return {static_cast<const unsigned char*>(data), n};
}

// The neutral answer: the typed value record of Integer v, then 00, 00 02, 04 01.
std::vector<unsigned char> neutral_answer(int v) {
    tvl::result value{};
    value.type = TYP_INTEGER;
    value.int_val = v;
    unsigned char record[32];
    // A size of 0 or less adds no record, so the answer then consists of the five closing bytes
    // alone.
    const int size = rs2akp(record, sizeof record, reinterpret_cast<res_u*>(&value), 0);
    std::vector<unsigned char> out(record, record + (size > 0 ? size : 0));
    for (unsigned char b : {0x00, 0x00, 0x02, 0x04, 0x01}) out.push_back(b);
    return out;
}

constexpr unsigned char END_OF_DIALOGUE[7] = {0, 0, 0, 0, 0x02, 0x04, 0x07};

// Appends the bytes to the sequential channel bound to cid and flushes it.
int write_sequential(int cid, const unsigned char* data, size_t n) {
    const char* name = get_abv_by_cid(cid);
    if (name == nullptr) return err_tvl(26, "get_abv_by_cid(%d)", cid);
    int rc = eb_ioa(name, data, static_cast<int>(n));
    if (rc >= 0) rc = sk_ioa(name, 0, 1);
    return rc;
}

// A positive status from the write becomes 0. The text in failure is a trace format that takes one
// int.
int answer_sequential(int cid, const std::vector<unsigned char>& answer, const char* failure) {
    const int rc = write_sequential(cid, answer.data(), answer.size());
    if (rc < 0) {
        tvl::log::trace(TRACE, failure, rc);
        return rc;
    }
    tvl::log::trace(TRACE, "Segment written : ");
    tvl::log::dump(TRACE, answer);
    return 0;
}

// Reads data blocks until a read gives 0 or less; each block goes to keep.
template <typename Keep>
void read_blocks(Keep keep) {
    // The reason for stopping is not returned, so callers send their answer whether the data
    // ended, a read failed or a marker came in its place.
    unsigned char block[BLOCK_READ];
    for (;;) {
        uint32_t length = 0;
        const int n = rb_ack_length(Iak, block, sizeof block, &length);
        if (n <= 0) return;
        // A positive marker byte announces no data: the block holds nothing new.
        if (static_cast<uint32_t>(n) != length) {
            err_tvl(26, "%s:%d.%s", "src/peerui", __LINE__, "read_blocks");
            return;
        }
        keep(block, n);
    }
}

bool traced() { return tvl::log::enabled(TRACE); }

}  // namespace

// Kinds outside 1 to 5 give 5, so row 0 only lets the kind index the table directly. Variant 2
// selects column 0, variant 3 column 1, other values column 2: kind 3 with variant 3 reads row {3,
// 1, 4} and gives 1.
int obox_answer(int kind, int variant) {
    static constexpr int BY_KIND[6][3] = {
        {5, 5, 5}, {1, 5, 5}, {3, 4, 4}, {3, 1, 4}, {1, 1, 1}, {0, 2, 0}};
    if (kind < 1 || kind > 5) return 5;
    const int column = variant == 2 ? 0 : variant == 3 ? 1 : 2;
    return BY_KIND[kind][column];
}

// The other dum handlers call this first and drop its status, so the request is dealt with before
// they answer.
int dumfnc(int, int) {
    flshrq();
    return vd_req(Iak);
}

int dumack(int nob, int event) {
    dumfnc(nob, event);
    return 1;
}

// Writes on Iak, part by part, what neutral_answer(0) builds in memory: the Integer 0, then 0, 00
// 02 and 04 01 in that order.
int duminp(int nob, int event) {
    dumfnc(nob, event);
    tvl::result zero{};
    zero.type = TYP_INTEGER;
    // Only the last write's status counts: the client reads the answer as a whole.
    wv_ack(Iak, reinterpret_cast<res_u*>(&zero));
    wc_ack(Iak, 0);
    const unsigned char tail1[2] = {0x00, 0x02};
    wl_ack(Iak, tail1, sizeof tail1);
    const unsigned char tail2[2] = {0x04, 0x01};
    return wl_ack(Iak, tail2, sizeof tail2);
}

int dumslf(int nob, int event) {
    dumfnc(nob, event);
    read_blocks([](const unsigned char*, int) {});
    wb_ack(Iak, nullptr, 0);
    return 0;
}

int optvllistenfnc(int, int) { return 0; }
int optvllistenack(int, int) { return 1; }

int optvllistenslf(int, int) {
    read_blocks([](const unsigned char* block, int n) {
        tvl::log::trace(TRACE, "read on socket");
        if (traced()) tvl::log::dump(TRACE, bytes_of(block, static_cast<size_t>(std::min(n, BLOCK_READ))));
    });
    wb_ack(Iak, nullptr, 0);
    return 0;
}

int optvllistenslf2(int, int) {
    std::vector<unsigned char> kept;
    unsigned char block[BLOCK_READ];
    for (;;) {
        // Notes whether an error was already pending, so that dropping an overlong block clears
        // only the error this read raised and not an earlier one.
        const bool clean = Errtvl == 0;
        uint32_t length = 0;
        const int n = rb_ack_length(Iak, block, sizeof block, &length);
        if (n == -50 && length > sizeof block) {
            // Longer than the read area: it was read to its end; drop it and read on, so that
            // the peer's later blocks stay in step.
            if (clean) raz_err();
            tvl::log::trace(TRACE, "block of %u bytes dropped", length);
            continue;
        }
        if (n <= 0) break;
        // A block that would pass the limit is read and dropped.
        if (kept.size() + static_cast<size_t>(n) > SLF2_KEEP_MAX) continue;
        kept.insert(kept.end(), block, block + n);
        tvl::log::trace(TRACE, "read on socket :");
        if (traced()) tvl::log::dump(TRACE, bytes_of(block, static_cast<size_t>(n)));
    }
    static const std::string prefix = std::string("UIAction=") + '\x01' + "SetTechnoVers";
    static const std::string marker = std::string("Protocol=") + '\x01';
    const std::string text(kept.begin(), kept.end());
    // The minimum keeps the comparison inside a short text; the size test below then refuses a
    // text that is only part of the prefix.
    const size_t compared = std::min(text.size(), prefix.size());
    if (compared > 0 && text.compare(0, compared, prefix, 0, compared) == 0 &&
        text.size() > prefix.size()) {
        const size_t at = text.find(marker, prefix.size());
        if (at != std::string::npos) {
            const size_t end = at + marker.size();
            // Six characters must follow the marker, since text[end + 5] is read next. For
            // "150012" that is '2', a digit, so the loop takes "012" and the version is 12. If
            // that byte is no digit, its own value is the version.
            if (text.size() - end > 5) {
                const unsigned char fifth = static_cast<unsigned char>(text[end + 5]);
                int version = fifth;
                if (fifth >= '0' && fifth <= '9') {
                    version = 0;
                    for (size_t i = end + 3; i < end + 6 && i < text.size(); ++i) {
                        if (text[i] < '0' || text[i] > '9') break;
                        version = version * 10 + (text[i] - '0');
                    }
                }
                setProtocolVersion(Iak, version);
            }
        }
    }
    wb_ack(Iak, nullptr, 0);
    return 0;
}

int optvllistenobox(const char16_t*, const char16_t*, int, int kind, int variant, int, int,
                    int cid) {
    return answer_sequential(cid, neutral_answer(obox_answer(kind, variant)), "Error on write : %d");
}

int optvllisten_trap_errors(const char16_t* first, const char16_t* second, int unused3, int kind,
                            int variant, int unused6, int unused7, int cid) {
    register_error(0, second, first);
    optvllistenobox(first, second, unused3, kind, variant, unused6, unused7, cid);
    return 0;
}

int optvllisteninp(int, int) {
    return answer_sequential(Iak, neutral_answer(0), "Error on write qry : %d");
}

// The error state is cleared after the write, so a failed write leaves no pending error and the
// result is still 0.
int optvllistenndpkar(int, int) {
    write_sequential(Iak, END_OF_DIALOGUE, sizeof END_OF_DIALOGUE);
    raz_err();
    return 0;
}

int send_ack_fin(int nob, int event) { return optvllistenndpkar(nob, event); }

int swallow_extend(int, int) {
    unsigned char four[4];
    int rc = rl_ack(Iak, four, sizeof four);
    if (rc < 0) {
        tvl::log::trace(TRACE, "Error on read ack %d", rc);
        return rc;
    }
    // The length comes high byte first: 00 00 04 10 is 1040, read below as one piece of 1024 and
    // one of 16.
    const uint32_t n = (uint32_t{four[0]} << 24) | (uint32_t{four[1]} << 16) |
                       (uint32_t{four[2]} << 8) | four[3];
    tvl::log::trace(TRACE, "extend size in bytes: %d \n", static_cast<int>(n));
    unsigned char piece[1024];
    for (uint32_t left = n; left > 0;) {
        const int size = static_cast<int>(std::min<uint32_t>(left, sizeof piece));
        rc = rl_ack(Iak, piece, size);
        if (rc < 0) {
            tvl::log::trace(TRACE, "Error on read ack %d", rc);
            return rc;
        }
        tvl::log::trace(TRACE, "Extend : ");
        if (traced()) tvl::log::dump(TRACE, bytes_of(piece, static_cast<size_t>(size)));
        left -= static_cast<uint32_t>(size);
    }
    return 0;
}

// Each turn reads a length byte and then that many bytes, or four after a length of 0. A first
// byte of 0 in the segment ends the loop. A length byte is 255 at most, so the segment always
// fits.
int swallow_prop2(int, int, int, int, int, int, int cid) {
    for (;;) {
        unsigned char length = 0;
        int rc = rl_ack(cid, &length, 1);
        if (rc < 0) {
            tvl::log::trace(TRACE, "Error on read ack %d", rc);
            return rc;
        }
        tvl::log::trace(TRACE, "Length property: ");
        tvl::log::dump(TRACE, bytes_of(&length, 1));
        unsigned char segment[256];
        const int size = length != 0 ? length : 4;
        rc = rl_ack(cid, segment, size);
        if (rc < 0) {
            tvl::log::trace(TRACE, "Error on read ack %d", rc);
            return rc;
        }
        tvl::log::trace(TRACE, length != 0 ? "Segment read (Property): " : "End Segment : ");
        tvl::log::dump(TRACE, bytes_of(segment, static_cast<size_t>(size)));
        if (segment[0] == 0) return 0;
    }
}

namespace {

// A copy of a UTF-16 text in the group, null after a failed allocation.
char16_t* copy16(uint32_t group, const char16_t* text, bool* failed) {
    // A null text counts as empty and gives a copy that holds just the terminator.
    size_t n = 0;
    while (text != nullptr && text[n] != 0) ++n;
    auto* copy = static_cast<char16_t*>(tvg_malloc(group, sizeof(char16_t) * (n + 1)));
    if (copy == nullptr) {
        *failed = true;
        return nullptr;
    }
    if (n > 0) std::memcpy(copy, text, sizeof(char16_t) * n);
    copy[n] = 0;
    return copy;
}

}  // namespace

int register_error(int code, const char16_t* first, const char16_t* second) {
    const uint32_t group = Optvllisten_errors.gc_group;
    // Each later step runs only if the ones before it succeeded. Without a usable group both
    // pointers stay null, and the cleanup below frees nothing.
    bool failed = group == 0 || tvg_if(group) == 0;
    remote_error cell{code, 0, nullptr, nullptr};
    if (!failed) cell.first = copy16(group, first, &failed);
    if (!failed) cell.second = copy16(group, second, &failed);
    if (!failed && st_cel(&Optvllisten_errors, &cell, 1) < 0) failed = true;
    if (!failed) return 0;
    // The cell was not stored, so the copies made so far are freed here. Then the error of the
    // failed step is cleared and 31 is reported in its place.
    if (cell.first != nullptr) tvg_memfree(group, cell.first);
    if (cell.second != nullptr) tvg_memfree(group, cell.second);
    raz_err();
    return err_tvl(31, "optvllisten_trap_errors");
}

// Code 0 leaves Verrnremote as it was. Any other code is set before the texts are stored, so it is
// kept even if register_error fails.
int ndresult_process_data(int code, const char16_t* first, int, const char16_t* second) {
    if (code == 0) return 0;
    Verrnremote = code;
    register_error(code, first, second);
    return 0;
}

namespace {

std::array<afd_fn, UI_HANDLER_SLOTS> make_dumtfn() {
    std::array<afd_fn, UI_HANDLER_SLOTS> t{};
    // The fill must come first, because the lines after it replace single slots.
    t.fill(afd_handler(dumfnc));
    for (int s : {1, 2, 43}) t[s] = afd_handler(dumslf);
    for (int s : {22, 61, 62, 63, 64, 65, 115, 132, 146}) t[s] = afd_handler(duminp);
    t[28] = afd_handler(dumack);
    for (int s : {11, 14, 17, 18, 19, 113, 114, 127}) t[s] = nullptr;
    for (int s = 154; s <= 176; ++s) t[s] = nullptr;
    return t;
}

}  // namespace

const std::array<afd_fn, UI_HANDLER_SLOTS> Dumtfn = make_dumtfn();

int dumist() { return tsr_in(Dumtfn.data()); }

// Refills the whole table, so a second call restores the same contents. Slot 61 takes a handler
// with eight parameters, slot 32 one with seven and slot 1 one with two: a handler must match the
// arguments its slot is called with.
int init_optvllistentfn() {
    auto& t = Optvllistentfn;
    t.fill(afd_handler(optvllistenfnc));
    for (int s : {1, 42, 43, 164, 165, 169, 173, 175}) t[s] = afd_handler(optvllistenslf);
    t[2] = afd_handler(optvllistenslf2);
    t[28] = afd_handler(optvllistenack);
    for (int s : {32, 158}) t[s] = afd_handler(swallow_prop2);
    for (int s : {61, 62, 63, 65}) t[s] = afd_handler(optvllistenobox);
    t[64] = afd_handler(optvllisteninp);
    t[87] = afd_handler(swallow_extend);
    t[163] = afd_handler(optvllistenndpkar);
    t[176] = afd_handler(ndresult_process_data);
    for (int s : {14, 17, 18, 19, 22}) t[s] = nullptr;
    return 0;
}
