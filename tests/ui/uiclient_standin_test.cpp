// The UI client stand-in itself: its decoding of the request layouts, its answers, its reading
// of a request stream that arrives in pieces, and its verdict, against scripted engines on real
// pipes (a forked child that writes known bytes and checks the answers it reads).
#include "support/uiclient.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>


#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/case_name.h"
#include "support/loopback.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "support/wait.h"

namespace {

using namespace tvltest::uic;
using tvltest::bytes;
using tvltest::str;

// The length is high byte first, so a body of three bytes gives code, 0, 3. The client takes it as
// a signed number (the NegativeLength case below reads 0x8000 as -32768), so a body built here
// must stay under 32768 bytes.
Bytes frame(int code, const Bytes& body) {
    const int n = static_cast<int>(body.size());
    Bytes f = bytes({code, n >> 8, n & 255});
    f.insert(f.end(), body.begin(), body.end());
    return f;
}
// Joins the parts in order without separators. The dialogues also use it to put several frames
// into a single write, which makes the client find the frame borders by the lengths alone.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The body goes in twice: decode_request splits it by the layout for the version, and request_line
// appends the raw bytes in brackets. A body that fails to decode is therefore still logged in
// full.
std::string line_of(int version, int window, const Bytes& body) {
    return request_line(decode_request(window, body, version), body);
}

// ---- Layouts --------------------------------------------------------------------------------

struct DecodeCase {
    const char* name;
    int version;
    // The code byte of the frame header, printed as "w=". It is not part of the body.
    int window;
    // Starts with the request class and the function, then the fields: {14, 60, ...} is logged as
    // 14/60.
    Bytes body;
    // The whole log line. A body that cannot be decoded has its reason after "!" in place of the
    // fields.
    const char* line;
};

class Decode : public testing::TestWithParam<DecodeCase> {};

// Compares the complete line, so a change in the spelling of a field breaks these cases as much as
// a wrong decoding does.
TEST_P(Decode, LogsTheFieldsOfTheLayout) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(line_of(c.version, c.window, c.body), c.line);
}

// A string is a u16 length that includes the next two bytes, a u16 character count and the text:
// "Main" is 00 06 00 04 4d 61 69 6e. A compact identity is four name bytes filled with zeros and a
// u16 place, so 'Z' 0 0 0 0 1 reads Z:1; a name that is the single byte 1 prints as #1. The long
// identity of version 1 is a string, here followed by no place or by two u16 numbers. A wrong
// character count is only marked in the line, while a length beyond the body is a fault.
INSTANTIATE_TEST_SUITE_P(
    Requests, Decode,
    testing::Values(
        DecodeCase{"ServerObject", 4, 1, bytes({14, 1, 1}), "w=1 14/1/1 OU_SER [0e 01 01]"},
        DecodeCase{"ActivationCompact", 4, 0, bytes({14, 60, 1, 0, 0, 0, 0, 0, 0}),
                   "w=0 14/60 id=#1:0 u8=0 [0e 3c 01 00 00 00 00 00 00]"},
        DecodeCase{"ActivationOldClientHasTheWindowByte", 1, 0,
                   bytes({14, 60, 1, 0, 0, 0, 0, 0, 3, 1}),
                   "w=0 14/60 id=#1:0 u8=3 u8=1 [0e 3c 01 00 00 00 00 00 03 01]"},
        DecodeCase{"ActivationCompactWithoutTheWindowByte", 2, 0,
                   bytes({14, 60, 1, 0, 0, 0, 0, 0, 3, 1}),
                   "w=0 14/60 !body does not match the layout \"fid u8 u8<=1\" "
                   "[0e 3c 01 00 00 00 00 00 03 01]"},
        DecodeCase{
            "TitleOfWindowOne", 4, 0, cat({bytes({14, 51, 1, 0, 0, 0, 0, 0}), str("Main")}),
            "w=0 14/51 id=#1:0 s=\"Main\" [0e 33 01 00 00 00 00 00 00 06 00 04 4d 61 69 6e]"},
        DecodeCase{
            "LongIdentityWithPlace", 1, 0,
            cat({bytes({14, 51}), str("AB"), bytes({0, 2, 0, 5}), str("T")}),
            "w=0 14/51 id=AB:2:5 s=\"T\" [0e 33 00 04 00 02 41 42 00 02 00 05 00 03 00 01 54]"},
        DecodeCase{"LongIdentityWithoutPlace", 1, 0, cat({bytes({14, 30, 1}), str("AB")}),
                   "w=0 14/30 u8=1 id=AB:0 [0e 1e 01 00 04 00 02 41 42]"},
        DecodeCase{"EditFieldCompact", 2, 65, bytes({14, 30, 'A', 'B', 0, 0, 0, 0}),
                   "w=65 14/30 id=AB:0 [0e 1e 41 42 00 00 00 00]"},
        DecodeCase{"MessageBoxOldClientHasNoOption", 1, 0,
                   cat({bytes({14, 1, 10, 10, 1}), str("Bad"), str("")}),
                   "w=0 14/1/10 OU_BER u8=10 u8=1 s=\"Bad\" s=\"\" "
                   "[0e 01 0a 0a 01 00 05 00 03 42 61 64 00 02 00 00]"},
        DecodeCase{"MessageBoxWithOption", 2, 0,
                   cat({bytes({14, 1, 12, 12, 2}), str("Stop?"), str("Q"), bytes({0})}),
                   "w=0 14/1/12 OU_BQU u8=12 u8=2 s=\"Stop?\" s=\"Q\" u8=0 "
                   "[0e 01 0c 0c 02 00 07 00 05 53 74 6f 70 3f 00 03 00 01 51 00]"},
        DecodeCase{"IntegerValue", 2, 0, bytes({17, 70, 'Z', 0, 0, 0, 0, 1, 46, 4, 0, 0, 0, 7}),
                   "w=0 17/70 id=Z:1 val=int:7 [11 46 5a 00 00 00 00 01 2e 04 00 00 00 07]"},
        DecodeCase{"BlockQuery", 2, 0, bytes({17, 19, 0, 2, 0, 9, 1, 0}),
                   "w=0 17/19 count=2 9 256 [11 13 00 02 00 09 01 00]"},
        DecodeCase{"LineEdit", 2, 1, cat({bytes({17, 18, 1}), str("P")}),
                   "w=1 17/18 u8=1 s=\"P\" [11 12 01 00 03 00 01 50]"},
        DecodeCase{"ServiceTextOfTheWindow", 2, 5,
                   cat({bytes({14, 1, 71, 5, 0, 0, 0, 0, 0, 3, 0, 0}), str("A"), str(""),
                        bytes({0, 0})}),
                   "w=5 14/1/71 OU_ASR id=#5:0 u8=3 u16=0 s=\"A\" s=\"\" u16=0 "
                   "[0e 01 47 05 00 00 00 00 00 03 00 00 00 03 00 01 41 00 02 00 00 00 00]"},
        DecodeCase{"PrinterProbe", 7, 0, bytes({18, 12}), "w=0 18/12 [12 0c]"},
        DecodeCase{"CountNotMatchingTheText", 4, 0, cat({bytes({14, 26}), str("ab", 5)}),
                   "w=0 14/26 s=\"ab\"!chars=5 [0e 1a 00 04 00 05 61 62]"},
        DecodeCase{"StringPastTheBody", 4, 0, bytes({14, 26, 0, 9, 0, 1, 'a'}),
                   "w=0 14/26 !body does not match the layout \"s\" [0e 1a 00 09 00 01 61]"},
        DecodeCase{"UnknownFunction", 4, 0, bytes({14, 99}),
                   "w=0 14/99 !request not in the vocabulary [0e 63]"},
        DecodeCase{"NotAClass", 4, 0, bytes({9, 1}), "w=0 9/1 !not a UI request class [09 01]"}),
    tvltest::CaseName{});

