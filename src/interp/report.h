// Rptstat (230) and Rptfile (231): ask the client, through its printer channel, for the status
// of a report, and for Rptfile the report itself as a large object.
#pragma once

#include "store/grctx.h"
#include "values/result.h"

inline constexpr int STMT_RPTSTAT = 230;
inline constexpr int STMT_RPTFILE = 231;

// Rptstat S With request Using destination; Rptfile S, F With request, name Using destination.
// The request (and Rptfile's second text) and the destination must be texts, else error 70. The
// first variable receives the status (16 bits for Rptstat, 32 for Rptfile), Rptfile's second
// the report's large object.
int repsta_i(res_u* result, grctx* program, int node);
