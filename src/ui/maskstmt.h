// The mask statements: open masks as the current mask definitions (Mask), close tables, masks or
// boxes (Close), push the buffered client requests (Envzo), copy one mask's values into another
// (Transmask) and set a mask's entered flag (Setmok).
#pragma once

#include "store/grctx.h"
#include "values/result.h"

struct mkpg;

// The work array of one mask list holds at most this many masks.
inline constexpr int MASK_LIST_MAX = 80;
// The qualifier keyword that opens at the current nesting level + 1.
inline constexpr int KEYWORD_LOCAL = 76;

// Reads the mask list at node into work (MASK_LIST_MAX records, each cleared first): the name of
// a computed element, the abbreviation of a class element. The number of masks, error 10 for a
// computed name that is no string, 42 when an element follows the 80th.
int mskarg(grctx* program, mkpg* work, int node);
// The page a mask class operand names, or the current mask when there is none: the page, or 0
// when the mask definition list is empty.
int page_operand(grctx* program, int mask_class);
// Locks the pages of count loaded records at the current nesting level + 1 (flag Local) or 1 and
// makes them the mask definition list, in order. 0 or the first lock error.
int madef(const mkpg* work, int count, int flag);

int mask_i(res_u* result, grctx* program, int node);
int close_i(res_u* result, grctx* program, int node);
int flush_i(res_u* result, grctx* program, int node);
int matra_i(res_u* result, grctx* program, int node);
int setmok_i(res_u* result, grctx* program, int node);

// Installs the mask statements in the statement table.
void register_mask_statements();
