/*
 * Sends one request body to the connected table servers, walking the channel ids upward and
 * skipping those whose service maps to no table type. Each walk differs only in which channels it
 * skips and which body it picks; the sending goes through ask, which stamps the server's type into
 * the body and, unless told not to wait, reads the status with gt_fst. The bodies are therefore
 * changed in place and must be writable.
 */
#include "tables/serall.h"

#include "comm/channel.h"
#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "tables/tabtypes.h"

namespace {

// The table type of a live channel, 0 when it is not a table server.
int channel_table_type(int id) {
    const s_com* c = Com[id];
    if (c == nullptr) return 0;
    return table_type_of_service(c->com_abv.b[0]);
}

// One request and, unless no_wait, its status.
int ask(int id, int type, unsigned char* body, int length, int no_wait) {
    body[0] = static_cast<unsigned char>(type);
    const int rc = snd_rq(id, 0, body, length);
    if (rc < 0) return rc;
    return no_wait != 0 ? 0 : gt_fst(id, type);
}

}  // namespace

int table_type_of_service(int service) {
    // Answered before the search, so a table type without a service (0) can't match an empty
    // service byte.
    if (service == 0) return 0;
    for (int type = 1; type <= 6; ++type)
        if (service_of_table_type(type) == service) return type;
    return 0;
}

int gt_fst(int channel, int type) {
    unsigned char status = 0;
    int rc = rc_ack(channel, &status);
    if (rc < 0) return err_tvl(static_cast<int16_t>(-rc), "%s:%d.%s", "src/serall", __LINE__, "gt_fst");
    if (status < 0x80) return status;
    // A status byte from 0x80 up is minus the error code in eight bits: 0xE6 (230) gives 256 - 230
    // = 26.
    const int code = 256 - status;
    char text[ACK_TEXT_SIZE] = {};
    const unsigned char request[2] = {static_cast<unsigned char>(type), 10};
    // Request 10 fetches the error's text. If any step of it fails, text stays empty and the first
    // error is still reported with its code.
    if (snd_rq(channel, 0, request, sizeof request) >= 0 && rc_ack(channel, &status) >= 0 &&
        status < 0x80)
        rs_ack(channel, text);
    tvl::log::trace(tvl::log::GENERAL, "Service '%s' failed with error %i (%s)",
                    debugServiceType(service_of_table_type(type)), code, text);
    return err_tvl(static_cast<int16_t>(code), "%s", text);
}

int serall(unsigned char* body, int length, int no_wait) {
    return serall_reached(body, length, no_wait, nullptr);
}

int serall_reached(unsigned char* body, int length, int no_wait, std::vector<int>* reached) {
    // The length test keeps a one-byte body from being read past its end.
    const bool transaction = length > 1 && body[1] >= 3 && body[1] <= 5;
    int last = 0;
    for (int id = 1; id <= COM_IDS; ++id) {
        const int type = channel_table_type(id);
        if (type == 0 || (transaction && get_isinit(id) == 0)) continue;
        last = ask(id, type, body, length, no_wait);
        // Servers further up the ids never get the request, while those before have already
        // handled it; reached tells which.
        if (last < 0) return last;
        if (reached != nullptr) reached->push_back(id);
    }
    return last;
}

int serone(int id, unsigned char* body, int length) {
    const int type = channel_table_type(id);
    return type == 0 ? 0 : ask(id, type, body, length, 0);
}

int serall_trad(unsigned char* body, int length, unsigned char* older, int older_length,
                int no_wait) {
    for (int id = 1; id <= COM_IDS; ++id) {
        const int type = channel_table_type(id);
        if (type == 0) continue;
        // A version still at 0 also counts as old here.
        const bool old = getProtocolVersion(id) <= 11;
        const int rc = ask(id, type, old ? older : body, old ? older_length : length, no_wait);
        if (rc < 0) return rc;
    }
    return 0;
}

int version_serall(unsigned char* body, int length, int minimum, int no_wait) {
    for (int id = 1; id <= COM_IDS; ++id) {
        const int type = channel_table_type(id);
        if (type == 0 || getProtocolVersion(id) < minimum) continue;
        const int rc = ask(id, type, body, length, no_wait);
        if (rc < 0) return rc;
    }
    return 0;
}
