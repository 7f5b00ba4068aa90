// The argument operations the built-in families share, on hand-built call cells.
#include <gtest/gtest.h>

#include "eval/calcarg.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/grctx.h"
#include "support/evalrows.h"
#include "values/dcb.h"

namespace {

// Gives each test its own memory group holding a grctx and a call with two arguments. Cells are
// referred to by number, and gt_exp turns a number into the pointer the argument functions take.
class Arguments : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::eval_text_start(), 0);
        raz_err();
        group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "argument test");
        ASSERT_NE(group, 0u);
        p = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
        ASSERT_EQ(init_pt_exp(p, group), 0);
        // sin(7, 2.5): an Integer and a Decimal argument.
        s_dcb d{};
        strdcb(&d, "2.5");
        // Built from the last argument to the first, because the first cell takes the number of
        // the next one as its final parameter and the call in turn takes the number of the first.
        second = stfexp(p, 303, st_cel(&p->gr_dcb, &d, 1), 0, 0, 0, 0);
        first = stfexp(p, 302, stfint(p, 7), 0, 0, 0, second);
        call = gt_exp(p, stfexp(p, 11, 2, first, 0, 0, 0));
    }
    void TearDown() override {
        tvg_unlock(group);
        // The grctx was allocated in this group itself, so p and call are dead after this line.
        tvg_free(group);
        raz_err();
    }
    uint32_t group = 0;
    grctx* p = nullptr;
    int first = 0, second = 0;
    s_exp* call = nullptr;
};

TEST_F(Arguments, ArgGetChecksTheTypeAndNamesTheGivenFunction) {
    tvl::result v{};
    res_u* r = reinterpret_cast<res_u*>(&v);
    s_exp* arg = nullptr;
    // Arguments are counted from 0, so 1 is the Decimal 2.5, and arg receives its cell.
    EXPECT_GE(Arg_get(r, p, call, 1, &arg, TYP_DECIMAL, 11, "unused"), 0);
    EXPECT_EQ(arg, gt_exp(p, second));
    EXPECT_EQ(r->type, TYP_DECIMAL);
    arg = nullptr;
    // The wrong type names the function of the code given, not the call's; the place is kept.
    EXPECT_EQ(Arg_get(r, p, call, 0, &arg, TYP_DECIMAL, 25, "unused"), -10);
    // Code 25 yields "log", although the call itself was built with code 11.
    EXPECT_STREQ(Errmes, "log");
    EXPECT_EQ(arg, nullptr);
    v.releaseGroup();
}

TEST_F(Arguments, ArgFreeReleasesTheGroupOfALongText) {
    tvl::result v{};
    res_u* r = reinterpret_cast<res_u*>(&v);
    ASSERT_GE(resultAllocateVsu(r, 1000, "argument text"), 0);
    // The group number is saved first, so the group can still be asked about after Arg_free. A
    // result that never had a group is accepted too.
    const uint32_t text_group = r->res_group;
    ASSERT_NE(text_group, 0u);
    EXPECT_EQ(Arg_free(r), 0);
    EXPECT_EQ(tvg_if(text_group), 0);
    tvl::result empty{};
    EXPECT_EQ(Arg_free(reinterpret_cast<res_u*>(&empty)), 0);
}

TEST_F(Arguments, ComputeConvertsEachArgumentToDoubleWhenAsked) {
    tvl::result v{}, w{};
    res_u* r = reinterpret_cast<res_u*>(&v);
    res_u* s = reinterpret_cast<res_u*>(&w);
    // The first argument goes to r and the second to s. With true both become Doubles; with false
    // they keep their own types, Integer and Decimal.
    ASSERT_GE(compute2Arguments(r, p, call, s, true), 0);
    EXPECT_EQ(r->type, TYP_DOUBLE);
    EXPECT_EQ(r->dbl_val, 7.0);
    EXPECT_EQ(s->type, TYP_DOUBLE);
    EXPECT_EQ(s->dbl_val, 2.5);
    ASSERT_GE(compute2Arguments(r, p, call, s, false), 0);
    EXPECT_EQ(r->type, TYP_INTEGER);
    EXPECT_EQ(s->type, TYP_DECIMAL);
    // Without a second record the first argument is evaluated again.
    ASSERT_GE(compute2Arguments(r, p, call, nullptr, false), 0);
    EXPECT_EQ(r->type, TYP_INTEGER);
    EXPECT_EQ(r->int_val, 7);
}

// cal_2i: both made Integers; the second is stored before its range is checked.
TEST_F(Arguments, Cal2iRefusesASecondAboveTheFirst) {
    tvl::result v{};
    res_u* r = reinterpret_cast<res_u*>(&v);
    int k = -1;
    EXPECT_EQ(cal_2i(r, p, call, &k), 0);
    EXPECT_EQ(r->int_val, 7);
    EXPECT_EQ(k, 2) << "2.5 made an Integer by convlong, which truncates";
    // The 9 is built first because the 4 links to it. The call then reads 4, 9 and is refused with
    // -50, while 7 and 2 above pass; k already holds the 9 at that point.
    const int big = stfexp(p, 302, stfint(p, 9), 0, 0, 0, 0);
    const int small = stfexp(p, 302, stfint(p, 4), 0, 0, 0, big);
    s_exp* reversed = gt_exp(p, stfexp(p, 35, 2, small, 0, 0, 0));
    EXPECT_EQ(cal_2i(r, p, reversed, &k), -50);
    EXPECT_EQ(k, 9);
}

}  // namespace
