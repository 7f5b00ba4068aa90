// Symbolic locks against the database table-server stand-in: the lock table LOCKS (a database
// table written by the fixture writer), this process and other holders registered in registry
// file 2 of the case's root (forked children holding their slot's byte-range lock; a child ended
// with SIGKILL is a dead holder).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "folderfix.h"
#include "support/case_name.h"
#include "support/holder.h"
#include "tables/symlock.h"
#include "values/date.h"

namespace {

namespace fs = std::filesystem;

// LCKSYM Char(60), LCKIND, LCKPID, LCKFLG Integer, LCKDAT Date, LCKTIM Integer (fields 2 to 7,
// after the update tick); a unique first key (LCKSYM, LCKIND), a second key (LCKPID, LCKFLG).
std::string lock_table(const std::string& extra_field = "") {
    return R"({"type": 2, "abbrev": "LOCKS", "fields": [["LCKSYM", 306, 60, 1], ["LCKIND", 302, 4, 1],)"
           R"( ["LCKPID", 302, 4, 1], ["LCKFLG", 302, 4, 1], ["LCKDAT", 307, 0, 1], ["LCKTIM", 302, 4, 1])" +
           extra_field +
           R"(], "keys": [{"name": "K1", "unique": 1, "parts": [[2, 0, 0, 0, 0], [3, 0, 0, 0, 0]]},)"
           R"( {"name": "K2", "unique": 0, "parts": [[4, 0, 0, 0, 0], [5, 0, 0, 0, 0]]}]})";
}

struct Row {
    std::string symbol;
    int pid;
    int flag;
    bool operator==(const Row& o) const { return symbol == o.symbol && pid == o.pid && flag == o.flag; }
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.symbol << "/" << r.pid << "/" << r.flag; }

class SymbolicLocks : public folderfix::FolderTables {
protected:
    void SetUp() override {
        FolderTables::SetUp();
        std::ofstream(root_.path() / "sem" / "users.dat");
        me_ = folderfix::register_in(2);
        ASSERT_GT(me_, 0) << Errmes;
        describe("LOCKS", lock_table());
        std::snprintf(Vtvltlk, sizeof Vtvltlk, "LOCKS");
        raz_err();
    }
    void TearDown() override {
        Vtvltlk[0] = '\0';
        unsetenv("TVLTEST_QOR_FORCE");
        FolderTables::TearDown();
    }
    // A row as another process leaves it.
    void seed_lock(const std::string& symbol, int holder, int flag = 0) {
        seed("LOCKS", {{"LCKSYM", symbol}, {"LCKIND", "#0"}, {"LCKPID", "#" + std::to_string(holder)},
                       {"LCKFLG", "#" + std::to_string(flag)}});
    }
    // Every row of the lock table in the first key's order.
    std::vector<Row> locks(const char* table = "LOCKS") {
        std::vector<Row> out;
        std::istringstream in(rows(table, {"LCKSYM", "LCKPID", "LCKFLG"}));
        std::string line;
        while (std::getline(in, line)) {
            const size_t a = line.find('|');
            const size_t b = line.find('|', a + 1);
            out.push_back({line.substr(0, a), std::stoi(line.substr(a + 1, b - a - 1)),
                           std::stoi(line.substr(b + 1))});
        }
        return out;
    }

