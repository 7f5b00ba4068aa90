/*
 * Drives clientDataEntry against a fake client whose bytes are queued in advance. A case queues
 * its bytes with answer(), calls run(), then checks the returned code, the identity, line and
 * column in field, the result buffer and, where it matters, the bytes sent. A round of answers is
 * a typed field value followed by an acknowledgement: a length, a two-byte code, then an optional
 * identity and value. When a code makes the function ask again, it reads another full round, so
 * the queued rounds must match the expected requests. rest() being empty shows that nothing was
 * left unread.
 */
#include "ui/dataentry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/log.h"
#include "support/case_name.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "ui/sapvars.h"
#include "ui/wsops.h"
#include "ui_channel.h"
#include "values/result.h"

namespace {

using namespace tvltest;

// The data-entry exchange against the test's client: one request, the answers given beforehand.
class DataEntry : public UiChannel {
protected:
    void SetUp() override {
        UiChannel::SetUp();
        // The cases serve calls through their own stand-in, or none.
        set_webservice_ops(nullptr);
        std::memset(ctxinfo, 0, sizeof ctxinfo);
        // The non-zero filler makes a zero found later in the buffer proof that the call wrote it.
        std::memset(result, 0xEE, sizeof result);
    }
    // The web-service table is set globally, so it is withdrawn here to keep one case's server
    // from serving the next.
    void TearDown() override {
        value.releaseGroup();
        set_webservice_ops(nullptr);
        UiChannel::TearDown();
    }
    // The exchange for the field "AB" with the request 14/30 of that field.
    int run(int request_length = -1) {
        std::memset(field.text, 0, sizeof field.text);
        std::memcpy(field.text, "AB", 2);
        field.line = 0;
        // reqnis writes behind the two code bytes 14 and 30; adding 2 makes n the length of the
        // whole request, 8 bytes for "AB".
        const int n = reqnis(reinterpret_cast<char*>(request) + 2, sizeof request - 2, &field) + 2;
        // Whatever the identity held, the answer's own fills it.
        field.line = 9;
        field.column = 9;
        // A negative length stands for the request just built; zero passes through, so a case can
        // read answers without sending.
        return clientDataEntry(request, request_length < 0 ? n : request_length,
                               reinterpret_cast<res_u*>(&value), &field, result, sizeof result);
    }
    Bytes result_bytes(size_t n) const { return Bytes(result, result + n); }
    std::string identity() const { return std::string(field.text, strnlen(field.text, 14)); }

