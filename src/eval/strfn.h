// String built-in functions and the helpers every built-in function uses to shape its text
// and count arguments and its text result.
//
// Handlers take (value to fill, program, call cell): the call cell's header is the first
// argument, each argument's next link the following one. They return 0 or minus an engine code
// (recorded by err_tvl; unless said otherwise the text is the function's keyword).
#pragma once

#include "store/grctx.h"
#include "values/result.h"

// Makes the record a Clbfile holding an empty string of capacity n (its own buffer emptied and
// grown, or a new one). 0 or minus the recorded status.
int changeResuType2Clob(res_u* value, int n);
// A Date becomes its date text, a Clbfile stays; any other type is error 10 with the keyword of
// code.
int convertResu2Clob(res_u* value, int code);
// The value as an Integer in place; a conversion that reports error 13 stores fallback instead
// (the error cleared); a negative value is error 50 with the keyword of code.
int convertResuToLong(res_u* value, int fallback, int code);
// The length step of LEN: evaluates the first argument into value and makes it the Integer
// count of characters (Clbfile) or bytes (Blbfile).
int computeLobLength(res_u* value, grctx* program, s_exp* cell);

// Index of the k-th argument cell (0 first) of a call cell, 0 when there is none. The second
// is the cell's second-operand link when that is set, else the first argument's next link.
int call_argument(grctx* program, const s_exp* cell, int k);

int len_f(res_u* value, grctx* program, s_exp* cell);
int len2_f(res_u* value, grctx* program, s_exp* cell);
int val_f(res_u* value, grctx* program, s_exp* cell);
int ascii_f(res_u* value, grctx* program, s_exp* cell);
int chrd_f(res_u* value, grctx* program, s_exp* cell);
int numd_f(res_u* value, grctx* program, s_exp* cell);
int spaced_f(res_u* value, grctx* program, s_exp* cell);
int stringd_f(res_u* value, grctx* program, s_exp* cell);
int leftd_f(res_u* value, grctx* program, s_exp* cell);
int rightd_f(res_u* value, grctx* program, s_exp* cell);
int midd_f(res_u* value, grctx* program, s_exp* cell);
int segd_f(res_u* value, grctx* program, s_exp* cell);
int getchar_f(res_u* value, grctx* program, s_exp* cell);
int instr_f(res_u* value, grctx* program, s_exp* cell);
int like_f(res_u* value, grctx* program, s_exp* cell);
int pat_f(res_u* value, grctx* program, s_exp* cell);
int vireblc_f(res_u* value, grctx* program, s_exp* cell);
int toupper_f(res_u* value, grctx* program, s_exp* cell);
int tolower_f(res_u* value, grctx* program, s_exp* cell);
int toascii_f(res_u* value, grctx* program, s_exp* cell);
int gdatetime_f(res_u* value, grctx* program, s_exp* cell);
int between_f(res_u* value, grctx* program, s_exp* cell);

// Longest text STRING$ builds, in UTF-16 units (a larger repetition is error 50).
inline constexpr long STRING_MAX_UNITS = 1L << 24;
