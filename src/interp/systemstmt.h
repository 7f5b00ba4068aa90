// The System statement (code 90): runs an operating-system command on this machine or through
// the file server of another host, optionally catching its output lines in a text variable, and
// the target resolution that statements filling an array element after element share.
#pragma once

#include "interp/target.h"
#include "store/grctx.h"
#include "values/result.h"

inline constexpr int STMT_CALLOCX = 27;
inline constexpr int STMT_SYSTEM = 90;
inline constexpr int STMT_REPORT = 97;
inline constexpr int STMT_CALLILOG = 120;
inline constexpr int STMT_SEND = 158;
inline constexpr int STMT_SELIMP = 163;
inline constexpr int STMT_SELDEST = 164;
inline constexpr int STMT_LISTIMP = 173;
inline constexpr int STMT_CALLUI = 174;
inline constexpr int STMT_GETUI = 175;
inline constexpr int STMT_ASKUI = 201;
inline constexpr int STMT_BLK = 159;
// Longest command text handed to the shell.
inline constexpr int SYSTEM_COMMAND_MAX = 1500;

// Resolves the variable reference at expression node `reference` as a statement's target. With
// `expected_type` (non-zero) the variable's carried type (typconv) must be that one, else error
// 10 with its name. All indexes written: one element. One dimension left free: its index starts
// at its lowest one and *count is its size. More indexes than dimensions: error 55. 0 or minus
// the error.
int gsvini(grctx* program, int reference, target* out, int* count, int expected_type);

// System and the client calls (Callocx, Report, Callilog, Send, Selimp, Seldest, Listimp,
// Callui, Getui, Askui), which hand a request to the client through its printer channel and read
// its answer into the target; stat1 becomes the result when there is a target.
// System: with a target "V = command", the output lines go into V (element after element along
// its free dimension) and stat1 becomes the number of lines; "host@command" runs on that host.
// From an untrusted program a user other than the administrator is refused with error 27 (the
// command as message) after three lines in the rejected-command log.
int system_i(res_u* result, grctx* program, int node);

// Blk count, array: sends the client `count` groups of four Integers of the array (at most 60
// groups, and no more than its free dimension holds) and stores the groups it answers back, their
// number into the count variable.
int blk_i(res_u* result, grctx* program, int node);
