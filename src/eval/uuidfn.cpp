// UUID values and texts.
#include <cstring>

#include "eval/calcarg.h"
#include "eval/datefn.h"
#include "foundation/errors.h"
#include "foundation/uuid.h"
#include "values/convert.h"

int getuuid_f(res_u* v, grctx*, s_exp*) {
    tvl_uuid_bin(v->uuid_val);
    v->type = TYP_UUIDENT;
    return 0;
}

// A result that already has a text buffer keeps it; one of size 255 is allocated only when there
// is none.
int uuidd_f(res_u* v, grctx*, s_exp*) {
    char text[UUID_TEXT_SIZE];
    int st = tvl_uuid(text, sizeof text);
    if (st < 0) return st;
    if (v->vsu == nullptr || v->vsu->items == nullptr) {
        st = resultAllocateVsu(v, 255, "chaine variable, uuidd_f");
        // A nonzero Vstat1 takes precedence over the allocation's own status, negated because
        // callers test for negative results.
        if (st < 0) return Vstat1 != 0 ? -Vstat1 : st;
    }
    v->type = TYP_CLBFILE;
    return resultCopyString(v, text);
}

int touuid_f(res_u* v, grctx* p, s_exp* cell) {
    int st = evalue(v, p, cell->header);
    if (st < 0) return st;
    if (v->type != TYP_CLBFILE) return fn_error(10, cell);
    char text[129] = {};
    if ((st = restostr(text, sizeof text, v)) < 0) return st;
    // Decoding into a local array leaves v->uuid_val unwritten until the text has been accepted.
    unsigned char uuid[16];
    if (tvlstr2uuid(uuid, text) != 1) return err_tvl(151, "%s", text);
    std::memcpy(v->uuid_val, uuid, sizeof uuid);
    v->type = TYP_UUIDENT;
    return 0;
}
