// The shared counters of the listeners of one machine, read by a performance monitor: a global
// section of ten records (which listener, service name and port, runs since when, how many
// connections its launchers refused) and a section of 256 records per port. Active only when
// the environment switch PERFCNT holds a non-zero number. All integers are little-endian.
//
// Everyone has all rights on the sections and their mutexes (services of several accounts share
// them), so their contents are outside input: offsets are this layer's own, and mutex names are
// formed from the record's index, never read from a section.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/winapi.h"

namespace tvl::win {

inline constexpr const char* PERF_SECTION = "TVLLISTEN_PERF_DATAV150";
inline constexpr const char* PERF_MUTEX = "TVLLISTEN_PERF_DATA_MUTEXV150";
inline constexpr int PERF_SLOTS = 10;
inline constexpr size_t PERF_SLOT_SIZE = 112;
inline constexpr size_t PERF_SECTION_SIZE = PERF_SLOTS * PERF_SLOT_SIZE;  // 1,120
inline constexpr int PORT_SLOTS = 256;
inline constexpr size_t PORT_SLOT_SIZE = 52;
inline constexpr size_t PORT_SECTION_SIZE = 0x3400;  // 256 records of 52 bytes, rounded up

// Fields of a global record s_perfslot, by offset.
inline constexpr size_t PERF_ACTIVE = 0;
inline constexpr size_t PERF_INDEX = 4;
inline constexpr size_t PERF_PORT = 8;
inline constexpr size_t PERF_MUTEX_NAME = 12;  // 16 bytes
inline constexpr size_t PERF_COUNT = 28;
inline constexpr size_t PERF_FAILED = 32;
inline constexpr size_t PERF_TICK = 36;
inline constexpr size_t PERF_PROGRAM = 48;  // 32 UTF-16 units
inline constexpr int PERF_PROGRAM_UNITS = 32;
// Fields of a per-port record s_portslot.
inline constexpr size_t PORT_INDEX = 4;
inline constexpr size_t PORT_MUTEX_NAME = 12;  // 40 bytes

inline constexpr win_dword COUNTER_WAIT_MS = 1000;

// What a listener holds of the counters.
struct listener_counters {
    win_handle section = nullptr;
    win_handle mutex = nullptr;
    unsigned char* view = nullptr;
    int record = -1;
    win_handle record_mutex = nullptr;
    win_handle port_section = nullptr;
    win_handle port_mutex = nullptr;
    unsigned char* port_view = nullptr;
};

// What a launcher holds of them.
struct launcher_counters {
    bool on = false;
    win_handle section = nullptr;
    win_handle mutex = nullptr;
    unsigned char* view = nullptr;
    int record = -1;
};

// The process's own.
listener_counters& listener_state();
launcher_counters& launcher_state();

// True when PERFCNT is set to a text that reads as a number other than 0.
bool counters_switch();

// Listener: creates or opens the global section and keeps a view of it. 0, a Windows error
// number when the section cannot be created, or a negative engine error.
int gtshmem();
// Listener: claims a free record (one whose mutex does not exist) for the port and service
// name. 0 or a failure (error 26 "shattach" when all ten are in use).
int shattach(int port, const char* service);
// Listener: creates and initialises the port's section. 0 or a failure ("crshtvl", also when the
// section exists already).
int crshtvl(int port);
// Listener, at its stop: clears its record's port and count and gives up every handle.
void shdetach();

// Launcher: sets its switch from PERFCNT; 0.
int chkperf();
// Launcher: opens the global section and its mutex, and waits on it (*taken: the wait got it).
int opshtvl(bool* taken);
// Launcher: finds the record of the listener of `port`. 0 (with or without a record) or a
// negative engine error.
int gtslot(int port);
// Launcher: counts one refused connection on the record found; error 26 "majmxconnect" without.
int majmxconnect();
// Launcher: gives up its handles.
void launcher_detach();

}  // namespace tvl::win
