// Symbolic locks against the database table-server stand-in: the lock table LOCKS (a database
// table written by the fixture writer), this process and other holders registered in registry
// file 2 of the case's root (forked children holding their slot's byte-range lock; a child ended
// with SIGKILL is a dead holder).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "fdefix.h"
#include "qorfix.h"
#include "server/registry.h"
#include "server/security.h"
#include "support/case_name.h"
#include "support/holder.h"
#include "tables/filclo.h"
#include "tables/fildesc.h"
#include "tables/filouv.h"
#include "tables/symlock.h"
#include "tables/tabsession.h"
#include "tables/tblcli.h"
#include "values/convert.h"
#include "values/date.h"
#include "values/result.h"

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

// Registers the calling process in registry file 2 of the root: its id there.
int register_in_folder_registry() {
    dcnusr(2);
    if (usrini("users$dat", 2) < 0) return -Errtvl;
    usrmap(2);
    return usradd(2);
}

class SymbolicLocks : public qorfix::QorStand {
protected:
    void SetUp() override {
        QorStand::SetUp();
        static const bool handles = (ini_nul(), ini_tvf(8), true);
        (void)handles;
        IsWhitelistDisabled = true;
        Secured_path = nullptr;
        fs::create_directories(root_.path() / "DEMO" / "FIL");
        fs::create_directories(root_.path() / "sem");
        std::ofstream(root_.path() / "sem" / "users.dat");
        std::ofstream(root_.tmp() / "vproto") << "";
        tvltest::empty_fde_cache();
        clear_slots();
        razusr();
        me_ = register_in_folder_registry();
        ASSERT_GT(me_, 0) << Errmes;
        describe(lock_table());
        std::snprintf(Vtvltlk, sizeof Vtvltlk, "LOCKS");
        raz_err();
    }
    void TearDown() override {
        if (Traflg != 0) tra_rol();
        Vtvltlk[0] = '\0';
        unsetenv("TVLTEST_QOR_FORCE");
        razusr();
        clear_slots();
        tvltest::empty_fde_cache();
        IsWhitelistDisabled = false;
        QorStand::TearDown();
    }
    void clear_slots() {
        M_isam = 1023;
        c_file(0, 1, 0, -1);
        std::memset(Abvfil, 0, sizeof Abvfil);
        maxAbvfil = 0;
        M_isam = 25;
        raz_err();
    }
    void describe(const std::string& json) {
        ASSERT_TRUE(tvltest::write_fde(root_.path() / "DEMO" / "FIL" / "LOCKS.fde", json));
    }

    // The lock table's slot, opened as the locks open it.
    int slot() {
        const int s = ficouv("LOCKS", "lck_", -1);
        EXPECT_GT(s, 0) << Errmes;
        return s;
    }
    varan* column(int s, const char* name) {
        s_cdf* d = nullptr;
        EXPECT_EQ(get_cdf(s, &d), 0);
        varan* v = cher_var(d->record_class, name);
        EXPECT_NE(v, nullptr) << name;
        return v;
    }
    void set(int s, const char* name, int n) {
        tvl::result value{};
        res_u* r = reinterpret_cast<res_u*>(&value);
        r->type = TYP_INTEGER;
        r->int_val = n;
        varan* v = column(s, name);
        const int16_t index = v->low;
        ASSERT_GE(assign(v, &index, 1, r), 0) << Errmes;
    }
    void set(int s, const char* name, const std::string& text) {
        tvl::result value{};
        ASSERT_GE(value.allocateClob(static_cast<int>(text.size()) + 1, "test"), 0);
        value.type = TYP_CLBFILE;
        ASSERT_GE(value.copyStringUtf(text), 0);
        varan* v = column(s, name);
        const int16_t index = v->low;
        ASSERT_GE(assign(v, &index, 1, reinterpret_cast<res_u*>(&value)), 0) << Errmes;
        value.releaseGroup();
    }
    int integer(int s, const char* name) {
        tvl::result value{};
        varan* v = column(s, name);
        const int16_t index = v->low;
        int n = -1;
        EXPECT_GE(get_value(v, &index, 1, reinterpret_cast<res_u*>(&value)), 0) << Errmes;
        EXPECT_GE(exintg(reinterpret_cast<res_u*>(&value), &n), 0);
        return n;
    }
    std::string text(int s, const char* name) {
        tvl::result value{};
        varan* v = column(s, name);
        const int16_t index = v->low;
        std::string out;
        EXPECT_GE(get_value(v, &index, 1, reinterpret_cast<res_u*>(&value)), 0) << Errmes;
        EXPECT_GE(resultToUtf8(reinterpret_cast<res_u*>(&value), &out), 0);
        value.releaseGroup();
        return out;
    }
    // A row as another process leaves it.
    void seed(const std::string& symbol, int holder, int flag = 0) {
        const int s = slot();
        set(s, "LCKSYM", symbol);
        set(s, "LCKIND", 0);
        set(s, "LCKPID", holder);
        set(s, "LCKFLG", flag);
        ASSERT_EQ(wr_enr(s, 0), 0) << Errmes;
    }
    // Every row of the lock table in the first key's order.
    std::vector<Row> rows() {
        const int s = slot();
        std::vector<Row> out;
        for (int mode = 0;; mode = 2) {
            const int st = rd_enr(s, 1, 0, 0, 0, mode, nullptr, 0, 0, 0);
            EXPECT_GE(st, 0) << Errmes;
            if (st < 0 || st > 2) break;
            out.push_back({text(s, "LCKSYM"), integer(s, "LCKPID"), integer(s, "LCKFLG")});
        }
        return out;
    }

