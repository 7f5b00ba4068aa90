// Lookups over the mask page table: pages by slot, abbreviation, name and class; zones,
// variables, tables and columns by name or number; page information; the field identity of a
// zone, table cell or column and back; the entry class of a named field.
//
// A page counts as loaded when its slot is 1 to 80, it has a memory group and that group is kept;
// rcl_mk alone also finds a cached page. Numbers of zones, variables, tables and columns are
// 1-based, 0 meaning not found; a page number outside 1 to 80 finds nothing.
#pragma once

#include <cstdint>

#include "interp/uiservices.h"

struct mkpg;
struct mkzn;
struct mktbl;
struct s_ctb;
struct s_mkv;
struct varan;

// The class kind of mask pages in the definition lists: its definitions are page slots.
inline constexpr int MASK_KIND = 5;
// Binds abv_mk as the evaluator's resolver of mask class references ("[M:ABBR]" gives the page)
// and the converter of a mask definition to its class: a loaded page's slot gives the page's
// class; any other definition (the folder's common-variable class, kept in the same list by its
// class number) is a class number already.
void bind_mask_definitions();

// The loaded page of that slot, null when none.
mkpg* loaded_page(int page);

// Zone number of the first zone whose variable has the name and which is a table zone or shows
// that element; nu_znv the same by variable number.
int nu_znm(int page, const char* name, int element);
int nu_znv(int page, int variable, int element);
// Variable number of the page's variable of that name.
int nu_vam(int page, const char* name);
// Slot of the loaded page with that abbreviation.
int abv_mk(const char* abbreviation);
// Slot of the loaded page whose abbreviation (mode 1) or name (mode 2) is the text; 0 for any
// other mode.
int mk_num(const char* text, int mode);
// Slot of the first page with a memory group (kept or cached) whose class is cls.
int rcl_mk(int cls);
// Class number and memory group of a loaded page, 0 when it is not loaded.
int mk_rcl(int page);
uint32_t gr_msk(int page);
// The page's record of a variable, null when it has none. The page must be valid.
s_mkv* gt_mkv(int page, const varan* var);
// The table of a table zone, null when the zone is no table zone or its number names no table.
mktbl* zone_table(const mkpg& p, const mkzn& z);
// Column number of the table's column whose variable has the name.
int ctbznm(const mktbl* table, const char* name);
// Column number of the column over the page's variable of that number, its table in *table when
// table is given.
int ctbmkv(int page, int variable, mktbl** table);
// Zone number of the first table zone of that rank.
int is_tbr(int page, int rank);
// First zone of rank low or more, last zone of rank high or less; 0 where none.
void ranbo(int page, int low, int high, int* first, int* last);

// Page information (kinds below); 0 for a page not loaded and any other kind.
enum mk_info : int {
    MKI_LAST_RANK = 1,
    MKI_FIRST_RANK = 2,
    MKI_ROOT_ID = 3,
    MKI_LEVEL = 5,
    MKI_ZONES = 6,
    MKI_CLASS = 7,
    MKI_NAME = 8,      // address of the name
    MKI_ABBREV = 9,    // address of the abbreviation
    MKI_PROGRAM = 11,  // address of the compiled mask program
    MKI_BOX = 12,
    MKI_MAP_SIZE = 13,
};
intptr_t mk_inf(int page, int kind);
// Stores the input box number and the entered flag of a valid page.
void setmknuf(int page, int box);
void setzok(int page, int value);

// Field identities. The identity of a plain zone is the page prefix then the zone code; of a
// table zone the prefix then the table identifier; of a table cell, from protocol version 2, the
// prefix then the column code.
//
// The field named (mode 1 bounds lines by the table's line count, others by its lines in use or
// its current line): 1 with the identity, and a copy of the zone (for a column, a zone made of
// it) in *zone when given; 0 when not found or the field has no identifier.
int istznm_o(int page, const char* name, int line, s_mis* identity, mkzn* zone, int mode);
// Whether the identity names a field of the page (it starts with the page prefix).
bool clientIsFieldInCurrentPage(int page, const s_mis* identity);
// Where the client stopped, as clientGetFieldIdentifier reads it from an identity: the zone, and
// for a table cell the line and the column. The column is the matching column's number, or the
// value the client sent when it names no column: check it against the column count before use.
struct field_stop {
    int zone;
    int line;
    int column;
};
// The zone number of the field the identity names (0 when none), and where input stopped.
int clientGetFieldIdentifier(int page, const s_mis* identity, field_stop* stop);
// Whether the identity, after the page prefix, starts with the table's identifier.
bool is_tid(const mktbl* table, const s_mis* identity);
// Entry class of a named zone or column: 3 when its format's options hold '*' or the format
// starts with '-', 0 when they hold 'P' or 'p', 1 otherwise, 1 for a table zone; error 81 when
// the page has no such field.
int prt_nv(int page, const char* name, int element);
