// Screen masks in memory: the table of 80 mask pages, their zone, table, column and mask-variable
// records and four element flag maps, and the operations that open masks (loading a compiled
// mask file, reusing a cached copy, recompiling an outdated file), release them by nesting level,
// reset their variables and walk their fields.
//
// A page is addressed by its slot 1..80. It is occupied when its slot field equals its own index,
// and alive while its memory group is kept; an occupied page whose group is not kept is a cached
// copy that a later open may reuse or recycle.
//
// A mask is a compiled program of kind 'v' read from "<folder>/ECR/<name>.msk". Its expression
// cells describe the page (root, window, zone nodes 340/344, tables 341, columns, texts 337,
// buttons 338, blocks 339/357, tab 343); integer literals and names are indexes into the
// program's containers. Mask files are application files: every index read from one is checked
// against its container, and a damaged mask is error 19.
#pragma once

#include <cstdint>

#include "store/grctx.h"

struct varan;
struct res_u;

inline constexpr int MASK_PAGES = 80;
inline constexpr int MASK_NAME_MAX = 254;
inline constexpr int MASK_ABBREV_MAX = 8;
inline constexpr int ZONE_TEXT_SIZE = 256;
inline constexpr int BLOCK_ID_MAX = 65;

// Cell codes of the mask program.
enum mask_cell : int32_t {
    MK_HELP = 333,
    MK_EDIT_DESC = 313,
    MK_TABLE_NUMERIC = 328,
    MK_TEXT = 337,
    MK_BUTTON = 338,
    MK_BLOCK = 339,
    MK_INPUT_ZONE = 340,
    MK_TABLE = 341,
    MK_TAB = 343,
    MK_ZONE2 = 344,
    MK_CODED_COLUMN = 345,
    MK_BLOCK2 = 357,
};

// Client object kinds a zone records.
inline constexpr uint8_t ZONE_KIND_TABLE = 21;

// A block of the page (entry 0 of a page's block table is the root block).
struct s_blk {
    uint32_t client_id;             // (slot << 16) + 0x1A00 + block number once created
    int32_t cell;                   // the block's cell in the mask program
    char ident[BLOCK_ID_MAX + 1];   // identifier on the client, NUL-terminated
};

// A page's mask variable: the class variable of a zone, column or table.
struct s_mkv {
    varan* var;
    uint32_t map_offset;  // byte offset of the variable's bits inside each flag map
    uint8_t page;
};

// One zone: an element of a plain mask variable, or a table.
struct mkzn {
    s_mkv* var;
    int16_t mk_ind;     // plain zone: 0-based element; table zone: 1-based table number
    int32_t cell;       // the zone's list cell (zone or table node)
    uint8_t page;
    uint8_t kind;       // client object kind once created there, 0 otherwise
    char* text;         // textbuf, or a column's text for a zone made of a column
    char textbuf[ZONE_TEXT_SIZE];
    char ident[13];     // zone code (two characters, high byte first) or the table's identifier
    uint8_t info;       // information class (setInfByDef)
};

// A column of a table.
struct s_ctb {
    s_mkv* var;
    int32_t cell;       // the column's list cell
    uint8_t page;
    uint8_t kind;       // client object kind sent at creation, 0 when none
    uint8_t ordinal;    // 1-based among the columns with a code, 0 without one
    uint8_t flags;      // bit n: inserted lines get a cleared bit in flag map n
    char text[ZONE_TEXT_SIZE];
    char code[3];       // table identifier character, column character, NUL
    uint8_t info;       // information class (setInfByDef)
};

// A table (grid) of a page.
struct mktbl {
    s_ctb* columns;      // the table's first column
    uint32_t options;    // cell of the table's option text
    int16_t t_ins;       // inserted line (grid entry)
    int16_t t_act;       // action line (grid entry)
    int16_t t_end;       // block end (grid entry)
    int16_t t_lig;       // current line, 1-based
    int16_t t_ncol;      // column count
    int16_t t_lpp;       // lines shown at once
    int16_t t_nbl;       // line count: the dimension of the column variables
    int16_t t_sent;      // set when a page of lines was sent in one piece
    int16_t t_nls;       // lines in use, never more than t_nbl
    int16_t t_ncl;       // lines the client holds
    int16_t page;
    int16_t t_nuz;       // 1-based number of the table's own zone after sorting
    uint8_t t_col;       // current column, 1-based, 0 when none
    uint8_t t_entered;   // line-entered flag of grid entry
    int16_t t_brackets;  // nesting count of the entry brackets sent to the client
    char ident[8];       // identifier on the client, at most 7 characters
};

// A mask page.
struct mkpg {
    s_blk tab;            // the page's tab: client id (slot << 16) + 0x1B01 once created
    grctx program;        // the compiled mask, in the page's memory group
    mkzn* zones;          // zone_count entries, sorted by trizon
    mktbl* tables;        // table_count entries
    s_gcl blocks;         // s_blk cells; element 0 is the root block
    s_mkv* vars;          // var_count entries
    s_ctb* columns;       // column_count entries, each table owning a contiguous run
    unsigned char* maps;  // 4 * map_size bytes: maps 0, 1, 2, 3 one after the other
    uint32_t group;       // category 4 ("Masks"), named after the mask; 0 when none
    uint32_t map_size;    // bytes of one map
    uint16_t cls;         // class holding the page's variables
    int16_t level;        // nesting level holding the page, 0 when none
    int16_t column_count, table_count, var_count, zone_count;
    uint8_t slot;         // the page's own slot when occupied, 0 when free
    uint8_t box;          // input box showing the page, 0 when none
    uint8_t entered;      // a data entry on the page ended normally
    char name[MASK_NAME_MAX + 1];
    char abbrev[MASK_ABBREV_MAX + 1];
};

