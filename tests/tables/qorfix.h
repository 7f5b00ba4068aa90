// Engine-side fixture of the tests that start the database table-server stand-in: memory,
// variables with "Qormem", the channel table, the registry's process records and the folder
// DEMO, a root of the case with the stand-in first on PATH; every server started is ended and
// reaped at the end.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <vector>

#include "comm/channel.h"
#include "comm/connect.h"
#include "comm/hostslot.h"
#include "comm/request.h"
#include "comm/socket.h"
#include "comm/sysvar.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "server/registry.h"
#include "support/channels.h"
#include "support/qorstand.h"
#include "support/tmpdir.h"
#include "support/var_fixture.h"
#include "tables/mirrored.h"
#include "tables/serall.h"
#include "tables/srvstart.h"
#include "tables/tabtypes.h"
#include "tables/zqsm.h"
#include "values/result.h"

namespace qorfix {

using Requests = std::vector<int>;
using Bytes = std::vector<unsigned char>;

// The use marks of all channels: a refused open leaves them as they were.
inline int channel_uses() {
    int n = 0;
    for (const s_com* c : Com)
        if (c != nullptr) n += c->com_nbu;
    return n;
}

// The engine side of a connection test, after the variables' own set-up: the variables with
// "Qormem" (set to memory), a fresh channel table, no process records, servers or pid of a
// started server, the folder DEMO and no connect string.
inline void start_engine_side(int memory) {
    int v = 0;
    int s = 0;
    ASSERT_EQ(ini_var(&v, &s), 0) << Errmes;
    ASSERT_EQ(st_sys(17, &Qormem, TYP_INTEGER, 4, 1, io_long), 0) << Errmes;
    ASSERT_EQ(tvltest::start_channels(), 0);
    std::fill(std::begin(Opro), std::end(Opro), s_opro{});
    std::fill(std::begin(Srvpid), std::end(Srvpid), 0);
    Pidenf = 0;
    Qormem = memory;
    snprintf(Vnomap[0], sizeof Vnomap[0], "DEMO");
    selad(nullptr);
    setasr("");
    unsetenv("CONNECTSTR");
}

class QorStand : public tvltest::Variables {
protected:
    void SetUp() override {
        static const int memory = ini_malloc(1 << 20);
        ASSERT_EQ(memory, 0);
        Variables::SetUp();
        start_engine_side(64);
        raz_err();
    }
    void TearDown() override {
        closeServers();
        for (int pid : Srvpid)
            if (pid > 0) waitpid(pid, nullptr, 0);
        tvltest::close_all_channels();
        raz_err();
    }

    // The server of a table type at version 20 (the "vproto" marker in place).
    int start_keyed(int type) {
        std::ofstream(root_.tmp() / "vproto") << "";
        const int id = start(type);
        EXPECT_EQ(getProtocolVersion(id), 20);
        return id;
    }
    // The server of a table type, started and initialised.
    int start(int type) {
        const int id = serverStart(type, "", nullptr, "DEMO");
        EXPECT_GT(id, 0) << Errmes;
        return id;
    }

    tvltest::TempRoot root_;
    tvltest::QorStandIn qor_{root_.path() / "qor"};
};

// A request and its status (minus the server's error, its text then in Errmes).
inline int ask(int id, int type, int code, Bytes body) {
    body.insert(body.begin(), static_cast<unsigned char>(type));
    if (snd_rq(id, code, body.data(), static_cast<int>(body.size())) < 0) return -1000;
    return gt_fst(id, type);
}

inline uint32_t read_u32(int id) {
    unsigned char w[4] = {};
    EXPECT_GE(rl_ack(id, w, 4), 0);
    return uint32_t{w[0]} << 24 | uint32_t{w[1]} << 16 | uint32_t{w[2]} << 8 | w[3];
}

}  // namespace qorfix
