// Built-in functions on the object an object variable refers to: names and count of its
// variables, copies and its JSON document (objfunction0_f); its snapshots, type name and
// allocation group (objfunction1_f); and the withdrawn bookabr.
#pragma once

#include "store/grctx.h"

struct res_u;

// objectvar (135), objectnbs (141), clone (149) and the JSON operations select$ to Replace$
// (246 to 252).
int objfunction0_f(res_u* value, grctx* program, s_exp* cell);
// reverttosnapshot (181), REVERTTOSYSSNAPSHOT (182), freesnapshot (183), freesyssnapshot (186),
// revertupdtick (195), objecttype (198), allocgrp (199).
int objfunction1_f(res_u* value, grctx* program, s_exp* cell);
// bookabr (154): always error 4 "Deprecated".
int bookabr_f(res_u* value, grctx* program, s_exp* cell);
