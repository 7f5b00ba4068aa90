// SQL statements sent straight to a SQL table server: Sql loops over the rows of a query like a
// For over a table, Anasql has a statement analysed and stores the answer in an Integer array,
// Execsql runs a statement and stores the rows it processed in sqlcount.
#pragma once

struct grctx;
struct res_u;
struct s_sql;

// Fills the request's statement (a text variable by reference with its index range, or the
// text evaluated) and its server (type and host) from the SQL-text cell at `cell` (header: the
// designation "host:letter"; tail: the statement); 0 or minus the error. A designation without
// host takes the default SQL host, else the first folder's, else the host of the lock table's
// description (tvltlk).
int var_sql(grctx* program, int cell, s_sql* request);
// Sql (code 166): param1 the chain of column declarations, flag the SQL-text cell, param2 the
// node after the loop, param3 the class naming the result table's abbreviation. Opens the query's
// rows as a table and starts a table For loop over them: the body's first node, or the end node
// when the query has no row.
int sql_i(res_u* result, grctx* program, int node);
// Starts the For loop over the SQL result open in `slot`: without a row the table is freed and
// the loop skipped (end_node), else the loop's frames are pushed (next_node).
int opforsql(int slot, int end_node, int next_node);
// Anasql (code 182): param1 the SQL-text cell, param2 the receiving Integer array element.
int anasql_i(res_u* result, grctx* program, int node);
// Execsql (code 188): param1 the SQL-text cell.
int exesql_i(res_u* result, grctx* program, int node);