// The layouts that change with the client's version: each request at the last version with the
// older layout and the first with the newer one.
struct GateCase {
    const char* name;
    Bytes body;
    int version;
    // True when the layout for this version uses up the body exactly; a byte left over counts as a
    // fault, just like a missing one.
    bool decodes;
};

class VersionGate : public testing::TestWithParam<GateCase> {};

// Looks only at whether there is a fault, not at the field values; those are checked by the Decode
// cases.
TEST_P(VersionGate, DecidesTheLayout) {
    const GateCase& c = GetParam();
    const Request r = decode_request(0, c.body, c.version);
    EXPECT_EQ(r.fault.empty(), c.decodes) << r.fault;
}

// The same identity X in its two encodings. The compact one always takes six bytes; the long one
// is a string of length 3, two for the count and one for the letter.
const Bytes COMPACT_X = bytes({'X', 0, 0, 0, 0, 0});
const Bytes LONG_X = bytes({0, 3, 0, 1, 'X'});

// Where a pair shares one body, the version alone turns the result. For 14/60 the bytes 0, 1 after
// the identity are two fields at version 1, but at version 2 the last one is left over. For 14/38
// the tail {0, 0, 7} at version 4 is a byte 0 and a u16 7, so the tail {0} that is complete at
// version 3 is too short there.
INSTANTIATE_TEST_SUITE_P(
    Gates, VersionGate,
    testing::Values(
        GateCase{"WindowByteOf60AtV1", cat({bytes({14, 60}), COMPACT_X, bytes({0, 1})}), 1, true},
        GateCase{"WindowByteOf60NotAtV2", cat({bytes({14, 60}), COMPACT_X, bytes({0, 1})}), 2,
                 false},
        GateCase{"KindByteOf30AtV1", cat({bytes({14, 30, 1}), LONG_X}), 1, true},
        GateCase{"KindByteOf30NotAtV2", cat({bytes({14, 30, 1}), COMPACT_X}), 2, false},
        GateCase{"KindByteOf70AtV1", cat({bytes({17, 70, 22}), LONG_X, bytes({0, 0})}), 1, true},
        GateCase{"KindByteOf67NotAtV2", cat({bytes({14, 67, 1}), COMPACT_X, str("")}), 2, false},
        GateCase{"KindByteOf31AtV1", cat({bytes({14, 31, 1}), LONG_X, bytes({2})}), 1, true},
        GateCase{"TableBracketWithoutU16AtV3", cat({bytes({14, 38}), COMPACT_X, bytes({0})}), 3,
                 true},
        GateCase{"TableBracketWithU16AtV4", cat({bytes({14, 38}), COMPACT_X, bytes({0, 0, 7})}), 4,
                 true},
        GateCase{"TableBracketWithoutU16NotAtV4", cat({bytes({14, 38}), COMPACT_X, bytes({0})}), 4,
                 false},
        GateCase{"MessageBoxOptionFromV2",
                 cat({bytes({14, 1, 10, 10, 1}), str("t"), str(""), bytes({0})}), 2, true},
        GateCase{"MessageBoxOptionNotAtV1",
                 cat({bytes({14, 1, 10, 10, 1}), str("t"), str(""), bytes({0})}), 1, false},
        GateCase{"OldTitleAtV1", cat({bytes({14, 50}), COMPACT_X, str("T")}), 1, true},
        GateCase{"OldTitleNotAtV2", cat({bytes({14, 50}), COMPACT_X, str("T")}), 2, false},
        GateCase{"FormulaWindowNotAtV2", cat({bytes({14, 1, 39}), str("f")}), 2, false},
        GateCase{"ServiceTextWithoutIdentityAtV1",
                 cat({bytes({14, 1, 71, 3, 0, 0}), str("t"), str(""), bytes({0, 0})}), 1, true},
        GateCase{"ServiceTextWithoutIdentityNotAtV2",
                 cat({bytes({14, 1, 71, 3, 0, 0}), str("t"), str(""), bytes({0, 0})}), 2, false},
        GateCase{"CallWithoutLogMaskAtV66", cat({bytes({17, 11}), COMPACT_X, str("ws")}), 66, true},
        GateCase{"CallWithLogMaskAtV67",
                 cat({bytes({17, 11}), COMPACT_X, str("ws"), bytes({0, 0, 0, 1})}), 67, true},
        GateCase{"CallWithoutLogMaskNotAtV67", cat({bytes({17, 11}), COMPACT_X, str("ws")}), 67,
                 false}),
    tvltest::CaseName{});

