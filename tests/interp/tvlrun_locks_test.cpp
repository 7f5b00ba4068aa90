// Lock and Unlock from outside: tvlrun processes of one folder sharing the database table-server
// stand-in's lock table (each starts its own stand-in through the launcher; they share its
// SQLite database) and registered in the folder's registry file 2 of the case's root. A holder
// killed with SIGKILL is a dead holder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "interp/run_root.h"
#include "support/case_name.h"
#include "support/qorstand.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "support/wait.h"
#include "tables/fdefix.h"

namespace {

namespace fs = std::filesystem;

// tvlrun on the installation at root under the class-based compiler, then the options.
std::string command(const fs::path& root, const std::string& options) {
    return std::string("env TVL_VERSION=S ") + TVL_TVLRUN + " --tvldir " +
           tvltest::shell_quoted(root.string()) + " " + options;
}

// The lock table: LCKSYM Char(60) and five Integer or Date columns after the update tick; the
// first key (LCKSYM, LCKIND) unique, the second (LCKPID, LCKFLG).
const char* const LOCK_TABLE =
    R"({"type": 2, "abbrev": "LOCKS", "fields": [["LCKSYM", 306, 60, 1], ["LCKIND", 302, 4, 1],)"
    R"( ["LCKPID", 302, 4, 1], ["LCKFLG", 302, 4, 1], ["LCKDAT", 307, 0, 1], ["LCKTIM", 302, 4, 1]],)"
    R"( "keys": [{"name": "K1", "unique": 1, "parts": [[2, 0, 0, 0, 0], [3, 0, 0, 0, 0]]},)"
    R"( {"name": "K2", "unique": 0, "parts": [[4, 0, 0, 0, 0], [5, 0, 0, 0, 0]]}]})";

// A table for the scripts' transactions (Trbegin names its tables): never written.
const char* const ITEMS_TABLE =
    R"({"type": 2, "abbrev": "ITEMS", "fields": [["CODE", 306, 10, 1]],)"
    R"( "keys": [{"name": "K1", "unique": 1, "parts": [[2, 0, 0, 0, 0]]}]})";

// The rows of the stand-in's lock table as "symbol:holder:flag" lines, read from its database
// (a record: the update tick, LCKSYM in 61 bytes, then big-endian LCKIND, LCKPID, LCKFLG); with a
// second argument, only those of the tables whose name (the SQLite name's hex) holds that text.
const char* const READ_ROWS = R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10)
for (name,) in db.execute("select name from sqlite_master where type='table' and name like 't_%'"):
    if len(sys.argv) > 2 and sys.argv[2] not in bytes.fromhex(name[2:]).decode(errors="replace"):
        continue
    for (rec,) in db.execute("select rec from " + name + " order by k1"):
        symbol = rec[4:65].split(b"\0")[0].decode()
        pid = int.from_bytes(rec[69:73], "big")
        flag = int.from_bytes(rec[73:77], "big")
        print("%s:%d:%d" % (symbol, pid, flag))
)";

