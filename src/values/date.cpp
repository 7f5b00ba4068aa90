// Dates and times: day numbers, calendar questions, texts, timestamps and the clock.
#include "values/date.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/encodings.h"
#include "foundation/errors.h"
#include "foundation/fsqops.h"
#include "foundation/strings.h"

// Converts between day numbers, calendar fields, texts, date-time records and second counts, and
// reads the clock. Nearly all calendar work meets in two inverse functions: ltodate checks fields
// and numbers them, and datetol turns a number back into fields; the others split a date, change
// its fields and rebuild it, so range checks and the null date stay in one place. A timestamp is
// such a day number times 86400 plus the time of day. Shared state is the century pivot, the
// format table, the test clocks and the millisecond offset, which sync_timestp derives from
// timestp's own output.
int Vtvldcs = 1957;
int Tvltest = 0;
// Eight slots of 255 bytes, terminator included; set_tvlfmt2 replaces a slot by its index, 0 to 7.
char Format2[8][255] = {"D:DD[/]MM[/]YYYY",
                        "D:DD[ ]DD[ ]MMMMMMMMMM[ ]YYYY",
                        "D:hh[:]mm",
                        "D:hh[:]mm[:]ss",
                        "D:DD[/]MM[/]YYYY[ ]hh[:]mm",
                        "D:DD[ ]MMMMMMMMMM[ ]YYYY[ ]hh[:]mm[:]ss",
                        ".",
                        ""};
// A decimal zero: positive sign and no digits, so timestp adds nothing until sync_timestp stores
// an offset.
s_dcb Sytimestp = {0, 1, 0, {}};
s_fixed_clock Fixed_clock;

namespace {

// Error 56 with the position of the check that failed.
int bad_date(int line, const char* function) {
    // The position is passed in because __LINE__ taken here would name this helper instead of the
    // check that failed.
    return err_tvl(56, "%s:%d.%s", "src/date", line, function);
}

// Century years are leap only when divisible by 400: 2000 is, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m in 1..12, since it indexes the table with m - 1; ltodate checks the month before calling
// it.
int month_length(int y, int m) {
    static constexpr int LENGTH[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : LENGTH[m - 1];
}

// Gregorian days from 1 March of year 0; differences give day counts.
constexpr long days_from_civil(long y, int m, int d) {
    // January and February count as months 10 and 11 of the previous year, which puts the leap day
    // at the very end of a year, where it shifts no later month.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are lowered by 399 first to get the floor.
    // Each era of 400 years has the same 146097 days.
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    // Whole days before the month, from the 31/30 pattern that starts in March: March gives 2 / 5
    // = 0, April (153 + 2) / 5 = 31, May (306 + 2) / 5 = 61.
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
}

// Subtracting this makes 1 January 1600 day 1 and leaves 0 free for the null date.
constexpr long DAY_ZERO = days_from_civil(1599, 12, 31);

// Day number of a checked date of 1600..9999.
int day_number(int y, int m, int d) { return int(days_from_civil(y, m, d) - DAY_ZERO); }

// A two-digit year (0..99) becomes the first year not below the pivot that ends in the same
// two digits; other years are kept.
long expand_year(long y, long pivot) {
    // With pivot 1957, 57 gives 1957, while 56 first gives 1956, below the pivot, and so becomes
    // 2056.
    if (y < 0 || y > 99) return y;
    long full = pivot - pivot % 100 + y;
    return full < pivot ? full + 100 : full;
}

// Seconds since midnight of checked fields; error 56 and 0 when a field is out of range.
int ltotime(int h, int m, int s) {
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) {
        bad_date(__LINE__, "ltotime");
        return 0;
    }
    return h * 3600 + m * 60 + s;
}

}  // namespace

// Checks the fields and stores their day number; on an error *out keeps its old value. Years 0 to
// 99 are expanded around the pivot, so a caller holding a real year below 100 must refuse it
// beforehand, as addmonth does.
int ltodate(int* out, int y, int m, int d, int pivot) {
    // Tested before the year is expanded: otherwise year 0 would become 2000 and the null date
    // would fail on month 0.
    if (y == 0 && m == 0 && d == 0) {
        *out = 0;
        return 0;
    }
    long full = expand_year(y, pivot != 0 ? pivot : Vtvldcs);
    // 1599 passes this test because the null date may also be written as 31 December 1599.
    if (full < 1599 || full > 9999) return bad_date(__LINE__, "ltodate");
    y = int(full);
    if (y == 1599) {  // only 31 December 1599, the null date
        if (m == 12 && d == 31) {
            *out = 0;
            return 0;
        }
        return bad_date(__LINE__, "ltodate");
    }
    // The month has to be tested before the day, because month_length uses it as an index.
    if (m < 1 || m > 12) return bad_date(__LINE__, "ltodate");
    if (d < 1 || d > month_length(y, m)) return bad_date(__LINE__, "ltodate");
    *out = day_number(y, m, d);
    return 0;
}