// A plain TEST can share the name Decode with the parameterized suite because that one is
// registered under its prefix, as Requests/Decode.
TEST(Decode, SessionEndHasSeventeenStrings) {
    Bytes body = bytes({14, 25});
    // Builds the strings one by one, with text only in the first and the sixteenth; an empty
    // string still takes four bytes, 00 02 00 00.
    for (int i = 0; i < 17; ++i) body = cat({body, str(i == 0 ? "bye" : i == 15 ? "0" : "")});
    const Request r = decode_request(0, body, 4);
    EXPECT_EQ(r.fault, "");
    // rfind with position 0 can match only at the start, so this is a prefix test. The same idiom
    // is used for messages further down.
    EXPECT_EQ(r.fields.rfind("s=\"bye\" s=\"\"", 0), 0u) << r.fields;
    body.pop_back();  // the last string cut
    EXPECT_NE(decode_request(0, body, 4).fault, "");
}

// ---- Version rule ---------------------------------------------------------------------------

struct VersionCase {
    const char* name;  // start-up line 2
    // -1 stands for a line from which no version can be read.
    int version;
};

class VersionOfLine : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionOfLine, FollowsTheClientRule) {
    EXPECT_EQ(version_of_line(GetParam().name), GetParam().version);
}

// The version is not simply the number at the end of the line: 150003 gives 2 and 150006 gives 5,
// yet 150007 gives 7. 150099 gives the same 69 as 150069, and a letter in the last place is
// accepted, 15000B giving 66. A line that is too short gives -1.
INSTANTIATE_TEST_SUITE_P(Lines, VersionOfLine,
                         testing::Values(VersionCase{"150069", 69}, VersionCase{"150002", 1},
                                         VersionCase{"150003", 2}, VersionCase{"150007", 7},
                                         VersionCase{"150099", 69}, VersionCase{"15000B", 66},
                                         VersionCase{"150006", 5}, VersionCase{"15", -1}),
                         tvltest::CaseName{});

// ---- Answers --------------------------------------------------------------------------------

struct EntryCase {
    const char* name;
    const char* script;  // one rule
    // The same script line is encoded differently by version, as the two context block cases show.
    int version;
    Bytes bytes;
};

class EntryAnswer : public testing::TestWithParam<EntryCase> {};

// Goes from script text to bytes, so each case covers the parser and the encoder together. The two
// size assertions must come before the indexing, since a rule that parses to nothing would
// otherwise be read out of bounds.
TEST_P(EntryAnswer, EncodesForTheVersion) {
    const EntryCase& c = GetParam();
    const std::vector<Rule> rules = parse_answers(c.script);
    ASSERT_EQ(rules.size(), 1u);
    ASSERT_EQ(rules[0].answer.size(), 1u);
    EXPECT_EQ(tvltest::hex(encode_entry(rules[0].answer[0].entry, c.version)),
              tvltest::hex(c.bytes));
}

// An entry is the value, a u16 length and the data that length counts. In the first case no value
// is 0, 0 and the length is 10: two bytes of ack, four of ABCD, two for the place and two of text.
// At version 1 no value is a single 0 and the identity has two bytes per letter plus a zero unit
// unless noterm is given: 2 + 6 + 4 = 12 with line and column. Padding is counted (2 + 3 = 5),
// whereas len replaces the length without adding data, 1600 being 0x0640.
INSTANTIATE_TEST_SUITE_P(
    Entries, EntryAnswer,
    testing::Values(
        EntryCase{"CompactIdentityAndValue", "on 14/30 answer ack 4 id ABCD at 2 text 12", 2,
                  bytes({0, 0, 0, 10, 0, 4, 'A', 'B', 'C', 'D', 0, 2, '1', '2'})},
        EntryCase{"ButtonCode", "on 14/30 answer ack 1028", 2, bytes({0, 0, 0, 2, 4, 4})},
        EntryCase{"OldClientIdentityLineColumn",
                  "on 14/30 answer value none ack 4 id AB at 3 col 5", 1,
                  bytes({0, 0, 12, 0, 4, 0, 'A', 0, 'B', 0, 0, 0, 3, 0, 5})},
        EntryCase{"OldClientIdentityWithoutZeroUnit", "on 14/30 answer ack 4 id AB noterm text v",
                  1, bytes({0, 0, 7, 0, 4, 0, 'A', 0, 'B', 'v'})},
        EntryCase{"ContextBlockAbove64", "on 14/30 answer ctx int 7 ack 4", 65,
                  bytes({0, 0, 1, 46, 4, 0, 0, 0, 7, 0, 2, 0, 4})},
        EntryCase{"NoContextBlockAt64", "on 14/30 answer ctx int 7 ack 4", 64,
                  bytes({0, 0, 0, 2, 0, 4})},
        EntryCase{"ClobValue", "on 14/30 answer value clob a\\x20b ack 51", 2,
                  bytes({125, 4, 0, 0, 0, 3, 'a', ' ', 'b', 0, 2, 0, 51})},
        EntryCase{"LengthOverride", "on 14/30 answer ack 4 len 1600", 2,
                  bytes({0, 0, 6, 0x40, 0, 4})},
        EntryCase{"Padding", "on 14/30 answer ack 4 pad 3", 2,
                  bytes({0, 0, 0, 5, 0, 4, 'x', 'x', 'x'})}),
    tvltest::CaseName{});

// The comment line and the empty line make no rule, so the six "on" lines are rules 0 to 5 in
// script order.
TEST(AnswerScript, RulesNameTheirTargets) {
    const std::vector<Rule> rules = parse_answers(
        "# comment\n\non 14/30/AB answer ack 255\non 14/60/#3 always answer 01\n"
        "on 18/end answer block \\n\non 17/10 answer port u16 9 line ok\non start answer 01\n"
        "on 17/19 answer u8 1 count16 4 65534\n");
    ASSERT_EQ(rules.size(), 6u);
    // count16 4 65534 writes four u16 numbers counting up from 65534 and wrapping past the top: FF
    // FE, FF FF, 00 00, 00 01. The leading 1 comes from u8 and lies in the same item.
    EXPECT_EQ(rules[5].answer[0].raw, bytes({1, 0xFF, 0xFE, 0xFF, 0xFF, 0, 0, 0, 1}));
    // The start rule belongs to no request, which is shown by class 0 and function 0.
    EXPECT_EQ(rules[4].cls, 0);
    EXPECT_EQ(rules[4].function, 0);
    EXPECT_EQ(rules[0].identity.value_or("?"), "AB");
    // A number after # is the single byte with that value, the reverse of how the log prints such
    // an identity.
    EXPECT_EQ(rules[1].identity.value_or("?"), "\x03");
    EXPECT_TRUE(rules[1].always);
    EXPECT_EQ(rules[1].answer[0].raw, bytes({1}));
    // The end of a printer conversation is kept as function -1, which no function byte can equal.
    EXPECT_EQ(rules[2].function, -1);
    // A block is a zero byte, a u32 length and the text, here one line feed.
    EXPECT_EQ(rules[2].answer[0].raw, bytes({0, 0, 0, 0, 1, '\n'}));
    // The port is known only when the answer is given, so it is an item of its own; the fixed
    // bytes after it are gathered into one raw item. There, line writes a length byte before its
    // text: 2, 'o', 'k'.
    ASSERT_EQ(rules[3].answer.size(), 2u);
    EXPECT_EQ(rules[3].answer[0].kind, Item::PORT);
    EXPECT_EQ(rules[3].answer[1].raw, bytes({0, 9, 2, 'o', 'k'}));
}

