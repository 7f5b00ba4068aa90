// Table statements through tvlrun against the database table-server stand-in, started by the
// real launcher, with statuses it is told to force. Readlock: the stand-in answers every read as
// locked, and the statement retries lockwait times, one second apart, before it leaves the
// locked status in fstat (the script writes the record first: the stand-in answers a forced
// status only with a record it found). Commit: a refused commit still ends the transaction.
// Update: the current record or the selected ones change, with what an update trigger writes.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <vector>

#include "interp/standin_run.h"

namespace {

// A type-2 table: A Char(10), B Integer, one unique key on A.
const char* const T1 =
    R"({"fields": [["A", 306, 10, 1], ["B", 302, 4, 1]], "abbrev": "T1", "type": 2,)"
    R"( "keys": [{"name": "KA", "unique": 1, "shared": 0, "parts": [[2, 0, 0, 0, 0]]}]})";

// The same layout on a type-4 table, served by another stand-in.
const char* const T4 =
    R"({"fields": [["A", 306, 10, 1], ["B", 302, 4, 1]], "abbrev": "T4", "type": 4,)"
    R"( "keys": [{"name": "KA", "unique": 1, "shared": 0, "parts": [[2, 0, 0, 0, 0]]}]})";

using Requests = std::vector<int>;

constexpr int READ_REQUEST = 1;
constexpr int LOCK_FLAG = 256;

// An installation with the description of T1 and the stand-in first on PATH.
class StandIn : public standin_run::StandIn {
protected:
    void SetUp() override {
        standin_run::StandIn::SetUp();
        describe("T1", T1);
    }
};

TEST_F(StandIn, ReadlockRetriesALockedRecordLockwaitTimesOneSecondApart) {
    setenv("TVLTEST_QOR_FORCE", "T1=1", 1);
    const auto start = std::chrono::steady_clock::now();
    const tvltest::Output o = run(
        "File T1 [T]\n[T]A = \"K\"\nWrite [T]\nlockwait = 3\nReadlock [T]KA First\n",
        "--print fstat");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "fstat=1\n") << o.err;
    EXPECT_GE(seconds, 3.0);
    // Four read frames, each asking for the lock in its mode word.
    int locked_reads = 0;
    for (const tvltest::QorFrame& f : qor.frames()) {
        if (f.code == 0 || f.request() != READ_REQUEST || f.body.size() < 7) continue;
        const int mode = f.body[5] << 8 | f.body[6];
        EXPECT_NE(mode & LOCK_FLAG, 0) << mode;
        ++locked_reads;
    }
    EXPECT_EQ(locked_reads, 4);
}

// The first run of letters and digits of each stored record, space-separated: the A column of
// the tables above, after the update tick.
std::string stored_codes(const tvltest::QorStandIn& qor, const std::string& table) {
    const std::string lines = qor.records(table);
    std::string out;
    size_t at = 0;
    while (at < lines.size()) {
        size_t end = lines.find('\n', at);
        if (end == std::string::npos) end = lines.size();
        while (at < end && !std::isalnum(static_cast<unsigned char>(lines[at]))) ++at;
        size_t code = at;
        while (code < end && std::isalnum(static_cast<unsigned char>(lines[code]))) ++code;
        out += (out.empty() ? "" : " ") + lines.substr(at, code - at);
        at = end + 1;
    }
    return out;
}

// The transaction requests (3, 4, 5) received by the stand-ins, of one table type or (0) all.
Requests transaction_requests(const tvltest::QorStandIn& qor, int type = 0) {
    Requests out;
    for (const tvltest::QorFrame& f : qor.frames())
        if (f.code == 0 && !f.body.empty() && (type == 0 || f.body[0] == type) &&
            f.request() >= 3 && f.request() <= 5)
            out.push_back(f.request());
    return out;
}

// The servers refuse the first commit: the error reaches the program's error label, and the
// transaction is over all the same, so a new Trbegin is accepted and rolled back.
TEST_F(StandIn, ARefusedCommitStillEndsTheTransaction) {
    setenv("TVLTEST_QOR_FORCE", "G4=-30@1", 1);
    const tvltest::Output o =
        run("Integer E, N\nFile T1 [T]\nOnerrgo H\nTrbegin [T]\nCommit\nN = 1\nTrbegin [T]\n"
            "N = 2\nRollback\nN = 3\nEnd\nH:\nE += 1\nResume\n",
            "--print E --print N");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "E=1\nN=3\n") << o.err;
    EXPECT_EQ(transaction_requests(qor), (Requests{3, 4, 3, 5}));
}

