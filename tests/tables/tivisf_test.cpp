/*
 * Tests a driver that stores table records in a compact file: a four-byte big-endian count, then
 * for each record a four-byte length, the field data and a marker byte. A test builds expected or
 * input bytes with be32 and be16, opens the table through a Layout and then moves record images
 * through the handle's single record buffer. Reads and writes share that buffer, so a test fills
 * it before a write and inspects it after a read. The global arrays Tiv and Tfs hold the open
 * handles, and Errmes and Errtvl the last error, which tests clear before they examine a new one.
 * The count in the header is written at close, so whole files are compared after closing.
 */
#include "tables/tivisf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/cbu.h"
#include "support/case_name.h"
#include "tables/intfix.h"
#include "tables/tivform.h"

namespace fs = std::filesystem;

namespace {

using bytes = std::string;

// Big-endian whatever the host's byte order. The braces build the string from four separate
// characters, so zero bytes survive: be32(12) is 00 00 00 0C, four bytes long.
bytes be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}
// Keeps the low 16 bits only. Used for counts and small integers: be16(10) is 00 0A.
bytes be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

// Everything not given here stays zero through the value initialisation. A dimension of 0
// describes a single field, while 2 describes two elements stored one after the other.
fsw_column column(uint32_t position, uint16_t type, uint16_t length, uint16_t dimension = 0) {
    fsw_column c{};
    c.position = position;
    c.type = type;
    c.length = length;
    c.dimension = dimension;
    return c;
}

// A table layout: its columns and record size.
struct Layout {
    std::vector<fsw_column> columns;
    // Given to the driver apart from the columns, so a test can make the two disagree on purpose.
    uint32_t size;
};

// The zero-terminated field takes one byte more than its length: 4 + 10 + 1 = 15.
const Layout INT_AND_CHARZ{{column(0, 302, 0), column(4, 370, 10)}, 15};
const Layout CHAR10{{column(0, 306, 10)}, 10};
// The length counts UTF-16 units, and a terminating unit follows them: (5 + 1) * 2 = 12 bytes.
const Layout CHARU5{{column(0, 378, 5)}, 12};
const Layout CHAR3_TWICE{{column(0, 306, 3, 2)}, 6};
// A binary object of class 0 (1,024 bytes in the record: 1,018 inline) after a Shortint.
const Layout SHORT_AND_BLOB{{column(0, 301, 0), column(2, 380, 0)}, 1026};
// A text object also takes 1,024 bytes of the record, but the extent test below expects 1,016 of
// them as inline payload, two fewer than for a binary object.
const Layout TEXT{{column(0, 381, 0)}, 1024};

