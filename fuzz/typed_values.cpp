// The body readers the request decoders use, over a request body from a peer: typed value
// records (each value loaded is written back as an acknowledgement, as a server answers with
// it), string parameters in 8- and 16-bit form, integers and raw fields. Each step reads a
// selector byte off the body, then the reader it names, until the body is used up.
#include <iterator>

#include "comm/automaton.h"
#include "comm/request.h"
#include "support.h"
#include "values/result.h"

namespace {

constexpr int ID = 2;

void read_step(int selector) {
    switch (selector % 7) {
        case 0: {
            tvl::result value{};
            auto* v = reinterpret_cast<res_u*>(&value);
            if (nxtval(v) == 0 && v->type != 0) wv_ack(ID, v);
            value.releaseGroup();
            break;
        }
        case 1: {
            char text[256];
            nxtstr(text);
            break;
        }
        case 2: {
            char16_t units[64];
            nxtstu(units, static_cast<int>(std::size(units)));
            break;
        }
        case 3: {
            char16_t unit[1];
            nafstu(&Prq, Frq, unit, 1);
            break;
        }
        case 4: nxtint(); break;
        case 5: nxtlng(); break;
        default: {
            unsigned char field[32];
            nxtbuf(field, nxtcar() % sizeof field);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tvlfuzz::memory_channel channel(ID);
    tvlfuzz::next_input();
    channel.load(nullptr, 0, 8);
    Prq = data;
    Frq = data + size;
    Iak = ID;
    while (Prq < Frq) read_step(nxtcar());
    return 0;
}
