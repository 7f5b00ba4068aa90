// The UI client channel of an engine in this process, its far end held by the test: the engine
// writes its requests to Tcomid, the test reads them raw from `client` and writes the client's
// answers there.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <iterator>

#include "comm/channel.h"
#include "comm/connect.h"
#include "comm/hostslot.h"
#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/signal.h"
#include "interp/uiservices.h"
#include "support/bytes.h"
#include "support/catalogue_file.h"
#include "support/channel_pair.h"
#include "support/channels.h"
#include "ui/identity.h"
#include "ui/printer.h"
#include "ui/window.h"

namespace tvltest {

// A request frame as the client reads it: header version 1 (code, u16 length), then the body.
inline Bytes frame(int code, const Bytes& body) {
    const int n = static_cast<int>(body.size());
    return bytes({code, n >> 8, n & 255}) + body;
}

class UiChannel : public ChannelPair {
protected:
    UiChannel() : ChannelPair("ui channel test") {}

    void SetUp() override {
        ASSERT_EQ(start_compiler_runtime(4096), 0);
        raz_err();
        Sigflg = 0;
        join();
        client = server_fd;
        Tcomid = CLIENT;
        std::fill(std::begin(Cfen), std::end(Cfen), 0);
        Icomid = 0;
        Impmio = 0;
        Vmkstat = 0;
        use_version(2);
    }
    void TearDown() override {
        Tcomid = 0;
        Icomid = 0;
        Reqist = reqnis;
        std::fill(std::begin(Cfen), std::end(Cfen), 0);
        raz_err();
        ChannelPair::TearDown();
    }
    // The client's protocol version, and the identity encoder that goes with it.
    void use_version(int version) {
        ASSERT_EQ(setProtocolVersion(CLIENT, version), 0);
        Reqist = version <= 1 ? reqais : reqnis;
    }
    void answer(const Bytes& b) { ASSERT_TRUE(put(client, b)); }
    // The next bytes the engine sent, as many as `expected` holds.
    Bytes sent_like(const Bytes& expected) { return read_exact(client, expected.size()); }
    // The engine sent exactly these bytes next.
    void expect_sent(const Bytes& expected) { EXPECT_EQ(hex(sent_like(expected)), hex(expected)); }
    // The next n bytes the engine sent.
    Bytes sent(size_t n) { return read_exact(client, n); }
    // What the engine sent and nobody read yet (it has written before the call returned).
    Bytes rest() { return available(client, 0); }

    int client = -1;
};

// A printer service channel to this machine whose far end the test holds: the channel's id in
// *id, the far end's descriptor in *far (the test closes it).
inline void open_printer_service(int* id, int* far) {
    ASSERT_EQ(start_channels(), 0);
    const int slot = getHostSlot("");
    ASSERT_GE(slot, 0);
    ASSERT_EQ(comSlot(SERVICE_PRINTER, slot, id), 0);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    *far = sv[0];
    s_abv key;
    comabv(SERVICE_PRINTER, slot, &key);
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "printer service");
    ASSERT_EQ(i_tcom(*id, &key, group, COM_PIPE, sv[1], sv[1], sv[1], sv[1], 8, nullptr), *id);
}

}  // namespace tvltest
