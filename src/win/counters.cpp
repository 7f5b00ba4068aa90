/*
 * Publishes connection counters in shared memory, written by listeners and by the launchers that
 * find them by port. A listener calls shattach, which creates or joins the common section through
 * gtshmem and claims a record in it; crshtvl makes a second section for its port alone, and
 * shdetach gives everything up. A launcher calls gtslot to find the listener's record, then
 * majmxconnect to count a failure, and launcher_detach at the end. A record is in use exactly as
 * long as its named mutex exists, so no flag has to be cleaned up after a process that dies.
 */
#include "win/counters.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/errors.h"
#include "win/bytes.h"
#include "win/failures.h"
#include "win/security.h"

namespace tvl::win {

namespace {

listener_counters Listener;
launcher_counters Launcher;

// Lowest byte first, the order u32_at reads back: 0x01020304 is stored as 04 03 02 01.
void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

unsigned char* perf_record(unsigned char* view, int i) { return view + PERF_SLOT_SIZE * i; }

// The existence of this mutex is the claim on record i. number_records writes the same name into
// the record, so the two formats must stay alike.
std::string record_mutex_name(int i) { return "MTXV150" + std::to_string(i); }

// Waits for a counter mutex. True only when this thread then holds it (given or abandoned):
// only then is it released. After a timeout the caller goes on without it.
bool take(win_handle mutex) {
    // A missing mutex counts as not held, so the matching give does nothing.
    if (mutex == nullptr) return false;
    const win_dword r = api().WaitForSingleObject(mutex, COUNTER_WAIT_MS);
    return r == WIN_WAIT_OBJECT_0 || r == WIN_WAIT_ABANDONED;
}

void give(win_handle mutex, bool held) {
    if (held) api().ReleaseMutex(mutex);
}

void close(win_handle* h) {
    if (*h != nullptr) api().CloseHandle(*h);
    *h = nullptr;
}

void unmap(unsigned char** view) {
    if (*view != nullptr) api().UnmapViewOfFile(*view);
    *view = nullptr;
}

// Zeroes a new section and gives each record its index and mutex name.
void number_records(unsigned char* view, int count, size_t size, size_t index_at, size_t name_at,
                    size_t name_size, int port) {
    memset(view, 0, size * count);
    for (int i = 0; i < count; ++i) {
        unsigned char* r = view + size * i;
        put32(r + index_at, static_cast<uint32_t>(i));
        auto* name = reinterpret_cast<char*>(r + name_at);
        // A negative port selects the common section's names: record 3 is "MTXV1503" there, while
        // record 2 of port 5000 is "MTX2.5000".
        if (port < 0)
            snprintf(name, name_size, "MTXV150%d", i);
        else
            snprintf(name, name_size, "MTX%d.%d", i, port);
    }
}

// The program name of a service name: after its last backslash, without a final ".exe".
std::string program_name(const char* service) {
    // C:\bin\demo.Exe gives demo. The suffix is compared in upper case on a copy, so the name
    // keeps its own case.
    std::string name = service != nullptr ? service : "";
    const size_t slash = name.find_last_of('\\');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (name.size() >= 4) {
        std::string tail = name.substr(name.size() - 4);
        // toupper is undefined for negative values, which a plain char above 127 may be.
        for (char& c : tail) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        if (tail == ".EXE") name.resize(name.size() - 4);
    }
    return name;
}

}  // namespace

listener_counters& listener_state() { return Listener; }
launcher_counters& launcher_state() { return Launcher; }

bool counters_switch() {
    const winapi_ops& w = api();
    // With no buffer the call returns the size needed, terminator included, or 0 when the variable
    // does not exist.
    const win_dword needed = w.GetEnvironmentVariableA("PERFCNT", nullptr, 0);
    if (needed == 0) return false;
    std::string value(needed, '\0');
    // A successful read returns the length without the terminator, hence less than needed.
    // Anything else means that the value grew between the two calls.
    if (w.GetEnvironmentVariableA("PERFCNT", value.data(), needed) >= needed) return false;
    // "1" switches the counters on; "0" and text that does not start with a number leave them off.
    return strtol(value.c_str(), nullptr, 10) != 0;
}

int gtshmem() {
    const winapi_ops& w = api();
    listener_counters& c = Listener;
    w.SetLastError(0);
    // The invalid handle asks for memory backed by the paging file. The section lasts as long as
    // some process keeps it open or mapped.
    c.section = w.CreateFileMappingA(WIN_INVALID_HANDLE_VALUE, nullptr, WIN_PAGE_READWRITE, 0,
                                     PERF_SECTION_SIZE, PERF_SECTION);
    if (c.section == nullptr) {
        return raw_windows_error(WIN_ERROR_INVALID_HANDLE);
    }
    // Read at once, because creating the mutex below sets the last error again.
    const bool existed = w.GetLastError() == WIN_ERROR_ALREADY_EXISTS;
    c.mutex = w.CreateMutexA(nullptr, 0, PERF_MUTEX);
    if (c.mutex == nullptr) return last_windows_error("gtshmem");
    const bool held = take(c.mutex);
    // Only the creator sets the access rights and numbers the records; doing it again would wipe
    // the counts of listeners already running.
    if (!existed) {
        int st = setsecurity(c.section, WIN_SECTION_ALL_ACCESS);
        if (st >= 0) st = setsecurity(c.mutex, WIN_MUTEX_ALL_ACCESS);
        if (st < 0) {
            give(c.mutex, held);
            return st;
        }
        auto* init = static_cast<unsigned char*>(
            w.MapViewOfFile(c.section, WIN_FILE_MAP_WRITE, 0, 0, PERF_SECTION_SIZE));
        if (init == nullptr) {
            const int e = last_windows_error("gtshmem");
            give(c.mutex, held);
            return e;
        }
        number_records(init, PERF_SLOTS, PERF_SLOT_SIZE, PERF_INDEX, PERF_MUTEX_NAME, 16, -1);
        unmap(&init);
    }
    c.view = static_cast<unsigned char*>(
        w.MapViewOfFile(c.section, WIN_FILE_MAP_WRITE, 0, 0, PERF_SECTION_SIZE));
    const int st = c.view == nullptr ? last_windows_error("gtshmem") : 0;
    give(c.mutex, held);
    return st;
}

int shattach(int port, const char* service) {
    const winapi_ops& w = api();
    listener_counters& c = Listener;
    w.SetLastError(0);
    int st = gtshmem();
    if (st != 0) return st;
    // Held over the whole search, so that two listeners cannot both find the same record free
    // before either creates its mutex.
    const bool held = take(c.mutex);
    for (int i = 0; i < PERF_SLOTS && c.record < 0; ++i) {
        const std::string name = record_mutex_name(i);
        // The handle is closed at once, as keeping it open would make the record look used after
        // its owner has gone.
        if (win_handle in_use = w.OpenMutexA(WIN_SYNCHRONIZE, 0, name.c_str())) {
            w.CloseHandle(in_use);
            continue;
        }
        // Only "not found" proves the record free. Any other error, such as a refused access, ends
        // the search.
        if (w.GetLastError() != WIN_ERROR_FILE_NOT_FOUND) {
            st = last_windows_error("shattach");
            break;
        }
        // The handle stays open in Listener as the claim; Windows closes it when the process ends,
        // which frees the record even after a crash.
        c.record_mutex = w.CreateMutexA(nullptr, 0, name.c_str());
        if (c.record_mutex == nullptr) {
            st = last_windows_error("shattach");
            break;
        }
        st = setsecurity(c.record_mutex, WIN_MUTEX_ALL_ACCESS);
        if (st != 0) break;
        c.record = i;
    }
    if (st == 0 && c.record < 0) st = err_tvl(26, "shattach");  // all ten records in use
    if (st != 0) {
        give(c.mutex, held);
        return st;
    }
    const std::string program = program_name(service);
    win_u16 units[PERF_PROGRAM_UNITS] = {};
    if (!program.empty() &&
        w.MultiByteToWideChar(WIN_CP_ACP, WIN_MB_PRECOMPOSED, program.c_str(), -1, units,
                              PERF_PROGRAM_UNITS) == 0) {
        st = last_windows_error("dllattach");
        give(c.mutex, held);
        return st;
    }
    units[PERF_PROGRAM_UNITS - 1] = 0;
    unsigned char* r = perf_record(c.view, c.record);
    // All the units are written, trailing zeros included, so nothing of a previous owner's longer
    // name remains.
    for (int i = 0; i < PERF_PROGRAM_UNITS; ++i) {
        r[PERF_PROGRAM + 2 * i] = static_cast<unsigned char>(units[i]);
        r[PERF_PROGRAM + 2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
    }
    put32(r + PERF_PORT, static_cast<uint32_t>(port));
    r[PERF_ACTIVE] = 1;
    put32(r + PERF_COUNT, 0);
    // Needed because shdetach leaves the previous owner's failure count in the record.
    put32(r + PERF_FAILED, 0);
    // Records when the counting began, in milliseconds since the system started.
    put32(r + PERF_TICK, w.GetTickCount());
    give(c.mutex, held);
    return 0;
}

int crshtvl(int port) {
    const winapi_ops& w = api();
    listener_counters& c = Listener;
    // Port 5000 gives the section "TVL5000" and, below, the mutex "MUTV1505000".
    const std::string section = "TVL" + std::to_string(port);
    w.SetLastError(0);
    c.port_section = w.CreateFileMappingA(WIN_INVALID_HANDLE_VALUE, nullptr, WIN_PAGE_READWRITE,
                                          0, PORT_SECTION_SIZE, section.c_str());
    if (c.port_section == nullptr) return last_windows_error("crshtvl");
    // A section left open by an old process of this port is not taken over.
    if (w.GetLastError() == WIN_ERROR_ALREADY_EXISTS) {
        // The error is taken before close, which could replace it.
        const int st = last_windows_error("crshtvl");
        close(&c.port_section);
        return st;
    }
    int st = setsecurity(c.port_section, WIN_SECTION_ALL_ACCESS);
    if (st != 0) return st;
    c.port_mutex = w.CreateMutexA(nullptr, 0, ("MUTV150" + std::to_string(port)).c_str());
    if (c.port_mutex == nullptr) return last_windows_error("crshtvl");
    st = setsecurity(c.port_mutex, WIN_MUTEX_ALL_ACCESS);
    if (st != 0) return st;
    const bool held = take(c.port_mutex);
    c.port_view = static_cast<unsigned char*>(
        w.MapViewOfFile(c.port_section, WIN_FILE_MAP_WRITE, 0, 0, PORT_SECTION_SIZE));
    if (c.port_view == nullptr) {
        st = last_windows_error("crshtvl");
    } else {
        number_records(c.port_view, PORT_SLOTS, PORT_SLOT_SIZE, PORT_INDEX, PORT_MUTEX_NAME, 40,
                       port);
    }
    give(c.port_mutex, held);
    return st;
}

void shdetach() {
    listener_counters& c = Listener;
    if (c.view != nullptr && c.record >= 0) {
        unsigned char* r = perf_record(c.view, c.record);
        // With the port at 0, a launcher searching for the real port no longer matches this
        // record. This has to happen while the view is still mapped.
        put32(r + PERF_PORT, 0);
        put32(r + PERF_COUNT, 0);
    }
    // The record's mutex was never waited on: it is only closed, which frees the record.
    close(&c.record_mutex);
    unmap(&c.view);
    unmap(&c.port_view);
    close(&c.section);
    close(&c.mutex);
    close(&c.port_section);
    close(&c.port_mutex);
    c = listener_counters{};
}

int chkperf() {
    // gtslot and majmxconnect do not look at this switch themselves.
    Launcher.on = counters_switch();
    return 0;
}

int opshtvl(bool* taken) {
    const winapi_ops& w = api();
    launcher_counters& c = Launcher;
    *taken = false;
    // Opens and never creates: without a running listener there is no section and the call fails.
    c.section = w.OpenFileMappingA(WIN_FILE_MAP_ALL_ACCESS, 0, PERF_SECTION);
    if (c.section == nullptr) return last_windows_error("opshtvl");
    c.mutex = w.OpenMutexA(WIN_SYNCHRONIZE, 0, PERF_MUTEX);
    // On success the mutex stays held, and *taken tells the caller to release it. If it cannot be
    // opened, the work goes on without it.
    if (c.mutex != nullptr) *taken = take(c.mutex);
    c.view = static_cast<unsigned char*>(
        w.MapViewOfFile(c.section, WIN_FILE_MAP_WRITE, 0, 0, PERF_SECTION_SIZE));
    if (c.view == nullptr) {
        const int st = last_windows_error("opshtvl");
        give(c.mutex, *taken);
        *taken = false;
        return st;
    }
    return 0;
}

int gtslot(int port) {
    const winapi_ops& w = api();
    launcher_counters& c = Launcher;
    bool taken = false;
    if (c.view == nullptr) {
        const int st = opshtvl(&taken);
        if (st != 0) return st;
    }
    c.record = -1;
    for (int i = 0; i < PERF_SLOTS; ++i) {
        if (u32_at(perf_record(c.view, i) + PERF_PORT) != static_cast<uint32_t>(port)) continue;
        // A matching port is not enough, since a listener that died leaves its port in the record.
        // The mutex shows that the owner is still there.
        if (win_handle m = w.OpenMutexA(WIN_SYNCHRONIZE, 0, record_mutex_name(i).c_str())) {
            w.CloseHandle(m);
            c.record = i;
            break;
        }
    }
    give(c.mutex, taken);
    // Finding no record is not an error here: c.record stays -1 and majmxconnect then answers 26.
    return 0;
}

int majmxconnect() {
    launcher_counters& c = Launcher;
    if (c.view == nullptr || c.record < 0) return err_tvl(26, "majmxconnect");
    // Under the global mutex, so that concurrent launchers do not lose a count.
    const bool held = take(c.mutex);
    unsigned char* count = perf_record(c.view, c.record) + PERF_FAILED;
    // A read followed by a write, which is why the mutex is taken. The count wraps to 0 after
    // 4294967295.
    put32(count, u32_at(count) + 1);
    give(c.mutex, held);
    return 0;
}

void launcher_detach() {
    launcher_counters& c = Launcher;
    unmap(&c.view);
    close(&c.section);
    close(&c.mutex);
    // Resets the switch set by chkperf as well. With the view null again, the next gtslot opens
    // the section anew.
    c = launcher_counters{};
}

}  // namespace tvl::win
