/*
 * Asks the table servers to open or close their SQL logs, under a name built from the engine user
 * and Logdir. The log_open_ functions do nothing unless timing is traced; otherwise they build the
 * name and address either one channel or every server. Requests to every server are built by
 * log_request, and opening prepares two bodies so that serall_trad can serve older and newer
 * servers in one call.
 */
#include "tables/qorlog.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <algorithm>
#include <vector>

#include "comm/channel.h"
#include "comm/request.h"
#include "foundation/encodings.h"
#include "foundation/log.h"
#include "server/fsq.h"
#include "tables/serall.h"
#include "tables/srvreq.h"
#include "tables/tabtypes.h"

char Logdir[256] = "";

namespace {

constexpr int NAME_MAX_CHARS = 255;
constexpr int OLDER_SERVERS = 11;  // servers of this version or lower log into "!tmp"
constexpr const char* OLDER_NAME = "!tmp";

// The body of request 14 with the name (the type byte filled per server).
std::vector<unsigned char> log_request(const char* name) {
    // Sized for the longest name: 2 header bytes, 4 more, 2 per character and 1 spare, 517 in all.
    // It is then cut to what reqstr reports having written.
    std::vector<unsigned char> body(2 + 4 + 2 * NAME_MAX_CHARS + 1);
    body[1] = 14;
    const int n = reqstr(reinterpret_cast<char*>(body.data()) + 2, static_cast<int>(body.size()) - 2, name);
    body.resize(static_cast<size_t>(2 + n));
    return body;
}

bool timing() { return tvl::log::enabled(tvl::log::TIMING); }

}  // namespace

void qor_log_name(char* name) {
    char user[NAME_MAX_CHARS + 1];
    stutoptr(user, Vtvlusr, sizeof user);
    std::string text = user[0] == 0 ? std::string(Logdir) : std::string(user) + "#" + Logdir;
    // Cut to 255 so that the text and its final zero fit the 256-byte buffers the callers pass; a
    // longer name would overrun them.
    text.resize(std::min<size_t>(text.size(), NAME_MAX_CHARS));
    std::memcpy(name, text.c_str(), text.size() + 1);
}

int log_open_qor(int channel, int type) {
    tvl::log::trace(tvl::log::GENERAL, "log_open_qor(%i,%s)", channel,
                    debugServiceType(service_of_table_type(type)));
    if (!timing()) return 0;
    char name[NAME_MAX_CHARS + 1];
    qor_log_name(name);
    // The result of the request is not looked at, so a log that fails to open does not stop the
    // caller.
    open_fil_log(channel, type, getProtocolVersion(channel) <= OLDER_SERVERS ? OLDER_NAME : name);
    return 0;
}

int log_open_ex(int channel, int type) {
    if (!timing()) return 0;
    char name[NAME_MAX_CHARS + 1];
    qor_log_name(name);
    if (channel > 0)
        open_fil_log(channel, type, name);
    else
        open_fil_log_all(OLDER_NAME, name);
    return 0;
}

int log_open_qor_all() {
    if (!timing()) return 0;
    char name[NAME_MAX_CHARS + 1];
    qor_log_name(name);
    open_fil_log_all(OLDER_NAME, name);
    return 0;
}

int set_qor_logdir(const char* text) {
    snprintf(Logdir, sizeof Logdir, "%s", text != nullptr ? text : "");
    return 0;
}

int open_fil_log_all(const char* older, const char* newer) {
    std::vector<unsigned char> old_body = log_request(older);
    std::vector<unsigned char> new_body = log_request(newer);
    return serall_trad(new_body.data(), static_cast<int>(new_body.size()), old_body.data(),
                       static_cast<int>(old_body.size()), 1);
}

// Unlike the opening functions this does not test timing(), so the request goes out even when the
// trace has been switched off meanwhile.
int close_fil_log() {
    std::vector<unsigned char> body = log_request("");
    return serall(body.data(), static_cast<int>(body.size()), 1);
}