// Helpers that drive the driver's functions directly by handle. Handles start at 1, and a result
// below zero from an open is an error status.
class CompactTables : public tvltest::InternalTables {
protected:
    void TearDown() override {
        // Tests may leave their tables open, so the remaining handles are closed here, before the
        // base class tears down what they rest on.
        for (int h = 1; h < 1024; ++h)
            if (Tiv[h].handle != nullptr) cl_tiv(h, 9);
        InternalTables::TearDown();
    }
    // The mode is a sum of 8 for reading and 4 for writing, so the default 12 allows both. When
    // the open fails, the group made for the request is freed here; the negative status is still
    // returned for the caller to examine.
    int open(const char* name, const Layout& layout, int mode = 12) {
        s_opf o = request(name, layout.size, mode, layout.columns);
        const int h = op_tiv(&o);
        if (h < 0) tvg_free(o.group);
        return h;
    }
    // The record is held as a buffer handle, which has to be turned into an address before its
    // bytes can be touched.
    unsigned char* record(int h) { return cbu_bu(Tfs[h]->record); }
    // The image must not be longer than the record, as the copy has no bound of its own. A shorter
    // image leaves the buffer's older bytes behind it. A failed assertion returns from this helper
    // only, and the calling test carries on.
    void write(int h, const bytes& image) {
        std::memcpy(record(h), image.data(), image.size());
        ASSERT_EQ(wr_tiv(h, 0), 0) << Errmes;
    }
    // Mode 0 reads the first record and mode 2 the next one. The result is 0 for a record, 4 at
    // the end of the table and otherwise an error status. The chain and lengths are needed by the
    // call but dropped here.
    int read(int h, int mode) {
        int32_t chain[FSR_CHAIN] = {};
        int32_t lengths[FSR_CHAIN] = {};
        return rd_tiv(h, 0, 0, 0, mode, nullptr, chain, 0, 0, lengths, nullptr);
    }
    // Copies the full record size, zeros included, so padding and terminators take part in
    // comparisons.
    bytes image(int h) {
        return bytes(reinterpret_cast<char*>(record(h)), Tiv[h].size);
    }
    // Gives the driver's own count, which starts from the header and grows with each successful
    // write; it is not found by scanning the records.
    uint32_t count(int h) {
        uint32_t n = 0;
        EXPECT_EQ(nr_tiv(h, &n), 0);
        return n;
    }
    // Creates the table, writes one record image and closes: the file's bytes.
    bytes written(const Layout& layout, const bytes& image) {
        EXPECT_EQ(cd_tiv(const_cast<char*>("T"), nullptr, nullptr, 0, 0, 0, 1, nullptr, 0), 0);
        const int h = open("T", layout);
        EXPECT_GT(h, 0) << Errmes;
        write(h, image);
        // The file is read back only after the close, which puts the new count in the header.
        EXPECT_EQ(cl_tiv(h, 9), 0);
        return file("T");
    }
};

// A record's length covers its field data only, not itself or the closing newline. Ten characters
// give 2 + 10 = 12, and the record takes 4 + 12 + 1 = 17 bytes in the file.
TEST_F(CompactTables, ANewFileHoldsTheZeroHeaderAndCloseWritesTheCount) {
    ASSERT_EQ(cd_tiv(const_cast<char*>("T"), nullptr, nullptr, 0, 0, 0, 1, nullptr, 0), 0);
    EXPECT_EQ(file("T"), bytes(4, '\0'));
    const int h = open("T", CHAR10);
    ASSERT_GT(h, 0) << Errmes;
    EXPECT_EQ(count(h), 0u);
    write(h, "AAAAAAAAAA");
    write(h, "BBBBBBBBBB");
    EXPECT_EQ(count(h), 2u);
    EXPECT_EQ(cl_tiv(h, 9), 0);
    EXPECT_EQ(file("T"), be32(2) + be32(12) + be16(10) + "AAAAAAAAAA\n" + be32(12) + be16(10) +
                             "BBBBBBBBBB\n");
}

// Record images written → the bytes of the record in the file, and back.
struct FormCase {
    const char* name;
    const Layout* layout;
    bytes image;
    bytes record;     // the file's bytes after the header
    bytes read_back;  // the record buffer after reading it (empty: the image)
};

class CompactForms : public CompactTables, public testing::WithParamInterface<FormCase> {};

// Runs each case in both directions: the exact bytes after a write and close, then the buffer
// after a reopen for reading.
TEST_P(CompactForms, WriteThenRead) {
    const FormCase& c = GetParam();
    EXPECT_EQ(written(*c.layout, c.image), be32(1) + c.record);
    const int h = open("T", *c.layout, 8);
    ASSERT_GT(h, 0) << Errmes;
    // Fills the buffer with a non-zero pattern, so that the comparison fails if the reader leaves
    // any padding or terminator unset.
    std::memset(record(h), 0x55, c.layout->size);
    ASSERT_EQ(read(h, 0), 0) << Errmes;
    EXPECT_EQ(image(h), c.read_back.empty() ? c.image : c.read_back);
    EXPECT_EQ(read(h, 2), 4);
}

