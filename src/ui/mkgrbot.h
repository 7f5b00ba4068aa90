// The bottom line of a grid: between two line inputs the user moves to a line, picks a line
// operation or leaves the grid. The request that asks the client for the choice, how the page's
// events authorise an operation or the exit, and the value of tvlgtb that tells event scripts
// whether the grid is being left.
#pragma once

struct stpg;
struct s_mis;

// Acknowledgement codes the bottom line and the grid input act on.
inline constexpr int ACK_CHXL = 2;
inline constexpr int ACK_FIN1 = 6;
inline constexpr int ACK_NAVI = 21;
inline constexpr int ACK_MODC = 26;

// Events of the page program around a grid.
inline constexpr int GRID_AZ_EVT = 1;  // before zone
inline constexpr int GRID_AI_EVT = 3;  // before input
inline constexpr int GRID_CZ_EVT = 4;  // control
inline constexpr int GRID_PZ_EVT = 5;  // after zone
inline constexpr int GRID_MD_EVT = 6;  // after modification
inline constexpr int GRID_AL_EVT = 7;  // before line
inline constexpr int GRID_PL_EVT = 8;  // after line

// The state grid's option text evaluated from its options cell (at most 256 characters): empty
// when it has none or the evaluation fails, the failure cleared.
inline constexpr int GRID_OPTIONS_SIZE = 257;
void grid_options(const stpg* state, char* options);

// Runs a page event of the state's grid with the lines in use as the value, tvlgtb computed
// before it and reset to 0 after it. The mkstat the event left.
int clientGridRunEvent(stpg* state, int event, char* table);

// Initialises the grid's field with the lines in use as its value.
void clientGridInitializeField(stpg* state, char* table);

// Prepares and runs the bottom line: the mkstat left by the before-zone and before-input events
// (0 when the line operation chosen is to be performed).
int clientGridGetBottomLineOption(stpg* state, char* table);
// The bottom line with the client: the final status; 0 with the display flag, 1 when the grid
// has no option text, a negative error when the exchange failed.
int clientGridManageBottomLine(stpg* state);
// Asks the client for the choice on the grid's current cell: the status answered, with the line
// (and for a block the line count, in the column) in the target; a negative error.
int clientGridGetBottomLineChoice(stpg* state, s_mis* target);
// How far the page's events refuse the chosen operation or the exit: 0 accepted, 1 or 2 refused,
// 3 refused with the status the script left in the status variable.
int clientGridGetAuthorizations(stpg* state, char* table);
// tvlgtb from the state: 0 while the input stays in the grid, 1 when it leaves without
// validation, 2 when it leaves with validation. Stored and returned.
int clientComputeVtvlgtb(stpg* state);
