// Database sessions recorded by the engine when it starts a table server: the four
// session-manager tables of folder DEMO on the database table-server stand-in (descriptions by
// the fixture writer), the identifiers the stand-in's session answers (TVLTEST_QOR_IDENT), and
// the stale rows of an earlier session with the same identifiers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/hostslot.h"
#include "comm/socket.h"
#include "folderfix.h"
#include "support/case_name.h"
#include "support/trace_file.h"
#include "comm/sysvar.h"
#include "eval/calc.h"
#include "foundation/memgroup.h"
#include "tables/filsel.h"
#include "tables/foldermap.h"
#include "tables/srvstart.h"
#include "tables/tabsysvar.h"
#include "tables/zqsm.h"

namespace {

namespace fs = std::filesystem;

using namespace folderfix::session_tables;

class Sessions : public folderfix::FolderTables {
protected:
    void SetUp() override {
        FolderTables::SetUp();
        describe("ASYSSMINTERN", INTERN);
        describe("ASYSSMDBASSO", dbasso(true));
        describe("ASYSSMPROCES", PROCES);
        describe("ASYSSMEXTERN", EXTERN_ROWS);
        setenv("TVLTEST_QOR_IDENT", "db-one;db-two~db-three", 1);
        std::fill(std::begin(Smmidp), std::end(Smmidp), 0);
        trace_ = tvltest::trace_into(root_.tmp() / "zqsm.tra", tvl::log::SESSION);
        raz_err();
    }
    void TearDown() override {
        IamTovrel = 0;
        FolderTables::TearDown();
        tvl::log::close();
    }
    std::string trace() const { return tvltest::trace_text(trace_); }
    fs::path trace_;
    // Starts the database server of DEMO as the engine does: its session gets recorded.
    int start_engine_server() {
        IamTovrel = 1;
        const int id = serverStart(2, "", nullptr, "DEMO");
        EXPECT_GT(id, 0) << Errmes;
        return id;
    }
    // Records the session of the server the seeding started, as its start does in the engine,
    // for a database host.
    void record_session(const char* dbhost = "") {
        const int id = serverStart(2, "", nullptr, "DEMO");
        ASSERT_GT(id, 0) << Errmes;
        IamTovrel = 1;
        ASSERT_EQ(zqsm_create_session(dbhost, "DEMO", id, 2), 0) << Errmes;
    }
};

TEST_F(Sessions, AMainSessionIsRecordedAndBecomesThisProcesssNumber) {
    const int id = start_engine_server();
    EXPECT_EQ(Errtvl, 0) << Errmes;
    const int number = tvluid(1);
    ASSERT_GT(number, 0);
    EXPECT_EQ(tvluid(2), number);
    EXPECT_EQ(zqsm_get_idp(id), 1);
    EXPECT_EQ(rows("ASYSSMINTERN", {"SESSIONID", "FOLD", "NATURE", "CREUSR", "UPDUSR"}),
              std::to_string(number) + "|DEMO|1|ADMIN|ADMIN\n");
    EXPECT_EQ(rows("ASYSSMDBASSO", {"SESSIONID", "DBIDENT1", "DBIDENT2", "DBIDENT3"}),
              std::to_string(number) + "|db-one|db-two|db-three\n");
    EXPECT_EQ(any_trans(), 0);
}

// Channel ids run from 1 to 50: a server on either end gets its session-manager entry, and reports
// it. The channels below the one wanted are held by kept records of their own.
class SessionChannels : public Sessions, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override {
        for (size_t i = 0; i < held_.size(); ++i) {
            Com[i + 1] = nullptr;
            tvg_unkeep(held_[i]);
            tvg_free(held_[i]);
        }
        Sessions::TearDown();
    }
    std::vector<uint32_t> held_;
};

TEST_P(SessionChannels, GetTheirEntry) {
    const int wanted = GetParam();
    for (int id = 1; id < wanted; ++id) {
        const uint32_t group = tvg_get(nullptr, nullptr, 0, "held channel");
        ASSERT_NE(group, 0u);
        tvg_keep(group);
        held_.push_back(group);
        s_abv key{};
        std::memset(key.b, 0x40 + id, sizeof key.b);
        ASSERT_GE(i_tcom(id, &key, group, COM_MEMORY, -1, -1, -1, -1, 14, nullptr), 0) << Errmes;
    }
    const int id = start_engine_server();
    ASSERT_EQ(id, wanted);
    EXPECT_EQ(zqsm_get_idp(id), 1);
    EXPECT_EQ(Smmidp[id], 1);
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionChannels, ::testing::Values(1, COM_IDS),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("first") : std::string("last");
                         });