// Counts in front of character data are in units, not bytes: two UTF-16 units give 2 + 2 * 2 = 6
// with a count of 2. Each element of a dimensioned field has its own count, so "ab" and "xyz" give
// 2 + 2 + 2 + 3 = 9. The blob's two-byte extent number stays out of the file: 2 + 4 + 3 = 9.
// Images with inner zeros pass an explicit size, since a plain literal would end at the first
// zero.
INSTANTIATE_TEST_SUITE_P(
    Records, CompactForms,
    testing::Values(
        // Integer 0x01020304 and "ab": L = 4 + 2 + 2 = 8, 13 bytes in the file.
        FormCase{"integer_and_zero_terminated_char", &INT_AND_CHARZ,
                 bytes("\1\2\3\4ab\0\0\0\0\0\0\0\0\0", 15), be32(8) + "\1\2\3\4" + be16(2) + "ab\n",
                 ""},
        FormCase{"char_full", &CHAR10, "ABCDEFGHIJ", be32(12) + be16(10) + "ABCDEFGHIJ\n", ""},
        FormCase{"char_short", &CHAR10, bytes("abc\0\0\0\0\0\0\0", 10), be32(5) + be16(3) + "abc\n",
                 ""},
        // A Char with bytes after its first zero keeps only what comes before it.
        FormCase{"char_cut_at_zero", &CHAR10, bytes("ab\0de\0\0\0\0\0", 10),
                 be32(4) + be16(2) + "ab\n", bytes("ab\0\0\0\0\0\0\0\0", 10)},
        FormCase{"utf16_empty", &CHARU5, bytes(12, '\0'), be32(2) + be16(0) + "\n", ""},
        FormCase{"utf16_two_units", &CHARU5, bytes("\0h\0i\0\0\0\0\0\0\0\0", 12),
                 be32(6) + be16(2) + bytes("\0h\0i", 4) + "\n", ""},
        FormCase{"utf16_full", &CHARU5, bytes("\0a\0b\0c\0d\0e\0\0", 12),
                 be32(12) + be16(5) + bytes("\0a\0b\0c\0d\0e", 10) + "\n", ""},
        // A unit in the terminator's place is not written: what is written is read back.
        FormCase{"utf16_without_terminator", &CHARU5, bytes("\0a\0b\0c\0d\0e\0f", 12),
                 be32(12) + be16(5) + bytes("\0a\0b\0c\0d\0e", 10) + "\n",
                 bytes("\0a\0b\0c\0d\0e\0\0", 12)},
        FormCase{"char_dimension_2", &CHAR3_TWICE, bytes("ab\0xyz", 6),
                 be32(9) + be16(2) + "ab" + be16(3) + "xyz\n", ""},
        FormCase{"blob_inline", &SHORT_AND_BLOB,
                 bytes("\0\7", 2) + be32(3) + bytes(2, '\0') + "xyz" + bytes(1015, '\0'),
                 be32(9) + bytes("\0\7", 2) + be32(3) + "xyz\n", ""}),
    tvltest::CaseName{});

