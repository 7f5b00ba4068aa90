// How the Windows layer records the failure of a Windows call.
#pragma once

#include "win/winapi.h"

namespace tvl::win {

// Records the Windows or socket error number of a failed call as the engine error with `text`;
// returns minus the engine code.
int windows_error(int number, const char* text);
// The same for the number GetLastError gives.
int last_windows_error(const char* text);
// The raw number GetLastError gives, for callers that answer it; `fallback` when the number
// is 0 (which would read as success) or does not fit.
int raw_windows_error(win_dword fallback);

}  // namespace tvl::win
