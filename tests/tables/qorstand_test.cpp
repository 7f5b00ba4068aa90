// The database table-server stand-in, started as the engine starts a database table server:
// serverStart asks the real tvllaunch in direct mode, which starts the stand-in found first on
// PATH. Frames go as the client writes them (the request codec of tables/fsrwire.h), and the
// stand-in's request log and its keyed tables answer.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "comm/connect.h"
#include "comm/hostslot.h"
#include "comm/request.h"
#include "comm/socket.h"
#include "comm/sysvar.h"
#include "comm/transfer.h"
#include "foundation/cbu.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "server/registry.h"
#include "support/case_name.h"
#include "tables/qorfix.h"
#include "support/channels.h"
#include "support/qorstand.h"
#include "support/tmpdir.h"
#include "support/var_fixture.h"
#include "tables/fsrhandle.h"
#include "tables/fsrwire.h"
#include "tables/mirrored.h"
#include "tables/serall.h"
#include "tables/srvstart.h"
#include "tables/tblcli.h"
#include "tables/tabtypes.h"
#include "tables/zqsm.h"
#include "values/result.h"

namespace fs = std::filesystem;

namespace {

using namespace qorfix;

// Statuses the stand-in forces (TVLTEST_QOR_FORCE) and the text of their errors.
void force(const char* statuses, const char* text) {
    setenv("TVLTEST_QOR_FORCE", statuses, 1);
    setenv("TVLTEST_QOR_ERRTEXT", text, 1);
}

// A key value of one Char part.
Bytes char_key(const std::string& text) {
    Bytes v;
    v.push_back(1);
    v.push_back(static_cast<unsigned char>(TYP_CHAR - 256));
    v.push_back(static_cast<unsigned char>(text.size()));
    for (char c : text) v.push_back(static_cast<unsigned char>(c));
    return v;
}

// A keyed table of records {CODE Char(4), QTY Integer}: key 1 unique over CODE, key 2 over QTY
// descending (or key 1 alone). Records travel in an instance buffer of the client, as from
// version 7.
constexpr uint32_t RECORD = 8;

struct Table {
    int id;
    int type;
    int number = 0;
    uint32_t group = tvg_get(nullptr, nullptr, 3, "test records");
    uint64_t buffer = 0;

    ~Table() { tvg_free(group); }
    Table(int channel, int table_type, const char* name, int keys = 2, int opened = 0)
        : id(channel), type(table_type) {
        EXPECT_EQ(cbu_new(1, group, RECORD, &buffer, "test record"), 0);
        EXPECT_EQ(cbu_set_noextent(buffer, 1), 0);
        const int version = getProtocolVersion(id);
        fsw_open o{};
        snprintf(o.name, sizeof o.name, "%s", name);
        snprintf(o.abbreviation, sizeof o.abbreviation, "IT");
        o.columns = 2;
        o.keys = static_cast<uint8_t>(keys);
        o.record_length = RECORD;
        Bytes body(1 + 800);
        body[0] = 2;
        wire_out out = wire_writer(body.data() + 1, body.size() - 1);
        EXPECT_TRUE(fsw_put_open(out, o, version));
        body.resize(static_cast<size_t>(out.cur - body.data()));
        unsigned char entries[2 * FSW_COLUMN_SIZE + 2 * FSW_KEY_SIZE] = {};
        wire_out e = wire_writer(entries, sizeof entries);
        fsw_column code{0, TYP_CHAR, 4, 0, "CODE", 4};
        fsw_column qty{4, TYP_INTEGER, 4, 0, "QTY", 4};
        EXPECT_TRUE(fsw_put_column(e, code) && fsw_put_column(e, qty));
        fsw_key k1{"BYCODE", 1, 1, {0}, {0}};
        fsw_key k2{"BYQTY", 0, 1, {4}, {1}};
        EXPECT_TRUE(fsw_put_key(e, k1) && (keys < 2 || fsw_put_key(e, k2)));
        body.insert(body.begin(), static_cast<unsigned char>(type));
        EXPECT_GE(snd_rq(id, 0, body.data(), static_cast<int>(body.size())), 0);
        EXPECT_GE(wl_req(id, entries, static_cast<int>(e.cur - entries)), 0);
        const int st = gt_fst(id, type);
        EXPECT_EQ(st, opened) << Errmes;
        if (st != 0) return;
        if (version >= 11) {
            unsigned char n[2] = {};
            EXPECT_GE(rl_ack(id, n, 2), 0);
            number = n[0] << 8 | n[1];
        } else {
            unsigned char n = 0;
            EXPECT_GE(rl_ack(id, &n, 1), 0);
            number = n;
        }
    }

