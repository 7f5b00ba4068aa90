// The start-up of the test engine hosts (tvlrun, uihost): what an engine program does before it
// runs anything, in its order.
#pragma once

#include "codegen/class_generator.h"
#include "interchange/register.h"
#include "interp/progctx.h"
#include "tables/zqsm.h"

namespace tvltest {

// Installs every layer's operations where the layers below reach them (header-only, so that the
// benchmarks, which do not link the test support, start the same way).
inline void engine_host_register() {
    register_engine_layers();
}

// From the evaluator's start-up to the system variables and the code coverage session of an
// engine: the file handles, the built-in functions, the channel table, the installation's
// catalogue and security configuration, the statement table, the table layer, the table
// resolvers and the debug variables. 0, or the failed step's status with its name in *step.
int engine_host_start(const char** step);

}  // namespace tvltest
