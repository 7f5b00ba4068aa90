// File timestamps of the caches: for a file of this host, the modification time's seconds in the
// high 32 bits and its nanoseconds below; for a file of a folder on another host, the seconds in
// the high 32 bits and 0 below. 0 means unknown or missing; timestamps compare as unsigned.
#pragma once

#include <cstdint>

struct s_chf;

// The file's timestamp, 0 when it cannot be reached.
uint64_t getFileTimestamp(const s_chf* chf);
