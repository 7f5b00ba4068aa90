// The lines of a grid outside the keystroke dialogue: saving lines into the line buffer and
// putting them back, shifting every column's values and flag-map bits when lines are deleted,
// inserted or pasted, the line operations the client's bottom line chooses, the column title,
// and the grid's column variables as one list.
#pragma once

#include <cstdint>

struct mktbl;
struct res_u;
struct stpg;
struct varan;

// Line operations: the acknowledgement code chosen on the bottom line. Read as a character the
// codes that move lines name the shift applied to the columns.
inline constexpr int ACK_SULI = 65;  // delete the current line, saving it   (shift "A")
inline constexpr int ACK_CPBF = 66;  // copy the block into the line buffer
inline constexpr int ACK_RCBF = 67;  // insert the line buffer               (shift "C")
inline constexpr int ACK_SUBK = 68;  // cut the block                        (shift "D")
inline constexpr int ACK_NAV2 = 71;
inline constexpr int ACK_INLI = 73;  // insert an empty line                 (shift "I")
inline constexpr int ACK_MOD1 = 75;
inline constexpr int ACK_MODI = 77;
inline constexpr int ACK_REPR = 82;  // a new line after the last in use
inline constexpr int ACK_DLBF = 83;  // delete the block without saving it   (shift "S")

// Lines current .. current + n - 1 of every column into values (line by line, one value per
// column); 0 or the first error.
int clientGridSaveLinesBuffer(mktbl* grid, res_u* values, int n);
// Buffer lines first .. first + count - 1 (0-based) into grid lines current .. current + count
// - 1; the buffer keeps its values. 0 or the first error.
int clientGridRestoreLines(mktbl* grid, const res_u* values, int first, int count);
// The line buffer released and refilled with n lines from the current line; a failure leaves
// it empty. 0 or the first error.
int clientGridSaveLines(mktbl* grid, int n);
// Lines held by the line buffer, and the buffer itself (line by line, one value per column).
int clientGridSavedLines();
const res_u* clientGridLineBuffer();
// Shifts every column's values and its bits of flag maps 0 and 2 for the shift code of a line
// operation. Error 26 for a column without variable or an unknown code, error 8 when the shift
// would pass the line count (nothing moved). 0 otherwise.
int clientGridShiftLine(mktbl* grid, int code);
// Resets the current line of every column.
int clientGridCancelLine(mktbl* grid);
// Runs the line operation `status` on the grid: 0 or 1 (1 when the grid's input goes on at the
// current line), -1 for a status that is no line operation. Lines out of range make it a traced
// no-op returning 0; an error inside it is cleared. With an input state, the lines deleted run
// their before-line and after-line events (table: the grid input's event table) and the lines
// pasted are each entered once without asking the client.
int clientGridMiscOperations(mktbl* grid, stpg* state, int status, char* table);
// The 1-based number of the page's table whose table variable has that name; 0 when none or
// when the page is not alive.
int clientGridGetBottomPageVariable(int page, const char* name);
// Calls fn on each column variable of the page's table n (1-based), stopping at the first
// negative result, which it returns; error 35 for a table the page does not have.
int clientGridSetVaran(int page, int n, int (*fn)(varan* var));
// Shows the value as the title of the column (1-based): before protocol version 2 as the value
// of the column's cell on line 0, from version 2 as the list title of that cell.
int clientGridSetColumnTitle(const mktbl* grid, int column, const res_u* title);
