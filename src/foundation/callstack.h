// Collection of the Tovrel call stack for error reports. The interpreter installs the real
// collector; until then the hook does nothing.
#pragma once

using collect_call_stack_fn = void (*)();

// Records the error line and rebuilds the call-stack text; called by err_tvl.
extern collect_call_stack_fn collect_call_stack;