    int me_ = 0;
};

using Rows = std::vector<Row>;

// Registers a forked child in registry 2; it holds its slot until it is ended.
tvltest::Holder other_process() { return tvltest::Holder([] { return folderfix::register_in(2); }); }

TEST_F(SymbolicLocks, LockingTwiceKeepsOneRowAndUnlockRemovesIt) {
    EXPECT_EQ(ad_lck("SYM", 0, 0, ""), 0) << Errmes;
    EXPECT_EQ(ad_lck("SYM", 0, 0, ""), 0) << Errmes;
    EXPECT_EQ(locks(), (Rows{{"SYM", me_, 0}}));
    EXPECT_EQ(ad_ulk("SYM", 0, 0, ""), 0) << Errmes;
    EXPECT_EQ(locks(), Rows{});
    // Not locked (any more): nothing to release.
    EXPECT_EQ(ad_ulk("SYM", 0, 0, ""), 2);
    EXPECT_EQ(Errtvl, 0) << Errmes;
    // Each lock began and ended a transaction of its own.
    EXPECT_EQ(any_trans(), 0);
}

// The current record's date and time columns are stamped.
TEST_F(SymbolicLocks, ARowCarriesItsDateAndSecondsOfTheDay) {
    Fixed_clock = {true, 140000, 3723};
    ASSERT_EQ(ad_lck("SYM", 0, 0, ""), 0) << Errmes;
    Fixed_clock = {};
    EXPECT_EQ(rows("LOCKS", {"LCKSYM", "LCKTIM"}), "SYM|3723\n");
    const int s = ficouv("LOCKS", "lck_", -1);
    ASSERT_LE(rd_enr(s, 1, 0, 0, 0, 0, nullptr, 0, 0, 0), 2) << Errmes;
    tvl::result value{};
    ASSERT_GE(row_get(s, "LCKDAT", reinterpret_cast<res_u*>(&value)), 0);
    EXPECT_EQ(value.date_val, 140000);
}

TEST_F(SymbolicLocks, WithoutALockTableEverythingSucceedsAndNothingIsAsked) {
    Vtvltlk[0] = '\0';
    const size_t before = qor_.frames().size();
    EXPECT_EQ(ad_lck("SYM", 0, 0, ""), 0);
    EXPECT_EQ(ad_ulk("SYM", 0, 0, ""), 0);
    EXPECT_EQ(ad_ulo(), 0);
    EXPECT_EQ(qor_.frames().size(), before);
}

// Another process holds the symbol: while it lives the lock is refused and its row stays, also
// through an unlock; once it is dead its row is taken over.
TEST_F(SymbolicLocks, ALiveHolderKeepsItsLockADeadOneLosesIt) {
    tvltest::Holder other = other_process();
    ASSERT_GT(other.result(), 0);
    ASSERT_NE(other.result(), me_);
    seed_lock("SYM", other.result());
    EXPECT_EQ(ad_lck("SYM", 0, 0, ""), 1) << Errmes;
    EXPECT_EQ(ad_ulk("SYM", 0, 0, ""), 0) << Errmes;
    EXPECT_EQ(locks(), (Rows{{"SYM", other.result(), 0}}));
    other.end();
    EXPECT_EQ(ad_lck("SYM", 0, 0, ""), 0) << Errmes;
    EXPECT_EQ(locks(), (Rows{{"SYM", me_, 0}}));
}

TEST_F(SymbolicLocks, UnlockingADeadHoldersRowRemovesIt) {
    tvltest::Holder other = other_process();
    ASSERT_GT(other.result(), 0);
    seed_lock("SYM", other.result());
    other.end();
    EXPECT_EQ(ad_ulk("SYM", 0, 0, ""), 2) << Errmes;
    EXPECT_EQ(locks(), Rows{});
}

// A holder id that belongs to no registry slot is a dead holder.
TEST_F(SymbolicLocks, AHolderIdOfNoSlotIsDead) {
    seed_lock("SYM", 999999);
    EXPECT_EQ(ad_lck("SYM", 0, 0, ""), 0) << Errmes;
    EXPECT_EQ(locks(), (Rows{{"SYM", me_, 0}}));
}

// A process without a slot in the registry has no holder id: its Lock is refused and writes
// nothing, and a row another such process left (holder 0) is not taken for its own.
TEST_F(SymbolicLocks, WithoutARegistrySlotLockIsRefused) {
    seed_lock("LEFT", 0);
    ASSERT_EQ(dcnusr(2), 0) << Errmes;
    ASSERT_EQ(tvluid(2), 0);
    for (const char* symbol : {"SYM", "LEFT"}) {
        EXPECT_EQ(ad_lck(symbol, 0, 0, ""), -45) << symbol;
        EXPECT_NE(std::string(Errmes).find("no slot"), std::string::npos) << Errmes;
        raz_err();
    }
    EXPECT_EQ(locks(), (Rows{{"LEFT", 0, 0}}));
    EXPECT_EQ(any_trans(), 0);
}

// Under the session manager a holder lives while its session row is there and its database knows
// it.
TEST_F(SymbolicLocks, UnderTheSessionManagerAHolderLivesWithItsSession) {
    describe("ASYSSMINTERN", R"({"type": 2, "abbrev": "SMIN", "fields": [["SESSIONID", 302, 4, 1]],)"
                             R"( "keys": [{"name": "K1", "unique": 1, "parts": [[2, 0, 0, 0, 0]]}]})");
    seed("ASYSSMINTERN", {{"SESSIONID", "#500"}});
    seed_lock("LIVE", 500);
    seed_lock("GONE", 501);
    Paf[2].smm = 1;
    EXPECT_EQ(ad_lck("LIVE", 0, 0, ""), 1) << Errmes;
    EXPECT_EQ(ad_lck("GONE", 0, 0, ""), 0) << Errmes;
    Paf[2].smm = 0;
    EXPECT_EQ(locks(), (Rows{{"GONE", me_, 0}, {"LIVE", 500, 0}}));
}

struct EndCase {
    const char* name;
    int (*end)();
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TransactionEnd : public SymbolicLocks, public ::testing::WithParamInterface<EndCase> {};

// Locks taken inside a transaction go with its end, commit or rollback, without an unlock;
// unlocking them meanwhile keeps them; a lock taken before the transaction stays.
TEST_P(TransactionEnd, RemovesTheLocksTakenInsideIt) {
    ASSERT_EQ(ad_lck("OUTSIDE", 0, 0, ""), 0) << Errmes;
    ASSERT_EQ(tra_beg(), 0) << Errmes;
    ASSERT_EQ(ad_lck("INSIDE", 0, 1, ""), 0) << Errmes;
    EXPECT_EQ(any_trans(), 1) << "the caller's transaction stays open";
    EXPECT_EQ(ad_ulk("INSIDE", 0, 1, ""), 0) << Errmes;
    EXPECT_EQ(any_trans(), 1);
    EXPECT_EQ(locks(), (Rows{{"INSIDE", me_, 1}, {"OUTSIDE", me_, 0}}));
    ASSERT_GE(GetParam().end(), 0) << Errmes;
    EXPECT_EQ(locks(), (Rows{{"OUTSIDE", me_, 0}}));
}

INSTANTIATE_TEST_SUITE_P(Ends, TransactionEnd,
                         ::testing::Values(EndCase{"commit", tra_com}, EndCase{"rollback", tra_rol}),
                         tvltest::case_name);

// ad_ulo removes only this process's transaction rows, and leaves an error recorded before it
// as it was.
TEST_F(SymbolicLocks, ReleasingTransactionLocksLeavesOtherRowsAndTheRecordedError) {
    tvltest::Holder other = other_process();
    ASSERT_GT(other.result(), 0);
    seed_lock("THEIRS", other.result(), 1);
    ASSERT_EQ(ad_lck("KEPT", 0, 0, ""), 0) << Errmes;
    ASSERT_EQ(tra_beg(), 0) << Errmes;
    ASSERT_EQ(ad_lck("MINE", 0, 1, ""), 0) << Errmes;
    err_tvl(20, "earlier");
    EXPECT_EQ(ad_ulo(), 1);
    EXPECT_EQ(Errtvl, 20);
    EXPECT_STREQ(Errmes, "earlier");
    raz_err();
    EXPECT_EQ(locks(), (Rows{{"KEPT", me_, 0}, {"THEIRS", other.result(), 1}}));
}

TEST_F(SymbolicLocks, ALockTableOfSevenColumnsIsRefused) {
    describe("LOCKS", lock_table(R"(, ["EXTRA", 302, 4, 1])"));
    EXPECT_EQ(ad_lck("SYM", 0, 0, ""), -26);
    EXPECT_STREQ(Errmes, "ad_lck");
}

// A write answered with a status other than success or duplicate is error 45, and the lock's
// own transaction is rolled back.
TEST_F(SymbolicLocks, AnUnexpectedWriteStatusIsError45) {
    setenv("TVLTEST_QOR_FORCE", "T2=5", 1);
    EXPECT_EQ(ad_lck("SYM", 0, 0, ""), -45);
    EXPECT_STREQ(Errmes, "lock");
    EXPECT_EQ(any_trans(), 0);
    unsetenv("TVLTEST_QOR_FORCE");
}

// --- Locks in another folder ----------------------------------------------------------------

// The folder OTHER of the root, with its own lock table and its process registry ".users";
// this process holds registry files 1 and 2, as an engine does.
class OtherFolder : public SymbolicLocks {
protected:
    void SetUp() override {
        SymbolicLocks::SetUp();
        std::ofstream(root_.path() / "sem" / "engine.dat");
        ASSERT_EQ(usrini("engine$dat", 1), 1) << Errmes;
        usrmap(1);
        ASSERT_GT(usradd(1), 0) << Errmes;
        fs::create_directories(root_.path() / "OTHER" / "FIL");
        std::ofstream(root_.path() / "OTHER" / ".users");
        ASSERT_TRUE(tvltest::write_fde(root_.path() / "OTHER" / "FIL" / "LOCKS.fde", lock_table()));
        users_ = (root_.path() / "OTHER" / ".users").string();
    }
    void TearDown() override {
        std::fill(std::begin(Smmidp), std::end(Smmidp), 0);
        SymbolicLocks::TearDown();
    }
    // The registry file connected to OTHER's ".users", 0 when none.
    int other_registry() const {
        for (int n = 1; n <= REGISTRY_FILES; ++n) {
            const std::string d = Paf[n].designation;
            if (d.size() >= users_.size() && d.compare(d.size() - users_.size(), users_.size(), users_) == 0)
                return n;
        }
        return 0;
    }
    // A forked process registered in OTHER's ".users": its id there.
    tvltest::Holder other_folder_process() {
        const std::string designation = "@" + users_;
        return tvltest::Holder([designation] {
            const int n = conusr(designation.c_str());
            return n < 0 ? n : tvluid(n);
        });
    }
    // Every lock row of OTHER.
    std::vector<Row> other_locks() { return locks("OTHER.LOCKS"); }
    // The channel of the server holding OTHER's lock table.
    int lock_table_channel() {
        const int s = ficouv("OTHER.LOCKS", "look", -1);
        EXPECT_GT(s, 0) << Errmes;
        s_cdf* d = nullptr;
        EXPECT_EQ(get_cdf(s, &d), 0);
        return d != nullptr ? d->server : 0;
    }