TEST_F(CompactTables, ALargeObjectBeyondItsInlineRoomGoesToAnExtent) {
    for (const Layout* layout : {&SHORT_AND_BLOB, &TEXT}) {
        SCOPED_TRACE(layout->size);
        const uint32_t position = layout->columns.back().position;
        bytes payload;
        // A run of letters with period 26 shows up bytes that were lost or shifted where the
        // inline part meets the extent.
        for (int i = 0; i < 3000; ++i) payload += static_cast<char>('a' + i % 26);
        bytes data = layout == &SHORT_AND_BLOB ? bytes("\0\7", 2) : bytes();
        data += be32(3000) + payload;
        // For the binary object the length is 2 + 4 + 3000 = 3006, for the text 4 + 3000 = 3004.
        put_file("T", be32(1) + be32(static_cast<uint32_t>(data.size())) + data + "\n");
        const int h = open("T", *layout);
        ASSERT_GT(h, 0) << Errmes;
        ASSERT_EQ(read(h, 0), 0) << Errmes;
        const unsigned char* lob = record(h) + position;
        EXPECT_EQ(bytes(reinterpret_cast<const char*>(lob), 4), be32(3000));
        // The two bytes after the object's count hold the extent number, high byte first; zero
        // means that the object has no extent.
        const int extent = lob[4] << 8 | lob[5];
        ASSERT_NE(extent, 0);
        unsigned char* ext = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(cbu_extent(Tfs[h]->record, extent, &ext, &length), 0);
        EXPECT_GE(length, 1024u + 4u);
        const uint32_t room = layout == &TEXT ? 1016 : 1018;
        EXPECT_EQ(bytes(reinterpret_cast<const char*>(lob) + 6, room), payload.substr(0, room));
        // The rest of the payload starts two bytes into the extent: 3000 - 1018 = 1982 bytes for
        // the binary object, 3000 - 1016 = 1984 for the text.
        EXPECT_EQ(bytes(reinterpret_cast<char*>(ext) + 2, 3000 - room), payload.substr(room));
        // Written again, the object comes whole from its inline part and its extent.
        write(h, image(h));
        EXPECT_EQ(cl_tiv(h, 9), 0);
        const bytes record_bytes = be32(static_cast<uint32_t>(data.size())) + data + "\n";
        EXPECT_EQ(file("T"), be32(2) + record_bytes + record_bytes);
    }
}

// Both records are read into the same buffer: 2,000 bytes exceed the inline room and need an
// extent, then two bytes fit inline, and the extent must not outlive the object it served.
TEST_F(CompactTables, AFittingObjectFreesTheExtentItHeld) {
    bytes big = be32(2000) + bytes(2000, 'x');
    bytes small = be32(2) + "ok";
    put_file("T", be32(2) + be32(static_cast<uint32_t>(big.size())) + big + "\n" +
                      be32(static_cast<uint32_t>(small.size())) + small + "\n");
    const int h = open("T", TEXT);
    ASSERT_EQ(read(h, 0), 0);
    // Kept in a local because the next read sets the number in the record to zero.
    const int extent = record(h)[4] << 8 | record(h)[5];
    ASSERT_NE(extent, 0);
    ASSERT_EQ(read(h, 2), 0);
    EXPECT_EQ(record(h)[4] << 8 | record(h)[5], 0);
    unsigned char* ext = nullptr;
    uint32_t length = 0;
    // Asking for a freed extent still returns 0; the null address is what tells that it is gone.
    ASSERT_EQ(cbu_extent(Tfs[h]->record, extent, &ext, &length), 0);
    EXPECT_EQ(ext, nullptr);
}

// Record bytes of a file that the reader must stop at.
struct BadCase {
    const char* name;
    const Layout* layout;
    bytes record;  // after the header
    // Result expected from the first read: 4 for the end of the table, or a negative error.
    int status;
    const char* detail;
};

class CompactBadRecords : public CompactTables, public testing::WithParamInterface<BadCase> {};

// The header claims seven records whatever the case holds, which shows that the reader goes by the
// bytes it finds and not by the count.
TEST_P(CompactBadRecords, EndOrFailWithoutReadingPastTheRecord) {
    const BadCase& c = GetParam();
    put_file("T", be32(7) + c.record);
    const int h = open("T", *c.layout, 8);
    ASSERT_GT(h, 0) << Errmes;
    EXPECT_EQ(count(h), 7u);  // the header's count, whatever follows
    // Clears the message, so that an empty Errmes afterwards proves that the read itself reported
    // nothing.
    raz_err();
    EXPECT_EQ(read(h, 0), c.status);
    EXPECT_STREQ(Errmes, c.detail);
}

