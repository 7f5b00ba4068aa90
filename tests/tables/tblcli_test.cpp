// The table-server client's record operations against the exact bytes a server reads and writes.
#include "tables/tblcli.h"

#include <gtest/gtest.h>

#include <cstring>

#include "comm/sysvar.h"
#include "foundation/designation.h"
#include "store/grctx.h"
#include "support/case_name.h"
#include "tables/fsrwire.h"
#include "tables/mirrored.h"
#include "tblfixture.h"
#include "values/result.h"

namespace {

using tbltest::Bytes;
using tbltest::cat;
using tbltest::hex;

// Fixture setup leaves protocol version 10 and no open table, so a test that never calls version()
// expects the 3-byte frame header, and a test opens its own slots. The operations run in the
// test's own thread, so a reply has to be queued with answer() before the call that reads it.
class Records : public tbltest::Client {};

// Modes that take a key value put a block of FSW_KEY_MAX bytes on the wire, so the buffer has that
// full size whatever the key's real length.
Bytes key_bytes(unsigned char fill) { return Bytes(FSW_KEY_MAX, fill); }

// Request 1 on table 5 (type 2), key 1 (server key 3), mode 5 with a key value, tick 7.
struct ReadCase {
    const char* name;
    int version;
    Bytes after_key;  // the fields after the key value
    int header;       // header bytes
};

class ReadLayout : public Records, public testing::WithParamInterface<ReadCase> {};

// The three cases share one call and one expected prefix; what differs is the tail after the key
// value and the header width that frame() picks from the version.
TEST_P(ReadLayout, FieldsFollowTheVersion) {
    const ReadCase& c = GetParam();
    version(c.version);
    // Set for all three versions, but expected as 00000009 only in the version 20 body, which
    // shows that the older layouts leave it out.
    tvlsqlfast = 9;
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    // The call names the table's own key 1, while the body must carry the server's number for it,
    // 0003.
    key(d, 1, 3);
    const Bytes value = key_bytes(0xAB);
    answer(cat({hex("00"), hex("11 22 33 44")}));
    ASSERT_EQ(rd_enr(1, 1, 0, 0, 0, 5, value.data(), 0, 0, 7), 0) << errmes();
    const Bytes body = cat({hex("02 01 0003 01 0005 01F4"), value, c.after_key});
    const Bytes expected = frame(5, body, c.version);
    EXPECT_EQ(tvltest::hex(sent()), tvltest::hex(expected));
    EXPECT_EQ(record(d)[0], 0x11);
    // The slot remembers the table's own key number, 1, and not the server's 3.
    EXPECT_EQ(d->current_key, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, ReadLayout,
    testing::Values(
        // link 0, empty trace, hint table, then the tick (from 7) and the fast word (from 20).
        ReadCase{"v10_one_byte_hint_table_then_tick", 10, hex("00 00 00020000 00 00000007"), 3},
        ReadCase{"v11_two_byte_hint_table", 11, hex("00 00 00020000 0000 00000007"), 4},
        ReadCase{"v20_fast_word_after_tick", 20, hex("00 00 00020000 0000 00000007 00000009"), 4}),
    tvltest::case_name);

// A null value is refused here although lo_enr accepts it in the same mode and builds the value
// from the record. No reply is queued, because the refusal must come before any exchange.
TEST_F(Records, ReadWithoutKeyValueInMode5IsRefusedUnsent) {
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    key(d, 1, 3);
    EXPECT_EQ(rd_enr(1, 1, 0, 0, 0, 5, nullptr, 0, 0, 0), -26);
    EXPECT_EQ(errmes(), "rd_reco1");
    EXPECT_TRUE(sent().empty());
}

// Slot 2 was never opened, which gives -20. Table 1 has one key, so asking for key 2 gives -21.
// The message has to contain the name of the operation called, and raz_err between the two keeps
// the second check from seeing the first text.
TEST_F(Records, BadSlotsAndKeys) {
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    key(d, 1, 3);
    EXPECT_EQ(rd_enr(2, 0, 0, 0, 0, 1, nullptr, 0, 0, 0), -20);
    EXPECT_NE(errmes().find("rd_enr"), std::string::npos);
    raz_err();
    EXPECT_EQ(lo_enr(1, 2, 0, 0, 0, 1, nullptr, 0, 0), -21);
    EXPECT_NE(errmes().find("lo_enr"), std::string::npos);
    EXPECT_TRUE(sent().empty());
}

// The key value is passed as null, so it has to be built from field A of the current record. The
// queued reply is a lone status byte: an attempt to read a record after it would run into the
// socket's receive deadline.
TEST_F(Records, LookUpSendsTheCurrentRecordsKeyAndReadsNoRecord) {
    version(20);
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    key(d, 1, 3);
    std::memcpy(record(d), "\x01\x02\x03\x04", 4);  // records hold integers big-endian
    answer(hex("00"));
    ASSERT_EQ(lo_enr(1, 1, 0, 0, 0, 5, nullptr, 0, 0), 0) << errmes();
    const Bytes got = sent();
    // One part: a typed value record (type 302 - 256, length byte, the value).
    Bytes value = hex("01 2E 00 01020304");
    // resize fills with zeros, so the block after the seven bytes of the typed value must be sent
    // as zeros and not as leftover memory.
    value.resize(FSW_KEY_MAX);
    // Mode 5 + 1024; no tick (0) and no fast-SQL word.
    const Bytes body = cat({hex("02 01 0003 01 0405 01F4"), value, hex("00 00 00020000 0000 00000000")});
    EXPECT_EQ(tvltest::hex(got), tvltest::hex(frame(5, body, 20)));
    EXPECT_TRUE(tvltest::available(client_fd, 0).empty());
}

TEST_F(Records, ALinkOfThreeTablesReceivesFourRecordsInJoinOrder) {
    table(1, 2, {{"A", TYP_INTEGER, 4}}, 5, "B");
    table(2, 2, {{"X", TYP_INTEGER, 4}}, 6, "J1");
    table(3, 2, {{"Y", TYP_INTEGER, 4}}, 7, "J2");
    table(4, 2, {{"Z", TYP_INTEGER, 4}}, 8, "J3");
    s_cdf* link = table(5, 2, {}, 5, "L");
    link->is_link = 2;
    // table() made the slot its own base, so this must be overwritten: the link has no fields, and
    // its data lands in the records of slots 1 to 4.
    link->base_slot = 1;
    link->link_count = 3;
    link->linked_slots[0] = 2;
    link->linked_slots[1] = 3;
    link->linked_slots[2] = 4;
    // One status byte covers the whole join. The four words are 10, 20, 30 and 40, and as integers
    // are big-endian, the value of each sits in byte 3 of its record.
    answer(hex("00 0000000A 00000014 0000001E 00000028"));
    ASSERT_EQ(rd_enr(5, 0, 0, 0, 0, 1, nullptr, 0, 0, 0), 0) << errmes();
    const int slots[] = {1, 2, 3, 4};
    for (int i = 0; i < 4; ++i) {
        s_cdf* t = nullptr;
        ASSERT_EQ(get_cdf(slots[i], &t), 0);
        EXPECT_EQ(record(t)[3], 10 * (i + 1)) << "slot " << slots[i];
    }
    // The base table's number heads the frame, the link number travels in the body.
    const Bytes got = sent();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], 5);
    EXPECT_TRUE(tvltest::available(client_fd, 0).empty());
}

