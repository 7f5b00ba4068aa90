// The result blocks of a web-service reply, after the reply head (headrq): the return value,
// the arguments the called subprogram may have changed, and from protocol 67 the timing block.
// Unless said otherwise a function returns 0 on success and minus an engine error code on
// failure.
#pragma once

#include <cstdint>

#include "values/dcb.h"

// Result blocks of a call that failed: no return value, no argument elements, from protocol 67
// the timing block (log flags, the elapsed time), then the end of the request.
int wserro(int ids, uint32_t log_flags, const s_dcb* elapsed);
