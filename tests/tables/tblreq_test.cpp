// The table-server client's open, cursor, program and SQL requests against the exact bytes a
// server reads and writes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "comm/channel.h"
#include "comm/sysvar.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "tables/fsrwire.h"
#include "tables/tabsession.h"
#include "tables/tblcli.h"
#include "tblfixture.h"
#include "values/result.h"

namespace {

using tbltest::Bytes;
using tbltest::cat;
using tbltest::hex;

// Runs the client's request functions against scripted replies. A test usually queues the reply
// with answer() before the call, so the call finds it waiting, then compares sent() with the frame
// it expects, built for a table number, a body and a protocol version. The version set by
// version() changes the frame header and some bodies, so a test that changes it must pass the same
// one to frame(). Refusals are checked by their negative result and by sent() being empty.
class Requests : public tbltest::Client {
protected:
    // The program is created in the descriptor's own memory group and holds no cells, so its
    // section sizes travel as zeros and the expected bodies need only NO_SECTIONS.
    grctx* empty_program(s_cdf* d) {
        grctx* program = nullptr;
        EXPECT_EQ(Grammar_new(&program, nullptr, d->group), 0);
        return program;
    }
};

// Eight empty section sizes (from version 7).
const Bytes NO_SECTIONS = hex("0000 0000 0000 0000 0000 0000 0000 0000");

// The two zero parts of {0, 7, 0, 9} are left out, so the body carries the count 02 and the parts
// 07 and 09. The reply's first byte, 03, is the result; one entry byte follows for each part sent,
// stored from the start of entries without gaps for the zeros.
TEST_F(Requests, KeyProgramsSendOnlyTheNonZeroPartsAndReadAnEntryPerPart) {
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    grctx* program = empty_program(d);
    const int32_t parts[] = {0, 7, 0, 9};
    unsigned char entries[4] = {};
    answer(hex("03 0A0B"));
    EXPECT_EQ(createSqlKey(d, program, parts, 4, entries), 3);
    EXPECT_EQ(entries[0], 0x0A);
    EXPECT_EQ(entries[1], 0x0B);
    EXPECT_EQ(tvltest::hex(sent()), tvltest::hex(frame(5, cat({hex("02 0C"), NO_SECTIONS, hex("02 00 07 09")}), 10)));
    // Nothing to send: nothing sent, result 0.
    const int32_t none[] = {0, 0};
    EXPECT_EQ(createSqlKey(d, program, none, 2, entries), 0);
    EXPECT_EQ(createSqlKey(d, program, parts, 0, entries), 0);
    // sent() was emptied by the comparison above, so bytes found here could come only from the two
    // calls that had nothing to send.
    EXPECT_TRUE(sent().empty());
    // A part number that does not fit its byte.
    const int32_t wide[] = {300};
    // 300 needs more than the 255 a byte holds; cut to its low byte it would name part 44, so the
    // call fails with -26 before it writes.
    EXPECT_EQ(createSqlKey(d, program, wide, 1, entries), -26);
    EXPECT_TRUE(sent().empty());
}

// 0x7FFF is the highest number accepted and travels as two bytes after the section sizes. One more
// gives -69, with the function's name in the error text.
TEST_F(Requests, ConditionNumbersFrom0x8000AreRefusedUnsent) {
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    grctx* program = empty_program(d);
    EXPECT_EQ(cr_sel(d, program, 0x8000), -69);
    EXPECT_NE(errmes().find("cr_sel"), std::string::npos);
    EXPECT_TRUE(sent().empty());
    answer(hex("00"));
    EXPECT_EQ(cr_sel(d, program, 0x7FFF), 0);
    EXPECT_EQ(tvltest::hex(sent()), tvltest::hex(frame(5, cat({hex("02 0D"), NO_SECTIONS, hex("7FFF 00")}), 10)));
}

// An update names its assignment list in one byte: a list starting at a cell past 255 is
// refused unsent, never sent as another cell.
TEST_F(Requests, AnUpdateListPastCell255IsRefusedUnsent) {
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    grctx* program = empty_program(d);
    EXPECT_EQ(up_enr(d, program, 256), -26);
    EXPECT_NE(errmes().find("up_enr"), std::string::npos);
    EXPECT_TRUE(sent().empty());
    // The reply to an update is a status byte, then a four-byte count of updated records, which
    // ends up in Vupdcount: 00000002 gives 2.
    answer(hex("00 00000002"));
    EXPECT_EQ(up_enr(d, program, 255), 0);
    EXPECT_EQ(Vupdcount, 2);
    EXPECT_EQ(tvltest::hex(sent()), tvltest::hex(frame(5, cat({hex("02 12 FF"), NO_SECTIONS}), 10)));
}

// Before version 7 a program has seven section sizes, 14 bytes instead of 16. A server of version
// 6 would read an eighth size as the start of the next field.
TEST_F(Requests, SectionCountFollowsTheVersion) {
    version(6);
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    // cr_tri sends only the low byte of this value: 0x104 leaves as 04.
    d->sql_key_info[0] = 0x104;
    // One status byte for each of the two requests that are sent. The third call, with 40, is
    // refused with -26 and must neither read a reply nor add a frame.
    answer(hex("00 00"));
    EXPECT_EQ(cr_select(d), 0);
    EXPECT_EQ(cr_tri(1, 0), 0);
    EXPECT_EQ(cr_tri(1, 40), -26);
    const Bytes seven = hex("0000 0000 0000 0000 0000 0000 0000");
    EXPECT_EQ(tvltest::hex(sent()), tvltest::hex(cat({frame(5, cat({hex("02 17"), seven, hex("00 00 00")}), 6),
                                                      frame(5, hex("02 0E 04 00"), 6)})));
}

// From version 11 a table number takes two bytes, both in the frame header and inside the body.
// 0x2C1 is 705, which would not fit the single byte used before.
TEST_F(Requests, LinksCarryTheirTablesNumbersInTheVersionsWidth) {
    version(11);
    table(1, 2, {{"A", TYP_INTEGER, 4}}, 5);
    table(2, 2, {{"X", TYP_INTEGER, 4}}, 0x2C1, "J");
    s_cdf* link = table(3, 2, {}, 5, "L");
    link->base_slot = 1;
    // One link joins two tables, so two entries travel. Each is a table number followed by one
    // byte from first and one from second: slot 2 gives 02C1 01 03, slot 1 gives 0005 02 04.
    link->link_count = 1;
    grctx* program = empty_program(link);
    const int16_t slots[] = {2, 1};
    const unsigned char first[] = {1, 2};
    const unsigned char second[] = {3, 4};
    answer(hex("00"));
    EXPECT_EQ(cr_lnk(link, program, slots, first, second, 1), 0);
    EXPECT_EQ(tvltest::hex(sent()),
              tvltest::hex(frame(5, cat({hex("02 0F 02"), NO_SECTIONS, hex("02C1 01 03 0005 02 04")}), 11)));
}

TEST_F(Requests, UpdatesDeletesAndDatabaseRequestsRefuseViews) {
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    grctx* program = empty_program(d);
    // The 0x20 bit marks the descriptor as a view. The functions below test it before writing
    // anything and answer -4.
    d->flags = 0x20;
    const uint16_t values[] = {1};
    const std::function<int()> runs[] = {[&] { return up_enr(d, program, 1); },
                                         [&] { return ad_fil(d, program, 1); },
                                         [&] { return di_fil(d, program, 1); },
                                         [&] { return ci_fil(d, program, 1, values, 0, 0); }};
    for (const auto& run : runs) {
        // Clearing the error before each run makes every function set "VIEW" itself; otherwise the
        // text left by the previous one would satisfy the check.
        raz_err();
        EXPECT_EQ(run(), -4);
        EXPECT_EQ(errmes(), "VIEW");
    }
    EXPECT_TRUE(sent().empty());
}

// Both requests are addressed to number 0, the server itself, and so name the table by its texts.
// ri_fil shares the layout of cd_fil but sends an empty text and zeros where it has no argument,
// its 4 going in the last of the three two-byte numbers.
TEST_F(Requests, GlobalDatabaseRequestsCarryTheTablesTexts) {
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    grctx* program = empty_program(d);
    answer(hex("00 00"));
    EXPECT_EQ(cd_fil(d, program, 1, 2, 3, "X", 9), 0);
    EXPECT_EQ(ri_fil(d, program, 4), 0);
    const Bytes names = cat({tvltest::str("@DEMO.FIL/T"), tvltest::str("")});
    EXPECT_EQ(tvltest::hex(sent()),
              tvltest::hex(cat({frame(0, cat({hex("02 09"), names, tvltest::str("X"), hex("01 09 0001 0002 0003"), NO_SECTIONS}), 10),
                                frame(0, cat({hex("02 11"), names, tvltest::str(""), hex("01 00 0000 0000 0004"), NO_SECTIONS}), 10)})));
}

// The table requests 20, 25 and 31: their numbers, the key count and per-key values where they
// carry them, then the program's section sizes.
TEST_F(Requests, DatabaseTableRequestsCarryTheirNumbers) {
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    // This count is sent by di_fil and ci_fil, and it also tells ci_fil how many entries to read
    // from values, so the array must hold at least that many.
    d->desc_key_count = 2;
    grctx* program = empty_program(d);
    const uint16_t values[] = {0x0102, 0x0304};
    struct row {
        const char* name;
        std::function<int()> run;
        Bytes body;
    };
    // The wire order differs from the argument order in ci_fil: after the key count 02 come the
    // last argument 09, the number 0506, the two per-key values, then 08.
    const row rows[] = {
        {"ad_fil", [&] { return ad_fil(d, program, 0x0A0B); }, cat({hex("02 1F 0A0B"), NO_SECTIONS})},
        {"di_fil", [&] { return di_fil(d, program, 7); }, cat({hex("02 19 02 07"), NO_SECTIONS})},
        {"ci_fil", [&] { return ci_fil(d, program, 0x0506, values, 8, 9); },
         cat({hex("02 14 02 09 0506 0102 0304 08"), NO_SECTIONS})},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        answer(hex("00"));
        EXPECT_EQ(r.run(), 0) << errmes();
        EXPECT_EQ(tvltest::hex(sent()), tvltest::hex(frame(5, r.body, 10)));
    }
    // Per-key values that are not there are refused unsent.
    raz_err();
    // The descriptor still declares two keys, so a null array leaves ci_fil without the values it
    // must send.
    EXPECT_EQ(ci_fil(d, program, 1, nullptr, 0, 0), -26);
    EXPECT_TRUE(sent().empty());
}

// Opening.
class Opening : public Requests {
protected:
    // The physical name has a part before "!" that does not travel: the open request carries only
    // PHYS. Column and key entries are built from what the test puts in the descriptor.
    s_cdf* described(const char* name, std::vector<tbltest::Field> fields) {
        s_cdf* d = table(1, 2, fields);
        std::snprintf(d->name, sizeof d->name, "%s", name);
        std::snprintf(d->physical_name, sizeof d->physical_name, "DB!PHYS");
        return d;
    }
    // Steps over the header and the two bytes that open the body, then decodes the rest. The
    // header is the table number, one byte up to version 10 and two after, followed by a two-byte
    // length.
    fsw_open decoded(const Bytes& frame, int v) {
        const size_t header = v > 10 ? 4 : 3;
        wire_in in = wire_reader(frame.data() + header + 2, frame.size() - header - 2);
        fsw_open o{};
        EXPECT_TRUE(fsw_get_open(in, &o, v));
        return o;
    }
};

TEST_F(Opening, TheSessionAssociationMarkerFromVersion15) {
    struct Case {
        const char* name;
        int version;
        const char* field;
        int marker;
    };
    // The marker is 2 when the table ASYSSMDBASSO has the column DBIDENT3, 1 when it lacks it, and
    // 0 for another table or before version 15. The name must match exactly: "~DBIDENT3" counts as
    // absent.
    for (const Case& c : {Case{"ASYSSMDBASSO", 15, "DBIDENT3", 2}, Case{"ASYSSMDBASSO", 15, "OTHER", 1},
                          Case{"ASYSSMDBASSO", 15, "~DBIDENT3", 1}, Case{"PLAIN", 15, "DBIDENT3", 0},
                          Case{"ASYSSMDBASSO", 14, "DBIDENT3", 0}}) {
        SCOPED_TRACE(std::string(c.name) + " " + c.field + " v" + std::to_string(c.version));
        version(c.version);
        s_cdf* d = described(c.name, {{c.field, TYP_INTEGER, 4}});
        const int before = U_isam;
        answer(hex("00 0007"));
        // The mode 0x0100 given to the open is kept in the descriptor's flags, and a successful
        // open adds one to U_isam.
        EXPECT_EQ(tblouv(d, 0x0100), 7) << errmes();
        EXPECT_EQ(U_isam, before + 1);
        EXPECT_EQ(d->flags & 0x0100, 0x0100);
        const Bytes got = sent();
        const fsw_open o = decoded(got, c.version);
        EXPECT_EQ(o.marker, c.marker);
        EXPECT_STREQ(o.physical, "PHYS");
        EXPECT_EQ(o.columns, 1);
        EXPECT_EQ(o.record_length, 4u);
        // The frame, then one 36-byte column entry.
        const size_t header = c.version > 10 ? 4 : 3;
        // The length is big-endian and covers the body alone, so the column entries that come
        // after it must be counted separately.
        const size_t length = size_t{got[header - 2]} << 8 | got[header - 1];
        EXPECT_EQ(got.size(), header + length + FSW_COLUMN_SIZE);
        // Slot 1 is emptied before the group is freed, so that it does not keep pointing at a
        // released descriptor when the next case builds its own.
        set_cdf(1, nullptr);
        tvg_free(d->group);
    }
}

// A table number the client cannot use (0 is the server itself, above 1023 does not travel) is
// refused, and the open is not counted.
TEST_F(Opening, ABadTableNumberIsNotCounted) {
    version(20);
    // The status is 0 in all three replies; only the number is bad: 0, 1024 and 65535. The refusal
    // thus comes from the client's own check.
    for (const char* reply : {"00 0000", "00 0400", "00 FFFF"}) {
        SCOPED_TRACE(reply);
        s_cdf* d = described("T", {{"A", TYP_INTEGER, 4}});
        const int before = U_isam;
        answer(hex(reply));
        EXPECT_EQ(tblouv(d, 0), -26);
        EXPECT_EQ(U_isam, before);
        raz_err();
        set_cdf(1, nullptr);
        tvg_free(d->group);
    }
}

// Key parts name their fields from 1, but the entry sent holds byte positions in the record. Field
// 2, B, starts after the four bytes of A and gives 4; field 1 gives 0.
TEST_F(Opening, ColumnAndKeyEntriesFollowTheFrame) {
    s_cdf* d = described("T", {{"A", TYP_INTEGER, 4}, {"B", TYP_CHAR, 10}});
    k_cst keys[1] = {};
    std::snprintf(keys[0].name, sizeof keys[0].name, "KB");
    keys[0].unique = 1;
    keys[0].part_count = 2;
    keys[0].part_field[0] = 2;
    keys[0].part_field[1] = 1;
    keys[0].part_desc[1] = 1;
    // The descriptor only points at this local array, which therefore has to outlive the call to
    // tblouv.
    d->desc_keys = keys;
    d->desc_key_count = 1;
    answer(hex("00 09"));
    ASSERT_EQ(tblouv(d, 0), 9) << errmes();
    const Bytes got = sent();
    // The entries are the last bytes sent: two columns, then one key. Counting back from the end
    // avoids depending on the length of the frame before them.
    const Bytes tail(got.end() - (2 * FSW_COLUMN_SIZE + FSW_KEY_SIZE), got.end());
    wire_in in = wire_reader(tail.data(), tail.size());
    fsw_column a{}, b{};
    fsw_key k{};
    ASSERT_TRUE(fsw_get_column(in, &a) && fsw_get_column(in, &b) && fsw_get_key(in, &k));
    EXPECT_STREQ(b.name, "B");
    EXPECT_EQ(b.position, 4u);
    EXPECT_EQ(b.type, TYP_CHAR);
    EXPECT_EQ(b.length, 10);
    EXPECT_STREQ(k.name, "KB");
    EXPECT_EQ(k.parts, 2);
    EXPECT_EQ(k.position[0], 4u);
    EXPECT_EQ(k.position[1], 0u);
    EXPECT_EQ(k.descending[0], 0);
    EXPECT_EQ(k.descending[1], 1);
}

TEST_F(Opening, AKeywordColumnTravelsUnderItsUpperCaseText) {
    const tokstr* keyword = findTokenEntry("TAIREC");
    ASSERT_NE(keyword, nullptr);
    // A field named after a keyword is stored as "~" and the keyword's coded form. The server must
    // receive the plain text, so the open translates it back.
    const std::string coded = std::string("~") + chintok(keyword->kind, keyword->code);
    s_cdf* d = described("T", {{"A", TYP_INTEGER, 4}});
    std::snprintf(d->fields[0].name, sizeof d->fields[0].name, "%s", coded.c_str());
    answer(hex("00 01"));
    ASSERT_EQ(tblouv(d, 0), 1) << errmes();
    const Bytes got = sent();
    const Bytes tail(got.end() - FSW_COLUMN_SIZE, got.end());
    wire_in in = wire_reader(tail.data(), tail.size());
    fsw_column c{};
    ASSERT_TRUE(fsw_get_column(in, &c));
    EXPECT_STREQ(c.name, "TAIREC");
}

// Each step repairs the previous fault before adding the next, so that one limit is tested at a
// time: a 13-character column name, then 21 keys, then a key of 17 parts. The single sent() at the
// end covers all three.
TEST_F(Opening, WhatTheRequestCannotCarryIsRefusedUnsent) {
    s_cdf* d = described("T", {{"A234567890123", TYP_INTEGER, 4}});
    EXPECT_EQ(tblouv(d, 0), -26);
    EXPECT_NE(errmes().find("T"), std::string::npos);
    raz_err();
    std::snprintf(d->fields[0].name, sizeof d->fields[0].name, "A");
    std::vector<k_cst> keys(21);
    d->desc_keys = keys.data();
    d->desc_key_count = 21;
    EXPECT_EQ(tblouv(d, 0), -26);
    raz_err();
    d->desc_key_count = 1;
    keys[0].part_count = 17;
    EXPECT_EQ(tblouv(d, 0), -26);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Opening, TableNumbersOutsideTenBitsAreRefused) {
    struct Case {
        int version;
        const char* reply;
        int result;
    };
    // Version 10 answers with a one-byte number, so 2A is 42; version 11 uses two bytes, accepted
    // up to 03FF, 1023. In the last case the status E2 is -30 as a signed byte, and a two-byte
    // length and its text follow instead of a number.
    for (const Case& c : {Case{10, "00 2A", 42}, Case{10, "00 00", -26}, Case{11, "00 03FF", 1023},
                          Case{11, "00 0400", -26}, Case{11, "E2 00 02 6E 6F", -30}}) {
        SCOPED_TRACE(c.reply);
        version(c.version);
        s_cdf* d = described("T", {{"A", TYP_INTEGER, 4}});
        answer(hex(c.reply));
        EXPECT_EQ(tblouv(d, 0), c.result);
        // A refused reply must still be read to its end, as bytes left on the channel would be
        // taken for the start of the next reply.
        EXPECT_TRUE(tvltest::available(client_fd, 0).empty());
        // Takes the request off the server's side so that the next case starts with nothing
        // pending.
        sent();
        raz_err();
        set_cdf(1, nullptr);
        tvg_free(d->group);
    }
}

// The low bound travels as its length, 01F4, and its bytes; the null high bound is just the length
// 0000. The 18 and 50 of the call appear as 0012 and 00000032, and the key goes by its number 3,
// not by its place 1 in the descriptor.
TEST_F(Opening, ACursorSendsBothBoundsAndReadsTheFirstRecord) {
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    key(d, 1, 3);
    const Bytes low(FSW_KEY_MAX, 1);
    // A zero status is followed directly by the first record, here the four bytes of the integer
    // A, which the client puts in the record buffer.
    answer(hex("00 01020304"));
    ASSERT_EQ(op_for(1, 1, 0, 0, 1, low.data(), nullptr, 18, 50, 0), 0) << errmes();
    EXPECT_EQ(record(d)[3], 4);
    EXPECT_EQ(d->current_key, 1);
    EXPECT_EQ(d->current_length, 1);
    const Bytes body = cat({hex("02 13 0003 01 0012 01F4"), low, hex("0000 00 00000032 00020000 00")});
    EXPECT_EQ(tvltest::hex(sent()), tvltest::hex(frame(5, body, 10)));
}

// SQL text.
TEST_F(Requests, SqlTextTravelsInPiecesOf255Units) {
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    const int cls = make_class("SQLV", 3 * 4096 + 64, 4, false);
    // The elements from sql_first to sql_last, both included, are sent one after another. 300
    // units split into 255 and 45, the empty element adds no piece and the last adds one of 10.
    // The leading 0003 counts these pieces, not the elements.
    varan* v = make_var(cls, "S", TYP_CLBFILE, 2, {3});
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(tvltest::put(v, {0}, std::u16string(300, u'a')), 0) << errmes();
    ASSERT_EQ(tvltest::put(v, {1}, std::u16string()), 0);
    ASSERT_EQ(tvltest::put(v, {2}, std::u16string(10, u'b')), 0);
    d->sql_variable = v;
    d->sql_first = 0;
    d->sql_last = 2;
    ASSERT_EQ(sendSqlQuery(d), 0) << errmes();
    EXPECT_EQ(tvltest::hex(sent()),
              tvltest::hex(cat({hex("0003"), tvltest::str(std::string(255, 'a')),
                                tvltest::str(std::string(45, 'a')), tvltest::str(std::string(10, 'b'))})));
    // Without binding, the text.
    std::u16string text = u"select 1";
    // sendSqlQuery falls back to sql_text once there is no bound variable, and sends it with the
    // same piece count in front.
    d->sql_variable = nullptr;
    d->sql_text = text.data();
    ASSERT_EQ(sendSqlQuery(d), 0);
    EXPECT_EQ(tvltest::hex(sent()), tvltest::hex(cat({hex("0001"), tvltest::str("select 1")})));
}

TEST_F(Requests, StatementAnalysisAndExecution) {
    const std::u16string text = u"update t";
    uint16_t* values = nullptr;
    // After the status come a two-byte count and that many two-byte values; the count is also the
    // result of anasql.
    answer(hex("00 0002 0005 0006"));
    EXPECT_EQ(anasql(CHANNEL, group, 2, text.c_str(), &values), 2);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values[0], 5);
    EXPECT_EQ(values[1], 6);
    int32_t rows = -1;
    answer(hex("00 0000000B"));
    EXPECT_EQ(sqlexe(CHANNEL, 2, text.c_str(), &rows), 0);
    EXPECT_EQ(rows, 11);
    // At version 6 the reply to sqlexe is the status alone. The client must not wait for a row
    // count and sets rows to 0, replacing the 11 of the previous call.
    version(6);
    answer(hex("00"));
    EXPECT_EQ(sqlexe(CHANNEL, 2, text.c_str(), &rows), 0);
    EXPECT_EQ(rows, 0);
    EXPECT_TRUE(tvltest::available(client_fd, 0).empty());
    const Bytes piece = cat({hex("0001"), tvltest::str("update t")});
    // The SQL text follows each frame as a piece count and its pieces, outside the frame itself.
    EXPECT_EQ(tvltest::hex(sent()), tvltest::hex(cat({frame(0, hex("02 10"), 10), piece, frame(0, hex("02 0D"), 10), piece,
                                                      frame(0, hex("02 0D"), 6), piece})));
}