// Status 2 is handed back as the result, yet the record still follows it. The trailing zero word
// belongs to the reply as well; left unread, it would be taken for the start of the next one.
TEST_F(Records, BeforeVersion7RecordsAreRawBlocksAndTheWordAfterTheTableIsRead) {
    version(6);
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    answer(hex("02 0A0B0C0D 00000000"));
    ASSERT_EQ(rd_enr(1, 0, 0, 0, 0, 1, nullptr, 0, 0, 0), 2) << errmes();
    EXPECT_EQ(record(d)[0], 0x0A);
    EXPECT_TRUE(tvltest::available(client_fd, 0).empty());
    // No update tick before version 7.
    EXPECT_EQ(sent().size(), 3u + 2 + 2 + 1 + 2 + 2 + 2 + 4 + 1);
}

// The record is marked with 0x55 beforehand, so the test can tell an untouched buffer from one
// that was cleared or overwritten.
TEST_F(Records, AStatusAbove2CarriesNoRecord) {
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    record(d)[0] = 0x55;
    answer(hex("04"));
    EXPECT_EQ(rd_enr(1, 0, 0, 0, 0, 2, nullptr, 0, 0, 0), 4);
    EXPECT_EQ(record(d)[0], 0x55);
}

// In these cases bit 1 of the flags selects request 34 (0x22) over request 2, and bit 2 sets the
// option byte to 1. Flags 3 thus give 22 01 at version 10, but just 22 at version 9, which has no
// option byte.
struct WriteCase {
    const char* name;
    int version;
    int flags;
    Bytes body;
};