// Each bad line is put second, behind a valid one, so the message has to count lines from 1 and
// name the line at fault rather than the first.
TEST(AnswerScript, RefusesWhatItDoesNotKnowNamingTheLine) {
    for (const char* bad : {"on 14/30 answer frob", "at 14/30 answer 00", "on 14/30 00",
                            "on 14/30 answer value text x", "on 14/30 answer u8 x",
                            "on 14/30 answer el int 3", "on 14/30 answer arg 1 302 0 member frob",
                            "on 14/30 answer arg 1 302 0 class C 0102"}) {
        try {
            parse_answers(std::string("on 14/60 answer 00\n") + bad);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining lines are still tried.
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).rfind("answer line 2:", 0), 0u) << e.what();
        }
    }
}

// The blocks behind a call's reply head as the caller reads them: each layout by version, and a
// block that does not hold exactly its layout refused (empty).
TEST(CallReply, BlocksReadByTheirLayout) {
    struct row {
        // Selects the decoder: "results", "value", and anything else means the log block.
        const char* what;
        int version;
        Bytes block;
        // Empty when the block must be refused; an empty but valid block has a text such as "none"
        // or "val=none".
        const char* text;
    };
    // At 67 a result is placed by two u16 numbers (1:0), at 68 by three (0.1:2). The refused rows
    // break the announced size: two results announced and one held, an integer with two of its
    // four bytes, a clob of length 3 with two letters, and four log slots that need eight bytes
    // but have six.
    const row rows[] = {
        {"results", 67, {0, 1, 0, 1, 0, 0, 0x2E, 0, 0, 0, 0, 7}, "count=1 1:0 val=int:7"},
        {"results", 68, {0, 1, 0, 0, 0, 1, 0, 2, 0x2E, 0, 0, 0, 0, 7}, "count=1 0.1:2 val=int:7"},
        {"results", 69, {0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "count=1 1.0:0 absent"},
        {"results", 69, {0, 0}, "none"},
        {"results", 69, {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0x2E, 0, 0, 0, 0, 7}, ""},
        {"results", 67, {0, 1, 0, 1, 0, 0, 0x2E, 0, 0, 0}, ""},
        {"results", 68, {0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2},
         "count=1 0.0:0 val=ref1:[00 00 00 00 00 00 00 02]"},
        {"value", 69, {0, 0}, "val=none"},
        {"value", 69, {0x7D, 4, 0, 0, 0, 2, 'h', 'i'}, "val=clob:\"hi\""},
        {"value", 69, {0x7D, 4, 0, 0, 0, 3, 'h', 'i'}, ""},
        {"log", 67, {0, 4, 0, 0, 0, 0, 0, 0, 0, 0}, "slots=4 val=none val=none val=none val=none"},
        {"log", 67, {0, 4, 0, 0, 0, 0, 0, 0}, ""},
    };
    for (const row& r : rows) {
        // The texts are wrapped in std::string because comparing the char pointers would compare
        // addresses. Only the results layout depends on the version, so the other two decoders do
        // not take it.
        const std::string got = std::string(r.what) == "results" ? decode_ws_results(r.block, r.version)
                                : std::string(r.what) == "value" ? decode_ws_value(r.block)
                                                                 : decode_ws_log(r.block);
        EXPECT_EQ(got, r.text) << r.what << " at " << r.version;
    }
}

// ---- Golden logs ----------------------------------------------------------------------------

TEST(Golden, WildcardsAndSkippedLines) {
    // In a golden text a line "..." skips any number of log lines, including none, and "*" stands
    // for any text within a line. Apart from that the golden lines must cover the log from its
    // first line to its last.
    const std::vector<std::string> log = {"startup 17 lines", "w=1 14/1/1 OU_SER [0e 01 01]",
                                          "answer [00]", "eof"};
    std::string why;
    EXPECT_TRUE(matches_golden(log, "startup 17 lines\nw=1 14/1/1 *\n...\neof\n", &why)) << why;
    EXPECT_TRUE(matches_golden(log, "...\nanswer [*]\neof\n", &why)) << why;
    // The trailing "..." does not help here: no such line stands before the second golden line, so
    // it must match the second log line, and the message names both.
    EXPECT_FALSE(matches_golden(log, "startup 17 lines\nw=0 14/1/1 *\n...\n", &why));
    EXPECT_EQ(why,
              "golden line 2 \"w=0 14/1/1 *\" does not match log line 2 \"w=1 14/1/1 OU_SER [0e 01 "
              "01]\"");
    // Golden lines that run out early are a mismatch as well; a log may only go on unchecked when
    // the golden text ends with "...".
    EXPECT_FALSE(matches_golden(log, "startup 17 lines\n", &why));
    EXPECT_EQ(
        why,
        "the end of the golden lines does not match log line 2 \"w=1 14/1/1 OU_SER [0e 01 01]\"");
    EXPECT_FALSE(matches_golden(log, "...\neof\nmore\n", &why));
    EXPECT_EQ(why, "golden line 3 \"more\" does not match the end of the log");
}

// ---- Dialogues against scripted engines -------------------------------------------------------

// An engine played by a forked child: it reads the start-up lines and then runs `script` on its
// standard input and output pipes; its exit status is 0 when every check of the script held.
struct Scripted {
    // Keeps its initial state when a pipe cannot be made, and holds pid -1 when the fork fails.
    Engine engine;
    // The script runs inside the constructor, in the child only, so it may capture locals of the
    // test by reference: the child has its own copy of them. Nothing it changes is seen by the
    // test; only the pipes and the exit status come back.
    explicit Scripted(const std::function<bool(int in, int out)>& script) {
        // down carries the client's bytes to the engine and up the engine's bytes to the client.
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) return;
        const pid_t pid = fork();
        if (pid == 0) {
            // The child must drop its copy of the write end of its own input, or a script that
            // waits for the end of input would wait for ever.
            close(down[1]);
            close(up[0]);
            // _exit leaves without running the exit handlers and without flushing stream buffers
            // copied from the test process. The reports in reads() still appear, since standard
            // error is not buffered.
            _exit(script(down[0], up[1]) ? 0 : 1);
        }
        // Without closing these two the client would not see the end of the stream when the engine
        // exits, because the test process itself would still hold a write end.
        close(down[0]);
        close(up[1]);
        engine = {pid, up[0], down[1]};
    }
    // Waits for the child, so it belongs after the dialogue: before it, the engine could still be
    // waiting for the client. talk() makes this one call per engine.
    int status() const { return tvltest::wait_child(engine.pid); }
};

