// Keys defined by a statement on the spot (a Filter's order clause, a list's key) and key
// comparisons. A definition list becomes a new key context of the open table (tables/keyctx.h)
// whose keys the table server creates; a key comparison of a where clause becomes the cells the
// server reads with (code 114 key cells, code 335 comparison cells) or is evaluated here.
//
// Cells built here:
//   key part         114, type 1 when descending, object = the part's cell, header = the flag
//   key reference    114, type 1 when descending, header = the key's number, tail = part count
//   key designation  114, object = the key's number, tail = part count (0: all parts)
//   key comparison   335, type = the table's server number, object = read mode,
//                    header = first value, tail = designation
//   field reference  336, type = value type, object = server table number, header = offset,
//                    tail = length byte
#pragma once

#include <cstdint>

struct grctx;
struct res_u;
struct s_cdf;

inline constexpr int KEY_CELL = 114;
inline constexpr int KEY_COMPARE_CELL = 335;
inline constexpr int FIELD_CELL = 336;
inline constexpr int EQUAL_CELL = 271;
inline constexpr int AND_CELL = 266;
inline constexpr int DESCENDING_CELL = 332;
inline constexpr int TEXT_KEY_CELL = 327;
inline constexpr int DESC_MARKER = 123;

// Builds a key context (1 to 32) of the table from the definition chain at `first` of the
// program; 0 when there is none. Every context in use: error 31 with the table's name; more than
// 21 definitions: the same error, before anything is built. Minus the error; what was built for
// the context is released.
int ana_key(s_cdf* descriptor, grctx* program, int first);
// Key-part cells in `target` for the part chain at `first` of `source` (at most 16 parts): the
// first cell, 0 for none, or minus the error.
int st_dky(grctx* target, s_cdf* descriptor, grctx* source, int first, int flag);
// The analysed values of the chain at `first`, constants as constant cells, chained in order.
int st_bky(grctx* target, s_cdf* descriptor, grctx* source, int first);
// Key-part cells of the fixed dclkey values of the table: the first, 0 when none are fixed.
int st_dcky(grctx* target, s_cdf* descriptor);
// The where analysis of a key comparison cell: the comparison cell built in `target`.
int wankey(grctx* target, s_cdf* descriptor, grctx* source, int node, res_u* value);
// Evaluates a key comparison against the current record of the default table: Integer 1 or 0
// in `result`; 0 or minus the error.
int l_kcmp(res_u* result, grctx* program, int node);
// The extra key's number when the extra key comes from key `index` (0-based), else 0.
int key_dsec(int slot, int index);
