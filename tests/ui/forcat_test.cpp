// Formatting values for fields: numbers, dates, texts and lists under their formats, and the
// statuses of values that do not fit.
#include "ui/forcat.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/errors.h"
#include "support/var_fixture.h"
#include "ui/labels.h"
#include "values/convert.h"
#include "values/date.h"

namespace {

enum value_kind { INTEGER, NUMBER, TEXT, CHAR, DATE, NO_DATE, DATETIME };

struct format_case {
    const char* name;
    value_kind kind;
    const char* value;     // digits or text; a date as yyyymmdd
    const char* format;
    const char16_t* shown;
    int status;
    int error = 0;         // the error left pending (only ltodate's)
};

const format_case CASES[] = {
    {"decimal_nine_two", NUMBER, "1234.5", "9.2", u"     1234,50", 0},
    {"decimal_grouped", NUMBER, "1234.5", "N3:9.2", u"     1 234,50", 0},
    {"negative_sign_before_digits", INTEGER, "-12", "5#", u"  -12", 0},
    {"negative_sign_at_end", INTEGER, "-12", "ND:5#", u"   12-", 0},
    {"positive_sign_shown", INTEGER, "12", "N-:5#", u"  +12", 0},
    {"positive_only_shows_nothing_for_negative", INTEGER, "-12", "N+:5#", u"    0", 0},
    {"zero_blank", INTEGER, "0", "Nz:5#", u"     ", 0},
    {"zero_shown", INTEGER, "0", "N:5#", u"    0", 0},
    {"fill_zero", INTEGER, "42", "N0:5#", u"00042", 0},
    {"fill_star", INTEGER, "42", "N*:5#", u"***42", 0},
    {"overflow", INTEGER, "123456", "3.2", u"***,**", FORCAT_OVERFLOW},
    {"overflow_spaces_under_A", INTEGER, "123456", "NA:3.2", u"      ", FORCAT_OVERFLOW},
    {"text_overflow", TEXT, "12345", "N:3.2", u"***,**", FORCAT_OVERFLOW},
    {"text_first_other_is_point", TEXT, "12a", "N:3.2", u" 12,00", 0},
    {"text_second_other_ends_the_number", TEXT, "1x2y", "N:3.2", u"  1,20", 0},
    {"number_literal", INTEGER, "7", "N:2#[ kg]", u" 7 kg", 0},
    {"number_literal_blank", INTEGER, "7", "NB:2#[ kg]", u" 7   ", 0},
    {"number_leading_blanks_removed", INTEGER, "7", "Nv:4#", u"7", 0},
    {"date_digits", TEXT, "311299", "D:DD[/]MM[/]YY", u"31/12/99", 0},
    {"date_year_first", TEXT, "19991231", "D:YYYY[-]MM[-]DD", u"1999-12-31", 0},
    {"date_separators_skipped", TEXT, "31.12.1999", "D:DD[/]MM[/]YYYY", u"31/12/1999", 0},
    {"date_invalid", TEXT, "320199", "D:DD[/]MM[/]YY", u"  /  /  ", FORCAT_MISFIT, 56},
    {"date_unreadable_length", TEXT, "31", "D:DD[/]MM[/]YY", u"  /  /  ", FORCAT_MISFIT},
    {"date_not_starting_with_a_digit", TEXT, "x31299", "D:DD[/]MM[/]YY", u"  /  /  ", FORCAT_MISFIT},
    {"date_blank_literals_when_empty", NO_DATE, "", "DZz:DD[/]MM[/]YY", u"        ", 0},
    {"date_unreadable_length_accepted", TEXT, "31", "DZ:DD[/]MM[/]YY", u"  /  /  ", 0},
    {"date_zero_refused", NO_DATE, "", "D:DD[/]MM[/]YY", u"  /  /  ", FORCAT_MISFIT},
    {"date_zero_accepted", NO_DATE, "", "DZ:DD[/]MM[/]YY", u"  /  /  ", 0},
    {"date_month_name", DATE, "20250714", "D:DD[ ]MMM[ ]YYYY", u"14 JUL 2025", 0},
    {"date_unknown_letter", DATE, "20250714", "D:DD MM", u"     ", 0},
    {"datetime", DATETIME, "20250714", "T:DD[.]MM[.]YYYY", u"14.07.2025", 0},
    {"datetime_needs_datetime", DATE, "20250714", "T:DD[.]MM", u"  .  ", FORCAT_MISFIT},
    {"text_upper", CHAR, "ab", "3A", u"AB ", 0},
    {"text_case_refused", CHAR, "ab", "KA:3A", u"", FORCAT_MISFIT},
    {"text_masked", CHAR, "secret", "KX:6X", u"******", 0},
    {"text_literal", CHAR, "12", "K:[Ref ]2#", u"Ref 12", 0},
    {"text_cut_at_width", CHAR, "abcdef", "K:3X", u"abc", 0},
    {"text_blanks_trimmed_for_letters", CHAR, "  ab", "K:4A", u"AB  ", 0},
    {"text_tab_widened", CHAR, "a\tb", "K:6X", u"a    b", 0},
    {"text_trailing_removed", CHAR, "ab", "Kv1:5X", u"ab", 0},
    {"text_refused_digit", CHAR, "a1", "K:2A", u"", FORCAT_MISFIT},
    {"unknown_kind_empty", CHAR, "ab", "Q:2X", u"", 0},
};

class Format : public tvltest::Variables,
               public ::testing::WithParamInterface<format_case> {};

void make_value(tvltest::Value& v, value_kind kind, const std::string& text) {
    switch (kind) {
    case INTEGER: tvltest::integer(v, std::stoll(text)); break;
    case NUMBER:
        tvltest::text(v, text);
        ASSERT_GE(stutonb(v.get()), 0);
        break;
    case TEXT: tvltest::text(v, text); break;
    case CHAR:
        tvltest::text(v, text);
        v.r.type = TYP_CHAR;
        break;
    case NO_DATE:
        v.r.type = TYP_DATE;
        v.r.date_val = 0;
        break;
    case DATE: case DATETIME: {
        const int n = std::stoi(text);
        int date = 0;
        ASSERT_GE(ltodate(&date, n / 10000, n / 100 % 100, n % 100, 0), 0);
        v.r.type = TYP_DATE;
        v.r.date_val = date;
        if (kind == DATETIME) {
            s_dtm dtm{};
            dtm.year = static_cast<uint16_t>(n / 10000);
            dtm.month = static_cast<uint8_t>(n / 100 % 100);
            dtm.day = static_cast<uint8_t>(n % 100);
            dtm.hours = 10;
            ASSERT_GE(dtm2timestamp(&dtm, &v.r.dtm_val), 0);
            v.r.type = TYP_DATETIME;
        }
        break;
    }
    }
}

TEST_P(Format, ShownTextAndStatus) {
    const format_case& c = GetParam();
    tvltest::Value v;
    make_value(v, c.kind, c.value);
    char16_t out[64] = u"junk";
    const int mode = 0;
    raz_err();
    EXPECT_EQ(for_cat(out, 64, v.get(), c.format, &mode, nullptr), c.status);
    EXPECT_EQ(std::u16string(out), std::u16string(c.shown));
    // Misfits and overflows record no error; an invalid date keeps the date layer's.
    EXPECT_EQ(get_last_errtvl(), c.error) << get_last_errmes();
    raz_err();
}

INSTANTIATE_TEST_SUITE_P(Values, Format, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

class FormatRecord : public tvltest::Variables {};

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
        const int mode = 1;
        char16_t out[32] = u"untouched";
        ASSERT_EQ(for_cat(out, 32, v.get(), r.format, &mode, nullptr), 0);
        ASSERT_EQ(v.r.type, TYP_DATE);
        int y = 0, m = 0, d = 0;
        datetol(v.r.date_val, &y, &m, &d);
        if (r.year != 0) {
            EXPECT_EQ(y, r.year);
        }
        EXPECT_EQ(m, r.month);
        EXPECT_EQ(d, r.day);
    }
}

