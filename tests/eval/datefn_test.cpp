// The date of a Datetime (a count of UTC seconds, for which the language has no literal): its
// UTC calendar date, whatever the local zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "eval/calc.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/grctx.h"
#include "support/cells.h"
#include "values/date.h"

namespace {

TEST(DateFunctions, TheDateOfADatetimeIsItsUtcDate) {
    ASSERT_EQ(tvltest::eval_engine_start(), 0);
    // Five hours behind UTC: 1 January 2025 at 00:30 UTC is still 31 December 2024 here.
    setenv("TZ", "EST5", 1);
    tzset();
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "datetime test");
    ASSERT_NE(group, 0u);
    grctx* p = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
    ASSERT_EQ(init_pt_exp(p, group), 0);
    const s_dtm moment{0, 30, 0, 1, 1, 0, 2025};
    uint64_t seconds = 0;
    ASSERT_EQ(dtm2timestamp(&moment, &seconds), 0);
    const int literal = stfexp(p, 384, stflargeint(p, static_cast<int64_t>(seconds)), 0, 0, 0, 0);
    const struct {
        int code;  // year, month, day, gdat$, week
        const char* line;
    } cases[] = {{40, "T=302 V=2025"}, {41, "T=302 V=1"},        {42, "T=302 V=1"},
                 {59, "T=307 V=20250101"}, {99, "T=302 V=1"}};
    for (const auto& c : cases) {
        const int call = stfexp(p, c.code, 1, literal, 0, 0, 0);
        EXPECT_EQ(tvltest::eval_line(p, call), c.line) << c.code;
    }
    tvg_unlock(group);
    tvg_free(group);
}

}  // namespace
