// Formatting values for fields: numbers, dates, texts and lists under their formats, and the
// statuses of values that do not fit.
#include "ui/forcat.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/errors.h"
#include "support/formatrows.h"
#include "support/var_fixture.h"
#include "ui/labels.h"
#include "values/convert.h"
#include "values/date.h"

namespace {

const std::string ROWS = std::string(TVL_SOURCE_DIR) + "/tests/ui/rows/forcat.tsv";

class Format : public tvltest::Variables,
               public ::testing::WithParamInterface<tvltest::format_row> {};

// The rows of tests/ui/rows/forcat.tsv: the text shown, the status and the error left pending
// (misfits and overflows record none; an invalid date keeps the date layer's).
TEST_P(Format, ShownTextAndStatus) { EXPECT_EQ(tvltest::run_format_row(GetParam()), ""); }

// The row's name becomes the suffix of the test's name, so names in the table must be unique and
// hold only letters, digits and underscores, or googletest refuses them at startup.
INSTANTIATE_TEST_SUITE_P(Values, Format, ::testing::ValuesIn(tvltest::format_rows_of(ROWS)),
                         [](const auto& info) { return info.param.name; });

// A table that lost its rows would only generate fewer tests and still pass, so its size is
// checked separately.
TEST(FormatRows, TableIsRead) { EXPECT_GT(tvltest::format_rows_of(ROWS).size(), 40u) << ROWS; }

class FormatRecord : public tvltest::Variables {};

// The typed digits leave out the bracketed separators: "311299" is read as 31, 12, 99 although the
// format shows slashes.
TEST_F(FormatRecord, DatesTypedAsDigits) {
    struct row {
        const char* text;
        const char* format;
        int year, month, day;   // 0: any
    } rows[] = {
        {"311299", "D:DD[/]MM[/]YY", 1999, 12, 31},
        {"010150", "D:DD[/]MM[/]YY", 2050, 1, 1},      // below the pivot: this century
        {"3112", "D:DD[/]MM", 0, 12, 31},              // day and month only
        {"001299", "D:DD[/]MM[/]YY", 1999, 12, 1},     // a day of 0 is the first
        {"1231", "D:MM[/]DD", 0, 12, 31},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        tvltest::Value v;
        tvltest::text(v, r.text);
        // With mode 1 for_cat changes the value itself: v goes in as text and must come out as
        // TYP_DATE. The tests with mode 0 look at out instead.
        const int mode = 1;
        char16_t out[32] = u"untouched";
        ASSERT_EQ(for_cat(out, 32, v.get(), r.format, &mode, nullptr), 0);
        ASSERT_EQ(v.r.type, TYP_DATE);
        int y = 0, m = 0, d = 0;
        datetol(v.r.date_val, &y, &m, &d);
        // Only the year can be left open, for formats without a year part; month and day are
        // compared for every row.
        if (r.year != 0) {
            EXPECT_EQ(y, r.year);
        }
        EXPECT_EQ(m, r.month);
        EXPECT_EQ(d, r.day);
    }
}

TEST_F(FormatRecord, FmdateValueText) {
    // forgeant has to read the format into the record before fmdate fills its value. Bracketed
    // text stays out of the value, hence "14JUL2025" without blanks.
    s_inp r{};
    forgeant(&r, "DD[ ]MMM[ ]YYYY");
    fmdate(&r, 2025, 7, 14, 0, 0, 0, nullptr);
    EXPECT_EQ(std::u16string(r.value), u"14JUL2025");
    EXPECT_TRUE(r.month_name);
    s_inp bad{};
    forgeant(&bad, "DD MM");
    fmdate(&bad, 2025, 7, 14, 0, 0, 0, nullptr);
    EXPECT_EQ(std::u16string(bad.value), u"");
    // Lower case mm is minutes and upper case MM the month: 9, 5, 3 and the year's 25 give
    // "09050325".
    s_inp times{};
    forgeant(&times, "hh[:]mm[:]ss[ ]YY");
    fmdate(&times, 2025, 7, 14, 9, 5, 3, nullptr);
    EXPECT_EQ(std::u16string(times.value), u"09050325");
    s_fpa set{};
    std::u16string july = u"Juli";
    // months counts from 0 while fmdate takes 7 for July, so its name goes in entry 6. Six M's pad
    // the four letters with two blanks.
    std::copy(july.begin(), july.end(), set.months[6]);
    s_inp named{};
    forgeant(&named, "MMMMMM");
    fmdate(&named, 2025, 7, 14, 0, 0, 0, &set);
    EXPECT_EQ(std::u16string(named.value), u"Juli  ");
}

TEST_F(FormatRecord, OutNeverPassesItsCapacity) {
    // Each row yields more than the largest capacity of 7 can hold, through its value or, in the
    // last row, through a literal of 40 digits in the format.
    struct row {
        const char* kind;
        const char* value;
        const char* format;
    } rows[] = {
        {"integer", "-123456789", "N3D:99#"}, {"char", "abcdefghij", "K:200X"},
        {"integer", "5", "N:[" "0123456789012345678901234567890123456789" "]5#"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.format);
        for (int capacity : {1, 2, 7}) {
            tvltest::Value v;
            ASSERT_TRUE(tvltest::make_format_value(v.r, r.kind, r.value));
            char16_t out[16];
            // The filler shows any write past the capacity: with 7, out[6] must be the terminator
            // and out[7] to out[15] must still be '#'.
            std::fill(std::begin(out), std::end(out), u'#');
            const int mode = 0;
            for_cat(out, capacity, v.get(), r.format, &mode, nullptr);
            EXPECT_EQ(out[capacity - 1], 0);
            for (int i = capacity; i < 16; ++i) EXPECT_EQ(out[i], u'#') << i;
            raz_err();
        }
    }
}

TEST_F(FormatRecord, ListIndexBecomesItsLabel) {
    libel set;
    set.count = 2;
    set.codes = u"YN";
    // Entry 0 is unused by the codes, so index 1 is "Yes" and 2 is "No". Indexes 0 and 300 have no
    // label and show three blanks with status 0.
    set.texts = {u"", u"Yes", u"No"};
    ASSERT_EQ(lib_load(0, "", &set), 0);
    struct row {
        int index;
        const char16_t* shown;
    } rows[] = {{2, u"No "}, {1, u"Yes"}, {0, u"   "}, {300, u"   "}};
    for (const row& r : rows) {
        tvltest::Value v;
        tvltest::integer(v, r.index);
        char16_t out[16];
        const int mode = 0;
        EXPECT_EQ(for_cat(out, 16, v.get(), "L:3X", &mode, nullptr), 0) << r.index;
        EXPECT_EQ(std::u16string(out), std::u16string(r.shown)) << r.index;
    }
}

TEST_F(FormatRecord, TextWithoutStorageIsAnInternalError) {
    tvltest::Value v;
    tvltest::integer(v, 5);
    char16_t out[16];
    const int mode = 0;
    // An integer under a text format is refused with -4, and the message is checked only for the
    // name it must contain.
    EXPECT_EQ(for_cat(out, 16, v.get(), "K:3X", &mode, nullptr), -4);
    EXPECT_NE(std::string(get_last_errmes()).find("set_inp"), std::string::npos);
    raz_err();
}

}  // namespace
