// Dates and times. A date is a day number: day 1 is 1 January 1600 (Gregorian), day 0 the null
// date (31 December 1599), MAXDATE 31 December 9999. A timestamp counts seconds from 0:00 of
// day 0. Functions return >= 0 on success, minus an engine error code on failure.
#pragma once

#include <cstdint>

#include "values/dcb.h"

inline constexpr int MAXDATE = 3068037;
// Room for the "YYYY-MM-DDThh:mm:ssZ" text of any record (20 characters for a valid one).
inline constexpr int DTM_TEXT_SIZE = 32;

// Date-time record, 8 bytes. Read as one little-endian 64-bit value it holds the year in bits
// 48-63, month 32-39, day 24-31, hours 16-23, minutes 8-15 and seconds 0-7. All zero is empty.
struct s_dtm {
    uint8_t seconds;
    uint8_t minutes;
    uint8_t hours;
    uint8_t day;
    uint8_t month;
    uint8_t reserved;
    uint16_t year;
};
static_assert(sizeof(s_dtm) == 8, "s_dtm is an 8-byte record");

extern int Vtvldcs;           // century pivot of two-digit years (1957)
extern int Tvltest;           // 1 freezes the clock: today is 1 January 1989, time of day 0
extern char Format2[8][255];  // default date and time formats of the language
extern s_dcb Sytimestp;       // offset added to every millisecond timestamp

// A clock that tests set: while `set`, today, heure, timestring, get_curent_datetime and timestp
// read this day and time of day (one reading for local time and UTC) instead of the system's.
struct s_fixed_clock {
    bool set = false;
    int date = 0;     // day number
    int seconds = 0;  // since midnight
};
extern s_fixed_clock Fixed_clock;

// Day numbers.
int ltodate(int* out, int year, int month, int day, int pivot);  // pivot 0: Vtvldcs
int datetol(int date, int* year, int* month, int* day_of_month);
int day(int date);
int month(int date);
int year(int date);
int dayn(int date);   // 1 Monday .. 7 Sunday
int nday(int date);   // date - 1
int ndayd(int count); // count + 1
int week(int date);
int aweek(int* out, int week, int year);
int addmonth(int* out, int date, int months);
int eomonth(int* out, int date);

// Texts. datetoc: out of 11 bytes; dtm2str and timestamp2str: out of DTM_TEXT_SIZE bytes;
// toolddate: out of 256 units.
int datetoc(int date, char* out);
int toolddate(int date, char16_t* out);
int gtolddate(const char* text, int* out);
int str2dtm(char* text, s_dtm* out);  // modifies text
int dtm2str(const s_dtm* dtm, char* out);

// Date-time records and timestamps.
int timestamp2dtm(uint64_t seconds, s_dtm* out);
int dtm2timestamp(const s_dtm* dtm, uint64_t* out);
int timestamp2str(uint64_t seconds, char* out);
long hour(long seconds);

// Clock.
int today();
int heure();                   // seconds since local midnight
int timestring(char* out);     // as heure; also "hh:mm:ss" into out (9 bytes) when not null
int get_curent_datetime(s_dtm* out);  // UTC
int timestp(char* out, int size);     // milliseconds since 1970 + Sytimestp; size counts the zero
// Aligns Sytimestp on the clock of a host's file server (0 for an empty host).
int sync_timestp(const char* host);

int set_tvlfmt2(int index, const char* text);
