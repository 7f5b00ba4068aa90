// Key lookup by name, and the key contexts of an open table: context 0 is the table's own key
// set, contexts 1 to 32 the keys a Filter, a list or a link defines at run time, each with its
// own expression context and key array in the table's descriptor (tables/fildesc.h). The keys in
// use (`keys`, `key_count`) are always the key array of one context or the description's keys.
//
// Names compare case-sensitively on at most 64 characters. An unknown name is error 21 with the
// name; an empty name gives 0.
#pragma once

#include <cstdint>

struct k_cst;
struct s_cdf;

// The number (1 to key_count) of the slot's key of that name.
int numk(int slot, const char* name);
// The same on a descriptor; a negative key_count is returned as it is.
int cdfkey(const s_cdf* descriptor, const char* name);
// Looks through the descriptor's keys 1 to desc_key_count; sets *out and returns the number. A
// missing output or an unknown name is error 21 with the name.
int findKeyByName(const s_cdf* descriptor, const char* name, k_cst** out);
// The server's number of the key of that name in context 0's key array.
int knbase(int slot, const char* name);

// Releases key context `context` (1 to 32) and installs the keys below it: a kept context is only
// marked for release. 0 or the first failing release step's status; the keys are installed
// whatever happened.
int razkey(int slot, int context);
// Completes a release left pending by razkey; 0 when none was.
int razkold(int slot, int context);
// Set and clear the kept flag of a context (context < 1: no effect).
int st_kwl(int slot, int context);
int rz_kwl(int slot, int context);
// Save and restore the slot's keys in use, description key count and current key in the
// process's one save area (saves do not nest).
int sv_keyctx(int slot);
int ld_keyctx(int slot);
// Switches the slot's keys in use to those of the context (desc_key_count follows, so that name
// lookups see them; key_count stays). Callers bracket it with sv_keyctx and ld_keyctx.
int ch_keyctx(int slot, int context);

// The process's save area of sv_keyctx.
inline constexpr int SAVED_KEYS = 20;
extern k_cst* SVTky[SAVED_KEYS];
extern int16_t SVTko[SAVED_KEYS];
extern int16_t SVNbk;
extern uint8_t SVCky;
