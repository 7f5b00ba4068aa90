#include "win/launch.h"

#include <cstdio>
#include <string>

#include "foundation/log.h"
#include "win/desktop.h"

namespace tvl::win {

namespace {

constexpr int FIELDS = 7;

// Sets a socket option, again while the call is interrupted.
void set_option(win_socket socket, int level, int name, const void* value, int length) {
    const winapi_ops& w = api();
    for (int i = 0; i < SOCKET_OPTION_TRIES; ++i)
        if (w.setsockopt(socket, level, name, value, length) == 0 ||
            w.WSAGetLastError() != WIN_WSAEINTR)
            return;
}

std::string field(const char* text) {
    std::string f = text != nullptr ? text : "";
    if (f.size() > LAUNCH_FIELD_MAX) f.resize(LAUNCH_FIELD_MAX);
    return f;
}

// A field as one argument of a Windows command line: a field with a blank, a tab or a quote
// (or none at all) goes in quotes, with each quote escaped and the backslashes before a quote
// or the closing quote doubled; any other field stays as it is. The host name in the client
// information comes from the network and must not become further arguments.
std::string argument(const std::string& f) {
    if (!f.empty() && f.find_first_of(" \t\"") == std::string::npos) return f;
    std::string out = "\"";
    size_t backslashes = 0;
    for (const char c : f) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

}  // namespace

void lnchsrv(win_socket listening, win_socket accepted, const char* service,
             const char* client_information) {
    using tvl::log::GENERAL;
    const winapi_ops& w = api();
    const int on = 1;
    set_option(accepted, WIN_IPPROTO_TCP, WIN_TCP_NODELAY, &on, sizeof on);
    const uint16_t linger[2] = {1, LINGER_SECONDS};  // on, seconds
    set_option(accepted, WIN_SOL_SOCKET, WIN_SO_LINGER, linger, sizeof linger);

    char number[3][32];
    snprintf(number[0], sizeof number[0], "%lld", static_cast<long long>(accepted));
    snprintf(number[1], sizeof number[1], "%lld", static_cast<long long>(accepted));
    snprintf(number[2], sizeof number[2], "%lld", static_cast<long long>(listening));
    const std::string fields[FIELDS] = {"b",
                                        number[0],
                                        number[1],
                                        number[2],
                                        field(client_information),
                                        field(service),
                                        field(listener_desktop())};
    for (int i = 0; i < FIELDS - 1; ++i)
        tvl::log::trace(GENERAL, "arg[%d]=%s", i, fields[i].c_str());

    tvl::log::trace(GENERAL, "Prepare tvllaunch");
    std::string line = "tvllaunch";
    for (const std::string& f : fields) line += " " + argument(f);
    if (line.size() > LAUNCH_LINE_MAX) line.resize(LAUNCH_LINE_MAX);
    tvl::log::trace(GENERAL, "Command line : %s", line.c_str());

    tvl::log::trace(GENERAL, "Starting...");
    process_information started{};
    start_information start;
    start.desktop = listener_desktop();
    if (w.CreateProcessA(nullptr, line.data(), 1, WIN_NORMAL_PRIORITY_CLASS | WIN_CREATE_NEW_CONSOLE,
                         &start, &started) != 0) {
        w.CloseHandle(started.process);
        w.CloseHandle(started.thread);
        tvl::log::trace(GENERAL, "ok (%d)", static_cast<int>(started.process_id));
    } else {
        tvl::log::trace(GENERAL, "Windows System Error %d", static_cast<int>(w.GetLastError()));
    }
    w.closesocket(accepted);
}

void vershow(const char* version) {
    printf("%s\r\n", version);
    fflush(stdout);
}

}  // namespace tvl::win