    unsigned char request[32] = {14, 30};
    unsigned char result[64];
    s_mis field{};
    tvl::result value{};
};

// An empty value is two zero bytes. It still has to be queued before an acknowledgement, because
// the field value is read first.
const Bytes NO_VALUE = bytes({0, 0});
const Bytes REQUEST_AB = frame(0x41, bytes({14, 30, 0x41, 0x42, 0, 0, 0, 0}));

TEST_F(DataEntry, PageValidationFillsIdentityLineAndValue) {
    TempRoot root;
    const auto file = trace_into(root.path() / "trace.log", tvl::log::UI | tvl::log::GENERAL);
    // The length 10 covers the code 4 (2 bytes), the identity (four characters and a two-byte
    // line) and the value "12".
    answer(NO_VALUE + bytes({0, 0x0A, 0, 4, 'A', 'B', 'C', 'D', 0, 2, '1', '2'}));
    EXPECT_EQ(run(), 4);
    expect_sent(REQUEST_AB);
    EXPECT_EQ(rest(), Bytes{});
    EXPECT_EQ(identity(), "ABCD");
    EXPECT_EQ(field.line, 2);
    // This identity form carries no column, so the 9 that run() put there must become 0.
    EXPECT_EQ(field.column, 0);
    EXPECT_EQ(result_bytes(4), bytes({0, 2, '1', '2'}));
    EXPECT_EQ(result[4], 0) << "the whole buffer is cleared first";
    const std::string trace = trace_text(file);
    tvl::log::close();
    EXPECT_NE(trace.find("clientDataEntry action=ACK_VALP - Validation de la Page"), std::string::npos)
        << trace;
}

struct CodeCase {
    const char* name;
    Bytes answers;
    int code;
    int requests;  // requests the client received
    int signals;   // session-end signals raised
};
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class AcknowledgementCodes : public DataEntry, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(AcknowledgementCodes, ReturnOrAskAgain) {
    const CodeCase& c = GetParam();
    answer(c.answers);
    EXPECT_EQ(run(), c.code);
    Bytes expected;
    // Asking again repeats the same request unchanged.
    for (int i = 0; i < c.requests; ++i) expected = expected + REQUEST_AB;
    expect_sent(expected);
    EXPECT_EQ(rest(), Bytes{});
    EXPECT_EQ(Sigflg, c.signals);
}

// Codes are signed 16-bit numbers: 0x0404 is 1028 and loses 1024 to give 4, while 0x8000 is
// negative and asks again, as 255 does. 51 and 0 are returned but also raise the session-end
// signal.
INSTANTIATE_TEST_SUITE_P(
    Codes, AcknowledgementCodes,
    ::testing::Values(
        CodeCase{"ButtonLoses1024", NO_VALUE + bytes({0, 2, 0x04, 0x04}), 4, 1, 0},
        CodeCase{"LoopAsksAgain", NO_VALUE + bytes({0, 2, 0, 0xFF}) + NO_VALUE + bytes({0, 2, 0, 1}), 1, 2, 0},
        CodeCase{"NegativeAsksAgain", NO_VALUE + bytes({0, 2, 0x80, 0}) + NO_VALUE + bytes({0, 2, 0, 1}), 1, 2, 0},
        CodeCase{"TermEndsTheSession", NO_VALUE + bytes({0, 2, 0, 51}), 51, 1, 1},
        CodeCase{"HangUpEndsTheSession", NO_VALUE + bytes({0, 2, 0, 0}), 0, 1, 1},
        // A call without payload is served and the request sent again.
        CodeCase{"CallAsksAgain", NO_VALUE + bytes({0, 2, 0, 53}) + NO_VALUE + bytes({0, 2, 0, 4}), 4, 2, 0},
        CodeCase{"UnlistedCodeReturned", NO_VALUE + bytes({0, 2, 0, 120}), 120, 1, 0}),
    case_name);

TEST_F(DataEntry, RequestLengthZeroOnlyReads) {
    answer(NO_VALUE + bytes({0, 2, 0, 1}));
    EXPECT_EQ(run(0), 1);
    EXPECT_EQ(rest(), Bytes{});
}

TEST_F(DataEntry, ContextBlockFillsCtxinfoAndStandsInForAnEmptyValue) {
    use_version(65);
    // Context: one Integer 7; then the field value; then a code with an identity and no value.
    answer(NO_VALUE + bytes({1, 46, 0, 0, 0, 0, 7}) + bytes({0, 8, 0, 4, 'A', 'B', 0, 0, 0, 3}));
    EXPECT_EQ(run(), 4);
    EXPECT_EQ(ctxinfo[0], 7);
    EXPECT_EQ(result_bytes(6), bytes({0, 4, 0, 0, 0, 7}));
    EXPECT_EQ(field.line, 3);
}

struct ContextCase {
    const char* name;
    Bytes block;    // count byte, then the values
    Bytes result;   // the result buffer's first six bytes
};
void PrintTo(const ContextCase& c, std::ostream* os) { *os << c.name; }

class ContextStandIn : public DataEntry, public ::testing::WithParamInterface<ContextCase> {};

// Only values that are not empty are held: the stand-in is the one value held, wherever it came.
TEST_P(ContextStandIn, OnlyForExactlyOneValueHeld) {
    const ContextCase& c = GetParam();
    use_version(65);
    answer(NO_VALUE + c.block + bytes({0, 2, 0, 4}));
    EXPECT_EQ(run(), 4);
    EXPECT_EQ(result_bytes(6), c.result);
}

// An empty value counts in the block's count byte but is not held, so EmptyThenInteger has one
// candidate and yields 7. TwoIntegers holds two, so the result stays zero.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ContextStandIn,
    ::testing::Values(
        ContextCase{"OneEmptyValue", bytes({1, 0, 0}), bytes({0, 0, 0, 0, 0, 0})},
        ContextCase{"EmptyThenInteger", bytes({2, 0, 0, 46, 0, 0, 0, 0, 7}),
                    bytes({0, 4, 0, 0, 0, 7})},
        ContextCase{"TwoIntegers", bytes({2, 46, 0, 0, 0, 0, 7, 46, 0, 0, 0, 0, 8}),
                    bytes({0, 0, 0, 0, 0, 0})},
        ContextCase{"NoValue", bytes({0}), bytes({0, 0, 0, 0, 0, 0})}),
    case_name);