class WriteLayout : public Records, public testing::WithParamInterface<WriteCase> {};

TEST_P(WriteLayout, CodeAndOptionByte) {
    const WriteCase& c = GetParam();
    version(c.version);
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    std::memcpy(record(d), "\x01\x02\x03\x04", 4);
    answer(hex("00"));
    ASSERT_EQ(wr_enr(1, c.flags), 0) << errmes();
    // The record follows the frame as raw bytes: the length in the header counts the body alone,
    // so for 02 22 01 it is 3 and not 7.
    EXPECT_EQ(tvltest::hex(sent()), tvltest::hex(cat({frame(5, c.body, c.version), hex("01020304")})));
}

INSTANTIATE_TEST_SUITE_P(
    Flags, WriteLayout,
    testing::Values(WriteCase{"flags3_v10_request34_option1", 10, 3, hex("02 22 01")},
                    WriteCase{"flags3_v9_request34_no_option", 9, 3, hex("02 22")},
                    WriteCase{"flags1_v10_option0", 10, 1, hex("02 22 00")},
                    WriteCase{"flags2_v10_request2_option1", 10, 2, hex("02 02 01")}),
    tvltest::case_name);

TEST_F(Records, TheUnusedTailOfALastLargeObjectIsNotSent) {
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}, {"C", TYP_CLBFILE, 2}});
    // The byte count checked below relies on the large object taking 4096 bytes in the record, so
    // the test stops here if that layout changes.
    ASSERT_EQ(d->record_size, 4 + 4096);
    unsigned char* c = record(d) + 4;
    c[3] = 100;  // content length, big-endian
    answer(hex("00"));
    ASSERT_EQ(wr_enr(1, 0), 0) << errmes();
    const Bytes got = sent();
    // Of the object's 4096 bytes, 108 are sent: the 100 of content and 8 more. With the integer's
    // 4 bytes, the header and the 3-byte body, the total is 118.
    EXPECT_EQ(got.size(), 3u + 3 + (4 + 4096 - 3988));
}

// The count starts at 9 so that both wrong outcomes show: after status 1 it must be 0, neither the
// old 9 nor the 5 the server sent. The second argument of del_enr chooses the request, 04 for 0
// and 0x23 for 1.
TEST_F(Records, DeleteStoresTheCountOnlyOnStatus0) {
    table(1, 2, {{"A", TYP_INTEGER, 4}});
    Vdelcount = 9;
    answer(hex("01 00000005"));
    EXPECT_EQ(del_enr(1, 0), 1);
    EXPECT_EQ(Vdelcount, 0);
    EXPECT_TRUE(tvltest::available(client_fd, 0).empty()) << "the count word is read";
    answer(hex("00 00000005"));
    EXPECT_EQ(del_enr(1, 1), 0);
    EXPECT_EQ(Vdelcount, 5);
    EXPECT_EQ(tvltest::hex(sent()), tvltest::hex(cat({frame(5, hex("02 04"), 10), frame(5, hex("02 23"), 10)})));
}

// run is a plain function pointer, so the lambdas can capture nothing and address the table by
// slot 1, where the test opens it. error is stored positive, while the operations return it
// negated.
struct RefusalCase {
    const char* name;
    uint16_t flags;
    int type;
    int (*run)();
    int error;
    const char* detail;
};

