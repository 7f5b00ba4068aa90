// Pieces of the listener daemon shared with its tests and tools: the client information text
// handed to the launcher, the "-o" option text and the time stamps of the listener's trace.
#pragma once

#include <string>

// Longest argument the listener hands the launcher (the argument areas hold 128 bytes).
inline constexpr int LISTEN_ARG_MAX = 127;

// The client information text "(client=<host>,port=<port>,srv=<service port>)", at most
// LISTEN_ARG_MAX characters: a longer host is shortened so that the text keeps its form. An empty
// host reads "?".
std::string client_information(const std::string& host, int port, int service_port);

// The "-o" option: "fd:text" names a descriptor to close before the colon, a text alone names
// none. `descriptor` is -1 when no descriptor is named; `text` is the file server's argument, at
// most 255 characters.
struct fsrv_option {
    int descriptor = -1;
    std::string text;
};
fsrv_option parse_fsrv_option(const char* option);

// " %.19s.%hu %s": the first 19 characters of the local date and time text, the milliseconds, and
// the year with its line end.
std::string time_stamp();
