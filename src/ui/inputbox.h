// The table of input boxes: windows of the client that group the masks (the main page and its
// tabs), the masks shown in windows of their own, the list windows and the button row of one
// data entry. A box is addressed by its entry index, which is also its box number.
#pragma once

#include <cstdint>

#include "interp/uiservices.h"

struct mkpg;
struct s_wsl;
struct s_but;

inline constexpr int BOX_ENTRIES = 26;      // entries 1..25 are used
inline constexpr int BOX_MASKS = 17;        // the main page and 16 tabs
inline constexpr int BOX_LISTS = 16;
inline constexpr int BOX_NAME_CHARS = 10;

struct box_entry {
    uint32_t group;          // memory group of the box's records, released on close; 0 none
    s_but* buttons;
    s_wsl* lists[BOX_LISTS];  // filled from the first null slot on
    uint8_t level;           // program level that owns the box
    uint8_t number;          // the entry's index when in use, 0 when free
    uint8_t tab;             // 1-based current tab, 0 for a box with one mask
    uint8_t button_count;
    uint8_t active;          // last activation mode recorded by setboxac
    uint8_t masks[BOX_MASKS];         // pages; position 0 the main page, a 0 ends the list
    uint8_t window_masks[BOX_MASKS];  // pages shown in windows of their own; a 0 ends the list
    char name[BOX_NAME_CHARS + 1];
};

extern box_entry Inpbox[BOX_ENTRIES];

// Registers a box: every box of that name is closed on the client and cleared, then the first
// free entry gets the first mask at position 0, the group, the box number (box, or the entry's
// index when box is 0 or less), the name cut to 10 characters and the level. The box number,
// or error 79 with the name when the table is full (nothing changed then).
int obifnot(const char* name, uint32_t group, int box, int first_mask, int level);
// The box number of the first box of exactly that name, or error 36 with the name.
int finpob(const char* name);
// Closes every box in use whose number matches box (0: any) and whose level is exactly level
// (0: any): the window closed, its masks detached, up to protocol version 1 the windows of its
// window masks closed, its memory group freed, the entry cleared. 0.
int cl_box(int keyword, int box, int level);
// cl_box for level and every deeper level the table holds, deepest first (level 0: every box).
// Below the deepest level a box was made at since the last such release of every box, nothing is
// walked.
int cl_box_from_level(int keyword, int box, int level);

// Records the boxes in use with their activation modes before a menu or an edit: the record's
// handle. fnxpur then re-activates the recorded boxes of a non-zero level and closes those
// opened since: the last status, or error 26 for a handle that is not one of the last 32.
int fnxget();
int fnxpur(int kept);

// The 0-based position of the page among the box's masks; 0 when absent.
int finong(int box, int page);
// The page at the 0-based position of the box's masks; 0 when none.
int getboxon(int box, int position);
// Stores a page at a 0-based position; position 1 also makes tab 1 current. 0, or error 26
// for a box or position out of range.
int setboxon(int box, int position, int page);
// Records the activation mode character of a box.
int setboxac(int box, int mode);
// Installs a button row and its count.
int setboxib(int box, s_but* buttons, int count);
// Attaches a list window in the box's first free slot; error 26 when the box has 16 already.
int setboxlb(int box, s_wsl* list);
// The box's n-th (1-based) list window, or null.
s_wsl* getboxlb(int box, int n);

// One action map per mask of the box: bit per variable element of the page, filled with 0xFF
// (fill 1) or 0; positions other than the requested one (position >= 0) and pages whose map size
// is 0 get null. 0, or minus the error with the maps made so far left in maps.
int inipca(int box, unsigned char* maps[BOX_MASKS], int position, int fill);
void free_pca(int box, unsigned char* maps[BOX_MASKS]);

// The mask page whose input runs now, null when none.
extern mkpg* Cpg;

// Runs the input of a box over its groups (the screen of the current tab, the tab strip, the
// left lists, the buttons) in the input mode (0 entry, 1 display, 2 erase, 8 consultation).
// maps holds one action map per mask (BOX_MASKS pointers), or is null to have one allocated
// per mask, filled with ones; the maps are released on return whoever allocated them. A
// non-zero page_input (the page-input statements pass the page's class number) stops after
// the first group whose action map is not null. The final status code, also stored in Vstatus.
int inpobj(int box, int mode, unsigned char** maps, int page_input);

// Kinds of the groups of a box input.
inline constexpr int GRP_SCREEN = 0;   // the mask at a position of the box's masks
inline constexpr int GRP_TABS = 1;     // the tab strip
inline constexpr int GRP_LISTS = 2;    // the left lists
inline constexpr int GRP_BUTTONS = 3;  // the button row
// Status code of the box input: a left list left.
inline constexpr int ACK_LOUT = 55;

// The target and the status kept when the input left a left list (protocol version above 2),
// taken back by the next box input whose zonsui is "-".
extern int Pcst;
extern s_mis Pist;

struct stpg;
// The trace name of a group kind: "?", "GRPONG", "GRPWSL", "GRPBUT" ("?" above 3).
const char* debugGetGroupName(int kind);
// The 1-based position of the first mask of the box whose page holds the state's target
// field; 0 when none.
int getong(int box, const stpg* state);

// Defines a box: registered under the name (group, level), created on the client through
// ioFunction (style's low byte the request kind, its high byte the style, the four geometry
// values), the first of the `masks` pages attached as the box's page and titled with titles[0],
// the others as its tabs (titles[i], BUTTON_TEXT units each; null: no titles), the buttons placed
// and kept, and the first `window_masks` window masks taken from the page array counting back
// from its 17th element. The box number, or a negative error.
int confen(const char* name, const int* geometry, uint32_t group, int level, int style, int masks,
           int window_masks, const uint8_t* pages, const char16_t* titles, s_but* buttons);

struct grctx;
// Builds the button row of a button clause (cell `clause`, code 142, of the program) in the
// group: the labels, the optional second texts and the numbers of its three lists, the longest
// label's length as the width unit. The button count (the row in *out), 0 when the clause has no
// label (*out null), or a negative error with nothing left allocated.
int getbut(uint32_t group, s_but** out, grctx* program, int clause);
