// The client's readers of a table server's replies: the status reply with its error text, and the
// version reply. Each step reads a selector byte off the stream, then the reader it names, until
// the stream is used up; the requests they send go to an output nobody reads. The first byte is
// the protocol version. Property: the status read is 0 to 127 or an error, and a version read is
// never above 20.
#include <cstdlib>

#include "comm/request.h"
#include "foundation/errors.h"
#include "support.h"
#include "tables/serall.h"
#include "tables/srvstart.h"

namespace {

constexpr int ID = 1;

void read_step(int selector) {
    const int type = 1 + (selector >> 1) % 6;
    if ((selector & 1) == 0) {
        const int st = gt_fst(ID, type);
        if (st > 127) abort();
    } else {
        int version = -1;
        if (serverGetVersion(ID, type, &version) == 0 && (version < 0 || version > 20)) abort();
    }
    raz_err();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tvlfuzz::memory_channel channel(ID);
    if (size < 1) return 0;
    tvlfuzz::next_input();
    channel.load(data + 1, size - 1, data[0]);
    unsigned char selector = 0;
    while (rl_req(ID, &selector, 1) == 0) read_step(selector);
    return 0;
}
