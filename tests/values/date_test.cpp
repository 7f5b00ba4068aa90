/*
 * Checks conversions between day numbers, calendar dates, texts, 64-bit second counts and the
 * running clock. Day 1 is 1 January 1600, day 0 is the null date, and a timestamp is the day
 * number times 86400 plus the seconds of the day. Many expected values come from oracle, which
 * uses std::chrono, so the code under test is not checked against itself. The clock, pivot,
 * offset, zone and error record are globals, so the fixture sets a known start before each test.
 * Failing calls are checked by a negative code, by Errtvl or Errmes, and often by what became of
 * the output.
 */
#include "values/date.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/errors.h"

namespace {

using ::testing::MatchesRegex;
namespace chr = std::chrono;

// Independent calendar: day number of a date by the standard library's Gregorian calendar.
int oracle(int y, int m, int d) {
    // The origin is the day before 1 January 1600, so the difference for that date is 1 and 31
    // December 1599 falls on 0, the number that also serves as the null date.
    auto day0 = chr::sys_days{chr::year{1599} / chr::December / 31};
    auto date = chr::sys_days{chr::year{y} / chr::month(m) / chr::day(d)};
    return int((date - day0).count());
}

// Day number of 1 January 1970 and seconds of the Unix epoch as a timestamp.
const int EPOCH_DAY = oracle(1970, 1, 1);

// The message holds a source position before the function name. Matching it as a run of digits
// keeps the tests valid when code moves within the source, while the function that raised the
// error is still pinned.
std::string internal_text(const char* function) {
    return std::string("src/date:[0-9]+\\.") + function;
}

// Every test runs in a fixed zone with the clock live, the default pivot and no offset.
class DateTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        // Changing TZ in the environment is not enough by itself: tzset makes the C library take
        // over the new zone.
        tzset();
        Tvltest = 0;
        Vtvldcs = 1957;
        // An empty host clears the millisecond offset in Sytimestp, which another test may have
        // left set.
        sync_timestp("");
        // Comes last so that a test starts with an empty error record whatever the calls before it
        // did.
        raz_err();
    }
    void TearDown() override {
        Tvltest = 0;
        Vtvldcs = 1957;
    }
};

// One ltodate call and its day number. A pivot of 0 means the system pivot Vtvldcs. The refusal
// test reuses the type but leaves expected at 0 and unread, since a refused call must not write
// its output.
struct LtodateCase {
    int y, m, d, pivot;
    int expected;
};

TEST_F(DateTest, LtodateBuildsDayNumbers) {
    // Year 0 has two readings: 0/0/0 is the null date, while year 0 with a real month and day is a
    // two-digit year, so 0/3/4 becomes 4 March 2000 under the pivot 1957. With pivot 1950, 50
    // stays 1950 but 49 has to move on to 2049.
    const LtodateCase cases[] = {
        {1600, 1, 1, 0, 1},
        {2000, 3, 1, 0, 146158},
        {9999, 12, 31, 0, MAXDATE},
        {1599, 12, 31, 0, 0},
        {0, 0, 0, 0, 0},
        {1989, 1, 1, 0, 142081},
        {2000, 2, 29, 0, oracle(2000, 2, 29)},
        {1600, 2, 29, 0, 60},
        {2020, 12, 31, 0, oracle(2020, 12, 31)},
        // Two-digit years: the first year not below the pivot with those last digits.
        {56, 1, 1, 0, oracle(2056, 1, 1)},
        {57, 1, 1, 0, oracle(1957, 1, 1)},
        {0, 3, 4, 0, oracle(2000, 3, 4)},
        {5, 1, 1, 1900, oracle(1905, 1, 1)},
        {99, 12, 31, 1900, oracle(1999, 12, 31)},
        {50, 6, 1, 1950, oracle(1950, 6, 1)},
        {49, 6, 1, 1950, oracle(2049, 6, 1)},
    };
    for (const auto& c : cases) {
        // Starting from -1 tells a written 0, the right answer for the null date, from an output
        // that was left alone.
        int out = -1;
        EXPECT_EQ(ltodate(&out, c.y, c.m, c.d, c.pivot), 0) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(out, c.expected) << c.y << "-" << c.m << "-" << c.d << " pivot " << c.pivot;
    }
}

TEST_F(DateTest, LtodatePivotZeroUsesTheSystemPivot) {
    // With the fixture's 1957 the year 5 would become 2005. Lowering the global to 1900 gives
    // 1905, which shows that it is read at the time of the call.
    Vtvldcs = 1900;
    int out = -1;
    ASSERT_EQ(ltodate(&out, 5, 1, 1, 0), 0);
    EXPECT_EQ(out, oracle(1905, 1, 1));
}

