// List boxes, browsers and Choose: the records of an open table shown in a list window of the
// remote client, and the line the user picks read back into the table's record variables. The
// dialogue itself belongs to the UI layer, reached through the operations of uiservices.h.
#pragma once

#include <cstdint>

#include "interp/uiservices.h"

struct grctx;
struct res_u;

inline constexpr int WSL_COLUMNS = 17;
inline constexpr int WSL_TITLE_UNITS = 256;
inline constexpr int WSL_TEXT_UNITS = 512;
// A block: a 16-bit big-endian length (the count byte and the texts), the count, the texts.
inline constexpr int WSL_BLOCK_TEXTS = 498;
inline constexpr int WSL_BLOCK = 3 + WSL_BLOCK_TEXTS;

// A list window: built by the list statements, loaded, selected from and read back by the UI
// dialogue's list operations (ui/listwin.h).
struct s_wsl {
    int32_t table;           // slot of the table the lines are read from
    int32_t row, column;     // position of the list
    int32_t height;          // window height in eighths of a text line
    uint32_t width;          // window width in characters
    int32_t key;             // key the lines are read in
    int32_t key_context;     // where-key list position the last load reserved, 0 when none
    int32_t line;            // current line, 0 at creation
    int32_t key_columns;     // key parts shown as node levels: leading columns a leaf leaves out
    int32_t lines_loaded;    // lines sent by the last load
    int32_t first_column;    // first column cell of the column program
    int32_t column_count;    // at most WSL_COLUMNS
    int32_t parent;          // cell giving the parent key of a list whose nodes have one, else 0
    int32_t key_compare;     // key compare cell, 0 without key instruction
    int32_t flags;           // 1 pick and tree lists; 3, 1, 2 or 0 for browsers; 0 for Choose
    char16_t* titles[WSL_COLUMNS];  // each column's text, in text_area
    grctx* program;          // the column program, in the list's group
    char16_t title[WSL_TITLE_UNITS];
    s_mis field;             // the list's identity on the client
    unsigned char header[WSL_BLOCK];  // the column titles
    unsigned char second[WSL_BLOCK];  // each column's second text (its format)
    char16_t text_area[WSL_TEXT_UNITS];
    uint8_t types[WSL_COLUMNS];   // low byte of each column's type code
    uint8_t widths[WSL_COLUMNS];  // at least 5
    char name[13];           // the list's name, "_wsl" when it has none
};

// Flags of a list: bit 0 the tree flag (a line travels as one tree node per key part), bit 1 a
// left or pick list.
inline constexpr int WSL_TREE = 1;

// Builds the list window of list cell `cell` (its negation: the Choose form, whose table is named
// by the cell of the list cell's object link) in memory group `group` (0: the table's). flags as
// the list's flags. 0 or minus the error.
int gt_wsl(uint32_t group, grctx* program, int cell, s_wsl** list, int flags);

// Creates a browser of kind `kind` (152 pick, 154 tree, 66, other: a plain list) named `name` as
// list `number` of dialogue box `box`: the list's table slot, or minus the error.
int crebrw(int box, int number, int kind, const char* name, uint32_t group, grctx* program,
           int cell);

// The abbreviation param1's class names (single-part names only), null with error 7 recorded.
const char* ex_abv(grctx* program, int node);

// The statements: the next node, or minus the error. Listbox (24), Pickbox (152) and Treebox
// (154): param1 the list cell, param2 the box position, param3 the box's class. Pick (153),
// Setlbox (151) and Dislbox (162): param1 the box's class, param2 the list's (0: the first).
// Fillbox (98): the same, param3 the hint. Choose (108): param1 the choose cell, param2 the
// title, param3 the default line's condition, flag the hint.
int listbox_i(res_u* result, grctx* program, int node);
int pick_i(res_u* result, grctx* program, int node);
int setlbox_i(res_u* result, grctx* program, int node);
int fillbox_i(res_u* result, grctx* program, int node);
// Fillbox in object-description mode: one description row (majvarsap) with the statement code,
// the name of param1's class (error 7 for a two-part name) and the name of param2's; the next
// node.
int intradflb_i(res_u* result, grctx* program, int node);
int choose_i(res_u* result, grctx* program, int node);
