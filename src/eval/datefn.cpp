// Dates and times: calcdate, the parts and names of a date, day numbers, weeks, months, and the
// clock. The calendar itself is the date services'.
#include "eval/datefn.h"

#include <cstring>
#include <string_view>

#include "eval/calcarg.h"
#include "foundation/catalogue.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "values/convert.h"
#include "values/date.h"

namespace {

const char* const SOURCE = "src/afnc4";

// A failing step of calcdate reported again with its position; its status is kept.
int relay(int status, int line) {
    // The negative status is negated into a positive error number for the message, and the line
    // printed is the caller's __LINE__, so each failing step of calcdate can be told apart.
    err_tvl(static_cast<int16_t>(-status), "%s:%d.%s", SOURCE, line, "calcdate");
    return status;
}

void set_integer(res_u* v, int64_t n) {
    v->type = TYP_INTEGER;
    v->int_val = n;
}

void set_date(res_u* v, int date) {
    v->type = TYP_DATE;
    v->date_val = date;
}

// Evaluates the argument at `index` into a zeroed record and makes it an Integer.
int int_argument(grctx* p, s_exp* cell, int index, int* out) {
    // A record of its own keeps the value already in the caller's result, such as a Date waiting
    // for its month count, from being overwritten. It is released on the failing paths too, and
    // *out is written only on success.
    tvl::result local{};
    res_u* r = reinterpret_cast<res_u*>(&local);
    int st = calcul(r, p, static_cast<unsigned>(arg_cell(p, cell, index)));
    if (st >= 0 && r->type != TYP_INTEGER) st = convlong(r);
    if (st >= 0) *out = static_cast<int>(r->int_val);
    local.releaseGroup();
    return st;
}

// The value as a 32-bit integer (made one first when it is not).
int as_int(res_u* v, int* out) {
    const int st = v->type == TYP_INTEGER ? 0 : convlong(v);
    // The cast keeps the low 32 bits of int_val; a larger Integer is not refused here.
    if (st >= 0) *out = static_cast<int>(v->int_val);
    return st;
}

// Day, month and year into a Date.
int day_month_year(res_u* v, grctx* p, s_exp* cell) {
    int d = 0, m = 0, y = 0;
    // calcdate has already evaluated the first argument into v, so the day is read from there;
    // only the month and year, at indexes 1 and 2, are still to be evaluated.
    int st = as_int(v, &d);
    if (st < 0) return relay(st, __LINE__);
    if ((st = int_argument(p, cell, 1, &m)) < 0) return relay(st, __LINE__);
    if ((st = int_argument(p, cell, 2, &y)) < 0) return relay(st, __LINE__);
    // 0, 0, 0 is the null Date. It has to be caught before the months are normalised, which would
    // turn month 0 into December of year -1.
    if (d == 0 && m == 0 && y == 0) {
        set_date(v, 0);
        return 0;
    }
    // Months outside 1 to 12 move whole years: 0 is December of the year before.
    long year = y;
    long month = m;
    if (month > 12) {
        // Month 14 of 2023 adds 13 / 12 = 1 year and becomes month 13 % 12 + 1 = 2, February 2024.
        // Taking 1 off first keeps month 24 as December of the next year.
        year += (month - 1) / 12;
        month = (month - 1) % 12 + 1;
    } else if (month <= 0) {
        // Month -13 gives normal = 12 - 1 = 11 and adds 24 / -12 = -2 years: November two years
        // before. Month 0 gives 12 and -1 year.
        const long normal = 12 - ((-month) % 12);
        year += (normal - month) / -12;
        month = normal;
    }
    // The day before 1 January 1600 is also the null Date, answered without asking ltodate. The
    // test follows the normalising, so day 31, month 0, year 1600 ends here too.
    if (year == 1599 && month == 12 && d == 31) {
        set_date(v, 0);
        return 0;
    }
    // A year far out of range stays out of range for ltodate, which refuses it.
    const int clamped = static_cast<int>(year < -100000 ? -100000 : year > 100000 ? 100000 : year);
    int first = 0;
    st = ltodate(&first, clamped, static_cast<int>(month), 1, 0);
    if (st < 0) return relay(st, __LINE__);
    // Only the first of the month is converted and the days are added to it, so day 31 of February
    // 2023 is 1 February + 30 days, 3 March, and day 0 is the last day of the month before.
    const long date = static_cast<long>(first) + d - 1;
    if (date < 0 || date > MAXDATE) return relay(fn_error(56, cell), __LINE__);
    set_date(v, static_cast<int>(date));
    return 0;
}

// calcdate, then the Date the handler works on.
int date_argument(res_u* v, grctx* p, s_exp* cell, int* date) {
    const int st = calcdate(v, p, cell);
    if (st < 0) return st;
    // The text branch of calcdate returns with whatever type old_date left, so the type is checked
    // before date_val is read.
    if (v->type != TYP_DATE) return fn_error(10, cell);
    *date = v->date_val;
    return 0;
}

// The single argument of day$ and month$: a Date, or a number (is_date false).
int date_or_number(res_u* v, grctx* p, s_exp* cell, bool* is_date, int* n) {
    // A lone argument cannot go through calcdate, which refuses a plain number with error 10; with
    // more arguments the value has to be a Date.
    if (cell->objectId > 1) {
        *is_date = true;
        return date_argument(v, p, cell, n);
    }
    int st = calcul(v, p, static_cast<unsigned>(cell->header));
    if (st < 0) return st;
    if (v->type == TYP_CLBFILE && (st = old_date(v)) < 0) return st;
    *is_date = v->type == TYP_DATE;
    if (*is_date) {
        *n = v->date_val;
        return 0;
    }
    return as_int(v, n);
}

// A text result of at most 255 characters.
int text_result(res_u* v, std::string_view text, const char* label) {
    // A text buffer already attached to the result is used again; one is allocated only when there
    // is none.
    if (v->vsu == nullptr || v->vsu->items == nullptr) {
        const int st = resultAllocateVsu(v, 255, label);
        if (st < 0) return Vstat1 != 0 ? -Vstat1 : st;
    }
    v->type = TYP_CLBFILE;
    return resultCopyString(v, text.substr(0, 255));
}

// A name from chapter 0 (months) or 1 (days) of the catalogue; empty when missing.
int name_result(res_u* v, int chapter, int number, const char* label) {
    // Names are numbered from 1, so 0 gives an empty text without a look-up.
    const char* text = number > 0 ? message(0, chapter, number) : "";
    return text_result(v, text != nullptr ? text : "", label);
}

}  // namespace

