// Closecom run through the statement executor: the file server's connection to the host ends
// (its channel freed) while sequential channels on other files stay open, a host without
// connection is only forgotten, a table server's connection is refused (error 4), and an
// operand that is no text is error 10.
#include <string>

#include "comm/channel.h"
#include "comm/connect.h"
#include "interp/run_fixture.h"
#include "support/channels.h"
#include "tables/seqio.h"

namespace {

constexpr int CLOSECOM = 238;

// The file server's side of an in-process connection: its requests are taken and not answered.
int silent_server() { return 0; }

class Closecom : public runfix::Programs {
protected:
    void SetUp() override {
        runfix::Programs::SetUp();
        ASSERT_EQ(tvltest::start_channels(), 0);
    }
    void TearDown() override {
        tvltest::close_all_channels();
        runfix::Programs::TearDown();
    }
    // Runs "Closecom <host>" in program p.
    int closecom(const std::u16string& host) {
        return run(p, ins(p, CLOSECOM, 0, text(p, host)));
    }
};

TEST_F(Closecom, EndsTheFileServerConnectionAndKeepsOtherChannels) {
    int id = 0;
    ASSERT_EQ(serverInitialize("127.0.0.1:7001", nullptr, SERVICE_FILE, silent_server, &id), 0);
    ASSERT_NE(Com[id], nullptr);
    // A channel of this process's own: the standard output.
    ASSERT_EQ(op_iof("*", -1, "LOCAL", 0, 2, 0), 0);
    EXPECT_EQ(closecom(u"127.0.0.1:7001"), 0) << Errmes;
    EXPECT_EQ(Com[id], nullptr);
    EXPECT_GT(gt_ioa("LOCAL"), 0);
    EXPECT_EQ(cl_ioa("LOCAL"), 1);
    // The host is found again afterwards, on a new connection.
    int again = 0;
    EXPECT_EQ(serverInitialize("127.0.0.1:7001", nullptr, SERVICE_FILE, silent_server, &again),
              0);
}

TEST_F(Closecom, HostWithoutConnectionIsOnlyForgotten) {
    int id = 0;
    ASSERT_EQ(serverInitialize("127.0.0.1:7002", nullptr, SERVICE_FILE, silent_server, &id), 0);
    EXPECT_EQ(closecom(u"127.0.0.1:7003"), 0) << Errmes;
    EXPECT_NE(Com[id], nullptr);
}

// Ending a table server's connection is not part of this build: said so, the connection kept.
TEST_F(Closecom, TableServerConnectionIsError4) {
    int id = 0;
    ASSERT_EQ(serverInitialize("127.0.0.1:7004", nullptr, SERVICE_OSS, silent_server, &id), 0);
    EXPECT_EQ(closecom(u"127.0.0.1:7004"), -4);
    EXPECT_STREQ(Errmes, "closecom_i: table server 8");
    EXPECT_NE(Com[id], nullptr);
}

TEST_F(Closecom, OperandNotATextIsError10) {
    EXPECT_EQ(run(p, ins(p, CLOSECOM, 0, integer(p, 5))), -10);
    EXPECT_EQ(Errtvl, 10);
}

}  // namespace