TEST_F(Requests, LastStatementTextFromVersion9) {
    table(1, 2, {{"A", TYP_INTEGER, 4}});
    char* text = nullptr;
    uint32_t last = 0, total = 0;
    // Below version 9 the call succeeds without asking the server and leaves the text null, so a
    // caller has to test the pointer as well as the result.
    version(8);
    EXPECT_EQ(fsr_lsq(1, group, 1, &text, &last, &total), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(sent().empty());
    version(9);
    // The three numbers after the status are last, total and the length of the text in bytes, 5
    // for "ab\ncd".
    answer(cat({hex("00 00000003 00000004 00000005"), tvltest::text_bytes("ab\ncd")}));
    EXPECT_EQ(fsr_lsq(1, group, 1, &text, &last, &total), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ab\ncd");
    EXPECT_EQ(last, 3u);
    EXPECT_EQ(total, 4u);
    EXPECT_EQ(tvltest::hex(sent()), tvltest::hex(frame(5, hex("02 25 00000001"), 9)));
    // A text longer than any statement is refused before anything is set aside for it, and
    // dropped: the next reply is read where the server put it.
    const Bytes beyond = cat({hex("00 00000000 00000000 00100001"), Bytes((1u << 20) + 1, 'x'),
                              hex("00 00000001 00000002 00000002"), tvltest::text_bytes("ok")});
    // This reply exceeds a megabyte, more than a channel can be counted on to buffer. Written from
    // this thread it could block before the client starts reading, so another thread writes it,
    // joined once both replies are consumed.
    std::thread server([&] { answer(beyond); });
    EXPECT_EQ(fsr_lsq(1, group, 0, &text, &last, &total), -26);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(fsr_lsq(1, group, 0, &text, &last, &total), 0);
    server.join();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ok");
    EXPECT_EQ(last, 1u);
    // From 2^31 bytes the text cannot be dropped: the channel is lost, with its cause.
    text = nullptr;
    raz_err();
    // 80000000 is 2^31, and no text follows it: the client has to give up on the length alone,
    // since waiting for the bytes would never end.
    answer(hex("00 00000000 00000000 80000000"));
    EXPECT_EQ(fsr_lsq(1, group, 0, &text, &last, &total), -26);
    EXPECT_EQ(text, nullptr);
    EXPECT_NE(std::string(Errmes).find("2147483648 bytes"), std::string::npos) << Errmes;
    EXPECT_NE(std::string(lost_channel()).find("fsr_lsq"), std::string::npos) << lost_channel();
}

// The SQL trace of a Read or For statement.
class SqlTrace : public Requests {
protected:
    void SetUp() override {
        Requests::SetUp();
        trace = tvltest::trace_into(root.tmp() / "sql.tra", tvl::log::SQL | tvl::log::GENERAL);
    }
    // The log is closed first, while the temporary directory that holds its file still exists;
    // root is destroyed only after TearDown.
    void TearDown() override {
        tvl::log::close();
        Requests::TearDown();
    }
    tvltest::TempRoot root;
    std::filesystem::path trace;
};

TEST_F(SqlTrace, TheStatementTextGoesOnOneLine) {
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    grctx* program = empty_program(d);
    set_program_name(program, "DEMO/TRT/P");
    // Only the first log_write_sql call gets a reply. It fetches the For statement as fsr_lsq
    // does, and its line breaks become spaces: "a\nb\nc" is logged as "a b c".
    answer(cat({hex("00 00000003 00000004 00000005"), tvltest::text_bytes("a\nb\nc")}));
    EXPECT_EQ(log_write_sql(program, 0, 1, 1, 5, 9), 0);
    // At version 8 the statement cannot be asked for, yet the call still returns 0 and logs the
    // Read clause with its query marked as not available.
    version(8);
    EXPECT_EQ(log_write_sql(program, 0, 1, 0, 6, 10), 0);
    const std::string text = tvltest::trace_text(trace);
    EXPECT_NE(text.find("Execution SQL on For clause in DEMO/TRT/P at line 0, tick : 5"), std::string::npos) << text;
    EXPECT_NE(text.find("a b c"), std::string::npos) << text;
    EXPECT_NE(text.find("Query end, tick : 9"), std::string::npos) << text;
    EXPECT_NE(text.find("Execution SQL on Read clause in DEMO/TRT/P at line 0, tick : 6"), std::string::npos);
    EXPECT_NE(text.find("Query : not available"), std::string::npos) << text;
}

// This is the case where the open request carries marker 2: version 15, the table ASYSSMDBASSO and
// its column DBIDENT3. The trace line gives the table's name and its physical name.
TEST_F(SqlTrace, TheSessionAssociationMarkerIsTraced) {
    version(15);
    s_cdf* d = table(1, 2, {{"DBIDENT3", TYP_INTEGER, 4}});
    std::snprintf(d->name, sizeof d->name, "ASYSSMDBASSO");
    answer(hex("00 0001"));
    ASSERT_EQ(tblouv(d, 0), 1) << errmes();
    EXPECT_NE(tvltest::trace_text(trace).find("tblouv(ASYSSMDBASSO,T) DBIDENT3_PRESENT"), std::string::npos);
}

}  // namespace
