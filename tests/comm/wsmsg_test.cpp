/*
 * Plays the web-service caller against the engine's wire code. The Caller fixture opens a channel
 * whose other end is peer_fd: tests put request bytes there for the engine to read, or have headrq
 * build a reply and compare the bytes that come out. Messages travel as a four-byte big-endian
 * length and their content, and a request is a head, a descriptor message, further messages from
 * protocol 68 on, and the argument data. The protocol set on the channel, or passed in directly,
 * decides which of these parts are expected. The parts are tested alone first, then together
 * through wsread.
 */
#include "comm/wsmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "support/bytes.h"
#include "support/front_end_channel.h"
#include "values/result.h"

namespace {

using tvltest::chars::be32;
using tvltest::chars::bytes;
using tvltest::chars::hex;

// The static local runs ini_malloc once per process; later tests get the stored result back, so
// the memory is not set up again under groups already in use.
int init_memory() {
    static const int st = ini_malloc(4096);
    return st;
}

// The web-service caller's end of a channel: the test writes what the caller sends and reads
// what the engine answers.
class Caller : public tvltest::FrontEndChannel {
protected:
    static constexpr int ID = 7;
    Caller() : FrontEndChannel(ID, "web-service wire test") {}
    void SetUp() override {
        raz_err();
        ASSERT_EQ(init_memory(), 0);
        open_channel();
    }
    void use_protocol(int version) { ASSERT_EQ(setProtocolVersion(ID, version), 0); }
    void send(const std::string& b) { ASSERT_TRUE(tvltest::put(peer_fd, tvltest::text_bytes(b))); }
    // The reply is pushed out with req_ex and flushreq before the peer end is read, as bytes still
    // held on the engine's side would be missing from the result.
    std::string sent() {
        EXPECT_EQ(req_ex(ID), 0);
        EXPECT_EQ(flushreq(ID), 0);
        return tvltest::chars::available(peer_fd);
    }
};

// --- Reply head ----------------------------------------------------------------------------

TEST_F(Caller, FailedCallHeadIsExact) {
    use_protocol(66);
    ASSERT_EQ(headrq(ID, 26, 0, u"", u""), 0);
    EXPECT_EQ(hex(sent()), hex(bytes({0x00, 0x00, 0x15, 0x13, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x1A, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01,
                                       0x00, 0x02, 0x00, 0x00})));
}

TEST_F(Caller, HeadCarriesLineAndTexts) {
    use_protocol(66);
    ASSERT_EQ(headrq(ID, 0, 300, u"p(1)", u"é"), 0);
    const std::string body = std::string(reinterpret_cast<const char*>(WS_HEAD_MARK), 8) +
                             bytes({0, 0, 0x01, 0x2C}) + tvltest::chars::str("p(1)") + bytes({0}) +
                             tvltest::chars::str("é");
    EXPECT_EQ(hex(sent()), hex(bytes({0, 0, static_cast<int>(body.size())}) + body));
}

// Long texts are cut to their rooms: the position to 1,489 bytes, the message to what is left
// of 1,488 (an empty message when nothing is left), never inside a character.
struct bounds_case {
    const char* name;
    std::u16string position;
    std::u16string message;
    int p;  // bytes of the position parameter
    int m;  // bytes of the message parameter
};
// The test runner prints a case through this function, so a failure shows the case name instead of
// thousands of characters.
void PrintTo(const bounds_case& c, std::ostream* os) { *os << c.name; }

class HeadBounds : public Caller, public ::testing::WithParamInterface<bounds_case> {};

// Reads two bytes, high byte first: 0x01 0x2C gives 300. The casts keep bytes from 0x80 up from
// being sign-extended, and at() throws on a short string instead of reading past it.
int u16_at(const std::string& b, size_t at) {
    return (static_cast<unsigned char>(b.at(at)) << 8) | static_cast<unsigned char>(b.at(at + 1));
}

// Walks the body by its own lengths. The position parameter starts at offset 12, after the mark,
// error and line; the failure byte follows at 12 + p, and the message parameter at 13 + p. The
// stored sizes do not count their own two bytes, hence the + 2, and the final size check shows
// that nothing trails the message.
TEST_P(HeadBounds, TextsAreCut) {
    const bounds_case& c = GetParam();
    use_protocol(66);
    ASSERT_EQ(headrq(ID, 5, 1, c.position.c_str(), c.message.c_str()), 0);
    const std::string out = sent();
    ASSERT_GE(out.size(), 3u);
    const std::string body = out.substr(3);
    ASSERT_EQ(static_cast<size_t>(u16_at(out, 1)), body.size());
    EXPECT_EQ(u16_at(body, 12) + 2, c.p);
    EXPECT_EQ(body.at(12 + c.p), 1);
    EXPECT_EQ(u16_at(body, 13 + c.p) + 2, c.m);
    EXPECT_EQ(body.size(), static_cast<size_t>(13 + c.p + c.m));
}

// A parameter is a two-byte size, two more bytes and the text, so "ab" takes 6 and an empty text
// 4. A position cut to 4 + 1484 = 1488 bytes uses up the message's whole allowance, which is why
// "msg" goes out empty in the first two cases.
INSTANTIATE_TEST_SUITE_P(
    Head, HeadBounds,
    ::testing::Values(
        // 1,485 bytes of room for two-byte characters: 742 of them.
        bounds_case{"PositionFillsItsRoom", std::u16string(2000, u'\u00e9'), u"msg", 4 + 1484, 4},
        bounds_case{"PositionOfOneByteCharacters", std::u16string(2000, u'p'), u"msg", 4 + 1484, 4},
        bounds_case{"MessageTakesWhatIsLeft", u"ab", std::u16string(2000, u'x'), 6, 4 + 1477},
        bounds_case{"BothShort", u"ab", u"x", 6, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Messages --------------------------------------------------------------------------------

struct message_case {
    const char* name;
    std::string wire;
    int result;
    std::string data;  // the bytes the buffer holds after a positive result
};
void PrintTo(const message_case& c, std::ostream* os) { *os << c.name; }

class Messages : public Caller, public ::testing::WithParamInterface<message_case> {};

// A positive result is the message length and comes with a buffer. For an empty message, or a
// length with its top bit set, the buffer pointer must stay null. 0x80000005 comes back unchanged
// as a negative int, and the five bytes after it are not taken as content.
TEST_P(Messages, ReadsOneMessage) {
    const message_case& c = GetParam();
    send(c.wire);
    tvgMemoryGroup g;
    ASSERT_EQ(g.get(tvg::COMMUNICATIONS, "ws message"), 0);
    unsigned char* buffer = nullptr;
    EXPECT_EQ(recv_ZQ_protocol_msg(ID, g.group(), &buffer), c.result);
    if (c.result > 0) {
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), c.result), c.data);
    } else {
        EXPECT_EQ(buffer, nullptr);
    }
}

const std::string BIG(200000, 'b');

INSTANTIATE_TEST_SUITE_P(
    Wire, Messages,
    ::testing::Values(message_case{"Empty", be32(0), 0, ""},
                      message_case{"TopBitCarriesNothing", be32(0x80000005u) + "abcde",
                                   static_cast<int>(0x80000005u), ""},
                      message_case{"Short", be32(3) + "xyz", 3, "xyz"},
                      message_case{"GrowsAsBytesArrive", be32(200000) + BIG, 200000, BIG}),
    [](const auto& info) { return std::string(info.param.name); });

// A length no caller sends in full: the read fails when the link closes, and the block never
// grew beyond what arrived.
TEST_F(Caller, AnnouncedLengthSetsNoMemoryAside) {
    // Announces 2,147,483,647 bytes, the largest length without the top bit, and delivers 1,000 of
    // them.
    send(be32(0x7FFFFFFFu) + std::string(1000, 'a'));
    close(peer_fd);
    // Marks the descriptor as closed, since its old number may be given to another file.
    peer_fd = -1;
    tvgMemoryGroup g;
    ASSERT_EQ(g.get(tvg::COMMUNICATIONS, "ws message"), 0);
    unsigned char* buffer = nullptr;
    EXPECT_LT(recv_ZQ_protocol_msg(ID, g.group(), &buffer), 0);
    // One megabyte leaves ample room for the 1,000 bytes received, yet is far below the announced
    // length, so a block sized from the announcement would fail here.
    EXPECT_LT(tvg_siz(g.group()), 1 << 20);
}

// The second call is handed the buffer left by the first. Its longer message must start at the
// first byte, giving "12345" and not "abc12345".
TEST_F(Caller, SecondMessageReusesTheBuffer) {
    send(be32(3) + "abc" + be32(5) + "12345");
    tvgMemoryGroup g;
    ASSERT_EQ(g.get(tvg::COMMUNICATIONS, "ws message"), 0);
    unsigned char* buffer = nullptr;
    ASSERT_EQ(recv_ZQ_protocol_msg(ID, g.group(), &buffer), 3);
    ASSERT_EQ(recv_ZQ_protocol_msg(ID, g.group(), &buffer), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "12345");
}

// --- Request head ----------------------------------------------------------------------------

struct head_case {
    const char* name;
    int protocol;
    std::string head;
    int result;
    std::string service;
    uint32_t flags;
};
void PrintTo(const head_case& c, std::ostream* os) { *os << c.name; }

class Heads : public ::testing::TestWithParam<head_case> {};

// Builds the start of a request head: two zero bytes, the name length high byte first, then the
// name without a terminator. A name of 256 characters gets the length bytes 1, 0.
std::string name_head(const std::string& name) {
    return bytes({0, 0, static_cast<int>(name.size() >> 8), static_cast<int>(name.size() & 255)}) + name;
}

TEST_P(Heads, NameAndFlags) {
    const head_case& c = GetParam();
    raz_err();
    char name[WS_NAME_SIZE];
    // Filled with 'z' so that the comparison with the service name holds only if ws_read_head
    // writes the terminating zero itself. The 99 in flags shows in the same way that protocol 66
    // sets the flags to 0 and does not just leave them alone.
    memset(name, 'z', sizeof name);
    uint32_t flags = 99;
    EXPECT_EQ(ws_read_head(reinterpret_cast<const unsigned char*>(c.head.data()),
                           static_cast<int>(c.head.size()), c.protocol, name, &flags),
              c.result);
    if (c.result == 0) {
        EXPECT_EQ(name, c.service);
        EXPECT_EQ(flags, c.flags);
    } else {
        EXPECT_EQ(Errtvl, WS_SERIALIZATION);
    }
}

// The refusals sit just past each limit: a name of 256 where 255 passes, a length of 3 with two
// characters behind it, three of the four flag bytes, and three of the four length bytes. Under
// protocol 66 the four bytes after the name are ignored, so the 7 is not reported as flags.
INSTANTIATE_TEST_SUITE_P(
    Wire, Heads,
    ::testing::Values(
        head_case{"Protocol66HasNoFlags", 66, name_head("app.svc:fn") + be32(7), 0, "app.svc:fn", 0},
        head_case{"Protocol67ReadsFlags", 67, name_head("svc") + be32(6), 0, "svc", 6},
        head_case{"LongestName", 66, name_head(std::string(255, 'n')), 0, std::string(255, 'n'), 0},
        head_case{"NameOf256Refused", 66, name_head(std::string(256, 'n')), -WS_SERIALIZATION, "", 0},
        head_case{"NameBeyondHead", 66, name_head("abc").substr(0, 6), -WS_SERIALIZATION, "", 0},
        head_case{"FlagsMissing", 67, name_head("abc") + bytes({0, 0, 1}), -WS_SERIALIZATION, "", 0},
        head_case{"NoLength", 66, bytes({0, 0, 0}), -WS_SERIALIZATION, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Argument descriptors ------------------------------------------------------------------

struct descriptor_case {
    const char* name;
    int protocol;
    int words;
    int slots;  // descriptors present in the block
    int count;  // expected descriptors
    int result;
};
void PrintTo(const descriptor_case& c, std::ostream* os) { *os << c.name; }

class Descriptors : public Caller, public ::testing::WithParamInterface<descriptor_case> {};

// The block opens with a word count, from which ws_descriptor_count derives the number of
// descriptors: three words each under protocol 64, four from 65 on, so 11 words give only two.
// Each descriptor nevertheless fills eight bytes in the block under either protocol.
TEST_P(Descriptors, CountAndFields) {
    const descriptor_case& c = GetParam();
    use_protocol(c.protocol);
    std::string block = bytes({c.words >> 8, c.words & 255});
    for (int i = 0; i < c.slots; ++i)
        block += bytes({0, i + 1, 0, i + 10, 0, i + 20, 0x01, 0x2E + i});  // type 302 + i
    const int count = ws_descriptor_count(c.protocol, c.words);
    EXPECT_EQ(count, c.count);
    // The extra element lets data() point at real storage even when the count is 0.
    std::vector<s_arg_def> d(static_cast<size_t>(count) + 1);
    EXPECT_EQ(deserialize_arg_descr(ID, count, reinterpret_cast<const unsigned char*>(block.data()),
                                    static_cast<int>(block.size()), d.data()),
              c.result);
    if (c.result != 0) return;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(d[i].dimension, i + 1);
        EXPECT_EQ(d[i].count, i + 10);
        EXPECT_EQ(d[i].length, i + 20);
        // Before WS_PROTO_TYPE_WORD the type bytes are present in the block but not taken over,
        // and the type reads as 0.
        EXPECT_EQ(d[i].type, c.protocol >= WS_PROTO_TYPE_WORD ? 302 + i : 0);
    }
}

// In the last case nine words would fit the 16 bytes after the count almost exactly by size, yet
// they stand for three descriptors of eight bytes, 24 in all, so the block is refused.
INSTANTIATE_TEST_SUITE_P(
    Wire, Descriptors,
    ::testing::Values(descriptor_case{"Protocol64NineWords", 64, 9, 3, 3, 0},
                      descriptor_case{"Protocol65TwelveWords", 65, 12, 3, 3, 0},
                      descriptor_case{"Protocol65ElevenWords", 65, 11, 3, 2, 0},
                      descriptor_case{"NoArguments", 66, 0, 0, 0, 0},
                      descriptor_case{"BlockShorterThanCount", 65, 12, 2, 3, -WS_SERIALIZATION},
                      descriptor_case{"Protocol64NineWordsInTwoSlots", 64, 9, 2, 3,
                                      -WS_SERIALIZATION}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Blob records -----------------------------------------------------------------------------

TEST(BlobRecord, BlobBytesAndTextAsUtf8) {
    tvl::result blob{};
    blob.type = TYP_BLBFILE;
    // A blob in memory starts with its length in four bytes, high byte first. The zero inside the
    // content shows that this length, and not a terminator, decides how much is copied.
    unsigned char data[] = {0, 0, 0, 3, 'a', 0, 'c'};
    blob.blob = data;
    std::string out = "x";
    // The record is appended behind the "x" already in out, and the result counts only the added
    // bytes: two leading bytes, a four-byte length and three of content make 9.
    EXPECT_EQ(wl_clb(out, reinterpret_cast<res_u*>(&blob)), 9);
    EXPECT_EQ(hex(out), hex("x" + bytes({0x7C, 4, 0, 0, 0, 3, 'a', 0, 'c'})));

    tvl::result text{};
    ASSERT_EQ(text.allocateVsu(16, "blob record test"), 0);
    ASSERT_EQ(text.copyString16(u"é€"), 0);
    text.type = TYP_CLBFILE;
    out.clear();
    EXPECT_EQ(wl_clb(out, reinterpret_cast<res_u*>(&text)), 11);
    // The length counts UTF-8 bytes, not characters: two for the first character and three for the
    // second make 5, and the whole record 11.
    EXPECT_EQ(hex(out), hex(bytes({0x7D, 4, 0, 0, 0, 5, 0xC3, 0xA9, 0xE2, 0x82, 0xAC})));
    // The text lives in a group allocated by allocateVsu and has to be released; the blob above
    // points at a local array and does not.
    text.releaseGroup();

    tvl::result n{};
    n.type = TYP_INTEGER;
    out.clear();
    // A type that is neither blob nor text is refused before anything is written to out.
    EXPECT_EQ(wl_clb(out, reinterpret_cast<res_u*>(&n)), -10);
    EXPECT_EQ(out, "");
}

}  // namespace

// --- Whole requests ----------------------------------------------------------------------------

struct request_case {
    const char* name;
    int protocol;
    std::string head;
    std::string wire;  // the messages after the head
    int result;        // the argument count, or the error
    std::vector<s_arg_def> descriptors;
    std::string data;
    // Content of the first further message, compared only from WS_PROTO_LEVEL on.
    std::string extra0 = "";
    int error = 0;  // error recorded along the way
};
void PrintTo(const request_case& c, std::ostream* os) { *os << c.name; }

// Frames a message as it goes over the link; an empty one is still sent, as four zero bytes.
std::string message(const std::string& b) { return be32(static_cast<uint32_t>(b.size())) + b; }

// The word count is passed in and not computed from the descriptors, so the caller must make it
// agree: 8 for two descriptors of four words.
std::string descriptor_block(int words, std::initializer_list<s_arg_def> ds) {
    std::string b = bytes({words >> 8, words & 255});
    for (const s_arg_def& d : ds)
        b += bytes({d.dimension >> 8, d.dimension & 255, d.count >> 8, d.count & 255,
                    d.length >> 8, d.length & 255, d.type >> 8, d.type & 255});
    return b;
}

class Requests : public Caller, public ::testing::WithParamInterface<request_case> {};

// The head is handed to wsread directly, while everything after it is sent over the channel
// beforehand. The result is the argument count, and the error is checked on success as well as on
// failure.
TEST_P(Requests, ReadsHeadDescriptorsAndData) {
    const request_case& c = GetParam();
    use_protocol(c.protocol);
    send(c.wire);
    tvgMemoryGroup g;
    ASSERT_EQ(g.get(tvg::COMMUNICATIONS, "ws request"), 0);
    s_aws aws{};
    ws_messages m;
    EXPECT_EQ(wsread(ID, g.group(), &aws, reinterpret_cast<const unsigned char*>(c.head.data()),
                     static_cast<int>(c.head.size()), &m),
              c.result);
    EXPECT_EQ(Errtvl, c.error);
    if (c.result < 0) return;
    EXPECT_EQ(aws.count, c.result);
    ASSERT_NE(aws.args, nullptr);
    // The loop runs to count inclusive: args holds one cell more than there are arguments, which
    // is also why it is not null for a request without any.
    for (int i = 0; i <= aws.count; ++i) EXPECT_EQ(aws.args[i].kind, 0);
    for (size_t i = 0; i < c.descriptors.size(); ++i) {
        EXPECT_EQ(m.descriptors[i].dimension, c.descriptors[i].dimension);
        EXPECT_EQ(m.descriptors[i].count, c.descriptors[i].count);
        EXPECT_EQ(m.descriptors[i].type, c.descriptors[i].type);
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.data), m.data_length), c.data);
    if (c.protocol >= WS_PROTO_LEVEL) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(m.extra[0]), m.extra_length[0]), c.extra0);
    }
    // Nothing may be left on the link, or the next read would take the remainder for the start of
    // a new message.
    EXPECT_EQ(tvltest::chars::available(peer_fd), "");
}

