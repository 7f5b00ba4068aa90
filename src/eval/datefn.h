// The date, time and UUID built-in functions, and calcdate, which turns the arguments of a date
// function into one Date. Handlers have the form of calc_fn; their errors name the function.
#pragma once

#include "eval/calc.h"

// The Date of a call's arguments into value: a Date as it is; a Datetime's UTC date; a text
// through old_date; else, with three or more arguments, day, month and year (months out of
// 1 to 12 move whole years, days past the month's end run into the next months). Fewer
// arguments of another type are error 10; a Date outside 0 to 3068037 is error 56.
int calcdate(res_u* value, grctx* program, s_exp* cell);

int time_f(res_u* value, grctx* program, s_exp* cell);         // 2
int timed_f(res_u* value, grctx* program, s_exp* cell);        // 6
int dated_f(res_u* value, grctx* program, s_exp* cell);        // 7
int year_f(res_u* value, grctx* program, s_exp* cell);         // 40 to 42
int nday_f(res_u* value, grctx* program, s_exp* cell);         // 43 nday, 48 nday$
int dayn_f(res_u* value, grctx* program, s_exp* cell);         // 44
int dayd_f(res_u* value, grctx* program, s_exp* cell);         // 49
int monthd_f(res_u* value, grctx* program, s_exp* cell);       // 50
int gdat_f(res_u* value, grctx* program, s_exp* cell);         // 59
int week_f(res_u* value, grctx* program, s_exp* cell);         // 99
int eomonth_f(res_u* value, grctx* program, s_exp* cell);      // 100
int addmonth_f(res_u* value, grctx* program, s_exp* cell);     // 101
int aweek_f(res_u* value, grctx* program, s_exp* cell);        // 102
int timestampd_f(res_u* value, grctx* program, s_exp* cell);   // 152
int uuidd_f(res_u* value, grctx* program, s_exp* cell);        // 155
int getuuid_f(res_u* value, grctx* program, s_exp* cell);      // 180
int touuid_f(res_u* value, grctx* program, s_exp* cell);       // 193
int datetimed_f(res_u* value, grctx* program, s_exp* cell);    // 197
