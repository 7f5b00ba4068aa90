// The listener as a Windows service: the program entry hands the service table (one entry,
// "Tovrel") to the service dispatcher; ServiceMain reports the service running before the
// listener opens anything and runs the listener main; ServiceHandler answers the controls and,
// at a stop, reports it and gives up the event source and the shared counters.
#pragma once

#include "win/winapi.h"

namespace tvl::win {

inline constexpr int SERVICE_NAME_SIZE = 32;  // at most 31 characters
inline constexpr win_dword SERVICE_WAIT_HINT_MS = 10000;

// The listener main the service runs: (argument count, arguments, service name) -> status.
using listener_main_fn = int (*)(int argc, char** argv, const char* service);
// Installs it (tvllistensvc gives the listener's own).
void set_listener_main(listener_main_fn main);

// The service table: the "Tovrel" entry and the closing empty one.
const service_entry* service_table();
// The program entry of the service: keeps the program's arguments and runs the dispatcher; 0
// when the dispatcher returns, the recorded error's negated code when it could not start.
int run_service(int argc, char** argv);

void ServiceMain(win_dword argc, char** argv);
void ServiceHandler(win_dword control);

// The service name kept by ServiceMain ("" before).
const char* service_name();
// The status last reported.
const service_status& reported_status();

}  // namespace tvl::win