// An earlier session with the same database identifiers goes, with every row of its number, in
// the process, extern and intern tables; another session's rows stay.
TEST_F(Sessions, AStaleSessionWithTheSameIdentifiersIsRemovedFirst) {
    seed("ASYSSMDBASSO", {{"SESSIONID", "#77"}, {"DBIDENT1", "db-one"}, {"DBIDENT3", "db-three"}});
    seed("ASYSSMDBASSO", {{"SESSIONID", "#78"}, {"DBIDENT1", "db-one"}, {"DBIDENT3", "other"}});
    for (const char* session : {"#77", "#78"}) {
        seed("ASYSSMINTERN", {{"SESSIONID", session}});
        seed("ASYSSMPROCES", {{"PROCESSID", session == std::string("#77") ? "#1" : "#2"}, {"SESSIONID", session}});
        seed("ASYSSMEXTERN", {{"PROCESSID", session == std::string("#77") ? "#1" : "#2"}, {"SESSIONID", session}});
    }
    record_session();
    const std::string number = std::to_string(tvluid(1));
    // The new number is the table's first unique id, below the seeded ones.
    EXPECT_EQ(rows("ASYSSMDBASSO", {"SESSIONID", "DBIDENT3"}), number + "|db-three\n78|other\n");
    EXPECT_EQ(rows("ASYSSMPROCES", {"SESSIONID"}), "78\n");
    EXPECT_EQ(rows("ASYSSMEXTERN", {"SESSIONID"}), "78\n");
    EXPECT_EQ(rows("ASYSSMINTERN", {"SESSIONID"}), number + "\n78\n");
}

// The session matched on both identifiers may lie behind one that matches on DBIDENT1 alone.
TEST_F(Sessions, TheStaleSessionIsFoundBehindAnotherOne) {
    seed("ASYSSMDBASSO", {{"SESSIONID", "#76"}, {"DBIDENT1", "db-one"}, {"DBIDENT3", "other"}});
    seed("ASYSSMDBASSO", {{"SESSIONID", "#77"}, {"DBIDENT1", "db-one"}, {"DBIDENT3", "db-three"}});
    seed("ASYSSMPROCES", {{"PROCESSID", "#1"}, {"SESSIONID", "#76"}});
    seed("ASYSSMPROCES", {{"PROCESSID", "#2"}, {"SESSIONID", "#77"}});
    record_session();
    const std::string number = std::to_string(tvluid(1));
    EXPECT_EQ(rows("ASYSSMDBASSO", {"SESSIONID", "DBIDENT3"}), number + "|db-three\n76|other\n");
    EXPECT_EQ(rows("ASYSSMPROCES", {"SESSIONID"}), "76\n");
    EXPECT_EQ(Errtvl, 0) << Errmes;
}

// Without DBIDENT3 the sessions are written and matched on DBIDENT1 alone, and no error stays.
TEST_F(Sessions, WithoutDbident3SessionsMatchOnTheFirstIdentifier) {
    describe("ASYSSMDBASSO", dbasso(false));
    seed("ASYSSMDBASSO", {{"SESSIONID", "#77"}, {"DBIDENT1", "db-one"}});
    record_session();
    EXPECT_EQ(Errtvl, 0) << Errmes;
    EXPECT_EQ(rows("ASYSSMDBASSO", {"SESSIONID", "DBIDENT1"}),
              std::to_string(tvluid(1)) + "|db-one\n");
}

// The session row's later updates: login, peer, type and process value, or the value alone.
TEST_F(Sessions, LaterUpdatesRewriteTheSessionRow) {
    start_engine_server();
    const int number = tvluid(1);
    ASSERT_GT(number, 0);
    ASSERT_EQ(zqsm_set_login_peer_type_pcs(u"alice", "web", 7, 3), 0) << Errmes;
    const std::string row = std::to_string(number) + "|alice|web|7|";
    EXPECT_EQ(rows("ASYSSMINTERN", {"SESSIONID", "ALOGIN", "PEER", "SESSIONTYPE", "PROCESSTVL"}),
              row + "3\n");
    ASSERT_EQ(zqsm_set_pcs(9), 0) << Errmes;
    EXPECT_EQ(rows("ASYSSMINTERN", {"SESSIONID", "ALOGIN", "PEER", "SESSIONTYPE", "PROCESSTVL"}),
              row + "9\n");
    EXPECT_EQ(any_trans(), 0);
}

