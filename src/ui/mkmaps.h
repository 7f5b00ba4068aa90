// The four element flag maps of a mask page: one bit per element of every mask variable, bit
// e mod 8 of byte e / 8 at the variable's map offset. Map 0 clear makes a field display-only,
// map 1 marks an initialisation due, map 2 clear makes input pass over a field, map 3 marks a
// value already sent to the client.
//
// A "map base" is the first byte of one map (a page's, or a copy data entry holds). "Every byte"
// of a variable is its (element count - 1) / 8 + 1 bytes, written whole.
#pragma once

#include <cstdint>

struct mktbl;
struct s_ctb;
struct s_mkv;

inline constexpr int MASK_MAPS = 4;

// Sets (value non-zero) or clears the element's bit in a map of the variable's page; element
// below 0: every byte. A map number above 3 does nothing. A null variable is error 26 "chav".
int chav(int map, s_mkv* var, int element, int value);
// Sets or clears the bits of elements from..to (inclusive, kept inside the variable) in a map of
// the variable's page. A null variable is error 26 "chav".
int chav_range(int map, s_mkv* var, int from, int to, int value);
// The same by the page's variable number.
int vam(int map, int page, int variable, int element, int value);
// The same in the map at base.
int st_cmv(unsigned char* base, int page, int variable, int element, int value);
// Non-zero when the element's bit is set in the map at base.
int sp_div(const unsigned char* base, const s_mkv* var, int element);
// The element's bit of the named variable in the map (4 and above read map 2); error 8 for an
// element outside the variable, error 6 for a name no variable of a loaded page has.
int fin_nv(int page, const char* name, int element, int map);
// For every zone whose rank lies in from..to: a table zone sets or clears every byte of the
// table variable and of its columns; another zone its element's bit (every byte when its element
// index is negative).
int st_cmr(unsigned char* base, int page, int from, int to, int value);
int ram(int map, int page, int from, int to, int value);
// The whole map all ones (value 1) or all zeros (value 0).
int mam(int map, int page, int value);
// Sets or clears every byte of the table variable, then each column's bit of the line (every
// byte when line is below 0); the column count.
int st_cmt(unsigned char* base, mktbl* table, int line, int value);
// 1 when bit 0 of the table variable is set or any byte of any column variable is not 0.
int gt_cmt(const unsigned char* base, const mktbl* table);
// Insert (inschb) or delete (supchb) count element bits at from, inside the region that ends
// with the byte of to (capped at the last element), the freed bits taking fill; from >= to does
// nothing.
int inschb(unsigned char* base, const s_mkv* var, int from, int to, int count, int fill);
int supchb(unsigned char* base, const s_mkv* var, int from, int to, int count, int fill);
// Applies them to a column's variable in page map `map`: a positive delta inserts bits filled
// with the inverse of the column's flag bit of that map, a zero or negative one deletes -delta
// bits filled with ones.
int shvchb(int map, s_ctb* column, int from, int delta, int to);