// Two servers, the type-4 one first: the type-2 one refuses the begin. The type-4 one is rolled
// back at once, so the record written after the Rollback is stored outside any transaction and
// is still there once its server has ended.
TEST_F(StandIn, ARefusedBeginLeavesNoServerInsideATransaction) {
    describe("T4", T4);
    setenv("TVLTEST_QOR_FORCE", "qorora:G3=-30", 1);
    const tvltest::Output o =
        run("Integer E\nFile T4 [B], T1 [A]\nOnerrgo H\nTrbegin [B]\nRollback\n"
            "[B]A = \"KEPT\"\nWrite [B]\nEnd\nH:\nE += 1\nResume\n",
            "--print E --print fstat");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "E=1\nfstat=0\n") << o.err;
    EXPECT_EQ(transaction_requests(qor, 4), (Requests{3, 5}));
    EXPECT_EQ(transaction_requests(qor, 2), (Requests{3}));
    EXPECT_EQ(stored_codes(qor, "T4"), "KEPT") << qor.records("T4");
}

// Without an error label the refused begin is an unhandled error, which rolls the transaction
// back with its message.
TEST_F(StandIn, ARefusedBeginIsRolledBackByTheUnhandledError) {
    tvltest::write_catalogue(root.path(),
                             {{13, {{0, "Errors"}, {30, "Refused"}}}, {14, {{35, "Rolled back"}}}});
    setenv("TVLTEST_QOR_FORCE", "G3=-30", 1);
    const tvltest::Output o = run("File T1 [A]\nTrbegin [A]\n", "");
    EXPECT_NE(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("MESSAGE Rolled back"), std::string::npos) << o.err;
}

// A trigger that writes a table runs once for its statement: the Write inside it is a statement
// of the trigger, not the outer one run again. The trigger stops itself after six runs, so that
// a trigger started again by its own writes cannot run for ever.
struct TriggerCase {
    const char* name;
    const char* trigger;  // the body of TRIG, after its run count
    const char* outer;    // the table of the outer Write: its stored codes expected
    const char* outer_codes;
    const char* audit_codes;  // the codes stored in AUDIT
};
void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.name; }

class StandInTrigger : public StandIn, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(StandInTrigger, ATriggerThatWritesATableRunsOncePerStatement) {
    const TriggerCase& c = GetParam();
    describe("AUDIT",
             R"({"fields": [["A", 306, 10, 1], ["B", 302, 4, 1]], "abbrev": "AUDIT", "type": 2,)"
             R"( "keys": [{"name": "KA", "unique": 0, "shared": 0, "parts": [[2, 0, 0, 0, 0]]}]})");
    const std::string outer = c.outer;
    const tvltest::Output o =
        run("Integer N\nFile T1 [T], AUDIT [U]\ntvltrp = \"MAIN\"\ntvltrl = \"TRIG\"\n[" +
                std::string(outer == "T1" ? "T" : "U") + "]A = \"OUTER\"\nWrite [" +
                (outer == "T1" ? "T" : "U") + "]\ntvltrp = \"\"\nEnd\nTRIG:\nN += 1\n"
                "If N >= 6\ntvltrp = \"\"\nEndif\n" + c.trigger + "Return\n",
            "--print N --print fstat");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "N=1\nfstat=0\n") << o.err;
    if (outer == "T1") {
        EXPECT_EQ(stored_codes(qor, "T1"), c.outer_codes);
    }
    EXPECT_EQ(stored_codes(qor, "AUDIT"), c.audit_codes) << qor.records("AUDIT");
}

INSTANTIATE_TEST_SUITE_P(
    Statements, StandInTrigger,
    ::testing::Values(TriggerCase{"writing_another_table", "[U]A = \"AUDITED\"\nWrite [U]\n", "T1",
                                  "OUTER", "AUDITED"},
                      TriggerCase{"writing_its_own_table",
                                  "[U]A = \"INNER\"\nWrite [U]\n[U]A = \"OUTER\"\n", "AUDIT",
                                  "", "INNER OUTER"}),
    [](const ::testing::TestParamInfo<TriggerCase>& i) { return std::string(i.param.name); });