TEST_F(FormatRecord, FmdateValueText) {
    s_inp r{};
    forgeant(&r, "DD[ ]MMM[ ]YYYY");
    fmdate(&r, 2025, 7, 14, 0, 0, 0, nullptr);
    EXPECT_EQ(std::u16string(r.value), u"14JUL2025");
    EXPECT_TRUE(r.month_name);
    s_inp bad{};
    forgeant(&bad, "DD MM");
    fmdate(&bad, 2025, 7, 14, 0, 0, 0, nullptr);
    EXPECT_EQ(std::u16string(bad.value), u"");
    s_inp times{};
    forgeant(&times, "hh[:]mm[:]ss[ ]YY");
    fmdate(&times, 2025, 7, 14, 9, 5, 3, nullptr);
    EXPECT_EQ(std::u16string(times.value), u"09050325");
    s_fpa set{};
    std::u16string july = u"Juli";
    std::copy(july.begin(), july.end(), set.months[6]);
    s_inp named{};
    forgeant(&named, "MMMMMM");
    fmdate(&named, 2025, 7, 14, 0, 0, 0, &set);
    EXPECT_EQ(std::u16string(named.value), u"Juli  ");
}

TEST_F(FormatRecord, OutNeverPassesItsCapacity) {
    struct row {
        value_kind kind;
        const char* value;
        const char* format;
    } rows[] = {
        {INTEGER, "-123456789", "N3D:99#"}, {CHAR, "abcdefghij", "K:200X"},
        {INTEGER, "5", "N:[" "0123456789012345678901234567890123456789" "]5#"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.format);
        for (int capacity : {1, 2, 7}) {
            tvltest::Value v;
            make_value(v, r.kind, r.value);
            char16_t out[16];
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
    EXPECT_EQ(for_cat(out, 16, v.get(), "K:3X", &mode, nullptr), -4);
    EXPECT_NE(std::string(get_last_errmes()).find("set_inp"), std::string::npos);
    raz_err();
}

}  // namespace
