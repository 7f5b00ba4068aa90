// The grid input loop: a grid zone of a mask page entered line by line and column by column, the
// before-line and after-line events of the page program around each line, the move from line to
// line, the bottom line between line inputs and the zone events when the grid is left. What it
// decides is the input state's status and category.
#pragma once

#include <cstdint>

struct stpg;
struct mktbl;

// What an inner line input changes of the state and its grid, kept before it and put back after
// it: the status (traced with the reason), the category, the display and erase flags, the
// inserted line, the current line and the current column.
struct grid_line_marks {
    grid_line_marks(const stpg* state, const mktbl* grid);
    void restore(stpg* state, mktbl* grid, const char* reason) const;

    int status;
    uint32_t category;
    int32_t faf, fef;
    int16_t ins, line;
    uint8_t col;
};

// Enters the state's grid (its current table, the state's zone being the grid's zone), running
// the script label first when it is not 0. Always 1; the outcome is the state's status.
int clientManageGrid(stpg* state, int label);
// Enters the grid's current line from its current column: 1, or a negative error (the current
// line then moves on by one).
int clientManageGridLine(stpg* state, char* table);
// Decides where the input goes after a line, then runs the grid's after-zone and control events:
// the mkstat they left (0 without events or in display mode).
int clientManageEndOfGridLine(stpg* state, char* table);
// The category cast for a jump: into another zone it leaves the grid; inside the grid it goes
// back when the target is before the current column of the current line.
unsigned clientGridCastCategory(stpg* state, unsigned category);

// Inserts an empty line at `line`, marks it for input and runs the table input step; the status
// variable afterwards.
int clientGridInsertLine(mktbl* grid, int line);
// Runs the grid zone's script and, when the page's events allow it, deletes the line with its
// line events. The final status, also stored in the status variable; minus the error status
// when no event table can be had.
int clientGridDeleteLine(mktbl* grid, int line);
