/*
 * Writes events to the Windows event log under one source kept for the whole process. evlopen
 * reads the level, registers the source and, given a language, starts the catalogue from which
 * evlreport takes the first string of each event. evlclose and a failed catalogue start both end
 * in deregister, which clears Source, so that later reports do nothing until evlopen succeeds
 * again.
 */
#include "win/eventlog.h"

#include <vector>

#include "foundation/catalogue.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "win/bytes.h"
#include "win/environment.h"

namespace tvl::win {

namespace {

constexpr const char* LEVEL_KEY = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";
constexpr const char* OPEN_TEXT = "An Tovrel application open the Event Log";
constexpr const char* CLOSE_TEXT = "An Tovrel application close the Event Log";
constexpr uint32_t MEMORY_LIMIT_KIB = 8192;
constexpr int FILE_SLOTS = 4;
constexpr int MAX_STRINGS = 8;

win_handle Source = nullptr;
int Level = 0;
bool Level_read = false;

void read_level() {
    const winapi_ops& w = api();
    // Set before the registry is touched, so a failed read is not tried again.
    Level_read = true;
    Level = 1;  // without the key or the value
    win_handle key = nullptr;
    if (w.RegOpenKeyExA(WIN_HKEY_LOCAL_MACHINE, LEVEL_KEY, 0, WIN_KEY_READ, &key) != 0) return;
    unsigned char data[4] = {};
    win_dword type = 0;
    win_dword size = sizeof data;
    // A value of another type or size is ignored, and the level stays 1.
    if (w.RegQueryValueExA(key, "EventLogLevel", &type, data, &size) == 0 &&
        type == WIN_REG_DWORD && size == sizeof data)
        Level = static_cast<int>(u32_at(data));
    w.RegCloseKey(key);
}

// The opening and closing texts stand alone, without a catalogue text.
void report_alone(const char* text) {
    const char* strings[] = {text};
    api().ReportEventA(Source, WIN_EVENTLOG_INFORMATION_TYPE, 0, EVENT_OPEN_CLOSE, nullptr, 1, 0,
                       strings, nullptr);
}

void deregister() {
    // The closing text needs the source, so it is sent before the source is deregistered.
    if (Level > 1) report_alone(CLOSE_TEXT);
    api().DeregisterEventSource(Source);
    Source = nullptr;
}

}  // namespace

int event_level() { return Level; }

win_handle event_source() { return Source; }

win_handle evlopen(const char* source, const char* language) {
    if (!Level_read) read_level();
    // A second call keeps the source already registered, and its source name is not used.
    if (Source == nullptr) {
        Source = api().RegisterEventSourceA(nullptr, source);
        if (Source == nullptr) return nullptr;
        if (Level > 1) report_alone(OPEN_TEXT);
    }
    if (language == nullptr) return Source;
    // The steps run in this order and stop at the first that fails. The source is then given up,
    // even if an earlier call registered it.
    if (ini_malloc(MEMORY_LIMIT_KIB) == 0 && ini_nul() == 0 && ini_tvf(FILE_SLOTS) == 0 &&
        ini_mess(language) == 0)
        return Source;
    deregister();
    return nullptr;
}

void evlreport(int kind, win_dword id, int count, const char* const* strings) {
    uint16_t type;
    switch (kind) {
        case EVENT_WARNING: type = WIN_EVENTLOG_WARNING_TYPE; break;
        case EVENT_INFORMATION: type = WIN_EVENTLOG_INFORMATION_TYPE; break;
        case EVENT_ERROR: type = WIN_EVENTLOG_ERROR_TYPE; break;
        default: return;
    }
    // At most 8 strings from the caller, so 9 with the catalogue text in front.
    if (Level < 1 || Source == nullptr || count < 0 || count > MAX_STRINGS) return;
    for (int i = 0; i < count; ++i)
        if (strings[i] == nullptr) return;
    // Id 0x40000010 gives number 16; the high bits, which hold the severity, play no part in the
    // lookup.
    const char* text = message(0, EVENT_CHAPTER, static_cast<int>(id & 0xFFFF));
    if (text == nullptr || text[0] == '\0') return;
    std::vector<const char*> all{text};
    all.insert(all.end(), strings, strings + count);
    api().ReportEventA(Source, type, 0, id, nullptr, static_cast<uint16_t>(all.size()), 0,
                       all.data(), nullptr);
}

void evlclose() {
    if (Source != nullptr) deregister();
}

}  // namespace tvl::win