// In the child: the next n bytes equal `expected` (reported on standard error otherwise).
bool reads(int in, const Bytes& expected) {
    // Asks for exactly the expected number of bytes. Surplus bytes stay in the pipe and show up in
    // the next check, and a stream that ends early gives a mismatch.
    const Bytes got = tvltest::read_exact(in, expected.size());
    if (got == expected) return true;
    std::fprintf(stderr, "engine read [%s], expected [%s]\n", tvltest::hex(got).c_str(),
                 tvltest::hex(expected).c_str());
    return false;
}
// Counts line feeds and returns right after the n-th; false means the input ended or failed first.
bool reads_lines(int in, int n) {
    int seen = 0;
    for (unsigned char c = 0; seen < n;) {
        // One byte at a time on purpose: a larger read could swallow the beginning of the client's
        // first answer, which a later reads() would then miss.
        if (read(in, &c, 1) != 1) return false;
        seen += c == '\n';
    }
    return true;
}

// Runs the client against the scripted engine, whose checks must all have held.
Outcome talk(const Scripted& s, const Config& c) {
    // The dialogue has to finish before the status is taken, since both sides run at the same time
    // and wait for each other's bytes. The status check is an EXPECT so that the outcome still
    // reaches the caller.
    Outcome o = run_dialogue(c, s.engine.from_engine, s.engine.to_engine);
    EXPECT_EQ(s.status(), 0) << "a check of the scripted engine failed";
    return o;
}

std::string joined_log(const Outcome& o) {
    std::string all;
    for (const std::string& l : o.log) all += l + "\n";
    return all;
}

// Only the first two start-up lines are given, yet the client sends seventeen, as its log shows.
// The layouts follow c.version and not the text "150005", so a test can choose a version without
// changing the lines. The timeout only limits a dialogue that hangs.
Config seventeen_lines(int version) {
    Config c;
    c.startup = {"Main", "150005"};
    c.version = version;
    c.timeout_ms = 5000;
    return c;
}

// The engine continues only after each expected answer, so a missing or wrong default answer ends
// the child with status 1 and not just with a different log.
TEST(Dialogue, ReadsAStreamInPiecesAnswersByDefaultAndReadsTheEnd) {
    Scripted s([](int in, int out) {
        if (!reads_lines(in, STARTUP_LINES)) return false;
        // Two frames in one write, then a frame a byte at a time.
        const Bytes first =
            cat({frame(1, bytes({14, 1, 1})), frame(0, bytes({14, 60, 1, 0, 0, 0, 0, 0, 0}))});
        if (!tvltest::put(out, first) || !reads(in, bytes({0}))) return false;
        // Every piece is shorter than the three-byte header, so the client has to collect both
        // header and body over several reads.
        for (unsigned char b : frame(0, bytes({14, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 3, 0, 4})))
            if (!tvltest::put(out, Bytes{b})) return false;
        if (!reads(in, bytes({'a'}))) return false;
        // A count of 8 and then eight u16 zeros. The answer is a byte 2 and sixteen more bytes.
        if (!tvltest::put(out, frame(0, cat({bytes({17, 19, 0, 8}), Bytes(16, 0)})))) return false;
        if (!reads(in, cat({bytes({2}), Bytes(16, 0)}))) return false;
        // A window with its content block, a long value with its raw block.
        const Bytes window =
            cat({frame(0, cat({bytes({14, 1, 87, 7, 0, 0, 0, 0, 0}), str("n"), str(""), str("")})),
                 tvltest::be32(3), tvltest::text_bytes("abc")});
        // The outer length 8 covers the two type bytes, the inner u32 length and the two letters:
        // 2 + 4 + 2.
        const Bytes long_value =
            cat({frame(0, bytes({17, 71, 'Z', 0, 0, 0, 0, 0})), tvltest::be32(8), bytes({125, 4}),
                 tvltest::be32(2), tvltest::text_bytes("hi")});
        if (!tvltest::put(out, cat({window, long_value}))) return false;
        // The printer probe and its header: one empty reply line.
        const Bytes header =
            cat({frame(0, bytes({18, 12})), bytes({0}), tvltest::be32(24),
                 tvltest::text_bytes("UIAction=\x01SetTechnoVers\n"), bytes({0, 0, 0, 0, 0})});
        if (!tvltest::put(out, header) || !reads(in, bytes({0, 0, 0, 0, 1, '\n'}))) return false;
        if (!tvltest::put(out, cat({frame(1, bytes({14, 21, 0}))}))) return false;
        return true;
    });
    // A failed pipe or fork must stop the test here, before the client is run on descriptors that
    // were never opened.
    ASSERT_GT(s.engine.pid, 0);
    Config c = seventeen_lines(4);
    const Outcome o = talk(s, c);
    const std::string joined = joined_log(o);
    EXPECT_TRUE(o.met(c)) << joined;
    std::string why;
    EXPECT_TRUE(matches_golden(o.log,
                               "startup 17 lines\n"
                               "w=1 14/1/1 OU_SER [0e 01 01]\n"
                               "w=0 14/60 id=#1:0 u8=0 [*]\n"
                               "answer [00]\n"
                               "w=0 14/2 u32=1 u32=2 u16=3 u16=4 [*]\n"
                               "answer [61]\n"
                               "w=0 17/19 count=8 0 0 0 0 0 0 0 0 [*]\n"
                               "answer [02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00]\n"
                               "w=0 14/1/87 OU_WIN id=#7:0 s=\"n\" s=\"\" s=\"\" [*]\n"
                               "content n=3 \"abc\"\n"
                               "w=0 17/71 id=Z:0 [*]\n"
                               "long-value type=381 n=2 \"hi\"\n"
                               "w=0 18/12 [12 0c]\n"
                               "printer-block n=24 \"UIAction=\\x01SetTechnoVers\\x0a\"\n"
                               "printer-end\n"
                               "answer [00 00 00 00 01 0a]\n"
                               "w=1 14/21 u8=0 [0e 15 00]\n"
                               "session end\n"
                               "eof\n",
                               &why))
        << why << "\n"
        << joined;
}

