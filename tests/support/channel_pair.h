// A client channel and a server channel in this process, joined by a socket pair and driven by
// the pipe transport; the raw end of either side can be read or written directly.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "comm/channel.h"
#include "foundation/memgroup.h"

namespace tvltest {

class ChannelPair : public ::testing::Test {
protected:
    static constexpr int CLIENT = 3;
    static constexpr int SERVER = 4;

    explicit ChannelPair(const char* label) : label_(label) {}

    // Opens both channels (protocol version 8) over a fresh socket pair.
    void join() {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        client_fd = sv[0];
        server_fd = sv[1];
        group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, label_);
        ASSERT_NE(group, 0u);
        ASSERT_EQ(i_tcom(CLIENT, nullptr, group, COM_PIPE, client_fd, client_fd, client_fd,
                         client_fd, 8, nullptr),
                  CLIENT);
        ASSERT_EQ(i_tcom(SERVER, nullptr, group, COM_PIPE, server_fd, server_fd, server_fd,
                         server_fd, 8, nullptr),
                  SERVER);
    }
    void TearDown() override {
        for (int id : {CLIENT, SERVER}) {
            Com[id] = nullptr;
            Sizreq[id] = 0;
            Nbcreq[id] = 0;
        }
        tvg_free(group);
        if (client_fd >= 0) close(client_fd);
        if (server_fd >= 0) close(server_fd);
    }

    int client_fd = -1;
    int server_fd = -1;
    uint32_t group = 0;

private:
    const char* label_;
};

}  // namespace tvltest
