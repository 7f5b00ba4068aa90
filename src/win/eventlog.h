// The listener's events in the Windows event log. The event level, read once from the registry
// value "EventLogLevel" (a missing key or value is level 1), filters them: 0 none, 1 every event
// but the texts of the log's opening and closing, 2 and above all. The first string of an event
// is the catalogue text of chapter 6 whose number is the id's low 16 bits.
#pragma once

#include "win/winapi.h"

namespace tvl::win {

inline constexpr win_dword EVENT_OPEN_CLOSE = 0x40000001;
inline constexpr win_dword EVENT_LISTENING = 0x40000010;
inline constexpr win_dword EVENT_STOPPED = 0x40000011;
inline constexpr win_dword EVENT_SOCKET_FAILED = 0xC0000012;
inline constexpr win_dword EVENT_ACCEPT_FAILED = 0xC0000013;
inline constexpr win_dword EVENT_COUNTERS_FAILED = 0xC0000014;
inline constexpr int EVENT_CHAPTER = 6;

// Kinds of evlreport.
inline constexpr int EVENT_WARNING = 0;
inline constexpr int EVENT_INFORMATION = 1;
inline constexpr int EVENT_ERROR = 2;

// The event level (read by evlopen).
int event_level();

// Registers the event source (once per process); with a language also starts what the
// catalogue needs (memory groups, the null device, 4 file slots, the catalogue in that
// language). The source, or null when it could not be registered or started.
win_handle evlopen(const char* source, const char* language);
// Reports an event with `count` further strings; nothing when the level is below 1, no source is
// registered, a string is missing or the catalogue has no text for the id.
void evlreport(int kind, win_dword id, int count, const char* const* strings);
// Deregisters the source (with the closing text at level 2 and above).
void evlclose();
// The registered source, null when none.
win_handle event_source();

}  // namespace tvl::win
