// The first steps of the engine's start-up, shared by the test host and the benchmarks: the
// memory groups, the instance manager with its allocation groups and the heap dump of a failed
// allocation, the file handles, the decimal constants and the keywords. Header only, so that the
// benchmarks take it without the test support library.
#pragma once

#include <cstdint>

#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "interp/allocgroup.h"
#include "store/toktab.h"
#include "values/dcb.h"

namespace tvltest {

// The instance memory of an engine started so: 64 MiB.
inline constexpr uint32_t ENGINE_INSTANCE_KIB = 1 << 16;

// memory_kib bounds the general memory groups. 0 or the failing step's status.
inline int engine_core_steps(uint32_t memory_kib) {
    int rc = ini_malloc(memory_kib);
    if (rc == 0) rc = ini_alloc_struct(ENGINE_INSTANCE_KIB);
    if (rc == 0) rc = ini_nul();
    if (rc == 0) rc = ini_tvf(8);
    if (rc == 0) rc = cstdcb();
    if (rc == 0 && iniTokTab() < 0) rc = -1;
    return rc;
}

}  // namespace tvltest
