// The session-manager rows the registry and the connection layer record in an engine process.
#include "tables/zqsm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "comm/hostslot.h"
#include "comm/socket.h"
#include "folderfix.h"
#include "server/registry.h"
#include "support/case_name.h"
#include "tables/keyval.h"

namespace {

class SessionManager : public ::testing::Test {
protected:
    void SetUp() override {
        razusr();
        std::fill(std::begin(Opro), std::end(Opro), s_opro{});
    }
    void TearDown() override {
        razusr();
        IamTovrel = 0;
    }
};

TEST_F(SessionManager, UsrmopInSessionManagerModeSplitsNameAndService) {
    IamTovrel = 1;
    Zqsm_processes.clear();
    Paf[1].smm = 1;
    usraop(100, "tvlfilesrv(h1)", "");
    usraop(200, "h2", "tvlhostsrv");
    EXPECT_EQ(usrmop(1), 0);
    ASSERT_EQ(Zqsm_processes.size(), 2u);
    EXPECT_EQ(Zqsm_processes[0].pid, 100);
    EXPECT_EQ(Zqsm_processes[0].host, "h1");
    EXPECT_EQ(Zqsm_processes[0].program, "tvlfilesrv");
    EXPECT_EQ(Zqsm_processes[1].host, "h2");
    EXPECT_EQ(Zqsm_processes[1].program, "tvlhostsrv");
    EXPECT_EQ(Opro[0].pid, 0);
}

// This process's own row, and the pending processes registered once it has its slot.
TEST_F(SessionManager, TheEngineAddsItsOwnRowAndItsPendingProcesses) {
    IamTovrel = 1;
    Zqsm_processes.clear();
    Paf[1].smm = 1;
    std::snprintf(Cmhost[1], sizeof Cmhost[1], "thishost");
    ASSERT_EQ(zqsm_add_self(), 0);
    ASSERT_EQ(Zqsm_processes.size(), 1u);
    EXPECT_EQ(Zqsm_processes[0].pid, static_cast<int>(getpid()));
    EXPECT_EQ(Zqsm_processes[0].host, "thishost");
    EXPECT_EQ(Zqsm_processes[0].program, "tovrel");
    EXPECT_EQ(Zqsm_processes[0].port, getasr());
    usraop(300, "h3", "tvlhostsrv");
    EXPECT_EQ(zqsm_add_late_process(), 0);
    ASSERT_EQ(Zqsm_processes.size(), 2u);
    EXPECT_EQ(Zqsm_processes[1].pid, 300);
    Cmhost[1][0] = '\0';
}

}  // namespace

// --- The session table on the database table-server stand-in --------------------------------

namespace {

namespace fs = std::filesystem;

// ASYSSMINTERN: SESSIONID Integer, ALOGIN and FONCTION Char(40); first key SESSIONID.
const char* const INTERN_TABLE =
    R"({"type": 2, "abbrev": "ASYSSMIN", "fields": [["SESSIONID", 302, 4, 1], ["ALOGIN", 306, 40, 1],)"
    R"( ["FONCTION", 306, 40, 1]], "keys": [{"name": "K1", "unique": 1, "parts": [[2, 0, 0, 0, 0]]}]})";

class SessionTable : public folderfix::FolderTables {
protected:
    void SetUp() override {
        FolderTables::SetUp();
        session_ = folderfix::register_in(1);
        ASSERT_GT(session_, 0) << Errmes;
        describe("ASYSSMINTERN", INTERN_TABLE);
        raz_err();
    }
    void seed_session(int session, const std::string& login, const std::string& function) {
        seed("ASYSSMINTERN", {{"SESSIONID", "#" + std::to_string(session)}, {"ALOGIN", login},
                              {"FONCTION", function}});
    }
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
    int session_ = 0;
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

TEST_F(SessionTable, WithoutTheTableTheCountFails) {
    fs::remove(root_.path() / "DEMO" / "FIL" / "ASYSSMINTERN.fde");
    int count = -1;
    EXPECT_LT(zqsm_nbruser(&count), 0);
    raz_err();
}

}  // namespace
