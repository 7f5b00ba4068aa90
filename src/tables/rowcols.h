// Columns of the current record of an open table by name, as the folder tables read and write
// them: Integer and text values through the record class's variables (converted to the column's
// type on the way in, read back in its carrying type).
#pragma once

#include <string>

#include "values/result.h"
#include "values/varan.h"

// How the folder tables are opened and read: at the level of the runtime's own tables (kept open
// and reused by later operations), by their first key, with the equal, current and cursor-next
// read modes.
inline constexpr int FOLDER_TABLE_LEVEL = -1;
inline constexpr int FIRST_KEY = 1;
inline constexpr int MODE_EQUAL = 5;
inline constexpr int MODE_CURRENT = 4;
inline constexpr int MODE_CURSOR_NEXT = 18;

// A working text (Clbfile) holding text: 0, or minus the error.
int text_value(tvl::result* value, const std::string& text);
// The column's variable in the slot's record class; null with error 6 naming it when it lacks.
varan* row_column(int slot, const char* name);
int row_put(int slot, const char* name, res_u* value);
int row_put_integer(int slot, const char* name, int n);
int row_put_text(int slot, const char* name, const std::string& text);
int row_get(int slot, const char* name, res_u* out);
int row_get_integer(int slot, const char* name, int* out);
int row_get_text(int slot, const char* name, std::string* out);
