/*
 * Feeds hand-built request bodies to the automaton, its readers and its decoders, and compares
 * what the handlers received and the exact bytes that came back. A body lies between the cursor
 * Prq and its end Frq; a decoder takes its parameters there, calls the handler and acknowledges on
 * channel Iak, while afd_an picks decoder and handler from node and transition tables. These
 * globals, the work buffer of size Sbf, and Seen, Answer and Reply are shared by the tests, so
 * Wire::SetUp calls init_process and resets the last three. Later parts cover blocks, compiled
 * programs and archive headers.
 */
#include "comm/automaton.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "comm/channel.h"
#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/signal.h"
#include "store/cells.h"
#include "support/bytes.h"
#include "support/channel_pair.h"
#include "values/dcb.h"
#include "values/layout.h"

namespace {

using namespace tvltest;


// Managers, decimal constants and the work buffer are set up once per process.
int init_process() {
    // The chain runs once, on the first call, and stops at the first step that does not return 0.
    // The status is kept, so after a failed set-up later callers see the same failure instead of a
    // second attempt.
    static const int st = [] {
        int r = ini_malloc(4096);
        if (r == 0) r = cstdcb();
        if (r == 0) r = afd_in();
        return r;
    }();
    return st;
}

// --- Recording handlers ----------------------------------------------------------------------

std::string Seen;   // what the handlers were given
int Answer = 0;     // what they return
int32_t Reply = 0;  // what they put in a long out

// The attribute lets the compiler check the arguments of each call against its format.
void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Appends to Seen, so handlers that run in turn or nested leave their calls in order. A single
// entry is cut at 2047 characters.
void note(const char* fmt, ...) {
    char line[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    Seen += line;
}

// The comma operator logs first and then yields Answer, which xndatm sends back as one byte: 3 as
// 03, -31 as E1. xndcls runs the same handler and sends nothing.
int h_n(int n) { return note("n=%d;", n), Answer; }
// The value found in out is logged before it is replaced, which shows that the decoder starts it
// at 0.
int h_nl(int n, int32_t* out) { return note("n=%d out=%d;", n, *out), *out = Reply, Answer; }
int h_ns(int n, char* s) { return note("n=%d s=%s;", n, s), Answer; }
// The decoder is expected to hand over 256 zero bytes; the two ends are checked as a sample before
// the reply text goes in.
int h_text(int n, char* text) {
    note("n=%d empty=%d;", n, text[0] == 0 && text[255] == 0);
    std::strcpy(text, "abc");
    return Answer;
}
int h_nb(int n, int b) { return note("n=%d b=%d;", n, b), Answer; }
// A parameter missing from the body reaches the handler as 0: a body holding the byte 7 alone
// gives b1=7 and b2=0.
int h_nbb(int n, int b1, int b2) { return note("n=%d b1=%d b2=%d;", n, b1, b2), Answer; }
// Eight hexadecimal digits show where short input lands: xndul1 places the two bytes 12 34 in the
// high half, giving 12340000.
int h_nL(int n, int32_t l) { return note("n=%d l=%08x;", n, static_cast<unsigned>(l)), Answer; }
int h_nLo(int n, int32_t l, int32_t* out) {
    note("n=%d l=%08x;", n, static_cast<unsigned>(l));
    *out = Reply;
    return Answer;
}
int h_nbL(int n, int b, int32_t l) { return note("n=%d b=%d l=%d;", n, b, l), Answer; }
int h_nbLL(int n, int b, int32_t l1, int32_t l2) {
    return note("n=%d b=%d l1=%d l2=%d;", n, b, l1, l2), Answer;
}
// The body holds the byte before the long, the reverse of the argument order. A long cut short
// reads as 0 and stays unconsumed, unlike in xndul1, so 03 12 34 uses one byte.
int h_Lb(int32_t l, int b) { return note("l=%08x b=%d;", static_cast<unsigned>(l), b), Answer; }
int h_L(int32_t pid) { return note("pid=%d;", pid), Answer; }
// Logs the version the decoder starts from, then gives Reply as the handler's own.
int h_vers(int32_t proposed, int32_t* version) {
    note("proposed=%d start=%d;", proposed, *version);
    *version = Reply;
    return Answer;
}
// Serves two decoders: for xndst2 both strings come from the body and "out" is not sent, for
// xnsst1 the second string starts empty and is sent back.
int h_nss(int n, char* s1, char* s2) {
    note("n=%d s1=%s s2=%s;", n, s1, s2);
    std::strcpy(s2, "out");
    return Answer;
}
int h_nbs(int n, int b, char* s) { return note("n=%d b=%d s=%s;", n, b, s), Answer; }
int h_Lso(int32_t l, char* s, int32_t* out) {
    note("l=%d s=%s;", l, s);
    *out = Reply;
    return Answer;
}
int h_sso(char* s1, char* s2, int32_t* out) {
    note("s1=%s s2=%s;", s1, s2);
    *out = Reply;
    return Answer;
}
int h_nsLL(int n, char* s, int32_t l1, int32_t l2) {
    return note("n=%d s=%s l1=%d l2=%d;", n, s, l1, l2), Answer;
}
int h_nbsss(int n, int b, char* s1, char* s2, char* s3) {
    return note("n=%d b=%d s=%s,%s,%s;", n, b, s1, s2, s3), Answer;
}
// xstctyp sends the long after an answer of 1 and the status alone after 0, unlike xndul2, which
// sends its long after 0.
int h_nso(int n, char* s, int32_t* out) {
    note("n=%d s=%s;", n, s);
    *out = Reply;
    return Answer;
}
// What xndouf reads depends on the protocol version: in the table, version 9 takes no byte after
// the strings and passes b=1, version 10 takes b, and version 17 takes b and the lock. A lock
// value of 9 is refused before this handler is called.
int h_ouf(int n, char* s1, char* s2, int b, lock_flag_e lock) {
    return note("n=%d s=%s,%s b=%d lock=%d;", n, s1, s2, b, static_cast<int>(lock)), Answer;
}
// The eight bytes differ, so the reply shows which ones travel: versions 9 and 18 send the low
// four, 05 to 08, while version 19 sends all eight, even after a failure.
int h_inf(int n, int item, char* s, int64_t* out, int b) {
    note("n=%d item=%d s=%s out=%lld b=%d;", n, item, s, static_cast<long long>(*out), b);
    *out = 0x0102030405060708LL;
    return Answer;
}

class Wire : public tvltest::ChannelPair {
protected:
    Wire() : ChannelPair("automaton test") {}

    void SetUp() override {
        ASSERT_EQ(init_process(), 0);
        // Globals outlive a test, so the error, the signal flag and the recorders are cleared
        // here; a value left by the previous test would otherwise show up in this one.
        raz_err();
        Sigflg = 0;
        Seen.clear();
        Answer = 0;
        Reply = 0;
        join();
    }

    // Runs a decoder over body as the automaton would, acknowledging on SERVER.
    int decode(afd_dec_fn decoder, afd_fn handler, const Bytes& body, int version = 8) {
        EXPECT_EQ(setProtocolVersion(SERVER, version), 0);
        // The bytes are kept in the fixture because Prq and Frq still point into them when
        // consumed() is asked afterwards.
        body_ = body;
        Prq = body_.data();
        Frq = body_.data() + body_.size();
        Iak = SERVER;
        // The 9 is the number that handlers log as n; it does not come from the body.
        return decoder(9, 42, handler);
    }
    size_t consumed() const { return static_cast<size_t>(Prq - body_.data()); }
    // What the server acknowledged so far, as the client sees it.
    Bytes acks() { return available(client_fd); }

    Bytes body_;
};

// --- Body readers ----------------------------------------------------------------------------

class Readers : public Wire {
protected:
    void over(const Bytes& body) {
        body_ = body;
        Prq = body_.data();
        Frq = body_.data() + body_.size();
    }
};

TEST_F(Readers, FixedFieldsYieldZeroAndConsumeNothingWhenShort) {
    // Once the byte 56 is alone, a 16-bit read gives 0 and leaves the cursor where it is, so a
    // one-byte read can still take it. A reader that moved on a short field would lose that byte.
    over(bytes({0xFF, 0xFE, 0x12, 0x34, 0x56}));
    EXPECT_EQ(nxtint(), -2) << "16-bit fields are signed";
    EXPECT_EQ(nxtlng(), 0) << "three bytes left: a long reads 0";
    EXPECT_EQ(consumed(), 2u);
    EXPECT_EQ(nxtint(), 0x1234);
    EXPECT_EQ(nxtint(), 0) << "one byte left";
    EXPECT_EQ(consumed(), 4u);
    EXPECT_EQ(nxtcar(), 0x56);
    EXPECT_EQ(nxtcar(), 0) << "at the end";
    EXPECT_EQ(consumed(), 5u);

    // The highest bit of the first byte makes the long negative, which fixes both byte order and
    // sign.
    over(bytes({0x80, 0, 0, 1}));
    EXPECT_EQ(nxtlng(), static_cast<int32_t>(0x80000001u));
}

TEST_F(Readers, BufferTakesWhatRemainsAndZeroFillsTheRest) {
    over(bytes({1, 2, 3}));
    unsigned char out[6];
    // The fill of 55 exposes writes beyond the request: five bytes are asked for, three exist, two
    // become 0 and the sixth keeps its 55.
    std::memset(out, 0x55, sizeof out);
    nxtbuf(out, 5);
    EXPECT_EQ(Bytes(out, out + 6), bytes({1, 2, 3, 0, 0, 0x55}));
    EXPECT_EQ(consumed(), 3u);
}

TEST_F(Readers, ExplicitCursorReadersAdvanceTheirCursor) {
    // These readers work on a cursor and an end passed by the caller instead of Prq and Frq. "hé"
    // is two characters in three bytes, and nafstu returns the number of characters.
    const Bytes b = bytes({0x00, 0x07, 9, 8}) + str("hé");
    const unsigned char* cur = b.data();
    const unsigned char* end = b.data() + b.size();
    EXPECT_EQ(nafint(&cur, end), 7);
    unsigned char two[2];
    nafbuf(&cur, end, two, 2);
    EXPECT_EQ(Bytes(two, two + 2), bytes({9, 8}));
    char16_t text[8];
    EXPECT_EQ(nafstu(&cur, end, text, 8), 2);
    EXPECT_EQ(std::u16string(text), u"h\u00e9");
    EXPECT_EQ(cur, end);
    EXPECT_EQ(nafint(&cur, end), 0);
}

TEST_F(Readers, FlushMovesTheCursorToTheEnd) {
    over(bytes({1, 2, 3}));
    // Drops what is left of the body; the next read then behaves as at its natural end.
    flshrq();
    EXPECT_EQ(Prq, Frq);
    EXPECT_EQ(nxtcar(), 0);
}

struct StringCase {
    const char* name;
    Bytes body;
    std::string text;  // 8-bit result
    size_t consumed;
    bool marker;  // the body is followed by a byte 0x7E that the next reader must find
};
void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

class StringParameter : public Readers, public ::testing::WithParamInterface<StringCase> {};

TEST_P(StringParameter, DecodesAtMost255CharactersAndConsumesTheWholeParameter) {
    const StringCase& c = GetParam();
    over(c.marker ? c.body + bytes({0x7E}) : c.body);
    char text[256];
    // The fill leaves no zero byte in the area, so the end of the string has to come from nxtstr
    // itself.
    std::memset(text, 'Q', sizeof text);
    nxtstr(text);
    EXPECT_EQ(std::string(text), c.text);
    EXPECT_EQ(consumed(), c.consumed);
    if (c.marker) {
        EXPECT_EQ(nxtcar(), 0x7E) << "the cursor stays on the next parameter";
    }
}

// A string starts with a 16-bit byte field, which includes the two bytes of the character count
// after it, then the UTF-8 text: "abc" is 0 5 0 3 a b c, 7 bytes. The byte field moves the cursor
// and the character count limits the text, so "abc" counted as 2 gives "ab" yet uses 7 bytes.
// Characters are reduced to their low byte: U+20AC becomes AC.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringParameter,
    ::testing::Values(StringCase{"EmptyConsumesFour", bytes({0, 2, 0, 0}), "", 4, true},
                      StringCase{"Ascii", str("abc"), "abc", 7, true},
                      StringCase{"Latin1FromUtf8", str("d\u00e9j\u00e0"), "d\xe9j\xe0", 10, true},
                      StringCase{"AboveLatin1KeepsLowByte", str("\u20ac"), "\xac", 7, true},
                      StringCase{"CharacterCountLimits", str("abc", 2), "ab", 7, true},
                      StringCase{"MissingBytesCountAsZero", bytes({0, 10, 0, 5}) + text_bytes("ab"),
                                 "ab", 6, false},
                      StringCase{"OneByteReadsEmptyAndConsumesNothing", bytes({5}), "", 0, false},
                      StringCase{"NoCharacterCount", bytes({0, 5}), "", 2, false},
                      StringCase{"LongTextCutTo255", str(std::string(300, 'x')),
                                 std::string(255, 'x'), 304, true},
                      StringCase{"MoreThan1504Bytes", str(std::string(2000, 'y')),
                                 std::string(255, 'y'), 2004, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Readers, Utf16StringIsBoundedByTheCallersArea) {
    over(str("d\u00e9j\u00e0 vu") + bytes({0x7E}));
    // Four units hold three characters and the closing zero; the rest of the parameter is skipped,
    // so the marker 7E comes next.
    char16_t text[4];
    EXPECT_EQ(nxtstu(text, 4), 3) << "the character count, cut to the area";
    EXPECT_EQ(std::u16string(text), u"d\u00e9j");
    EXPECT_EQ(nxtcar(), 0x7E);

    over(bytes({0, 1, 0, 3, 0x7E}));
    char16_t untouched[4] = {u'k', 0, 0, 0};
    nxtstu(untouched, 4);
    EXPECT_EQ(untouched[0], u'k') << "a byte field below 2 leaves the text as it was";
}

TEST_F(Readers, ValueRecordIsLoadedOnlyWhenWhole) {
    tvl::result r{};
    r.type = TYP_INTEGER;
    r.int_val = 77;
    unsigned char record[16];
    // The record comes from rs2akp rather than from hand-written bytes, so the test also checks
    // that writer and reader agree on the layout.
    const int n = rs2akp(record, sizeof record, reinterpret_cast<res_u*>(&r), 0);
    ASSERT_GT(n, 2);

    // Starts as Boolean so that a type left alone and a type cleared to 0 can be told apart.
    tvl::result v{};
    v.type = TYP_BOOLEAN;
    over(Bytes(record, record + n - 1));
    EXPECT_EQ(nxtval(reinterpret_cast<res_u*>(&v)), 0);
    EXPECT_EQ(consumed(), 0u) << "a short record is not consumed";
    EXPECT_EQ(v.type, TYP_BOOLEAN) << "nor loaded";

    over(Bytes(record, record + n) + bytes({0x7E}));
    EXPECT_EQ(nxtval(reinterpret_cast<res_u*>(&v)), 0);
    EXPECT_EQ(v.type, TYP_INTEGER);
    EXPECT_EQ(v.int_val, 77);
    EXPECT_EQ(consumed(), static_cast<size_t>(n));

    over(bytes({0, 9, 0x7E}));
    EXPECT_EQ(nxtval(reinterpret_cast<res_u*>(&v)), 0);
    EXPECT_EQ(v.type, 0) << "type byte 0 clears the type";
    EXPECT_EQ(consumed(), 2u);

    // A Date declared 2 bytes long, the last bytes of the body: no date fits, none is read past.
    over(bytes({TYP_DATE - 256, 2, 0x12, 0x34}));
    // A bad record is treated differently from a short one: it returns -26, clears the type and is
    // skipped, here two leading bytes and the two declared ones.
    EXPECT_EQ(nxtval(reinterpret_cast<res_u*>(&v)), -26);
    EXPECT_EQ(consumed(), 4u) << "the refused record is skipped";
    EXPECT_EQ(v.type, 0);

    // A Decimal image counting 23 digits, where a decimal holds 16: refused and skipped.
    Bytes image(20, 0);
    image[2] = 1;
    image[3] = 23;
    over(bytes({TYP_DECIMAL - 256, 0}) + image);
    EXPECT_EQ(nxtval(reinterpret_cast<res_u*>(&v)), -26);
    // Two leading bytes and the 20-byte image.
    EXPECT_EQ(consumed(), 22u);
    EXPECT_EQ(v.type, 0);
}

// --- Decoders --------------------------------------------------------------------------------

struct DecoderCase {
    const char* name;
    afd_dec_fn decoder;
    afd_fn handler;
    int version;
    int answer;
    Bytes body;
    // Empty when the decoder is expected to refuse before calling the handler.
    std::string seen;
    Bytes ack;
    size_t consumed;
};
void PrintTo(const DecoderCase& c, std::ostream* os) { *os << c.name; }

class Decoder : public Wire, public ::testing::WithParamInterface<DecoderCase> {};

TEST_P(Decoder, ReadsParametersCallsTheHandlerAndAcknowledges) {
    const DecoderCase& c = GetParam();
    Answer = c.answer;
    // The long that handlers give back; where a decoder sends it, it shows up as 00 00 00 09 after
    // the status.
    Reply = 9;
    const int r = decode(c.decoder, c.handler, c.body, c.version);
    EXPECT_EQ(Seen, c.seen);
    EXPECT_EQ(acks(), c.ack);
    EXPECT_EQ(consumed(), c.consumed);
    // An empty log means the handler was not reached, so there is no answer to compare the result
    // with.
    if (!c.seen.empty()) {
        EXPECT_EQ(r, c.answer);
    }
}

// Each one-letter string takes 5 bytes, so this pair accounts for the first 10 bytes consumed in
// the cases that use it.
const Bytes AB = str("a") + str("b");

// The status is the low byte of the answer: -20 is EC, -1 is FF, and the refused lock gives CE,
// which is -50. For xnlatm, xnsatm and xndul2 the long or text follows after a success, and a
// failure sends the status alone. Bytes beyond the parameters stay unread: xndub1 takes one of its
// two.
INSTANTIATE_TEST_SUITE_P(
    Table, Decoder,
    ::testing::Values(
        DecoderCase{"xndatm", xndatm, afd_handler(h_n), 8, 3, {}, "n=9;", bytes({3}), 0},
        DecoderCase{"xndatmError", xndatm, afd_handler(h_n), 8, -31, {}, "n=9;", bytes({0xE1}), 0},
        DecoderCase{"xndclsNoAck", xndcls, afd_handler(h_n), 8, 5, {}, "n=9;", {}, 0},
        DecoderCase{
            "xnlatm", xnlatm, afd_handler(h_nl), 8, 0, {}, "n=9 out=0;", bytes({0}) + be32(9), 0},
        DecoderCase{"xnlatmFailureStatusOnly",
                    xnlatm,
                    afd_handler(h_nl),
                    8,
                    -20,
                    {},
                    "n=9 out=0;",
                    bytes({0xEC}),
                    0},
        DecoderCase{"xnsatm",
                    xnsatm,
                    afd_handler(h_text),
                    8,
                    0,
                    {},
                    "n=9 empty=1;",
                    bytes({0, 3}) + text_bytes("abc"),
                    0},
        DecoderCase{"xnsatmFailure",
                    xnsatm,
                    afd_handler(h_text),
                    8,
                    -20,
                    {},
                    "n=9 empty=1;",
                    bytes({0xEC}),
                    0},
        DecoderCase{"xndub1", xndub1, afd_handler(h_nb), 8, 1, bytes({42, 99}), "n=9 b=42;",
                    bytes({1}), 1},
        DecoderCase{"xndub2SecondMissing", xndub2, afd_handler(h_nbb), 8, 0, bytes({7}),
                    "n=9 b1=7 b2=0;", bytes({0}), 1},
        DecoderCase{"xnvub1NoAck", xnvub1, afd_handler(h_nb), 8, 4, bytes({7}), "n=9 b=7;", {}, 1},
        DecoderCase{"xndul1", xndul1, afd_handler(h_nL), 8, 0, bytes({0x12, 0x34, 0x56, 0x78}),
                    "n=9 l=12345678;", bytes({0}), 4},
        DecoderCase{"xndul1TwoBytesAreHighOrder", xndul1, afd_handler(h_nL), 8, 0,
                    bytes({0x12, 0x34}), "n=9 l=12340000;", bytes({0}), 2},
        DecoderCase{
            "xndul1Nothing", xndul1, afd_handler(h_nL), 8, 0, {}, "n=9 l=00000000;", bytes({0}), 0},
        DecoderCase{"xndul2", xndul2, afd_handler(h_nLo), 8, 0, be32(5), "n=9 l=00000005;",
                    bytes({0}) + be32(9), 4},
        DecoderCase{"xndul2Failure", xndul2, afd_handler(h_nLo), 8, -1, be32(5), "n=9 l=00000005;",
                    bytes({0xFF}), 4},
        DecoderCase{"xndu1l", xndu1l, afd_handler(h_nbL), 8, 0, bytes({3}) + be32(100),
                    "n=9 b=3 l=100;", bytes({0}), 5},
        DecoderCase{"xndbl2", xndbl2, afd_handler(h_nbLL), 8, 0, bytes({3}) + be32(1) + be32(2),
                    "n=9 b=3 l1=1 l2=2;", bytes({0}), 9},
        DecoderCase{"xnd1l", xnd1l, afd_handler(h_Lb), 8, 0, bytes({3}) + be32(256),
                    "l=00000100 b=3;", bytes({0}), 5},
        DecoderCase{"xnd1lShortLongReadsZero", xnd1l, afd_handler(h_Lb), 8, 0,
                    bytes({3, 0x12, 0x34}), "l=00000000 b=3;", bytes({0}), 1},
        DecoderCase{"read_pid", read_pid, afd_handler(h_L), 8, 0, be32(12345), "pid=12345;",
                    bytes({0}), 4},
        DecoderCase{"read_pidShortConsumesNothing", read_pid, afd_handler(h_L), 8, 0,
                    bytes({0x12, 0x34}), "pid=0;", bytes({0}), 0},
        DecoderCase{"xndst1", xndst1, afd_handler(h_ns), 8, 0, str("hello"), "n=9 s=hello;",
                    bytes({0}), 9},
        DecoderCase{"xndst2", xndst2, afd_handler(h_nss), 8, 0, AB, "n=9 s1=a s2=b;", bytes({0}),
                    10},
        DecoderCase{"xnvst1NoAck", xnvst1, afd_handler(h_ns), 8, 2, str("z"), "n=9 s=z;", {}, 5},
        DecoderCase{"xnsst1", xnsst1, afd_handler(h_nss), 8, 0, str("in"), "n=9 s1=in s2=;",
                    bytes({0, 3}) + text_bytes("out"), 6},
        DecoderCase{"xnsst1Failure", xnsst1, afd_handler(h_nss), 8, -20, str("in"),
                    "n=9 s1=in s2=;", bytes({0xEC}), 6},
        DecoderCase{"xndu1s", xndu1s, afd_handler(h_nbs), 8, 0, bytes({4}) + str("q"),
                    "n=9 b=4 s=q;", bytes({0}), 6},
        DecoderCase{"xndl1s", xndl1s, afd_handler(h_Lso), 8, 0, be32(7) + str("q"), "l=7 s=q;",
                    bytes({0}) + be32(9), 9},
        DecoderCase{"xndl2s", xndl2s, afd_handler(h_sso), 8, 0, AB, "s1=a s2=b;",
                    bytes({0}) + be32(9), 10},
        DecoderCase{"xndl2sFailure", xndl2s, afd_handler(h_sso), 8, -20, AB, "s1=a s2=b;",
                    bytes({0xEC}), 10},
        DecoderCase{"xndsl2", xndsl2, afd_handler(h_nsLL), 8, 0, str("q") + be32(1) + be32(2),
                    "n=9 s=q l1=1 l2=2;", bytes({0}), 13},
        DecoderCase{"xndust3", xndust3, afd_handler(h_nbsss), 8, 0,
                    bytes({6}) + str("a") + str("b") + str("c"), "n=9 b=6 s=a,b,c;", bytes({0}),
                    16},
        DecoderCase{"xstctypOneSendsTheLong", xstctyp, afd_handler(h_nso), 8, 1, str("t"),
                    "n=9 s=t;", bytes({1}) + be32(9), 5},
        DecoderCase{"xstctypZeroSendsStatusOnly", xstctyp, afd_handler(h_nso), 8, 0, str("t"),
                    "n=9 s=t;", bytes({0}), 5},
        DecoderCase{"xndoufVersion9", xndouf, afd_handler(h_ouf), 9, 0, AB + bytes({5, 1}),
                    "n=9 s=a,b b=1 lock=0;", bytes({0}), 10},
        DecoderCase{"xndoufVersion10", xndouf, afd_handler(h_ouf), 10, 0, AB + bytes({5, 1}),
                    "n=9 s=a,b b=5 lock=0;", bytes({0}), 11},
        DecoderCase{"xndoufVersion17", xndouf, afd_handler(h_ouf), 17, 0, AB + bytes({5, 2}),
                    "n=9 s=a,b b=5 lock=2;", bytes({0}), 12},
        DecoderCase{"xndoufUnknownLockRefused", xndouf, afd_handler(h_ouf), 17, 0,
                    AB + bytes({5, 9}), "", bytes({0xCE}), 12},
        DecoderCase{"xndinfVersion9", xndinf, afd_handler(h_inf), 9, 0,
                    bytes({2}) + str("f") + bytes({4}), "n=9 item=2 s=f out=0 b=1;",
                    bytes({0, 5, 6, 7, 8}), 6},
        DecoderCase{"xndinfVersion18", xndinf, afd_handler(h_inf), 18, 0,
                    bytes({2}) + str("f") + bytes({4}), "n=9 item=2 s=f out=0 b=4;",
                    bytes({0, 5, 6, 7, 8}), 7},
        DecoderCase{"xndinfVersion19", xndinf, afd_handler(h_inf), 19, -20,
                    bytes({2}) + str("f") + bytes({4}), "n=9 item=2 s=f out=0 b=4;",
                    bytes({0xEC, 1, 2, 3, 4, 5, 6, 7, 8}), 7}),
    [](const auto& info) { return std::string(info.param.name); });

struct VersionCase {
    const char* name;
    int proposed;
    int reply;
    int answer;
    Bytes ack;
    int version;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class VersionNegotiation : public Wire, public ::testing::WithParamInterface<VersionCase> {};

// The channel starts at version 8, which no case expects at the end, so the final value shows that
// the decoder set it.
TEST_P(VersionNegotiation, ChannelTakesTheSmallerVersion) {
    const VersionCase& c = GetParam();
    Answer = c.answer;
    Reply = c.reply;
    decode(xndllvr, afd_handler(h_vers), be32(static_cast<uint32_t>(c.proposed)), 8);
    EXPECT_EQ(Seen, "proposed=" + std::to_string(c.proposed) + " start=0;");
    EXPECT_EQ(acks(), c.ack);
    EXPECT_EQ(getProtocolVersion(SERVER), c.version);
}

// The channel takes the smaller of the proposal and the handler's version, while the reply carries
// the handler's own: 12 against 19 sets 12 and sends 19. The cases that answer 1 or -26 send no
// version, yet the channel is still set; a failing handler that gives 0 leaves it at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionNegotiation,
    ::testing::Values(VersionCase{"HandlerLower", 21, 19, 0, bytes({0}) + be32(19), 19},
                      VersionCase{"ProposalLower", 12, 19, 0, bytes({0}) + be32(19), 12},
                      VersionCase{"PositiveResultSendsNoVersion", 21, 19, 1, bytes({1}), 19},
                      VersionCase{"FailureStillSetsVersion", 21, 0, -26, bytes({0xE6}), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Blocks through the work buffer ----------------------------------------------------------

uint32_t BlockCount = 0;
std::string BlockSeen;
// The text is copied in when Answer lies between 1 and Sbf, so the test of an answer larger than
// the buffer writes nothing out of bounds.
int h_bul(int, uint32_t count, unsigned char* buffer) {
    BlockCount = count;
    if (Answer > 0 && static_cast<uint32_t>(Answer) <= Sbf) std::memcpy(buffer, "hello", 5);
    return Answer;
}
int h_dbf(int, unsigned char* buffer, uint32_t count) {
    BlockSeen.assign(reinterpret_cast<char*>(buffer), count);
    return Answer;
}

class Blocks : public Wire {
protected:
    void SetUp() override {
        Wire::SetUp();
        // The work buffer only grows: each case starts from a fresh one of the process's size.
        ASSERT_EQ(afd_in(), 0);
        BlockCount = 0;
        BlockSeen = "<none>";
    }
};

TEST_F(Blocks, BufferAnswerSendsTheCountAndTheBytes) {
    // A positive answer is a length: the reply is status 0, the length as a long, then the bytes.
    // A length of 0 still sends its count, and an error is the status byte alone.
    Answer = 5;
    decode(xnbul1, afd_handler(h_bul), be32(1000));
    EXPECT_EQ(BlockCount, 1000u);
    EXPECT_GE(Sbf, 1000u) << "the work buffer grows to the announced count";
    EXPECT_EQ(acks(), bytes({0}) + be32(5) + text_bytes("hello"));

    Answer = 0;
    decode(xnbul1, afd_handler(h_bul), be32(10));
    EXPECT_EQ(acks(), bytes({0}) + be32(0));

    Answer = -20;
    decode(xnbul1, afd_handler(h_bul), be32(10));
    EXPECT_EQ(acks(), bytes({0xEC}));
}

TEST_F(Blocks, BufferAnswerLargerThanTheBufferIsRefused) {
    // A request for 10 bytes does not grow the buffer, so one more than its present size is
    // certain to be too much. The refusal E6 is -26.
    Answer = static_cast<int>(Sbf) + 1;
    decode(xnbul1, afd_handler(h_bul), be32(10));
    EXPECT_EQ(acks(), bytes({0xE6}));
}

// A peer's count never sizes the work buffer: the handler is asked for one chunk at most and
// the reply is the short read it gives.
TEST_F(Blocks, CountIsCappedBeforeTheBufferGrows) {
    // The list starts at the cap itself and one above it, and ends with the counts that would be
    // the largest positive number and -1 if taken as signed.
    for (uint32_t count : {AFD_CHUNK_MAX, AFD_CHUNK_MAX + 1, 16u << 20, 70u << 20, 0x7FFFFFFFu,
                           0xFFFFFFFFu}) {
        Answer = 5;
        decode(xnbul1, afd_handler(h_bul), be32(count));
        EXPECT_EQ(BlockCount, AFD_CHUNK_MAX) << count;
        EXPECT_EQ(acks(), bytes({0}) + be32(5) + text_bytes("hello")) << count;
        // The buffer may hold the head of the reply as well as one chunk, hence the added term.
        EXPECT_LE(Sbf, AFD_CHUNK_MAX + AFD_REPLY_HEAD) << count;
    }
}

// Each reply of a decoder leaves in one write, so that the client wakes once for it: over a
// packet socket pair, one read takes exactly one write.
TEST_F(Blocks, ReplyLeavesInOneWrite) {
    int packets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, packets), 0);
    // The server's replies go into the packet pair from here on. com_ackout is put back before the
    // pair is closed, or the fixture would be left with a dead descriptor.
    Com[SERVER]->com_ackout = packets[1];
    struct Case {
        const char* name;
        afd_dec_fn decoder;
        afd_fn handler;
        int answer;
        Bytes body;
        Bytes reply;
    };
    // Four different bytes, so a long sent in part or in the wrong order would show.
    Reply = 0x01020304;
    for (const Case& c : {
             Case{"read", xnbul1, afd_handler(h_bul), 5, be32(100),
                  bytes({0}) + be32(5) + text_bytes("hello")},
             Case{"empty read", xnbul1, afd_handler(h_bul), 0, be32(100), bytes({0}) + be32(0)},
             Case{"status and long", xnlatm, afd_handler(h_nl), 0, {}, bytes({0, 1, 2, 3, 4})},
             Case{"status and text", xnsatm, afd_handler(h_text), 0, {}, bytes({0, 3}) + text_bytes("abc")},
             Case{"failed read", xnbul1, afd_handler(h_bul), -20, be32(100), bytes({0xEC})},
         }) {
        Answer = c.answer;
        decode(c.decoder, c.handler, c.body);
        unsigned char record[256];
        pollfd p{packets[0], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << c.name;
        const ssize_t n = read(packets[0], record, sizeof record);
        ASSERT_GT(n, 0) << c.name;
        EXPECT_EQ(Bytes(record, record + n), c.reply) << c.name;
        // A zero timeout is enough, since the decoder has returned and a second write would
        // already be waiting.
        EXPECT_EQ(poll(&p, 1, 0), 0) << c.name << ": nothing written after the reply";
    }
    Com[SERVER]->com_ackout = server_fd;
    close(packets[0]);
    close(packets[1]);
}

TEST_F(Blocks, BlockAfterTheFrameReachesTheHandler) {
    // The count is in the body, while the block itself follows on the channel. The Z after the six
    // bytes shows whether the decoder read too far.
    put(client_fd, text_bytes("abcdefZ"));
    Answer = 2;
    decode(xndbf1, afd_handler(h_dbf), be32(6));
    EXPECT_EQ(BlockSeen, "abcdef");
    EXPECT_EQ(acks(), bytes({2}));
    EXPECT_EQ(available(server_fd), text_bytes("Z")) << "exactly the block was read";
}

TEST_F(Blocks, BlockThatCannotBeHeldIsDrainedAndRefused) {
    // More than the buffer holds, so the decoder has to ask for growth, which the lock on the
    // group then refuses.
    const uint32_t count = Sbf + 100;
    put(client_fd, Bytes(count, 'x') + text_bytes("Z"));
    ASSERT_EQ(tvg_lock(Gbf), 0);  // the work buffer can no longer grow
    Answer = 0;
    decode(xndbf1, afd_handler(h_dbf), be32(count));
    tvg_unlock(Gbf);
    EXPECT_EQ(BlockSeen, "<none>");
    // E1 is -31, the memory error; the block was still read to its end before the answer.
    EXPECT_EQ(acks(), bytes({0xE1}));
    EXPECT_EQ(available(server_fd), text_bytes("Z")) << "the stream stays in step";
}

// A peer announcing a block above the cap: the work buffer is not grown, the handler is not
// called, the block that follows is read and dropped so that the next request starts where it
// should, and the refusal is the memory error.
TEST_F(Blocks, BlockOverTheLimitIsDrainedAndRefused) {
    // One byte over the limit of 67108864, which is 64 MiB.
    const uint32_t count = AFD_BLOCK_MAX + 1;
    // The block goes in from another thread: no socket holds 64 MiB. Each write waits at most
    // 10 s for room, so that a decoder that stops reading cannot hang the test.
    bool all_written = false;
    std::thread writer([&] {
        const std::string chunk(1 << 20, 'x');
        uint64_t left = count;
        while (left > 0) {
            pollfd room{client_fd, POLLOUT, 0};
            if (poll(&room, 1, 10000) <= 0) return;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
            // write may take fewer bytes than offered, so the remainder goes down by what went
            // through and not by n.
            const ssize_t w = write(client_fd, chunk.data(), n);
            if (w <= 0) return;
            left -= static_cast<uint64_t>(w);
        }
        all_written = write(client_fd, "Z", 1) == 1;
    });
    Answer = 0;
    decode(xndbf1, afd_handler(h_dbf), be32(count));
    // Joining comes before all_written is read: the flag is a plain bool set by the other thread.
    writer.join();
    ASSERT_TRUE(all_written);
    EXPECT_EQ(BlockSeen, "<none>");
    EXPECT_LE(Sbf, AFD_BLOCK_MAX);
    EXPECT_EQ(acks(), bytes({0xE1}));
    // Refused by the block limit itself, not by the memory limit that the growth would meet.
    EXPECT_STREQ(Errmes, "xndbf1: block of 67108865 bytes over the 67108864-byte limit");
    EXPECT_EQ(available(server_fd), text_bytes("Z")) << "the stream stays in step";
}

std::vector<uint32_t> ChunkSizes;
// Answer applies to the second chunk and the others return 0. That places a failure in the middle
// of a block, with data still to be dropped.
int h_chunks(int, unsigned char* buffer, uint32_t count) {
    ChunkSizes.push_back(count);
    BlockSeen.append(reinterpret_cast<char*>(buffer), count);
    return ChunkSizes.size() == 2 ? Answer : 0;
}

// A block larger than the work buffer may hold reaches the handler in chunks, in order; when the
// handler fails, the rest of the block is read and dropped and its status answered.
TEST_F(Blocks, LargeBlockReachesTheHandlerInChunks) {
    struct Case {
        const char* name;
        int answer;  // of the second chunk
        std::vector<uint32_t> chunks;
        Bytes ack;
    };
    // Two and a half chunks, so the last call gets a smaller count than the others.
    const uint32_t count = 2 * AFD_CHUNK_MAX + AFD_CHUNK_MAX / 2;
    std::string block(count, '\0');
    // Runs through 23 letters, so chunks out of order do not match unless a chunk is a multiple of
    // 23 bytes long.
    for (uint32_t i = 0; i < count; ++i) block[i] = static_cast<char>('a' + i % 23);
    for (const Case& c : {Case{"whole block", 0, {AFD_CHUNK_MAX, AFD_CHUNK_MAX, AFD_CHUNK_MAX / 2},
                               bytes({0})},
                          Case{"second chunk fails", -28, {AFD_CHUNK_MAX, AFD_CHUNK_MAX},
                               bytes({0xE4})}}) {
        ChunkSizes.clear();
        BlockSeen.clear();
        Answer = c.answer;
        // Written from a second thread because the block may exceed what the socket holds, and the
        // write would then wait for a decoder that has not started.
        std::thread writer([&] { put(client_fd, text_bytes(block + "Z")); });
        decode(xndbf1, afd_handler(h_chunks), be32(count));
        writer.join();
        EXPECT_EQ(ChunkSizes, c.chunks) << c.name;
        // Compared inside EXPECT_TRUE, which does not print the operands, so a mismatch does not
        // fill the log with the block. In the failing case BlockSeen stops after two chunks, hence
        // the comparison with a prefix.
        EXPECT_TRUE(BlockSeen == block.substr(0, BlockSeen.size()))
            << c.name << ": the chunks arrive in order";
        EXPECT_EQ(acks(), c.ack) << c.name;
        EXPECT_EQ(available(server_fd), text_bytes("Z")) << c.name << ": the stream stays in step";
        EXPECT_LE(Sbf, AFD_CHUNK_MAX + AFD_REPLY_HEAD) << c.name;
    }
}

TEST_F(Blocks, ShortBlockAnswersTheReadErrorWithoutCallingTheHandler) {
    put(client_fd, text_bytes("abc"));
    // Closing the sending side ends the stream after 3 of the 6 announced bytes, so the decoder
    // meets the end instead of waiting for more.
    shutdown(client_fd, SHUT_WR);
    Answer = 0;
    decode(xndbf1, afd_handler(h_dbf), be32(6));
    EXPECT_EQ(BlockSeen, "<none>");
    EXPECT_EQ(acks(), bytes({0xE6}));
}

// --- The automaton ---------------------------------------------------------------------------

enum State { START, COUNT, BYTE, LOOP, END, NESTED, NOHANDLER, HANDLERS };

int leave(int nob, int e) { return note("leave%d:%d;", nob, e), 0; }
int count_handler(int, int) { return note("count;"), 0; }
int loop_handler(int, int) { return note("loop;"), 0; }
// Returns its byte, so xndub1 acknowledges with it and an answer can be traced to its place in the
// body.
int byte_handler(int, int b) { return note("byte:%d;", b), b; }
// Declared ahead because of a cycle: it calls run, which uses HANDLER_TABLE, which holds it.
int nested_handler(int nob, int e);

// Leave actions log the object number: the table's nodes pass it as their own state number.
int leave_start(int, int e) { return leave(0, e); }
int leave_loop(int, int e) { return leave(3, e); }

// Indexed by State. The fields are the action run on leaving, the decoder, the state to go on in
// when there is no row (0 is START, -1 ends the body) and the first index of the node's row in the
// transitions, -1 for none. COUNT and LOOP have no decoder, yet their handlers run, as the
// expected logs show.
const s_etn NODES[] = {
    {leave_start, nullptr, 0, 0},  // START: row 0
    {nullptr, nullptr, 0, -1},     // COUNT: no row, back to START
    {nullptr, xndub1, 0, -1},      // BYTE
    {leave_loop, nullptr, 0, 12},  // LOOP: row 12
    {nullptr, xndatm, -1, -1},     // END: ends processing
    {nullptr, nullptr, 0, -1},     // NESTED
    {nullptr, nullptr, 0, -1},     // NOHANDLER
    {nullptr, nullptr, 0, -1},     // beyond the handler table
};

// An entry sits at row + event and holds the next state and the state that owns it. An entry owned
// by another state does not count: event 8 in START finds one that belongs to BYTE and is refused.
// Event 5 in LOOP is at 12 + 5 = 17.
std::vector<s_trs> make_transitions() {
    std::vector<s_trs> t(24, s_trs{-1, -1});
    t[5] = {COUNT, START};
    t[7] = {BYTE, START};
    t[3] = {LOOP, START};
    t[1] = {END, START};
    t[9] = {NESTED, START};
    t[6] = {NOHANDLER, START};
    t[11] = {HANDLERS, START};  // a state without handler entry
    t[8] = {COUNT, BYTE};       // belongs to another state
    t[12 + 3] = {LOOP, LOOP};
    t[12 + 5] = {COUNT, LOOP};
    return t;
}
const std::vector<s_trs> TRANSITIONS = make_transitions();
// Indexed by State, in the order of the enum. A null entry, as for NOHANDLER, makes the state do
// nothing; HANDLERS itself is the first state beyond the table. afd_f0 answers 0 for END.
const afd_fn HANDLER_TABLE[HANDLERS] = {nullptr,
                                        afd_handler(count_handler),
                                        afd_handler(byte_handler),
                                        afd_handler(loop_handler),
                                        afd_handler(afd_f0),
                                        afd_handler(nested_handler),
                                        nullptr};

int run(int ids, const Bytes& body) {
    return afd_an(NODES, TRANSITIONS, HANDLER_TABLE, ids, 0, START, body.data(),
                  static_cast<int>(body.size()));
}

// Starts a second body on the same channel while the first is under way. The outer body can go on
// with its event 5 because afd_an puts Prq, Frq and Iak back on return.
int nested_handler(int, int) {
    note("nested;");
    static const Bytes inner = bytes({7, 43});
    run(Iak, inner);
    return 0;
}

struct BodyCase {
    const char* name;
    Bytes body;
    std::string seen;
    Bytes ack;
    // The state the automaton stopped in, or -1 after a node that ends processing.
    int result;
    int error;
};
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class Automaton : public Wire, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(Automaton, RunsTheBody) {
    const BodyCase& c = GetParam();
    EXPECT_EQ(run(SERVER, c.body), c.result);
    EXPECT_EQ(Seen, c.seen);
    EXPECT_EQ(acks(), c.ack);
    EXPECT_EQ(Errtvl, c.error);
}

// A refused event answers E6, sets error 26 and drops the rest of the body, while answers already
// sent stand: 7 1 99 7 2 sends 1 and E6, and the second 7 is not run. Event 30 in LOOP looks at
// index 12 + 30 = 42, past the 24 entries. In 7 42 5 the byte 42 is consumed as a parameter, so 5
// is the next event.
INSTANTIATE_TEST_SUITE_P(
    Bodies, Automaton,
    ::testing::Values(
        BodyCase{"SingleZeroSeparatesSequences",
                 bytes({5, 0, 5}),
                 "leave0:5;count;leave0:5;count;",
                 {},
                 0,
                 0},
        BodyCase{"TwoZerosEndTheBody", bytes({5, 0, 0, 7, 42}), "leave0:5;count;", {}, 0, 0},
        BodyCase{"FirstByteZeroRunsNothing", bytes({0, 5}), "", {}, 0, 0},
        BodyCase{"EmptyBody", {}, "", {}, 0, 0},
        BodyCase{"NodeWithoutRowContinuesWithTheSameEvent", bytes({7, 42, 5}),
                 "leave0:7;byte:42;leave0:5;count;", bytes({42}), 0, 0},
        BodyCase{"LeaveActionOnlyWhenTheStateChanges",
                 bytes({3, 3, 5}),
                 "leave0:3;loop;loop;leave3:5;count;",
                 {},
                 0,
                 0},
        BodyCase{"EventBeyondTheTableIsRefused", bytes({7, 1, 99, 7, 2}), "leave0:7;byte:1;",
                 bytes({1, 0xE6}), START, 26},
        BodyCase{"EventOfAnotherStateIsRefused", bytes({8, 7, 1}), "", bytes({0xE6}), START, 26},
        BodyCase{"EventWithoutEntryIsRefused", bytes({10, 5}), "", bytes({0xE6}), START, 26},
        BodyCase{"EventBeyondTheRowOfALaterState", bytes({3, 30, 5}), "leave0:3;loop;",
                 bytes({0xE6}), LOOP, 26},
        BodyCase{"StateBeyondTheHandlerCountIsRefused", bytes({11, 5}), "leave0:11;", bytes({0xE6}),
                 START, 26},
        BodyCase{"NegativeNextStateEndsTheBody", bytes({1, 0, 5}), "leave0:1;", bytes({0}), -1, 0},
        BodyCase{"EmptyHandlerDoesNothing", bytes({6, 5}), "leave0:6;leave0:5;count;", {}, 0, 0},
        BodyCase{"HandlerMayRunANestedBody", bytes({9, 5}),
                 "leave0:9;nested;leave0:7;byte:43;leave0:5;count;", bytes({43}), 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Wire, AutomatonRestoresTheCursorAndChannel) {
    const Bytes outer = bytes({1, 2});
    Prq = outer.data();
    Frq = outer.data() + 1;
    // 17 is a marker to be found again afterwards; the run itself acknowledges on SERVER.
    Iak = 17;
    run(SERVER, bytes({7, 42}));
    EXPECT_EQ(Prq, outer.data());
    EXPECT_EQ(Frq, outer.data() + 1);
    EXPECT_EQ(Iak, 17);
}

TEST_F(Wire, TimingAddsEachSequence) {
    Afdtra = true;
    // Starts below zero, so that a measured time of 0 still proves that Lrq was written. Trq adds
    // up both sequences and cannot be less than the last one.
    Lrq = -1;
    Trq = 0;
    run(SERVER, bytes({5, 0, 5}));
    // Switched off before the checks, so that later tests run without timing.
    Afdtra = false;
    EXPECT_GE(Lrq, 0);
    EXPECT_GE(Trq, Lrq);
}

// --- A server loop over real pipes -----------------------------------------------------------

int counter = 0;
// The count lives in the child process and goes on across requests, so the third call answers 3
// although it comes in a new request.
int counting_handler(int) { return ++counter; }

const s_etn LOOP_NODES[] = {
    {nullptr, nullptr, 0, 0},
    {nullptr, xndatm, 0, -1},   // answers the number of calls so far
    {nullptr, xndub1, 0, -1},   // answers its byte
    {nullptr, xndatm, -1, -1},  // answers 0 and ends the loop
};
// Entries 1, 5 and 7 are the events known in state 0. The table has eight entries, so event 99
// lies outside it.
const s_trs LOOP_TRANSITIONS[] = {{-1, -1}, {3, 0}, {-1, -1}, {-1, -1},
                                  {-1, -1}, {1, 0}, {-1, -1}, {2, 0}};
const afd_fn LOOP_HANDLERS[] = {nullptr, afd_handler(counting_handler), afd_handler(byte_handler),
                                afd_handler(afd_f0)};

// Answers requests until a body returns a state below 0. A refused event returns state 0, so the
// loop goes on after it. _exit ends the child without running the exit handlers inherited from the
// test process, and its code tells a failed read, 3, from a normal end, 0.
[[noreturn]] void serve(int ids) {
    unsigned char body[1500];
    for (;;) {
        int code = 0, length = 0;
        if (rd_req(ids, &code, &length, body, sizeof body) < 0) _exit(3);
        if (afd_an(LOOP_NODES, LOOP_TRANSITIONS, LOOP_HANDLERS, ids, 0, 0, body, length) < 0)
            _exit(0);
    }
}

TEST(ServerLoop, ParentAndChildOverPipes) {
    ASSERT_EQ(init_process(), 0);
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "server loop");
    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    // Empties the stdio buffers before the fork, or the child would inherit a copy of pending
    // output.
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Each process closes the pipe ends it does not use; otherwise a reader would itself hold
        // a writing end open and not see the end of the stream.
        close(to_child[1]);
        close(to_parent[0]);
        // i_tcom returns the channel number, 1 in the child and 2 in the parent. The two processes
        // use the pipes crosswise, each writing to the one that the other reads.
        if (i_tcom(1, nullptr, group, COM_PIPE, to_parent[1], to_child[0], to_parent[1],
                   to_child[0], 8, nullptr) != 1)
            _exit(4);
        serve(1);
    }
    close(to_child[0]);
    close(to_parent[1]);
    ASSERT_EQ(i_tcom(2, nullptr, group, COM_PIPE, to_child[1], to_parent[0], to_child[1],
                     to_parent[0], 8, nullptr),
              2);

    // Event 5 twice, across a single zero; then a byte operation.
    const Bytes twice = bytes({5, 0, 5, 7, 0x2A});
    // The zero splits two sequences; the answers are the counts 1 and 2, then the byte 2A, in one
    // run of three bytes.
    ASSERT_EQ(wr_req(2, 1, static_cast<int>(twice.size()), twice.data()), 0);
    EXPECT_EQ(read_exact(to_parent[0], 3), bytes({1, 2, 0x2A}));

    // Two zeros end the body: 7 is never seen.
    const Bytes ended = bytes({5, 0, 0, 7, 0x2B});
    ASSERT_EQ(wr_req(2, 1, static_cast<int>(ended.size()), ended.data()), 0);
    EXPECT_EQ(read_exact(to_parent[0], 1), bytes({3}));

    // An unknown event: one byte E6 and nothing for the rest of the body.
    const Bytes unknown = bytes({7, 1, 99, 7, 2, 5});
    ASSERT_EQ(wr_req(2, 1, static_cast<int>(unknown.size()), unknown.data()), 0);
    EXPECT_EQ(read_exact(to_parent[0], 2), bytes({1, 0xE6}));

    // The conversation goes on in step, and the end operation stops the server.
    const Bytes last = bytes({7, 9, 1});
    ASSERT_EQ(wr_req(2, 1, static_cast<int>(last.size()), last.data()), 0);
    // 9 is the answer of the byte operation, and 0 comes from afd_f0 just before the child leaves
    // its loop.
    EXPECT_EQ(read_exact(to_parent[0], 2), bytes({9, 0}));

    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    // The channel was opened with this group, so its slot is cleared before the group goes.
    Com[2] = nullptr;
    tvg_free(group);
    close(to_child[1]);
    close(to_parent[0]);
}

// --- Compiled programs -----------------------------------------------------------------------

class Programs : public Wire {
protected:
    void SetUp() override {
        Wire::SetUp();
        program_group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "program test");
        ASSERT_NE(program_group, 0u);
        // A negotiated channel: the client sends the cells of the current release.
        ASSERT_EQ(setProtocolVersion(SERVER, 20), 0);
    }
    void TearDown() override {
        // The programs are released with their group, so the tests free none of them one by one.
        tvg_free(program_group);
        Wire::TearDown();
    }
    grctx* new_program() {
        auto* p = static_cast<grctx*>(tvg_malloc(program_group, sizeof(grctx)));
        // The zeroing and the group number come before inigcl, which works on the program prepared
        // here.
        std::memset(p, 0, sizeof *p);
        p->gr_group = program_group;
        inigcl(p);
        return p;
    }
    uint32_t program_group = 0;
};

// Blocks of the eight containers as a client sends them, release 'S'.
Bytes exp_cell(int code, int type, int object, int header, int tail, int next) {
    // Six longs make 24 bytes, which is the offset at which the second cell is read back.
    return be32(code) + be32(type) + be32(object) + be32(header) + be32(tail) + be32(next);
}
// Builds 20 bytes: a 16-bit exponent, the sign, the digit count and the digits, padded with zeros.
// A digit covers two decimal places, so exponent 1 with digits 1 and 50 is 1.5, and 150 is not a
// valid digit.
Bytes dcb_cell(int exponent, int sign, std::initializer_list<int> digits) {
    Bytes b = bytes({(exponent >> 8) & 255, exponent & 255, sign, static_cast<int>(digits.size())});
    for (int d : digits) b.push_back(static_cast<unsigned char>(d));
    b.resize(20, 0);
    return b;
}

TEST_F(Programs, ReadGrammarLoadsEveryContainer) {
    const Bytes block = exp_cell(0, 0, 0, 0, 0, 0) + exp_cell(258, 3, 4, 5, 300, 0) +  // exp
                        be32(0) + be32(static_cast<uint32_t>(-7)) +                    // int
                        dcb_cell(0, 0, {}) + dcb_cell(1, 1, {1, 50}) +                 // dcb
                        bytes({0, 0, 0x20, 0xAC}) +                                    // stu
                        bytes({0, 'A', 'B', 0}) +                                      // ide
                        be32(0) + be32(0) + be32(5) + be32(9) +                        // cla
                        Bytes(24, 0) + be32(2) + be32(3) + Bytes(16, 0xEE) +           // cid
                        be32(0) + be32(0) + be32(1) + be32(2);                         // i64
    put(client_fd, block + text_bytes("Z"));
    // Cells in each container, in the order the blocks are sent. The counts include cell 0, which
    // is blank here, so the values to check begin at cell 1.
    const int counts[8] = {2, 2, 2, 2, 4, 2, 2, 2};
    grctx* ctx = nullptr;
    // The largest blocks, two cells of 24 bytes, take 48 bytes and fit into the work size of 64.
    ASSERT_EQ(readGrammar(SERVER, &ctx, program_group, counts, 64), 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->gr_group, program_group);
    EXPECT_EQ(available(server_fd), text_bytes("Z"));

    // The highest index in use, not the number of cells: 2 cells give 1.
    ASSERT_EQ(ctx->gr_exp.gc_cmx, 1u);
    s_exp e;
    // Cells lie in a byte area, so they are copied out rather than read through a cast pointer,
    // which could be misaligned.
    std::memcpy(&e, ctx->gr_exp.gc_data + 24, sizeof e);
    EXPECT_EQ(e.code, 258);
    EXPECT_EQ(e.type, 3);
    EXPECT_EQ(e.objectId, 4);
    EXPECT_EQ(e.header, 5);
    EXPECT_EQ(e.tail, 300);
    int32_t i;
    std::memcpy(&i, ctx->gr_int.gc_data + 4, 4);
    EXPECT_EQ(i, -7);
    s_dcb d;
    std::memcpy(&d, ctx->gr_dcb.gc_data + 20, sizeof d);
    char text[32];
    ASSERT_GE(dcbstr(&d, text, 10), 0);
    EXPECT_NE(std::string(text).find("1.5"), std::string::npos) << text;
    char16_t unit;
    std::memcpy(&unit, ctx->gr_stu.gc_data + 2, 2);
    EXPECT_EQ(unit, u'\u20ac');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ctx->gr_ide.gc_data) + 1), "AB");
    // The name index is not among the eight blocks sent; it is derived from the names, with an @
    // where they have a zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ctx->gr_idx.gc_data)), "@AB@");
    s_cla cl;
    std::memcpy(&cl, ctx->gr_cla.gc_data + 8, sizeof cl);
    EXPECT_EQ(cl.ca_class, 5);
    EXPECT_EQ(cl.ca_sclas, 9);
    s_cid cid;
    std::memcpy(&cid, ctx->gr_cid.gc_data + 24, sizeof cid);
    EXPECT_EQ(cid.ci_class, 2);
    EXPECT_EQ(cid.ci_iden, 3);
    // The client sent EE in these bytes, so the zeros come from the loading and not from the
    // block.
    EXPECT_EQ(cid.ci_reserved[0], 0) << "the reserved words read back as zero";
    EXPECT_EQ(cid.ci_reserved[1], 0);
    int64_t v;
    std::memcpy(&v, ctx->gr_i64.gc_data + 8, 8);
    // The value travels as two longs, high half first: 1 and 2 give 4294967298.
    EXPECT_EQ(v, (int64_t{1} << 32) + 2);
}

TEST_F(Programs, ReadGrammarUsesTheGivenContext) {
    put(client_fd, be32(0) + be32(11));
    const int counts[8] = {0, 2, 0, 0, 0, 0, 0, 0};
    grctx* given = new_program();
    // A null context makes readGrammar hand back a program of its own; one that is given is filled
    // in place, so the pointer must come back unchanged.
    grctx* ctx = given;
    ASSERT_EQ(readGrammar(SERVER, &ctx, program_group, counts, 8), 0);
    EXPECT_EQ(ctx, given);
    int32_t i;
    std::memcpy(&i, ctx->gr_int.gc_data + 4, 4);
    EXPECT_EQ(i, 11);
    EXPECT_EQ(ctx->gr_exp.gc_cmx, 0u) << "a count of 0 reads nothing";
}

struct GrammarFaultCase {
    const char* name;
    Bytes blocks;
    int counts[8];
    // A limit in bytes for one block, not for the sum of them.
    int work_size;
    int status = -26;
};
void PrintTo(const GrammarFaultCase& c, std::ostream* os) { *os << c.name; }

class GrammarFault : public Programs, public ::testing::WithParamInterface<GrammarFaultCase> {};

TEST_P(GrammarFault, FailsButReadsEveryBlock) {
    const GrammarFaultCase& c = GetParam();
    // The Z behind the blocks stands for the next request: if a block after the fault were left
    // unread, its bytes would be taken for that request.
    put(client_fd, c.blocks + text_bytes("Z"));
    grctx* ctx = nullptr;
    EXPECT_EQ(readGrammar(SERVER, &ctx, program_group, c.counts, c.work_size), c.status);
    EXPECT_EQ(ctx, nullptr) << "no program is handed back";
    EXPECT_EQ(available(server_fd), text_bytes("Z")) << "the stream stays in step";
}

// A block's size is its count times the cell size: 2 expressions of 24 bytes make 48, over 40. In
// the second case 2 integers fit into 16 bytes, one 24-byte cell does not, and the 16 bytes after
// it must still be drained. The third sends 150 as a digit, above 99. The last asks for 64 MiB of
// work space and expects the memory error, -31.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrammarFault,
    ::testing::Values(GrammarFaultCase{"BlockLargerThanWorkSize",
                                       exp_cell(0, 0, 0, 0, 0, 0) + exp_cell(1, 0, 0, 0, 0, 0) +
                                           be32(0) + be32(4),
                                       {2, 2, 0, 0, 0, 0, 0, 0},
                                       40},
                      GrammarFaultCase{"LaterBlockLargerThanWorkSize",
                                       be32(0) + be32(4) + Bytes(24, 1) + Bytes(16, 2),
                                       {0, 2, 0, 0, 0, 0, 1, 2},
                                       16},
                      GrammarFaultCase{
                          "BadDecimalStopsLoading",
                          dcb_cell(0, 0, {}) + dcb_cell(1, 1, {150}) + bytes({0, 0, 0, 65}),
                          {0, 0, 2, 2, 0, 0, 0, 0},
                          64},
                      // A work buffer beyond the process's memory: no memory, every block drained.
                      GrammarFaultCase{"NoMemoryForTheWorkBuffer",
                                       exp_cell(0, 0, 0, 0, 0, 0) + be32(0) + be32(4) + Bytes(8, 3),
                                       {1, 2, 0, 0, 0, 0, 0, 1},
                                       64 << 20,
                                       -31}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Programs, CompiledProgramAcknowledgement) {
    grctx* p = new_program();
    p->gr_kind = 's';
    p->gr_entry = 0x12345;
    set_program_name(p, "prog");
    const s_exp e{258, 0, 0, 5, 300, 0};
    // st_cel returns the index of the first cell it stored, 1 here because cell 0 stays blank.
    ASSERT_EQ(st_cel(&p->gr_exp, &e, 1), 1);
    const int32_t ints[2] = {7, -1};
    ASSERT_EQ(st_cel(&p->gr_int, ints, 2), 1);
    s_dcb d;
    ASSERT_EQ(strdcb(&d, "1.5"), 0);
    ASSERT_EQ(st_cel(&p->gr_dcb, &d, 1), 1);
    // The length 3 includes the closing zero; with the zero byte of cell 0 in front, the names
    // take 4 bytes.
    ASSERT_EQ(st_cel(&p->gr_ide, "AB", 3), 1);

    ASSERT_EQ(afd_eg(SERVER, p), 0);
    // In this reply a decimal travels packed in 17 bytes, not in the 20 that a client sends.
    unsigned char packed[17];
    ASSERT_EQ(stpdcb(&d, packed, 17), 0);
    // The size table is eleven longs, in bytes: 2 expressions of 28 make 56, 3 integers 12, 2
    // decimals 34, the names 4. The kind letter is widened to 16 bits, and the entry 0x12345 keeps
    // its low 16, 23 45. An expression takes 28 bytes instead of 24 because the bytes FF FF 00 00
    // stand between type and object.
    const Bytes expected = be32(56) + be32(12) + be32(34) + be32(0) + be32(4) +
                           Bytes(6 * 4, 0) +  // size table
                           bytes({0x00, 's', 0x23, 0x45}) + bytes({4}) + text_bytes("prog") +
                           Bytes(8, 0) + bytes({0xFF, 0xFF, 0, 0}) + Bytes(16, 0) +  // cell 0
                           be32(258) + be32(0) + bytes({0xFF, 0xFF, 0, 0}) + be32(0) + be32(5) +
                           be32(300) + be32(0) + be32(0) + be32(7) + be32(0xFFFFFFFF) +  // integers
                           Bytes(17, 0) + Bytes(packed, packed + 17) +                   // decimals
                           bytes({0, 'A', 'B', 0});                                      // names
    EXPECT_EQ(acks(), expected);
}

TEST_F(Programs, KindLetterIsWidenedAsSignedByte) {
    grctx* p = new_program();
    // F0 taken as a signed byte is -16, which widens to FF F0; an unsigned widening would give 00
    // F0. The 44 zero bytes before it are an empty size table, and the last byte is the length of
    // the missing name.
    p->gr_kind = static_cast<char>(0xF0);
    p->gr_entry = -1;
    ASSERT_EQ(afd_eg(SERVER, p), 0);
    EXPECT_EQ(acks(), Bytes(44, 0) + bytes({0xFF, 0xF0, 0xFF, 0xFF, 0}));
}

uint32_t HandedGroup = 0;
// Fills the program that the decoder made and notes its group number, since the program itself is
// gone once the decoder returns.
int h_gct(int n, char* name, grctx* ctx) {
    note("n=%d name=%s;", n, name);
    HandedGroup = ctx->gr_group;
    const int32_t v = 5;
    st_cel(&ctx->gr_int, &v, 1);
    ctx->gr_kind = 't';
    set_program_name(ctx, name);
    return Answer;
}

TEST_F(Programs, ProgramDecoderAnswersTheProgramAndFreesItsGroup) {
    Answer = 0;
    decode(xngct1, afd_handler(h_gct), str("p1"));
    EXPECT_EQ(Seen, "n=9 name=p1;");
    // The integers take 8 bytes, cell 0 and the 5; the other ten sizes are 0.
    EXPECT_EQ(acks(), bytes({0}) + be32(0) + be32(8) + Bytes(9 * 4, 0) +
                          bytes({0, 't', 0, 0, 2, 'p', '1'}) + be32(0) + be32(5));
    EXPECT_NE(HandedGroup, 0u);
    EXPECT_EQ(tvg_if(HandedGroup), 0) << "the program's group is freed after the answer";

    Answer = -20;
    decode(xngct1, afd_handler(h_gct), str("p2"));
    EXPECT_EQ(acks(), bytes({0xEC}));
    // The group is freed after a failure too, when no program is sent.
    EXPECT_EQ(tvg_if(HandedGroup), 0);
}

// --- Archive headers and the shared handlers --------------------------------------------------

ar_header sample_header() {
    ar_header h{};
    // Gives -3 to 3, so that negative numbers are covered.
    for (int i = 0; i < 7; ++i) h.ah_num[i] = static_cast<int16_t>(i - 3);
    h.ah_byte[0] = 0xAB;
    h.ah_byte[1] = 7;
    std::strcpy(h.ah_tag, "TAG12345");
    std::strcpy(h.ah_text1, "first");
    std::strcpy(h.ah_text2, "");
    h.ah_pair[0] = 1;
    h.ah_pair[1] = -2;
    // Gives 100 to 112, a different value for each entry; 111 is the last one sent.
    for (int i = 0; i < 13; ++i) h.ah_table[i] = 100 + i;
    h.ah_tail[0] = 7;
    h.ah_tail[1] = 8;
    h.ah_tail[2] = 9;
    return h;
}

TEST_F(Wire, ArchiveHeaderRoundTrip) {
    const ar_header h = sample_header();
    ASSERT_EQ(afd_hd(SERVER, &h), 0);
    const Bytes wire = acks();
    // Seven 16-bit numbers, two bytes sent as 16 bits each, the tag and both texts with one extra
    // byte each, the pair as two longs, twelve table words and three tail words: 102 bytes.
    ASSERT_EQ(wire.size(), 14u + 4 + 9 + 6 + 1 + 8 + 48 + 12);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 18),
              bytes({0xFF, 0xFD, 0xFF, 0xFE, 0xFF, 0xFF, 0, 0, 0, 1, 0, 2, 0, 3, 0, 0xAB, 0, 7}));
    EXPECT_EQ(Bytes(wire.end() - 16, wire.end()), be32(111) + be32(7) + be32(8) + be32(9))
        << "twelve table words, the thirteenth is not sent";
    // The same bytes are sent from the server's end, so the client's reader parses exactly what
    // the writer produced.
    put(server_fd, wire);

    ar_header back{};
    // A marker in the entry that does not travel: still -5 afterwards, it shows that rh_ack leaves
    // it alone.
    back.ah_table[12] = -5;
    ASSERT_EQ(rh_ack(CLIENT, &back), 0);
    const ar_header want = sample_header();
    EXPECT_EQ(std::memcmp(back.ah_num, want.ah_num, sizeof want.ah_num), 0);
    EXPECT_EQ(back.ah_byte[0], 0xAB);
    EXPECT_EQ(back.ah_byte[1], 7);
    EXPECT_STREQ(back.ah_tag, "TAG12345");
    EXPECT_STREQ(back.ah_text1, "first");
    EXPECT_STREQ(back.ah_text2, "");
    EXPECT_EQ(back.ah_pair[1], -2);
    EXPECT_EQ(back.ah_table[11], 111);
    EXPECT_EQ(back.ah_table[12], -5);
    EXPECT_EQ(back.ah_tail[2], 9);
}

