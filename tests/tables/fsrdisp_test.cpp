/*
 * Feeds hand-built request frames to the table-server dispatcher and checks the reply bytes
 * against what a set of recording driver operations received. Before each test the fixture resets
 * the shared record `seen` and registers the recorders; the test then negotiates a version where
 * the layout depends on it, serves a frame, reads the reply and looks at `seen`, Errmes or a
 * global. Column entries, SQL pieces and blocks travel behind their frame on the same channel.
 * Tests of refused requests therefore serve one more small frame and expect 00, which shows that
 * the stream still stands at a frame boundary.
 */
#include "tables/fsrdisp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "tables/fsrfixture.h"
#include "tables/mirrored.h"

namespace {

using namespace fsrtest;

// What the recording driver's operations saw.
struct Seen {
    // Counts the recorders reached; 0 after a request means it was refused before any driver
    // operation ran.
    int calls = 0;
    s_opf open{};
    // The entries themselves, copied during the open, because the request's group is freed before
    // the test looks.
    std::vector<fsw_column> columns;
    std::u16string sql;
    // What record_open answers: a table number, or a negative error when a test presets one.
    int open_result = 1;
} seen;

int record_open(s_opf* o) {
    ++seen.calls;
    seen.open = *o;
    // Must come before the tvg_free below; tests read this copy and not the column pointer kept in
    // `seen.open`.
    seen.columns.assign(o->column, o->column + o->columns);
    // A refused open returns with the group unfreed, so it stays with the caller.
    if (seen.open_result < 0) return seen.open_result;
    tvg_free(o->group);  // the driver owns the group once the open succeeded
    return seen.open_result;
}

// The 7 put in `rows` is what the SQL test finds as 00000007 behind the status byte.
int record_sql(uint32_t, const char16_t* text, int32_t* rows) {
    ++seen.calls;
    seen.sql = text;
    *rows = 7;
    return 0;
}

// The sum makes each decoded field visible in the status: byte 1, number 2 and text "ABC" give 1 +
// 2 + 3 = 6, and a field read as zero or empty lowers it by its share.
int record_st(int, int a, int32_t b, char* s) {
    ++seen.calls;
    return a + b + static_cast<int>(std::strlen(s));
}

// 7 when the first text has all 255 bytes, else 1.
int record_ss(int, char* s1, char*) {
    ++seen.calls;
    return std::strlen(s1) == 255 ? 7 : 1;
}

// Echoes `first` as the status only if a program context was passed and `view` is 1; otherwise
// -26, so one reply byte checks three arguments.
int record_cd(char* name, char*, grctx* program, int first, int, int, int view, char*, int) {
    ++seen.calls;
    std::strcpy(seen.open.name, name);
    return program != nullptr && view == 1 ? first : -26;
}

// Registers a command-output row (type 3) with the recording operations; every other row empty.
void register_rows() {
    // Every type is emptied first, so a row that an earlier test registered, such as the type 2
    // row of the last test, cannot answer here.
    afd_fn none[FSR_SLOTS] = {};
    for (int t = 0; t < FSR_TYPES; ++t) fsr_in(t, none);
    afd_fn row[FSR_SLOTS] = {};
    row[1] = afd_handler(record_st);
    row[2] = afd_handler(record_open);
    row[7] = afd_handler(record_ss);
    row[9] = afd_handler(record_cd);
    // The slot is not always the request code: the SQL request arrives as code 13 (0D) and runs
    // slot 35.
    row[35] = afd_handler(record_sql);
    fsr_in(3, row);
}

class Dispatch : public ServerChannel {
protected:
    Dispatch() : ServerChannel("table-server dispatch test") {}
    void SetUp() override {
        ServerChannel::SetUp();
        // `seen` is shared by all tests of the process; without the reset, call counts and a
        // preset open_result would carry over.
        seen = Seen{};
        register_rows();
    }
};

// The server's own version is 20, so client 25 is held to 20 while 10 and 11 are kept. The mask
// goes from 255 at version 10 to 1023 at 11.
TEST_F(Dispatch, NegotiationKeepsTheLowerVersionAndWidensNumbersAbove10) {
    struct Case {
        int client;
        int kept;
        int mask;
    };
    for (const Case c : {Case{20, 20, 1023}, Case{25, 20, 1023}, Case{10, 10, 255}, Case{11, 11, 1023}}) {
        SCOPED_TRACE(c.client);
        // Each round starts again from version 8, below all clients listed, so the kept version
        // cannot be left over from the round before.
        setProtocolVersion(SERVER, 8);
        sethdvcom(SERVER, 8);
        negotiate(c.client);
        EXPECT_EQ(getProtocolVersion(SERVER), c.kept);
        EXPECT_EQ(Nutmsk, c.mask);
        // The next frame is read in the header form of the kept version.
        ASSERT_EQ(serve(frame(0, hex("03 03"))), 0);
        EXPECT_EQ(reply(1), hex("00"));
    }
}

// One frame and its outcome: `code` goes into the frame header, `body` starts with the table type
// and a request code, and `expected` holds the reply bytes, empty for requests that write nothing.
struct WalkCase {
    const char* name;
    int code;
    Bytes body;
    Bytes expected;
    bool ends;  // the server must end
    const char* error;  // part of the recorded message, or null
};

class Walk : public Dispatch, public testing::WithParamInterface<WalkCase> {};

// Reads just as many bytes as the case expects, then clears the recorded error and serves a plain
// request. Its 00 shows that the server goes on after a refusal; a case that ends the server stops
// before this.
TEST_P(Walk, RepliesThenServesTheNextFrame) {
    const WalkCase& c = GetParam();
    const int r = serve(frame(c.code, c.body));
    EXPECT_EQ(r < 0, c.ends);
    EXPECT_EQ(reply(c.expected.size()), c.expected);
    if (c.error != nullptr) {
        EXPECT_NE(std::strstr(Errmes, c.error), nullptr) << Errmes;
    }
    if (c.ends) return;
    raz_err();
    ASSERT_EQ(serve(frame(0, hex("03 03"))), 0);
    EXPECT_EQ(reply(1), hex("00"));
}

// The type byte stands once and request codes follow it: 03 03 04 is type 3 with requests 3 and 4,
// hence two 00. A text field is a byte count that includes the next word, then the text's length,
// then its bytes: 0005 0003 414243 is 2 + 3 bytes, "ABC". A negative status is sent as a signed
// byte, so E6 is -26 and CE is -50. The value -160 (FFFFFF60) does not fit a byte and goes out as
// E6.
INSTANTIATE_TEST_SUITE_P(
    Frames, Walk,
    testing::Values(
        WalkCase{"TwoRequestsInOneFrame", 0, hex("03 03 04"), hex("00 00"), false, nullptr},
        WalkCase{"Global26RunsSlot0AndWritesNothing", 0, hex("03 1A"), {}, false, nullptr},
        WalkCase{"Global66RunsSlot0AndWritesNothing", 0, hex("03 42"), {}, false, nullptr},
        WalkCase{"EndOfServer", 0, hex("03 08"), {}, true, nullptr},
        WalkCase{"ErrorTextOfARowWithoutOne", 0, hex("03 0A"), hex("00 00"), false, nullptr},
        WalkCase{"UnknownGlobalCodeDropsTheRest", 0, hex("03 1B 03"), hex("E6"), false,
                 "Unknown nod received : 27"},
        WalkCase{"UnknownTableCode", 5, hex("03 28"), hex("E6"), false, "Unknown nod received : 40"},
        WalkCase{"TableCode39", 5, hex("03 27"), hex("E6"), false, "Unknown nod received : 39"},
        WalkCase{"TableTypeAbove6", 0, hex("07 03"), hex("E6"), false, "Unknown nod received : 7"},
        WalkCase{"TableCloseWritesNothing", 5, hex("00 09"), {}, false, nullptr},
        WalkCase{"StrayCodeAfterValidityCheck", 0, hex("03 18 00000000 00020000 05"),
                 hex("00 00000000 E6"), false, "Unknown nod received : 5"},
        WalkCase{"StrayCodeAfterUserCount", 0, hex("03 19 00020000 00020000 03"),
                 hex("00 00000000 E6"), false, "Unknown nod received : 3"},
        // The bytes a string announces past the end of the body read as zero: "A" here.
        WalkCase{"StringFieldCut", 0, hex("03 01 01 00000002 0009 0001 41"), hex("04"), false, nullptr},
        // A string with less than its length word left is empty and takes nothing.
        WalkCase{"StringCutInsideItsLength", 0, hex("03 01 01 00000002 00"), hex("03"), false, nullptr},
        // Fields left out at the end: a zero byte, a zero word and an empty text.
        WalkCase{"FieldsLeftOutAtTheEnd", 0, hex("03 01 01"), hex("01"), false, nullptr},
        WalkCase{"TwoStringsOf255Bytes", 0, cat({hex("03 07 0101 00FF"), Bytes(255, 0x41), hex("0101 00FF"), Bytes(255, 0x42)}),
                 hex("07"), false, nullptr},
        WalkCase{"TwoStringsTheFirstOver255Bytes", 0, cat({hex("03 07 0102 0100"), Bytes(256, 0x41), hex("0005 0003 414243")}),
                 hex("E6"), false, "fsr_ss"},
        WalkCase{"TwoStringsTheSecondOver255Bytes", 0, cat({hex("03 07 0005 0003 414243 0192 0190"), Bytes(400, 0x42)}),
                 hex("E6"), false, "fsr_ss"},
        WalkCase{"StringOver255Bytes", 0, cat({hex("03 01 01 00000002 0102 0100"), Bytes(256, 0x41)}),
                 hex("E6"), false, "fsr_st"},
        // A text that is no UTF-8 is refused with the decoder's error 50, not cut at the fault.
        WalkCase{"StringNotUtf8", 0, hex("03 01 01 00000002 0005 0003 41FF42"), hex("CE"), false, nullptr},
        WalkCase{"StringField", 0, hex("03 01 01 00000002 0005 0003 414243"), hex("06"), false, nullptr},
        WalkCase{"ResultCode128OrMoreIsError26", 0, hex("03 01 00 FFFFFF60 0002 0000"), hex("E6"),
                 false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The open of behaviour shared with the client codec: a command table of two 255-byte columns.
Bytes printf_open_body() {
    // The name field is 0014 0012: 18 characters plus the 2 bytes of the length word make 20. Near
    // the end, 0002 is the column count and 000001FE the record length, 510 = 2 * 255. Tests patch
    // this body by position, byte 0 being the type and byte 3 the marker, so a change of the
    // layout must keep these in step.
    return cat({hex("03 02 00 00 0014 0012"), Bytes{'p', 'r', 'i', 'n', 't', 'f', ' ', '\'', 'a', ' ', ' ', 'b',
                                                   '\\', 'n', 'c', '\\', 'n', '\''},
                hex("0005 0003 535953 0002 0000 0002 00 000001FE")});
}

// Encodes the entries with the codec's own writer, FSW_COLUMN_SIZE bytes each. They are appended
// behind the frame and do not count as part of its body; their number must match the 0002 in
// printf_open_body.
Bytes two_columns() {
    Bytes raw;
    for (uint32_t position : {0u, 255u}) {
        fsw_column c{};
        c.position = position;
        c.type = 306;
        c.length = 255;
        c.dimension = 1;
        std::strcpy(c.name, position == 0 ? "C1" : "C2");
        c.storage = 255;
        unsigned char e[FSW_COLUMN_SIZE];
        wire_out out = wire_writer(e, sizeof e);
        fsw_put_column(out, c);
        raw.insert(raw.end(), e, e + sizeof e);
    }
    return raw;
}

TEST_F(Dispatch, OpenHandsTheDecodedTableToTheDriverAndAnswersItsNumber) {
    negotiate(20);
    ASSERT_EQ(serve(cat({frame(0, printf_open_body()), two_columns()})), 0);
    EXPECT_EQ(reply(3), hex("00 0001"));
    ASSERT_EQ(seen.calls, 1);
    EXPECT_STREQ(seen.open.name, "printf 'a  b\\nc\\n'");
    EXPECT_STREQ(seen.open.abbreviation, "SYS");
    EXPECT_EQ(seen.open.record_length, 510u);
    ASSERT_EQ(seen.columns.size(), 2u);
    EXPECT_EQ(seen.columns[1].position, 255u);
    EXPECT_STREQ(seen.columns[1].name, "C2");
    EXPECT_FALSE(seen.open.large_objects);
}

// Same open as above, but table number 1 is sent as 01 where version 20 sends 0001.
TEST_F(Dispatch, OpenAnswersAOneByteNumberBelowVersion11) {
    negotiate(10);
    Bytes body = printf_open_body();
    body.erase(body.begin() + 3);  // no session-association marker below 15
    ASSERT_EQ(serve(cat({frame(0, body), two_columns()})), 0);
    EXPECT_EQ(reply(2), hex("00 01"));
}

struct OpenFailure {
    const char* name;
    int type;
    int result;
    Bytes expected;
};

class OpenFails : public Dispatch, public testing::WithParamInterface<OpenFailure> {};

// A failed open still takes its column entries off the channel: the next frame is read where
// the client put it.
TEST_P(OpenFails, AnswersTheErrorAndDrainsTheEntries) {
    negotiate(20);
    seen.open_result = GetParam().result;
    Bytes body = printf_open_body();
    // Replaces the table type; type 5 has an empty row, so that open fails without reaching a
    // driver.
    body[0] = static_cast<unsigned char>(GetParam().type);
    ASSERT_EQ(serve(cat({frame(0, body), two_columns()})), 0);
    EXPECT_EQ(reply(1), GetParam().expected);
    ASSERT_EQ(serve(frame(0, hex("03 03"))), 0);
    EXPECT_EQ(reply(1), hex("00"));
}

// As signed bytes FC is -4, for a row without an open, and EC is the driver's own -20; -160 is out
// of a byte's range and becomes E6, -26.
INSTANTIATE_TEST_SUITE_P(
    Opens, OpenFails,
    testing::Values(OpenFailure{"RowWithoutOpen", 5, 1, hex("FC")},
                    OpenFailure{"DriverRefuses", 3, -20, hex("EC")},
                    OpenFailure{"CodeAbove127", 3, -160, hex("E6")}),
    [](const auto& info) { return std::string(info.param.name); });

// The first word is the number of pieces. In each piece the outer count is in bytes and the inner
// one in characters: 0004 0001 C3A9 is 2 + 2 bytes holding one character, U+00E9. The pieces reach
// the driver joined as one UTF-16 text.
TEST_F(Dispatch, SqlTextFollowsTheFrame) {
    negotiate(20);
    ASSERT_EQ(serve(cat({frame(0, hex("03 0D")), hex("0002 | 0005 0003 414243 | 0004 0001 C3A9")})), 0);
    EXPECT_EQ(reply(5), hex("00 00000007"));
    EXPECT_EQ(seen.sql, u"ABC\u00E9");
}

// A piece that is not UTF-8 fails the request; the pieces after it are still taken off the
// channel.
TEST_F(Dispatch, SqlPieceThatIsNoUtf8FailsWithoutLosingTheStream) {
    negotiate(20);
    // 80 cannot begin a UTF-8 character, so the first piece is the bad one and the second still
    // has to be read off.
    ASSERT_EQ(serve(cat({frame(0, hex("03 0D")), hex("0002 | 0004 0002 8041 | 0005 0003 414243")})), 0);
    const Bytes status = reply(1);
    // Guards the index below, should no reply byte have come.
    ASSERT_EQ(status.size(), 1u);
    EXPECT_GE(status[0], 0x80);
    EXPECT_EQ(seen.calls, 0);
    ASSERT_EQ(serve(frame(0, hex("03 03"))), 0);
    EXPECT_EQ(reply(1), hex("00"));
}

TEST_F(Dispatch, SqlTextOfNoPieceIsRefused) {
    negotiate(20);
    ASSERT_EQ(serve(cat({frame(0, hex("03 0D")), hex("0000")})), 0);
    EXPECT_EQ(reply(1), hex("E6"));
    EXPECT_NE(std::strstr(Errmes, "0 sized SQL query"), nullptr);
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(Dispatch, ReadTakesTheFastWordOrZero) {
    negotiate(20);
    // A start value that neither request should leave behind: the first ends in the word 00000003,
    // the second omits it and must give 0 and not keep the 3.
    tvlsqlfast = 5;
    serve(frame(1, hex("03 01 0000 00 0002 0000 00 00 00020000 0000 00000000 00000003")));
    reply(1);
    EXPECT_EQ(tvlsqlfast, 3);
    serve(frame(1, hex("03 01 0000 00 0002 0000 00 00 00020000 0000 00000000")));
    reply(1);
    EXPECT_EQ(tvlsqlfast, 0);
}

// Reply 03 is the `first` word 0003 echoed by record_cd, which also proves that a program context
// was handed over although the block is empty.
TEST_F(Dispatch, DescriptionRequestReadsItsBlockAndHandsTheProgramOver) {
    negotiate(20);
    ASSERT_EQ(serve(frame(0, hex("03 09 0004 0002 5431 00020000 00020000 01 00 0003 0000 0000"
                                 "0000 0000 0000 0000 0000 0000 0000 0000"))),
              0);
    EXPECT_EQ(reply(1), hex("03"));
    EXPECT_STREQ(seen.open.name, "T1");
}

TEST_F(Dispatch, BlockInTheOlderCellFormIsRefused) {
    negotiate(20);
    // 36 bytes, announced by the word 0024 in the request. They follow the frame and must be
    // consumed even though the request is refused before the driver, or the next frame would be
    // read from inside the block.
    const Bytes block(36, 0);  // three 12-byte cells
    ASSERT_EQ(serve(cat({frame(0, hex("03 09 00020000 00020000 00020000 01 00 0003 0000 0000"
                                      "0024 0000 0000 0000 0000 0000 0000 0000")),
                         block})),
              0);
    EXPECT_EQ(reply(1), hex("E6"));
    EXPECT_EQ(seen.calls, 0);
    ASSERT_EQ(serve(frame(0, hex("03 03"))), 0);
    EXPECT_EQ(reply(1), hex("00"));
}

TEST_F(Dispatch, FreePermissionIsClearedOnlyWhileDispatching) {
    EXPECT_EQ(fsrfal(0), 1);
    // Static so that the captureless lambda can reach it; -1 tells a handler that never ran from
    // one that saw 0.
    static int seen_inside = -1;
    afd_fn row[FSR_SLOTS] = {};
    // The unary plus turns the lambda into a plain function pointer, the form afd_handler is given
    // elsewhere.
    row[3] = afd_handler(+[](int) {
        seen_inside = fsrfal(0);
        return 0;
    });
    fsr_in(2, row);
    ASSERT_EQ(serve(frame(0, hex("02 03"))), 0);
    EXPECT_EQ(reply(1), hex("00"));
    EXPECT_EQ(seen_inside, 0);
    EXPECT_EQ(fsrfal(0), 1);
}

}  // namespace
