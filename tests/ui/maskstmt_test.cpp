// Envzo on the UI client channel of an engine in this process: the request bytes the channel
// holds back go out at once.
#include "ui/maskstmt.h"

#include <gtest/gtest.h>

#include "comm/request.h"
#include "support/scratch_program.h"
#include "ui/ui_channel.h"

namespace {

using namespace tvltest;

class Envzo : public UiChannel {
protected:
    void TearDown() override {
        setbrq(CLIENT, 0);
        UiChannel::TearDown();
    }
};

TEST_F(Envzo, SendsTheBufferedRequestBytesAtOnce) {
    scratch_program scratch("envzo");
    ASSERT_NE(scratch.program, nullptr);
    const s_ins cell{190, 0, 7, 0, 0, 0, 0};
    const int node = st_cel(&scratch.program->gr_ins, &cell, 1);
    setbrq(CLIENT, 64);
    const Bytes waiting = bytes({0x0e, 0x1a, 0x00, 0x02, 0x00, 0x00});
    ASSERT_EQ(bf_req(CLIENT, waiting.data(), static_cast<int>(waiting.size())), 0);
    EXPECT_TRUE(rest().empty());
    tvl::result result{};
    EXPECT_EQ(flush_i(reinterpret_cast<res_u*>(&result), scratch.program, node), 7);
    EXPECT_EQ(hex(rest()), hex(waiting));
    // Nothing waits any more: a second one sends nothing.
    EXPECT_EQ(flush_i(reinterpret_cast<res_u*>(&result), scratch.program, node), 7);
    EXPECT_TRUE(rest().empty());
}

}  // namespace