class Refusals : public Records, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, NothingIsSent) {
    const RefusalCase& c = GetParam();
    s_cdf* d = table(1, c.type, {{"A", TYP_INTEGER, 4}});
    // The key exists so that the cases passing key 1 are refused for the reason under test and not
    // for an unknown key.
    key(d, 1, 3);
    d->flags = c.flags;
    EXPECT_EQ(c.run(), -c.error);
    EXPECT_EQ(errmes(), c.detail);
    EXPECT_TRUE(sent().empty());
}

// Flag 0x20 blocks writing, rewriting and locking, and 0x40 blocks deleting, all with error 4.
// Flags 0x01 and 0x02 give error 27 with the table's name, which table() builds as @DEMO.FIL/T.
// The last two cases have no flag set: the table type or the mode alone causes error 26.
INSTANTIATE_TEST_SUITE_P(
    Changes, Refusals,
    testing::Values(
        RefusalCase{"write_on_view", 0x20, 2, [] { return wr_enr(1, 0); }, 4,
                    "The view cannot be written to"},
        RefusalCase{"delete_on_view", 0x40, 2, [] { return del_enr(1, 0); }, 4, "VIEW"},
        RefusalCase{"rewrite_on_view", 0x20, 2,
                    [] { return rw_enr(1, 1, 0, 4, nullptr, 0, 0); }, 4, "VIEW"},
        RefusalCase{"lock_on_view", 0x20, 2, [] { return file_lock(1); }, 4, "VIEW"},
        RefusalCase{"write_read_only", 0x01, 2, [] { return wr_enr(1, 0); }, 27, "@DEMO.FIL/T"},
        RefusalCase{"uniqueid_read_only", 0x02, 2, [] { return uniqueid(1); }, 27, "@DEMO.FIL/T"},
        RefusalCase{"count_command_output", 0, 3, [] { return nbrecord(1, 0); }, 26, "nbrecord"},
        RefusalCase{"delete_by_key_mode4", 0, 2,
                    [] { return rd_tck(1, 1, 0, 4, nullptr, 0, 0); }, 26,
                    "Mode on DeleteByKey is not current"}),
    tvltest::case_name);

// Mode 4 needs no positioning read, so a single status byte is queued and the request consists of
// 02 03 and the record.
TEST_F(Records, RewriteInMode4SendsOnlyTheRewrite) {
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    key(d, 1, 3);
    std::memcpy(record(d), "\x01\x02\x03\x04", 4);
    answer(hex("00"));
    ASSERT_EQ(rw_enr(1, 1, 0, 4, nullptr, 0, 0), 0) << errmes();
    EXPECT_EQ(tvltest::hex(sent()), tvltest::hex(cat({frame(5, hex("02 03"), 10), hex("01020304")})));
}

TEST_F(Records, RewriteAfterAPositioningReadKeepsTheProgramsValues) {
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    key(d, 1, 3);
    std::memcpy(record(d), "\x01\x02\x03\x04", 4);
    const Bytes value = key_bytes(0);
    // The read brings the stored record, the rewrite still sends the program's.
    answer(hex("00 09090909 00"));
    ASSERT_EQ(rw_enr(1, 1, 0, 5, value.data(), 0, 0), 0) << errmes();
    const Bytes got = sent();
    ASSERT_GE(got.size(), 9u);
    // The last 9 bytes are the rewrite: a 3-byte header, a 2-byte body and the 4-byte record. The
    // read request before them is left unchecked here.
    EXPECT_EQ(tvltest::hex(Bytes(got.end() - 9, got.end())), tvltest::hex(cat({frame(5, hex("02 03"), 10), hex("01020304")})));
    // A record that is not there ends the rewrite with the read's status.
    answer(hex("04"));
    EXPECT_EQ(rw_enr(1, 1, 0, 5, value.data(), 0, 0), 4);
}