int calcdate(res_u* v, grctx* p, s_exp* cell) {
    int st = calcul(v, p, static_cast<unsigned>(cell->header));
    if (st < 0) return relay(st, __LINE__);
    switch (v->type) {
    case TYP_DATE: return 0;
    case TYP_DATETIME: {
        s_dtm dtm{};
        int date = 0;
        if ((st = timestamp2dtm(v->dtm_val, &dtm)) < 0) return relay(st, __LINE__);
        // Only the day, month and year are passed on; the time of day is dropped.
        if ((st = ltodate(&date, dtm.year, dtm.month, dtm.day, 0)) < 0) return relay(st, __LINE__);
        set_date(v, date);
        return 0;
    }
    case TYP_CLBFILE:
        st = old_date(v);
        return st < 0 ? relay(st, __LINE__) : 0;
    default:
        // Any other type is taken as the day of a day, month, year call, which needs all three
        // arguments.
        if (cell->objectId < 3) return relay(fn_error(10, cell), __LINE__);
        return day_month_year(v, p, cell);
    }
}

int time_f(res_u* v, grctx*, s_exp*) {
    set_integer(v, timestring(nullptr));
    return 0;
}

int timed_f(res_u* v, grctx*, s_exp*) {
    const int seconds = timestring(nullptr);
    char text[16];
    // The clock value is split as seconds since midnight: 45296 gives 12, 754 % 60 = 34 and 56, so
    // 12:34:56.
    std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text_result(v, text, "chaine variable, timed_f");
}

int dated_f(res_u* v, grctx*, s_exp*) {
    set_date(v, today());
    return 0;
}

int year_f(res_u* v, grctx* p, s_exp* cell) {
    int date = 0;
    const int st = date_argument(v, p, cell, &date);
    if (st < 0) return st;
    int y = 0, m = 0, d = 0;
    // One handler serves three functions, told apart by the cell's code: 40 year, 41 month, 42
    // day.
    if (cell->code < 40 || cell->code > 42) return err_tvl(26, "year_f");
    const int rc = datetol(date, &y, &m, &d);
    if (rc < 0) return rc;
    set_integer(v, cell->code == 40 ? y : cell->code == 41 ? m : d);
    return 0;
}

int nday_f(res_u* v, grctx* p, s_exp* cell) {
    int st = calcul(v, p, static_cast<unsigned>(cell->header));
    if (st < 0) return st;
    // Code 43 turns a Date into its day number. It does not use calcdate, so a Datetime is error
    // 10 here and further arguments are not read.
    if (cell->code == 43) {
        if (v->type == TYP_CLBFILE && (st = old_date(v)) < 0) return st;
        if (v->type != TYP_DATE) return fn_error(10, cell);
        set_integer(v, nday(v->date_val));
        return 0;
    }
    if (cell->code != 48) return err_tvl(26, "dayn_f");
    int n = 0;
    if ((st = as_int(v, &n)) < 0) return st;
    // Day number 0 is Date 1, hence the 1 added; -1 gives the null Date and MAXDATE - 1 is the
    // highest number accepted.
    const long date = static_cast<long>(n) + 1;
    if (date < 0 || date > MAXDATE) return fn_error(56, cell);
    set_date(v, static_cast<int>(date));
    return 0;
}