// Deleting a process removes its process and extern rows, gives the channel's entry back and
// never fails; outside the engine it touches nothing.
TEST_F(Sessions, DeletingAProcessRemovesItsRows) {
    for (const char* pid : {"#11", "#12"}) {
        seed("ASYSSMPROCES", {{"PROCESSID", pid}, {"SESSIONID", "#5"}});
        seed("ASYSSMEXTERN", {{"PROCESSID", pid}, {"SESSIONID", "#5"}});
    }
    Smmidp[3] = 42;
    int channel = 3;
    EXPECT_EQ(zqsm_del_process("", 11, &channel), 0);
    EXPECT_EQ(channel, 0) << "outside the engine";
    EXPECT_EQ(rows("ASYSSMPROCES", {"PROCESSID"}), "11\n12\n");
    IamTovrel = 1;
    channel = 3;
    EXPECT_EQ(zqsm_del_process("", 11, &channel), 0);
    EXPECT_EQ(channel, 42);
    EXPECT_EQ(rows("ASYSSMPROCES", {"PROCESSID"}), "12\n");
    EXPECT_EQ(rows("ASYSSMEXTERN", {"PROCESSID"}), "12\n");
    EXPECT_EQ(zqsm_del_process("", 99, nullptr), 0);
    fs::remove(root_.path() / "DEMO" / "FIL" / "ASYSSMEXTERN.fde");
    tvltest::empty_fde_cache();
    EXPECT_EQ(zqsm_del_process("", 12, nullptr), 0);
    EXPECT_EQ(Errtvl, 0) << Errmes;
    IamTovrel = 0;
    EXPECT_EQ(rows("ASYSSMPROCES", {"PROCESSID"}), "");
}

// Without the process table the deletion does nothing, and the channel's entry still comes back
// for the caller to free.
TEST_F(Sessions, WithoutTheProcessTableTheChannelsEntryStillComesBack) {
    fs::remove(root_.path() / "DEMO" / "FIL" / "ASYSSMPROCES.fde");
    tvltest::empty_fde_cache();
    Smmidp[3] = 42;
    IamTovrel = 1;
    int channel = 3;
    EXPECT_EQ(zqsm_del_process("", 11, &channel), 0);
    EXPECT_EQ(channel, 42);
    EXPECT_EQ(Errtvl, 0) << Errmes;
}

// The process ids of the rows a read of the open table passes, in its first key's order.
std::string selected_processes(int slot) {
    std::string out;
    for (int st = op_for(slot, FIRST_KEY, 0, 0, 0, nullptr, nullptr, 0, 0, 0); st >= 0 && st <= 2;
         st = rd_enr(slot, FIRST_KEY, 0, 0, 0, MODE_CURSOR_NEXT, nullptr, 0, 0, 0)) {
        int id = 0;
        EXPECT_EQ(row_get_integer(slot, "PROCESSID", &id), 0);
        out += std::to_string(id) + "\n";
    }
    raz_err();
    return out;
}

// The rows of two sessions, interleaved on the first key.
class SessionRows : public Sessions {
protected:
    void SetUp() override {
        Sessions::SetUp();
        for (const auto& [pid, session] : {std::pair{"#1", "#5"}, {"#2", "#6"}, {"#3", "#5"}, {"#4", "#7"}})
            seed("ASYSSMPROCES", {{"PROCESSID", pid}, {"SESSIONID", session}});
    }
};