TEST_F(DataEntry, UnreadableContextValueEndsTheSession) {
    use_version(65);
    answer(NO_VALUE + bytes({1, 0x01, 0x00, 0x99}));
    EXPECT_LT(run(), 0);
    EXPECT_EQ(Sigflg, 1);
}

TEST_F(DataEntry, VersionOneIdentityIsUtf16WithLineAndColumn) {
    use_version(1);
    // Version 1 has a one-byte length. The 12 covers the code, the units A, B and zero (6 bytes),
    // then line and column at 2 bytes each.
    answer(NO_VALUE + bytes({12, 0, 4, 0, 'A', 0, 'B', 0, 0, 0, 3, 0, 5}));
    EXPECT_EQ(run(), 4);
    expect_sent(frame(0x41, bytes({14, 30, 0x41, 0x42, 0, 0, 0, 0})));
    EXPECT_EQ(identity(), "AB");
    EXPECT_EQ(field.line, 3);
    EXPECT_EQ(field.column, 5);
    EXPECT_EQ(result_bytes(2), bytes({0, 0}));
}

TEST_F(DataEntry, VersionOneValueFollowsTheIdentity) {
    use_version(1);
    // Here three bytes follow the zero unit and are taken as the value, where the four in the case
    // above were line and column.
    answer(NO_VALUE + bytes({9, 0, 4, 0, 'A', 0, 0, 'x', 'y', 'z'}));
    EXPECT_EQ(run(), 4);
    EXPECT_EQ(identity(), "A");
    EXPECT_EQ(result_bytes(5), bytes({0, 3, 'x', 'y', 'z'}));
}

TEST_F(DataEntry, VersionOneIdentityWithoutZeroUnitStopsAtThirteenCharacters) {
    use_version(1);
    // Twenty letters follow the code, 42 bytes in all. "m" is the thirteenth; identity() would
    // show a fourteenth, so the limit is the reader's own.
    Bytes ack = bytes({0, 4});
    for (int i = 0; i < 20; ++i) ack = ack + bytes({0, 'a' + i});
    answer(NO_VALUE + bytes({static_cast<int>(ack.size())}) + ack + NO_VALUE + bytes({2, 0, 1}));
    EXPECT_EQ(run(), 4);
    EXPECT_EQ(identity(), "abcdefghijklm");
    EXPECT_EQ(result_bytes(2), bytes({0, 0}));
    // The next exchange reads in step.
    EXPECT_EQ(run(0), 1);
}

TEST_F(DataEntry, AcknowledgementPast1500BytesIsReadAndDropped) {
    const int n = 2000;
    Bytes ack = bytes({n >> 8, n & 255, 0, 4, 'A', 'B', 'C', 'D', 0, 1});
    // The length does not count its own two bytes, hence 2 + n.
    ack.resize(2 + n, 'v');
    answer(NO_VALUE + ack + NO_VALUE + bytes({0, 2, 0, 1}));
    EXPECT_EQ(run(), 4);
    EXPECT_EQ(identity(), "ABCD");
    // Code 1 comes back only if all 2000 bytes were consumed; otherwise the leftover "v" bytes
    // would be read as the next value.
    EXPECT_EQ(run(0), 1);
}

TEST_F(DataEntry, ValueLongerThanTheBufferIsNotClaimed) {
    // The 100-byte value cannot fit the 64-byte result, so a length of zero is reported while the
    // code still comes back.
    Bytes ack = bytes({0, 8 + 100, 0, 4, 'A', 'B', 'C', 'D', 0, 1});
    ack.resize(2 + 8 + 100, 'v');
    answer(NO_VALUE + ack);
    EXPECT_EQ(run(), 4);
    EXPECT_EQ(result_bytes(2), bytes({0, 0}));
}

