// Helpers of the script grammar's statements on tables, files, links, locks, SQL, LDAP and
// screens: the hint wrapper of a read, the current-record condition of an update, declared
// fields, the chains of a File statement's tables and of a table loop's bounds, and the loop.
#pragma once

#include "store/build.h"

// Instruction and clause codes the actions write.
inline constexpr int READ_CODE = 16;
inline constexpr int READLOCK_CODE = 43;
inline constexpr int SQL_CODE = 166;
inline constexpr int CURR_CODE = 35;      // the current record
inline constexpr int KEY_CODE = 114;
inline constexpr int LISTBOX_CODE = 24;
inline constexpr int LOCKWAIT_CODE = 16;  // the system variable a lock may wait on

// The expression chain `first` with `added` linked after it; `added` alone when first is 0.
gram_value tab_append(const gram_value& first, const gram_value& added);
// A new code-0 expression cell (no position) whose header is `list`; its index.
int tab_holder(int list);

// A read wrapped in a second instruction of the read's code and position: elt1 the read,
// elt2 the hint key (or 0), flag the hint keyword's code.
gram_value read_hinted(const gram_value& read, int hint, int flag);
// An update's filter without a where clause works on the current record: its where clause
// (a code-0 cell) becomes a cell 335 of the current record at the filter.
void tab_current_record_where(const gram_value& filter);
// A field declared for an SQL loop: a code-0 cell at the type keyword, tail the variable, type
// the keyword's value type.
gram_value tab_declared_field(const gram_value& keyword, const gram_value& variable);
// One table of a File statement: its tail becomes the where clause, followed by the order
// clause and, when the table had a field list as tail, a code-0 cell and that list.
gram_value tab_fileid(const gram_value& table, int where, int order);
// The chain of a table loop's bounds from its where clause: [0, max rows,] then 0, first, 0,
// second when there are bounds, else a 0 alone without max rows. The record keeps `at`'s
// position.
gram_value tab_loop_range(const gram_value& where, int max_rows, int first, int second,
                          const gram_value& at);
// A table loop: the Read of the key (flag read_flag, elt2 the hint) inside the For instruction
// (elt3 the bounds, flag the lock), chained For, body, Next.
gram_value tab_table_loop(const gram_value& for_word, int key, int read_flag, int hint, int bounds,
                          int lock, const gram_value& body, const gram_value& next);