// The page table; entries 1..MASK_PAGES are used.
extern mkpg Pg[MASK_PAGES + 1];

// The treatment and label that recompile a mask (system variables tvlmpgtrt 125 and tvlmpgpro
// 124, Char(127)), "GESECRAN" and "ACTLMASKFOL" at start; a recompile puts an emptied one back.
inline constexpr int MASK_COMPILER_SIZE = 255;
extern char Tvlmpgtrt[MASK_COMPILER_SIZE];
extern char Tvlmpgpro[MASK_COMPILER_SIZE];
// Declares tvlmpgtrt and tvlmpgpro.
int inimskges();

// --- Opening and releasing -------------------------------------------------------------------

// Opens the masks of `count` requests (name and/or abbreviation filled, the rest zero); each
// request gets its slot and memory group. 0 or a negative error; a refused open leaves the page
// table as it was, pages opened earlier in the call stay open.
int cmifnot(mkpg* requests, short count, int recompile);
// Opens one mask without recompiling, sends it to the client and records the level.
int ld_wmk(mkpg* request, int level);
// The abbreviation (9 bytes) of the mask file `name`, recompiling it once when its header cannot
// be read and recompile is set. 0 or a negative error (19 for a file of another kind or release).
int g_mabr(char* abbreviation, const char* name, int recompile);
// Loads the mask file named by the page into its program (kind 'v', format level 11 or more).
int l_msk(mkpg* page, int recompile);
// Runs the application's mask compiler on the mask `name` of `folder`.
int superv_compile_mask(const char* folder, const char* name);
// Release callback of a page's memory group: frees the page's class and clears its record.
int ra_mas(uint32_t group);
// Releases pages (page 1..80, or every page for 0) held at exactly `level` (0: any level): with
// `free` their groups are freed, otherwise they become cached. 0 or the first failure.
int c_noma(int page, int free, int level);
// The masks of a level and of every deeper one, deepest first (level 0: every page). Every Call
// ends here, mostly with no page held that deep: below the deepest level any page has taken since
// the last such release of every page, nothing is walked; otherwise one pass finds the deepest
// level held.
int c_noma_from_level(int page, int free, int level);
// Records the level holding a page when it has none.
int pg_lck(short page, short level);
// 0 for an occupied page; error 26 naming `function` for a number outside 1..80, 47 ("Invalid
// screen", with the place `line` of `function`) for a free slot.
int occupied_page(int page, const char* function, int line);

// --- Variables -------------------------------------------------------------------------------

// Resets the page's variables first..last (1-based; out-of-range bounds widen to the whole
// range) at the element `index`, every element when it is negative; bit 15 of the index clears
// the reset flag.
int ravama(int page, int first, int last, short index);
// Resets the variables of the zones whose rank lies in rank_from..rank_to.
int rarama(int page, int rank_from, int rank_to);

// --- Walking the mask program ----------------------------------------------------------------

// Callbacks of getmkobj; a negative result ends the walk with it.
using mk_zone_cb = int (*)(mkpg* page, int node, int zone, int variable, int element);
using mk_var_cb = int (*)(mkpg* page, int variable, const char* name, int type, int length,
                          int count);
using mk_table_cb = int (*)(mkpg* page, int table, int zone, int lines, int first_column,
                            int column_count);
using mk_column_cb = int (*)(mkpg* page, int node, int first_column, int column, int variable,
                             int number);
// Walks the zones and tables of the page's program, calling the callbacks that are given and
// adding the counts to the counters that are given. 0 or a negative error (19 for a damaged
// mask).
int getmkobj(mkpg* page, int* zones, int* variables, int* tables, int* columns, mk_zone_cb zone,
             mk_var_cb variable, mk_table_cb table, mk_column_cb column);

// Checked reads of the mask program: the expression cell (null outside the container or for
// cell 0), the integer literal at a 1-based index (false outside the container), the name at an
// offset (null outside the container or without its terminating zero).
const s_exp* mk_cell(const grctx* program, int cell);
bool mk_lit(const grctx* program, int index, int32_t* out);
const char* mk_name(const grctx* program, int offset);
// The rank of a zone (its description's operand 4 literal), 0 when the mask gives none.
int zone_rank(const grctx* program, const mkzn* zone);

// A position at `cell` (line, then column through the line cell's next): the enclosing block's
// cell that follows it, or a negative error.
int poselt(grctx* program, int cell, int* line, int* column);
// The absolute position: the sums over the whole chain of enclosing blocks.
int abselt(grctx* program, int cell, int* line, int* column);
// Zone order: page slot, rank, mk_ind + absolute line, absolute column.
int trizon(const mkzn* a, const mkzn* b);
// Window position into out[0], out[1] and size into out[2], out[3].
int gtmkcr(int page, int* out);
// Information class of a zone or column cell: 0, 1 or 2.
int setInfByDef(grctx* program, int cell);

// --- Record constructors used while a page is built -----------------------------------------

int cr_mzn(mkpg* page, int cell, int zone, int variable, int element);
int cr_tbl(mkpg* page, int table, int unused, int lines, int first_column, int column_count);
int cr_ctb(mkpg* page, int cell, int first_column, int column, int variable);
int cr_mkv(mkpg* page, int variable, const char* name, int type, int length, int count);
