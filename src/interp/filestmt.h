// Statements that decide which tables a program has open: File, Logicclose, Default and Filter.
// The compiled entries of File (and of Trbegin) become table entries (tables/sfio.h) handed to
// the table opening (tables/filouv.h); the program context's table definition list (kind 6)
// follows, its first slot being the default table; each opened table gets the where clause and
// order of its entry.
#pragma once

#include <memory>
#include <vector>

#include "comm/classes.h"
#include "tables/sfio.h"
#include "values/varan.h"

struct grctx;
struct res_u;

// The entries one statement builds, with the blocks they point at (column names, column
// descriptors, argument lists, nested lists), freed together when the list goes.
struct fio_list {
    std::vector<sfio> entries;  // the top level, in statement order
    std::vector<std::unique_ptr<char[][SFIO_COLUMN]>> columns;
    std::vector<std::unique_ptr<varan[]>> column_vars;
    std::vector<std::unique_ptr<param[]>> args;
    std::vector<std::unique_ptr<sfio[]>> nested;
};

// The size of the block a nested list is built into.
inline constexpr int FIO_NESTED = 1023;

// Builds the entries of the chain at `first` into list->entries: the number of top-level
// entries, or minus the error. Building stops once the entries plus the nested entries reach
// M_isam.
int ini_fio(grctx* program, int first, fio_list* list);
// Reads the options chain of one entry: where node, order node, columns.
int ini_wof(grctx* program, int options, sfio* entry, fio_list* list);
// One column descriptor of a variable-backed entry from its declaration (a variable reference).
int stvaran(grctx* program, int type, int declaration, varan* descriptor);
// Counts a change of the definition lists and makes the table definition list the entries'
// slots in statement order (empty without entries). 0 or minus the error.
int set_table_list(const fio_list& list);
// Attaches a where clause and an order to the open table: *selection the where clause's server
// selection (0: none), *order the key context of the order (0: none). 0 or minus the error.
int an_flt(int slot, grctx* program, int where, int order, int* selection, int* order_key);

// The statements: the next node, or minus the error.
int file_i(res_u* result, grctx* program, int node);
int logic_close_i(res_u* result, grctx* program, int node);
int default_i(res_u* result, grctx* program, int node);
int filter_i(res_u* result, grctx* program, int node);
