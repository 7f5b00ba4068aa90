// A table-server channel in this process for the dispatch tests: the test writes frames as a
// client would on one end of a socket pair, rf_exe serves them on the other, and the test reads
// the exact reply bytes back.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "comm/request.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "support/channel_pair.h"
#include "tables/fsrdisp.h"

namespace fsrtest {

using Bytes = std::vector<unsigned char>;

// Bytes from hexadecimal text; spaces and bars only separate.
inline Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ' || text[i] == '|') {
            ++i;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class ServerChannel : public tvltest::ChannelPair {
protected:
    explicit ServerChannel(const char* label) : ChannelPair(label) {}
    void SetUp() override {
        static const bool managers = (ini_malloc(4096), obj_ini_malloc(4096), true);
        (void)managers;
        raz_err();
        if (cbu_get_grp() != 0) tvg_free(cbu_get_grp());
        ASSERT_EQ(cbu_ini(512), 0);
        join();
        Icomfs = SERVER;
        Nutmsk = 255;
    }
    void TearDown() override {
        Icomfs = 1;
        ChannelPair::TearDown();
    }
    // Sends the bytes as the client would and lets the server take one frame.
    int serve(const Bytes& bytes) {
        EXPECT_EQ(write(client_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        return rf_exe();
    }
    // Exactly n reply bytes, then nothing more waiting.
    Bytes reply(size_t n) {
        Bytes got(n);
        size_t have = 0;
        while (have < n) {
            pollfd p{client_fd, POLLIN, 0};
            if (poll(&p, 1, 2000) != 1) break;
            const ssize_t r = read(client_fd, got.data() + have, n - have);
            if (r <= 0) break;
            have += static_cast<size_t>(r);
        }
        got.resize(have);
        EXPECT_FALSE(more()) << "more reply bytes than expected";
        return got;
    }
    bool more() {
        pollfd p{client_fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    void negotiate(int version) {
        Bytes frame = hex("00 0006 03 16 000000");
        frame.push_back(static_cast<unsigned char>(version));
        ASSERT_EQ(serve(frame), 0);
        ASSERT_EQ(reply(5), hex("00 00000014"));
    }
    // A frame in the header form of the negotiated version.
    Bytes frame(int code, const Bytes& body) {
        Bytes f;
        if (getProtocolVersion(SERVER) > 10) f.push_back(static_cast<unsigned char>(code >> 8));
        f.push_back(static_cast<unsigned char>(code));
        f.push_back(static_cast<unsigned char>(body.size() >> 8));
        f.push_back(static_cast<unsigned char>(body.size()));
        return cat({f, body});
    }
    // The server still reads frames where the client put them.
    void still_in_step() {
        raz_err();
        ASSERT_EQ(serve(frame(0, hex("03 03"))), 0);
        EXPECT_EQ(reply(1), hex("00"));
    }
};

}  // namespace fsrtest
