/*
 * Starts the hook on an empty function, sparing callers a null test.
 */
#include "foundation/callstack.h"

namespace {

void no_call_stack() {}

}  // namespace

collect_call_stack_fn collect_call_stack = no_call_stack;
