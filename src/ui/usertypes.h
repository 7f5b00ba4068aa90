// User input types on the client: every change of a slot (Tyredl, Tyredt, Tyredc of
// ui/inpfmt.h) is sent to the client so that it checks input the same way; and the system
// variables of input formats.
#pragma once

#include <cstdint>

struct varan;
struct res_u;

// Change the letter, the types text (cut to 16 characters) or the characters text (cut to 32)
// of slot `index` (0 to 31), then send the slot; 1, or error 8 for an index out of range.
int cl_tsu(int index, int letter);
int ct_tsu(int index, const char* types);
int cc_tsu(int index, const char* chars);
// The accessor of tvltul (32), tvltut (33) and tvltuc (34): one slot per element; a store
// takes a string and sends the slot.
int io_tsu(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
// Declares the system variables of input formats: pcolor, tvltul, tvltut, tvltuc, tvlsca,
// tvlfmt and tvlfmt2. 0 or the first failure.
int ini_inp();
// The field colour sent with a field (pcolor).
extern int16_t Pcolor;
