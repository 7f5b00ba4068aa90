// The start of the launcher for each connection the Windows listener accepts, and the version
// display.
#pragma once

#include "win/winapi.h"

namespace tvl::win {

inline constexpr int LAUNCH_FIELD_MAX = 127;  // characters of one argument field
inline constexpr int LAUNCH_LINE_MAX = 255;   // characters of the command line
inline constexpr int LINGER_SECONDS = 10;
inline constexpr int SOCKET_OPTION_TRIES = 100;  // an interrupted setsockopt is repeated

// Starts "tvllaunch b <socket> <socket> <listening socket> <client information> <service>
// <desktop>" on the listener's desktop, without waiting for it; the listener's copy of the
// accepted socket is closed in any case. A start failure is only traced.
void lnchsrv(win_socket listening, win_socket accepted, const char* service,
             const char* client_information);

// Prints the version text and "\r\n" on standard output.
void vershow(const char* version);

}  // namespace tvl::win
