// Transactions, broadcasts, the server-wide requests to one server and the SQL logs, against the
// database table-server stand-in: frames sent are read back from its request log. Also the table
// layer's start-up (its system variables) and the table-server trace switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "comm/classes.h"
#include "comm/sysvar.h"
#include "foundation/log.h"
#include "server/fsq.h"
#include "support/case_name.h"
#include "support/trace_file.h"
#include "support/var_fixture.h"
#include "tables/filini.h"
#include "tables/filouv.h"
#include "tables/filsel.h"
#include "tables/qorfix.h"
#include "tables/qorlog.h"
#include "tables/srvreq.h"
#include "tables/srvtrace.h"
#include "tables/tabsession.h"

namespace {

using namespace qorfix;

class Broadcasts : public QorStand {
protected:
    void SetUp() override {
        QorStand::SetUp();
        Traflg = 0;
        Logdir[0] = 0;
        Vtvlusr[0] = 0;
    }
    void TearDown() override {
        tvl::log::close();
        QorStand::TearDown();
    }
    // The request codes logged for servers of one table type (the first byte of each body).
    Requests sent_to(int type) const {
        Requests out;
        for (const tvltest::QorFrame& f : qor_.frames())
            if (!f.body.empty() && f.body[0] == type) out.push_back(f.request());
        return out;
    }
    // The string field after type and code of the last frame of request `code`.
    std::string last_text(int code) const {
        std::string text = "(none)";
        for (const tvltest::QorFrame& f : qor_.frames())
            if (f.request() == code && f.body.size() >= 6) text.assign(f.body.begin() + 6, f.body.end());
        return text;
    }
};

TEST_F(Broadcasts, ACommitOrRollbackWithoutTransactionSendsNothing) {
    ASSERT_GT(start(TABLE_CISAM), 0);
    EXPECT_EQ(tra_com(), -48);
    EXPECT_NE(std::string(Errmes).find("tra_com"), std::string::npos) << Errmes;
    raz_err();
    EXPECT_EQ(tra_rol(), -48);
    EXPECT_NE(std::string(Errmes).find("tra_rol"), std::string::npos) << Errmes;
    EXPECT_EQ(qor_.requests(), (Requests{1}));
    EXPECT_EQ(any_trans(), 0);
}

TEST_F(Broadcasts, ASecondBeginIsRefusedAndTheTransactionStays) {
    ASSERT_GT(start(TABLE_CISAM), 0);
    EXPECT_EQ(tra_beg(), 0) << Errmes;
    EXPECT_EQ(any_trans(), 1);
    EXPECT_EQ(tra_beg(), -49);
    EXPECT_NE(std::string(Errmes).find("tra_beg"), std::string::npos) << Errmes;
    EXPECT_EQ(Traflg, 1);
    raz_err();
    EXPECT_EQ(tra_rol(), 0) << Errmes;
    EXPECT_EQ(Traflg, 0);
    EXPECT_EQ(qor_.requests(), (Requests{1, 3, 5}));
}

struct EndCase {
    const char* name;
    const char* force;  // TVLTEST_QOR_FORCE
    bool commit;
    int result;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TransactionEnds : public Broadcasts, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TransactionEnds, EndTheTransactionWhateverTheOutcome) {
    const EndCase& c = GetParam();
    setenv("TVLTEST_QOR_FORCE", c.force, 1);
    setenv("TVLTEST_QOR_ERRTEXT", "commit refused", 1);
    ASSERT_GT(start(TABLE_CISAM), 0);
    ASSERT_EQ(tra_beg(), 0) << Errmes;
    EXPECT_EQ(c.commit ? tra_com() : tra_rol(), c.result);
    EXPECT_EQ(Traflg, 0);
    if (c.result < 0) {
        EXPECT_STREQ(Errmes, "commit refused");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Transactions, TransactionEnds,
    ::testing::Values(EndCase{"AFailingCommit", "G4=-30", true, -30},
                      EndCase{"AFailingRollback", "G5=-30", false, -30},
                      EndCase{"APositiveCommitStatusCountsAsZero", "G4=2", true, 0},
                      EndCase{"APositiveRollbackStatusCountsAsZero", "G5=1", false, 0}),
    tvltest::case_name);

// The second server refuses the begin: the first, which had begun, is rolled back at once, no
// transaction is open, and a commit or rollback afterwards sends nothing.
TEST_F(Broadcasts, ARefusedBeginRollsBackTheServersThatBegan) {
    ASSERT_GT(start(TABLE_OSS), 0);
    setenv("TVLTEST_QOR_FORCE", "G3=-30", 1);
    setenv("TVLTEST_QOR_ERRTEXT", "begin refused", 1);
    ASSERT_GT(start(TABLE_ORA), 0);
    EXPECT_EQ(tra_beg(), -30);
    EXPECT_STREQ(Errmes, "begin refused");
    EXPECT_EQ(Traflg, 0);
    raz_err();
    EXPECT_EQ(tra_rol(), -48);
    EXPECT_EQ(sent_to(TABLE_OSS), (Requests{1, 3, 5}));
    EXPECT_EQ(sent_to(TABLE_ORA), (Requests{1, 3, 10}));
}

// A channel that exists but was never initialised is skipped by begin, commit and rollback, and
// asked by every other broadcast.
TEST_F(Broadcasts, TransactionsSkipUninitialisedServersOtherRequestsAskThem) {
    ASSERT_GT(start(TABLE_CISAM), 0);
    const int second = start(TABLE_ORA);
    ASSERT_GT(second, 0);
    Com[second]->com_init = 0;
    ASSERT_EQ(tra_beg(), 0) << Errmes;
    ASSERT_EQ(tra_com(), 0) << Errmes;
    ASSERT_EQ(freeprc(), 0) << Errmes;
    EXPECT_EQ(sent_to(TABLE_CISAM), (Requests{1, 3, 4, 11}));
    EXPECT_EQ(sent_to(TABLE_ORA), (Requests{1, 11}));
}

// A channel whose service is no table server's (file servers, web services, directories, type
// 14) is never asked.
TEST_F(Broadcasts, ChannelsOfOtherServicesAreSkipped) {
    const int id = start(TABLE_CISAM);
    ASSERT_GT(id, 0);
    const unsigned char service = Com[id]->com_abv.b[0];
    for (unsigned char other : {6, 11, 13, 14}) {
        Com[id]->com_abv.b[0] = other;
        EXPECT_EQ(freeprc(), 0) << static_cast<int>(other);
    }
    Com[id]->com_abv.b[0] = service;
    EXPECT_EQ(qor_.requests(), (Requests{1}));
}

TEST_F(Broadcasts, CloseTransactionEndsEveryServerAndLeavesTheirRecords) {
    const int first = start(TABLE_CISAM);
    const int second = start(TABLE_ORA);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    const int pid = Srvpid[first];
    EXPECT_EQ(closeTransaction(), 0);
    EXPECT_EQ(sent_to(TABLE_CISAM), (Requests{1, 8}));
    EXPECT_EQ(sent_to(TABLE_ORA), (Requests{1, 8}));
    // Both were reaped, yet their pids and channel slots stay.
    EXPECT_LT(waitpid(pid, nullptr, WNOHANG), 0);
    EXPECT_EQ(Srvpid[first], pid);
    EXPECT_NE(Com[first], nullptr);
}

TEST_F(Broadcasts, TheFatalSettingIsSentOnlyAboveZero) {
    const int id = start(TABLE_CISAM);
    ASSERT_GT(id, 0);
    EXPECT_EQ(set_qorftl(id, TABLE_CISAM, 0), 0);
    EXPECT_EQ(qor_.requests(), (Requests{1}));
    EXPECT_EQ(set_qorftl(id, TABLE_CISAM, 7), 0) << Errmes;
    const auto frames = qor_.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].body, (Bytes{TABLE_CISAM, 20, 0, 0, 0, 7}));
}

