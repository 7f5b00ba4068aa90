// The sequential channels 1 to 16 and their default character set (system variable tvlium).
// Sequential files are not part of this build: there is no channel to set up.
#pragma once

#include <cstdint>

// Default character set of the sequential channels.
extern int32_t Asctyp;
// Sets up the sequential channels; 0.
int ini_io();