    static Bytes record(const char* code, uint32_t qty) {
        Bytes r(RECORD, 0);
        std::memcpy(r.data(), code, std::min<size_t>(strlen(code), 4));
        for (int i = 0; i < 4; ++i) r[4 + i] = static_cast<unsigned char>(qty >> (24 - 8 * i));
        return r;
    }
    // Write (request 2) with its option byte, the record after the frame.
    int write(const char* code, uint32_t qty) {
        const unsigned char body[3] = {static_cast<unsigned char>(type), 2, 0};
        const Bytes r = record(code, qty);
        std::memcpy(cbu_bu(buffer), r.data(), RECORD);
        EXPECT_GE(send_cbu(id, number, body, 3, 0, buffer), 0);
        return gt_fst(id, type);
    }
    // Rewrite (request 3) of the current record, the record after the frame.
    int rewrite(const char* code, uint32_t qty) {
        const unsigned char body[2] = {static_cast<unsigned char>(type), 3};
        const Bytes r = record(code, qty);
        std::memcpy(cbu_bu(buffer), r.data(), RECORD);
        EXPECT_GE(send_cbu(id, number, body, 2, 0, buffer), 0);
        return gt_fst(id, type);
    }
    // Read (request 1): the status and, with a record, its CODE text.
    int read(int key, int mode, const Bytes& value, std::string* code, int parts = 0) {
        fsw_read r{};
        r.key = static_cast<uint8_t>(key);
        r.parts = static_cast<uint8_t>(parts);
        r.mode = static_cast<uint16_t>(mode);
        if (!value.empty()) {
            r.value.length = FSW_KEY_MAX;
            std::memcpy(r.value.bytes, value.data(), value.size());
        }
        Bytes body(1 + 1 + 1024);
        body[0] = 1;
        wire_out out = wire_writer(body.data() + 1, body.size() - 1);
        EXPECT_TRUE(fsw_put_read(out, r, getProtocolVersion(id)));
        body.resize(static_cast<size_t>(out.cur - body.data()));
        return with_record(ask(id, type, number, body), code);
    }
    // The record a read or cursor status 0 to 2 brings: its CODE in *code. The status.
    int with_record(int st, std::string* code) {
        code->clear();
        if (st >= 0 && st <= 2) {
            EXPECT_GE(recv_cbu(id, buffer, 0), 0);
            const char* rec = reinterpret_cast<const char*>(cbu_bu(buffer));
            *code = std::string(rec, strnlen(rec, 4));
        }
        return st;
    }
    // Opens a cursor (request 19) over a key between two Char bounds: the status and the first
    // record's CODE.
    int cursor(int key, const std::string& low, const std::string& high, std::string* code) {
        fsw_cursor c{};
        c.key = static_cast<uint8_t>(key);
        for (auto [bound, text] : {std::pair{&c.low, low}, {&c.high, high}}) {
            const Bytes v = char_key(text);
            bound->length = FSW_KEY_MAX;
            std::memcpy(bound->bytes, v.data(), v.size());
        }
        Bytes body(2 + 2 * FSW_KEY_MAX + 64);
        body[0] = 19;
        wire_out out = wire_writer(body.data() + 1, body.size() - 1);
        EXPECT_TRUE(fsw_put_cursor(out, c, getProtocolVersion(id)));
        body.resize(static_cast<size_t>(out.cur - body.data()));
        return with_record(ask(id, type, number, body), code);
    }
    // A request answered with a u32: the status, the word in *n.
    int counted(int code, uint32_t* n) {
        const int st = ask(id, type, number, {static_cast<unsigned char>(code)});
        if (st == 0) *n = read_u32(id);
        return st;
    }
    uint32_t count() {
        uint32_t n = 99;
        EXPECT_EQ(counted(8, &n), 0) << Errmes;
        return n;
    }
};

// --- Starting: the init, versions, forced failures ----------------------------------------------

struct StartCase {
    const char* name;
    bool marker;          // "vproto" in "!tmp": the version is asked first
    const char* version;  // TVLTEST_QOR_VERSION
    bool refuse_a;        // TVLTEST_QOR_REFUSE_A
    int kept;             // the channel's version afterwards
    Requests sent;
    const char* text;  // the last init request's connection text
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class Starts : public QorStand, public ::testing::WithParamInterface<StartCase> {};

TEST_P(Starts, TheStandInAnswersTheInitAndTheVersion) {
    const StartCase& c = GetParam();
    if (c.marker) std::ofstream(root_.tmp() / "vproto") << "";
    if (c.version != nullptr) setenv("TVLTEST_QOR_VERSION", c.version, 1);
    if (c.refuse_a) setenv("TVLTEST_QOR_REFUSE_A", "1", 1);
    const int id = start(TABLE_CISAM);
    ASSERT_GT(id, 0);
    EXPECT_EQ(getProtocolVersion(id), c.kept);
    EXPECT_EQ(get_isinit(id), 1);
    const int pid = Srvpid[id];
    ASSERT_GT(pid, 0);
    EXPECT_EQ(closer(id, TABLE_CISAM), pid);
    Requests sent = c.sent;
    sent.push_back(8);
    EXPECT_EQ(qor_.requests(), sent);
    const auto frames = qor_.frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[frames.size() - 2].init_text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    QorStandIn, Starts,
    ::testing::Values(StartCase{"NoMarkerKeepsSix", false, nullptr, false, 6, {1}, "DEMO#A"},
                      StartCase{"RefusedMarkerKeepsFive", false, nullptr, true, 5, {1, 10, 1}, "DEMO"},
                      StartCase{"MarkerAgreesOnTwenty", true, nullptr, false, 20, {22, 1}, "DEMO"},
                      StartCase{"ANewerServerIsKeptAtTwenty", true, "25", false, 20, {22, 1}, "DEMO"},
                      StartCase{"AnOlderServerKeepsItsVersion", true, "9", false, 9, {22, 1}, "DEMO"}),
    tvltest::case_name);

struct ForcedInitCase {
    const char* name;
    const char* force;
    int code;
};
void PrintTo(const ForcedInitCase& c, std::ostream* os) { *os << c.name; }

class ForcedInit : public QorStand, public ::testing::WithParamInterface<ForcedInitCase> {};

TEST_P(ForcedInit, TheServersErrorAndItsTextReachTheEngine) {
    const ForcedInitCase& c = GetParam();
    force(c.force, "database down");
    const int before = gtnbcom();
    EXPECT_EQ(serverStart(TABLE_CISAM, "", nullptr, "DEMO"), -c.code);
    EXPECT_EQ(Errtvl, c.code);
    EXPECT_STREQ(Errmes, "database down");
    const int pid = Pidenf;
    ASSERT_GT(pid, 0);
    EXPECT_LT(waitpid(pid, nullptr, WNOHANG), 0);  // reaped
    EXPECT_EQ(gtnbcom(), before);
    EXPECT_EQ(qor_.requests(), (Requests{1, 10, 1, 10, 8}));
}

INSTANTIATE_TEST_SUITE_P(QorStandIn, ForcedInit,
                         ::testing::Values(ForcedInitCase{"Thirty", "G1=-30", 30},
                                           ForcedInitCase{"One", "G1=-1", 1},
                                           ForcedInitCase{"OneTwentySeven", "G1=-127", 127}),
                         tvltest::case_name);

TEST_F(QorStand, AForcedStatusHitsOnlyTheOccurrenceNamed) {
    setenv("TVLTEST_QOR_FORCE", "G1=-30@1", 1);
    // The marked init is refused once; the plain one that follows is accepted.
    const int id = start(TABLE_CISAM);
    ASSERT_GT(id, 0);
    EXPECT_EQ(getProtocolVersion(id), 5);
    EXPECT_EQ(qor_.requests(), (Requests{1, 10, 1}));
}

// --- Keyed tables --------------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    int key;
    int mode;
    const char* value;  // a Char key value, or null
    std::vector<const char*> codes;  // the records of this read then of reads in mode 2 (next)
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class KeyedReads : public QorStand, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(KeyedReads, ReadsWalkTheKeyFromWhereTheModeStarts) {
    const ReadCase& c = GetParam();
    const int id = start_keyed(TABLE_CISAM);
    ASSERT_GT(id, 0);
    Table t(id, TABLE_CISAM, "ITEMS");
    ASSERT_GT(t.number, 0);
    for (auto [code, qty] : {std::pair{"BB", 2}, {"AA", 3}, {"DD", 1}, {"CC", 5}})
        ASSERT_EQ(t.write(code, qty), 0) << Errmes;
    std::vector<std::string> got;
    std::string code;
    int st = t.read(c.key, c.mode, c.value != nullptr ? char_key(c.value) : Bytes{}, &code);
    while (st == 0 && got.size() < 10) {
        got.push_back(code);
        st = t.read(c.key, (Fsrmod[c.mode] & 1) != 0 ? 3 : 2, {}, &code);
    }
    EXPECT_EQ(st, 4) << Errmes;
    EXPECT_EQ(got, std::vector<std::string>(c.codes.begin(), c.codes.end()));
}

INSTANTIATE_TEST_SUITE_P(
    QorStandIn, KeyedReads,
    ::testing::Values(
        ReadCase{"FirstOnTheCode", 1, 0, nullptr, {"AA", "BB", "CC", "DD"}},
        ReadCase{"LastOnTheCode", 1, 1, nullptr, {"DD", "CC", "BB", "AA"}},
        ReadCase{"FirstOnTheDescendingQuantity", 2, 0, nullptr, {"CC", "AA", "BB", "DD"}},
        ReadCase{"InTheOrderOfWriting", 0, 0, nullptr, {"BB", "AA", "DD", "CC"}},
        ReadCase{"Equal", 1, 5, "BB", {"BB", "CC", "DD"}},
        ReadCase{"EqualFindsNothing", 1, 5, "BA", {}},
        ReadCase{"Greater", 1, 6, "BB", {"CC", "DD"}},
        ReadCase{"GreaterOrEqualBetweenKeys", 1, 7, "BC", {"CC", "DD"}},
        ReadCase{"Less", 1, 8, "CC", {"BB", "AA"}},
        ReadCase{"LessOrEqual", 1, 9, "CC", {"CC", "BB", "AA"}}),
    tvltest::case_name);

TEST_F(QorStand, ACursorStopsAtItsBounds) {
    const int id = start_keyed(TABLE_CISAM);
    ASSERT_GT(id, 0);
    Table t(id, TABLE_CISAM, "RANGE");
    for (const char* code : {"DD", "AA", "CC", "BB"}) ASSERT_EQ(t.write(code, 1), 0) << Errmes;
    std::string code;
    ASSERT_EQ(t.cursor(1, "BB", "CC", &code), 0) << Errmes;
    EXPECT_EQ(code, "BB");
    EXPECT_EQ(t.read(1, 2, {}, &code), 0);
    EXPECT_EQ(code, "CC");
    EXPECT_EQ(t.read(1, 2, {}, &code), 4);
    // A read that starts again leaves the cursor.
    EXPECT_EQ(t.read(1, 1, {}, &code), 0);
    EXPECT_EQ(code, "DD");
}

TEST_F(QorStand, WritesCountsUniqueIdsAndDeletes) {
    const int id = start_keyed(TABLE_CISAM);
    ASSERT_GT(id, 0);
    Table t(id, TABLE_CISAM, "STOCK");
    ASSERT_EQ(t.write("AA", 1), 0) << Errmes;
    ASSERT_EQ(t.write("BB", 2), 0) << Errmes;
    EXPECT_EQ(t.write("AA", 7), 3);  // the unique key holds "AA" already
    EXPECT_EQ(t.count(), 2u);
    uint32_t n = 0;
    EXPECT_EQ(t.counted(7, &n), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(t.counted(7, &n), 0);
    EXPECT_EQ(n, 2u);
    std::string code;
    ASSERT_EQ(t.read(1, 5, char_key("BB"), &code), 0);
    EXPECT_EQ(t.counted(4, &n), 0);  // deletes the current record
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(t.count(), 1u);
    EXPECT_EQ(t.read(1, 5, char_key("BB"), &code), 4);
}

TEST_F(QorStand, ARolledBackTransactionLeavesNoRowAndACommittedOneKeepsIt) {
    const int id = start_keyed(TABLE_CISAM);
    ASSERT_GT(id, 0);
    Table t(id, TABLE_CISAM, "LEDGER");
    EXPECT_EQ(ask(id, TABLE_CISAM, 0, {3}), 0) << Errmes;
    ASSERT_EQ(t.write("AA", 1), 0);
    EXPECT_EQ(t.count(), 1u);
    EXPECT_EQ(ask(id, TABLE_CISAM, 0, {5}), 0) << Errmes;
    EXPECT_EQ(t.count(), 0u);
    EXPECT_EQ(ask(id, TABLE_CISAM, 0, {3}), 0);
    ASSERT_EQ(t.write("BB", 1), 0);
    EXPECT_EQ(ask(id, TABLE_CISAM, 0, {4}), 0);
    EXPECT_EQ(t.count(), 1u);
}

// A refused commit or rollback is the database's answer: the transaction is over and its rows
// are gone, so the next commit keeps only its own rows, a write afterwards is stored at once,
// and another server on the database can begin without waiting.
struct RefusedEnd {
    const char* name;
    const char* force;
    int end;  // the refused request, 4 or 5
};
void PrintTo(const RefusedEnd& c, std::ostream* os) { *os << c.name; }

class RefusedEnds : public QorStand, public ::testing::WithParamInterface<RefusedEnd> {};

TEST_P(RefusedEnds, EndTheDatabaseTransactionWithoutItsRows) {
    const RefusedEnd& c = GetParam();
    force(c.force, "refused");
    const int id = start_keyed(TABLE_CISAM);
    ASSERT_GT(id, 0);
    unsetenv("TVLTEST_QOR_FORCE");
    const int other = start_keyed(TABLE_ORA);
    ASSERT_GT(other, 0);
    Table t(id, TABLE_CISAM, "LEDGER");
    ASSERT_EQ(ask(id, TABLE_CISAM, 0, {3}), 0) << Errmes;
    ASSERT_EQ(t.write("AA", 1), 0);
    EXPECT_EQ(ask(id, TABLE_CISAM, 0, {static_cast<unsigned char>(c.end)}), -30);
    raz_err();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ask(other, TABLE_ORA, 0, {3}), 0) << Errmes;
    EXPECT_EQ(ask(other, TABLE_ORA, 0, {4}), 0) << Errmes;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_EQ(t.write("BB", 2), 0);
    ASSERT_EQ(ask(id, TABLE_CISAM, 0, {3}), 0) << Errmes;
    ASSERT_EQ(t.write("CC", 3), 0);
    ASSERT_EQ(ask(id, TABLE_CISAM, 0, {4}), 0) << Errmes;
    EXPECT_EQ(qor_.records("LEDGER"), "BB......\nCC......\n");
}

INSTANTIATE_TEST_SUITE_P(QorStandIn, RefusedEnds,
                         ::testing::Values(RefusedEnd{"ARefusedCommit", "G4=-30@1", 4},
                                           RefusedEnd{"ARefusedRollback", "G5=-30@1", 5}),
                         tvltest::case_name);

// A name opened again with another key layout is refused with the reason; the same layout opens.
TEST_F(QorStand, ReopeningANameWithAnotherKeyLayoutIsRefused) {
    const int id = start_keyed(TABLE_CISAM);
    ASSERT_GT(id, 0);
    {
        Table t(id, TABLE_CISAM, "STOCK");
        ASSERT_EQ(t.write("AA", 1), 0);
    }
    Table other(id, TABLE_CISAM, "STOCK", 1, -26);
    EXPECT_NE(std::string(Errmes).find("another key layout"), std::string::npos) << Errmes;
    raz_err();
    Table same(id, TABLE_CISAM, "STOCK");
    EXPECT_EQ(same.count(), 1u);
}

// Without a database named, the stand-in keeps its tables in a file of its installation root,
// which every stand-in of that root shares: what one server wrote, another reads.
TEST_F(QorStand, WithoutADatabaseNamedTheTablesLiveInTheRunRoot) {
    unsetenv("TVLTEST_QOR_DATA");
    const int first = start_keyed(TABLE_CISAM);
    const int second = start_keyed(TABLE_ORA);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    Table a(first, TABLE_CISAM, "KEPT");
    ASSERT_EQ(a.write("AA", 1), 0);
    Table b(second, TABLE_ORA, "KEPT");
    EXPECT_EQ(b.count(), 1u);
    EXPECT_TRUE(fs::exists(root_.path() / "qor" / "root" / "qorstand.db"));
}

// Two servers (two processes) on one database see each other's rows.
TEST_F(QorStand, TwoServersShareTheirTables) {
    const int first = start_keyed(TABLE_CISAM);
    const int second = start_keyed(TABLE_ORA);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_NE(Srvpid[first], Srvpid[second]);
    Table a(first, TABLE_CISAM, "SHARED");
    Table b(second, TABLE_ORA, "SHARED");
    ASSERT_EQ(a.write("AA", 1), 0);
    ASSERT_EQ(b.write("BB", 2), 0);
    EXPECT_EQ(b.write("AA", 3), 3);
    EXPECT_EQ(a.count(), 2u);
    std::string code;
    EXPECT_EQ(b.read(1, 0, {}, &code), 0);
    EXPECT_EQ(code, "AA");
}

TEST_F(QorStand, ForcedTableStatusesAnswerInPlaceOfTheTable) {
    force("T1=1,T8=-60@2", "no such table");
    const int id = start_keyed(TABLE_CISAM);
    ASSERT_GT(id, 0);
    Table t(id, TABLE_CISAM, "LOCKS");
    ASSERT_EQ(t.write("AA", 1), 0);
    std::string code;
    EXPECT_EQ(t.read(1, 0, {}, &code), 1);  // locked by another process, the record comes along
    EXPECT_EQ(code, "AA");
    EXPECT_EQ(t.count(), 1u);
    uint32_t n = 0;
    EXPECT_EQ(t.counted(8, &n), -60);
    EXPECT_STREQ(Errmes, "no such table");
    EXPECT_EQ(t.count(), 1u);
}

TEST_F(QorStand, TheSessionQueriesAnswerTheirSettings) {
    setenv("TVLTEST_QOR_IDENT", "db1;app~user", 1);
    const int id = start_keyed(TABLE_CISAM);
    ASSERT_GT(id, 0);
    Bytes body(300);
    body[0] = 23;
    const int n = reqstr(reinterpret_cast<char*>(body.data()) + 1, 290, "ROOT");
    body.resize(static_cast<size_t>(n) + 1);
    ASSERT_EQ(ask(id, TABLE_CISAM, 0, body), 0) << Errmes;
    char text[ACK_TEXT_SIZE] = {};
    ASSERT_GE(rs_ack(id, text), 0);
    EXPECT_STREQ(text, "db1");
    ASSERT_GE(rs_ack(id, text), 0);
    EXPECT_STREQ(text, "app~user");
}

// A rewrite replaces the current record; lock and unlock answer for the table; a reset leaves no
// current record, so that a rewrite then finds none.
TEST_F(QorStand, ARewriteReplacesTheCurrentRecordUntilAReset) {
    const int id = start_keyed(TABLE_CISAM);
    ASSERT_GT(id, 0);
    Table t(id, TABLE_CISAM, "PARTS");
    ASSERT_EQ(t.write("AA", 1), 0) << Errmes;
    ASSERT_EQ(t.write("BB", 2), 0) << Errmes;
    std::string code;
    ASSERT_EQ(t.read(1, 5, char_key("AA"), &code), 0);
    EXPECT_EQ(ask(id, TABLE_CISAM, t.number, {5}), 0) << Errmes;
    EXPECT_EQ(t.rewrite("AA", 9), 0) << Errmes;
    EXPECT_EQ(ask(id, TABLE_CISAM, t.number, {6}), 0) << Errmes;
    // The highest quantity now belongs to AA, and there are still two records.
    ASSERT_EQ(t.read(2, 0, {}, &code), 0);
    EXPECT_EQ(code, "AA");
    EXPECT_EQ(t.count(), 2u);
    EXPECT_EQ(ask(id, TABLE_CISAM, t.number, {11}), 0) << Errmes;
    EXPECT_EQ(t.rewrite("AA", 5), 4);
    ASSERT_EQ(t.read(2, 0, {}, &code), 0);
    EXPECT_EQ(code, "AA");
}

// The SQL requests: an execution answers its row count, an analysis its canned list of values,
// and a forced status comes back with the server's text.
TEST_F(QorStand, TheSqlRequestsAnswerARowCountAndAList) {
    force("G13=-30@2", "syntax error");
    const int id = start_keyed(TABLE_CISAM);
    ASSERT_GT(id, 0);
    int32_t rows = -1;
    EXPECT_EQ(sqlexe(id, TABLE_CISAM, u"UPDATE T SET A = 1", &rows), 0) << Errmes;
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(sqlexe(id, TABLE_CISAM, u"UPDATE T SET A = (", &rows), -30);
    EXPECT_STREQ(Errmes, "syntax error");
    EXPECT_EQ(rows, 0);
    raz_err();
    const uint32_t group = tvg_get(nullptr, nullptr, 3, "sql analysis");
    uint16_t* values = nullptr;
    ASSERT_EQ(anasql(id, group, TABLE_CISAM, u"SELECT A FROM T", &values), 2) << Errmes;
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
    tvg_free(group);
    Requests sql;
    for (int code : qor_.requests())
        if (code == 13 || code == 16) sql.push_back(code);
    EXPECT_EQ(sql, (Requests{13, 13, 16}));
}

}  // namespace