// The first three operations return the word that follows the status, so 0000002A gives 42; the
// last two read just a status. table_copy names its target by server number, 300, sent as
// 0000012C. The requests pile up unread and are compared together in call order.
TEST_F(Records, ShortRequestsAndTheirWords) {
    table(1, 1, {{"A", TYP_INTEGER, 4}});
    table(2, 1, {{"A", TYP_INTEGER, 4}}, 300, "U");
    answer(hex("00 0000002A"));
    EXPECT_EQ(nbrecord(1, 0), 42);
    answer(hex("00 00000007"));
    EXPECT_EQ(uniqueid(1), 7);
    answer(hex("00 00000003"));
    EXPECT_EQ(table_copy(1, 2), 3);
    answer(hex("00"));
    EXPECT_EQ(rz_fil(1), 0);
    answer(hex("00"));
    EXPECT_EQ(fl_enr(1), 0);
    EXPECT_EQ(tvltest::hex(sent()),
              tvltest::hex(cat({frame(5, hex("01 08"), 10), frame(5, hex("01 07"), 10),
                                frame(5, hex("01 1C 0000012C"), 10), frame(5, hex("01 0B"), 10),
                                frame(5, hex("01 21"), 10)})));
}

TEST_F(Records, ResetAndAbbreviationIgnoreTheServersAnswer) {
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    answer(hex("FE 00 02 6E 6F"));  // error 2, then the text of request 10
    EXPECT_EQ(rz_fil(1), 0);
    EXPECT_EQ(Errtvl, 0);
    answer(hex("FE 00 02 6E 6F"));
    EXPECT_EQ(setabvfil(d, "NEW"), 0);
    EXPECT_EQ(Errtvl, 0);
    // rz_fil leaves the command-output tables alone.
    table(2, 3, {{"A", TYP_INTEGER, 4}}, 6, "S");
    // Drops the requests of the earlier calls; otherwise the emptiness check below would fail on
    // them.
    sent();
    EXPECT_EQ(rz_fil(2), 0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Records, SequenceResetNamesTheRootFolder) {
    table(1, 2, {{"A", TYP_INTEGER, 4}});
    // Names left by another test could change which entry is taken as the root. The table is
    // cleared again at the end for the same reason.
    std::memset(Vnomap, 0, sizeof Vnomap);
    std::snprintf(Vnomap[0], sizeof Vnomap[0], "APP");
    std::snprintf(Vnomap[1], sizeof Vnomap[1], "ROOT");
    answer(hex("01"));
    // The result is 0 although the server answered status 1, so callers do not learn of that
    // status from the return value.
    EXPECT_EQ(sequence_reset(1, 9), 0);
    EXPECT_EQ(tvltest::hex(sent()),
              tvltest::hex(frame(5, cat({hex("02 16"), tvltest::str("ROOT"), hex("00000009 00000000")}), 10)));
    std::memset(Vnomap, 0, sizeof Vnomap);
}

// At version 9 the call succeeds without an exchange, so no reply is queued until the version is
// raised to 10.
TEST_F(Records, EndActionFromVersion10) {
    table(1, 2, {{"A", TYP_INTEGER, 4}});
    version(9);
    EXPECT_EQ(vfile_end_action(1), 0);
    EXPECT_TRUE(sent().empty());
    version(10);
    answer(hex("00"));
    EXPECT_EQ(vfile_end_action(1), 0);
    EXPECT_EQ(tvltest::hex(sent()), tvltest::hex(frame(5, hex("02 26"), 10)));
}

// Sub-records: only the selected columns travel, spread at their fields' places.
class SubRecords : public Records {
protected:
    grctx* program = nullptr;
    // Stores one column node in the program and returns its index. next is the index of the
    // following column, or 0 at the end, so a chain is built from its last column backwards.
    // Grammar_new has to fill program first.
    int cell(int table_number, int offset, int length, int type, int next) {
        s_exp e{336, type, table_number, offset, length, next};
        return st_cel(&program->gr_exp, &e, 1);
    }
};

TEST_F(SubRecords, SelectedColumnsAreSpreadIntoTheRecord) {
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}, {"B", TYP_CHAR, 6}});
    ASSERT_EQ(Grammar_new(&program, nullptr, d->group), 0);
    // B of this table, then a column of another table, skipped.
    const int other = cell(Vfilenume[1] + 1, 0, 4, TYP_INTEGER, 0);
    const int b = cell(Vfilenume[1], 4, 6, TYP_CHAR, other);
    // The program structure is copied by value, so the column nodes are stored before this point.
    d->selection_program = *program;
    d->selection_active = static_cast<uint32_t>(b);
    // Entry 0 is the size of the whole sub-record, entry 1 the share of the first table. Both are
    // 6, the length of B, since the foreign column adds nothing.
    d->selection_state[0] = 6;
    d->selection_state[1] = 6;
    std::memcpy(record(d), "\x01\x02\x03\x04", 4);
    answer(hex("00 616263646566"));
    ASSERT_EQ(rd_enr(1, 0, 0, 0, 0, 1, nullptr, 0x10, 0, 0), 0) << errmes();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record(d)) + 4, 6), "abcdef");
    EXPECT_EQ(record(d)[0], 1);
    // A selection whose columns need more bytes than the sub-record holds.
    d->selection_state[0] = 4;
    d->selection_state[1] = 4;
    answer(hex("00 31323334"));
    // B needs 6 bytes and the sub-record has 4, hence -26. The four reply bytes must still be
    // consumed, and the record keeps abcdef from the first read.
    EXPECT_EQ(rd_enr(1, 0, 0, 0, 0, 1, nullptr, 0x10, 0, 0), -26);
    EXPECT_TRUE(tvltest::available(client_fd, 0).empty());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record(d)) + 4, 6), "abcdef");
}