// --- Session queries -----------------------------------------------------------------------------

struct IdentCase {
    const char* name;
    const char* version;  // the stand-in's; null: no marker, the channel at 6
    const char* ident;    // TVLTEST_QOR_IDENT
    Bytes body;           // the request sent after type, 0 for none
    const char* ident1;
    const char* ident2;
    const char* ident3;
};
void PrintTo(const IdentCase& c, std::ostream* os) { *os << c.name; }

class Idents : public Broadcasts, public ::testing::WithParamInterface<IdentCase> {};

TEST_P(Idents, TheIdentsOfTheSessionDatabase) {
    const IdentCase& c = GetParam();
    if (c.version != nullptr) {
        std::ofstream(root_.tmp() / "vproto") << "";
        setenv("TVLTEST_QOR_VERSION", c.version, 1);
    }
    setenv("TVLTEST_QOR_IDENT", c.ident, 1);
    const int id = start(TABLE_CISAM);
    ASSERT_GT(id, 0);
    char i1[ACK_TEXT_SIZE] = "x";
    char i2[ACK_TEXT_SIZE] = "x";
    char i3[ACK_TEXT_SIZE] = "x";
    EXPECT_EQ(db_get_ident(id, TABLE_CISAM, i1, i2, i3, "ROOT"), 0) << Errmes;
    EXPECT_STREQ(i1, c.ident1);
    EXPECT_STREQ(i2, c.ident2);
    EXPECT_STREQ(i3, c.ident3);
    Bytes last;
    for (const tvltest::QorFrame& f : qor_.frames())
        if (f.request() == 23) last.assign(f.body.begin() + 1, f.body.end());
    EXPECT_EQ(last, c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, Idents,
    ::testing::Values(
        IdentCase{"BelowThirteenNothingIsSent", nullptr, "db;a~b", {}, "", "", ""},
        IdentCase{"FifteenSendsNoText", "15", "db;a~b", {23}, "db", "a", "b"},
        IdentCase{"SixteenSendsTheText", "16", "db;a~b", {23, 0, 6, 0, 4, 'R', 'O', 'O', 'T'}, "db", "a", "b"},
        IdentCase{"WithoutTildeTheThirdIsEmpty", "20", "db;ab", {23, 0, 6, 0, 4, 'R', 'O', 'O', 'T'}, "db", "ab", ""}),
    tvltest::case_name);

TEST_F(Broadcasts, TheCountAndValidityQueriesReadTheirWord) {
    std::ofstream(root_.tmp() / "vproto") << "";
    const int id = start(TABLE_CISAM);
    ASSERT_GT(id, 0);
    EXPECT_EQ(db_nbruser(id, TABLE_CISAM, "a", "b"), 1) << Errmes;
    EXPECT_EQ(db_is_valid(id, TABLE_CISAM, 5, "t"), 1) << Errmes;
    EXPECT_EQ(qor_.requests(), (Requests{22, 1, 25, 24}));
}

// --- SQL logs ------------------------------------------------------------------------------------

TEST_F(Broadcasts, LogsAreAskedForOnlyWhileTheTimingTraceIsOn) {
    std::ofstream(root_.tmp() / "vproto") << "";
    const int id = start(TABLE_CISAM);
    ASSERT_GT(id, 0);
    EXPECT_EQ(log_open_qor(id, TABLE_CISAM), 0);
    EXPECT_EQ(log_open_qor_all(), 0);
    EXPECT_EQ(log_open_ex(0, TABLE_CISAM), 0);
    EXPECT_EQ(qor_.requests(), (Requests{22, 1}));
}

TEST_F(Broadcasts, NewServersGetTheUserAndFolderOldOnesTmp) {
    tvltest::trace_into(root_.tmp() / "log.tra", tvl::log::TIMING);
    std::ofstream(root_.tmp() / "vproto") << "";
    setenv("TVLTEST_QOR_VERSION", "11", 1);
    const int old_server = start(TABLE_CISAM);
    setenv("TVLTEST_QOR_VERSION", "12", 1);
    const int new_server = start(TABLE_ORA);
    ASSERT_GT(old_server, 0);
    ASSERT_GT(new_server, 0);
    Vtvlusr[0] = u'b';
    Vtvlusr[1] = u'o';
    Vtvlusr[2] = u'b';
    Vtvlusr[3] = 0;
    EXPECT_EQ(set_qor_logdir("sqllogs"), 0);
    EXPECT_EQ(log_open_qor(new_server, TABLE_ORA), 0);
    EXPECT_EQ(log_open_qor(old_server, TABLE_CISAM), 0);
    EXPECT_EQ(log_open_qor_all(), 0);
    EXPECT_EQ(close_fil_log(), 0);
    EXPECT_EQ(set_qor_logdir(""), 0);
    EXPECT_STREQ(Logdir, "");
    EXPECT_EQ(log_open_ex(new_server, TABLE_ORA), 0);
    Vtvlusr[0] = 0;
    set_qor_logdir("d");
    EXPECT_EQ(log_open_ex(new_server, TABLE_ORA), 0);
    // The log requests get no reply: a request that does makes sure the servers read them all.
    ASSERT_EQ(ask(old_server, TABLE_CISAM, 0, {11}), 0);
    ASSERT_EQ(ask(new_server, TABLE_ORA, 0, {11}), 0);

    // Each server's log requests in order: the start's own (step 9), the single one, the
    // broadcast (the older name to the older server), the close, then log_open_ex twice.
    std::vector<std::string> old_names;
    std::vector<std::string> new_names;
    for (const tvltest::QorFrame& f : qor_.frames())
        if (f.request() == 14)
            (f.body[0] == TABLE_CISAM ? old_names : new_names)
                .push_back(std::string(f.body.begin() + 6, f.body.end()));
    EXPECT_EQ(old_names, (std::vector<std::string>{"!tmp", "!tmp", "!tmp", ""}));
    EXPECT_EQ(new_names,
              (std::vector<std::string>{"", "bob#sqllogs", "bob#sqllogs", "", "bob#", "d"}));
}

TEST_F(Broadcasts, TheServerWideStartOpensTheLogBeforeTheInit) {
    tvltest::trace_into(root_.tmp() / "log.tra", tvl::log::TIMING);
    std::ofstream(root_.tmp() / "vproto") << "";
    set_qor_logdir("dir");
    ASSERT_GT(start(TABLE_CISAM), 0);
    EXPECT_EQ(qor_.requests(), (Requests{22, 14, 1}));
    EXPECT_EQ(last_text(14), "dir");
}

// The system class as the table layer's start-up leaves it.
class TableStartUp : public tvltest::Variables {
protected:
    void SetUp() override {
        Variables::SetUp();
        int v = 0;
        int s = 0;
        ASSERT_EQ(ini_var(&v, &s), 0) << Errmes;
        std::fill(std::begin(Whan), std::end(Whan), nullptr);
        Traflg = 0;
        Vlockwait = 0;
        M_isam = 25;
        unsetenv("TVLHSD");
        sethtqor(nullptr);
    }
    void TearDown() override {
        Traflg = 0;
        Vlockwait = 0;
        std::fill(std::begin(Vfilenume), std::end(Vfilenume), 0);
        unsetenv("TVLHSD");
        sethtqor(nullptr);
        raz_err();
    }
};

// A system variable written (or only read) after the start-up: the write's status and the
// element read afterwards.
struct StartUpCase {
    const char* name;
    int code;
    tvltest::Indexes at;
    bool write;
    int64_t value;
    int rc;
    std::string read;
};
void PrintTo(const StartUpCase& c, std::ostream* os) { *os << c.name; }

class StartUpVariables : public TableStartUp, public ::testing::WithParamInterface<StartUpCase> {};

TEST_P(StartUpVariables, ShowTheTableLayersState) {
    const StartUpCase& c = GetParam();
    Traflg = 1;
    Vfilenume[5] = 2049;
    ASSERT_EQ(ini_fil(), 0) << Errmes;
    varan* v = sysvar(c.code);
    ASSERT_NE(v, nullptr);
    if (c.write) {
        EXPECT_EQ(tvltest::put(v, c.at, c.value), c.rc) << Errmes;
    }
    EXPECT_EQ(tvltest::read(v, c.at), c.read);
}

INSTANTIATE_TEST_SUITE_P(
    TableStartUp, StartUpVariables,
    ::testing::Values(
        // tvllog shows the open transaction and cannot be written.
        StartUpCase{"tvllog", 30, {}, false, 0, 0, "1"},
        StartUpCase{"tvllog_read_only", 30, {}, true, 0, -62, "1"},
        // lockwait is the wait count Readlock uses.
        StartUpCase{"lockwait", 16, {}, true, 7, 0, "7"},
        // filenume has one element per slot over the slots' table numbers.
        StartUpCase{"filenume", 2, {5}, false, 0, 0, "2049"},
        StartUpCase{"filenume_last_slot", 2, {1023}, false, 0, 0, "0"},
        StartUpCase{"filenume_past_the_slots", 2, {1024}, false, 0, 0, "error 8"},
        StartUpCase{"tairec_of_a_free_slot", 6, {1023}, false, 0, 0, "0"},
        // tvlmto is the slot limit.
        StartUpCase{"tvlmto", 40, {}, false, 0, 0, "25"},
        StartUpCase{"tvlmto_written", 40, {}, true, 40, 0, "40"}),
    tvltest::case_name);

TEST_F(TableStartUp, FillsTheWhereAnalysisAndTakesTheSqlHostFromTheEnvironment) {
    setenv("TVLHSD", "sqlhost", 1);
    ASSERT_EQ(ini_fil(), 0) << Errmes;
    ASSERT_NE(Hstqor, nullptr);
    EXPECT_STREQ(Hstqor, "sqlhost");
    EXPECT_NE(Whan[335], nullptr);
    EXPECT_EQ(Vlockwait, 0);
    for (int code : {1, 3})
        EXPECT_EQ(sysvar(code)->dim, MAXFILE) << code;
}

TEST_F(TableStartUp, WithoutTvlhsdThereIsNoDefaultSqlHost) {
    sethtqor("left over");
    ASSERT_EQ(ini_fil(), 0) << Errmes;
    EXPECT_EQ(Hstqor, nullptr);
}

TEST(TableServerTrace, ATextSwitchesItOnNoneOffAndThePositionIsEmptied) {
    for (const char* text : {"on", "", static_cast<const char*>(nullptr)}) {
        std::snprintf(Srvtrs, sizeof Srvtrs, "%s", "prog(12)");
        const int expected = text != nullptr ? 1 : 0;
        EXPECT_EQ(settrs(text), expected) << (text != nullptr ? text : "(none)");
        EXPECT_EQ(Tvltrs, expected);
        EXPECT_STREQ(Srvtrs, "");
    }
    Tvltrs = 0;
}

}  // namespace