class Locks : public ::testing::Test {
protected:
    void SetUp() override {
        tvltest::lay_out_run_root(root_.path(), {{13, {{0, "Errors"}, {26, "Internal error"}}}});
        fs::create_directories(root_.path() / "DEMO" / "FIL");
        fs::create_directories(root_.path() / "sem");
        std::ofstream(root_.path() / "sem" / "users.dat");
        std::ofstream(root_.tmp() / "vproto") << "";
        ASSERT_TRUE(tvltest::write_fde(root_.path() / "DEMO" / "FIL" / "LOCKS.fde", LOCK_TABLE));
        ASSERT_TRUE(tvltest::write_fde(root_.path() / "DEMO" / "FIL" / "ITEMS.fde", ITEMS_TABLE));
    }
    void TearDown() override {
        if (holder_ > 0) {
            kill(holder_, SIGKILL);
            tvltest::wait_child(holder_);
        }
    }
    void script(const std::string& name, const std::string& text) {
        std::ofstream(root_.path() / "DEMO" / "TRT" / (name + ".src")) << text;
    }
    std::string options(const std::string& name, const std::string& more = "") const {
        return "--folder DEMO --folder-registry users\\$dat --compile " + name + " --run " + name +
               " " + more;
    }
    tvltest::Output run(const std::string& name, const std::string& more = "") {
        return tvltest::run_shell(command(root_.path(), options(name, more)),
                                  root_.path() / ("stderr." + name));
    }
    // Starts tvlrun in the background: its own process, which the test may kill.
    void start_holder(const std::string& name) {
        const std::string line = "exec " + command(root_.path(), options(name)) + " >" +
                                 tvltest::shell_quoted((root_.path() / "holder.out").string()) +
                                 " 2>&1";
        holder_ = fork();
        if (holder_ == 0) {
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(holder_, 0);
    }
    std::string rows(const std::string& table = "") {
        const fs::path program = root_.path() / "rows.py";
        std::ofstream(program) << READ_ROWS;
        const tvltest::Output o = tvltest::run_shell(
            "python3 " + tvltest::shell_quoted(program.string()) + " " +
                tvltest::shell_quoted((root_.path() / "qor" / "qor.db").string()) +
                (table.empty() ? "" : " " + tvltest::shell_quoted(table)),
            root_.path() / "rows.err");
        return o.status == 0 ? o.out : "(no rows: " + o.err + ")";
    }

    tvltest::TempRoot root_;
    tvltest::QorStandIn qor_{root_.path() / "qor"};
    pid_t holder_ = -1;
};

// Process A holds SYM outside a transaction and sleeps; B waits two seconds for it and gives
// up with fstat 1; once A is killed, B takes the lock over and the row names B's slot.
TEST_F(Locks, AWaitingLockGivesUpOnALiveHolderAndTakesOverADeadOnesLock) {
    script("HOLD", "tvltlk = \"LOCKS\"\nLock \"SYM\"\nSleep 120\n");
    script("TAKE",
           "Integer ID\ntvltlk = \"LOCKS\"\nID = tvluid(2)\nLock \"SYM\" With Lockwait = 2\n");
    start_holder("HOLD");
    ASSERT_TRUE(tvltest::wait_until([&] { return rows().rfind("SYM:", 0) == 0; }))
        << rows() << tvltest::read_file(root_.path() / "holder.out");
    const std::string held = rows();

    const auto start = std::chrono::steady_clock::now();
    tvltest::Output b = run("TAKE", "--print fstat --print ID");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out.substr(0, b.out.find('\n')), "fstat=1") << b.out;
    EXPECT_EQ(rows(), held) << "B's attempt leaves A's row alone";

    kill(holder_, SIGKILL);
    ASSERT_NE(tvltest::wait_child(holder_), -1);
    holder_ = -1;
    b = run("TAKE", "--print fstat --print ID");
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string id = b.out.substr(b.out.find("ID=") + 3, b.out.find('\n', b.out.find("ID=")) -
                                                                   b.out.find("ID=") - 3);
    EXPECT_EQ(b.out, "fstat=0\nID=" + id + "\n");
    EXPECT_NE(id, "0");
    EXPECT_EQ(rows(), "SYM:" + id + ":0\n");
}

// A list whose second symbol is held elsewhere: fstat 1 and the first released, at once without a
// wait, after three one-second retries with a wait of 3.
TEST_F(Locks, AListWithAHeldSymbolIsGivenUpWhole) {
    script("HOLD", "tvltlk = \"LOCKS\"\nLock \"SECOND\"\nSleep 120\n");
    script("NOWAIT", "tvltlk = \"LOCKS\"\nLock \"FIRST\", \"SECOND\"\n");
    script("WAIT3", "tvltlk = \"LOCKS\"\nLock \"FIRST\", \"SECOND\" With Lockwait = 3\n");
    start_holder("HOLD");
    ASSERT_TRUE(tvltest::wait_until([&] { return rows().rfind("SECOND:", 0) == 0; }))
        << rows() << tvltest::read_file(root_.path() / "holder.out");
    const std::string held = rows();
    for (const char* name : {"NOWAIT", "WAIT3"}) {
        const auto start = std::chrono::steady_clock::now();
        const tvltest::Output o = run(name, "--print fstat");
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(o.status, 0) << name << o.err;
        EXPECT_EQ(o.out, "fstat=1\n") << name;
        EXPECT_EQ(rows(), held) << name << ": FIRST is released";
        if (std::string(name) == "WAIT3")
            EXPECT_GE(took, std::chrono::seconds(3));
        else
            EXPECT_LT(took, std::chrono::seconds(3));
    }
}

