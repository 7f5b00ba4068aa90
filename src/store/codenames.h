// Read-only names of the codes that expression cells and instruction cells carry, printed by the
// image writer's trace. The two tables are separate code spaces.
#pragma once

// The name of a code, or null when the table has none.
const char* expression_code_name(int code);
const char* statement_code_name(int code);

// Entries in each table.
int expression_code_count();
int statement_code_count();
