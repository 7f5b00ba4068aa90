// Closecom run through the statement executor: the file server's connection to the host ends
// (its channel freed) while sequential channels on other files stay open, a host without
// connection is only forgotten, the table servers' connections (to the database table-server
// stand-in) end after the tables they serve are freed, and an operand that is no text is error 10.
#include <string>

#include "comm/channel.h"
#include "comm/connect.h"
#include "eval/deflist.h"
#include "interp/qor_programs.h"
#include "support/channels.h"
#include "tables/fildesc.h"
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

// The two database table servers of this machine, started through the launcher as the stand-in;
// tables in slots served by each, by neither, and a link.
class TableServers : public runfix::QorPrograms {
protected:
    void SetUp() override {
        QorPrograms::SetUp();
        M_isam = 25;
        oss_ = start(TABLE_OSS);
        ora_ = start(TABLE_ORA);
    }
    void TearDown() override {
        c_file(0, 1, 0, -1);
        QorPrograms::TearDown();
    }
    int closecom(const std::u16string& host) {
        return run(p, ins(p, CLOSECOM, 0, text(p, host)));
    }
    // A table open in the slot, served on the channel.
    void table(int slot, int channel, bool link = false) {
        const uint32_t g = tvg_get(nullptr, nullptr, 3, "closecom table");
        auto* d = static_cast<s_cdf*>(tvg_malloc(g, sizeof(s_cdf)));
        std::memset(d, 0, sizeof *d);
        d->group = g;
        d->server = static_cast<int16_t>(channel);
        d->is_link = link ? 1 : 0;
        std::snprintf(d->abbrev, sizeof d->abbrev, "T%d", slot);
        ASSERT_EQ(set_cdf(slot, d), 0);
        Abvfil[slot].level = 1;
        Abvfil[slot].slot = slot;
        std::snprintf(Abvfil[slot].abbrev, sizeof Abvfil[slot].abbrev, "T%d", slot);
        setMaxAbvfil(slot);
    }
    bool open(int slot) {
        const bool live = cl_ok(slot) == 0;
        raz_err();
        return live;
    }
    // The end requests the stand-in received: the table type of each, in order.
    std::vector<int> ends() const {
        std::vector<int> types;
        for (const tvltest::QorFrame& f : qor_.frames())
            if (f.code == 0 && f.request() == 8) types.push_back(f.body[0]);
        return types;
    }

    int oss_ = 0;
    int ora_ = 0;
};

TEST_F(TableServers, BothEndAfterTheirTablesAreFreed) {
    table(2, oss_);
    table(3, ora_);
    table(4, oss_, true);  // a link goes with its tables, not here
    table(5, 40);          // served elsewhere
    const int32_t defs[2] = {7, 0};
    set_def(6, defs);
    const int optim = Var_optim;

    EXPECT_EQ(closecom(u""), 0) << Errmes;
    EXPECT_FALSE(open(2));
    EXPECT_FALSE(open(3));
    EXPECT_TRUE(open(4));
    EXPECT_TRUE(open(5));
    EXPECT_GT(Var_optim, optim);
    EXPECT_EQ(find_dfnum(6), -7);  // the list is empty
    raz_err();
    // The OSS server ends first, then the ORA server; both channels are freed.
    EXPECT_EQ(ends(), (std::vector<int>{TABLE_OSS, TABLE_ORA}));
    EXPECT_EQ(Com[oss_], nullptr);
    EXPECT_EQ(Com[ora_], nullptr);
}

// A server with no table open is ended all the same.
TEST_F(TableServers, ServersWithoutTablesEnd) {
    EXPECT_EQ(closecom(u""), 0) << Errmes;
    EXPECT_EQ(ends(), (std::vector<int>{TABLE_OSS, TABLE_ORA}));
    EXPECT_EQ(Com[oss_], nullptr);
    EXPECT_EQ(Com[ora_], nullptr);
}

TEST_F(Closecom, OperandNotATextIsError10) {
    EXPECT_EQ(run(p, ins(p, CLOSECOM, 0, integer(p, 5))), -10);
    EXPECT_EQ(Errtvl, 10);
}

}  // namespace