// A file that stops inside a length or a record simply ends the table. A length too large for the
// layout is an error even when the file is also short, and so is a field that disagrees with its
// record: length 4 leaves two bytes after the count, which cannot supply nine characters. For the
// zero-terminated field, eleven characters would fill all 10 + 1 bytes and leave none for the
// zero. An object count with its top bit set comes back as the status itself, negative as a signed
// number.
INSTANTIATE_TEST_SUITE_P(
    Files, CompactBadRecords,
    testing::Values(
        BadCase{"no_record", &CHAR10, "", 4, ""},
        BadCase{"length_cut", &CHAR10, bytes("\0\0", 2), 4, ""},
        BadCase{"length_past_the_file", &CHAR10, be32(12) + be16(10) + "ABC", 4, ""},
        BadCase{"length_beyond_any_record", &CHAR10, be32(0xFFFFFFF0u) + "x", -26,
                "buffer oveflow for .dat copy"},
        BadCase{"char_longer_than_its_field", &CHAR10, be32(13) + be16(11) + "ABCDEFGHIJK\n", -26,
                "buffer oveflow for .dat copy"},
        BadCase{"charz_without_room_for_zero", &INT_AND_CHARZ,
                be32(17) + bytes("\0\0\0\1", 4) + be16(11) + "ABCDEFGHIJK\n", -26,
                "buffer oveflow for .dat copy"},
        BadCase{"data_ends_inside_a_field", &INT_AND_CHARZ, be32(2) + bytes("\0\0\n", 3), -26,
                "buffer oveflow for .dat copy"},
        BadCase{"char_runs_past_the_data", &CHAR10, be32(4) + be16(9) + "AB\n", -26,
                "buffer oveflow for .dat copy"},
        BadCase{"utf16_longer_than_its_field", &CHARU5, be32(14) + be16(6) + bytes(12, 'u') + "\n",
                -26, "buffer oveflow for .dat copy"},
        BadCase{"object_count_past_the_data", &TEXT, be32(6) + be32(100) + "ab\n", -26,
                "buffer oveflow for .dat copy"},
        BadCase{"object_count_with_top_bit", &TEXT, be32(4) + be32(0x80000010u) + "\n",
                static_cast<int32_t>(0x80000010u), ""}),
    tvltest::CaseName{});

// The marker is the byte after the field data, normally a newline. With a zero there the first
// read passes over "abc" and delivers "def", and the next read meets the end.
TEST_F(CompactTables, ARecordWhoseMarkerIsZeroIsSkipped) {
    put_file("T", be32(2) + be32(5) + be16(3) + "abc" + bytes(1, '\0') + be32(5) + be16(3) + "def\n");
    const int h = open("T", CHAR10, 8);
    ASSERT_EQ(read(h, 0), 0);
    EXPECT_EQ(image(h), bytes("def\0\0\0\0\0\0\0", 10));
    EXPECT_EQ(read(h, 2), 4);
}

// The appended value fills all ten characters, so its length is 12 beside the 5 of "abc".
TEST_F(CompactTables, AWriteAfterReadsAppendsAndTheHeaderCountsIt) {
    put_file("T", be32(1) + be32(5) + be16(3) + "abc\n");
    const int h = open("T", CHAR10);
    ASSERT_EQ(read(h, 0), 0);
    write(h, "XYZXYZXYZX");
    ASSERT_EQ(cl_tiv(h, 9), 0);
    EXPECT_EQ(file("T"), be32(2) + be32(5) + be16(3) + "abc\n" + be32(12) + be16(10) + "XYZXYZXYZX\n");
}

TEST_F(CompactTables, AFailedWriteKeepsTheRecordsAndTheCount) {
    const bytes before = be32(1) + be32(5) + be16(3) + "abc\n";
    put_file("T", before);
    const int h = open("T", CHAR10);
    std::memcpy(record(h), "XYZXYZXYZX", 10);
    // The file holds 4 + 4 + 5 + 1 = 14 bytes and the limit is 19, so at most five of the new
    // record's 17 bytes can get through. They must be gone again afterwards.
    const int st = tvltest::with_file_size_limit(before.size() + 5, [h] { return wr_tiv(h, 0); });
    EXPECT_LT(st, 0);
    EXPECT_NE(std::strstr(Errmes, ".dt2"), nullptr) << Errmes;
    EXPECT_EQ(count(h), 1u);
    ASSERT_EQ(cl_tiv(h, 9), 0);
    EXPECT_EQ(file("T"), before);
}