// A lock from another folder goes to that folder's lock table, its holder this process's slot
// in that folder's registry ".users"; the current folder's table only has the lock taken here.
TEST_F(Locks, ALockFromAnotherFolderGoesToThatFoldersTable) {
    fs::create_directories(root_.path() / "OTHER" / "FIL");
    std::ofstream(root_.path() / "OTHER" / ".users");
    ASSERT_TRUE(tvltest::write_fde(root_.path() / "OTHER" / "FIL" / "LOCKS.fde", LOCK_TABLE));
    script("MAIN",
           "Integer ID\ntvltlk = \"LOCKS\"\nID = tvluid(2)\nLock \"THERE\" From \"OTHER\"\n"
           "Lock \"HERE\"\nLock \"GONE\" From \"OTHER\"\nUnlock \"GONE\" From \"OTHER\"\n");
    const tvltest::Output o = run("MAIN", "--print fstat --print ID");
    ASSERT_EQ(o.status, 0) << o.err;
    const size_t at = o.out.find("ID=");
    ASSERT_NE(at, std::string::npos) << o.out;
    EXPECT_EQ(o.out.substr(0, at), "fstat=0\n");
    const std::string id = o.out.substr(at + 3, o.out.find('\n', at) - at - 3);
    const std::string there = rows("OTHER");
    EXPECT_EQ(there.rfind("THERE:", 0), 0u) << there << rows();
    EXPECT_EQ(there.find('\n'), there.size() - 1) << there;
    EXPECT_NE(there, "THERE:0:0\n");
    EXPECT_EQ(rows("DEMO"), "HERE:" + id + ":0\n") << rows();
}

struct OwnCase {
    const char* name;
    const char* script;  // after tvltlk's assignment and ID = tvluid(2)
    const char* rows;    // "{id}" stands for this process's slot id
};
void PrintTo(const OwnCase& c, std::ostream* os) { *os << c.name; }

class OwnLocks : public Locks, public ::testing::WithParamInterface<OwnCase> {};

// One process's locks: what stays in the lock table after its run. A lock taken inside a
// transaction goes with its commit or rollback; one taken outside stays. Unlocking an outside lock inside a transaction deletes its row in that transaction, so
// a rollback brings it back.
TEST_P(OwnLocks, LeaveTheRowsOfLocksTakenOutsideTransactions) {
    const OwnCase& c = GetParam();
    script("MAIN", std::string("Integer ID\ntvltlk = \"LOCKS\"\nID = tvluid(2)\n") + c.script);
    const tvltest::Output o = run("MAIN", "--print fstat --print ID");
    ASSERT_EQ(o.status, 0) << o.err;
    const size_t at = o.out.find("ID=");
    ASSERT_NE(at, std::string::npos) << o.out;
    const std::string id = o.out.substr(at + 3, o.out.find('\n', at) - at - 3);
    EXPECT_EQ(o.out.substr(0, at), "fstat=0\n");
    std::string expected = c.rows;
    for (size_t p; (p = expected.find("{id}")) != std::string::npos;) expected.replace(p, 4, id);
    EXPECT_EQ(rows(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, OwnLocks,
    ::testing::Values(
        OwnCase{"twice_one_row", "Lock \"A\"\nLock \"A\"\n", "A:{id}:0\n"},
        OwnCase{"unlocked", "Lock \"A\", \"B\"\nUnlock \"A\"\n", "B:{id}:0\n"},
        OwnCase{"unlock_not_locked", "Unlock \"A\"\nLock \"B\"\n", "B:{id}:0\n"},
        OwnCase{"no_lock_table", "tvltlk = \"\"\nLock \"A\"\nUnlock \"A\"\n", ""},
        OwnCase{"commit_ends_the_inside_lock",
                "Lock \"OUT\"\nFile ITEMS [T]\nTrbegin [T]\nLock \"IN\"\nCommit\n",
                "OUT:{id}:0\n"},
        OwnCase{"rollback_ends_the_inside_lock",
                "Lock \"OUT\"\nFile ITEMS [T]\nTrbegin [T]\nLock \"IN\"\nRollback\n",
                "OUT:{id}:0\n"},
        OwnCase{"outside_unlock_committed",
                "Lock \"OUT\"\nFile ITEMS [T]\nTrbegin [T]\nUnlock \"OUT\"\nCommit\n", ""},
        OwnCase{"outside_unlock_rolled_back",
                "Lock \"OUT\"\nFile ITEMS [T]\nTrbegin [T]\nUnlock \"OUT\"\nRollback\n",
                "OUT:{id}:0\n"}),
    tvltest::case_name);

}  // namespace
