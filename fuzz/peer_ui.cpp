// The handlers that answer a remote engine's UI requests without a user, over one stream from
// the peer: data blocks and the protocol-version block, property segments and extend counts.
// Each step reads a selector byte off the stream, then runs the handler it names, until the
// stream is used up. The first byte is the protocol version.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "answer_channel.h"
#include "comm/automaton.h"
#include "comm/request.h"
#include "support.h"
#include "tables/seqio.h"
#include "ui/peerui.h"

namespace {

constexpr int ID = 1;

void step(int selector) {
    switch (selector % 5) {
        case 0: optvllistenslf2(0, 0); break;
        case 1: optvllistenslf(0, 0); break;
        case 2: dumslf(0, 0); break;
        case 3: swallow_prop2(0, 0, 0, 0, 0, 0, ID); break;
        default: swallow_extend(0, 0); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    tvlfuzz::load_peer_input(data + 1, size - 1, data[0], "peer_ui.out", ID);
    unsigned char selector = 0;
    while (rl_ack(ID, &selector, 1) == 0) step(selector);
    return 0;
}
