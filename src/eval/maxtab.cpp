#include "eval/maxtab.h"

#include "comm/varaccess.h"
#include "foundation/errors.h"
#include "values/result.h"

int maxtab(res_u* out, varan* var) {
    varan* target = recup_ovar(var);
    if (target == nullptr) return Vstat1 != 0 ? -Vstat1 : -70;
    int highest;
    if (dynamic_or_static(target)) {
        uint64_t holder = 0;
        const unsigned char* slot = dynarray_slot(target, &holder);
        if (slot == nullptr) return Vstat1 != 0 ? -Vstat1 : -26;
        const int first = (slot[0] << 24) | (slot[1] << 16) | (slot[2] << 8) | slot[3];
        highest = first != 0 ? getIndexLastElmnt(holder, first) : 0;
    } else if (target->ndim <= 1 && target->dim <= 1) {
        highest = 1;
    } else {
        int size = 0, low = 0;
        int rc = givedim(target, 1, &size);
        if (rc >= 0) rc = givedim(target, -1, &low);
        if (rc < 0) return rc;
        highest = low + size - 1;
    }
    out->type = TYP_INTEGER;
    out->int_val = highest;
    return 0;
}