int dayn_f(res_u* v, grctx* p, s_exp* cell) {
    int date = 0;
    int st = date_argument(v, p, cell, &date);
    if (st < 0) return st;
    // dayn answers with the day itself or a negative error, so st holds the result once the test
    // has passed.
    if ((st = dayn(date)) < 0) return st;
    set_integer(v, st);
    return 0;
}

int dayd_f(res_u* v, grctx* p, s_exp* cell) {
    bool is_date = false;
    int n = 0;
    int st = date_or_number(v, p, cell, &is_date, &n);
    if (st < 0) return st;
    int index = 0;
    if (is_date) {
        if ((st = dayn(n)) < 0) return st;
        // The remainder makes a 7 from dayn index 0, the first name of the chapter.
        index = st % 7;
    } else {
        // In C++ the remainder of a negative number is not positive, so 7 is added and the
        // remainder taken again: -1 gives 6, the seventh name, and 7 gives 0 like 0 itself.
        index = (n % 7 + 7) % 7;
    }
    return name_result(v, 1, index + 1, "chaine variable, dayd_f");
}

int monthd_f(res_u* v, grctx* p, s_exp* cell) {
    bool is_date = false;
    int n = 0;
    int st = date_or_number(v, p, cell, &is_date, &n);
    if (st < 0) return st;
    int number = 0;
    if (is_date) {
        int y = 0, d = 0;
        // The null date has no month: an empty name.
        if ((st = datetol(n, &y, &number, &d)) < 0) return st;
    } else {
        // Numbers wrap around the year: 13 gives 1, 0 gives (-1 + 12) % 12 + 1 = 12, and -1 gives
        // 11.
        number = static_cast<int>(((static_cast<long>(n) - 1) % 12 + 12) % 12 + 1);
    }
    return name_result(v, 0, number, "chaine variable, monthd_f");
}

int gdat_f(res_u* v, grctx* p, s_exp* cell) {
    int date = 0;
    // calcdate has already left the Date in v, which is the whole result; the local copy only
    // satisfies the call.
    return date_argument(v, p, cell, &date);
}

int week_f(res_u* v, grctx* p, s_exp* cell) {
    int date = 0;
    const int st = date_argument(v, p, cell, &date);
    if (st < 0) return st;
    const int w = week(date);
    // On failure the result is set to -1 and the error status is still returned.
    set_integer(v, w < 0 ? -1 : w);
    return w < 0 ? w : 0;
}

int eomonth_f(res_u* v, grctx* p, s_exp* cell) {
    int date = 0;
    int st = date_argument(v, p, cell, &date);
    if (st < 0) return st;
    int end = 0;
    if ((st = eomonth(&end, date)) < 0) return st;
    set_date(v, end);
    return 0;
}

int addmonth_f(res_u* v, grctx* p, s_exp* cell) {
    int date = 0;
    int st = date_argument(v, p, cell, &date);
    if (st < 0) return st;
    int months = 0;
    // With two arguments the month count follows the date, at index 1; otherwise it comes after
    // day, month and year, at index 3.
    if ((st = int_argument(p, cell, cell->objectId == 2 ? 1 : 3, &months)) < 0) return st;
    int moved = 0;
    if ((st = addmonth(&moved, date, months)) < 0) return st;
    set_date(v, moved);
    return 0;
}

int aweek_f(res_u* v, grctx* p, s_exp* cell) {
    int w = 0, y = 0;
    // The week comes first and the year second. Both go through int_argument, so v is written only
    // once aweek has succeeded, and the year is not evaluated when the week fails.
    int st = int_argument(p, cell, 0, &w);
    if (st >= 0) st = int_argument(p, cell, 1, &y);
    if (st < 0) return st;
    int monday = 0;
    if ((st = aweek(&monday, w, y)) < 0) return st;
    set_date(v, monday);
    return 0;
}

int timestampd_f(res_u* v, grctx*, s_exp*) {
    char text[129] = {};
    const int st = timestp(text, sizeof text);
    if (st < 0) return st;
    // The view points into the local text, so it must be copied into the result before the
    // function returns.
    std::string_view digits(text);
    while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
    return text_result(v, digits, "chaine variable, timestampd_f");
}

int datetimed_f(res_u* v, grctx*, s_exp*) {
    s_dtm now{};
    uint64_t seconds = 0;
    // A clock failure is reported as error 26, whatever status the call gave.
    if (get_curent_datetime(&now) < 0) return err_tvl(26, "datetime");
    const int st = dtm2timestamp(&now, &seconds);
    if (st < 0) return st;
    // The type and value are set together, only after both steps have succeeded, so a failure
    // leaves v as it was.
    v->type = TYP_DATETIME;
    v->dtm_val = seconds;
    return 0;
}
