// The table requests that address a handle, served over a socket pair with a recording driver in
// the command-output row: what each decoder hands the driver, and the exact reply bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm/automaton.h"
#include "foundation/cbu.h"
#include "tables/fsrdisp.h"
#include "tables/fsrfixture.h"
#include "tables/fsrhandle.h"
#include "tables/fsrwire.h"
#include "tables/mirrored.h"

namespace {

using namespace fsrtest;

// Marker stored in subrecord in place of a buffer id, so it must not be passed to cbu_free.
constexpr uint64_t WHOLE_RECORD = ~uint64_t{0};

// Section sizes of a block of two expression cells.
#define SIZES "0030 0000 0000 0000 0000 0000 0000 0000"

// What the recording driver saw, and what its reads answer.
struct Driver {
    // Stays empty until an operation runs, which is how the refusal tests show that the driver was
    // not called.
    std::string seen;
    int result = 0;
    // Handle numbers ended by a zero, hence one entry more than lengths. The length at an index
    // belongs to the handle at the same index: chain {1, 2} with lengths {6, 2} sends six bytes of
    // handle 1, then two of handle 2.
    int32_t chain[FSR_CHAIN + 1] = {};
    int32_t lengths[FSR_CHAIN] = {};
    std::string record;  // the record buffer when a write or rewrite ran
} driver;

std::string bytes_text(const unsigned char* b, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(b[i]);
    return s;
}

// Copies both arrays whole, so the caller's list needs FSR_CHAIN + 1 entries and its lengths
// FSR_CHAIN, however short the chain is. The result is independent of them, so a case can pair an
// error with a filled chain.
int answer(int32_t* list, int32_t* lengths) {
    std::memcpy(list, driver.chain, sizeof driver.chain);
    std::memcpy(lengths, driver.lengths, sizeof driver.lengths);
    return driver.result;
}

// A null key is shown as "-". A key that is present shows its first three bytes, whatever its
// length, so a key cut after 1 and 2 exposes its zero filling as 1,2,0.
int rd(int h, int key_word, int hint, int parts, int mode, unsigned char* key, int32_t* list, int link,
       uint32_t tick, int32_t* lengths, char* trace) {
    driver.seen = "rd h" + std::to_string(h) + " k" + std::to_string(key_word) + " t" + std::to_string(hint) +
                  " p" + std::to_string(parts) + " m" + std::to_string(mode) + " key" +
                  (key ? bytes_text(key, 3) : std::string("-")) + " l" + std::to_string(link) + " tick" +
                  std::to_string(tick) + " '" + trace + "'";
    return answer(list, lengths);
}

int of(int h, int key_word, int hint, int parts, unsigned char* low, unsigned char* high, int mode, int link,
       int32_t* list, uint32_t option, int32_t* lengths, char* trace) {
    driver.seen = "of h" + std::to_string(h) + " k" + std::to_string(key_word) + " t" + std::to_string(hint) +
                  " p" + std::to_string(parts) + " low" + bytes_text(low, 2) + " high" + bytes_text(high, 2) +
                  " m" + std::to_string(mode) + " l" + std::to_string(link) + " o" + std::to_string(option) +
                  " '" + trace + "'";
    return answer(list, lengths);
}

// Goes through Tfs because a driver is given just the number, and takes the length from the buffer
// itself. The handle must be open and have a record.
std::string record_of(int h) {
    const uint64_t id = Tfs[h]->record;
    return std::string(reinterpret_cast<char*>(cbu_bu(id)), static_cast<size_t>(cbu_len(id)));
}

int wr(int h, int option) {
    driver.seen = "wr h" + std::to_string(h) + " o" + std::to_string(option);
    // Copied during the call, so the tests can tell that the client's bytes were in the handle's
    // buffer before the operation ran.
    driver.record = record_of(h);
    return driver.result;
}

int rw(int h) {
    driver.seen = "rw h" + std::to_string(h);
    driver.record = record_of(h);
    return driver.result;
}

int ck(int h, grctx* program, unsigned char* numbers, int n, int link, unsigned char* entries) {
    driver.seen = "ck h" + std::to_string(h) + (program ? " prog" : " -") + " n" + std::to_string(n) + " [" +
                  bytes_text(numbers, n) + "] l" + std::to_string(link);
    // Entry numbers start at 10 to differ from the key numbers passed in: two keys give 10 and 11,
    // which the client sees as 0A0B after the status.
    for (int i = 0; i < n; ++i) entries[i] = static_cast<unsigned char>(10 + i);
    return driver.result;
}

int cs(int h, grctx* program, int expression, int link) {
    driver.seen = "cs h" + std::to_string(h) + (program ? " prog" : " -") + " e" + std::to_string(expression) +
                  " l" + std::to_string(link);
    return driver.result;
}

// The three arrays run in parallel, one item per link: table 258 with bytes 5 and 6 is recorded as
// 258/5/6.
int ln(int h, grctx* program, int n, uint16_t* tables, unsigned char* first, unsigned char* second) {
    driver.seen = "ln h" + std::to_string(h) + (program ? " prog" : " -") + " n" + std::to_string(n);
    for (int i = 0; i < n; ++i)
        driver.seen += " " + std::to_string(tables[i]) + "/" + std::to_string(first[i]) + "/" +
                       std::to_string(second[i]);
    return driver.result;
}

int sl(int h, grctx* program, int column, int flags, int link) {
    driver.seen = "sl h" + std::to_string(h) + (program ? " prog" : " -") + " c" + std::to_string(column) +
                  " f" + std::to_string(flags) + " l" + std::to_string(link);
    return driver.result;
}

// The four bytes of the updated count differ from one another, so the reply 01020304 pins their
// order on the wire, highest byte first.
int up(int h, grctx* program, int expression, int32_t* updated) {
    driver.seen = "up h" + std::to_string(h) + (program ? " prog" : " -") + " e" + std::to_string(expression);
    *updated = 0x01020304;
    return driver.result;
}

int ad(int h, grctx* program, int a) {
    driver.seen = "ad h" + std::to_string(h) + (program ? " prog" : " -") + " a" + std::to_string(a);
    return driver.result;
}

// Here b comes before a, but on the wire it comes after: the body bytes 03 04 are recorded as b4
// a3.
int gi(int h, grctx* program, int b, int a) {
    driver.seen = "gi h" + std::to_string(h) + (program ? " prog" : " -") + " b" + std::to_string(b) + " a" +
                  std::to_string(a);
    return driver.result;
}

// The wire order is n, x, y, the n values, then z, so 02 05 0006 0007 0008 09 is recorded as y6 n2
// x5 z9 7 8.
int ci(int h, grctx* program, int y, uint16_t* values, int n, int x, int z) {
    driver.seen = "ci h" + std::to_string(h) + (program ? " prog" : " -") + " y" + std::to_string(y) + " n" +
                  std::to_string(n) + " x" + std::to_string(x) + " z" + std::to_string(z);
    for (int i = 0; i < n; ++i) driver.seen += " " + std::to_string(values[i]);
    return driver.result;
}

void register_driver() {
    // The rows of the table types are emptied first, so that row 3 is the one with operations and
    // a request for row 0 finds none. Slots 14 and 55 share wr, and 40 and 44 share gi, so the
    // recorded text does not tell which of the two slots was used.
    afd_fn none[FSR_SLOTS] = {};
    for (int t = 0; t < FSR_TYPES; ++t) fsr_in(t, none);
    afd_fn row[FSR_SLOTS] = {};
    row[13] = afd_handler(rd);
    row[14] = afd_handler(wr);
    row[15] = afd_handler(rw);
    row[24] = afd_handler(ck);
    row[25] = afd_handler(cs);
    row[27] = afd_handler(ln);
    row[30] = afd_handler(up);
    row[31] = afd_handler(of);
    row[33] = afd_handler(ci);
    row[38] = afd_handler(sl);
    row[40] = afd_handler(gi);
    row[44] = afd_handler(gi);
    row[47] = afd_handler(ad);
    row[55] = afd_handler(wr);
    fsr_in(3, row);
}

// Two open tables: handle 1 with the record "abcdef" and handle 2, its joined table, with "XY".
class HandleRequests : public ServerChannel {
protected:
    HandleRequests() : ServerChannel("table handle requests test") {}
    void SetUp() override {
        // The base prepares the memory managers and buffers that tvg_get and cbu_new draw on, so
        // it goes first. Opening in array order gives handles[0] number 1 and handles[1] number 2,
        // the numbers that the frames address.
        ServerChannel::SetUp();
        driver = Driver{};
        register_driver();
        for (s_fsr& h : handles) {
            ASSERT_GT(op_tfs(&h), 0);
            h.group = tvg_get(nullptr, nullptr, 3, "handle test");
            ASSERT_NE(h.group, 0u);
            tvg_keep(h.group);
        }
        handles[0].record = buffer(handles[0].group, "abcdef", true);
        handles[1].record = buffer(handles[1].group, "XY", true);
    }
    void TearDown() override {
        for (s_fsr& h : handles) {
            // The handle leaves Tfs before its memory goes, then its buffers are freed, and the
            // group comes last. A sub-record that was sent has already been reset to 0, and the
            // whole-record marker is no buffer, so both are skipped.
            cl_tfs(&h);
            cbu_free(h.record);
            if (h.subrecord != 0 && h.subrecord != WHOLE_RECORD) cbu_free(h.subrecord);
            tvg_unkeep(h.group);
            EXPECT_EQ(tvg_free(h.group), 0);
        }
        ServerChannel::TearDown();
    }
    static uint64_t buffer(uint32_t group, const std::string& bytes, bool raw) {
        uint64_t id = 0;
        EXPECT_EQ(cbu_new(1, group, static_cast<uint32_t>(bytes.size()), &id, "record"), 0);
        std::memcpy(cbu_bu(id), bytes.data(), bytes.size());
        // With extents off, a reply carries the bare bytes. With them on, "abcdef" goes out at
        // version 20 as 0001 00000006 followed by the six bytes.
        cbu_set_noextent(id, raw ? 1 : 0);
        return id;
    }
    // hint_kind and key travel as one word: 1 and 2 make 0x0102, which the driver records as k258.
    // Row 3 and request 1 are put in by hand because fsw_put_read starts after them, and the 600
    // bytes are then cut down to what was written.
    Bytes read_body(int version, uint16_t mode = 0, int link = 0) {
        fsw_read r{};
        r.hint_kind = 1;
        r.key = 2;
        r.parts = 3;
        r.mode = mode;
        r.link = static_cast<uint8_t>(link);
        std::strcpy(r.trace, "T");
        r.hint_table = 4;
        r.tick = version >= 7 ? 9 : 0;
        r.with_fast = version >= 20;
        Bytes b(600);
        wire_out out = wire_writer(b.data(), b.size());
        b[0] = 3;
        b[1] = 1;
        out.cur += 2;
        EXPECT_TRUE(fsw_put_read(out, r, version));
        b.resize(static_cast<size_t>(out.cur - b.data()));
        return b;
    }
    s_fsr handles[2];
};

TEST_F(HandleRequests, ReadHandsTheFieldsOverAndSendsTheChainOfRecords) {
    struct Case {
        const char* name;
        int version;
        bool raw;  // the record buffer has extents switched off
        int32_t chain[3];
        int32_t lengths[2];
        int result;
        Bytes expected;
    };
    // The status is the driver's result as one byte, so -4 is FC, and no record follows it. The
    // chain {1, 9, 2} ends at 9, which has no open handle, so handle 2 is not sent. A listed
    // length of 4 turns "abcdef" into "abcd".
    const Case cases[] = {
        {"RawRecord", 20, true, {1}, {6}, 0, hex("00 616263646566")},
        {"JoinedTableFollows", 20, true, {1, 2}, {6, 2}, 0, hex("00 616263646566 5859")},
        {"ListedLengthShortensTheRecord", 20, true, {1}, {4}, 1, hex("01 61626364")},
        {"ExtentForm", 20, false, {1}, {6}, 0, hex("00 0001 00000006 616263646566")},
        {"Below7ARawBlockAndAWord", 6, false, {1, 2}, {6, 2}, 0, hex("00 616263646566 00000000 5859")},
        {"NoRecord", 20, true, {0}, {0}, 4, hex("04")},
        {"DriverError", 20, true, {1}, {6}, -4, hex("FC")},
        {"ChainStopsAtAFreeNumber", 20, true, {1, 9, 2}, {6, 2}, 0, hex("00 616263646566")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // negotiate writes its frame with a one-byte handle number, the form that frame uses up to
        // version 10. The previous round may have left the channel at 20, where the number takes
        // two bytes, so the version goes back to 8 first.
        setProtocolVersion(SERVER, 8);
        sethdvcom(SERVER, 8);
        negotiate(c.version);
        cbu_set_noextent(handles[0].record, c.raw ? 1 : 0);
        driver = Driver{};
        std::memcpy(driver.chain, c.chain, sizeof c.chain);
        std::memcpy(driver.lengths, c.lengths, sizeof c.lengths);
        driver.result = c.result;
        // Set to something other than -1 so that the check below shows the request itself changed
        // it.
        Lrq = 12;
        ASSERT_EQ(serve(frame(1, read_body(c.version))), 0);
        EXPECT_EQ(reply(c.expected.size()), c.expected);
        EXPECT_EQ(driver.seen, std::string("rd h1 k258 t4 p3 m0 key- l0 tick") + (c.version >= 7 ? "9" : "0") +
                                   " 'T'");
        EXPECT_EQ(Lrq, -1);
    }
}

TEST_F(HandleRequests, ReadPassesTheKeyValue) {
    negotiate(20);
    // After row and request come the key word 0x0102 (258), 3 parts, mode 5, key length 3 and the
    // key 02 01 41, whose last byte is 65 in decimal. The driver's chain is empty, so the status
    // is the entire reply.
    Bytes body = hex("03 01 0102 03 0005 0003 020141 00 00 0002 0000 0004 00000000 00000001");
    ASSERT_EQ(serve(frame(1, body)), 0);
    EXPECT_EQ(reply(1), hex("00"));
    EXPECT_EQ(driver.seen, "rd h1 k258 t4 p3 m5 key2,1,65 l0 tick0 ''");
}

// With a column selection on the link context, a read in mode 0x10 or a selection made with the
// option sends sub-records; the whole-record marker sends the record itself.
TEST_F(HandleRequests, SubRecordsWhenTheLinkContextHasASelection) {
    struct Case {
        const char* name;
        uint16_t mode;
        int16_t option;
        bool whole;
        Bytes expected;
    };
    const Case cases[] = {
        {"ModeBit", 0x10, 0, false, hex("00 6364")},
        {"SelectionOption", 0, 1, false, hex("00 6364")},
        {"NeitherSendsTheRecord", 0, 0, false, hex("00 616263646566")},
        {"WholeRecordMarker", 0x10, 0, true, hex("00 616263646566")},
    };
    negotiate(20);
    driver.chain[0] = 1;
    driver.lengths[0] = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // read_body is given link 2 below, so the selection has to sit in links[2].
        handles[0].links[2].head = 1;
        handles[0].links[2].option = c.option;
        handles[0].subrecord = c.whole ? WHOLE_RECORD : buffer(handles[0].group, "cd", true);
        const uint64_t sub = handles[0].subrecord;
        ASSERT_EQ(serve(frame(1, read_body(20, c.mode, 2))), 0);
        EXPECT_EQ(reply(c.expected.size()), c.expected);
        const bool sent_sub = !c.whole && (c.mode & 0x10 || c.option);
        // Sending a sub-record uses it up: the field is cleared and the buffer freed, after which
        // cbu_len gives a negative value for the old id. One that was not sent is freed here,
        // before the next round overwrites its id.
        if (sent_sub) {
            EXPECT_EQ(handles[0].subrecord, 0u);
            EXPECT_LT(cbu_len(sub), 0) << "freed";
        } else if (!c.whole) {
            cbu_free(sub);
        }
    }
}

TEST_F(HandleRequests, CursorHandsBothBoundsOverAndSendsRecordsWheneverASelectionExists) {
    negotiate(20);
    driver.chain[0] = 1;
    driver.lengths[0] = 6;
    fsw_cursor c{};
    c.key = 1;
    c.mode = 2;
    c.low.length = 2;
    c.low.bytes[0] = 7;
    c.high.length = 0;
    c.option = 40;
    c.link = 0;
    c.with_fast = true;
    c.fast = 2;
    Bytes body(1200);
    // The writer starts two bytes in, leaving room for row 3 and request 19, which are set
    // afterwards. The low bound is the two bytes 7 and 0; the high bound is empty and reaches the
    // driver as zeros.
    wire_out out = wire_writer(body.data() + 2, body.size() - 2);
    ASSERT_TRUE(fsw_put_cursor(out, c, 20));
    body.resize(static_cast<size_t>(out.cur - body.data()));
    body[0] = 3;
    body[1] = 19;
    ASSERT_EQ(serve(frame(1, body)), 0);
    EXPECT_EQ(reply(7), hex("00 616263646566"));
    EXPECT_EQ(driver.seen, "of h1 k1 t0 p0 low7,0 high0,0 m2 l0 o40 ''");
    EXPECT_EQ(tvlsqlfast, 2);
    // The test sets neither mode bit 0x10 nor the link's option, a case in which a plain read
    // sends the record. A cursor sends the sub-record "c" as soon as the link has a selection.
    handles[0].links[0].head = 1;
    handles[0].subrecord = buffer(handles[0].group, "c", true);
    ASSERT_EQ(serve(frame(1, body)), 0);
    EXPECT_EQ(reply(2), hex("00 63"));
    EXPECT_EQ(Lrq, -1);
}

TEST_F(HandleRequests, WriteAndRewriteTakeTheRecordIntoTheHandle) {
    negotiate(20);
    // The record travels behind the frame and is not counted in the frame's body length. It is six
    // bytes because that is the size of handle 1's buffer.
    ASSERT_EQ(serve(cat({frame(1, hex("03 02 05")), hex("7A7A7A7A7A7A")})), 0);
    EXPECT_EQ(reply(1), hex("00"));
    EXPECT_EQ(driver.seen, "wr h1 o5");
    EXPECT_EQ(driver.record, "zzzzzz");
    ASSERT_EQ(serve(cat({frame(1, hex("03 03")), hex("717171717171")})), 0);
    EXPECT_EQ(reply(1), hex("00"));
    EXPECT_EQ(driver.seen, "rw h1");
    EXPECT_EQ(driver.record, "qqqqqq");
    // An error of -21 goes out as EB, since 256 - 21 = 235. The record is off the channel even
    // though the driver failed, so the next frame is still found.
    driver.result = -21;
    ASSERT_EQ(serve(cat({frame(1, hex("03 22 00")), hex("717171717171")})), 0);
    EXPECT_EQ(reply(1), hex("EB"));
    still_in_step();
}

// A row without write operation still takes the record off the channel.
TEST_F(HandleRequests, WriteWithoutOperationDrainsTheRecord) {
    negotiate(20);
    // The first byte selects row 0, which has no operations. The six bytes still end up in handle
    // 1's buffer, where otherwise they would be read as the start of the next frame.
    Bytes body = hex("00 02 00");
    ASSERT_EQ(serve(cat({frame(1, body), hex("7A7A7A7A7A7A")})), 0);
    EXPECT_EQ(reply(1), hex("00"));
    EXPECT_EQ(record_of(1), "zzzzzz");
    still_in_step();
}

struct Malformed {
    const char* name;
    Bytes frame_body;
    Bytes after;  // bytes the client sends after the frame
};

class MalformedHandleRequests : public HandleRequests, public testing::WithParamInterface<Malformed> {};

// Each malformed read or cursor is refused with error 26, the driver is not called and the next frame is
// read where the client put it.
TEST_P(MalformedHandleRequests, RefusedAndStillInStep) {
    negotiate(20);
    Lrq = 7;
    ASSERT_EQ(serve(cat({frame(1, GetParam().frame_body), GetParam().after})), 0);
    // Error 26 as a status byte: 256 - 26 = 230, which is E6.
    EXPECT_EQ(reply(1), hex("E6"));
    EXPECT_EQ(driver.seen, "");
    EXPECT_EQ(Lrq, -1) << "a refused read or cursor leaves no read pending";
    still_in_step();
}

// Each body goes one past a limit: key length 01F5 is 501, the link is 9, and trace length 0100 is
// 256.
INSTANTIATE_TEST_SUITE_P(
    Frames, MalformedHandleRequests,
    testing::Values(
        Malformed{"ReadKeyOver500Bytes", cat({hex("03 01 0000 00 0005 01F5"), Bytes(501, 1)}), {}},
        Malformed{"ReadLinkAbove8", hex("03 01 0000 00 0000 0000 00 09 00020000 0000 00000000 00000001"), {}},
        Malformed{"CursorKeyOver500Bytes", cat({hex("03 13 0000 00 0002 01F5"), Bytes(501, 1)}), {}},
        Malformed{"ReadTraceOver255Bytes", cat({hex("03 01 0000 00 0000 0000 00 00 0102 0100"), Bytes(256, 0x41)}), {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct Cut {
    const char* name;
    Bytes frame_body;
    Bytes after;  // bytes the client sends after the frame
    Bytes reply;
    const char* seen;
};

class CutHandleRequests : public HandleRequests, public testing::WithParamInterface<Cut> {};

// A body that ends before its last fields is served: the fields left out read as zero or empty
// (a key or text cut inside reads zero bytes for the rest), and the next frame is read where the
// client put it.
TEST_P(CutHandleRequests, FieldsLeftOutReadAsZero) {
    negotiate(20);
    ASSERT_EQ(serve(cat({frame(1, GetParam().frame_body), GetParam().after})), 0);
    EXPECT_EQ(reply(GetParam().reply.size()), GetParam().reply);
    EXPECT_EQ(driver.seen, GetParam().seen);
    still_in_step();
}

// Missing items are filled up to the stated count: three key numbers with one present become 1,0,0
// and still give three entries. Key length 01F4 is 500, the largest accepted, with two bytes
// present. Key and links carry their section sizes, so the 48-byte block follows them; the copy
// ends before its sizes, so no block is sent.
INSTANTIATE_TEST_SUITE_P(
    Frames, CutHandleRequests,
    testing::Values(
        Cut{"ReadCutAfterItsMode", hex("03 01 0102 03 0005"), {}, hex("00"), "rd h1 k258 t0 p3 m5 key- l0 tick0 ''"},
        Cut{"ReadCutInTheKey", hex("03 01 0000 00 0005 01F4 0102"), {}, hex("00"), "rd h1 k0 t0 p0 m5 key1,2,0 l0 tick0 ''"},
        Cut{"CursorCut", hex("03 13 0000 00 0002 0000 0000"), {}, hex("00"), "of h1 k0 t0 p0 low0,0 high0,0 m2 l0 o0 ''"},
        Cut{"WriteCutBeforeItsOption", hex("03 02"), hex("7A7A7A7A7A7A"), hex("00"), "wr h1 o0"},
        Cut{"KeyCutInItsNumbers", hex("03 0C " SIZES " 03 00 01"), Bytes(48, 0), hex("00 0A0B0C"), "ck h1 prog n3 [1,0,0] l0"},
        Cut{"LinksCutInAnEntry", hex("03 0F 02 " SIZES " 0102 05"), Bytes(48, 0), hex("00"), "ln h1 prog n2 258/5/0 0/0/0"},
        Cut{"CopyCutInItsValues", hex("03 14 03 05 0006 0007"), {}, hex("00"), "ci h1 prog y6 n3 x5 z0 7 0 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandleRequests, WriteOnANumberWithoutHandleIsError20) {
    negotiate(20);
    // Handles 1 and 2 are the open ones, so number 7 gives EC, which is 256 - 20 = 236. No record
    // is sent behind this frame.
    ASSERT_EQ(serve(frame(7, hex("03 03"))), 0);
    EXPECT_EQ(reply(1), hex("EC"));
    EXPECT_EQ(driver.seen, "");
}

struct BlockCase {
    const char* name;
    int handle;
    Bytes body;
    Bytes expected;
    const char* seen;
};

class BlockRequests : public HandleRequests, public testing::WithParamInterface<BlockCase> {};

// Each request is followed by a block of two expression cells (48 bytes), which the server takes
// off the channel whether it serves the request or not.
TEST_P(BlockRequests, DecodeCallAndReply) {
    const BlockCase& c = GetParam();
    negotiate(20);
    // 48 is 0x30, the first size in SIZES. If the block stayed on the channel, its zeros would be
    // read as the next frame and still_in_step would fail.
    ASSERT_EQ(serve(cat({frame(c.handle, c.body), Bytes(48, 0)})), 0);
    EXPECT_EQ(reply(c.expected.size()), c.expected);
    EXPECT_EQ(driver.seen, c.seen);
    still_in_step();
}

// The sizes stand at different places: before the fields for Key, Condition and Selection, after
// the count for Links, and at the end for Update, Copy, Drop and Add. Handle 0x3FF does not fit
// one byte, so it needs the two-byte number used above version 10.
INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockRequests,
    testing::Values(
        BlockCase{"Key", 1, hex("03 0C " SIZES " 02 01 0304"), hex("00 0A0B"), "ck h1 prog n2 [3,4] l1"},
        BlockCase{"Condition", 1, hex("03 0D " SIZES " 0102 03"), hex("00"), "cs h1 prog e258 l3"},
        BlockCase{"ConditionWithoutHandle", 9, hex("03 0D " SIZES " 0001 00"), hex("EC"), ""},
        BlockCase{"Links", 1, hex("03 0F 02 " SIZES " 0102 05 06 0002 07 08"), hex("00"),
                  "ln h1 prog n2 258/5/6 2/7/8"},
        BlockCase{"Update", 2, hex("03 12 04 " SIZES), hex("00 01020304"), "up h2 prog e4"},
        BlockCase{"Selection", 1, hex("03 17 " SIZES " 02 80 01"), hex("00"), "sl h1 prog c2 f128 l1"},
        BlockCase{"SelectionLinkAbove8", 1, hex("03 17 " SIZES " 02 80 09"), hex("E6"), ""},
        BlockCase{"Copy", 1, hex("03 14 02 05 0006 0007 0008 09 " SIZES), hex("00"),
                  "ci h1 prog y6 n2 x5 z9 7 8"},
        BlockCase{"Drop", 1, hex("03 19 03 04 " SIZES), hex("00"), "gi h1 prog b4 a3"},
        BlockCase{"Add", 2, hex("03 1F 0203 " SIZES), hex("00"), "ad h2 prog a515"},
        BlockCase{"AddWithoutHandle", 0x3FF, hex("03 1F 0203 " SIZES), hex("EC"), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandleRequests, BlockRequestFailureIsTheStatus) {
    negotiate(20);
    // The recording driver fills in an entry number even when it fails, so this shows that the
    // server holds it back. The status is E1, since 256 - 31 = 225.
    driver.result = -31;
    ASSERT_EQ(serve(cat({frame(1, hex("03 0C " SIZES " 01 00 03")), Bytes(48, 0)})), 0);
    EXPECT_EQ(reply(1), hex("E1"));  // no entry numbers after an error
    still_in_step();
}

}  // namespace
