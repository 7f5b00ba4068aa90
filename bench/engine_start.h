// The engine's start-up as the test host takes it, for the benchmarks that run scripts: the
// registrations, the host's first steps (memory, the instance manager with its allocation groups
// and heap dump, files, decimal constants, keywords), the variables' classes and definition
// lists, the general evaluation table with the interpreter's built-ins, the statement handler
// table; no front-end link is watched.
#pragma once

#include <cstdint>

#include "codegen/class_generator.h"
#include "comm/classes.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "eval/register.h"
#include "foundation/cbu.h"
#include "foundation/signal.h"
#include "interchange/register.h"
#include "interp/builtins.h"
#include "interp/execute.h"
#include "interp/progctx.h"
#include "server/register.h"
#include "tables/zqsm.h"
#include "ui/register.h"
#include "values/varan.h"

// The test host's first start-up steps, taken here without its library.
#include "../tests/support/engine_core.h"
#include "../tests/support/engine_host.h"

namespace bench {

// memory_kib bounds the general memory groups. 0 or the failing step's status.
inline int start_engine(uint32_t memory_kib) {
    tvltest::engine_host_register();
    int rc = tvltest::engine_core_steps(memory_kib);
    if (rc == 0) rc = cbu_ini(512);
    int v = 0, s = 0;
    if (rc == 0) rc = ini_var(&v, &s);
    if (rc != 0) return rc;
    const int32_t kind1[] = {v, 0}, kind2[] = {s, 0};
    set_def(1, kind1);
    set_def(2, kind2);
    const int32_t search[] = {s, 1015, v, 1018, 1017, 0};
    set_def(0, search);
    Clacr = v;
    Calculator = general_calculator();
    test_socket_off();
    rc = bind_interpreter_functions();
    if (rc >= 0) rc = ini_trt(nullptr);
    return rc < 0 ? rc : 0;
}

}  // namespace bench