    int me_ = 0;
};

using Rows = std::vector<Row>;

// Registers a forked child in registry 2; it holds its slot until it is ended.
tvltest::Holder other_process() { return tvltest::Holder(register_in_folder_registry); }

TEST_F(SymbolicLocks, LockingTwiceKeepsOneRowAndUnlockRemovesIt) {
    EXPECT_EQ(ad_lck("SYM", 0, 0, ""), 0) << Errmes;
    EXPECT_EQ(ad_lck("SYM", 0, 0, ""), 0) << Errmes;
    EXPECT_EQ(rows(), (Rows{{"SYM", me_, 0}}));
    EXPECT_EQ(ad_ulk("SYM", 0, 0, ""), 0) << Errmes;
    EXPECT_EQ(rows(), Rows{});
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
    const int s = slot();
    ASSERT_LE(rd_enr(s, 1, 0, 0, 0, 0, nullptr, 0, 0, 0), 2) << Errmes;
    EXPECT_EQ(integer(s, "LCKTIM"), 3723);
    varan* v = column(s, "LCKDAT");
    tvl::result value{};
    const int16_t index = v->low;
    ASSERT_GE(get_value(v, &index, 1, reinterpret_cast<res_u*>(&value)), 0);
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
    seed("SYM", other.result());
    EXPECT_EQ(ad_lck("SYM", 0, 0, ""), 1) << Errmes;
    EXPECT_EQ(ad_ulk("SYM", 0, 0, ""), 0) << Errmes;
    EXPECT_EQ(rows(), (Rows{{"SYM", other.result(), 0}}));
    other.end();
    EXPECT_EQ(ad_lck("SYM", 0, 0, ""), 0) << Errmes;
    EXPECT_EQ(rows(), (Rows{{"SYM", me_, 0}}));
}

TEST_F(SymbolicLocks, UnlockingADeadHoldersRowRemovesIt) {
    tvltest::Holder other = other_process();
    ASSERT_GT(other.result(), 0);
    seed("SYM", other.result());
    other.end();
    EXPECT_EQ(ad_ulk("SYM", 0, 0, ""), 2) << Errmes;
    EXPECT_EQ(rows(), Rows{});
}

// A holder id that belongs to no registry slot is a dead holder.
TEST_F(SymbolicLocks, AHolderIdOfNoSlotIsDead) {
    seed("SYM", 999999);
    EXPECT_EQ(ad_lck("SYM", 0, 0, ""), 0) << Errmes;
    EXPECT_EQ(rows(), (Rows{{"SYM", me_, 0}}));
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
    EXPECT_EQ(rows(), (Rows{{"INSIDE", me_, 1}, {"OUTSIDE", me_, 0}}));
    ASSERT_GE(GetParam().end(), 0) << Errmes;
    EXPECT_EQ(rows(), (Rows{{"OUTSIDE", me_, 0}}));
}

INSTANTIATE_TEST_SUITE_P(Ends, TransactionEnd,
                         ::testing::Values(EndCase{"commit", tra_com}, EndCase{"rollback", tra_rol}),
                         tvltest::case_name);

// ad_ulo removes only this process's transaction rows, and leaves an error recorded before it
// as it was.
TEST_F(SymbolicLocks, ReleasingTransactionLocksLeavesOtherRowsAndTheRecordedError) {
    tvltest::Holder other = other_process();
    ASSERT_GT(other.result(), 0);
    seed("THEIRS", other.result(), 1);
    ASSERT_EQ(ad_lck("KEPT", 0, 0, ""), 0) << Errmes;
    ASSERT_EQ(tra_beg(), 0) << Errmes;
    ASSERT_EQ(ad_lck("MINE", 0, 1, ""), 0) << Errmes;
    err_tvl(20, "earlier");
    EXPECT_EQ(ad_ulo(), 1);
    EXPECT_EQ(Errtvl, 20);
    EXPECT_STREQ(Errmes, "earlier");
    raz_err();
    EXPECT_EQ(rows(), (Rows{{"KEPT", me_, 0}, {"THEIRS", other.result(), 1}}));
}

TEST_F(SymbolicLocks, ALockTableOfSevenColumnsIsRefused) {
    describe(lock_table(R"(, ["EXTRA", 302, 4, 1])"));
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

}  // namespace