// Inverse of ltodate. The null date gives 0, 0, 0 rather than 31 December 1599, and ltodate
// accepts both. Dividing by 366, the longest year, can never overshoot the year, so the search
// only has to move forward.
int datetol(int date, int* y, int* m, int* d) {
    if (date < 0 || date > MAXDATE) return err_tvl(56, "datetol(%i) MAXDATE:%i", date, MAXDATE);
    if (date == 0) {
        *y = *m = *d = 0;
        return 0;
    }
    // Estimate the year low, then move forward while the next year has started.
    int yy = 1600 + (date - 1) / 366;
    while (yy < 9999 && day_number(yy + 1, 1, 1) <= date) ++yy;
    // The month loop takes whole months off this count. Day 60 leaves 59; January takes 31, and
    // the remaining 28 is less than February's 29 in 1600, giving 29 February.
    int rest = date - day_number(yy, 1, 1);  // days after 1 January
    int mm = 1;
    while (rest >= month_length(yy, mm)) rest -= month_length(yy, mm++);
    *y = yy;
    *m = mm;
    *d = rest + 1;
    return 0;
}

// The null date gives 0, and a date out of range gives datetol's negative code; month and year
// behave the same way.
int day(int date) {
    int y, m, d;
    int rc = datetol(date, &y, &m, &d);
    return rc < 0 ? rc : d;
}

int month(int date) {
    int y, m, d;
    int rc = datetol(date, &y, &m, &d);
    return rc < 0 ? rc : m;
}

int year(int date) {
    int y, m, d;
    int rc = datetol(date, &y, &m, &d);
    return rc < 0 ? rc : y;
}

// Day 1, 1 January 1600, was a Saturday: (1 + 4) % 7 + 1 = 6. The null date is not special here
// and gives 5, a Friday.
int dayn(int date) {
    if (date < 0 || date > MAXDATE) return bad_date(__LINE__, "dayn");
    return (date + 4) % 7 + 1;
}

int nday(int date) { return date - 1; }

int ndayd(int count) { return count + 1; }

// Weeks start on Monday, and week 1 is the first with at least four days in the year. Earlier days
// of January get week 0, not the last week of the previous year. In 1600, w is 5: day 1 gives 5 /
// 7 = 0 and Monday, day 3, gives 7 / 7 = 1.
int week(int date) {
    if (date == 0) return 0;
    int y, m, d;
    int rc = datetol(date, &y, &m, &d);
    if (rc < 0) return rc;
    int j = day_number(y, 1, 1);
    int w = (j + 4) % 7;  // weekday of 1 January, 0 for Monday
    return (date - j + w) / 7 + (w < 4 ? 1 : 0);
}

// Monday of a week in the numbering of week. For week 1 of 1600: 1 + 7 - 5 = day 3. The week
// number itself is not checked against the year, so a larger one runs on into following years.
int aweek(int* out, int wk, int yr) {
    long y = expand_year(yr, Vtvldcs);
    if (y < 1600 || y > 9999) return bad_date(__LINE__, "ltodate");
    int j = day_number(int(y), 1, 1);
    int w = (j + 4) % 7;
    long result = j + 7L * wk - w - (w < 4 ? 7 : 0);
    // A week before 1 January 1600 would give a negative day number: refused like one past 9999.
    if (result < 0 || result > MAXDATE) return bad_date(__LINE__, "aweek");
    *out = int(result);
    return 0;
}

// Moves a date by a signed number of months, keeping the day where the target month has it. The
// null date is refused, as it has no month to count from.
int addmonth(int* out, int date, int months) {
    if (date == 0) return bad_date(__LINE__, "addmonth");
    int y, m, d;
    int rc = datetol(date, &y, &m, &d);
    if (rc < 0) return rc;
    long ny = y;
    long nm = long(m) + months;
    // Months are made zero-based for the division so that December stays in its year: 24 gives one
    // year more and month 12, 14 gives one year more and month 2.
    if (nm > 12) {
        ny += (nm - 1) / 12;
        nm = (nm - 1) % 12 + 1;
    } else if (nm <= 0) {
        // Division and remainder truncate toward zero, hence the extra year back: 0 becomes
        // December of the previous year, and -13 becomes November two years back.
        ny += nm / 12 - 1;
        nm = nm % 12 + 12;
    }
    // A year below 100 would be read as a two-digit year by ltodate: refused here.
    if (ny < 100) return bad_date(__LINE__, "addmonth");
    // 31 January plus one month becomes the last day of February. The shortened day is not
    // remembered, so going back one month does not restore the 31st.
    int last = month_length(int(ny), int(nm));
    if (d > last) d = last;
    return ltodate(out, int(ny), int(nm), d, 0);
}

