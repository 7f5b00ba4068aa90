// Translation of the cells of a where clause or of a key part into cells a table server
// evaluates. The translation itself is not part of this build: every analysis fails with error 4
// naming wh_ana, so that a where clause or a computed key part is refused rather than ignored.
#pragma once

struct grctx;
struct res_u;
struct s_cdf;

// Analyses cell `node` of `source` for the table into `target`: the cell built (> 0), 0 with a
// constant left in `value`, or minus the error.
int wh_ana(grctx* target, s_cdf* descriptor, grctx* source, int node, res_u* value);
