// The Windows steps of the listener main before it listens: the registry environment, the event
// log and the shared counters when PERFCNT is on (not in the one-shot mode), the desktop, and the
// counter records.
#pragma once

namespace tvl::win {

struct listener_options {
    const char* registry = "";         // -r
    const char* service = "-";         // the service name ("-" for the console listener)
    const char* event_language = "";   // -e, "ENG" when empty
    bool one_shot = false;             // -o
    int port = 0;                      // the service port
};

// 0, or the desktop's failure, which ends the listener before it listens. A failure of the
// counters is traced and reported (event 0xC0000014); the listener goes on without them.
int listener_start(const listener_options& options);
// Whether this listener keeps the shared counters.
bool listener_counters_on();

}  // namespace tvl::win
