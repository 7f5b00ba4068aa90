// Lock and Unlock in process: table items against table T, whose server is one end of a socket
// pair the test answers for, and items of the wrong kind or type. Symbolic locks against the
// lock table are tested from outside (tvlrun_locks_test) and in tables/symlock_test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "comm/sysvar.h"
#include "interp/lockstmt.h"
#include "interp/recfixture.h"
#include "support/case_name.h"

namespace {

using namespace rectest;

constexpr int LOCK = 41;
constexpr int UNLOCK = 42;
constexpr int TABLE_ITEM = 314;

// The short request of table T (server table 5, type 2): file lock 5, file unlock 6.
Bytes request(int code) { return tbltest::cat({hex("05 0002 02"), Bytes{static_cast<unsigned char>(code)}}); }

class LockStatements : public RecordStatements {
protected:
    void SetUp() override {
        RecordStatements::SetUp();
        Vtvltlk[0] = '\0';
    }
    int table_item(Program& program) { return stfexp(program.p, TABLE_ITEM, program.table("T"), 0, 0, 0, 0); }
};

TEST_F(LockStatements, ATableItemLocksAndUnlocksTheOpenTable) {
    Program program(d->group);
    const int lock = program.ins(LOCK, table_item(program), 0, 0, 0);
    answer(hex("00"));
    ASSERT_EQ(lock_i(nullptr, program.p, lock), program.end) << errmes();
    EXPECT_EQ(sent(), request(5));
    EXPECT_EQ(Vfstat, 0);
    Vfstat = 99;
    const int unlock = program.ins(UNLOCK, table_item(program), 0, 0, 0);
    answer(hex("00"));
    ASSERT_EQ(unlock_i(nullptr, program.p, unlock), program.end) << errmes();
    EXPECT_EQ(sent(), request(6));
    EXPECT_EQ(Vfstat, 99) << "Unlock leaves fstat alone";
}

// A table locked elsewhere with no wait: the lock is given up, the table released (in a
// transaction of its own) and fstat takes the server's status.
TEST_F(LockStatements, ATableHeldElsewhereIsReleasedAndFstatTakesTheConflict) {
    Program program(d->group);
    const int node = program.ins(LOCK, table_item(program), 0, 0, 0);
    answer(hex("01 00"));
    ASSERT_EQ(lock_i(nullptr, program.p, node), program.end) << errmes();
    EXPECT_EQ(sent(), tbltest::cat({request(5), request(6)}));
    EXPECT_EQ(Vfstat, 1);
}

// A wait of 2: the list is tried three times, a second apart.
TEST_F(LockStatements, AWaitRetriesTheListOnceASecond) {
    Program program(d->group);
    const int node = program.ins(LOCK, table_item(program), program.integer(2), 0, 0);
    answer(hex("01 01 00"));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(lock_i(nullptr, program.p, node), program.end) << errmes();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(sent(), tbltest::cat({request(5), request(5), request(5)}));
    EXPECT_EQ(Vfstat, 0);
}

struct ItemCase {
    const char* name;
    int statement;
    int (*make)(Program&);  // the item's cell
    int error;
    const char* text;       // the start of Errmes
};
void PrintTo(const ItemCase& c, std::ostream* os) { *os << c.name; }

class LockItems : public LockStatements, public ::testing::WithParamInterface<ItemCase> {};

TEST_P(LockItems, AreRefusedBeforeAnythingIsAsked) {
    const ItemCase& c = GetParam();
    Program program(d->group);
    const int node = program.ins(c.statement, c.make(program), 0, 0, 0);
    const int rc = c.statement == LOCK ? lock_i(nullptr, program.p, node)
                                       : unlock_i(nullptr, program.p, node);
    EXPECT_EQ(rc, -c.error);
    EXPECT_EQ(std::string(Errmes).rfind(c.text, 0), 0u) << Errmes;
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(Vfstat, 99);
}

int default_class_item(Program& p) { return stfexp(p.p, 315, 0, 0, 0, 0, 0); }
int integer_item(Program& p) { return p.integer(7); }

INSTANTIATE_TEST_SUITE_P(
    Kinds, LockItems,
    ::testing::Values(ItemCase{"lock_other_kind", LOCK, default_class_item, 5, "lock_i"},
                      ItemCase{"unlock_other_kind", UNLOCK, default_class_item, 26, "unlock_i"},
                      ItemCase{"lock_symbol_not_text", LOCK, integer_item, 10, "src/lockstmt:"},
                      ItemCase{"unlock_symbol_not_text", UNLOCK, integer_item, 10,
                               "src/lockstmt:"}),
    tvltest::case_name);

}  // namespace
