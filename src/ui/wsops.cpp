/*
 * Holds the installed web-service operations and forwards calls to them, refusing while none is
 * set.
 */
#include "ui/wsops.h"

#include "foundation/errors.h"

namespace {

const ui_webservice_ops* Ops = nullptr;

}  // namespace

void set_webservice_ops(const ui_webservice_ops* ops) { Ops = ops; }

int execws(int code, char* request) {
    if (Ops == nullptr || Ops->execws == nullptr) return err_tvl(4, "execws");
    return Ops->execws(code, request);
}
