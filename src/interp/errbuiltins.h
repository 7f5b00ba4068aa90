// Built-in functions over the engine's error state, its message catalogues, the process and its
// environment: ERRN, ERRL, ERRM, ERRNREMOTE, ERRMES$, MESS, FREEMEM and FREEHEAP, DIR$, GETENV$,
// TVLPID, TVLTYP and CURRENTLOGMASK.
//
// Handlers take (value to fill, program, call cell) and return 0 or minus an engine code
// (recorded by err_tvl). Text results are cut at 255 characters without report.
#pragma once

#include "store/grctx.h"
#include "values/result.h"

// The error number last reported by a remote server.
extern int Verrnremote;

int errn_f(res_u* value, grctx* program, s_exp* cell);
int errl_f(res_u* value, grctx* program, s_exp* cell);
int errm_f(res_u* value, grctx* program, s_exp* cell);
int errnremote_f(res_u* value, grctx* program, s_exp* cell);
int errmesd_f(res_u* value, grctx* program, s_exp* cell);
int mess_f(res_u* value, grctx* program, s_exp* cell);
// FREEMEM (92) and FREEHEAP (150): the standard or the instance memory manager's limit minus its
// use, by the cell's code; error 26 "illegal freemem code" for any other code.
int freemem_f(res_u* value, grctx* program, s_exp* cell);
int dird_f(res_u* value, grctx* program, s_exp* cell);
int getenvd_f(res_u* value, grctx* program, s_exp* cell);
int tvlpid_f(res_u* value, grctx* program, s_exp* cell);
int tvltyp_f(res_u* value, grctx* program, s_exp* cell);
int curr_log_mask_f(res_u* value, grctx* program, s_exp* cell);

// Evaluates the argument at node and gives it converted to an integer in *out (a text read as a
// number, a date as its day number); the conversion's failure is returned, a negative value is
// error 50 with the keyword of code.
int conv_frm_long(grctx* program, int node, int code, int* out);

// Fills value with at most 255 characters: the UTF-8 text decoded, or each byte of an 8-bit text
// widened to one character. 0 or minus the error.
int text_from_utf8(res_u* value, const char* text);
int text_from_bytes(res_u* value, const char* text);

// Binds the handlers above to their codes in the general evaluation table; 0 or the first failure.
int bind_error_functions();
