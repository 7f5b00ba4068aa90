// The objects memory map: a report of the memory managers, the program position, the last error,
// the call stack and, per allocation group, the memory and instances of each class. Written on
// demand (heapdmp), after a failed NewInstance and when the instance layer runs out of memory.
#pragma once

#include "store/grctx.h"

struct res_u;

inline constexpr int DUMP_LIMIT = 50;  // dumps beyond the 51st are not written

// Writes the report; path (264 bytes) receives its physical path ("" when none was written).
// class_name: the class whose creation failed, or null; kind "user" or "rtme". 0 on success or
// when the limit is reached, minus an error code otherwise.
int dump_heap(char* path, const char* class_name, const char* kind);
// heapdmp (204): a "user" dump; the report's path as text, empty when none was written.
int heapdmp_f(res_u* value, grctx* program, s_exp* cell);
// dumptvl (244): the path of the script cache's dump.
int dumptvl_f(res_u* value, grctx* program, s_exp* cell);
// dumpfde (245): the path of the table-description cache's dump.
int dumpfde_f(res_u* value, grctx* program, s_exp* cell);
