#include "interp/tablefor.h"

#include "foundation/errors.h"

int for3_i(grctx*, int) { return err_tvl(4, "for3_i"); }
int next3_i(grctx*, int) { return err_tvl(4, "next3_i"); }
int fin_f3(int) { return err_tvl(4, "fin_f3"); }
int getFor3Top() { return 0; }
int dep_f3(int depth) { return depth; }
