// The timing block of a web-service reply.
#pragma once

#include <cstdint>

#include "values/dcb.h"

// Log flag bits of a web-service request: the elapsed time of the whole call, the run time of
// the called subprogram.
inline constexpr uint32_t WS_LOG_ELAPSED = 2;
inline constexpr uint32_t WS_LOG_RUNTIME = 4;

// Writes the timing block on channel ids with wl_req: u32 length of the rest, u16 count 4, then
// one entry per flag bit 0 to 3: bit 1 set gives the Decimal typed value record of elapsed, bit 2
// set that of runtime, every other entry (or an absent time) two zero bytes. The write's result.
int wr_log(int ids, uint32_t flags, const s_dcb* elapsed, const s_dcb* runtime);