    std::string users_;
};

// The holder is this process's slot in OTHER's registry, connected for the lock; the current
// folder's table is untouched, and the folder named by its own name is the current folder.
TEST_F(OtherFolder, ALockThereNamesThisProcessByItsSlotInThatFoldersRegistry) {
    ASSERT_EQ(ad_lck("SYM", 0, 0, "OTHER"), 0) << Errmes;
    const int n = other_registry();
    ASSERT_GT(n, 0) << "OTHER's .users is connected";
    EXPECT_NE(n, 2);
    EXPECT_EQ(other_locks(), (Rows{{"SYM", tvluid(n), 0}}));
    EXPECT_EQ(locks(), Rows{});
    EXPECT_EQ(ad_lck("SYM", 0, 0, "OTHER"), 0) << "held by this process";
    EXPECT_EQ(ad_lck("MINE", 0, 0, "DEMO"), 0) << Errmes;
    EXPECT_EQ(locks(), (Rows{{"MINE", me_, 0}}));
    EXPECT_EQ(ad_ulk("SYM", 0, 0, "OTHER"), 0) << Errmes;
    EXPECT_EQ(other_locks(), Rows{});
    EXPECT_EQ(other_registry(), n) << "a success keeps the connection";
    EXPECT_EQ(any_trans(), 0);
}

// Locks in two other folders, one after the other, each go to their own folder's table.
TEST_F(OtherFolder, EachOtherFolderHasItsOwnLockTable) {
    fs::create_directories(root_.path() / "THIRD" / "FIL");
    std::ofstream(root_.path() / "THIRD" / ".users");
    ASSERT_TRUE(tvltest::write_fde(root_.path() / "THIRD" / "FIL" / "LOCKS.fde", lock_table()));
    ASSERT_EQ(ad_lck("A", 0, 0, "OTHER"), 0) << Errmes;
    ASSERT_EQ(ad_lck("B", 0, 0, "THIRD"), 0) << Errmes;
    ASSERT_EQ(ad_lck("C", 0, 0, "OTHER"), 0) << Errmes;
    const int n = other_registry();
    ASSERT_GT(n, 0);
    EXPECT_EQ(other_locks(), (Rows{{"A", tvluid(n), 0}, {"C", tvluid(n), 0}}));
    const std::vector<Row> third = locks("THIRD.LOCKS");
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0].symbol, "B");
    EXPECT_EQ(locks(), Rows{});
}