// The selection is the server's: reads pass only the session's rows until it is dropped.
TEST_F(SessionRows, ASelectionOnTheSessionPassesItsRowsOnly) {
    const int slot = ficouv("ASYSSMPROCES", "SM2_", FOLDER_TABLE_LEVEL);
    ASSERT_GT(slot, 0) << Errmes;
    scratch_program work("test");
    ASSERT_NE(work.program, nullptr);
    s_cdf* d = nullptr;
    const int selection = createWhere(slot, work.program, &d, "SESSIONID", 5);
    ASSERT_GT(selection, 0) << Errmes;
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(selected_processes(slot), "1\n3\n");
    ASSERT_EQ(razsel(slot, selection), 0) << Errmes;
    EXPECT_EQ(selected_processes(slot), "1\n2\n3\n4\n");
    // A session without rows passes none.
    const int none = createWhere(slot, work.program, &d, "SESSIONID", 9);
    ASSERT_GT(none, 0) << Errmes;
    EXPECT_EQ(selected_processes(slot), "");
    EXPECT_EQ(razsel(slot, none), 0) << Errmes;
}

TEST_F(SessionRows, ASelectionOnAMissingColumnIsError6) {
    const int slot = ficouv("ASYSSMPROCES", "SM2_", FOLDER_TABLE_LEVEL);
    ASSERT_GT(slot, 0) << Errmes;
    scratch_program work("test");
    s_cdf* d = nullptr;
    EXPECT_EQ(createWhere(slot, work.program, &d, "SESSION", 5), -6);
    EXPECT_NE(std::string(Errmes).find("SESSION"), std::string::npos) << Errmes;
    raz_err();
    EXPECT_LT(createWhere(slot, nullptr, &d, "SESSIONID", 5), 0) << "no work program";
    raz_err();
    EXPECT_EQ(selected_processes(slot), "1\n2\n3\n4\n");
}

// Every row of the session goes, wherever it lies on the first key; the table stays open and
// unrestricted for its next user.
TEST_F(SessionRows, DroppingASessionDeletesEachOfItsRows) {
    IamTovrel = 1;
    EXPECT_EQ(zqsm_drop_on_sid(5, "ASYSSMPROCES", "SM2_"), 0) << Errmes;
    EXPECT_EQ(rows("ASYSSMPROCES", {"PROCESSID", "SESSIONID"}), "2|6\n4|7\n");
    const int slot = ficouv("ASYSSMPROCES", "SM2_", FOLDER_TABLE_LEVEL);
    ASSERT_GT(slot, 0) << Errmes;
    EXPECT_EQ(selected_processes(slot), "2\n4\n");
    EXPECT_EQ(zqsm_drop_on_sid(8, "ASYSSMPROCES", "SM2_"), 0) << "no rows is no failure";
    EXPECT_EQ(rows("ASYSSMPROCES", {"PROCESSID"}), "2\n4\n");
    EXPECT_LT(zqsm_drop_on_sid(5, "ASYSSMNOTHERE", "SM2_"), 0);
    raz_err();
}

// Only the engine deletes rows: another process is answered 0 and the rows stay.
TEST_F(SessionRows, OutsideTheEngineDroppingASessionDoesNothing) {
    IamTovrel = 0;
    EXPECT_EQ(zqsm_drop_on_sid(5, "ASYSSMPROCES", "SM2_"), 0) << Errmes;
    EXPECT_EQ(zqsm_drop_on_sid(5, "ASYSSMNOTHERE", "SM2_"), 0) << Errmes;
    IamTovrel = 1;
    EXPECT_EQ(rows("ASYSSMPROCES", {"PROCESSID", "SESSIONID"}), "1|5\n2|6\n3|5\n4|7\n");
}

struct QuietCase {
    const char* name;
    bool engine;
    const char* missing;  // a table without description, or ""
    const char* ident;
    const char* warning;  // the trace line, or "" for none
};
void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class QuietSessions : public Sessions, public ::testing::WithParamInterface<QuietCase> {};

