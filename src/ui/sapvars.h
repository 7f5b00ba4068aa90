// Storage of the data-entry state that Tovrel code and the key handlers see: the context values
// of the client's last acknowledgement, the table of special-key handlers, the data-entry system
// variables and the work strings of data entry.
#pragma once

#include <cstdint>

struct varstr;

// Integer context values of the last acknowledgement, element i from the i-th value.
inline constexpr int CTXINFO_COUNT = 255;
extern int16_t ctxinfo[CTXINFO_COUNT];

// A special-key handler: (event table, acknowledgement code) → status.
using sai_handler = int (*)(const char* table, int code);
// Handlers indexed by acknowledgement code; null where the engine serves no key.
inline constexpr int SAI_SLOTS = 256;
extern sai_handler Sai_fn[SAI_SLOTS];
// The acknowledgement codes of the keys served inside the engine.
inline constexpr int ACK_DBGR = 16;
inline constexpr int ACK_CALC = 17;

// Data-entry system variables (beside Vmkstat, Vnolign and Vzoncou of interp/uiservices.h):
// the line limit of a list load (tvlmxl, 9999), the grid-exit value (tvlgtb, read-only for
// programs), the table's block end (nolign1), the list window's line (wsnolign), the zone left
// last (zonsor), the field to go to next (zonsui), the current box (currbox) and the lines per
// page of a grid (tvllig, 32; 0 shows the whole table as one page).
extern int16_t Vtvlmxl, Vtvlgtb, Vnolign1, Vwsnolign, Tbnlpa;
inline constexpr int ZONSUI_LENGTH = 255;
inline constexpr int NAME_VAR_LENGTH = 64;
extern char Vzonsor[NAME_VAR_LENGTH + 1], Vcurrbox[NAME_VAR_LENGTH + 1];
extern char Vzonsui[ZONSUI_LENGTH + 1];

// Work strings of data entry (4,096 bytes each once ini_sap ran): the copy of a blob being
// entered, and the long value being sent.
extern varstr* Sapvs1;
extern varstr* Sapvs2;

// Declares the data-entry system variables, those of the input formats and the calculator's,
// fills the special keys, makes the grid's table-variable accessor the value layer's Io_vbp and
// sets the work strings; 0 or the first failure.
int ini_sap();

// The debugger key: with dbgmode set, starts the debugger and sets mkstat to 1; the start's
// result, 0 when the debugger mode is off.
int debugger(const char* table, int code);
