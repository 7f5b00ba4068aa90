/*
 * Finds the last index or the size of an array's first dimension. Dynamic arrays are answered from
 * a slot whose four bytes, high byte first, lead getIndexLastElmnt to the last index; other arrays
 * are measured with givedim. maxtab follows references first, while maxtab2 and maxtab3 share
 * first_dimension, which measures the variable as passed after checking its class. The result is
 * written only on success.
 */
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
        // Bytes 0, 0, 1, 2 give 258. Zero means nothing is recorded, and the answer is then 0.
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

namespace {

// The last element index recorded for a dynamic array (lowest - 1 when none), the size (size_of)
// or last index of the first dimension of another one.
int first_dimension(res_u* out, varan* var, bool size_of, const char* function) {
    if (var == nullptr || kept_class(var->class_index) == nullptr)
        return err_tvl(7, "src/calvar:%d.%s", __LINE__, function);
    int answer;
    if (dynamic_or_static(var)) {
        uint64_t holder = 0;
        // Remembering the earlier error lets raz_err clear only one raised by dynarray_slot; a
        // missing slot is answered with -1, not reported.
        const int before = Errtvl;
        const unsigned char* slot = dynarray_slot(var, &holder);
        if (slot == nullptr) {
            if (before == 0) raz_err();
            answer = -1;
        } else {
            const int first = (slot[0] << 24) | (slot[1] << 16) | (slot[2] << 8) | slot[3];
            answer = first != 0 ? getIndexLastElmnt(holder, first) : var->low - 1;
        }
    } else {
        int size = 0, low = 0;
        int rc = givedim(var, 1, &size);
        if (rc >= 0) rc = givedim(var, -1, &low);
        if (rc < 0) return rc;
        // With low 5 and size 10, maxtab2 gives 10 and maxtab3 gives 14.
        answer = size_of ? size : low + size - 1;
    }
    out->type = TYP_INTEGER;
    out->int_val = answer;
    return 0;
}

}  // namespace

int maxtab2(res_u* out, varan* var) { return first_dimension(out, var, true, "maxtab2"); }

int maxtab3(res_u* out, varan* var) { return first_dimension(out, var, false, "maxtab3"); }
