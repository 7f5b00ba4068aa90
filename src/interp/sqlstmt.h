// SQL statements sent straight to a SQL table server: Anasql has a statement analysed and stores
// the answer in an Integer array, Execsql runs a statement and stores the rows it processed in
// sqlcount.
#pragma once

struct grctx;
struct res_u;
struct s_sql;

// Fills the request's statement (a text variable by reference with its index range, or the
// text evaluated) and its server (type and host) from the SQL-text cell at `cell` (header: the
// designation "host:letter"; tail: the statement); 0 or minus the error.
int var_sql(grctx* program, int cell, s_sql* request);
// Anasql (code 182): param1 the SQL-text cell, param2 the receiving Integer array element.
int anasql_i(res_u* result, grctx* program, int node);
// Execsql (code 188): param1 the SQL-text cell.
int exesql_i(res_u* result, grctx* program, int node);
