// The trace log functions with channel 8 (SQL logging) while a database table server (the
// stand-in) is connected: the server is asked to open its log (request 14 with the log name) and
// to close it (an empty name) when that trace closes.
#include <fstream>
#include <string>

#include "interp/qor_programs.h"
#include "interp/tracelog.h"
#include "server/security.h"
#include "support/wait.h"
#include "tables/qorlog.h"

namespace {

class ServerLogs : public runfix::QorPrograms {
protected:
    void SetUp() override {
        QorPrograms::SetUp();
        std::filesystem::create_directories(logs_);
        // The trace files go to a folder of the case, outside any sandbox.
        IsWhitelistDisabled = true;
    }
    void TearDown() override {
        tvl::log::close();
        set_qor_logdir("");
        IsWhitelistDisabled = false;
        QorPrograms::TearDown();
    }
    // A server of protocol version 20 (the "vproto" marker in place), or of version 0.
    void start_server(bool newer) {
        if (newer) std::ofstream(root_.tmp() / "vproto") << "";
        start(TABLE_OSS);
    }

    // A call cell of the arguments (text or Integer literals, chained); its cell.
    s_exp* call(int code, const std::vector<int>& arguments) {
        for (size_t i = 0; i + 1 < arguments.size(); ++i)
            gt_exp(p, arguments[i])->next = arguments[i + 1];
        const s_exp cell{code, 0, 0, arguments.empty() ? 0 : arguments[0], 0, 0};
        return gt_exp(p, st_cel(&p->gr_exp, &cell, 1));
    }
    int64_t openlog(const std::string& folder, int mask) {
        tvl::result r{};
        openlog_f(reinterpret_cast<res_u*>(&r), p,
                  call(213, {text(p, std::u16string(folder.begin(), folder.end())),
                             integer(p, mask)}));
        return r.int_val;
    }
    int64_t labelled(int mask) {
        tvl::result r{};
        openlogwithlabel_f(reinterpret_cast<res_u*>(&r), p,
                           call(241, {integer(p, mask), text(p, u"L"), text(p, u"t")}));
        return r.int_val;
    }
    // The log names of the requests 14 the stand-in received, once `count` have come.
    std::vector<std::string> log_requests(size_t count) const {
        std::vector<std::string> names;
        tvltest::wait_until([&] {
            names.clear();
            for (const tvltest::QorFrame& f : qor_.frames())
                if (f.code == 0 && f.request() == 14)
                    names.emplace_back(f.body.begin() + 6, f.body.end());
            return names.size() >= count;
        });
        return names;
    }

    std::string logs_ = (root_.path() / "logs").string();
};

TEST_F(ServerLogs, OpenedWithTheTraceAndClosedWithIt) {
    start_server(true);
    EXPECT_EQ(openlog(logs_, 512 | 8), 0) << Errmes;
    EXPECT_EQ(log_requests(1), std::vector<std::string>{logs_});
    // Reopening without channel 8 closes the server's log first and asks for no new one, nor
    // does closing that trace; channel 8 again opens one.
    EXPECT_EQ(openlog(logs_, 512), 0) << Errmes;
    EXPECT_EQ(openlog(logs_, 0), 0);
    EXPECT_EQ(openlog(logs_, 8), 0);
    EXPECT_EQ(log_requests(3), (std::vector<std::string>{logs_, "", logs_}));
}

// A server of version 11 or lower logs into "!tmp" whatever the folder.
TEST_F(ServerLogs, OlderServerLogsIntoTmp) {
    start_server(false);
    EXPECT_EQ(openlog(logs_, 512 | 8), 0) << Errmes;
    EXPECT_EQ(log_requests(1), std::vector<std::string>{"!tmp"});
}

// The labelled form names the servers' log folder "!logs"; with mask 0 it asks nothing.
TEST_F(ServerLogs, LabelledFormLogsIntoTheLogsFolder) {
    start_server(true);
    EXPECT_EQ(labelled(0), 0);
    EXPECT_EQ(labelled(512 | 8), 0) << Errmes;
    EXPECT_EQ(log_requests(1), std::vector<std::string>{"!logs"});
    tvl::result r{};
    closelog_f(reinterpret_cast<res_u*>(&r), p, nullptr);
    EXPECT_EQ(log_requests(2), (std::vector<std::string>{"!logs", ""}));
}

}  // namespace
