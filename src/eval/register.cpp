// The evaluator's operations for the layers below it.
#include "eval/register.h"

#include "eval/varinf.h"
#include "store/pass2.h"

namespace {

const pass2_operations Pass2_operations = {var_inf};

}  // namespace

void register_evaluator_operations() { set_pass2_operations(&Pass2_operations); }
