// The engine's reader of UI requests (the real node, transition and decoder tables) over one
// request body, answering on an in-process memory channel whose input holds what the handlers
// read from the peer. Input: a selector byte, a u16 body length, the body, then the peer's bytes.
// The selector's low bits choose the handler table: the no-op table, the peer-relay table, or a
// neutral table whose handlers write nothing; its other bits the protocol version. With the
// neutral table every decoder runs inside a wrapper that counts the writes on the channel while
// it runs: more than one answer from one decoder fails. The body sits in a block of exactly its
// size, so a read past it is caught.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "answer_channel.h"
#include "comm/automaton.h"
#include "comm/channel.h"
#include "comm/request.h"
#include "interp/uiservices.h"
#include "support.h"
#include "ui/peerui.h"
#include "ui/tercom.h"

namespace {

constexpr int ID = 1;

int Writes = 0;
com_write_fn Write = nullptr;

int neutral(int, int) { return 0; }

int counted_write(int descriptor, const char* data, int length) {
    ++Writes;
    return Write(descriptor, data, length);
}

template <afd_dec_fn D>
int counted(int w, int e, afd_fn h) {
    const int before = Writes;
    const int r = D(w, e, h);
    if (Writes - before > 1) {
        std::fprintf(stderr, "event %d: %d answers written\n", e, Writes - before);
        std::abort();
    }
    return r;
}

struct wrapped {
    afd_dec_fn real;
    afd_dec_fn counting;
};
const wrapped WRAPPED[] = {
    {xnvub1, counted<xnvub1>},
    {xndatm, counted<xndatm>},
    {xnvatm, counted<xnvatm>},
    {xtvst1, counted<xtvst1>},
    {xnvsu1, counted<xnvsu1>},
    {xtvst2, counted<xtvst2>},
    {xtvust, counted<xtvust>},
    {xtvus2, counted<xtvus2>},
    {xtvulb, counted<xtvulb>},
    {xtvlbs, counted<xtvlbs>},
    {xtvul1, counted<xtvul1>},
    {xtvu7s, counted<xtvu7s>},
    {xnvls2, counted<xnvls2>},
    {xtvtub, counted<xtvtub>},
    {xtvs1r, counted<xtvs1r>},
    {tsrreb, counted<tsrreb>},
    {tsr_ac, counted<tsr_ac>},
    {tsroos, counted<tsroos>},
    {tsrmsg, counted<tsrmsg>},
    {tsr_of, counted<tsr_of>},
    {tsr_ob, counted<tsr_ob>},
    {tsrotb, counted<tsrotb>},
    {tsroct, counted<tsroct>},
    {tsr_od, counted<tsr_od>},
    {tsr_oc, counted<tsr_oc>},
    {tsroom, counted<tsroom>},
    {tsr_ol, counted<tsr_ol>},
    {xivatm, counted<xivatm>},
    {xivst1, counted<xivst1>},
    {xivub1, counted<xivub1>},
    {xivubi, counted<xivubi>},
    {xivin2, counted<xivin2>},
    {xivst3, counted<xivst3>},
    {xivsct, counted<xivsct>},
    {xivbis2i, counted<xivbis2i>},
    {xivkey, counted<xivkey>},
    {xivuky, counted<xivuky>},
    {xivi2b, counted<xivi2b>},
    {xivrs1, counted<xivrs1>},
    {tsrfld, counted<tsrfld>},
    {tsrola, counted<tsrola>},
    {spgmresult, counted<spgmresult>},
    {xidatm, counted<xidatm>},
    {xidub1, counted<xidub1>},
    {xndul4, counted<xndul4>},
    {ndomsg_read, counted<ndomsg_read>},
    {tsr_oi, counted<tsr_oi>},
    {tsr_cd, counted<tsr_cd>},
    {tsr_eb, counted<tsr_eb>},
    {tsrsrv, counted<tsrsrv>},
};

// The UI node table with every decoder in its counting wrapper.
std::array<s_etn, TERCOM_NODES> counting_nodes() {
    std::array<s_etn, TERCOM_NODES> nodes = Tabnoeud_tercom;
    for (s_etn& n : nodes) {
        if (n.etn_dec == nullptr) continue;
        const wrapped* w = std::find_if(std::begin(WRAPPED), std::end(WRAPPED),
                                        [&](const wrapped& x) { return x.real == n.etn_dec; });
        if (w == std::end(WRAPPED)) {
            std::fprintf(stderr, "a decoder of the UI tables has no counting wrapper\n");
            std::abort();
        }
        n.etn_dec = w->counting;
    }
    return nodes;
}

std::array<afd_fn, TERCOM_NODES> neutral_table() {
    std::array<afd_fn, TERCOM_NODES> t;
    t.fill(afd_handler(neutral));
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    static const bool ready = [] {
        // Request 17, 10 starts a listener found through PATH: none here, so each such request
        // only forks a child whose start fails.
        tvlfuzz::start();
        setenv("PATH", (tvlfuzz::root() + "/out").c_str(), 1);
        return init_optvllistentfn() == 0;
    }();
    if (!ready) std::abort();
    static const auto neutral_handlers = neutral_table();
    static const auto counting = counting_nodes();

    const int selector = data[0];
    const size_t length = std::min<size_t>(static_cast<size_t>(data[1] << 8 | data[2]), size - 3);
    if (length == 0) return 0;
    const uint8_t* peer = data + 3 + length;
    tvlfuzz::load_peer_input(peer, size - 3 - length, selector >> 2, "ui_request.out", ID);
    Tcomid = ID;
    const auto body = std::make_unique<unsigned char[]>(length);
    std::copy(data + 3, data + 3 + length, body.get());

    const int which = (selector & 3) % 3;
    if (which < 2) {
        tsr_in(which == 0 ? Dumtfn.data() : Optvllistentfn.data());
        rq_ana(1, body.get(), static_cast<int>(length));
    } else {
        if (Write == nullptr) Write = Com[ID]->com_write;
        Com[ID]->com_write = counted_write;
        afd_an(counting, Trans_nd_tercom, neutral_handlers, ID, 1, 0, body.get(),
               static_cast<int>(length));
        Com[ID]->com_write = Write;
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return 0;
}
