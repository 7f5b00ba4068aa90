// Channels as a test starts them, and every channel a test left open ended.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "comm/channel.h"
#include "comm/connect.h"
#include "comm/hostslot.h"
#include "foundation/signal.h"

namespace tvltest {

// A fresh channel table with this machine named "testhost", no memory buffers, signals handled,
// security mode 1, no connect function and no credentials. The status of inicom.
inline int start_channels() {
    const int st = inicom("testhost");
    std::fill(std::begin(Iocbuf), std::end(Iocbuf), nullptr);
    markSignal();
    setsmd(1);
    setConnectClientFunction(nullptr);
    setConnectionParameters("#", "", "");
    return st;
}

// Ends every channel a test left open: the descriptors of pipe and socket channels are closed (a
// server at the other end sees end of file) and each record is freed.
inline void close_all_channels() {
    for (int id = 1; id <= COM_IDS; ++id) {
        if (Com[id] == nullptr) continue;
        if (Com[id]->com_mode != COM_MEMORY) {
            close(Com[id]->com_reqin);
            if (Com[id]->com_reqout != Com[id]->com_reqin) close(Com[id]->com_reqout);
        }
        freecms(id);
    }
}

}  // namespace tvltest
