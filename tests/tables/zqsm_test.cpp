// The session-manager rows the registry and the connection layer record in an engine process.
#include "tables/zqsm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <iterator>

#include "comm/hostslot.h"
#include "comm/socket.h"
#include "folderfix.h"
#include "foundation/log.h"
#include "server/registry.h"
#include "support/case_name.h"
#include "tables/keyval.h"

namespace {

namespace fs = std::filesystem;
using folderfix::session_tables::PROCES;

// The process rows of ASYSSMPROCES on the stand-in, written by the engine (IamTovrel) in
// session-manager mode.
class SessionManager : public folderfix::FolderTables {
protected:
    void SetUp() override {
        FolderTables::SetUp();
        std::fill(std::begin(Opro), std::end(Opro), s_opro{});
        describe("ASYSSMPROCES", PROCES);
        raz_err();
    }
    void TearDown() override {
        IamTovrel = 0;
        Paf[1].smm = 0;
        Cmhost[1][0] = '\0';
        FolderTables::TearDown();
    }
    // "system id|server|name|port" of every process row, in the order of their unique ids.
    std::string processes() {
        return rows("ASYSSMPROCES", {"SYSTEMID", "SERVER", "PROCESSNAME", "PORT"});
    }
    static std::string listener_port() { return std::to_string(getasr()); }
};

TEST_F(SessionManager, UsrmopInSessionManagerModeSplitsNameAndService) {
    // The table's server starts before this process is the engine, so it records no row itself.
    ASSERT_EQ(processes(), "");
    std::fill(std::begin(Opro), std::end(Opro), s_opro{});
    IamTovrel = 1;
    Paf[1].smm = 1;
    usraop(100, "tvlfilesrv(h1)", "");
    usraop(200, "h2", "tvlhostsrv");
    EXPECT_EQ(usrmop(1), 0) << Errmes;
    EXPECT_EQ(processes(), "100|h1|tvlfilesrv|" + listener_port() + "\n200|h2|tvlhostsrv|" +
                               listener_port() + "\n");
    EXPECT_EQ(Opro[0].pid, 0);
}

// This process's own row, and the pending processes registered once it has its slot.
TEST_F(SessionManager, TheEngineAddsItsOwnRowAndItsPendingProcesses) {
    const int session = folderfix::register_in(1);
    ASSERT_GT(session, 0) << Errmes;
    ASSERT_EQ(processes(), "");
    IamTovrel = 1;
    Paf[1].smm = 1;
    std::snprintf(Cmhost[1], sizeof Cmhost[1], "thishost");
    ASSERT_EQ(zqsm_add_self(), 0) << Errmes;
    const std::string self = std::to_string(getpid()) + "|thishost|tovrel|" + listener_port() + "\n";
    EXPECT_EQ(processes(), self);
    usraop(300, "h3", "tvlhostsrv");
    EXPECT_EQ(zqsm_add_late_process(), 0) << Errmes;
    EXPECT_EQ(processes(), self + "300|h3|tvlhostsrv|" + listener_port() + "\n");
    // Every row carries the session number, a unique process number and the common columns.
    const std::string number = std::to_string(session);
    EXPECT_EQ(rows("ASYSSMPROCES", {"PROCESSID", "SESSIONID", "CREUSR", "UPDUSR"}),
              "1|" + number + "|ADMIN|ADMIN\n2|" + number + "|ADMIN|ADMIN\n");
    EXPECT_EQ(any_trans(), 0);
}

// The first row of an engine with a registry slot opens the table, which starts its server:
// that server's own row is left out, and the open and the row asked for succeed. The result is
// the row's number, the server's process reference.
TEST_F(SessionManager, TheFirstRowStartsTheTablesServer) {
    ASSERT_GT(folderfix::register_in(1), 0) << Errmes;
    IamTovrel = 1;
    Paf[1].smm = 1;
    const int number = zqsm_add_process(4711, "far", 42, "tvlhostsrv");
    ASSERT_GT(number, 0) << Errmes;
    EXPECT_EQ(processes(), "42|far|tvlhostsrv|4711\n");
    EXPECT_EQ(rows("ASYSSMPROCES", {"PROCESSID"}), std::to_string(number) + "\n");
    EXPECT_EQ(any_trans(), 0);
}

struct AddCase {
    const char* name;
    bool engine;
    bool described;       // ASYSSMPROCES has a description
    bool in_transaction;  // the caller's transaction is open
    const char* force;    // TVLTEST_QOR_FORCE of the stand-in, or null
    bool fails;           // a negative result
    const char* rows;     // afterwards (after the caller's rollback when in a transaction)
};
void PrintTo(const AddCase& c, std::ostream* os) { *os << c.name; }

class AddProcess : public SessionManager, public ::testing::WithParamInterface<AddCase> {};

// The port given is kept; a caller's transaction stays open and decides what stays.
TEST_P(AddProcess, WritesOneRowInTheEngineOnly) {
    const AddCase& c = GetParam();
    // The stand-in reads its forced statuses when it starts, with the first table opened.
    if (c.force != nullptr) setenv("TVLTEST_QOR_FORCE", c.force, 1);
    if (c.described) {
        ASSERT_EQ(processes(), "");
    } else {
        fs::remove(root_.path() / "DEMO" / "FIL" / "ASYSSMPROCES.fde");
    }
    IamTovrel = c.engine ? 1 : 0;
    if (c.in_transaction) {
        ASSERT_EQ(tra_beg(), 0) << Errmes;
    }
    const int st = zqsm_add_process(4711, "far", 42, "tvlhostsrv");
    EXPECT_EQ(st < 0, c.fails) << st << " " << Errmes;
    raz_err();
    EXPECT_EQ(any_trans(), c.in_transaction ? 1 : 0);
    if (c.in_transaction) {
        EXPECT_EQ(processes(), "42|far|tvlhostsrv|4711\n");
        ASSERT_EQ(tra_rol(), 0) << Errmes;
    }
    unsetenv("TVLTEST_QOR_FORCE");
    if (c.described) {
        EXPECT_EQ(processes(), c.rows);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Processes, AddProcess,
    ::testing::Values(AddCase{"engine", true, true, false, nullptr, false, "42|far|tvlhostsrv|4711\n"},
                      AddCase{"other_process", false, true, false, nullptr, false, ""},
                      AddCase{"in_a_transaction", true, true, true, nullptr, false, ""},
                      AddCase{"no_table", true, false, false, nullptr, true, ""},
                      AddCase{"write_refused", true, true, false, "T2=3", false, ""}),
    tvltest::case_name);

}  // namespace

// --- The session table on the database table-server stand-in --------------------------------

namespace {

class SessionTable : public folderfix::OwnSession {
protected:
    // "login|function" of the session's row.
    std::string row(int session) {
        const int s = ficouv("ASYSSMINTERN", "test", -1);
        EXPECT_GT(s, 0) << Errmes;
        unsigned char key[KEY_VALUE_MAX] = {};
        EXPECT_EQ(row_put_integer(s, "SESSIONID", session), 0);
        EXPECT_GT(pec(s, 1, 0, key), 0);
        const int st = rd_enr(s, 1, 0, 0, 0, 5, key, 0, 0, 0);
        if (st < 0 || st > 2) return "(none)";
        std::string login;
        std::string function;
        EXPECT_EQ(row_get_text(s, "ALOGIN", &login), 0);
        EXPECT_EQ(row_get_text(s, "FONCTION", &function), 0);
        return login + "|" + function;
    }
};

struct UpdateCase {
    const char* name;
    const char* column;
    bool in_transaction;
    const char* row;  // afterwards
};
void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class Updates : public SessionTable, public ::testing::WithParamInterface<UpdateCase> {};

// LOGIN and FUNCTION name the columns exactly; a caller's transaction stays open.
TEST_P(Updates, ChangeTheSessionsRow) {
    const UpdateCase& c = GetParam();
    seed_session(session_, "old", "job");
    seed_session(session_ + 1, "other", "job");
    if (c.in_transaction) {
        ASSERT_EQ(tra_beg(), 0) << Errmes;
    }
    EXPECT_EQ(zqsm_upd_str_data(c.column, "new"), 0) << Errmes;
    EXPECT_EQ(any_trans(), c.in_transaction ? 1 : 0);
    EXPECT_EQ(row(session_), c.row);
    EXPECT_EQ(row(session_ + 1), "other|job");
}

INSTANTIATE_TEST_SUITE_P(
    Columns, Updates,
    ::testing::Values(UpdateCase{"login", "LOGIN", false, "new|job"},
                      UpdateCase{"function", "FUNCTION", false, "old|new"},
                      UpdateCase{"login_prefix", "LOGINX", false, "old|job"},
                      UpdateCase{"lower_case", "login", false, "old|job"},
                      UpdateCase{"in_a_transaction", "LOGIN", true, "new|job"}),
    tvltest::case_name);

// A session is valid when its row is there and its database knows it (the stand-in always does).
TEST_F(SessionTable, ASessionIsValidWhileItsRowIsThere) {
    seed_session(session_, "me", "job");
    EXPECT_EQ(zqsm_is_valid("", session_), 1) << Errmes;
    EXPECT_EQ(zqsm_is_valid("", session_ + 1), 0) << Errmes;
    const std::vector<int> requests = qor_.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), 24), 1) << "one database question";
}

