// Opening tables into slots: a list of table entries at a level becomes live slots, reusing a
// table already open or cached under the same name, or loading its description into a free
// slot, starting its table server, opening it there and building its record class, its table
// class and its key expressions. Closing a slot, or every slot of a freed memory group, is in
// tables/filclo.h.
//
// Every function returns 0 (or the value said) or minus an engine error code, with the error
// recorded.
#pragma once

#include <cstdint>

struct grctx;
struct s_cdf;
struct sfio;
struct varan;

// The default SQL host (environment variable TVLHSD, at most 255 characters), null when unset.
extern const char* Hstqor;
void sethtqor(const char* text);

// Opens `count` entries (0: one) at `level`; each entry's slot is filled.
int opifnot(sfio* entries, int count, int level);
// Opens one table under the abbreviation (empty: the description's) and gives its slot.
int ficouv(const char* name, const char* abbreviation, int level);
// The slot of a table already open or cached that the entry may use, 0 when none; error 28 when
// the entry's abbreviation is held by another table at the level.
int gtifnot(sfio* entry, int level);
// The description's default abbreviation into the entry (types 0, 1, 2, 4 and 5).
int gt_fab(sfio* entry);
// Loads and opens one table into the free slot, in the slot's group.
int loadTable(sfio* entry, int slot, uint32_t group, int level);
// The columns as the descriptor's fields (copies in `group`), laid one after the other in their
// order; the record length is their total. Errors name `who`.
int column_fields(s_cdf* descriptor, uint32_t group, const varan* columns, int n, const char* who);
// Copies the template into a new descriptor of the group (the template's when 0), opens it on
// its server and installs it in the slot. The caller has marked the table's channel in use; a
// failure gives that mark back.
int f_load(const s_cdf* table, uint32_t group, int slot, const char* abbreviation, int options,
           int level);
// The record class, the save buffer Fbuf, the table class and its variables.
int cre_FG(s_cdf* descriptor, int slot, uint32_t group);
// The key expressions of the description's keys, handed to the server.
int inikey(s_cdf* descriptor);
// The key-part cells of one key over the base table's fields: the top cell, 0 without parts.
int kp_ini(const s_cdf* descriptor, grctx* program, int key);
// Resets the reading state of a reused table; with an abbreviation the server learns it.
int razlog_fil(int slot, const char* abbreviation);
// Registers the slot's abbreviation, table name and level.
int setabf(int slot, const char* abbreviation, const char* name, int level);