// wsread returns the argument data as it arrived, so these bytes are compared one by one and not
// interpreted.
const std::string ARGS = bytes({0x2E, 0, 0, 0, 0, 7});

// Protocol 68 puts two messages, here "x1" and an empty one, between descriptors and data. The
// descriptor refusals differ: one message is too short even for the word count, the other
// announces 40 words with only 16 bytes behind them. The overlong name is refused from the head
// alone, with nothing sent.
INSTANTIATE_TEST_SUITE_P(
    Wire, Requests,
    ::testing::Values(
        request_case{"NoArguments", 66, name_head("svc"), message(bytes({0, 0})) + message(""), 0,
                     {}, ""},
        request_case{"Protocol65", 65, name_head("a.b"),
                     message(descriptor_block(8, {{1, 1, 0, 302}, {32767, 2, 0, 301}})) + message(ARGS),
                     2, {{1, 1, 0, 302}, {32767, 2, 0, 301}}, ARGS},
        request_case{"Protocol68ExtraMessages", 68, name_head("a") + be32(2),
                     message(descriptor_block(4, {{1, 1, 0, 302}})) + message("x1") + message("") +
                         message(ARGS),
                     1, {{1, 1, 0, 302}}, ARGS, "x1"},
        request_case{"EmptyDescriptorMessage", 66, name_head("svc"), message(""), -WS_SERIALIZATION,
                     {}, "", "", WS_SERIALIZATION},
        request_case{"DescriptorsPastTheMessage", 66,
                     name_head("svc"), message(bytes({0, 40}) + std::string(16, '\1')),
                     -WS_SERIALIZATION, {}, "", "", WS_SERIALIZATION},
        request_case{"NameTooLong", 66, name_head(std::string(300, 'n')), "", -WS_SERIALIZATION,
                     {}, "", "", WS_SERIALIZATION}),
    [](const auto& info) { return std::string(info.param.name); });