// Holders there live while they hold their slot in that folder's registry.
TEST_F(OtherFolder, ALiveHolderThereKeepsItsLockADeadOneLosesIt) {
    tvltest::Holder other = other_folder_process();
    ASSERT_GT(other.result(), 0);
    seed("OTHER.LOCKS", {{"LCKSYM", "SYM"}, {"LCKIND", "#0"},
                         {"LCKPID", "#" + std::to_string(other.result())}, {"LCKFLG", "#0"}});
    EXPECT_EQ(ad_lck("SYM", 0, 0, "OTHER"), 1) << Errmes;
    EXPECT_EQ(ad_ulk("SYM", 0, 0, "OTHER"), 0) << Errmes;
    EXPECT_EQ(other_locks(), (Rows{{"SYM", other.result(), 0}}));
    other.end();
    EXPECT_EQ(ad_lck("SYM", 0, 0, "OTHER"), 0) << Errmes;
    EXPECT_EQ(other_locks(), (Rows{{"SYM", tvluid(other_registry()), 0}}));
}

// A failure there drops the connection to that folder's registry, not registry 2.
TEST_F(OtherFolder, AFailureThereDisconnectsThatFoldersRegistry) {
    setenv("TVLTEST_QOR_FORCE", "T2=5", 1);
    EXPECT_EQ(ad_lck("SYM", 0, 0, "OTHER"), -45);
    EXPECT_EQ(other_registry(), 0);
    EXPECT_EQ(tvluid(2), me_);
    EXPECT_EQ(any_trans(), 0);
}

