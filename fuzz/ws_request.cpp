// A web-service request as its caller sends it, read by the engine's side: the request head, the
// argument descriptor block and the further messages, each a u32 length and its bytes. The first
// byte of the input is the protocol version.
#include <vector>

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

    unsigned char* message = nullptr;
    int n = recv_ZQ_protocol_msg(ID, group.group(), &message);
    if (n <= 0) return 0;
    char name[WS_NAME_SIZE];
    uint32_t flags = 0;
    if (ws_read_head(message, n, data[0], name, &flags) < 0) return 0;

    n = recv_ZQ_protocol_msg(ID, group.group(), &message);
    if (n < 2) return 0;
    const int words = (message[0] << 8) | message[1];
    const int count = ws_descriptor_count(data[0], words);
    std::vector<s_arg_def> descriptors(static_cast<size_t>(count));
    if (deserialize_arg_descr(ID, count, message, n, descriptors.data()) < 0) return 0;
    while (recv_ZQ_protocol_msg(ID, group.group(), &message) > 0) {
    }
    return 0;
}
