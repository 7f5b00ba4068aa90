// Common start of the instance-buffer tests: memory managers and a fresh buffer table.
#pragma once

#include <cstdint>

#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"

namespace tvltest {

// The id of a buffer from its table index and serial number.
inline uint64_t make_id(uint32_t index, uint32_t serial) { return (uint64_t{index} << 32) | serial; }

// Sets up both memory managers with limit_kib each, once per process (setting them up again
// would reset their tables), clears the pending error and starts a fresh table of 512 buffers.
// Returns the status of the table's set-up.
inline int fresh_cbu_table(uint32_t limit_kib) {
    static const bool managers = (ini_malloc(limit_kib), obj_ini_malloc(limit_kib), true);
    (void)managers;
    raz_err();
    if (cbu_get_grp() != 0) tvg_free(cbu_get_grp());
    return cbu_ini(512);
}

}  // namespace tvltest