// Outside the engine, without the tables or without identifiers, the server starts and nothing
// is recorded; the trace says why.
TEST_P(QuietSessions, RecordNothing) {
    const QuietCase& c = GetParam();
    if (c.missing[0] != '\0') fs::remove(root_.path() / "DEMO" / "FIL" / (std::string(c.missing) + ".fde"));
    setenv("TVLTEST_QOR_IDENT", c.ident, 1);
    IamTovrel = c.engine ? 1 : 0;
    const int id = serverStart(2, "", nullptr, "DEMO");
    ASSERT_GT(id, 0) << Errmes;
    EXPECT_EQ(Errtvl, 0) << Errmes;
    EXPECT_EQ(tvluid(1), 0);
    EXPECT_EQ(zqsm_get_idp(id), 0);
    IamTovrel = 0;
    const std::string traced = trace();
    if (c.warning[0] != '\0') {
        EXPECT_NE(traced.find(std::string("<channel 2048>") + c.warning + "\n"), std::string::npos)
            << traced;
    } else {
        EXPECT_EQ(traced.find("Warning"), std::string::npos) << traced;
    }
    if (std::string(c.missing) != "ASYSSMINTERN") {
        EXPECT_EQ(rows("ASYSSMINTERN", {"SESSIONID"}), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuietSessions,
    ::testing::Values(QuietCase{"not_the_engine", false, "", "db-one;db-two", ""},
                      QuietCase{"no_intern_table", true, "ASYSSMINTERN", "db-one;db-two",
                                "Warning : No ASYSSMINTERN table"},
                      QuietCase{"no_dbasso_table", true, "ASYSSMDBASSO", "db-one;db-two",
                                "Warning : No ASYSSMDBASSO table"},
                      QuietCase{"no_identifiers", true, "", ";",
                                "Warning : Too lower protocol for SM on main session"}),
    tvltest::case_name);

struct HostCase {
    const char* name;
    const char* dbhost;
    const char* server;
    int port;  // 0: the listener's
};
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class DistantSessions : public Sessions, public ::testing::WithParamInterface<HostCase> {};

// A process that has its session already records a distant one in its extern table: the
// database host's name and port, or the listener's port without one. (Without database
// identifiers no distant intern row is written.)
TEST_P(DistantSessions, NameTheirServerAndPort) {
    const HostCase& c = GetParam();
    ASSERT_GT(folderfix::register_in(1), 0) << Errmes;
    setenv("TVLTEST_QOR_IDENT", ";", 1);
    record_session(c.dbhost);
    EXPECT_EQ(Errtvl, 0) << Errmes;
    const int port = c.port != 0 ? c.port : getasr();
    EXPECT_EQ(rows("ASYSSMEXTERN", {"SESSIONID", "ESESSIONID", "SERVER", "PORT"}),
              std::to_string(tvluid(1)) + "|0|" + c.server + "|" + std::to_string(port) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Hosts, DistantSessions,
                         ::testing::Values(HostCase{"with_port", "dbh:1500", "dbh", 1500},
                                           HostCase{"without_port", "dbh", "dbh", 0}),
                         tvltest::case_name);

// A distant session with database identifiers is recorded in the reference folder of the
// database host and folder (REF, named by DEMO's parameter file): an intern row of nature 2 and
// its dbasso row there under a new number of REF's intern table, this process's extern row
// pointing at that number, and a session-manager entry for it kept on the channel. Without the
// reference folder's tables nothing is recorded and the start still succeeds.
struct DistantIdsCase {
    const char* name;
    bool reference_tables;  // REF holds the intern and dbasso tables
};
void PrintTo(const DistantIdsCase& c, std::ostream* os) { *os << c.name; }

class DistantSessionsWithIds : public Sessions,
                               public ::testing::WithParamInterface<DistantIdsCase> {
protected:
    void SetUp() override {
        Sessions::SetUp();
        // The parameter file is compiled and run.
        Calculator = general_calculator();
        if (sysvar(TVLMOTHER) == nullptr) {
            ASSERT_EQ(st_sys(TVLMOTHER, Vnomap[1], TYP_CHAR, 13, 8, io_map), 0) << Errmes;
        }
        std::memset(VRefnomap, 0, sizeof VRefnomap);
        fs::create_directories(root_.path() / "REF" / "FIL");
        std::ofstream(root_.path() / "REF" / ".users") << "";
        std::ofstream(root_.path() / "DEMO" / "APL.ini") << "tvlmother(0) = \"REF\"\n";
    }
    void TearDown() override {
        std::memset(VRefnomap, 0, sizeof VRefnomap);
        std::fill(std::begin(Smmidp), std::end(Smmidp), 0);
        Sessions::TearDown();
    }
    void describe_ref(const std::string& name, const std::string& json) {
        ASSERT_TRUE(tvltest::write_fde(root_.path() / "REF" / "FIL" / (name + ".fde"), json)) << json;
    }
};

TEST_P(DistantSessionsWithIds, AreRecordedInTheReferenceFolder) {
    const DistantIdsCase& c = GetParam();
    if (c.reference_tables) {
        describe_ref("ASYSSMINTERN", INTERN);
        describe_ref("ASYSSMDBASSO", dbasso(true));
    }
    const int own = folderfix::register_in(1);
    ASSERT_GT(own, 0) << Errmes;
    const int id = serverStart(2, "", nullptr, "DEMO");
    ASSERT_GT(id, 0) << Errmes;
    IamTovrel = 1;
    ASSERT_EQ(zqsm_create_session("", "DEMO", id, 2), 0) << Errmes;
    EXPECT_EQ(Errtvl, 0) << Errmes;
    EXPECT_EQ(tvluid(1), own) << "this process's number is unchanged";
    EXPECT_EQ(any_trans(), 0);
    IamTovrel = 0;
    EXPECT_EQ(rows("ASYSSMINTERN", {"SESSIONID"}), "") << "nothing in the current folder";
    EXPECT_EQ(rows("ASYSSMDBASSO", {"SESSIONID"}), "");
    if (!c.reference_tables) {
        EXPECT_EQ(zqsm_get_idp(id), 0);
        EXPECT_EQ(rows("ASYSSMEXTERN", {"SESSIONID"}), "");
        EXPECT_NE(trace().find("<channel 2048>Warning : No ASYSSMINTERN table\n"), std::string::npos)
            << trace();
        return;
    }
    const std::string intern = rows("@REF.ASYSSMINTERN", {"SESSIONID", "FOLD", "NATURE", "REMOTE"});
    ASSERT_FALSE(intern.empty()) << trace();
    const int distant = std::stoi(intern);
    EXPECT_GT(distant, 0);
    const std::string number = std::to_string(distant);
    EXPECT_EQ(intern, number + "|DEMO|2|" + Cmhost[1] + "\n");
    EXPECT_EQ(rows("@REF.ASYSSMDBASSO", {"SESSIONID", "DBIDENT1", "DBIDENT2", "DBIDENT3"}),
              number + "|db-one|db-two|db-three\n");
    EXPECT_EQ(rows("ASYSSMEXTERN", {"PROCESSID", "SESSIONID", "ESESSIONID", "FOLD"}),
              std::to_string(get_prid(id)) + "|" + std::to_string(own) + "|" + number + "|DEMO\n");
    const int entry = zqsm_get_idp(id);
    ASSERT_GT(entry, 1) << "an entry of its own, not the main session's";
    EXPECT_EQ(tvluid(entry), distant);
}

INSTANTIATE_TEST_SUITE_P(Reference, DistantSessionsWithIds,
                         ::testing::Values(DistantIdsCase{"with_its_tables", true},
                                           DistantIdsCase{"without_its_tables", false}),
                         tvltest::case_name);

// --- Writers inside the caller's transaction -------------------------------------------

// Each writer run inside a transaction the caller opened: the transaction is still open after
// it, its rows are seen there, and the caller's rollback takes every change back (deletions
// too), so the writer committed nothing.
class Writers;
struct WriterCase {
    const char* name;
    void (*arrange)(Writers&);  // rows and tables before the transaction
    int (*write)(Writers&);     // the writer, inside the transaction
    const char* table;
    std::vector<const char*> columns;
    const char* inside;  // the table's rows before the rollback
    const char* after;   // and after it
};
void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

class Writers : public Sessions, public ::testing::WithParamInterface<WriterCase> {
public:
    using Sessions::seed;
    // Registers this process in registry 1 and seeds its session row.
    void own_session() {
        session = folderfix::register_in(1);
        ASSERT_GT(session, 0) << Errmes;
        seed("ASYSSMINTERN", {{"SESSIONID", "#" + std::to_string(session)}, {"ALOGIN", "old"},
                              {"PROCESSTVL", "#1"}});
    }
    int open(const char* table, const char* abbreviation) {
        const int slot = ficouv(table, abbreviation, FOLDER_TABLE_LEVEL);
        EXPECT_GT(slot, 0) << Errmes;
        return slot;
    }
    int session = 0;
    int server = 0;
};

TEST_P(Writers, LeaveTheCallersTransactionOpenAndCommitNothing) {
    const WriterCase& c = GetParam();
    c.arrange(*this);
    IamTovrel = 1;
    ASSERT_EQ(tra_beg(), 0) << Errmes;
    EXPECT_EQ(c.write(*this), 0) << Errmes;
    EXPECT_EQ(any_trans(), 1);
    EXPECT_EQ(rows(c.table, c.columns), c.inside);
    ASSERT_EQ(tra_rol(), 0) << Errmes;
    IamTovrel = 0;
    EXPECT_EQ(rows(c.table, c.columns), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Transactions, Writers,
    ::testing::Values(
        // The stale session with the same identifiers is deleted inside the transaction too.
        WriterCase{"write_internal",
                   [](Writers& w) {
                       w.seed("ASYSSMDBASSO", {{"SESSIONID", "#77"}, {"DBIDENT1", "db-one"},
                                               {"DBIDENT3", "db-three"}});
                   },
                   [](Writers& w) {
                       return zqsm_write_internal(w.open("ASYSSMINTERN", "SMI0_"),
                                                  w.open("ASYSSMDBASSO", "SMI3_"), 700, 1, nullptr,
                                                  "db-one", "db-two", "db-three", 1);
                   },
                   "ASYSSMDBASSO", {"SESSIONID", "DBIDENT2"}, "700|db-two\n", "77|\n"},
        WriterCase{"write_external", [](Writers& w) { w.open("ASYSSMEXTERN", "_SME1"); },
                   [](Writers& w) {
                       return zqsm_write_external(w.open("ASYSSMEXTERN", "_SME1"), 9, 700, "DEMO",
                                                  "dbh", 1500);
                   },
                   "ASYSSMEXTERN", {"PROCESSID", "ESESSIONID", "SERVER", "PORT"},
                   "9|700|dbh|1500\n", ""},
        WriterCase{"create_session",
                   [](Writers& w) {
                       w.server = serverStart(2, "", nullptr, "DEMO");
                       ASSERT_GT(w.server, 0) << Errmes;
                   },
                   [](Writers& w) { return zqsm_create_session("", "DEMO", w.server, 2); },
                   "ASYSSMDBASSO", {"DBIDENT1"}, "db-one\n", ""},
        WriterCase{"del_process",
                   [](Writers& w) {
                       w.seed("ASYSSMPROCES", {{"PROCESSID", "#11"}, {"SESSIONID", "#5"}});
                       w.seed("ASYSSMEXTERN", {{"PROCESSID", "#11"}, {"SESSIONID", "#5"}});
                   },
                   [](Writers&) { return zqsm_del_process("", 11, nullptr); }, "ASYSSMPROCES",
                   {"PROCESSID"}, "", "11\n"},
        WriterCase{"set_pcs", [](Writers& w) { w.own_session(); },
                   [](Writers&) { return zqsm_set_pcs(9); }, "ASYSSMINTERN",
                   {"ALOGIN", "PROCESSTVL"}, "old|9\n", "old|1\n"},
        WriterCase{"set_login_peer_type_pcs", [](Writers& w) { w.own_session(); },
                   [](Writers&) { return zqsm_set_login_peer_type_pcs(u"alice", "web", 7, 3); },
                   "ASYSSMINTERN", {"ALOGIN", "PROCESSTVL"}, "alice|3\n", "old|1\n"}),
    tvltest::case_name);

// A writer that opens its own transaction and then fails rolls it back: with the second row's
// write refused, neither the first row nor the deletion of the stale session stays.
TEST_F(Writers, AFailingWriteInItsOwnTransactionIsRolledBack) {
    // The stand-in reads its forced statuses when it starts: the seed's write is the first,
    // the internal row the second, the identifiers' row the third.
    setenv("TVLTEST_QOR_FORCE", "T2=-60@3", 1);
    seed("ASYSSMDBASSO", {{"SESSIONID", "#77"}, {"DBIDENT1", "db-one"}, {"DBIDENT3", "db-three"}});
    IamTovrel = 1;
    EXPECT_EQ(zqsm_write_internal(open("ASYSSMINTERN", "SMI0_"), open("ASYSSMDBASSO", "SMI3_"), 700, 1,
                                  nullptr, "db-one", "db-two", "db-three", 1),
              -60);
    raz_err();
    EXPECT_EQ(any_trans(), 0);
    IamTovrel = 0;
    unsetenv("TVLTEST_QOR_FORCE");
    EXPECT_EQ(rows("ASYSSMINTERN", {"SESSIONID"}), "");
    EXPECT_EQ(rows("ASYSSMDBASSO", {"SESSIONID", "DBIDENT1"}), "77|db-one\n");
}

// --- Servers dropped at their start under the session manager ----------------------------

struct DropCase {
    const char* name;
    bool distant;  // the channel id carries a distant session's entry, else the main session's
};
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class DroppedServers : public Sessions, public ::testing::WithParamInterface<DropCase> {
protected:
    void TearDown() override {
        unsetenv("TVLTEST_QOR_FORCE");
        std::fill(std::begin(Smmidp), std::end(Smmidp), 0);
        Sessions::TearDown();
    }
};

// A server whose start is refused takes its process row and the extern rows of its number with
// it, the number being its channel's process reference; other servers' rows stay. The
// session-manager entry left on the channel id goes with the channel, a distant session's entry
// freed, this process's main session (1) kept. (One database server at a time: the stand-ins
// share one database, where two transactions would wait for each other.)
TEST_P(DroppedServers, TakeTheirRowsAndTheirChannelsEntryWithThem) {
    const DropCase& c = GetParam();
    start_engine_server();
    const int number = tvluid(1);
    ASSERT_GT(number, 0);
    ASSERT_NE(zqsm_get_mode(1), 0);
    seed("ASYSSMPROCES", {{"PROCESSID", "#50"}, {"SESSIONID", "#5"}});
    // The stand-in numbers a table's rows from 1: the dropped server's row is 1.
    for (const char* pid : {"#1", "#50"})
        seed("ASYSSMEXTERN", {{"PROCESSID", pid}, {"SESSIONID", "#5"}});

    const int entry = c.distant ? zqsm_new_tvluid(600) : 1;
    ASSERT_GT(entry, 0);
    for (int id = 1; id < COM_IDS; ++id)
        if (Com[id] == nullptr) Smmidp[id] = entry;
    const auto held = std::count(std::begin(Smmidp), std::end(Smmidp), entry);
    setenv("TVLTEST_QOR_FORCE", "G1=-30", 1);
    const int before = gtnbcom();
    EXPECT_EQ(serverStart(TABLE_CISAM, "", nullptr, "DEMO"), -30);
    unsetenv("TVLTEST_QOR_FORCE");
    raz_err();
    EXPECT_EQ(gtnbcom(), before);
    EXPECT_EQ(rows("ASYSSMPROCES", {"PROCESSID"}), "50\n");
    EXPECT_EQ(rows("ASYSSMEXTERN", {"PROCESSID"}), "50\n");
    EXPECT_EQ(std::count(std::begin(Smmidp), std::end(Smmidp), entry), held - 1)
        << "the dropped channel's entry is cleared";
    if (c.distant) {
        EXPECT_EQ(tvluid(entry), 0) << "the distant entry is freed";
    } else {
        EXPECT_EQ(tvluid(1), number);
        EXPECT_NE(zqsm_get_mode(1), 0);
    }
    EXPECT_EQ(any_trans(), 0);
    IamTovrel = 0;
}

INSTANTIATE_TEST_SUITE_P(Entries, DroppedServers,
                         ::testing::Values(DropCase{"distant_entry", true},
                                           DropCase{"main_session", false}),
                         tvltest::case_name);

// The process table's own server fails its start too: deleting its row reaches that server's
// channel while it is being dropped and starts no other, so the start ends with the failure and
// no server stays.
TEST_F(Sessions, WhenTheProcessTablesServerFailsItsStartTheStartEnds) {
    ASSERT_GT(folderfix::register_in(1), 0) << Errmes;
    IamTovrel = 1;
    Paf[1].smm = 1;
    setenv("TVLTEST_QOR_FORCE", "G1=-30", 1);
    const int before = gtnbcom();
    EXPECT_LT(serverStart(TABLE_CISAM, "", nullptr, "DEMO"), 0);
    unsetenv("TVLTEST_QOR_FORCE");
    raz_err();
    EXPECT_EQ(gtnbcom(), before);
    EXPECT_EQ(any_trans(), 0);
    IamTovrel = 0;
    Paf[1].smm = 0;
    EXPECT_EQ(rows("ASYSSMPROCES", {"PROCESSID"}), "");
}

}  // namespace
