// File-server operations as the request table calls them: each takes the parameters its decoder
// read off the request (comm/automaton.h) and returns the status the decoder acknowledges. The
// general operations take the request's file number first and ignore it; the open-file
// operations take it as the file number.
//
// The names are those of the in-process operations of server/fsq.h, which these call; the
// request table takes them qualified (tvlfsq::of_fsq). What the wire side adds: a check level or
// check flag of 0 received from a peer counts as 1 (only in-process callers may skip the sandbox
// check), the existence test is checked at level 1 like an open, one read is capped at FSQ_READ_MAX bytes, and user names received from a peer are
// marked as such (UsersFromPeer) so that they lift no sandbox rule.
#pragma once

#include <cstdint>

#include "comm/automaton.h"
#include "server/fsq.h"

namespace tvlfsq {

// Largest count one read answers; a peer asking more gets this many at most. The request
// automaton caps the count there before the work buffer grows.
inline constexpr uint32_t FSQ_READ_MAX = AFD_CHUNK_MAX;

// ---- general operations (header code 0) ---------------------------------------------------

int in_fsq(int n, char* folder);                                           // 1, xndst1
int of_fsq(int n, char* path, char* mode, int check, lock_flag_e lock);    // 2, xndouf
int os_fsq(int n, char* path, int32_t flags, int32_t creation);            // 3, xndsl2
int op_fsq(int n, char* command, char* mode);                              // 4, xndst2
int pr_fsq(int n, int item, char* path, int64_t* value, int check);        // 7, xndinf
int pt_fsq(int n, char* name, char* out);                                  // 8, xnsst1
int ma_fsq(int n, int unused, char* folder);                               // 9, xndu1s
int ef_fsq(int n, char* path);                                             // 10, xndst1
int kp_fsq(int32_t pid, int signal);                                       // 15, xnd1l
int sy_fsq(int n, char* out);                                              // 17, xnsatm
int rn_fsq(int n, char* from, char* to);                                   // 19, xndst2
int ev_fsq(int n, char* name, char* out);                                  // 20, xnsst1
int version_fsq(int32_t proposed, int32_t* version);                       // 21, xndllvr
int nr_fsq(int n, char* path, char* out);                                  // 22, xnsst1
int ck_fsq(int n, char* path, char* mode);                                 // 23, xndst2
int cko_fsq(int n, char* command);                                         // 24, xndst1
int usr_fsq(int n, char* origin, char* user);                              // 25, xndst2
int cp_fsq(int n, char* from, char* to);                                   // 26, xndst2
int mv_fsq(int n, char* from, char* to);                                   // 27, xndst2

// ---- open-file operations (header code = file number) -------------------------------------

int cl_fsq(int n);                                                         // 1, xndatm
int vd_fsq(int n);                                                         // 2, xndatm
int ff_fsq(int n);                                                         // 3, xndatm
int ps_fsq(int n, int32_t* position);                                      // 4, xnlatm
int lb_fsq(int n, uint32_t count, unsigned char* buffer);                  // 5, xnbul1
int eb_fsq(int n, unsigned char* buffer, uint32_t count);                  // 8, xndbf1
int dp_fsq(int n, int origin, int32_t offset);                             // 12, xndu1l
int lk_fsq(int n, int command, int32_t offset, int32_t length);            // 13, xndbl2

}  // namespace tvlfsq