TEST_F(DataEntry, ShortPayloadIsTheValue) {
    // Three bytes after the code are too few for the six-byte identity, so they are the value and
    // the identity becomes empty.
    answer(NO_VALUE + bytes({0, 5, 0, 4, 'x', 'y', 'z'}));
    EXPECT_EQ(run(), 4);
    EXPECT_EQ(identity(), "");
    EXPECT_EQ(result_bytes(5), bytes({0, 3, 'x', 'y', 'z'}));
}

TEST_F(DataEntry, TheFieldValueIsRead) {
    value.type = TYP_INTEGER;
    answer(bytes({46, 0, 0, 0, 1, 0}) + bytes({0, 2, 0, 1}));
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(value.int_val, 256);
}

TEST_F(DataEntry, ValueIsReadPastWithoutARecord) {
    answer(bytes({46, 0, 0, 0, 1, 0}) + bytes({0, 2, 0, 1}));
    s_mis where{};
    // With no record to fill, the six value bytes must still be consumed, or the code would be
    // read from the middle of them.
    EXPECT_EQ(clientDataEntry(nullptr, 0, nullptr, &where, nullptr, 0), 1);
    EXPECT_EQ(rest(), Bytes{});
}

TEST_F(DataEntry, ReadFailureIsReturned) {
    // Nine bytes are announced but two follow before the client closes. run(0) sends nothing, so
    // the failure comes from reading.
    answer(NO_VALUE + bytes({0, 9, 0, 4}));
    close(client);
    client = server_fd = -1;
    EXPECT_LT(run(0), 0);
    EXPECT_NE(Errtvl, 0);
}

// A call asked for inside a data entry goes to the web-service side with the text after the
// six-byte identity.
std::string Served;
int serve(int code, char* text) {
    Served = std::to_string(code) + ":" + text;
    return 0;
}
const ui_webservice_ops Webservice = {serve};

TEST_F(DataEntry, CallWithPayloadIsServedAndTheRequestSentAgain) {
    set_webservice_ops(&Webservice);
    Served.clear();
    // The length 12 is the code 54, six identity bytes and the four of "run!"; serve() must
    // receive the text zero-terminated.
    answer(NO_VALUE + bytes({0, 12, 0, 54, 'A', 'B', 0, 0, 0, 1, 'r', 'u', 'n', '!'}) + NO_VALUE +
           bytes({0, 2, 0, 4}));
    EXPECT_EQ(run(), 4);
    EXPECT_EQ(Served, "54:run!");
    expect_sent(REQUEST_AB + REQUEST_AB);
}

TEST_F(DataEntry, CallWithoutServerIsRefusedAndTheRequestSentAgain) {
    answer(NO_VALUE + bytes({0, 2, 0, 53}) + NO_VALUE + bytes({0, 2, 0, 4}));
    EXPECT_EQ(run(), 4);
    // The refusal leaves its error set although the exchange succeeds. The 4 returned by run() is
    // the second acknowledgement's code, not this error.
    EXPECT_EQ(Errtvl, 4);
    EXPECT_STREQ(Errmes, "execws");
}

TEST_F(DataEntry, AcknowledgementOfOneByteAfterTheLengthBreaksNothing) {
    // One byte is too short for a code, so the call fails, but the byte is consumed and the next
    // round starts in step.
    answer(NO_VALUE + bytes({0, 1, 7}) + NO_VALUE + bytes({0, 2, 0, 1}));
    EXPECT_LT(run(), 0);
    EXPECT_EQ(run(0), 1);
}

// --- gt_ack -----------------------------------------------------------------------------------

TEST_F(DataEntry, AcknowledgementByteIsSigned) {
    // gt_ack reads a single byte with no length before it; 0xFE is -2. A negative result can
    // therefore be a real answer, and Errtvl is checked for the failure below.
    answer(bytes({0x05, 0xFE}));
    EXPECT_EQ(gt_ack(), 5);
    EXPECT_EQ(gt_ack(), -2);
    close(client);
    client = server_fd = -1;
    EXPECT_LT(gt_ack(), 0);
    EXPECT_NE(Errtvl, 0);
}

}  // namespace