// Another engine process appending to the same table between two writes of this one: each
// record lands at the end of the file as it then is, and reads give all three.
TEST_F(CompactTables, AWriteByAnotherProcessStaysBetweenTwoWrites) {
    put_file("T", be32(0));
    const int h = open("T", CHAR10);
    ASSERT_GT(h, 0) << Errmes;
    write(h, "AAAAAAAAAA");
    // The other side opens with mode 4, as appending needs no read access.
    EXPECT_EQ(tvltest::written_by_another_process([this] { return open("T", CHAR10, 4); },
                                                 bytes("BBB\0\0\0\0\0\0\0", 10), wr_tiv, cl_tiv),
              0);
    write(h, "CCCCCCCCCC");
    const bytes records = be32(12) + be16(10) + "AAAAAAAAAA\n" + be32(5) + be16(3) + "BBB\n" + be32(12) +
                          be16(10) + "CCCCCCCCCC\n";
    // The header is left out of the comparison, since this handle is still open and has not
    // written its count.
    EXPECT_EQ(file("T").substr(4), records);
    // Mode 0 goes back to the first record, wherever the writes left the file.
    ASSERT_EQ(read(h, 0), 0);
    EXPECT_EQ(image(h), "AAAAAAAAAA");
    ASSERT_EQ(read(h, 2), 0);
    EXPECT_EQ(image(h), bytes("BBB\0\0\0\0\0\0\0", 10));
    ASSERT_EQ(read(h, 2), 0);
    EXPECT_EQ(image(h), "CCCCCCCCCC");
    EXPECT_EQ(read(h, 2), 4);
}

// A failed write, whether nothing or part of the record got through, is reported by its own call
// and leaves nothing behind: the next write follows the earlier records and the header counts it.
TEST_F(CompactTables, AWriteAfterAFailedOneFollowsTheEarlierRecords) {
    const bytes before = be32(1) + be32(5) + be16(3) + "abc\n";
    // With 0 extra bytes nothing of the record fits under the limit; with 5 a part of it does.
    for (const size_t extra : {size_t{0}, size_t{5}}) {
        put_file("T", before);
        const int h = open("T", CHAR10);
        std::memcpy(record(h), "XYZXYZXYZX", 10);
        EXPECT_LT(tvltest::with_file_size_limit(before.size() + extra, [h] { return wr_tiv(h, 0); }), 0)
            << extra;
        // Compared before any close or further write: the failed call itself has to restore the
        // file.
        EXPECT_EQ(file("T"), before) << extra;
        raz_err();
        write(h, "0123456789");
        // A late report of the earlier failure would show here, as the error was cleared just
        // before this write.
        EXPECT_EQ(Errtvl, 0) << extra;
        ASSERT_EQ(cl_tiv(h, 9), 0);
        EXPECT_EQ(file("T"), be32(2) + be32(5) + be16(3) + "abc\n" + be32(12) + be16(10) + "0123456789\n")
            << extra;
    }
}

// A table closed and opened again appends after its records, and each close writes the header
// in place at the start.
TEST_F(CompactTables, AReopenedTableAppendsAfterItsRecords) {
    put_file("T", be32(0));
    int h = open("T", CHAR10);
    write(h, "AAAAAAAAAA");
    ASSERT_EQ(cl_tiv(h, 9), 0);
    // Without read access the driver still takes the count from the header, so this close writes 2
    // and not 1.
    h = open("T", CHAR10, 4);
    write(h, "BBBBBBBBBB");
    ASSERT_EQ(cl_tiv(h, 9), 0);
    h = open("T", CHAR10);
    ASSERT_EQ(read(h, 0), 0);
    write(h, "CCCCCCCCCC");
    ASSERT_EQ(cl_tiv(h, 9), 0);
    EXPECT_EQ(file("T"), be32(3) + be32(12) + be16(10) + "AAAAAAAAAA\n" + be32(12) + be16(10) +
                             "BBBBBBBBBB\n" + be32(12) + be16(10) + "CCCCCCCCCC\n");
}