// Requests that wait and the default answer of each, in one session.
TEST(Dialogue, WaitingRequestsGetTheirDefaults) {
    // Each request is followed by its check, so the bytes of one answer cannot be mistaken for
    // those of the next. 14/2 is sent twice because its default moves on within a session, from
    // 'a' to 'b'. 18/5 opens a printer conversation, hence the end mark of five zeros before the
    // close request.
    Scripted s([](int in, int out) {
        const Bytes id = bytes({'F', 0, 0, 0, 0, 0});
        return reads_lines(in, STARTUP_LINES) && tvltest::put(out, frame(0, bytes({17, 5}))) &&
               reads(in, bytes({0})) && tvltest::put(out, frame(0, cat({bytes({17, 16}), id}))) &&
               reads(in, bytes({1})) && tvltest::put(out, frame(0, bytes({17, 17}))) &&
               reads(in, bytes({0, 0, 0, 0})) &&
               tvltest::put(out, frame(0, bytes({14, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 3, 0, 4}))) &&
               reads(in, bytes({'a'})) &&
               tvltest::put(out, frame(0, bytes({14, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 3, 0, 4}))) &&
               reads(in, bytes({'b'})) && tvltest::put(out, frame(0, bytes({18, 5}))) &&
               reads(in, bytes({0, 0})) &&
               tvltest::put(out, cat({bytes({0, 0, 0, 0, 0}), frame(1, bytes({14, 21, 0}))}));
    });
    Config c = seventeen_lines(7);
    const Outcome o = talk(s, c);
    EXPECT_TRUE(o.met(c)) << joined_log(o);
}

// A client-run call (17/11) carries two counted blocks behind its frame: descriptors, values.
TEST(Dialogue, CallBlocksFollowTheirRequest) {
    Scripted s([](int in, int out) {
        // The u32 5 belongs to the frame, as the layout from version 67 requires. Behind the frame
        // come a block of two bytes and a block of length 0, which has no data but is still read
        // and logged.
        const Bytes call = cat({frame(0, cat({bytes({17, 11, 'W', 0, 0, 0, 0, 0}), str("svc"),
                                               tvltest::be32(5)})),
                                tvltest::be32(2), tvltest::text_bytes("de"), tvltest::be32(0)});
        return reads_lines(in, STARTUP_LINES) &&
               tvltest::put(out, cat({call, frame(1, bytes({14, 21, 0}))}));
    });
    // At 66 the same frame would be a layout fault because of its last four bytes.
    Config c = seventeen_lines(67);
    const Outcome o = talk(s, c);
    std::string why;
    EXPECT_TRUE(matches_golden(o.log,
                               "startup 17 lines\nw=0 17/11 id=W:0 s=\"svc\" u32=5 [*]\n"
                               "call-descriptors n=2 \"de\"\ncall-values n=0 \"\"\n"
                               "w=1 14/21 u8=0 [0e 15 00]\nsession end\neof\n",
                               &why))
        << why << "\n"
        << joined_log(o);
}

TEST(Dialogue, ScriptedDataEntryAnswersComeInOrder) {
    Scripted s([](int in, int out) {
        if (!reads_lines(in, STARTUP_LINES)) return false;
        // The frame code is 'A', that is window 65; the rules look at the class, the function and
        // the identity AB in the body.
        const Bytes request = frame('A', bytes({14, 30, 'A', 'B', 0, 0, 0, 0}));
        if (!tvltest::put(out, request) || !reads(in, bytes({0, 0, 0, 2, 0, 255}))) return false;
        if (!tvltest::put(out, request) ||
            !reads(in, bytes({46, 4, 0, 0, 0, 9, 0, 10, 0, 4, 'A', 'B', 'C', 'D', 0, 2, '1', '2'})))
            return false;
        // No rule is left: the default answer, no value and validation.
        if (!tvltest::put(out, request) || !reads(in, bytes({0, 0, 0, 2, 0, 4}))) return false;
        // Only the first of the seventeen strings of 14/25 is sent.
        return tvltest::put(out, frame(0, cat({bytes({14, 25}), str("bye")})));
    });
    Config c = seventeen_lines(2);
    // The first rule that fits is taken and then used up. The request for AB passes over the XY
    // rule and takes the ack 255; the same request again takes the rule without an identity; the
    // third finds neither and gets the default.
    c.rules = parse_answers(
        "on 14/30/XY answer ack 1\n"
        "on 14/30/AB answer ack 255\n"
        "on 14/30 answer value int 9 ack 4 id ABCD at 2 text 12\n");
    c.expect_end = false;
    const Outcome o = talk(s, c);
    // 14/25 cut after its first string: a layout fault, and still the session end.
    ASSERT_EQ(o.faults.size(), 1u);
    EXPECT_EQ(o.faults[0].rfind("14/25: body does not match", 0), 0u) << o.faults[0];
    EXPECT_TRUE(o.session_end);
    EXPECT_TRUE(o.end_of_file);
}

TEST(Dialogue, ThePortAnswerIsAListenerThatAccepts) {
    Scripted s([](int in, int out) {
        if (!reads_lines(in, STARTUP_LINES)) return false;
        if (!tvltest::put(out, frame(1, bytes({17, 10})))) return false;
        const Bytes port = tvltest::read_exact(in, 3);
        // The first byte is the length of what follows, two bytes of port. A client without a
        // listener answers a single 0, which would fail here on the size.
        if (port.size() != 3 || port[0] != 2) return false;
        // The shift binds tighter than the or: the bytes 0x1F and 0x90 would give port 8080.
        const int fd = tvltest::connect_loopback(port[1] << 8 | port[2]);
        if (fd < 0) return false;
        if (!tvltest::put(fd, bytes({6}))) return false;
        close(fd);
        return tvltest::put(out, frame(1, bytes({14, 21, 3})));
    });
    Config c = seventeen_lines(4);
    const Outcome o = talk(s, c);
    std::string why;
    // The port differs from run to run, so its bytes are wildcards. The golden text does fix that
    // the connection is logged after the answer and before the close request.
    EXPECT_TRUE(matches_golden(
        o.log, "...\nanswer [02 * *]\n...\nconnect accepted\n...\nw=1 14/21 u8=3 *\n...\n", &why))
        << why;
}

