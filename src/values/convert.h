// Value conversions and comparison: change a value record in place from one type to another,
// test and extract integers, give the extreme values of a storage type, compare two values of
// possibly different types and format values as text.
//
// All routines return >= 0 on success or minus an engine error code (recorded by err_tvl).
// Most of them change their input record: a caller that needs the old value keeps a copy.
// Incompatible types are error 10, integer range problems 50, overflow 13.
#pragma once

#include <string_view>

#include "values/result.h"

// Carrying type of a storage type code (300-302 -> 302, 303/308 -> 303, 304/305 -> 305,
// 306/370/378 -> 381; 0, 32, 307, 380, 381, 383, 384 unchanged); anything else error 26.
int typconv(int code);

// Converts r in place to the carrying type target. A non-empty text that is not an ISO date,
// time or date-time (Datetime target) is error 56 rather than the empty date-time.
int rsconv(res_u* r, int target);
// Copies source's value into target, then converts target back to the type it had before.
int convgen(res_u* target, const res_u* source);

// In-place conversions to Integer, Double, Decimal and Boolean.
int convlong(res_u* r);
int convdbl(res_u* r);
int convdcb(res_u* r);
int convbool(res_u* r);

// 1 when the value fits a 32-bit integer (-2147483647..2147483647 for decimals), 0 when not.
// A Clbfile is parsed into r->dcb_val on the way (its type stays Clbfile).
int islong(res_u* r);
// The value as a 32-bit integer; error 50 "exintg" when it does not fit.
int exintg(res_u* r, int* out);
// A Clbfile to a number: Integer when whole and within the 32-bit range, else Decimal.
int stutonb(res_u* r);
// The value of a text of decimal digits alone (an optional '-', then 1 to 9 digits), the
// Integer rsconv gives it; false for any other text, left to the general conversion.
bool digits_value(std::u16string_view text, int* out);

// Formats a value as 8-bit text into buffer (size counts the terminator). For Decimal and
// Double returns the exponent indicator of the text (expform), else 0. A Clbfile writes
// nothing.
int nbtostr(res_u* r, char* buffer, int size);
// Makes r a Clbfile holding the text nbtostr gives.
int nbtostu(res_u* r);
// Makes r a Clbfile holding its display form: "[dd/mm/yyyy]" for a Date, a Clbfile's text in
// double quotes, any other value as nbtostu gives it.
int fmtres(res_u* r);
// A Clbfile holding a six- or eight-digit date text to a Date.
int old_date(res_u* r);
// A Clbfile's text as UTF-8 into buffer (size counts the terminator); returns the bytes
// written.
int restostr(char* buffer, int size, const res_u* r);

// Set r to the largest or smallest value of a storage type code.
int maxval(res_u* r, int code);
int minval(res_u* r, int code);

// Compares a and b, storing -1, 0 or 1 in *out. Operands may be converted in place. A Date
// against a Datetime compares day x 86400 with the seconds (a Date is its day's midnight).
int cmp_exp(res_u* a, res_u* b, int* out);
// Sign of a number: -1, 0 or 1.
int signf(const res_u* r);

// The value as text for the trace log, in one static buffer that the next call overwrites.
const char* logVariable(const res_u* r);
