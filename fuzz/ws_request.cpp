// A web-service request as its caller sends it, read by the engine's side: the request head (the
// first message of the input), then the argument descriptor block, the further messages of
// protocol 68 and the argument data, each a u32 length and its bytes. The first byte of the
// input is the protocol version.
#include "comm/wsmsg.h"
#include "foundation/memgroup.h"
#include "support.h"

namespace {

constexpr int ID = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tvlfuzz::memory_channel channel(ID);
    if (size < 1) return 0;
    tvlfuzz::next_input();
    channel.load(data + 1, size - 1, data[0]);
    tvgMemoryGroup group;
    if (group.get(tvg::COMMUNICATIONS, "fuzz web service") != 0) return 0;

    unsigned char* head = nullptr;
    const int n = recv_ZQ_protocol_msg(ID, group.group(), &head);
    if (n < 0) return 0;
    s_aws aws{};
    ws_messages messages;
    wsread(ID, group.group(), &aws, head, n, &messages);
    return 0;
}