// The null date stays null; it is handled first because its month 0 cannot be given to
// month_length.
int eomonth(int* out, int date) {
    if (date == 0) {
        *out = 0;
        return 0;
    }
    int y, m, d;
    int rc = datetol(date, &y, &m, &d);
    if (rc < 0) return rc;
    return ltodate(out, y, m, month_length(y, m), 0);
}

// Ten characters and the terminator fill the 11 bytes. The null date gives 00/00/0000; a failure
// leaves an empty text.
int datetoc(int date, char* out) {
    int y, m, d;
    int rc = datetol(date, &y, &m, &d);
    if (rc < 0) {
        out[0] = '\0';
        return rc;
    }
    std::snprintf(out, 11, "%2.2d/%2.2d/%4.4d", d, m, y);
    return 0;
}

int toolddate(int date, char16_t* out) {
    int y, m, d;
    int rc = datetol(date, &y, &m, &d);
    if (rc < 0) {
        out[0] = u'\0';
        return rc;
    }
    char text[16];
    // The precision is a minimum, so a real year keeps its four digits and the text has eight. The
    // null date gives the six digits 000000, which gtolddate reads back as day 0.
    std::snprintf(text, sizeof text, "%2.2d%2.2d%2.2d", y, m, d);
    strtoptu(out, text, 256);
    return 0;
}

namespace {

// Decimal value of a fixed-width field, read as a number like atoi does.
int field(const char* text, int width) {
    // The zero fill terminates the copied part for atoi, so width must stay below 8; gtolddate
    // asks for 2 or 4.
    char part[8] = {};
    std::memcpy(part, text, width);
    return std::atoi(part);
}

}  // namespace

int gtolddate(const char* text, int* out) {
    size_t len = std::strlen(text);
    if (len != 6 && len != 8) return err_tvl(10, "gtolddate bad length for date:%s", text);
    for (size_t i = 0; i < len; ++i) {
        if (Caractyp[static_cast<unsigned char>(text[i])] & CT_LETTER)
            return err_tvl(10, "gtolddate bad character %c for date:%s", text[i], text);
    }
    // The year takes what month and day leave: two digits of a six-character text, four of an
    // eight-character one. A two-digit year then goes through the Vtvldcs pivot in ltodate.
    int yw = int(len) - 4;
    return ltodate(out, field(text, yw), field(text + yw, 2), field(text + yw + 2, 2), 0);
}

namespace {

// Reads the decimal number at p and moves p past it; false when p holds no digit.
bool read_number(char*& p, long& value) {
    // strtol would also accept leading blanks and a sign; requiring a digit first excludes them.
    if (*p < '0' || *p > '9') return false;
    value = std::strtol(p, &p, 10);
    return true;
}

// "year-month-day"; false when a part is missing or out of range.
bool read_date(char* p, s_dtm* out) {
    long y, m, d;
    // Each step runs only if the one before it succeeded, so a text that ends early stops at its
    // terminator and p is not used beyond it.
    if (!read_number(p, y) || *p++ != '-' || !read_number(p, m) || *p++ != '-' ||
        !read_number(p, d))
        return false;
    // Only upper limits are tested, not the calendar: 30 February passes here and is refused by
    // ltodate when the record becomes a timestamp.
    if (m > 12 || d > 31) return false;
    out->year = static_cast<uint16_t>(y);
    out->month = static_cast<uint8_t>(m);
    out->day = static_cast<uint8_t>(d);
    return true;
}

// "hours:minutes:seconds", an ignored fraction, then a zone marker; false when a part or the
// marker is missing or a field is out of range. The zone offset is not applied.
bool read_time(char* p, s_dtm* out, char* marker) {
    long h, m, s;
    if (!read_number(p, h) || *p++ != ':' || !read_number(p, m) || *p++ != ':' ||
        !read_number(p, s))
        return false;
    if (h > 23 || m > 59 || s > 59) return false;
    if (*p == '.' || *p == ',') {
        ++p;
        while (*p >= '0' && *p <= '9') ++p;
    }
    // The zone marker is required: a time without Z, + or - is rejected.
    char* zone = std::strpbrk(p, "Z+-");
    if (zone == nullptr) return false;
    *marker = *zone;
    out->hours = static_cast<uint8_t>(h);
    out->minutes = static_cast<uint8_t>(m);
    out->seconds = static_cast<uint8_t>(s);
    return true;
}

}  // namespace

