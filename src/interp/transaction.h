// Database transactions of the interpreter: one at a time per process. Trbegin raises the
// nesting level by one and remembers it (Tralck) with the program context of before (Traprr);
// Commit and Rollback are accepted at that level only, close what was opened deeper, bring the
// context back and end the transaction at the table servers (tables/tabsession.h).
#pragma once

#include "interp/treatment.h"

struct grctx;
struct res_u;

// The level the open transaction began at; 0 when none was begun here.
extern int Tralck;
// The program context of before the transaction.
extern pror_pt Traprr;

// Statements Trbegin, Commit and Rollback: the next node, or minus the error.
int trbegin_i(res_u* result, grctx* program, int node);
int commit_i(res_u* result, grctx* program, int node);
int rollback_i(res_u* result, grctx* program, int node);

// Begins a transaction without opening tables: 0 or minus the error (49 while one is open).
int beg_trans();
// Commits the transaction of the current level; unless quiet, shows message 34 of chapter 14.
int cmt_trans(int quiet);
// Rolls back the transaction of the current level; unless quiet, shows message 35 of chapter
// 14. At another level: error 32 when strict, else nothing (0). Without a transaction: 0.
int rlb_trans(int quiet, int strict);
// Rolls back whatever the current level; message 35 only at the outermost run (top set).
int rlb_trans_final(int top);
