// The Link statement: opens a linked view, a base table joined to other open tables through
// their keys, under an abbreviation of its own, at the level of the code that runs it.
#pragma once

struct grctx;
struct res_u;

// Link (code 128): param1 the base table's class, param3 the class naming the view, flag the
// options cell (where clause, then order), param2 the chain of key instructions, one per joined
// table (elt1 the key reference, elt2 the join mode, elt3 the join values). The next node or
// minus the error.
int link_i(res_u* result, grctx* program, int node);
