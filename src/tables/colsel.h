// Column selections: the fields a table server sends back on reads of a table, as a chain of
// field-reference cells (code 336) in the descriptor's column program, with per slot the bytes
// the selection brings back of that slot's record (entry 0 the largest). The program lives in a
// memory group of its own, freed when the selection is dropped or the table closes.
#pragma once

struct grctx;
struct s_cdf;

// Frees the descriptor's column program (the server is not told) and clears the chain.
void column_drop(s_cdf* descriptor);
// Drops the column program the descriptor holds (without telling the server) and starts an
// empty one with every selected length 0; 0 or minus the error.
int column_start(s_cdf* descriptor);
// Appends the column cell (server table number, byte offset, length byte, type) of the table in
// `slot` unless an equal one is in the chain, adding `size` bytes to that slot's selected length;
// 1 when added, 0 when already there, or minus the error.
int column_add(s_cdf* descriptor, int slot, int offset, int length, int type, int size);
// Marks the whole record of `slot` as selected: a whole-table cell, the slot's length -1.
int column_whole(s_cdf* descriptor, int slot);

// The column selection of a selection list over the table in `slot`: the field references of
// the list's column program and the fields of key `key` (0: none), sent to the server; 0 or
// minus the error.
int cr_vue(int slot, grctx* columns, int key);
