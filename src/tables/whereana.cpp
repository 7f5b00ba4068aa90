#include "tables/whereana.h"

#include "foundation/errors.h"

int wh_ana(grctx* /*target*/, s_cdf* /*descriptor*/, grctx* /*source*/, int /*node*/,
           res_u* /*value*/) {
    return err_tvl(4, "wh_ana");
}
