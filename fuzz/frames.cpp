// The frame layer's readers over one stream from a peer: request frames, raw fields, tokens,
// status words and error texts on the server side; status bytes, texts, buffers, value records
// and archive headers on the client side. Each step reads a selector byte off the stream, then
// the reader it names, until the stream is used up. Channel 1 with the UI trace on, so the
// readers' trace of what they read runs too. The first byte is the protocol version.
#include <cstring>

#include "comm/automaton.h"
#include "comm/request.h"
#include "foundation/memgroup.h"
#include "support.h"
#include "values/result.h"

namespace {

constexpr int ID = 1;

int read_value(bool from_client) {
    tvl::result value{};
    auto* v = reinterpret_cast<res_u*>(&value);
    if (from_client) v->type = TYP_CLBFILE;
    const int st = from_client ? clientReadValue(ID, v) : rv_ack_blob(ID, v);
    value.releaseGroup();
    return st;
}

int read_step(int selector, uint32_t group) {
    static unsigned char body[REQ_BODY_MAX + 1];
    int code = 0;
    int length = 0;
    switch (selector % 12) {
        case 0: return rd_req(ID, &code, &length, body, sizeof body);
        case 1: return rd_req(ID, &code, &length, body, 16);
        case 2: {
            unsigned char* token = nullptr;
            uint32_t n = 0;
            const int st = kr_tok(ID, group, &token, &n);
            if (token != nullptr) tvg_memfree(group, token);
            return st;
        }
        case 3: return kr_sst(ID);
        case 4: {
            char text[KR_ERR_SIZE];
            return kr_err(ID, text);
        }
        case 5: {
            unsigned char status = 0;
            return rc_ack(ID, &status);
        }
        case 6: {
            char text[ACK_TEXT_SIZE];
            return rs_ack(ID, text);
        }
        case 7: return rb_ack(ID, body, 64);
        case 8: return rb_ack(ID, body, 0);
        case 9: return read_value(false);
        case 10: return read_value(true);
        default: {
            ar_header header{};
            return rh_ack(ID, &header);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tvlfuzz::memory_channel channel(ID);
    static const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "fuzz tokens");
    if (size < 1) return 0;
    tvlfuzz::next_input();
    channel.load(data + 1, size - 1, data[0]);
    unsigned char selector = 0;
    while (rl_req(ID, &selector, 1) == 0) read_step(selector, group);
    return 0;
}