int h_hda(int n, char* name, ar_header* h) {
    // Logs whether the header arrives zeroed, judged by its first and last fields, before the
    // sample overwrites it.
    note("n=%d name=%s zero=%d;", n, name, h->ah_num[0] == 0 && h->ah_tail[2] == 0);
    *h = sample_header();
    return Answer;
}

TEST_F(Wire, ArchiveHeaderDecoderAnswersStatusThenHeader) {
    decode(xnhda1, afd_handler(h_hda), str("arc"));
    EXPECT_EQ(Seen, "n=9 name=arc zero=1;");
    const Bytes wire = acks();
    // One status byte, then the 102 header bytes of the round trip.
    ASSERT_EQ(wire.size(), 1u + 102);
    EXPECT_EQ(wire[0], 0);

    Answer = -20;
    decode(xnhda1, afd_handler(h_hda), str("arc"));
    EXPECT_EQ(acks(), bytes({0xEC}));
}

TEST_F(Wire, ErrorTextHandlerHandsOverAndClearsTheError) {
    err_tvl(20, "missing.file");
    char text[256];
    std::memset(text, 'Q', sizeof text);
    // The text is handed over before the error is cleared, so the message is in the reply and
    // Errtvl is 0 for the next request.
    EXPECT_EQ(afd_er(1, text), 0);
    EXPECT_NE(std::string(text).find("missing.file"), std::string::npos) << text;
    EXPECT_EQ(Errtvl, 0);
    EXPECT_EQ(afd_f0(1), 0);
}

TEST_F(Wire, WorkBufferGroupIsNamedAndCategorised) {
    const int slot = tvlcMem().getGroupSlot(Gbf);
    // The slot is used as an index below, so a 0 from the lookup ends the test here.
    ASSERT_NE(slot, 0);
    EXPECT_STREQ(tvlcMem().groups[static_cast<size_t>(slot)].name, "Automate Tovrel");
    EXPECT_EQ(tvlcMem().groups[static_cast<size_t>(slot)].category, 20);
    EXPECT_GE(Sbf, 256u);
}

}  // namespace
