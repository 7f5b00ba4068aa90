/*
 * Checks the handle table Tfs without a server: how handles get and give back their numbers, when
 * a number counts as live, how cursor bounds are guarded, and how search modes and comparisons are
 * reversed. The fixture empties Tfs and sets Nutmsk to 255 around its tests, because op_tfs stores
 * pointers to objects that the test owns. The inversion test is a plain table of values and needs
 * no fixture.
 */
#include "tables/fsrhandle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "tables/fsrdisp.h"

namespace {

class Handles : public testing::Test {
protected:
    void SetUp() override {
        // The static initialiser runs ini_malloc once per process, while the error state, the
        // table and the mask are reset before each test.
        static const int memory = ini_malloc(4096);
        ASSERT_EQ(memory, 0);
        raz_err();
        std::fill(std::begin(Tfs), std::end(Tfs), nullptr);
        Nutmsk = 255;
    }
    void TearDown() override {
        std::fill(std::begin(Tfs), std::end(Tfs), nullptr);
        Nutmsk = 255;
    }
    // Opens handles until one fails: the count that succeeded, and the failure.
    int open_all(int* failure) {
        // The fixture owns the objects, so the pointers in Tfs stay valid after this returns. One
        // more than FSR_HANDLES is tried, and numbers start at 1, so the failing index i equals
        // the count that succeeded. Without a failure the result is -1 and the failure code is
        // left untouched.
        handles.resize(FSR_HANDLES + 1);
        for (int i = 0; i < FSR_HANDLES + 1; ++i) {
            handles[i] = std::make_unique<s_fsr>();
            const int r = op_tfs(handles[i].get());
            if (r < 0) {
                *failure = r;
                return i;
            }
            EXPECT_EQ(r, i + 1);
        }
        return -1;
    }
    std::vector<std::unique_ptr<s_fsr>> handles;
};

TEST_F(Handles, NumbersStopAt255UntilTheVersionIsAbove10) {
    struct Case {
        int mask;
        int opened;
    };
    for (const Case c : {Case{255, 255}, Case{1023, 1023}}) {
        SCOPED_TRACE(c.mask);
        // Has to run before open_all, which destroys the handles of the previous round while Tfs
        // still points to them.
        std::fill(std::begin(Tfs), std::end(Tfs), nullptr);
        raz_err();
        Nutmsk = c.mask;
        int failure = 0;
        EXPECT_EQ(open_all(&failure), c.opened);
        EXPECT_EQ(failure, -29);
        EXPECT_NE(std::strstr(Errmes, "op_tfs"), nullptr) << Errmes;
    }
}

TEST_F(Handles, ClosedNumberIsTheNextGiven) {
    s_fsr a{}, b{}, c{}, d{};
    ASSERT_EQ(op_tfs(&a), 1);
    ASSERT_EQ(op_tfs(&b), 2);
    ASSERT_EQ(op_tfs(&c), 3);
    EXPECT_EQ(cl_tfs(&b), 0);
    EXPECT_EQ(Tfs[2], nullptr);
    EXPECT_EQ(op_tfs(&d), 2);
    s_fsr stranger{};
    EXPECT_EQ(cl_tfs(&stranger), 0);
    EXPECT_EQ(Tfs[1], &a);
}

TEST_F(Handles, NewHandleHasFreeEntriesAndNoCursor) {
    s_fsr h;
    // Filled with 0x5A so that the zeros and the -1 checked below must come from op_tfs.
    std::memset(&h, 0x5A, sizeof h);
    ASSERT_EQ(op_tfs(&h), 1);
    EXPECT_EQ(h.number, 1);
    EXPECT_EQ(h.record, 0u);
    EXPECT_EQ(h.entries[7].alias, -1);
    EXPECT_EQ(h.entries[7].program, 0);
    EXPECT_EQ(fsr_kc(&h, 1), -1);
    EXPECT_EQ(fsr_kc(&h, 0), 0);
}

TEST_F(Handles, LiveOnlyWithAKeptGroup) {
    s_fsr h{};
    ASSERT_EQ(op_tfs(&h), 1);
    h.group = tvg_get(nullptr, nullptr, 3, "handle test");
    ASSERT_NE(h.group, 0u);
    // The keep is undone first to show that an open handle with a group is not yet live.
    ASSERT_EQ(tvg_unkeep(h.group), 0);
    EXPECT_FALSE(fsr_is(1));
    ASSERT_EQ(tvg_keep(h.group), 0);
    EXPECT_TRUE(fsr_is(1));
    EXPECT_FALSE(fsr_is(0));
    EXPECT_FALSE(fsr_is(2));
    EXPECT_FALSE(fsr_is(FSR_HANDLES));
    tvg_unkeep(h.group);
    tvg_free(h.group);
}

TEST_F(Handles, CursorBoundsAreRefusedWhileACursorIsSet) {
    s_fsr h{};
    ASSERT_EQ(op_tfs(&h), 1);
    unsigned char low[FSW_KEY_MAX] = {1, 2};
    unsigned char high[FSW_KEY_MAX] = {3, 4};
    EXPECT_EQ(fsrocf(&h, 2, low, high), 0);  // a new handle has no cursor
    EXPECT_EQ(h.low[1], 2);
    EXPECT_EQ(h.high[0], 3);
    EXPECT_EQ(fsr_kc(&h, 1), 2);
    EXPECT_EQ(fsrocf(&h, 3, high, low), -26);
    EXPECT_NE(std::strstr(Errmes, "fsrocf"), nullptr) << Errmes;
    // The refused call left the bounds alone, so low[1] is still 2. Once fsrukc puts the cursor
    // back to -1, the same call succeeds and low[1] becomes 4, taken from the array high.
    EXPECT_EQ(h.low[1], 2);
    fsrukc(&h, -1, 1);
    EXPECT_EQ(fsrocf(&h, 3, high, low), 0);
    EXPECT_EQ(h.low[1], 4);
}

TEST(Inversions, ModesAndComparisons) {
    struct Case {
        int in;
        int mode;
        int comparison;
    };
    // Modes: 0 first and 1 last, 2 next and 3 previous, 4 current, 5 key equal, 6 key greater and
    // 8 key less, 7 key greater or equal and 9 key less or equal.
    for (const Case c : {Case{0, 1, 0}, Case{2, 3, 0}, Case{3, 2, 0}, Case{4, 4, 0}, Case{5, 5, 0},
                         Case{6, 8, 0}, Case{8, 6, 0}, Case{7, 9, 0}, Case{9, 7, 0},
                         Case{11, 11, 13}, Case{12, 12, 14},
                         Case{13, 13, 11}, Case{14, 14, 12}, Case{15, 15, 15}, Case{16, 16, 16},
                         Case{99, 99, 0}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(invmod(c.in), c.mode);
        EXPECT_EQ(invcmp(c.in), c.comparison);
    }
}

}  // namespace
