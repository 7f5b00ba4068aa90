// A front-end channel on one end of a socket pair, made the current front-end channel; the test
// plays the peer on the other end.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "comm/channel.h"
#include "comm/velquist.h"
#include "foundation/memgroup.h"
#include "support/bytes.h"

namespace tvltest {

// A frame as the peer writes or reads it: u32 length (payload + 1), the type byte, the payload.
inline std::string frame(int type, const std::string& payload) {
    return chars::be32(static_cast<uint32_t>(payload.size()) + 1) + static_cast<char>(type) + payload;
}

class FrontEndChannel : public ::testing::Test {
protected:
    FrontEndChannel(int id, const char* label) : id_(id), label_(label) {}

    // Opens the channel (protocol version 6) over a fresh socket pair.
    void open_channel() {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        own_fd = sv[0];
        peer_fd = sv[1];
        group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, label_);
        ASSERT_NE(group, 0u);
        ASSERT_EQ(i_tcom(id_, nullptr, group, COM_PIPE, own_fd, own_fd, own_fd, own_fd, 6, nullptr),
                  id_);
        Scomid = id_;
    }
    void TearDown() override {
        Com[id_] = nullptr;
        Scomid = 0;
        tvg_free(group);
        if (own_fd >= 0) close(own_fd);
        if (peer_fd >= 0) close(peer_fd);
    }

    int own_fd = -1;
    int peer_fd = -1;
    uint32_t group = 0;

private:
    int id_;
    const char* label_;
};

}  // namespace tvltest