// The link closes after the descriptors: the data read fails and its error comes back.
TEST_F(Caller, RequestCutAfterDescriptors) {
    use_protocol(66);
    // The data message announces 10 bytes and only three arrive before the link closes.
    send(message(descriptor_block(3, {{1, 1, 0, 0}})) + be32(10) + "abc");
    close(peer_fd);
    peer_fd = -1;
    tvgMemoryGroup g;
    ASSERT_EQ(g.get(tvg::COMMUNICATIONS, "ws request"), 0);
    s_aws aws{};
    ws_messages m;
    const std::string head = name_head("svc");
    EXPECT_LT(wsread(ID, g.group(), &aws, reinterpret_cast<const unsigned char*>(head.data()),
                     static_cast<int>(head.size()), &m),
              0);
}

// From protocol 68: a link that ends before the further messages ends the read with the link's
// error (the first one recorded), never with a request half read as whole.
TEST_F(Caller, ExtraMessagesMissing) {
    use_protocol(68);
    send(message(descriptor_block(4, {{1, 1, 0, 302}})));
    close(peer_fd);
    peer_fd = -1;
    tvgMemoryGroup g;
    ASSERT_EQ(g.get(tvg::COMMUNICATIONS, "ws request"), 0);
    s_aws aws{};
    ws_messages m;
    // The flags are needed from protocol 67 on; without them the head itself would be refused and
    // the closed link never reached.
    const std::string head = name_head("svc") + be32(0);
    EXPECT_LT(wsread(ID, g.group(), &aws, reinterpret_cast<const unsigned char*>(head.data()),
                     static_cast<int>(head.size()), &m),
              0);
    EXPECT_EQ(Errtvl, 26);
}
