// Built-in functions about the engine and its surroundings: the version and notice texts, the
// number of users, host names and registry ids, engine file handles and sequential channels,
// null values, the capacity of a blob or clob variable, deleting, renaming, copying and moving
// files, checking and normalising paths, casting an object reference and comparing two classes.
// Handlers have the form of calc_fn; bind_system_functions puts them at their codes of the
// general evaluation table at start-up.
#pragma once

#include "eval/calc.h"

int verd_f(res_u* value, grctx* program, s_exp* cell);       // 66 ver$
int copd_f(res_u* value, grctx* program, s_exp* cell);       // 67 cop$
int nbrusr_f(res_u* value, grctx* program, s_exp* cell);     // 88 nbruser
int tvlmac_f(res_u* value, grctx* program, s_exp* cell);     // 138 tvlmac
int tvluid_f(res_u* value, grctx* program, s_exp* cell);     // 139 tvluid
int fsqfn_f(res_u* value, grctx* program, s_exp* cell);      // 70 tvlnfs
int iofn_f(res_u* value, grctx* program, s_exp* cell);       // 71 tvlcio, 72 tvlseek, 127 tvlioa
int null_f(res_u* value, grctx* program, s_exp* cell);       // 148 Null
int nulluuid_f(res_u* value, grctx* program, s_exp* cell);   // 192 Nulluuid
int lobsize_f(res_u* value, grctx* program, s_exp* cell);    // 153 lobsize
int ordsys_f(res_u* value, grctx* program, s_exp* cell);     // 175 Delfile, 176 renamefile
int copfile_f(res_u* value, grctx* program, s_exp* cell);    // 242 Copfile
int movfile_f(res_u* value, grctx* program, s_exp* cell);    // 243 Movfile
int cast_f(res_u* value, grctx* program, s_exp* cell);       // 194 cast
int clacmp_f(res_u* value, grctx* program, s_exp* cell);     // 203 clacmp
int normpath_f(res_u* value, grctx* program, s_exp* cell);   // 222 normalizePath
int checkpath_f(res_u* value, grctx* program, s_exp* cell);  // 223 checkPath
// The listener's service port (getasr); its code is the host program's choice.
int service_f(res_u* value, grctx* program, s_exp* cell);

// The code at which the engine programs bind service_f (no keyword of the language has it).
inline constexpr int SERVICE_CODE = 253;

// Binds the handlers above at their codes, service_f at SERVICE_CODE; 0 or the first failure.
int bind_system_functions();
