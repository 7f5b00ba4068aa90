// Sleep, Setcod and the statements that publish what the process is doing: Setfct (62), Setmdu
// (157) and Setgus (200) write a field of this process's registry record, or under the session
// manager the login of its session row.
#pragma once

#include <cstdint>

#include "store/grctx.h"
#include "values/result.h"

// The process-wide code that Setcod sets.
extern int32_t Vtvlcod;

// Sleep: suspends the process for the operand's number of seconds (nothing for 0 or less).
int sleep_i(res_u* result, grctx* program, int node);
// Setcod: stores the operand, as an Integer, in Vtvlcod.
int tvlcod_i(res_u* result, grctx* program, int node);
// Setfct, Setmdu, Setgus. Under the session manager (mode of registry file 1 set) only Setgus
// acts, on its session row's login; otherwise, with a slot in registry file 1, Setfct writes
// field kind 32 with the text, Setgus kind 256 with the text, Setmdu kind 512 with the Integer
// as "%d". Another statement code is error 26 "stinfops_i".
int stinfops_i(res_u* result, grctx* program, int node);
