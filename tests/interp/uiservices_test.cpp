// The forwarding entries of the UI operations: Blk's exchange hands the installed body the room
// of the caller's array, and a count of more groups than that room holds never reaches it.
#include <gtest/gtest.h>

#include <utility>

#include "foundation/errors.h"
#include "interp/uiservices.h"

namespace {

struct BlkCall {
    int calls = 0;
    int capacity = -1;
};
BlkCall Seen;

int record_blk(int count, int16_t*, int capacity) {
    ++Seen.calls;
    Seen.capacity = capacity;
    return count;
}

class BlkEntry : public ::testing::Test {
protected:
    void SetUp() override {
        former_ = get_ui_services();
        ops_.blkedt = record_blk;
        set_ui_services(&ops_);
        Seen = {};
    }
    void TearDown() override {
        set_ui_services(former_);
        raz_err();
    }
    ui_services_ops ops_{};
    const ui_services_ops* former_ = nullptr;
};

TEST_F(BlkEntry, TheBodyGetsTheArraysRoom) {
    int16_t values[8] = {};
    EXPECT_EQ(ui_ops::blkedt(2, values, 8), 2);
    EXPECT_EQ(Seen.calls, 1);
    EXPECT_EQ(Seen.capacity, 8);
}

TEST_F(BlkEntry, MoreGroupsThanTheArrayHoldsAreRefused) {
    int16_t values[8] = {};
    for (const auto& [count, capacity] : {std::pair{3, 8}, std::pair{1, 3}, std::pair{-1, 8}}) {
        EXPECT_EQ(ui_ops::blkedt(count, values, capacity), -26) << count << " in " << capacity;
        raz_err();
    }
    EXPECT_EQ(Seen.calls, 0);
}

}  // namespace
