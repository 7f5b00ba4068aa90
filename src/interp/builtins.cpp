#include "interp/builtins.h"

#include "eval/calc.h"
#include "interp/gosub.h"
#include "interp/progerr.h"
#include "interp/statements.h"

int bind_interpreter_functions() {
    int rc = bind_calculator(3, errp_f);
    if (rc >= 0) rc = bind_calculator(128, tvlpam_f);
    if (rc >= 0) rc = bind_calculator(202, errstack_f);
    return rc;
}