// The client's turns in printer conversations: a report status reads right after its request
// string, Askui and the line calls after the end mark, Report's count comes with its request.
TEST(Dialogue, PrinterTurnsGetTheirDefaultAnswers) {
    Scripted s([](int in, int out) {
        // The same form as a text block, a zero byte and a u32 length, with length 0: this is what
        // ends a printer conversation.
        const Bytes end = bytes({0, 0, 0, 0, 0});
        // Shared by 18/123 and 18/1. These requests differ in what follows: the first sends its
        // request string before the client may answer, the second is answered at once and sends
        // its lines afterwards.
        const Bytes report_head = bytes({0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0});
        return reads_lines(in, STARTUP_LINES) &&
               tvltest::put(out, cat({frame(0, cat({bytes({18, 123}), report_head})), bytes({3}),
                                      tvltest::text_bytes("req")})) &&
               reads(in, bytes({0, 0, 0, 0, 0, 0})) &&
               tvltest::put(out, cat({frame(0, bytes({18, 13})), end})) &&
               reads(in, bytes({0, 0, 0, 0, 0})) &&
               tvltest::put(out, cat({frame(0, bytes({18, 7})), bytes({0}), tvltest::be32(2),
                                      tvltest::text_bytes("a\n"), end})) &&
               reads(in, bytes({0, 0, 0, 0, 1, '\n'})) &&
               tvltest::put(out, frame(0, cat({bytes({18, 1}), report_head}))) &&
               reads(in, bytes({0, 0})) &&
               tvltest::put(out, cat({bytes({1, 'y'}), end, frame(1, bytes({14, 21, 0}))}));
    });
    Config c = seventeen_lines(7);
    const Outcome o = talk(s, c);
    const std::string joined = joined_log(o);
    EXPECT_TRUE(o.met(c)) << joined;
    // Nothing is answered after Report's end mark.
    EXPECT_NE(joined.find("printer-line \"y\"\nprinter-end\nw=1 14/21"), std::string::npos)
        << joined;
}

TEST(Dialogue, AListenerThatCannotStartAnswersNoPort) {
    Scripted s([](int in, int out) {
        return reads_lines(in, STARTUP_LINES) && tvltest::put(out, frame(1, bytes({17, 10}))) &&
               reads(in, bytes({0})) && tvltest::put(out, frame(1, bytes({14, 21, 0})));
    });
    Config c = seventeen_lines(4);
    // No program can be started from this path, so the client gets no port. It must still answer,
    // with a 0, or the engine would wait for ever; the failure is reported as a fault.
    c.listener_program = "/nonexistent/tvllisten";
    const Outcome o = talk(s, c);
    ASSERT_EQ(o.faults.size(), 1u);
    EXPECT_EQ(o.faults[0], "the listener's notice is not a length and a port");
}

struct FaultCase {
    const char* name;
    Bytes stream;       // what the engine writes after the start-up lines, then it ends
    // Empty when the stream itself has no fault and only the session end is lacking.
    const char* fault;  // the start of the first fault
    // Whether the close request was recognised, which is independent of any fault.
    bool session_end;
};

class StreamFault : public testing::TestWithParam<FaultCase> {};

// Every stream here must leave the expectations unmet, either through a fault or because the
// session never ended.
TEST_P(StreamFault, IsAnUnmetExpectation) {
    const FaultCase& f = GetParam();
    Scripted s([&](int in, int out) {
        return reads_lines(in, STARTUP_LINES) && tvltest::put(out, f.stream);
    });
    Config c = seventeen_lines(4);
    const Outcome o = talk(s, c);
    EXPECT_FALSE(o.met(c));
    EXPECT_EQ(o.session_end, f.session_end);
    if (f.fault[0] == '\0') {
        EXPECT_TRUE(o.faults.empty());
    } else {
        ASSERT_FALSE(o.faults.empty());
        EXPECT_EQ(o.faults[0].rfind(f.fault, 0), 0u) << o.faults[0];
    }
}

// A frame {0, 1, 0, 3, ...} read with the three-byte header has code 0, length 256 and a body
// starting with 3; it is refused on that byte although far fewer than 256 bytes follow. The
// content of 1502 bytes is likewise refused on its length, with none of it sent. A body that
// misses its layout does not stop the reading: the close request after it still counts.
INSTANTIATE_TEST_SUITE_P(
    Streams, StreamFault,
    testing::Values(
        FaultCase{"NoSessionEnd", frame(1, bytes({14, 1, 1})), "", false},
        FaultCase{"VersionTwoHeader", bytes({0, 1, 0, 3, 14, 1, 1}), "frame body starts with 3",
                  false},
        FaultCase{"NegativeLength", bytes({0, 0x80, 0, 14}), "frame length -32768", false},
        FaultCase{"EndsInsideAFrame", cat({frame(1, bytes({14, 21, 0})), bytes({0, 0, 9, 14})}),
                  "stream ends inside a request", true},
        FaultCase{
            "ContentTooLong",
            cat({frame(0, cat({bytes({14, 1, 87, 7, 0, 0, 0, 0, 0}), str(""), str(""), str("")})),
                 tvltest::be32(1502)}),
            "content of 1502 bytes", false},
        FaultCase{"CutLayoutThenEnd",
                  cat({frame(0, bytes({14, 60, 1})), frame(1, bytes({14, 21, 0}))}),
                  "14/60: body does not match", true}),
    tvltest::CaseName{});

TEST(Dialogue, StoppingEarlyEndsTheEnginesInput) {
    Scripted s([](int in, int out) {
        if (!reads_lines(in, 3)) return false;
        unsigned char c;
        // A read result of 0 is the end of the input: the client closes its pipe after the third
        // line and does not merely pause.
        const bool ended = read(in, &c, 1) == 0;
        return ended && tvltest::put(out, frame(1, bytes({14, 21, 0})));
    });
    Config c = seventeen_lines(4);
    // Ends the start-up after three of the seventeen lines.
    c.lines_to_write = 3;
    const Outcome o = talk(s, c);
    EXPECT_TRUE(o.met(c));
    EXPECT_EQ(o.log.front(), "startup 3 lines");
}

