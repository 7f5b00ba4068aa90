/*
 * Runs the listener main under the Windows service dispatcher and keeps the status reported for
 * it. run_service stores the program's arguments and enters the dispatcher, which calls
 * ServiceMain through TABLE. ServiceMain registers ServiceHandler, reports running, prepares
 * sockets and calls the installed listener. Both callbacks share Status, Status_handle and
 * Service_name, and set_listener_main must come before run_service.
 */
#include "win/service.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "win/counters.h"
#include "win/desktop.h"
#include "win/eventlog.h"
#include "win/failures.h"

namespace tvl::win {

namespace {

constexpr uint16_t SOCKETS_VERSION = 0x0101;  // 1.1

const service_entry TABLE[] = {{"Tovrel", ServiceMain}, {nullptr, nullptr}};

listener_main_fn Listener_main = nullptr;
int Program_argc = 0;
char** Program_argv = nullptr;
char Service_name[SERVICE_NAME_SIZE] = "";
service_status Status{};
win_handle Status_handle = nullptr;

bool report(win_dword state, win_dword exit_code, win_dword check_point, win_dword wait_hint) {
    // Status is replaced before the call, so reported_status() shows this attempt even when
    // Windows refuses it.
    Status = {WIN_SERVICE_WIN32_OWN_PROCESS, state, WIN_SERVICE_ACCEPT_STOP, exit_code, 0,
              check_point, wait_hint};
    return api().SetServiceStatus(Status_handle, &Status) != 0;
}

}  // namespace

void set_listener_main(listener_main_fn main) { Listener_main = main; }

const service_entry* service_table() { return TABLE; }

int run_service(int argc, char** argv) {
    // Stored before dispatching, because ServiceMain receives only the service's start arguments
    // and may need these.
    Program_argc = argc;
    Program_argv = argv;
    // A dispatcher that cannot start (the program was not started as a service) ran nothing.
    if (api().StartServiceCtrlDispatcherA(TABLE) == 0)
        return last_windows_error("StartServiceCtrlDispatcherA");
    return 0;
}

const char* service_name() { return Service_name; }

const service_status& reported_status() { return Status; }

void ServiceMain(win_dword argc, char** argv) {
    const winapi_ops& w = api();
    const char* name = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "";
    Status_handle = w.RegisterServiceCtrlHandlerA(name, ServiceHandler);
    if (Status_handle == nullptr || !report(WIN_SERVICE_RUNNING, 0, 1, SERVICE_WAIT_HINT_MS)) return;

    // Without start parameters the service takes the program's own command line.
    int count = static_cast<int>(argc);
    char** arguments = argv;
    // argv[0] is the service name, so a count of 1 means no start parameters; with 2 or more the
    // stored program arguments are ignored.
    if (argc < 2) {
        count = Program_argc;
        arguments = Program_argv;
    }
    if (const int st = w.WSAStartup(SOCKETS_VERSION); st != 0) exit(st);
    // Set on no particular socket, the option governs sockets opened later, so it must precede the
    // listener main.
    const int open_type = WIN_SO_SYNCHRONOUS_NONALERT;
    if (const int st = w.setsockopt(WIN_INVALID_SOCKET, WIN_SOL_SOCKET, WIN_SO_OPENTYPE, &open_type,
                                    sizeof open_type);
        st != 0)
        exit(st);

    snprintf(Service_name, sizeof Service_name, "%s", name);
    // With no listener installed, -26 takes the failure path below.
    const int st = Listener_main != nullptr ? Listener_main(count, arguments, Service_name) : -26;
    if (st == 0) return;
    close_listener_desktop();
    report(WIN_SERVICE_STOPPED, static_cast<win_dword>(st), 0, 0);
}

void ServiceHandler(win_dword control) {
    if (control != WIN_SERVICE_CONTROL_STOP) {
        report(WIN_SERVICE_RUNNING, 0, 0, 0);
        return;
    }
    report(WIN_SERVICE_STOPPED, 0, 1, SERVICE_WAIT_HINT_MS);
    close_listener_desktop();
    // The stop event is written before evlclose gives up its source.
    if (event_source() != nullptr) {
        const char* strings[] = {Service_name};
        evlreport(EVENT_INFORMATION, EVENT_STOPPED, 1, strings);
        evlclose();
    }
    shdetach();
}

}  // namespace tvl::win