TEST_F(SubRecords, AnEntryOf0CarriesNoBytesANegativeOneTheWholeRecord) {
    table(1, 2, {{"A", TYP_INTEGER, 4}}, 5, "B");
    s_cdf* j = table(2, 2, {{"X", TYP_INTEGER, 4}}, 6, "J");
    s_cdf* link = table(3, 2, {}, 5, "L");
    ASSERT_EQ(Grammar_new(&program, nullptr, link->group), 0);
    cell(Vfilenume[1], 0, 4, TYP_INTEGER, 0);
    link->is_link = 1;
    link->base_slot = 1;
    link->link_count = 1;
    link->linked_slots[0] = 2;
    link->selection_program = *program;
    link->selection_active = 1;
    link->selection_state[0] = 4;
    // Entry 1 belongs to the base table and entry 2 to the linked one. The four reply bytes
    // therefore skip slot 1 and fill the whole record of slot 2.
    link->selection_state[1] = 0;
    link->selection_state[2] = -1;
    answer(hex("00 0A0B0C0D"));
    ASSERT_EQ(rd_enr(3, 0, 0, 0, 0, 1, nullptr, 0x10, 0, 0), 0) << errmes();
    EXPECT_EQ(record(j)[0], 0x0A);
    EXPECT_TRUE(tvltest::available(client_fd, 0).empty());
}

// Status 1 comes back as 0 and has a word after the record. That word must be read too, or its
// first zero byte would pass for the next status instead of 5. For status 2, getrec2 returns the
// status itself and no word follows.
TEST_F(Records, RepliesIntoTheEngineProgramsBuffers) {
    unsigned char raw[4] = {};
    answer(hex("01 AABBCCDD 00000009"));
    EXPECT_EQ(getrec(CHANNEL, 2, raw, 4), 0);
    EXPECT_EQ(raw[3], 0xDD);
    answer(hex("05"));
    EXPECT_EQ(getrec(CHANNEL, 2, raw, 4), 5);
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    answer(hex("02 01020304"));
    EXPECT_EQ(getrec2(CHANNEL, 2, d->record_buffer, 0), 2);
    EXPECT_EQ(record(d)[3], 4);
    EXPECT_TRUE(tvltest::available(client_fd, 0).empty());
}

// The server's status goes to Vfstat while the call returns 0; status 3 is kept, but status 2
// becomes 0. Flag 0x40 then refuses the update with -4, so the last call has no reply queued.
TEST_F(Records, UpdateReadsTheCountAndSetsTheStatus) {
    s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}});
    grctx* program = nullptr;
    ASSERT_EQ(Grammar_new(&program, nullptr, d->group), 0);
    answer(hex("03 0000000C"));
    EXPECT_EQ(up_enr(d, program, 4), 0);
    EXPECT_EQ(Vfstat, 3);
    EXPECT_EQ(Vupdcount, 12);
    answer(hex("02 00000001"));
    EXPECT_EQ(up_enr(d, program, 4), 0);
    EXPECT_EQ(Vfstat, 0);
    d->flags = 0x40;
    EXPECT_EQ(up_enr(d, program, 4), -4);
}

}  // namespace