TEST(Dialogue, AnAnswerThatCannotBeWrittenIsAFault) {
    Scripted s([](int in, int out) {
        return reads_lines(in, 3) &&
               tvltest::put(out, cat({frame(0, bytes({14, 60, 1, 0, 0, 0, 0, 0, 0})),
                                      frame(1, bytes({14, 21, 0}))}));
    });
    Config c = seventeen_lines(4);
    // With its input to the engine already closed, the client has nowhere to put the answer to
    // 14/60. It must record this and read on, and not be killed by the broken pipe.
    c.lines_to_write = 3;
    const Outcome o = talk(s, c);
    EXPECT_FALSE(o.met(c));
    ASSERT_EQ(o.faults.size(), 1u);
    EXPECT_EQ(o.faults[0], "answer not written: the client's pipe is closed");
}

TEST(Dialogue, CloseInAnAnswerClosesBothPipes) {
    Scripted s([](int in, int out) {
        if (!reads_lines(in, STARTUP_LINES) ||
            !tvltest::put(out, frame(0, bytes({14, 60, 1, 0, 0, 0, 0, 0, 0}))))
            return false;
        unsigned char c;
        // The 7 must arrive before the end of the input, so close takes effect only after the
        // bytes in front of it are written.
        if (!reads(in, bytes({7})) || read(in, &c, 1) != 0) return false;
        // The client no longer reads: a write finds the pipe closed.
        signal(SIGPIPE, SIG_IGN);
        // Tried repeatedly because the client closes its two pipes one after the other: a byte
        // written between the two still fits into the pipe and succeeds.
        return tvltest::wait_until([&] { return write(out, "x", 1) < 0; });
    });
    Config c = seventeen_lines(4);
    c.rules = parse_answers("on 14/60 answer 07 close\n");
    // No session end is sent in this dialogue, so without this the outcome could not be met.
    c.expect_end = false;
    const Outcome o = talk(s, c);
    EXPECT_EQ(o.log.back(), "closed");
    EXPECT_TRUE(o.met(c));
}

TEST(Dialogue, AnAnswerTheEngineDoesNotReadEndsAtTheDeadline) {
    Scripted s([](int in, int out) {
        if (!reads_lines(in, STARTUP_LINES)) return false;
        if (!tvltest::put(out, frame(0, bytes({14, 30, 'A', 'B', 0, 0, 0, 0})))) return false;
        // Reads nothing more until the client has closed its end of the requests.
        pollfd p{out, 0, 0};
        return poll(&p, 1, tvltest::WAIT_MS) == 1 && (p.revents & POLLERR) != 0;
    });
    Config c = seventeen_lines(2);
    // Must stay well below WAIT_MS, or the child's poll would give up before the client does.
    c.timeout_ms = 300;
    c.expect_end = false;
    // 300000 bytes are more than a pipe holds by default, so the write cannot finish while the
    // engine does not read. A short answer would simply stay in the pipe and count as written.
    c.rules = parse_answers("on 14/30 answer ack 4 pad 300000\n");
    const Outcome o = talk(s, c);
    ASSERT_FALSE(o.faults.empty());
    EXPECT_EQ(o.faults[0], "answer not written: the engine read nothing in 300 ms");
}

TEST(Dialogue, AnEngineThatSaysNothingTimesOut) {
    Scripted s([](int in, int) {
        reads_lines(in, STARTUP_LINES);
        unsigned char c;
        // True once the client closes its end, which shows that a timed-out client also releases
        // the engine.
        return read(in, &c, 1) == 0;  // until the client gives up
    });
    Config c = seventeen_lines(4);
    // The engine sends nothing, so the test lasts at least this long.
    c.timeout_ms = 200;
    const Outcome o = talk(s, c);
    EXPECT_TRUE(o.timed_out);
    EXPECT_FALSE(o.met(c));
}

// ---- The command line -------------------------------------------------------------------------

TEST(CommandLine, StatusFollowsTheGoldenLog) {
    tvltest::TempRoot root;
    const auto golden = root.path() / "golden";
    const auto log = root.path() / "log";
    // An engine in the shell: it skips the start-up lines, writes 14/1/1 and the close request.
    const std::string engine =
        "-- /bin/sh -c " + tvltest::shell_quoted(
                               "head -n 17 >/dev/null; printf "
                               "'\\001\\000\\003\\016\\001\\001\\001\\000\\003\\016\\025\\000'");
    {
        std::FILE* f = std::fopen(golden.c_str(), "w");
        std::fputs(
            "startup 17 lines\nw=1 14/1/1 OU_SER *\nw=1 14/21 u8=0 *\nsession end\neof\nengine "
            "exit 0\n",
            f);
        std::fclose(f);
    }
    const std::string command = std::string(TVL_UICLIENT) + " --proto 4 --expect " +
                                golden.string() + " --log " + log.string() + " " + engine;
    const tvltest::Output ok = tvltest::run_shell(command, root.path() / "err");
    EXPECT_EQ(ok.status, 0) << ok.err;
    // The log file has the bytes that the golden text covers with a wildcard.
    EXPECT_NE(tvltest::read_file(log).find("w=1 14/21 u8=0 [0e 15 00]"), std::string::npos);

    {
        std::FILE* f = std::fopen(golden.c_str(), "w");
        // Expects window 0 where the engine sends window 1, so the second line differs.
        std::fputs("startup 17 lines\nw=0 14/1/1 OU_SER *\n...\n", f);
        std::fclose(f);
    }
    const tvltest::Output wrong = tvltest::run_shell(
        std::string(TVL_UICLIENT) + " --proto 4 --expect " + golden.string() + " " + engine,
        root.path() / "err");
    // The three statuses are distinct: 0 for a log that matches, 1 for one that differs, 2 for a
    // command line that is not understood.
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("differs from the expected one"), std::string::npos) << wrong.err;

    const tvltest::Output usage =
        tvltest::run_shell(std::string(TVL_UICLIENT) + " --frob 1", root.path() / "err");
    EXPECT_EQ(usage.status, 2);
}

TEST(CommandLine, HelpPrintsTheUsage) {
    tvltest::TempRoot root;
    const tvltest::Output help =
        tvltest::run_shell(std::string(TVL_UICLIENT) + " --help", root.path() / "err");
    // Help that was asked for is no error: status 0, the text on standard output and nothing on
    // standard error.
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.rfind("usage: uiclient ", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
}

}  // namespace