TEST_F(DateTest, LtodateRefusesInvalidDatesAndKeepsTheOutput) {
    // Some refusals are less plain than a bad month or day. Year 100 has three digits and is not
    // expanded, 0/0/1 is only partly null, and 50 with pivot 9990 would have to become 10050, past
    // the last year. Of the dates in 1599 only 31 December is accepted, as day 0.
    const LtodateCase cases[] = {
        {10000, 1, 1, 0, 0}, {1598, 12, 31, 0, 0}, {1900, 2, 29, 0, 0}, {1599, 12, 30, 0, 0},
        {1599, 1, 1, 0, 0},  {100, 1, 1, 0, 0},    {2021, 13, 1, 0, 0}, {2021, 0, 10, 0, 0},
        {2021, 4, 31, 0, 0}, {2021, 1, 0, 0, 0},   {2021, 2, 29, 0, 0}, {-5, 1, 1, 0, 0},
        {0, 0, 1, 0, 0},     {50, 1, 1, 9990, 0},
    };
    for (const auto& c : cases) {
        raz_err();
        int out = 12345;
        EXPECT_EQ(ltodate(&out, c.y, c.m, c.d, c.pivot), -56) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(out, 12345);
        EXPECT_EQ(Errtvl, 56);
        EXPECT_THAT(Errmes, MatchesRegex(internal_text("ltodate")));
    }
}

// datetol against an independent calendar over the whole valid range, and back through ltodate.
TEST_F(DateTest, DatetolSplitsEveryValidDay) {
    auto day0 = chr::sys_days{chr::year{1599} / chr::December / 31};
    // Starts at 1 because day 0 does not split into 31 December 1599 but into 0/0/0, which has its
    // own test. ASSERT rather than EXPECT ends the run at the first wrong day, where a systematic
    // error could otherwise report about three million failures.
    for (int n = 1; n <= MAXDATE; ++n) {
        chr::year_month_day ymd{day0 + chr::days{n}};
        int y = -1, m = -1, d = -1;
        ASSERT_EQ(datetol(n, &y, &m, &d), 0) << n;
        ASSERT_EQ(y, int(ymd.year())) << n;
        ASSERT_EQ(m, int(unsigned(ymd.month()))) << n;
        ASSERT_EQ(d, int(unsigned(ymd.day()))) << n;
        int back = -1;
        // Going back through ltodate proves the two are inverses. The years here have four digits,
        // so the pivot plays no part.
        ASSERT_EQ(ltodate(&back, y, m, d, 0), 0);
        ASSERT_EQ(back, n);
    }
}

