// Folder parameter files: the file "APL.ini" of a folder is a list of assignments of system
// variables, compiled by the expression compiler and run when the engine works in that folder.
// One of them, tvlmother, lists the parent folders: its normal accessor (io_map,
// tables/tabsysvar.h) writes the folder map; while get_apl_ref (tables/zqsm.h) reads the
// reference folder of another folder, io_ref_map writes the reference map instead.
#pragma once

#include <cstdint>

#include "store/grctx.h"
#include "values/varan.h"

struct res_u;

// Entries of the folder map and of the reference map: a name of at most 12 characters.
inline constexpr int FOLDER_ENTRIES = 10;
inline constexpr int FOLDER_NAME_SIZE = 13;

// The reference map, written only through io_ref_map; not cleared between calls.
extern char VRefnomap[FOLDER_ENTRIES][FOLDER_NAME_SIZE];

// Receives each failure of a parameter file as a positive error code.
using apl_error_callback = void (*)(int code);

// Runs the parameter file of the folder (the current folder when folder is null): compiles it
// and runs its assignments of the variable of keyword code `code` (every system variable for 0).
// Failures go to the callback, when given, and are cleared; the text is not used.
void extsup(const char* text, const char* folder, apl_error_callback callback, int code);
// Runs the assignments of a compiled parameter file in order. A top-level element that is not a
// system-variable assignment, whose value is not a string or integer literal, or whose index is
// no constant (integer literals joined by the minus sign, +, -, * and /: no variable, no call),
// ends the walk (error 19 "APL" recorded, then cleared) with 0; so does a failed index
// evaluation. An
// assignment without a value is skipped. A failed assignment ends it with its status.
int ex_apl(grctx* program, int code);

// Accessor of tvlmother while get_apl_ref runs a parameter file: a write stores up to 12
// characters of a text in entry i of the reference map (i the index written, 1 when none), an
// empty text or a reset empties it, another type is error 10 with the name; a read gives the
// entry. More than one index, or one outside 0 to 7, is error 8 with the name.
int io_ref_map(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
