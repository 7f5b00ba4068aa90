/*
 * Independent text helpers that keep no state between calls; the client text and the option text
 * are cut to fixed lengths without telling the caller.
 */
#include "server/listen.h"

#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/strings.h"

std::string client_information(const std::string& host, int port, int service_port) {
    const std::string tail =
        ",port=" + std::to_string(port) + ",srv=" + std::to_string(service_port) + ")";
    const std::string head = "(client=";
    std::string name = host.empty() ? "?" : host;
    // Only the host gives way: port 40000 and service port 5000 make a 21-character tail, leaving
    // 127 - 8 - 21 = 98 characters for it.
    const size_t room = LISTEN_ARG_MAX - head.size() - tail.size();
    if (name.size() > room) name.resize(room);
    return head + name + tail;
}

fsrv_option parse_fsrv_option(const char* option) {
    fsrv_option out;
    const char* text = option != nullptr ? option : "";
    // "7:abc" gives descriptor 7 and text "abc"; ":abc" and "a:b" stay whole as text.
    if (const char* colon = strchr(text, ':'); colon != nullptr && colon != text) {
        bool digits = true;
        for (const char* p = text; p < colon; ++p)
            digits = digits && isdigit(static_cast<unsigned char>(*p));
        // Only a descriptor number before the colon names a descriptor; anything else is text.
        if (digits) {
            out.descriptor = atoi(text);
            text = colon + 1;
        }
    }
    out.text.assign(text, strnlen(text, 255));
    return out;
}

std::string time_stamp() {
    timeval now{};
    gettimeofday(&now, nullptr);
    const time_t seconds = now.tv_sec;
    char date[32] = "";
    tm local{};
    localtime_r(&seconds, &local);
    asctime_r(&local, date);  // "Www Mmm dd hh:mm:ss yyyy\n"
    char out[64];
    // In asctime_r's layout the year starts at offset 20, after 19 characters and a space.
    snprintf(out, sizeof out, " %.19s.%hu %s", date,
             static_cast<unsigned short>(now.tv_usec / 1000), date + 20);
    return out;
}
