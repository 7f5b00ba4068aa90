// One input from a remote engine: its bytes on a memory channel, and the sequential channel on
// which the handlers of its requests answer, a file of the installation root bound to the
// connection id, opened afresh (emptied) for each input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "comm/automaton.h"
#include "support.h"
#include "tables/seqio.h"

namespace tvlfuzz {

// Channel "PEER" on <root>/out/<file>, bound to connection id; a failure ends the harness.
inline void bind_answer_channel(const char* file, int id) {
    const std::string path = root() + "/out/" + file;
    reset_cid("PEER");
    cl_ioa("PEER");
    if (op_iof(path.c_str(), 0, "PEER", 0, 2, 0) < 0 || set_cid("PEER", id) < 0) {
        std::fprintf(stderr, "cannot open the answer channel on %s\n", path.c_str());
        std::abort();
    }
}

// Starts the harness once (with the channel table), loads the peer's bytes as the input of
// memory channel `id` with the protocol version, makes it the answering channel (Iak) and binds
// the answer channel on <root>/out/<file>.
inline void load_peer_input(const uint8_t* bytes, size_t n, int version, const char* file,
                            int id) {
    start();
    static const int channels = ini_io();
    if (channels < 0) std::abort();
    static memory_channel channel(id);
    next_input();
    channel.load(bytes, n, version);
    Iak = id;
    bind_answer_channel(file, id);
}

}  // namespace tvlfuzz