// Splits the text at T, or else takes it as a date or a time alone by its separator. Text with
// none of these is error 26 and leaves *out alone; text that has one but does not parse returns 0
// with an all-zero record, so callers must look at the record too.
int str2dtm(char* text, s_dtm* out) {
    char* date_part = nullptr;
    char* time_part = nullptr;
    if (char* t = std::strchr(text, 'T')) {
        *t = '\0';
        date_part = text;
        time_part = t + 1;
    } else if (std::strchr(text, '-')) {
        date_part = text;
    } else if (std::strchr(text, ':')) {
        time_part = text;
    } else {
        return err_tvl(26, "datetime");
    }
    // Parsing works on a copy, which also carries over the reserved byte of *out; that byte is
    // kept for a date alone or a Z marker and cleared for + or -.
    s_dtm r = *out;
    r.year = r.month = r.day = 0;
    r.hours = r.minutes = r.seconds = 0;
    char marker = 'Z';
    bool ok = (date_part == nullptr || read_date(date_part, &r)) &&
              (time_part == nullptr || read_time(time_part, &r, &marker));
    if (!ok) {
        *out = s_dtm{};
        return 0;
    }
    if (marker != 'Z') r.reserved = 0;
    *out = r;
    return 0;
}

int dtm2str(const s_dtm* dtm, char* out) {
    std::snprintf(out, DTM_TEXT_SIZE, "%04d-%02d-%02dT%02d:%02d:%02dZ", dtm->year, dtm->month,
                  dtm->day, dtm->hours, dtm->minutes, dtm->seconds);
    return 0;
}

// Day 0 yields a zero date with the time of day still set. The reserved byte of *out is not
// written.
int timestamp2dtm(uint64_t seconds, s_dtm* out) {
    uint64_t days = seconds / 86400;
    int y, m, d;
    // Capping the day count before narrowing keeps a huge value from wrapping into a valid day;
    // datetol then refuses it.
    int rc = datetol(days > uint64_t(INT_MAX) ? INT_MAX : int(days), &y, &m, &d);
    if (rc < 0) return rc;
    int rest = int(seconds % 86400);
    out->year = static_cast<uint16_t>(y);
    out->month = static_cast<uint8_t>(m);
    out->day = static_cast<uint8_t>(d);
    out->hours = static_cast<uint8_t>(rest / 3600);
    out->minutes = static_cast<uint8_t>(rest / 60 % 60);
    out->seconds = static_cast<uint8_t>(rest % 60);
    return 0;
}

// An empty record gives 0. The widening to 64 bits matters, since day numbers times 86400 exceed
// 32 bits. The time fields are added without a range check.
int dtm2timestamp(const s_dtm* dtm, uint64_t* out) {
    int date;
    int rc = ltodate(&date, dtm->year, dtm->month, dtm->day, 0);
    if (rc < 0) return rc;
    *out = uint64_t(date) * 86400 + dtm->hours * 3600u + dtm->minutes * 60u + dtm->seconds;
    return 0;
}

int timestamp2str(uint64_t seconds, char* out) {
    s_dtm dtm{};
    int rc = timestamp2dtm(seconds, &dtm);
    if (rc < 0) {
        out[0] = '\0';
        return rc;
    }
    return dtm2str(&dtm, out);
}

// Whole hours of any span, not an hour of the day: 90000 seconds give 25.
long hour(long seconds) { return seconds / 3600; }

// The fixed clock wins over Tvltest, which wins over the system's local date.
int today() {
    int date = 0;
    if (Fixed_clock.set) return Fixed_clock.date;
    if (Tvltest == 1) {
        ltodate(&date, 1989, 1, 1, 0);
        return date;
    }
    std::time_t now = std::time(nullptr);
    std::tm local;
    if (now == std::time_t(-1) || localtime_r(&now, &local) == nullptr)
        return err_tvl(26, "datetime");
    int rc = ltodate(&date, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0);
    return rc < 0 ? rc : date;
}

int timestring(char* out) {
    int seconds = 0;
    if (Fixed_clock.set) {
        seconds = Fixed_clock.seconds;
    } else if (Tvltest != 1) {
        std::time_t now = std::time(nullptr);
        std::tm local;
        if (now == std::time_t(-1) || localtime_r(&now, &local) == nullptr)
            return err_tvl(26, "datetime");
        seconds = ltotime(local.tm_hour, local.tm_min, local.tm_sec);
    }
    if (out != nullptr) {
        char text[32];
        std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
        // Eight characters and the terminator, the nine bytes a caller provides.
        std::memcpy(out, text, 9);
    }
    return seconds;
}