TEST_F(SessionTable, AMissingRowIsOnlyTraced) {
    seed_session(session_ + 1, "other", "job");
    EXPECT_EQ(zqsm_upd_str_data("LOGIN", "new"), 0) << Errmes;
    EXPECT_EQ(any_trans(), 0);
    EXPECT_EQ(row(session_ + 1), "other|job");
}

TEST_F(SessionTable, UsersAreCountedByTheTablesServer) {
    int count = -1;
    EXPECT_EQ(zqsm_nbruser(&count), 0) << Errmes;
    EXPECT_EQ(count, 1);  // the stand-in's answer
    const std::vector<int> requests = qor_.requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), 25), requests.end());
}

// The root folder sent with the count is the last of entries 0 to 8 of the folder map, the
// same the connection layer computes; entry 9 is never it.
struct RootCase {
    const char* name;
    int parents;  // parent folders P1, P2... after DEMO
    const char* root;
};
void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }

class RootFolder : public SessionTable, public ::testing::WithParamInterface<RootCase> {};

TEST_P(RootFolder, IsTheLastOfTheFirstNineEntries) {
    const RootCase& c = GetParam();
    char saved[10][13];
    std::memcpy(saved, Vnomap, sizeof saved);
    for (int i = 1; i <= c.parents; ++i) std::snprintf(Vnomap[i], sizeof Vnomap[i], "P%d", i);
    ASSERT_EQ(tvl::log::open("roottrace", tvl::log::SESSION, "t", 0, ""), 1);
    int count = -1;
    EXPECT_EQ(zqsm_nbruser(&count), 0) << Errmes;
    tvl::log::close();
    std::memcpy(Vnomap, saved, sizeof saved);
    EXPECT_EQ(getRootFolder(true, nullptr, nullptr), "DEMO");
    const std::string trace = tvltest::read_file(root_.tmp() / "roottrace.tra");
    EXPECT_NE(trace.find("(root folder: " + std::string(c.root) + "): 1\n"), std::string::npos) << trace;
}

INSTANTIATE_TEST_SUITE_P(Maps, RootFolder,
                         ::testing::Values(RootCase{"current_only", 0, "DEMO"},
                                           RootCase{"two_parents", 2, "P2"},
                                           RootCase{"nine_entries", 8, "P8"},
                                           RootCase{"ten_entries", 9, "P8"}),
                         tvltest::case_name);

// The entry line goes on the general channel, the failure on the session channel.
TEST_F(SessionTable, WithoutTheTableTheCountFails) {
    fs::remove(root_.path() / "DEMO" / "FIL" / "ASYSSMINTERN.fde");
    ASSERT_EQ(tvl::log::open("smtrace", tvl::log::GENERAL | tvl::log::SESSION, "t", 0, ""), 1);
    int count = -1;
    EXPECT_LT(zqsm_nbruser(&count), 0);
    tvl::log::close();
    raz_err();
    const std::string trace = tvltest::read_file(root_.tmp() / "smtrace.tra");
    EXPECT_NE(trace.find("<channel 512>zqsm_nbruser - Compute user number\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("<channel 2048>zqsm_nbruser - Unable to open ASYSSMINTERN (-"), std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("<channel 2048>zqsm_nbruser - Compute"), std::string::npos) << trace;
}

}  // namespace
