/*
 * Puts the calling thread on a desktop named after the listener's port and keeps its handle and
 * full name for the rest of the process. opdesk opens or creates the desktop, switches the thread
 * to it and settles the window station's rights; only then does it fill Desktop and
 * Listener_desktop, which close_listener_desktop clears together. deskinfo asks the system for the
 * current names and does not use that state.
 */
#include "win/desktop.h"

#include <cstdio>
#include <string>
#include <vector>

#include "comm/service_port.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "win/failures.h"
#include "win/security.h"

namespace tvl::win {

namespace {

constexpr win_dword NAME_MAX_BYTES = 1024;  // longest object name taken

char Listener_desktop[LISTENER_DESKTOP_SIZE];
win_handle Desktop = nullptr;

// The name of a window station or desktop, sized by a first call that must ask for room.
bool object_name(win_handle object, std::string* name) {
    const winapi_ops& w = api();
    win_dword needed = 0;
    // Without a buffer the call has to fail for lack of room; success or another error means no
    // usable size came back.
    if (w.GetUserObjectInformationA(object, WIN_UOI_NAME, nullptr, 0, &needed) != 0 ||
        w.GetLastError() != WIN_ERROR_INSUFFICIENT_BUFFER || needed == 0 || needed > NAME_MAX_BYTES)
        return false;
    // The extra byte, set to zero below, ends the text even if the call left it unterminated.
    std::vector<char> buffer(needed + 1);
    if (w.GetUserObjectInformationA(object, WIN_UOI_NAME, buffer.data(), needed, &needed) == 0)
        return false;
    buffer.back() = '\0';
    *name = buffer.data();
    return true;
}

}  // namespace

const char* listener_desktop() { return Listener_desktop; }

int opdesk() {
    const winapi_ops& w = api();
    // Emptied first, so that after a failure below listener_desktop gives an empty text, while the
    // handle of an earlier success stays in Desktop.
    Listener_desktop[0] = '\0';
    const win_handle station = w.GetProcessWindowStation();
    if (station == nullptr) return last_windows_error("opdesk");
    std::string station_name;
    if (!object_name(station, &station_name)) return err_tvl(26, "opdesk");
    const int port = getasr();
    if (port < 0) return port;
    char name[32];
    snprintf(name, sizeof name, "desk%d", port);

    win_handle desktop = w.OpenDesktopA(name, 0, 1, DESKTOP_OPEN_ACCESS);
    if (desktop == nullptr) {
        // Only a desktop that does not exist is created; another refusal, such as denied access,
        // is returned.
        if (w.GetLastError() != WIN_ERROR_FILE_NOT_FOUND) return last_windows_error("opdesk");
        desktop = w.CreateDesktopA(name, nullptr, nullptr, WIN_DF_ALLOWOTHERACCOUNTHOOK,
                                   DESKTOP_OPEN_ACCESS, nullptr);
        if (desktop == nullptr) return last_windows_error("opdesk");
        // Rights are set only on a desktop created here; one that was already there is used as it
        // is.
        if (const int st = setsecurity(desktop, DESKTOP_EVERYONE_RIGHTS); st != 0) {
            w.CloseDesktop(desktop);
            return st;
        }
    }
    if (w.SetThreadDesktop(desktop) == 0) {
        // The error is taken before CloseDesktop, which may overwrite the thread's last error
        // number.
        const int st = last_windows_error("SetThreadDesktop");
        w.CloseDesktop(desktop);
        return st;
    }
    int granted = 0;
    int st = chkwinsta(&granted);
    if (st == 0 && granted == 0) st = setsecurity(station, WINSTA_EVERYONE_RIGHTS);
    if (st != 0) {
        w.CloseDesktop(desktop);
        return st;
    }
    // The earlier desktop is closed only once the thread has left it, since Windows refuses to
    // close a desktop a thread is using. The call also empties the name, so it must come before
    // the new one is written.
    close_listener_desktop();
    Desktop = desktop;
    // On station WinSta0 with port 5000 this gives "WinSta0\desk5000"; a longer text is cut at 127
    // characters.
    snprintf(Listener_desktop, sizeof Listener_desktop, "%s\\%s", station_name.c_str(), name);
    return 0;
}

void close_listener_desktop() {
    if (Desktop != nullptr) api().CloseDesktop(Desktop);
    Desktop = nullptr;
    Listener_desktop[0] = '\0';
}

void deskinfo() {
    if (!tvl::log::enabled(tvl::log::GENERAL)) return;
    const winapi_ops& w = api();
    std::string station;
    std::string desktop;
    object_name(w.GetProcessWindowStation(), &station);
    if (!object_name(w.GetThreadDesktop(w.GetCurrentThreadId()), &desktop)) {
        tvl::log::trace(tvl::log::GENERAL, "Error %d retrieving desktop",
                        static_cast<int>(w.GetLastError()));
        return;
    }
    tvl::log::trace(tvl::log::GENERAL, "%s run on desktop %s\\%s", "tvllisten", station.c_str(),
                    desktop.c_str());
}

}  // namespace tvl::win