// A record longer than a first read takes (a large object past its inline room) is read whole
// when the file holds it, and ends the table when the file is cut inside it.
TEST_F(CompactTables, ARecordLongerThanTheFirstReadIsReadOn) {
    const bytes big(3000, 'q');
    // The whole record takes 4 + 3006 + 1 = 3011 bytes. The second copy is cut at 2,000, so its
    // length promises 3006 bytes where only 1996 follow.
    const bytes rec = be32(2 + 4 + 3000) + be16(7) + be32(3000) + big + "\n";
    put_file("T", be32(2) + rec + rec.substr(0, 2000));
    const int h = open("T", SHORT_AND_BLOB, 8);
    ASSERT_GT(h, 0) << Errmes;
    ASSERT_EQ(read(h, 0), 0) << Errmes;
    // Stops after the object's count, because the next two bytes hold an extent number chosen at
    // run time.
    EXPECT_EQ(image(h).substr(0, 6), be16(7) + be32(3000));
    EXPECT_EQ(read(h, 2), 4);
}

TEST_F(CompactTables, CloseRewritesTheHeaderOnlyWithWriteAccess) {
    // The count of 9 does not match the single record, so the test can tell a header left alone
    // (9) from one carried on by a write (10).
    put_file("T", be32(9) + be32(5) + be16(3) + "abc\n");
    const int h = open("T", CHAR10, 8);
    EXPECT_EQ(count(h), 9u);
    EXPECT_LT(wr_tiv(h, 0), 0);
    ASSERT_EQ(cl_tiv(h, 9), 0);
    EXPECT_EQ(file("T").substr(0, 4), be32(9));
    // Write access alone: the header is still read, but records are not.
    const int w = open("T", CHAR10, 4);
    ASSERT_GT(w, 0) << Errmes;
    EXPECT_LT(read(w, 0), 0);
    write(w, "XYZXYZXYZX");
    ASSERT_EQ(cl_tiv(w, 9), 0);
    EXPECT_EQ(file("T").substr(0, 4), be32(10));
}

// Failures of an open name the step.
TEST_F(CompactTables, OpenFailuresNameTheirStep) {
    put_file("SHORT", "\0\0");
    put_file("T", be32(0));
    struct Case {
        const char* name;
        const char* table;
        const Layout* layout;
        int mode;
        // 0 stands for any negative result; other values must match exactly.
        int status;
        const char* detail;
    };
    // The field would end at 5 + 10 = 15 in a record of 10 bytes.
    static const Layout OUTSIDE{{column(5, 306, 10)}, 10};
    // An object takes 1,024 bytes of the record, far more than the 100 given.
    static const Layout TOO_SMALL_FOR_OBJECT{{column(0, 380, 0)}, 100};
    s_fsr stray{};
    for (const Case& c : {Case{"permission", "a/b", &CHAR10, 0, -27, "src/fildt2:87.op_tiv"},
                          Case{"open", "NONE", &CHAR10, 8, 0, "src/fildt2:97.op_tiv"},
                          Case{"header", "SHORT", &CHAR10, 8, -26, "src/fildt2:101.op_tiv"},
                          Case{"field_outside", "T", &OUTSIDE, 8, -26, "src/fildt2:106.op_tiv"},
                          Case{"object_outside", "T", &TOO_SMALL_FOR_OBJECT, 8, -26,
                               "src/fildt2:106.op_tiv"},
                          Case{"handle", "T", &CHAR10, 8, -26, "src/fildt2:65.op_tiv"}}) {
        SCOPED_TRACE(c.name);
        raz_err();
        // Occupies slot 1 beforehand, so that the open fails when it comes to claim its handle.
        if (std::strcmp(c.name, "handle") == 0) Tiv[1].handle = &stray;
        const int st = open(c.table, *c.layout, c.mode);
        if (c.status != 0) {
            EXPECT_EQ(st, c.status);
        } else {
            EXPECT_LT(st, 0);
        }
        EXPECT_STREQ(Errmes, c.detail);
        // Empties the slot before TearDown, which would otherwise try to close a handle that
        // points to a local variable.
        Tiv[1] = s_itf{};
        // A failed open must leave no entry behind, whichever step it had reached.
        for (const s_fsr* f : Tfs) EXPECT_EQ(f, nullptr);
    }
}

