/*
 * Forwards maxtab to the installed table, which is kept by address and so must stay alive; a null
 * table or null entry gives error 26.
 */
#include "comm/varsvc.h"

#include "foundation/errors.h"

namespace {

const evaluator_services* Evaluator = nullptr;

}  // namespace

void set_evaluator_services(const evaluator_services* ops) { Evaluator = ops; }

int evaluator::maxtab(res_u* out, varan* var) {
    if (Evaluator == nullptr || Evaluator->maxtab == nullptr)
        return err_tvl(26, "%s: the operation is not registered", "maxtab");
    return Evaluator->maxtab(out, var);
}
