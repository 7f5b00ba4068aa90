// The client's readers of a table server's replies: the status reply with its error text, the
// version reply and the replies of the session queries (idents, user count, validity). Each step
// reads a selector byte off the stream, then the reader it names, until the stream is used up;
// the requests they send go to an output nobody reads. The first byte is the protocol version.
// Properties: the status read is 0 to 127 or an error, a version read is never above 20, a count
// is never negative unless an error was recorded, validity is 0 or 1, and the idents are texts
// ended inside their areas.
#include <cstdlib>
#include <cstring>

#include "comm/request.h"
#include "foundation/errors.h"
#include "support.h"
#include "tables/serall.h"
#include "tables/srvreq.h"
#include "tables/srvstart.h"

namespace {

constexpr int ID = 1;

void read_step(int selector) {
    const int type = 1 + (selector / 5) % 6;
    switch (selector % 5) {
    case 0: {
        const int st = gt_fst(ID, type);
        if (st > 127) abort();
        break;
    }
    case 1: {
        int version = -1;
        if (serverGetVersion(ID, type, &version) == 0 && (version < 0 || version > 20)) abort();
        break;
    }
    case 2: {
        char i1[ACK_TEXT_SIZE];
        char i2[ACK_TEXT_SIZE];
        char i3[ACK_TEXT_SIZE];
        db_get_ident(ID, type, i1, i2, i3, "ROOT");
        if (memchr(i1, 0, sizeof i1) == nullptr || memchr(i2, 0, sizeof i2) == nullptr ||
            memchr(i3, 0, sizeof i3) == nullptr)
            abort();
        break;
    }
    case 3: {
        const int n = db_nbruser(ID, type, "a", "b");
        if (n < 0 && Errtvl == 0) abort();
        break;
    }
    default: {
        const int v = db_is_valid(ID, type, 1, "t");
        if (v > 1 || (v < 0 && Errtvl == 0)) abort();
    }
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