TEST_F(CompactTables, ReadModesAndCursors) {
    put_file("T", be32(2) + be32(5) + be16(3) + "abc\n" + be32(5) + be16(3) + "def\n");
    const int h = open("T", CHAR10);
    raz_err();
    EXPECT_EQ(read(h, 1), -4);
    EXPECT_STREQ(Errmes, "rd_tiv");
    int32_t chain[FSR_CHAIN] = {};
    int32_t lengths[FSR_CHAIN] = {};
    ASSERT_EQ(read(h, 0), 0);
    ASSERT_EQ(read(h, 2), 0);
    // Returns to the first record although the last read was at the second. It also fills the
    // chain with the handle and the lengths with the record size, 10, not the 5 stored in the
    // file.
    EXPECT_EQ(of_tiv(h, 0, 0, 0, nullptr, nullptr, 0, 0, chain, 0, lengths, nullptr), 0);
    EXPECT_EQ(chain[0], h);
    EXPECT_EQ(lengths[0], 10);
    EXPECT_EQ(image(h).substr(0, 3), "abc");
    raz_err();
    // An unsupported second argument and, below, an unsupported fourth one give the same status;
    // only the message tells them apart.
    EXPECT_EQ(of_tiv(h, 2, 0, 0, nullptr, nullptr, 0, 0, chain, 0, lengths, nullptr), -21);
    EXPECT_STREQ(Errmes, "src/fildt2:265.of_tiv");
    raz_err();
    EXPECT_EQ(of_tiv(h, 0, 0, 3, nullptr, nullptr, 0, 0, chain, 0, lengths, nullptr), -21);
    EXPECT_STREQ(Errmes, "src/fildt2:269.of_tiv");
}

TEST_F(CompactTables, MoveRenamesOnlyTheTableFile) {
    put_file("A", be32(0));
    // A neighbour with the same base name, to show that the move takes the table file alone.
    std::ofstream(fil() / "A.lob") << "lob";
    EXPECT_EQ(mv_tiv(0, 0, const_cast<char*>("A"), const_cast<char*>("B"), nullptr), 0);
    EXPECT_EQ(file("B"), be32(0));
    EXPECT_TRUE(fs::exists(fil() / "A.lob"));
    EXPECT_FALSE(fs::exists(fil() / "B.lob"));
}

TEST_F(CompactTables, RegistrationFillsTheDriverRowOfType1) {
    tivisf();
    // Pairs of operation number and handler for row 1. Numbers 14 and 55 share the same write
    // function, so a change to wr_tiv affects both.
    const std::vector<std::pair<int, afd_fn>> slots = {
        {2, afd_handler(op_tiv)},  {6, afd_handler(ef_tiv)},  {7, afd_handler(pr_tiv)},
        {9, afd_handler(cd_tiv)},  {10, afd_handler(er_tiv)}, {12, afd_handler(mv_tiv)},
        {13, afd_handler(rd_tiv)}, {14, afd_handler(wr_tiv)}, {55, afd_handler(wr_tiv)},
        {20, afd_handler(nr_tiv)}, {21, afd_handler(cl_tiv)}, {25, afd_handler(cw_tiv)},
        {29, afd_handler(dw_tiv)}, {31, afd_handler(of_tiv)}, {38, afd_handler(itf_crsel)},
        {39, afd_handler(itf_dlsel)}};
    tvltest::expect_row(1, slots);
}

}  // namespace
