// The session-manager rows the registry and the connection layer record in an engine process.
#include "tables/zqsm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "comm/hostslot.h"
#include "server/registry.h"

namespace {

class SessionManager : public ::testing::Test {
protected:
    void SetUp() override {
        razusr();
        std::fill(std::begin(Opro), std::end(Opro), s_opro{});
    }
    void TearDown() override {
        razusr();
        IamTovrel = 0;
    }
};

TEST_F(SessionManager, UsrmopInSessionManagerModeSplitsNameAndService) {
    IamTovrel = 1;
    Zqsm_processes.clear();
    Paf[1].smm = 1;
    usraop(100, "tvlfilesrv(h1)", "");
    usraop(200, "h2", "tvlhostsrv");
    EXPECT_EQ(usrmop(1), 0);
    ASSERT_EQ(Zqsm_processes.size(), 2u);
    EXPECT_EQ(Zqsm_processes[0].pid, 100);
    EXPECT_EQ(Zqsm_processes[0].host, "h1");
    EXPECT_EQ(Zqsm_processes[0].program, "tvlfilesrv");
    EXPECT_EQ(Zqsm_processes[1].host, "h2");
    EXPECT_EQ(Zqsm_processes[1].program, "tvlhostsrv");
    EXPECT_EQ(Opro[0].pid, 0);
}

}  // namespace
