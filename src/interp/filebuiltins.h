// Built-in functions over files and processes of other hosts: FILINFO (an attribute of a file),
// FILPATH (the physical path of a designation), FILCOM (the source head of a compiled image) and
// DBGATTACH (a file server asked to make an engine process attach its debugger).
//
// Handlers take (value to fill, program, call cell) and return 0 or minus an engine code
// (recorded by err_tvl). Text results are cut at 255 characters without report.
#pragma once

#include <cstddef>

#include "foundation/designation.h"
#include "store/grctx.h"
#include "values/result.h"

// Evaluates the argument at *node into value (a record made empty or filled before, whose
// storage is released first): a text goes to buffer as UTF-8 (size bytes with the
// terminator). With a code, an integer is accepted too and left in value (a folder number);
// without one any other type is error 10 "compute_node_name_and_type". On success *node becomes
// the next argument's cell.
int compute_node_name_and_type(res_u* value, grctx* program, int* node, char* buffer,
                               size_t size, int code);
// Builds the designation of the FILPATH and FILCOM arguments starting at node first: directory,
// name, extension, then optional folder (a text, or -1 for none, or 0 to 8 for that entry of the
// folder map, which must not be empty; error 50 with the keyword of code otherwise), volume (its
// first character) and host.
int filpath(s_chf* file, grctx* program, int first, int code);

int filinfo_f(res_u* value, grctx* program, s_exp* cell);
int filpath_f(res_u* value, grctx* program, s_exp* cell);
int filcom_f(res_u* value, grctx* program, s_exp* cell);
int dbgattach_f(res_u* value, grctx* program, s_exp* cell);

// Binds the handlers above to their codes in the general evaluation table; 0 or the first failure.
int bind_file_functions();
