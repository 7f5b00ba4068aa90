// Built-in functions that answer questions about variables and classes: the storage type of a
// variable, its dimensions and highest index, a class's text, state, properties and variable
// names. Their first argument is a reference, not a value. Handlers have the form of calc_fn.
#pragma once

#include "eval/calc.h"
#include "values/varan.h"

// The screen dialogue's accessor of grid bottom-page variables, installed by the dialogue at its
// start; type counts the variables it serves as T8. Null until then.
extern var_accessor Io_vbp;

int type_f(res_u* value, grctx* program, s_exp* cell);     // 64
int dim_f(res_u* value, grctx* program, s_exp* cell);      // 81 dim, 147 maxtab
int clafn_f(res_u* value, grctx* program, s_exp* cell);    // 129 clanam, 130 clalev
int clafn2_f(res_u* value, grctx* program, s_exp* cell);   // 131 clanbs, 132 clasiz, 133 clavar
// 184 modified, 185 sysmodified, 187 getmodified, 188 getsysmodified: changes since the
// instance's snapshot (type 1 for the first and third, 2 for the others). getmodified writes each
// changed element's member name into the first receiving array (Charu, one dimension) and its
// indexes into the following ones (Integer, one dimension each), never past their ends; the
// result is the number of elements written.
int objfunction2_f(res_u* value, grctx* program, s_exp* cell);
// Queries on the sequential channels, answered by the table layer, which installs them at its
// start: the channel (1 to 16) whose name matches on its first 8 characters (0 when none), and an
// attribute of a channel (kind 3: its connection id, 0 when none). Null until then: isopen then
// fails with error 26 naming the query.
struct channel_queries {
    int (*gt_ioa)(const char* name);
    int (*infion)(int channel, int kind);
};
extern channel_queries Channel_queries;
// 156 IsOpenTvllisten: 1 when a sequential channel of that name (at most 8 characters, from a
// class cell's abbreviation or a text) exists and carries a connection, else 0.
int isopen_f(res_u* value, grctx* program, s_exp* cell);
// The Integer 32767, the bound that marks a dynamic dimension.
int dynarr(res_u* value, grctx* program, s_exp* cell);
