// The handlers that answer a remote engine's UI requests without a user, over one stream from
// the peer: data blocks and the protocol-version block, property segments and extend counts.
// Each step reads a selector byte off the stream, then runs the handler it names, until the
// stream is used up. The first byte is the protocol version.
#include <cstdio>
#include <cstdlib>
#include <string>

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

// The handlers answer on a sequential channel bound to the connection id: a file of the root,
// opened afresh (emptied) for each input.
void bind_answer_channel() {
    static const std::string path = tvlfuzz::root() + "/out/peer_ui.out";
    reset_cid("PEER");
    cl_ioa("PEER");
    if (op_iof(path.c_str(), 0, "PEER", 0, 2, 0) < 0 || set_cid("PEER", ID) < 0) {
        std::fprintf(stderr, "peer_ui: cannot open the answer channel on %s\n", path.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    static const int channels = ini_io();
    if (channels < 0) std::abort();
    static tvlfuzz::memory_channel channel(ID);
    if (size < 1) return 0;
    tvlfuzz::next_input();
    channel.load(data + 1, size - 1, data[0]);
    Iak = ID;
    bind_answer_channel();
    unsigned char selector = 0;
    while (rl_ack(ID, &selector, 1) == 0) step(selector);
    return 0;
}