// Update sends its assignments as one request: without a where clause it changes the current
// record, with one the records the clause selects; tvluprec counts them. Each case runs on a
// fresh stand-in.
struct UpdateCase {
    const char* name;
    const char* update;
    const char* out;
    const char* after = "";  // labels after the walk
};
void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class StandInUpdate : public StandIn, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(StandInUpdate, AssignsTheCurrentOrTheSelectedRecords) {
    const char* const fill =
        "Integer N, V\nChar S(40)\nFile T1 [T]\n[T]A = \"K1\"\n[T]B = 1\nWrite [T]\n"
        "[T]A = \"K2\"\n[T]B = 2\nWrite [T]\n[T]A = \"K3\"\n[T]B = 3\nWrite [T]\n";
    const char* const walk =
        "N = tvluprec\n[T]A = \"\"\nFor [T]KA\nS = S + [T]A + \" \"\nV = V * 100 + [T]B\nNext\n";
    const tvltest::Output o = run(std::string(fill) + GetParam().update + walk + GetParam().after,
                                  "--print S --print V --print N --print fstat");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, GetParam().out) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Statements, StandInUpdate,
    ::testing::Values(
        UpdateCase{"current_record", "Read [T]KA = \"K2\"\nUpdate [T] With B = 20\n",
                   "S=K1 K2 K3 \nV=12003\nN=1\nfstat=0\n"},
        UpdateCase{"where_selects_two", "Update [T] Where B >= 2 With B = B + 10\n",
                   "S=K1 K2 K3 \nV=11213\nN=2\nfstat=0\n"},
        UpdateCase{"where_selects_none", "Update [T] Where B > 5 With B = 0\n",
                   "S=K1 K2 K3 \nV=10203\nN=0\nfstat=0\n"},
        // The trigger runs first with the letter U; a column it writes that the statement does
        // not assign joins the update (A of K2 becomes K9), one both assign keeps the
        // statement's value (B = 20, not 7).
        UpdateCase{"trigger_adds_its_written_columns",
                   "tvltrp = \"MAIN\"\ntvltrl = \"TRIG\"\nRead [T]KA = \"K2\"\n"
                   "Update [T] With B = 20\ntvltrp = \"\"\nS = S + tvltro + \"/\"\n",
                   "S=U/K1 K3 K9 \nV=10320\nN=1\nfstat=0\n",
                   "End\nTRIG:\nS = tvltro\n[T]A = \"K9\"\n[T]B = 7\nReturn\n"}),
    [](const ::testing::TestParamInfo<UpdateCase>& i) { return std::string(i.param.name); });

// Sql: the body runs once per row of the query, whose columns read as the fields of [Q]; a
// query without row skips the body.
struct SqlLoopCase {
    const char* name;
    // TVLTEST_QOR_SQL_ROWS: C Char(3), a column of UTF-16 text (big-endian units and an ending
    // zero unit), then the 14 bytes of D Decimal.
    const char* rows;
    const char* out;
};
void PrintTo(const SqlLoopCase& c, std::ostream* os) { *os << c.name; }

class StandInSql : public StandIn, public ::testing::WithParamInterface<SqlLoopCase> {};

TEST_P(StandInSql, TheBodyRunsOncePerRow) {
    setenv("TVLTEST_QOR_SQL_ROWS", GetParam().rows, 1);
    const tvltest::Output o =
        run("Integer N\nChar S(40)\n"
            "For (Char C(3), Decimal D) From \":O\" Sql \"select c, d from t\" As [Q]\n"
            "S = S + [Q]C + \";\"\nN = N + 1\nNext\nS = S + \"end\"\n",
            "--print S --print N");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, GetParam().out) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Statements, StandInSql,
    ::testing::Values(SqlLoopCase{"two_rows",
                                  "0061006200630000" "0000000000000000000000000000,"
                                  "00780079007a0000" "0000000000000000000000000000",
                                  "S=abc;xyz;end\nN=2\n"},
                      SqlLoopCase{"no_row", "", "S=end\nN=0\n"}),
    [](const ::testing::TestParamInfo<SqlLoopCase>& i) { return std::string(i.param.name); });

}  // namespace
