// The table layer's side of the system variables: the trace-file name, the parent folders of the
// application, the application-message table and the size of its buffer (tables/appmsg.h).
#pragma once

#include <cstdint>

#include "tables/appmsg.h"
#include "values/varan.h"

struct res_u;

// Sets up an application-message buffer of that many slots in its own group (0, or less: none;
// at most MBF_SLOTS_MAX), freeing the previous one, and reads the catalogue again for the current
// language. 0, or minus the error (31 when the buffer cannot be had).
int ini_bm(int size);

// tvltms, the name of the application-message table: more than one index, or one above 0, is
// error 8 with the name. A read gives the name; a write or a reset empties it and closes the
// table open as "lan_"; a write then takes a text (else error 10 with the name) as the new name.
int io_tms(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
// tvlmother: index i (0 to 7, none for 0) is folder-map entry i + 1; more than one index, or
// another, is error 8 with the name. A read gives the entry's folder name. A write takes a text
// (else error 10 with the name): a folder designation, whose ".users" file this user must be
// able to read (else error 73 with the text), becomes the entry's name and host; an empty text
// or a reset empties the entry and its host.
int io_map(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_mbm(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);

// Facts about open tables. The global variables filename, fileabre and tairec take the slot as
// their index; the per-table variables of a table's class (tvlfname, keyname, keyuniq, nbzon,
// nbind, currind, currlen, tairec) find their slot through the class. Only currind, currlen and
// tvlmto can be written or reset; the others answer error 62 naming the variable. An index list
// of more than one index, or a negative index, is error 8.
int io_fname(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_fabv(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_trec(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_fnm(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_knm(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_kun(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_nbv(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_nbind(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_curin(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_curln(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
// tvlmto, the highest slot that allocation and closing visit (M_isam): lowering it frees the
// released tables above the new limit and stops with error 29 at one still held.
int io_mise(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
