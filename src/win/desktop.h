// The listener's desktop: every program the listener starts runs on the desktop "desk<port>" of
// the listener's window station, opened (or created) once per listener and granted to Everyone,
// as is the window station (services of several accounts share them).
#pragma once

#include "win/winapi.h"

namespace tvl::win {

inline constexpr win_dword DESKTOP_OPEN_ACCESS = 0x60002;     // WRITE_DAC, READ_CONTROL, create windows
inline constexpr win_dword DESKTOP_EVERYONE_RIGHTS = 0xF01FF;  // all desktop rights
inline constexpr win_dword WINSTA_EVERYONE_RIGHTS = 0xF037F;   // all window-station rights
inline constexpr int LISTENER_DESKTOP_SIZE = 128;

// "<window station>\desk<port>", empty until opdesk has succeeded.
const char* listener_desktop();

// Opens the listener's desktop (creating it, granted to Everyone, when it does not exist), makes
// it the thread's desktop and grants the window station to Everyone once. 0, a negative engine
// error, or the failure of setsecurity.
int opdesk();
// Closes the listener's desktop (at the service's stop) and empties its name; nothing when none
// is open.
void close_listener_desktop();

// Traces the window station and the desktop the listener runs on (channel 512 only).
void deskinfo();

}  // namespace tvl::win
