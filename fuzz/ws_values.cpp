// The values of a web-service call as the engine serving it reads them: the input after its first
// byte (the protocol version) holds the request head as a message, then the descriptor block,
// from protocol 68 the class table and the structure block, then the value block, each a u32
// length and its bytes. The argument class is made and filled as for a call, then freed; no label
// runs. Reference records go through the class table, the instance numbers and the structure
// block; no class script can be loaded here, so an instance asked for fails at its class. The
// nesting of instances is back at 0 whatever way the reading ended.
#include "comm/classes.h"
#include "comm/wsmsg.h"
#include "foundation/memgroup.h"
#include "interchange/execws.h"
#include "support.h"

namespace {

constexpr int ID = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tvlfuzz::memory_channel channel(ID);
    if (size < 1) return 0;
    tvlfuzz::next_input();
    channel.load(data + 1, size - 1, data[0]);
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "fuzz ws values");
    if (group == 0) return 0;
    unsigned char* head = nullptr;
    const int n = recv_ZQ_protocol_msg(ID, group, &head);
    if (n < 0) {
        tvg_free(group);
        return 0;
    }
    s_aws aws{};
    ws_messages messages;
    ws_arguments call;
    ws_read_arguments(ID, group, head, n, &aws, &messages, &call);
    if (call.references.depth != 0) __builtin_trap();
    if (call.cls > 0) free_class(call.cls);
    else tvg_free(group);
    return 0;
}