int heure() { return timestring(nullptr); }

// Tvltest has no effect here or in timestp; only Fixed_clock replaces the system clock in these
// two.
int get_curent_datetime(s_dtm* out) {
    if (Fixed_clock.set) {
        int year = 0, month = 0, day = 0;
        const int rc = datetol(Fixed_clock.date, &year, &month, &day);
        if (rc < 0) return rc;
        *out = s_dtm{};
        out->year = static_cast<uint16_t>(year);
        out->month = static_cast<uint8_t>(month);
        out->day = static_cast<uint8_t>(day);
        out->hours = static_cast<uint8_t>(Fixed_clock.seconds / 3600);
        out->minutes = static_cast<uint8_t>(Fixed_clock.seconds / 60 % 60);
        out->seconds = static_cast<uint8_t>(Fixed_clock.seconds % 60);
        return 0;
    }
    std::time_t now = std::time(nullptr);
    std::tm utc;
    if (now == std::time_t(-1) || gmtime_r(&now, &utc) == nullptr) return err_tvl(26, "datetime");
    *out = s_dtm{};
    out->year = static_cast<uint16_t>(utc.tm_year + 1900);
    out->month = static_cast<uint8_t>(utc.tm_mon + 1);
    out->day = static_cast<uint8_t>(utc.tm_mday);
    out->hours = static_cast<uint8_t>(utc.tm_hour);
    out->minutes = static_cast<uint8_t>(utc.tm_min);
    out->seconds = static_cast<uint8_t>(utc.tm_sec);
    return 0;
}

int timestp(char* out, int size) {
    if (size < 1) return err_tvl(26, "%s:%d.%s", "src/date", __LINE__, "timestp");
    std::timespec now{};
    if (Fixed_clock.set) {
        // Day numbers start in 1600 and the system clock in 1970, so the day number of 1 January
        // 1970 is subtracted to get seconds on the system's scale.
        int epoch = 0;
        const int rc = ltodate(&epoch, 1970, 1, 1, 0);
        if (rc < 0) return rc;
        now.tv_sec = static_cast<std::time_t>(Fixed_clock.date - epoch) * 86400 + Fixed_clock.seconds;
    } else if (std::timespec_get(&now, TIME_UTC) != TIME_UTC) {
        return err_tvl(26, "datetime");
    }
    char text[32];
    // The count goes through text into decimal form because the offset added to it is a decimal; 2
    // s and 500000000 ns give 2500.
    std::snprintf(text, sizeof text, "%lld",
                  static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
    s_dcb ms, total;
    int rc = strdcb(&ms, text);
    if (rc >= 0) rc = dcb_as(&total, &ms, &Sytimestp, 0);
    // Text of at most size - 1 characters; a larger buffer than the formatter's limit is fine.
    if (rc >= 0) rc = dcbstr(&total, out, std::min(size - 1, DCB_MAX_TEXT));
    return rc < 0 ? rc : 0;
}

int sync_timestp(const char* host) {
    if (host == nullptr || host[0] == '\0') {
        Sytimestp = s_dcb{0, 1, 0, {}};
        return 0;
    }
    int cid = 0;
    int rc = file_server::connect(host, &cid);
    if (rc < 0) return rc;
    char remote[256];
    rc = file_server::hf_tim(cid, remote);
    if (rc < 0) return rc;
    // The local value already holds the former offset: the difference corrects that offset, so
    // that a second alignment keeps the clocks aligned instead of undoing the first.
    char local[64];
    rc = timestp(local, sizeof local);
    if (rc < 0) return rc;
    s_dcb server_ms, local_ms, difference, offset;
    rc = strdcb(&server_ms, remote);
    if (rc >= 0) rc = strdcb(&local_ms, local);
    // Server minus local, added to the old offset: with offset 200, local 10200 and server 10500
    // the difference is 300 and the new offset 500.
    if (rc >= 0) rc = dcb_as(&difference, &server_ms, &local_ms, 1);
    if (rc >= 0) rc = dcb_as(&offset, &Sytimestp, &difference, 0);
    if (rc < 0) return rc;
    // Stored only once every step has succeeded, so a failed alignment keeps the former offset.
    Sytimestp = offset;
    return 0;
}

int set_tvlfmt2(int index, const char* text) {
    if (index < 0 || index > 7) return err_tvl(26, "Illegal indice on Format2 initialisation");
    // A null text empties the slot.
    tvlcop(Format2[index], text != nullptr ? text : "", sizeof Format2[index]);
    return 0;
}