// A folder without a ".users" cannot give a holder: the lock fails and leaves no row.
TEST_F(OtherFolder, AFolderWithoutARegistryRefusesTheLock) {
    fs::remove(root_.path() / "OTHER" / ".users");
    EXPECT_LT(ad_lck("SYM", 0, 0, "OTHER"), 0);
    raz_err();
    EXPECT_EQ(other_locks(), Rows{});
    EXPECT_EQ(other_registry(), 0);
}

// The channel of the lock table carries a session-manager entry: its number is the holder, its
// holders are sessions of that folder's ASYSSMINTERN, and a failure leaves the entry to its
// session.
TEST_F(OtherFolder, UnderTheChannelsSessionEntryHoldersAreSessions) {
    ASSERT_TRUE(tvltest::write_fde(
        root_.path() / "OTHER" / "FIL" / "ASYSSMINTERN.fde",
        R"({"type": 2, "abbrev": "SMIN", "fields": [["SESSIONID", 302, 4, 1]],)"
        R"( "keys": [{"name": "K1", "unique": 1, "parts": [[2, 0, 0, 0, 0]]}]})"));
    seed("OTHER.ASYSSMINTERN", {{"SESSIONID", "#500"}});
    for (const auto& [symbol, holder] : {std::pair{"LIVE", "#500"}, std::pair{"GONE", "#501"}})
        seed("OTHER.LOCKS", {{"LCKSYM", symbol}, {"LCKIND", "#0"}, {"LCKPID", holder}, {"LCKFLG", "#0"}});
    const int channel = lock_table_channel();
    ASSERT_GT(channel, 0);
    const int entry = zqsm_new_tvluid(600);
    ASSERT_GT(entry, 2);
    Smmidp[channel] = entry;
    EXPECT_EQ(ad_lck("LIVE", 0, 0, "OTHER"), 1) << Errmes;
    EXPECT_EQ(ad_lck("GONE", 0, 0, "OTHER"), 0) << Errmes;
    EXPECT_EQ(other_locks(), (Rows{{"GONE", 600, 0}, {"LIVE", 500, 0}}));
    EXPECT_EQ(other_registry(), 0) << "no registry connected";
    // A holder whose session cannot be looked up: the lock fails, the entry stays.
    fs::remove(root_.path() / "OTHER" / "FIL" / "ASYSSMINTERN.fde");
    tvltest::empty_fde_cache();
    EXPECT_LT(ad_lck("LIVE", 0, 0, "OTHER"), 0);
    raz_err();
    EXPECT_EQ(Smmidp[channel], entry);
    EXPECT_EQ(tvluid(entry), 600);
    zqsm_del_idp(entry);
}

}  // namespace
