/*
 * Feeds hand-written request bytes to the UI request decoder and checks which handler it reaches,
 * with which arguments, and what goes back to the sender. A test fills slots of a handler table
 * with recording functions, which format their arguments into the shared string Call. Requests
 * enter either straight from memory through rq_ana, or over a channel through rq_exe and rqloop.
 * Answers are then read at the client's raw end, and reading takes them off, so a test that sends
 * twice has to read in between. The last tests let the decoder start the real listener, found
 * through PATH.
 */
#include "ui/tercom.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/signal.h"
#include "support/bytes.h"
#include "support/case_name.h"
#include "server/listen_fixture.h"
#include "support/channel_pair.h"
#include "support/tmpdir.h"
#include "ui/peerui.h"
#include "values/result.h"

namespace {

using Bytes = std::vector<unsigned char>;

// --- Building request bodies -------------------------------------------------------------------

Bytes cat(std::initializer_list<Bytes> parts) {
    // Order matters here: the parts are joined exactly as listed, with no separator or length, so
    // each part has to bring its own framing.
    Bytes out;
    for (const Bytes& p : parts)
        for (unsigned char c : p) out.push_back(c);
    return out;
}

using tvltest::str;

// --- Recording handlers: each writes its arguments into Call ------------------------------------

std::string Call;

// Narrows each unit to one char, which is enough for the plain ASCII texts in these tests. A null
// pointer gives an empty string, so a recorded "" does not tell null from empty.
std::string a8(const char16_t* t) {
    std::string s;
    for (; t != nullptr && *t != 0; ++t) s += static_cast<char>(*t);
    return s;
}

// Two upper-case digits per byte, so {9, 8} gives "0908". The four-char buffer holds the two
// digits and the terminator; a count of zero gives an empty string.
std::string hex(const unsigned char* p, int n) {
    std::string s;
    char b[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

// The text field may fill its four bytes without a terminating zero, hence strnlen with a limit of
// 4. ID_AB3 comes out as "AB/3/0": text, line, column.
std::string id_of(const s_mis* id) {
    return std::string(id->text, strnlen(id->text, 4)) + "/" + std::to_string(id->line) + "/" +
           std::to_string(id->column);
}

// Each call replaces what Call held, so a test sees the last handler call and not how many there
// were. Output longer than 511 characters is cut. The arguments go to snprintf unchecked by type,
// so they must match the format; the c_str() pointers the handlers pass stay valid because their
// temporaries live until the whole record() statement ends.
template <typename... A>
void record(const char* format, A... args) {
    char b[512];
    std::snprintf(b, sizeof b, format, args...);
    Call = b;
}

// e is the byte the decoder read last: 12 for the request {18, 12}, and 0 for {14, 21, 0}.
int rec_we(int w, int e) {
    record("w=%d e=%d", w, e);
    return 0;
}
// The label arrives with its key already marked: "Save" with key "v" is recorded as "Sa&ve", while
// key "x", which the label lacks, leaves "Save".
int rec_ob(int32_t a, const char16_t* label, int d, int x, const char16_t* t2) {
    record("%d %s %d %d %s", a, a8(label).c_str(), d, x, a8(t2).c_str());
    return 0;
}
// P and Q are derived from the kind, the fourth body byte: 9 gives 0 and 0, 10 gives 3 and 0, 11
// gives 1 and 1, 12 gives 2 and 2, 15 gives 4 and 0. b is the byte after the kind and c the one
// after the two texts; cid does not come from the body.
int rec_msg(const char16_t* t1, const char16_t* t2, int p, int q, int b, int z, int c, int cid) {
    record("%s %s P=%d Q=%d b=%d %d c=%d cid=%d", a8(t1).c_str(), a8(t2).c_str(), p, q, b, z, c,
           cid);
    return 0;
}
// A block is four values, so the last one sits at 4 * blocks - 1 and blocks must be at least 1.
// The handler answers through the same array: it overwrites the first eight values and returns 2,
// the number of blocks to send back, whatever count came in.
int rec_eb(int blocks, int16_t* values) {
    record("blocks=%d first=%d last=%d", blocks, values[0], values[4 * blocks - 1]);
    for (int i = 0; i < 8; ++i) values[i] = static_cast<int16_t>(0x100 + i);
    return 2;
}
// Writes a value before failing, so that an answer which still carried blocks after the negative
// result would show 77 77.
int fail_eb(int blocks, int16_t* values) {
    record("blocks=%d first=%d", blocks, values[0]);
    values[0] = 0x7777;
    return -5;
}
// Most arguments are cut out of one flag byte. For 0x7B (0111 1011) bits 3, 4, 5 and 6 are 1 and
// low3 is 3; with window 3, d 7 and x 9 the record reads "1 3 1 7 a 9 3 0 1 1 b".
int rec_oos(int bit6, int w, int bit3, int d, const char16_t* t1, int x, int low3, int zero,
            int bit4, int bit5, const char16_t* t2) {
    record("%d %d %d %d %s %d %d %d %d %d %s", bit6, w, bit3, d, a8(t1).c_str(), x, low3, zero,
           bit4, bit5, a8(t2).c_str());
    return 0;
}
// h is the whole byte 0x0C, and bit2 and bit3 are taken from that same byte, both 1. s is a signed
// 16-bit value: FF FE has to arrive as -2, not 65534.
int rec_of7(int w, int d1, int d2, int d3, int d4, int h, int s, int bit2, int bit3) {
    record("%d %d %d %d %d %d %d %d %d", w, d1, d2, d3, d4, h, s, bit2, bit3);
    return 0;
}
// The box_kind_2 body goes on with 0, 9 after h, and those bytes are not handed over.
int rec_of(int w, int d1, int d2, int d3, int d4, int h) {
    record("%d %d %d %d %d %d", w, d1, d2, d3, d4, h);
    return 0;
}
// The byte 0x3E is split: its upper half gives high = 3, bit0 is 0, bit1 is 1 and bits23 is 3. The
// quotes in the format make the empty text visible in the record.
int rec_od23(int32_t a, int high, int b, int d, const char16_t* empty, int zero, int x, int bit0,
             int bit1, int bits23) {
    record("%d %d %d %d '%s' %d %d %d %d %d", a, high, b, d, a8(empty).c_str(), zero, x, bit0,
           bit1, bits23);
    return 0;
}
// The constants 2 and 0 are supplied by the decoder; g is the byte 6, which the body carries after
// b and d but the handler receives before them.
int rec_od25(int32_t a, int two, int g, int b, int d, int zero, int x) {
    record("%d %d %d %d %d %d %d", a, two, g, b, d, zero, x);
    return 0;
}
// The text is followed by a fixed 0 and 1 that the body does not hold.
int rec_od29(int32_t a, int g, int b, int d, const char16_t* text, int zero, int one) {
    record("%d %d %d %d %s %d %d", a, g, b, d, a8(text).c_str(), zero, one);
    return 0;
}
// The fixed 0 and 100 come from the decoder, ahead of the byte g that ends the body.
int rec_od31(int32_t a, int b, int d, int zero, int hundred, int g) {
    record("%d %d %d %d %d %d", a, b, d, zero, hundred, g);
    return 0;
}
// The flags are handed over out of bit order. 0x4B (0100 1011) gives bit0 1, bit3 1, bit6 1, bit5
// 0, bit1 1, after the fixed 1.
int rec_od33(int32_t a, int b, int d, int one, int bit0, int bit3, int bit6, int bit5, int bit1) {
    record("%d %d %d %d %d %d %d %d %d", a, b, d, one, bit0, bit3, bit6, bit5, bit1);
    return 0;
}
// Serves two nodes whose bodies have the same layout but whose argument order differs: for 1, 2,
// 3, 6 node 134 hands over "1 6 2 3" and node 101 "1 2 3 6".
int rec_od4(int32_t a, int b, int c, int d) {
    record("%d %d %d %d", a, b, c, d);
    return 0;
}
// 0xAD (1010 1101) gives low3 = 5, then 1, 0, 1, 0, 1 for bits 3 to 7. The width of 24 is not in
// the body.
int rec_od41(int32_t a, int b, int d, int low3, int width, int bit3, int bit4, int bit5, int bit6,
             int bit7) {
    record("%d %d %d %d %d %d %d %d %d %d", a, b, d, low3, width, bit3, bit4, bit5, bit6, bit7);
    return 0;
}
// Of the bytes after {19, 1}, the six leading zeros and the single byte between the two texts do
// not show up among the arguments; the two 16-bit numbers and the texts do.
int rec_pgm(int a, const char16_t* t1, int b, const char16_t* t2) {
    record("%d %s %d %s", a, a8(t1).c_str(), b, a8(t2).c_str());
    return 0;
}
// The result is what the sender waits for: 5 has to come back as the single byte 5. The next two
// handlers return 6 and 7, so an answer can be told apart from its neighbours'.
int rec_ie(const s_mis* id, int e) {
    record("%s e=%d", id_of(id).c_str(), e);
    return 5;
}
int rec_ib(const s_mis* id, int b) {
    record("%s b=%d", id_of(id).c_str(), b);
    return 6;
}
// The first two values are 32 bits wide on the wire and the last two 16 bits.
int rec_ul4(int32_t v1, int32_t v2, int v3, int v4) {
    record("%d %d %d %d", v1, v2, v3, v4);
    return 7;
}
// The result is answered as 16 bits, high byte first: 0x1234 goes out as 12 34. Two different
// bytes reveal a swapped or shortened answer.
int rec_nmr(int w, int z1, int z2, int z3, int a, int b, int cid) {
    record("%d %d %d %d %d %d cid=%d", w, z1, z2, z3, a, b, cid);
    return 0x1234;
}
// The numbers a and b stand before the three texts in the body but are handed over after them.
int rec_oi(int w, const char16_t* t1, const char16_t* t2, const char16_t* t3, int a, int b,
           int cid) {
    record("%d %s %s %s %d %d cid=%d", w, a8(t1).c_str(), a8(t2).c_str(), a8(t3).c_str(), a, b,
           cid);
    return 0x0102;
}
// The answer comes from the two out parameters, sent as 0A 0B 0C 0D; the returned 0 adds no byte
// of its own.
int rec_cd(int w, int* out1, int* out2) {
    record("w=%d", w);
    *out1 = 0x0A0B;
    *out2 = 0x0C0D;
    return 0;
}
// The type travels as one byte, less 256: 0x2E is 46, which the handler sees as 302.
int rec_iv(const s_mis* id, res_u* value) {
    record("%s type=%d value=%lld", id_of(id).c_str(), value->type,
           static_cast<long long>(value->int_val));
    return 0;
}
// n is what really arrived. The request announces 16 bytes but carries two, and the handler gets
// those two.
int rec_blk(const unsigned char* bytes, int n) {
    record("%s", hex(bytes, n).c_str());
    return 0;
}
int rec_ik(const s_mis* id, const unsigned char* bytes, int n) {
    record("%s %s", id_of(id).c_str(), hex(bytes, n).c_str());
    return 0;
}
// The body holds two 16-bit numbers, 1 and 2, before the text; c is the second.
int rec_ict(const s_mis* id, int c, const char16_t* text) {
    record("%s c=%d %s", id_of(id).c_str(), c, a8(text).c_str());
    return 0;
}
// The three counted blocks A1, A2, A3 arrive in that order, but the first is handed over last,
// behind the codes 53 and 54, which are not in the body.
int rec_ola(const s_mis* id, const unsigned char* k2, int n2, const unsigned char* k3, int n3,
            int a, int b, const char16_t* text, int code1, int code2, const unsigned char* k1,
            int n1) {
    record("%s %s %s %d %d %s %d %d %s", id_of(id).c_str(), hex(k2, n2).c_str(),
           hex(k3, n3).c_str(), a, b, a8(text).c_str(), code1, code2, hex(k1, n1).c_str());
    return 0;
}
// Takes 17 texts and records the first and the last two, enough to show that the empty ones
// between did not shift the positions.
int rec_reb(const char16_t* t0, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
            const char16_t*, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
            const char16_t*, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
            const char16_t* t15, const char16_t* t16) {
    record("%s|%s|%s", a8(t0).c_str(), a8(t15).c_str(), a8(t16).c_str());
    return 0;
}

// The engine decodes on the server channel (Tcomid) and answers there; the test reads the
// answers at the client's raw end.
class Tercom : public tvltest::ChannelPair {
protected:
    Tercom() : ChannelPair("tercom test") {}
    void SetUp() override {
        // Being a static local, this runs once for the whole program; later tests check the kept
        // result again.
        static const int memory = ini_malloc(4096);
        ASSERT_EQ(memory, 0);
        // Clears an error left by an earlier test, since the tests compare Errtvl with 0 or with
        // one exact code.
        raz_err();
        join();
        Tcomid = SERVER;
        Call.clear();
        // Handlers live in shared decoder state, so every test starts from an empty table rather
        // than the previous test's handlers.
        table.fill(nullptr);
        tsr_in(table.data());
    }
    void TearDown() override {
        Tcomid = 0;
        ChannelPair::TearDown();
    }
    // Installs a table with the one slot filled.
    void only(int slot, afd_fn handler) {
        // With the other slots null, a recorded Call can only come from the slot named here. The
        // slot has to be below TERCOM_NODES, as the index is not checked.
        table.fill(nullptr);
        table[static_cast<size_t>(slot)] = handler;
        tsr_in(table.data());
    }
    // Everything the engine answered so far.
    Bytes answered() { return tvltest::available(client_fd, 0); }
    // Hands the body over directly, without the channel framing that snd_rq and rq_exe go through.
    // Answers still go out on the channel.
    int analyse(int window, const Bytes& body) {
        return rq_ana(window, body.data(), static_cast<int>(body.size()));
    }
    // A member rather than a local, because tsr_in receives a pointer to its elements and the
    // requests are decoded after that call.
    std::array<afd_fn, TERCOM_NODES> table{};
};

// --- Request → node → handler arguments → answer ------------------------------------------

struct DecodeCase {
    const char* name;
    Bytes body;
    // The table slot the request must end in; the handler is installed there and nowhere else.
    int node;
    afd_fn handler;
    std::string call;
    // Bytes expected at the client's end; empty means the sender gets nothing back.
    Bytes answer;
    // What rq_ana returns. It stays 0 even for handlers returning 5 or 0x1234, and is -1 for the
    // request that ends the session.
    int result = 0;
};
// Lets the test framework print a failing case by name.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decoders : public Tercom, public ::testing::WithParamInterface<DecodeCase> {};

// Runs every row with window 3, which is why 3 appears in many expected calls although no such
// byte is in the body. Checking Errtvl as well catches a request that reached its handler but left
// an error behind.
TEST_P(Decoders, ReachTheirNodeAndHandTheHandlerItsArguments) {
    const DecodeCase& c = GetParam();
    only(c.node, c.handler);
    EXPECT_EQ(analyse(3, c.body), c.result);
    EXPECT_EQ(Call, c.call);
    EXPECT_EQ(answered(), c.answer) << "exactly one answer, and only where the sender waits";
    EXPECT_EQ(Errtvl, 0) << Errmes;
}

// Four bytes of text padded with zeros, then the line as a 16-bit number.
const Bytes ID_AB3 = {'A', 'B', 0, 0, 0, 3};

// Each row gives name, body, node, handler, recorded call, answer and, where it is not 0, the
// result. Bodies begin with the bytes that choose the node, and numbers are high byte first. A
// body that ends early reads as zeros and empty texts: the button cut after "Save" and one more
// byte still reaches its handler, with "9 Save 0 0 ".
INSTANTIATE_TEST_SUITE_P(
    Table, Decoders,
    ::testing::Values(
        DecodeCase{"button_key_marked", cat({{14, 1, 20, 0, 0, 0, 9}, str("Save"), {0, 4, 0, 5},
                                             str("t2"), str("v")}),
                   66, afd_handler(rec_ob), "9 Sa&ve 4 5 t2", {}},
        DecodeCase{"button_key_absent", cat({{14, 1, 20, 0, 0, 0, 9}, str("Save"), {0, 4, 0, 5},
                                             str("t2"), str("x")}),
                   66, afd_handler(rec_ob), "9 Save 4 5 t2", {}},
        DecodeCase{"button_cut_after_label", cat({{14, 1, 20, 0, 0, 0, 9}, str("Save"), {0}}), 66,
                   afd_handler(rec_ob), "9 Save 0 0 ", {}},
        DecodeCase{"message_box_15", cat({{14, 1, 8, 15, 2}, str("T"), str("X"), {1}}), 65,
                   afd_handler(rec_msg), "T X P=4 Q=0 b=2 0 c=1 cid=4", {}},
        DecodeCase{"message_box_10", cat({{14, 1, 10, 10, 1}, str("T"), str("X"), {0}}), 61,
                   afd_handler(rec_msg), "T X P=3 Q=0 b=1 0 c=0 cid=4", {}},
        DecodeCase{"message_box_11", cat({{14, 1, 11, 11, 1}, str("T"), str("X"), {0}}), 62,
                   afd_handler(rec_msg), "T X P=1 Q=1 b=1 0 c=0 cid=4", {}},
        DecodeCase{"message_box_12", cat({{14, 1, 12, 12, 1}, str("T"), str("X"), {0}}), 63,
                   afd_handler(rec_msg), "T X P=2 Q=2 b=1 0 c=0 cid=4", {}},
        DecodeCase{"message_box_9", cat({{14, 1, 14, 9, 1}, str("T"), str("X"), {0}}), 65,
                   afd_handler(rec_msg), "T X P=0 Q=0 b=1 0 c=0 cid=4", {}},
        DecodeCase{"option_flags", cat({{14, 1, 94, 0x7B, 0, 7}, str("a"), {0, 9}, str("b")}), 141,
                   afd_handler(rec_oos), "1 3 1 7 a 9 3 0 1 1 b", {}},
        DecodeCase{"box_kind_7_signed", {14, 1, 7, 0, 1, 0, 2, 0, 3, 0, 4, 0x0C, 0xFF, 0xFE}, 85,
                   afd_handler(rec_of7), "3 1 2 3 4 12 -2 1 1", {}},
        DecodeCase{"box_kind_2", {14, 1, 2, 0, 1, 0, 2, 0, 3, 0, 4, 5, 0, 9}, 57,
                   afd_handler(rec_of), "3 1 2 3 4 5", {}},
        DecodeCase{"radio_group", {14, 1, 23, 0, 0, 0, 1, 0, 2, 0, 3, 0x3E, 9}, 96,
                   afd_handler(rec_od23), "1 3 2 3 '' 0 9 0 1 3", {}},
        DecodeCase{"combo", {14, 1, 25, 0, 0, 0, 1, 0, 2, 0, 3, 6, 0, 8}, 100,
                   afd_handler(rec_od25), "1 2 6 2 3 0 8", {}},
        DecodeCase{"check_box", cat({{14, 1, 29, 0, 0, 0, 1, 0, 2, 0, 3, 6}, str("ok")}), 95,
                   afd_handler(rec_od29), "1 6 2 3 ok 0 1", {}},
        DecodeCase{"progress", {14, 1, 31, 0, 0, 0, 1, 0, 2, 0, 3, 6}, 108,
                   afd_handler(rec_od31), "1 2 3 0 100 6", {}},
        DecodeCase{"list", {14, 1, 33, 0, 0, 0, 1, 0, 2, 0, 3, 0x4B}, 121,
                   afd_handler(rec_od33), "1 2 3 1 1 1 1 0 1", {}},
        DecodeCase{"window_part", {14, 1, 37, 0, 0, 0, 1, 0, 2, 0, 3, 6}, 134,
                   afd_handler(rec_od4), "1 6 2 3", {}},
        DecodeCase{"tree", {14, 1, 41, 0, 0, 0, 1, 0, 2, 0, 3, 0xAD}, 149,
                   afd_handler(rec_od41), "1 2 3 5 24 1 0 1 0 1", {}},
        DecodeCase{"frame", {14, 1, 26, 0, 0, 0, 1, 0, 2, 0, 3, 6}, 101,
                   afd_handler(rec_od4), "1 2 3 6", {}},
        DecodeCase{"program_result", cat({{19, 1, 0, 0, 0, 0, 0, 0, 0, 7, 0, 8}, str("s"), {1},
                                          str("m")}),
                   176, afd_handler(rec_pgm), "7 s 8 m", {}},
        DecodeCase{"line_query_answers_once", cat({{17, 16}, ID_AB3}), 140, afd_handler(rec_ie),
                   "AB/3/0 e=16", {5}},
        DecodeCase{"box_activation_answers_once", cat({{14, 60}, ID_AB3, {2}}), 28,
                   afd_handler(rec_ib), "AB/3/0 b=2", {6}},
        DecodeCase{"identifier_request_answers_once",
                   {14, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 3, 0, 4}, 91, afd_handler(rec_ul4),
                   "1 2 3 4", {7}},
        DecodeCase{"printer_status_u16", {18, 5, 1, 2}, 158, afd_handler(rec_nmr),
                   "3 0 0 0 1 2 cid=4", {0x12, 0x34}},
        DecodeCase{"printer_open_u16", cat({{18, 1, 1, 2}, str("a"), str("b"), str("c")}), 32,
                   afd_handler(rec_oi), "3 a b c 1 2 cid=4", {0x01, 0x02}},
        DecodeCase{"screen_size_two_u16_once", {17, 17}, 23, afd_handler(rec_cd), "w=3",
                   {0x0A, 0x0B, 0x0C, 0x0D}},
        DecodeCase{"value_of_field", cat({{17, 70}, ID_AB3, {0x2E, 0x00, 0, 0, 0, 7}}), 114,
                   afd_handler(rec_iv), "AB/3/0 type=302 value=7", {}},
        DecodeCase{"counted_block_past_the_body", {14, 71, 0, 16, 0x41, 0x42}, 31,
                   afd_handler(rec_blk), "4142", {}},
        DecodeCase{"key_block", cat({{14, 40}, ID_AB3, {0, 2, 9, 8}}), 133, afd_handler(rec_ik),
                   "AB/3/0 0908", {}},
        DecodeCase{"help_text", cat({{14, 74}, ID_AB3, {0, 1, 0, 2}, str("h")}), 166,
                   afd_handler(rec_ict), "AB/3/0 c=2 h", {}},
        DecodeCase{"list_line", cat({{14, 1, 43}, ID_AB3, {0, 5, 1}, str("t"), {0, 1, 0xA1},
                                     {0, 1, 0xA2}, {0, 1, 0xA3}}),
                   151, afd_handler(rec_ola), "AB/3/0 A2 A3 5 1 t 53 54 A1", {}},
        DecodeCase{"session_end_strings",
                   cat({{14, 25}, str("bye"), str(""), str(""), str(""), str(""), str(""),
                        str(""), str(""), str(""), str(""), str(""), str(""), str(""), str(""),
                        str(""), str("0"), str("z")}),
                   157, afd_handler(rec_reb), "bye|0|z", {}, -1},
        DecodeCase{"printer_close", {18, 12}, 2, afd_handler(rec_we), "w=3 e=12", {}}),
    tvltest::case_name);

// --- Value blocks ----------------------------------------------------------------------------

Bytes value_block_request(int count) {
    // The count goes first as 16 bits, high byte first, so 256 becomes 01 00, followed by the
    // values 1 to count. Counts should be multiples of four, one block each.
    Bytes b{17, 19, static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count)};
    for (int i = 0; i < count; ++i) {
        b.push_back(static_cast<unsigned char>((i + 1) >> 8));
        b.push_back(static_cast<unsigned char>(i + 1));
    }
    return b;
}

// Eight values make two blocks. The answer is 17 bytes: the count 2, then 0x0100 to 0x0107 at two
// bytes each. The 2 goes to the sender only; the analysis itself returns 0.
TEST_F(Tercom, ValueBlocksAnswerTheReturnedCountAndItsValuesOnce) {
    only(159, afd_handler(rec_eb));
    EXPECT_EQ(analyse(0, value_block_request(8)), 0);
    EXPECT_EQ(Call, "blocks=2 first=1 last=8");
    // Braces make this one byte of value 2; with parentheses it would be two zero bytes.
    Bytes expected{2};
    for (int i = 0; i < 8; ++i) {
        expected.push_back(0x01);
        expected.push_back(static_cast<unsigned char>(i));
    }
    EXPECT_EQ(answered(), expected);
}

TEST_F(Tercom, ValueBlocksUseTheWholeCount) {
    // 256 values: the low eight bits of the count alone would be none.
    only(159, afd_handler(rec_eb));
    EXPECT_EQ(analyse(0, value_block_request(256)), 0);
    EXPECT_EQ(Call, "blocks=64 first=1 last=256");
    // One count byte and two blocks of eight bytes, because rec_eb returns two blocks however many
    // came in.
    EXPECT_EQ(answered().size(), 17u);
    // The largest request a sender makes, and the first one past it.
    EXPECT_EQ(analyse(0, value_block_request(4 * TERCOM_BLOCKS_MAX)), 0);
    EXPECT_EQ(Call, "blocks=187 first=1 last=748");
    // Takes the previous answer off the channel, so that the last check sees the refused request's
    // bytes alone.
    answered();
    // Without this the text of the accepted request would still be there, and the check for an
    // uncalled handler would fail.
    Call.clear();
    // One block more than the 187 allowed: 752 values instead of 748.
    analyse(0, value_block_request(4 * TERCOM_BLOCKS_MAX + 4));
    EXPECT_EQ(Call, "") << "refused before the handler";
    EXPECT_EQ(Errtvl, 26);
    EXPECT_EQ(answered(), Bytes{0}) << "no block comes back, and the sender stays in step";
}

TEST_F(Tercom, FailingValueBlockHandlerAnswersNoBlock) {
    // The sender reads a count byte and then that many blocks: a status byte there would
    // make it wait for blocks that never come.
    only(159, afd_handler(fail_eb));
    analyse(0, value_block_request(8));
    EXPECT_EQ(Call, "blocks=2 first=1");
    EXPECT_EQ(answered(), Bytes{0});
}

// --- Results of whole requests ---------------------------------------------------------------

TEST_F(Tercom, ExecutorResultsByEndValue) {
    struct Row {
        Bytes body;
        int result;
    };
    // No handlers are installed, so these results come from the nodes reached. The box request
    // {14, 1, 2, 0, 1} is cut short and still gives 0.
    for (const Row& r : {Row{{14, 21, 0}, -1}, Row{{14, 1, 2, 0, 1}, 0}, Row{{14, 25}, -1},
                         Row{{14, 1, 87}, -1}, Row{{14, 30, 'A', 0, 0, 0, 0, 1}, 0}}) {
        // Each request is sent and then read by rq_exe before the next one, so a wrong result
        // belongs to the row printed with it.
        ASSERT_EQ(snd_rq(CLIENT, 1, r.body.data(), static_cast<int>(r.body.size())), 0);
        EXPECT_EQ(rq_exe(), r.result) << hex(r.body.data(), static_cast<int>(r.body.size()));
    }
    // None of the rows has a sender waiting, so nothing may have been written.
    EXPECT_EQ(answered(), Bytes{});
}

// The byte 5 leads from the start node back to it, calling slot 0 with e=5. Decoding goes on with
// 14 from there, and the body ends before a further node is chosen.
TEST_F(Tercom, OtherFirstBytesStayAtTheStartNode) {
    only(0, afd_handler(rec_we));
    const Bytes body{5, 14};
    EXPECT_EQ(analyse(2, body), 0);
    EXPECT_EQ(Call, "w=2 e=5") << "5 comes back to node 0, 14 then leads on";
    EXPECT_EQ(Errtvl, 0);
}

TEST_F(Tercom, UnknownEventIsRefusedAndAnsweredOnce) {
    EXPECT_EQ(analyse(0, {14, 99, 1, 2, 3}), 0) << "the state it stopped in is no end";
    EXPECT_EQ(Errtvl, 26);
    EXPECT_NE(std::string(Errmes).find("Unknown nod received : 99"), std::string::npos) << Errmes;
    // The error goes back negated in one signed byte: -26 is 256 - 26 = 230, or E6. The bytes 1,
    // 2, 3 behind the unknown event cause no further answers.
    EXPECT_EQ(answered(), Bytes{0xE6});
}

TEST_F(Tercom, RequestInMemoryEndsAtItsZeroByteWithoutLength) {
    only(21, afd_handler(rec_we));
    const unsigned char text[] = {14, 21, 0};
    // A length of 0 here does not mean an empty request: the decoder still reads 14 and 21 and
    // reaches node 21.
    EXPECT_EQ(rq_ana(1, text, 0), -1);
    EXPECT_EQ(Call, "w=1 e=0") << "the close byte reads as 0 at the end";
}

// --- rqloop ----------------------------------------------------------------------------------

TEST_F(Tercom, LoopEndsAtItsNodeAndRestoresTheEndValue) {
    table.fill(nullptr);
    table[176] = afd_handler(rec_pgm);
    const Bytes other{14, 26, 0, 2, 0, 0};
    const Bytes result = cat({{19, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}, str("a"), {0}, str("b")});
    // Both requests are queued before the loop starts, since the test has one thread and nobody
    // could send while rqloop runs. The first must be passed over, the second ends the loop.
    ASSERT_EQ(snd_rq(CLIENT, 0, other.data(), static_cast<int>(other.size())), 0);
    ASSERT_EQ(snd_rq(CLIENT, 0, result.data(), static_cast<int>(result.size())), 0);
    EXPECT_EQ(rqloop(SERVER, 176, table.data()), 0);
    EXPECT_EQ(Call, "1 a 2 b");
    // The node table is shared by the whole program; an end value left changed by the loop would
    // alter how later requests end.
    EXPECT_EQ(Tabnoeud_tercom[176].etn_nxt, 0);
    // Another ending node's result comes back as it is.
    const Bytes close{14, 21, 0};
    // Node 21 ends the loop although it was asked to stop at 176, and its own -1 comes back
    // instead of 0.
    ASSERT_EQ(snd_rq(CLIENT, 0, close.data(), static_cast<int>(close.size())), 0);
    EXPECT_EQ(rqloop(SERVER, 176, table.data()), -1);
    EXPECT_EQ(Tabnoeud_tercom[176].etn_nxt, 0);
}

TEST_F(Tercom, LoopReadErrorRestoresTheEndValue) {
    close(client_fd);
    // The closed number may be given out again by the system, so it must no longer count as the
    // client's.
    client_fd = -1;
    const int saved = signalIgnored;
    signalIgnored = 1;  // the lost peer's hang-up would end the test program
    // With a table of its own the read's error stays the kept one; the peer-relay table clears
    // it, so that the loop's own error is the one kept.
    EXPECT_EQ(rqloop(SERVER, 21, table.data()), -130);
    EXPECT_EQ(Tabnoeud_tercom[21].etn_nxt, -1);
    EXPECT_EQ(std::string(Errmes).find("rqloop"), std::string::npos) << Errmes;
    // The first error would otherwise stay the kept one and hide the message the second call is
    // checked for.
    raz_err();
    const int r = rqloop(SERVER, 21, Optvllistentfn.data());
    // Put back right after the call, ahead of the checks, so that other tests see the usual signal
    // handling.
    signalIgnored = saved;
    EXPECT_EQ(r, -130);
    const std::string message = Errmes;
    EXPECT_NE(message.find("src/tercom"), std::string::npos) << message;
    EXPECT_NE(message.find("rqloop"), std::string::npos) << message;
    EXPECT_EQ(Tabnoeud_tercom[21].etn_nxt, -1);
}

// --- Request 17, 10 --------------------------------------------------------------------------

// PATH with the built programs first, for the life of the object.
class BuiltProgramsFirst {
public:
    // PATH is copied into a string because setenv may invalidate the pointer that getenv returned.
    BuiltProgramsFirst() : old_(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "") {
        setenv("PATH", (std::string(TVL_BIN_DIR) + ":" + old_).c_str(), 1);
    }
    // A destructor does this because a failing ASSERT leaves the test function early, and later
    // tests must still find the old PATH.
    ~BuiltProgramsFirst() { setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

TEST_F(Tercom, ClientConnectStartsTheListenerAndAnswersItsPortOnce) {
    tvltest::TempRoot root;
    BuiltProgramsFirst path;
    // The handler is there to show that it is passed by: this request is served without it, so
    // Call must stay empty.
    only(43, afd_handler(rec_we));
    EXPECT_EQ(analyse(1, {17, 10}), 0);
    EXPECT_EQ(Call, "") << "the handler is not called";
    // Kept in a variable because reading takes the bytes off the channel; a second call would not
    // return them again.
    const Bytes answer = answered();
    // Must stop the test on failure, as the lines below index three bytes.
    ASSERT_EQ(answer.size(), 3u) << "the listener's notice, once: "
                                 << hex(answer.data(), static_cast<int>(answer.size()));
    EXPECT_EQ(answer[0], 2);
    // After the length byte 2 comes the port, high byte first: 1F 90 would be 0x1F90, or 8080.
    const int port = answer[1] << 8 | answer[2];
    ASSERT_GT(port, 0);
    // The port is the file server's that the listener started.
    EXPECT_TRUE(listentest::connect_to(port).get() >= 0) << port;
    // The listener ended once the file server ran.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

TEST_F(Tercom, ClientConnectWithoutListenerAnswersAnEmptyNotice) {
    tvltest::TempRoot root;
    const std::string old = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // The fresh temporary directory is the entire search path, so the listener program cannot be
    // found there.
    setenv("PATH", root.path().c_str(), 1);
    only(43, afd_handler(rec_we));
    EXPECT_EQ(analyse(1, {17, 10}), 0);
    // Restored by hand before the checks, so a failed one cannot leave the narrowed path to later
    // tests.
    setenv("PATH", old.c_str(), 1);
    EXPECT_EQ(answered(), Bytes{0}) << "the sender reads one answer and fails on its empty length";
    // Collects children that have already ended, without waiting for any still running, so that no
    // zombies are left to later tests.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace
