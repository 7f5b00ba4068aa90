// Lock (41) and Unlock (42): a list of symbolic locks (a symbol, optionally in another folder;
// tables/symlock.h) and whole-table locks (an open table, through its server). Lock retries the
// whole list once a second while one item is held elsewhere and its wait lasts (a negative wait
// retries until the list is obtained), then releases what it took and puts the conflict in
// fstat; Unlock releases the list and leaves fstat alone.
#pragma once

struct grctx;
struct res_u;

// The instruction's elt1 is the first item (items chained by their next link), Lock's elt2 the
// wait expression (0: none). The next node, or minus the error: 10 for a symbol or folder that
// is not a text, 5 "lock_i" or 26 "unlock_i" for an item of another kind.
int lock_i(res_u* result, grctx* program, int node);
int unlock_i(res_u* result, grctx* program, int node);
