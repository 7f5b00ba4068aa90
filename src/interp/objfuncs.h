// Built-in functions on the object an object variable refers to: its snapshots, its type name
// and its allocation group (objfunction1_f), and the withdrawn bookabr.
#pragma once

#include "store/grctx.h"

struct res_u;

// reverttosnapshot (181), REVERTTOSYSSNAPSHOT (182), freesnapshot (183), freesyssnapshot (186),
// revertupdtick (195), objecttype (198), allocgrp (199).
int objfunction1_f(res_u* value, grctx* program, s_exp* cell);
// bookabr (154): always error 4 "Deprecated".
int bookabr_f(res_u* value, grctx* program, s_exp* cell);
