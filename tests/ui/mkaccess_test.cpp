// The mask variable accessor over a page opened from a maskgen image: values go through to the
// class's storage and the flag maps follow them.
#include "ui/mkaccess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/opened_mask.h"
// After the channel's byte helpers, whose reads are the system's.
#include "comm/classes.h"
#include "foundation/log.h"
#include "support/trace_file.h"
#include "support/var_fixture.h"
#include "ui/mkges.h"
#include "ui/mklook.h"
#include "ui/mkmaps.h"
#include "values/varan.h"

namespace {

const char* const STOCK = R"(mask STOCK STK
window 0 0 200 80
zone ARR 302 4 12 8 2 1 edit 5 "N:5#"
zone LABEL 378 10 1 120 2 2 edit 10 "K:10X"
)";

class MaskAccessor : public tvltest::OpenedMask {
protected:
    void SetUp() override {
        OpenedMask::SetUp();
        slot_ = build_and_open(STOCK, "STOCK");
        ASSERT_GT(slot_, 0);
        arr_ = Pg[slot_].vars[0].var;
        ASSERT_EQ(arr_->accessor, &io_mask);
    }
    // Bit e of ARR in map n.
    int bit(int n, int e) {
        const mkpg& p = Pg[slot_];
        return sp_div(p.maps + n * p.map_size, &p.vars[0], e);
    }
    int slot_ = 0;
    varan* arr_ = nullptr;
};

TEST_F(MaskAccessor, StoreAndResetKeepTheMapsInStep) {
    const auto trace = tvltest::trace_into(root_->path() / "trace", tvl::log::UI);
    // Every map starts all ones.
    ASSERT_EQ(bit(1, 3), 1);
    ASSERT_EQ(bit(3, 3), 1);
    ASSERT_EQ(tvltest::put(arr_, {3}, 42), 0) << Errmes;
    EXPECT_EQ(tvltest::read(arr_, {3}), "42");
    struct expect {
        int map, element, bit;
    } after_store[] = {{1, 3, 0}, {3, 3, 0}, {0, 3, 1}, {2, 3, 1}, {1, 2, 1}, {3, 4, 1}};
    for (const expect& e : after_store) EXPECT_EQ(bit(e.map, e.element), e.bit) << e.map << " " << e.element;

    // Resetting element 3: its value goes, map 1 marks the initialisation due, map 3 clears.
    ASSERT_EQ(tvltest::put(arr_, {4}, 7), 0);
    ASSERT_EQ(mam(1, slot_, 0), 0);
    ASSERT_EQ(mam(3, slot_, 1), 0);
    const int16_t three[] = {3};
    ASSERT_EQ(raz_var(arr_, three, 1), 0) << Errmes;
    EXPECT_EQ(tvltest::read(arr_, {3}), "0");
    EXPECT_EQ(tvltest::read(arr_, {4}), "7");
    EXPECT_EQ(bit(1, 3), 1);
    EXPECT_EQ(bit(3, 3), 0);
    EXPECT_EQ(bit(1, 4), 0);
    EXPECT_EQ(bit(3, 4), 1);

    // Without a dimension every element is reset and marked.
    ASSERT_EQ(raz_var(arr_, nullptr, 0), 0) << Errmes;
    for (int16_t e = 0; e < 12; ++e) {
        EXPECT_EQ(tvltest::read(arr_, {e}), "0") << e;
        EXPECT_EQ(bit(1, e), 1) << e;
        EXPECT_EQ(bit(3, e), 0) << e;
    }
    const std::string log = tvltest::trace_text(trace);
    for (const char* line : {"io_mask store (name:ARR, nbdim:1, index:3)",
                             "io_mask get (name:ARR, nbdim:1, index:3)",
                             "io_mask raz (name:ARR, nbdim:1, index:3)",
                             "io_mask raz (name:ARR, nbdim:0, index:0)"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(MaskAccessor, Refusals) {
    // A store that cannot convert leaves the maps alone.
    raz_err();
    EXPECT_LT(tvltest::put(arr_, {5}, "not a number"), 0);
    EXPECT_EQ(bit(1, 5), 1);
    EXPECT_EQ(bit(3, 5), 1);

    // The accessor on a variable of a class that no page holds.
    tvltest::test_class other;
    ASSERT_GT(other.cls(), 0);
    const int16_t sizes[] = {4};
    raz_err();
    ASSERT_GE(cre_var(other.cls(), "LOOSE", 302, 4, sizes, nullptr, 1, nullptr, 0, 0), 0) << Errmes;
    varan* loose = nullptr;
    ASSERT_EQ(test_var(other.cls(), "LOOSE", &loose), 1);
    loose->accessor = io_mask;

    struct row {
        const char* name;
        varan* var;
        std::vector<int16_t> at;
        const char* text;
    } rows[] = {
        {"two_dimensions", arr_, {1, 2}, "io_mask bad dimension for ARR (nbdim:2)"},
        {"element_past_the_array", arr_, {12}, "io_mask bad dimension for ARR"},
        {"class_of_no_page", loose, {1}, "io_mask nmk:0"},
    };
    for (row& r : rows) {
        SCOPED_TRACE(r.name);
        raz_err();
        tvltest::Value v;
        EXPECT_EQ(io_mask(r.var, r.at.data(), static_cast<int>(r.at.size()), v.get(), nullptr), -8);
        EXPECT_STREQ(Errmes, r.text);
    }
    raz_err();
}

}  // namespace