TEST_F(DateTest, NullDateAndOutOfRangeDayNumbers) {
    int y = -1, m = -1, d = -1;
    EXPECT_EQ(datetol(0, &y, &m, &d), 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(d, 0);
    // day, month and year hand back the part itself, so an error arrives through the same return
    // value: -56 can be told from a real part because those are never negative.
    EXPECT_EQ(day(0), 0);
    EXPECT_EQ(month(0), 0);
    EXPECT_EQ(year(0), 0);
    EXPECT_EQ(year(153905), 2021);
    EXPECT_EQ(month(153905), 5);
    EXPECT_EQ(day(153905), 17);

    // The two values sit just outside the accepted range 0 to 3068037, so a limit that is off by
    // one shows up here.
    for (int bad : {-1, MAXDATE + 1}) {
        raz_err();
        EXPECT_EQ(datetol(bad, &y, &m, &d), -56);
        EXPECT_EQ(std::string(Errmes), "datetol(" + std::to_string(bad) + ") MAXDATE:3068037");
        EXPECT_EQ(day(bad), -56);
        EXPECT_EQ(month(bad), -56);
        EXPECT_EQ(year(bad), -56);
    }
}

TEST_F(DateTest, DayOfWeek) {
    // Days run from 1 for Monday to 7 for Sunday. The expected values agree with (date + 4) % 7 +
    // 1: day 1 gives 5 + 1 = 6, and 17 May 2021, day 153905, gives 0 + 1 = 1. The null date gets a
    // weekday too, not an error.
    const struct {
        int date, expected;
    } cases[] = {
        {1, 6},                          // 1 January 1600, a Saturday
        {0, 5},                          // the null date
        {oracle(1989, 1, 1), 7},         // Sunday
        {oracle(2021, 5, 17), 1},        // Monday
        {oracle(2021, 1, 1), 5},         // Friday
        {MAXDATE, 5},                    // 31 December 9999, a Friday
    };
    for (const auto& c : cases) EXPECT_EQ(dayn(c.date), c.expected) << c.date;
    for (int bad : {-1, MAXDATE + 1}) {
        raz_err();
        EXPECT_EQ(dayn(bad), -56);
        EXPECT_THAT(Errmes, MatchesRegex(internal_text("dayn")));
    }
    EXPECT_EQ(nday(1), 0);
    EXPECT_EQ(ndayd(0), 1);
}

TEST_F(DateTest, WeekNumbers) {
    // This is not ISO numbering. Weeks start on Monday, but a day is always counted in its own
    // calendar year, so 30 December 2019 is week 53 of 2019 where ISO has week 1 of 2020. The days
    // before the first Monday are week 0 when 1 January is a Friday, as in 2021, but week 1 when
    // it is a Wednesday, as in 2020.
    const struct {
        int y, m, d, expected;
    } cases[] = {
        {2021, 1, 1, 0},    // Friday: before the first Monday
        {2021, 1, 3, 0},    // Sunday
        {2021, 1, 4, 1},    // first Monday
        {2020, 12, 31, 53}, // 1 January 2020 was a Wednesday
        {2020, 1, 1, 1},
        {2019, 12, 30, 53}, // Monday; 1 January 2019 was a Tuesday
        {2018, 1, 1, 1},    // Monday
        {2018, 1, 8, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(week(oracle(c.y, c.m, c.d)), c.expected) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(week(0), 0);
    EXPECT_EQ(week(MAXDATE + 1), -56);
}

// aweek is the inverse of week: the Monday of the week that holds each day.
TEST_F(DateTest, AweekGivesTheMondayOfEveryWeek) {
    for (int date = oracle(1996, 1, 1); date <= oracle(2030, 12, 31); ++date) {
        int monday = -1;
        // The Monday may lie in the year before: 1 January 2021 is week 0 of 2021, and aweek
        // answers 28 December 2020. The two bounds below together with the weekday check leave
        // just one possible day.
        ASSERT_EQ(aweek(&monday, week(date), year(date)), 0) << date;
        ASSERT_EQ(dayn(monday), 1) << date;
        ASSERT_LE(monday, date);
        ASSERT_GT(monday + 7, date);
    }
}

TEST_F(DateTest, AweekExpandsTwoDigitYearsAndRefusesOtherYears) {
    int out = -1;
    ASSERT_EQ(aweek(&out, 1, 21), 0);
    EXPECT_EQ(out, oracle(2021, 1, 4));
    ASSERT_EQ(aweek(&out, 1, 2020), 0);
    // Week 1 of 2020 begins in 2019. The same Monday is also week 53 of 2019, so two pairs of week
    // and year can lead to one day.
    EXPECT_EQ(out, oracle(2019, 12, 30));

    // The function column tells where the refusal arises: an unusable year is reported by ltodate,
    // while a good year whose Monday falls outside the calendar is reported by aweek. Week 0 of
    // 1600 would start on 27 December 1599, since 1 January 1600 was a Saturday.
    const struct {
        int week, year;
        const char* function;
    } cases[] = {
        {1, 1599, "ltodate"}, {1, 100, "ltodate"}, {1, 10000, "ltodate"},
        {53, 9999, "aweek"},  // the Monday after 31 December 9999
        {0, 1600, "aweek"},   // a Monday before 1 January 1600
    };
    for (const auto& c : cases) {
        raz_err();
        out = 777;
        EXPECT_EQ(aweek(&out, c.week, c.year), -56) << c.week << "/" << c.year;
        EXPECT_EQ(out, 777);
        EXPECT_THAT(Errmes, MatchesRegex(internal_text(c.function)));
    }
}

TEST_F(DateTest, AddmonthCarriesYearsAndCutsTheDay) {
    // The columns ey, em and ed hold the expected date. The day is cut to the length of the target
    // month, so 31 January 2021 plus 13 months is 28 February 2022. Going back 13 months from 15
    // January 2021 crosses two year ends and gives 15 December 2019. The last case lands on day 0,
    // which is accepted as a result though not as a start.
    const struct {
        int y, m, d, months, ey, em, ed;
    } cases[] = {
        {2021, 1, 31, 1, 2021, 2, 28},   {2020, 3, 31, -1, 2020, 2, 29},
        {2021, 1, 15, -13, 2019, 12, 15}, {2021, 1, 31, 13, 2022, 2, 28},
        {2021, 12, 15, 1, 2022, 1, 15},  {2021, 3, 15, -3, 2020, 12, 15},
        {2021, 3, 15, -12, 2020, 3, 15}, {2021, 3, 15, -14, 2020, 1, 15},
        {2021, 5, 31, 1, 2021, 6, 30},   {2021, 5, 31, 0, 2021, 5, 31},
        {2020, 2, 29, 12, 2021, 2, 28},  {1600, 1, 31, -1, 1599, 12, 31},
    };
    for (const auto& c : cases) {
        int out = -1;
        ASSERT_EQ(addmonth(&out, oracle(c.y, c.m, c.d), c.months), 0)
            << c.y << "-" << c.m << "-" << c.d << " + " << c.months;
        EXPECT_EQ(out, oracle(c.ey, c.em, c.ed))
            << c.y << "-" << c.m << "-" << c.d << " + " << c.months;
    }
}

TEST_F(DateTest, AddmonthRefusesTheNullDateAndYearsOutOfRange) {
    const struct {
        int date, months;
    } cases[] = {
        {0, 1},
        {oracle(9999, 12, 1), 1},
        {oracle(1600, 1, 15), -1},   // 15 December 1599
        {oracle(2000, 1, 1), -1950 * 12},  // year 50 must not be read as 2050
        {MAXDATE + 1, 1},
    };
    for (const auto& c : cases) {
        raz_err();
        int out = 4242;
        // The result is written only on success, so the caller's value survives a refusal.
        EXPECT_EQ(addmonth(&out, c.date, c.months), -56) << c.date << " + " << c.months;
        EXPECT_EQ(out, 4242);
        EXPECT_EQ(Errtvl, 56);
    }
}

TEST_F(DateTest, EndOfMonth) {
    // The cases for 1900 and 2000 pin the century rule: 1900 is not a leap year, 2000 is, as it
    // divides by 400.
    const struct {
        int y, m, d, ed;
    } cases[] = {
        {2020, 2, 10, 29}, {2021, 2, 1, 28}, {1900, 2, 3, 28}, {2000, 2, 3, 29},
        {2021, 4, 1, 30},  {2021, 12, 31, 31},
    };
    for (const auto& c : cases) {
        int out = -1;
        ASSERT_EQ(eomonth(&out, oracle(c.y, c.m, c.d)), 0);
        EXPECT_EQ(out, oracle(c.y, c.m, c.ed)) << c.y << "-" << c.m;
    }
    int out = -1;
    // Unlike addmonth, which refuses the null date, eomonth passes it through as a success.
    EXPECT_EQ(eomonth(&out, 0), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(eomonth(&out, MAXDATE + 1), -56);
}

TEST_F(DateTest, DayMonthYearText) {
    // Ten characters and the terminator, the least that holds DD/MM/YYYY.
    char out[11];
    EXPECT_EQ(datetoc(oracle(2020, 5, 17), out), 0);
    EXPECT_STREQ(out, "17/05/2020");
    EXPECT_EQ(datetoc(0, out), 0);
    EXPECT_STREQ(out, "00/00/0000");
    // Filling the buffer first shows that a refused date empties the text. This differs from the
    // functions that return day numbers, which leave their output as it was.
    std::strcpy(out, "garbage");
    EXPECT_EQ(datetoc(MAXDATE + 1, out), -56);
    EXPECT_STREQ(out, "");
}

TEST_F(DateTest, OldCompactDates) {
    char16_t text[256];
    ASSERT_EQ(toolddate(oracle(2020, 5, 17), text), 0);
    EXPECT_EQ(std::u16string(text), u"20200517");
    ASSERT_EQ(toolddate(0, text), 0);
    // The null date is written with six zeros, although real dates take eight digits.
    EXPECT_EQ(std::u16string(text), u"000000");
    EXPECT_EQ(toolddate(MAXDATE + 1, text), -56);

    // Six digits are read as a two-digit year, month and day, and the year goes through the pivot:
    // 57 becomes 1957 and 56 becomes 2056. Eight digits carry the full year.
    const struct {
        const char* text;
        int expected;
    } good[] = {
        {"200517", oracle(2020, 5, 17)},
        {"20200517", oracle(2020, 5, 17)},
        {"570101", oracle(1957, 1, 1)},
        {"560101", oracle(2056, 1, 1)},
    };
    for (const auto& c : good) {
        int out = -1;
        EXPECT_EQ(gtolddate(c.text, &out), 0) << c.text;
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

TEST_F(DateTest, OldCompactDateErrors) {
    // A wrong length or a character that is not a digit gives -10 with the text in the message;
    // digits that form no real date give -56, and their message is not compared here. The literal
    // with \xe9 is split in two because a hex escape would otherwise swallow the digits 517 after
    // it. That text is six bytes long, so it passes the length check and fails on the character.
    const struct {
        const char* text;
        int rc;
        const char* detail;
    } cases[] = {
        {"2020517", -10, "gtolddate bad length for date:2020517"},
        {"", -10, "gtolddate bad length for date:"},
        {"202005170", -10, "gtolddate bad length for date:202005170"},
        {"2020a517", -10, "gtolddate bad character a for date:2020a517"},
        {"20\xe9" "517", -10, "gtolddate bad character \xe9 for date:20\xe9" "517"},
        {"20210230", -56, nullptr},
        {"201317", -56, nullptr},
    };
    for (const auto& c : cases) {
        raz_err();
        int out = 999;
        EXPECT_EQ(gtolddate(c.text, &out), c.rc) << c.text;
        EXPECT_EQ(out, 999);
        if (c.detail != nullptr) {
            EXPECT_STREQ(Errmes, c.detail);
        }
    }
}

struct Str2dtmCase {
    const char* text;
    int y, mo, d, h, mi, s;
    int reserved;  // expected reserved byte; the record starts filled with 0xAA
};

TEST_F(DateTest, Str2dtmReadsIsoTexts) {
    const Str2dtmCase cases[] = {
        // The zone offset is not applied; a marker other than Z clears the reserved byte.
        {"2021-05-17T10:20:30+02:00", 2021, 5, 17, 10, 20, 30, 0},
        {"2021-05-17T10:20:30Z", 2021, 5, 17, 10, 20, 30, 0xAA},
        {"2021-05-17T10:20:30-05:00", 2021, 5, 17, 10, 20, 30, 0},
        {"2021-05-17T10:20:30.123Z", 2021, 5, 17, 10, 20, 30, 0xAA},
        {"2021-05-17T10:20:30,5+01:00", 2021, 5, 17, 10, 20, 30, 0},
        {"2021-05-17", 2021, 5, 17, 0, 0, 0, 0xAA},
        {"2021-02-30", 2021, 2, 30, 0, 0, 0, 0xAA},  // no month-length check
        {"10:20:30Z", 0, 0, 0, 10, 20, 30, 0xAA},
        {"23:59:59+01:00", 0, 0, 0, 23, 59, 59, 0},
        // Malformed: the whole record is zero and the result 0.
        {"2021-13-17T10:20:30Z", 0, 0, 0, 0, 0, 0, 0},
        {"2021-05-32", 0, 0, 0, 0, 0, 0, 0},
        {"2021-05", 0, 0, 0, 0, 0, 0, 0},
        {"2021-05-17T10:20:30", 0, 0, 0, 0, 0, 0, 0},
        {"2021-05-17T24:00:00Z", 0, 0, 0, 0, 0, 0, 0},
        {"2021-05-17T10:60:00Z", 0, 0, 0, 0, 0, 0, 0},
        {"2021-05-17T10:20:60Z", 0, 0, 0, 0, 0, 0, 0},
        {"2021-05-17T10:20Z", 0, 0, 0, 0, 0, 0, 0},
        {"2021-05-17T", 0, 0, 0, 0, 0, 0, 0},
        {"T10:20:30Z", 0, 0, 0, 0, 0, 0, 0},
        {"10:20:30", 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The copy gives str2dtm a writable buffer in place of the literal.
        std::string text = c.text;
        s_dtm r;
        // The 0xAA fill exposes a field that was not written, and makes it visible whether the
        // reserved byte was cleared or left alone.
        std::memset(&r, 0xAA, sizeof r);
        // The result is 0 for malformed texts as well, so only the zeroed record tells them from
        // good ones.
        EXPECT_EQ(str2dtm(text.data(), &r), 0) << c.text;
        EXPECT_EQ(r.year, c.y) << c.text;
        EXPECT_EQ(r.month, c.mo) << c.text;
        EXPECT_EQ(r.day, c.d) << c.text;
        EXPECT_EQ(r.hours, c.h) << c.text;
        EXPECT_EQ(r.minutes, c.mi) << c.text;
        EXPECT_EQ(r.seconds, c.s) << c.text;
        EXPECT_EQ(r.reserved, c.reserved) << c.text;
    }
}

TEST_F(DateTest, Str2dtmRefusesTextsWithoutDateOrTime) {
    // These texts have neither a hyphen nor a colon, so they count as no date or time at all and
    // give an error, unlike the malformed texts that return 0 with a zero record.
    for (const char* bad : {"20210517", "", "now"}) {
        raz_err();
        std::string text = bad;
        s_dtm r{};
        EXPECT_EQ(str2dtm(text.data(), &r), -26) << bad;
        EXPECT_STREQ(Errmes, "datetime");
    }
}

TEST_F(DateTest, Str2dtmThenDtm2strWritesTheUtcForm) {
    std::string text = "2021-05-17T10:20:30+02:00";
    s_dtm r{};
    ASSERT_EQ(str2dtm(text.data(), &r), 0);
    char out[DTM_TEXT_SIZE];
    EXPECT_EQ(dtm2str(&r, out), 0);
    // The offset +02:00 is lost on the way: the hour stays 10 and is written with Z, not converted
    // to 08.
    EXPECT_STREQ(out, "2021-05-17T10:20:30Z");
}

// The record read as one little-endian 64-bit value: year 48-63, month 32-39, day 24-31,
// hours 16-23, minutes 8-15, seconds 0-7.
TEST_F(DateTest, RecordLayoutAsOne64BitValue) {
    // The casts come before the shifts because a plain int cannot be shifted by 48 bits. Bits
    // 40-47, the reserved byte, stay 0.
    uint64_t packed = uint64_t(2021) << 48 | uint64_t(5) << 32 | uint64_t(17) << 24 |
                      uint64_t(10) << 16 | uint64_t(20) << 8 | 30;
    s_dtm r;
    std::memcpy(&r, &packed, sizeof r);
    EXPECT_EQ(r.year, 2021);
    EXPECT_EQ(r.month, 5);
    EXPECT_EQ(r.day, 17);
    uint64_t seconds = 0;
    ASSERT_EQ(dtm2timestamp(&r, &seconds), 0);
    // Day 153905 times 86400 plus 37230 is 13297429230, too large for 32 bits, hence the 64-bit
    // product.
    EXPECT_EQ(seconds, uint64_t(oracle(2021, 5, 17)) * 86400 + 10 * 3600 + 20 * 60 + 30);
}

TEST_F(DateTest, TimestampsAndRecords) {
    // The initialisers follow the record's memory order, seconds first and year last, with the
    // reserved byte before the year. A timestamp below 86400 lies on day 0, so it keeps its time
    // of day beside a null date.
    const struct {
        s_dtm dtm;
        uint64_t seconds;
        const char* text;
    } cases[] = {
        {{30, 20, 10, 17, 5, 0, 2021}, uint64_t(oracle(2021, 5, 17)) * 86400 + 37230,
         "2021-05-17T10:20:30Z"},
        {{59, 0, 0, 0, 0, 0, 0}, 59, "0000-00-00T00:00:59Z"},
        {{59, 59, 23, 0, 0, 0, 0}, 86399, "0000-00-00T23:59:59Z"},
        {{0, 0, 0, 1, 1, 0, 1600}, 86400, "1600-01-01T00:00:00Z"},
        {{59, 59, 23, 31, 12, 0, 9999}, uint64_t(MAXDATE) * 86400 + 86399,
         "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        uint64_t seconds = 0;
        ASSERT_EQ(dtm2timestamp(&c.dtm, &seconds), 0) << c.text;
        EXPECT_EQ(seconds, c.seconds) << c.text;
        s_dtm back;
        std::memset(&back, 0xAA, sizeof back);
        // memcmp below compares the reserved byte too, so it is set to the expected 0 beforehand;
        // the rest keeps the 0xAA fill and must be written by the call.
        back.reserved = 0;
        ASSERT_EQ(timestamp2dtm(c.seconds, &back), 0) << c.text;
        EXPECT_EQ(std::memcmp(&back, &c.dtm, sizeof back), 0) << c.text;
        char out[DTM_TEXT_SIZE];
        ASSERT_EQ(timestamp2str(c.seconds, out), 0);
        EXPECT_STREQ(out, c.text);
    }
}

TEST_F(DateTest, TimestampErrors) {
    s_dtm two_digit{0, 0, 0, 1, 1, 0, 21};  // year 21 is expanded by the pivot
    uint64_t seconds = 0;
    ASSERT_EQ(dtm2timestamp(&two_digit, &seconds), 0);
    EXPECT_EQ(seconds, uint64_t(oracle(2021, 1, 1)) * 86400);

    s_dtm bad{0, 0, 0, 1, 13, 0, 2021};
    seconds = 5;
    EXPECT_EQ(dtm2timestamp(&bad, &seconds), -56);
    EXPECT_EQ(seconds, 5u);

    // The first value is one second past the last valid timestamp. The second divides to a day
    // number far beyond the range of int, and the pattern below allows digits only, so a number
    // that had turned negative by narrowing would not match.
    for (uint64_t past : {uint64_t(MAXDATE + 1) * 86400, ~uint64_t(0)}) {
        raz_err();
        s_dtm r{};
        EXPECT_EQ(timestamp2dtm(past, &r), -56);
        EXPECT_THAT(Errmes, MatchesRegex("datetol\\([0-9]+\\) MAXDATE:3068037"));
        char out[DTM_TEXT_SIZE] = "garbage";
        EXPECT_EQ(timestamp2str(past, out), -56);
        EXPECT_STREQ(out, "");
    }
    // 7199 seconds are 1:59:59, so the hour is cut, not rounded.
    EXPECT_EQ(hour(7199), 1);
}

TEST_F(DateTest, TestModeFreezesTheClock) {
    Tvltest = 1;
    // Day 142081 is 1 January 1989, and the time stands at midnight.
    EXPECT_EQ(today(), 142081);
    EXPECT_EQ(heure(), 0);
    char out[9] = "xxxxxxxx";
    EXPECT_EQ(timestring(out), 0);
    EXPECT_STREQ(out, "00:00:00");
}

// A fixed clock is read by every clock function, in any zone, the frozen day of test mode
// included; cleared, the system clock is back.
TEST_F(DateTest, FixedClockIsReadByEveryClockFunction) {
    // The zone is three hours off UTC on purpose: the fixed values must come back unshifted from
    // both the local and the UTC functions.
    setenv("TZ", "XYZ-3", 1);
    tzset();
    int date = 0;
    ASSERT_EQ(ltodate(&date, 2026, 3, 14, 0), 0);
    for (int test_mode : {0, 1}) {
        Tvltest = test_mode;
        Fixed_clock = s_fixed_clock{true, date, 9 * 3600 + 5 * 60 + 51};
        EXPECT_EQ(today(), date);
        EXPECT_EQ(heure(), 32751);
        char out[9] = "xxxxxxxx";
        EXPECT_EQ(timestring(out), 32751);
        EXPECT_STREQ(out, "09:05:51");
        s_dtm now{};
        ASSERT_EQ(get_curent_datetime(&now), 0);
        EXPECT_EQ(now.year, 2026);
        EXPECT_EQ(now.month, 3);
        EXPECT_EQ(now.day, 14);
        EXPECT_EQ(now.hours, 9);
        EXPECT_EQ(now.minutes, 5);
        EXPECT_EQ(now.seconds, 51);
        char stamp[64];
        ASSERT_EQ(timestp(stamp, sizeof stamp), 0);
        // The fixed day and time count as UTC here: 14 March 2026 is 20526 days after the Unix
        // epoch, and 20526 * 86400 + 32751 = 1773479151 seconds, written in milliseconds.
        EXPECT_STREQ(stamp, "1773479151000");
    }
    // The fixture does not reset Fixed_clock, so it is cleared here before later tests read the
    // clock.
    Fixed_clock = s_fixed_clock{};
    Tvltest = 0;
    // Holds when the machine's own date is later than 14 March 2026.
    EXPECT_GT(today(), date);
}

// The local clock follows TZ: in a zone three hours east of UTC the day and the time of day move.
TEST_F(DateTest, LocalClockFollowsTheZone) {
    setenv("TZ", "XYZ-3", 1);
    tzset();
    // POSIX zone strings count westward, so XYZ-3 means UTC plus three hours. The clock is sampled
    // before and after the calls because it moves on while they run.
    std::time_t before = std::time(nullptr) + 3 * 3600;
    int date = today();
    int seconds = heure();
    char out[9];
    int written = timestring(out);
    std::time_t after = std::time(nullptr) + 3 * 3600;

    EXPECT_GE(date, EPOCH_DAY + int(before / 86400));
    EXPECT_LE(date, EPOCH_DAY + int(after / 86400));
    // If midnight passes between the two samples, the seconds of the day start again from 0 and
    // these bounds no longer apply.
    if (before / 86400 == after / 86400) {
        EXPECT_GE(seconds, int(before % 86400));
        EXPECT_LE(seconds, int(after % 86400));
        EXPECT_GE(written, seconds);
        EXPECT_LE(written, int(after % 86400));
    }
    char expected[32];
    std::snprintf(expected, sizeof expected, "%02d:%02d:%02d", written / 3600, written / 60 % 60,
                  written % 60);
    EXPECT_STREQ(out, expected);
}

TEST_F(DateTest, CurrentDatetimeIsUtc) {
    setenv("TZ", "XYZ-5", 1);
    tzset();
    // Were the zone applied, the result would lie 18000 seconds above the upper bound.
    std::time_t before = std::time(nullptr);
    s_dtm now;
    ASSERT_EQ(get_curent_datetime(&now), 0);
    std::time_t after = std::time(nullptr);
    uint64_t seconds = 0;
    ASSERT_EQ(dtm2timestamp(&now, &seconds), 0);
    // Timestamps count from day 0, not from 1970, so the Unix time is shifted by day 135141 times
    // 86400 before comparing.
    uint64_t epoch = uint64_t(EPOCH_DAY) * 86400;
    EXPECT_GE(seconds, epoch + before);
    EXPECT_LE(seconds, epoch + after);
    EXPECT_EQ(now.reserved, 0);
}

long long now_ms() {
    return chr::duration_cast<chr::milliseconds>(chr::system_clock::now().time_since_epoch())
        .count();
}

TEST_F(DateTest, MillisecondTimestampAddsTheOffset) {
    char out[129];
    long long before = now_ms();
    ASSERT_EQ(timestp(out, sizeof out), 0);
    long long after = now_ms();
    long long value = std::atoll(out);
    // Converting back and comparing proves that the text is a plain decimal number, with no
    // padding, fraction or trailing characters, which atoll would ignore.
    EXPECT_EQ(std::to_string(value), out);
    EXPECT_GE(value, before);
    EXPECT_LE(value, after);

    // The offset is a decimal number of milliseconds, set directly here so that no server is
    // needed.
    ASSERT_EQ(strdcb(&Sytimestp, "-86400000"), 0);  // one day behind
    before = now_ms();
    ASSERT_EQ(timestp(out, sizeof out), 0);
    after = now_ms();
    value = std::atoll(out);
    EXPECT_GE(value, before - 86400000);
    EXPECT_LE(value, after - 86400000);

    EXPECT_EQ(sync_timestp(""), 0);
    EXPECT_EQ(Sytimestp.length, 0);
    EXPECT_EQ(Sytimestp.sign, 1);
    EXPECT_EQ(Sytimestp.exponent, 0);
}

TEST_F(DateTest, MillisecondTimestampStaysInsideItsBuffer) {
    char out[400];
    // A current timestamp has 13 digits, so 14 bytes are an exact fit and the smaller sizes cannot
    // hold it. The return code is left open; what counts is that nothing is written past the size
    // and that the text is terminated within it.
    for (int size : {1, 4, 8, 14, 300}) {
        raz_err();
        std::memset(out, '#', sizeof out);
        timestp(out, size);
        for (int i = size; i < int(sizeof out); ++i) ASSERT_EQ(out[i], '#') << size;
        EXPECT_LT(std::strlen(out), size_t(size)) << size;
    }
    // With size 0 there is no room even for the terminator, so the call is refused.
    EXPECT_EQ(timestp(out, 0), -26);
}

TEST_F(DateTest, SyncWithAnUnreachableHostKeepsTheOffset) {
    ASSERT_EQ(strdcb(&Sytimestp, "5"), 0);
    // Names under .invalid are reserved never to resolve, so the connection fails without
    // depending on a real host.
    EXPECT_EQ(sync_timestp("no-such-host.invalid:1"), -166);  // the connection's error
    EXPECT_EQ(Sytimestp.length, 1);  // the offset is kept
}

TEST_F(DateTest, Format2Entries) {
    std::string long_text(300, 'x');
    EXPECT_EQ(set_tvlfmt2(3, long_text.c_str()), 0);
    // An overlong text is not an error: it is cut to 254 characters and the call still succeeds.
    EXPECT_EQ(std::string(Format2[3]), std::string(254, 'x'));
    EXPECT_EQ(set_tvlfmt2(7, "D:YYYY"), 0);
    EXPECT_STREQ(Format2[7], "D:YYYY");
    // Index 7 was accepted above, so 8 and -1 mark both edges of the valid range.
    for (int bad : {8, -1}) {
        raz_err();
        EXPECT_EQ(set_tvlfmt2(bad, "x"), -26);
        EXPECT_STREQ(Errmes, "Illegal indice on Format2 initialisation");
    }
}

}  // namespace
