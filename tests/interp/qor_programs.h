// Statement and function tests that talk to the database table-server stand-in: the executor's
// programs (runfix::Programs), the engine side of the table-server connections, and the stand-in
// first on PATH in a root of the case. Every server started is ended at the end.
#pragma once

#include "interp/run_fixture.h"
#include "tables/qorfix.h"

namespace runfix {

class QorPrograms : public Programs {
protected:
    void SetUp() override {
        Programs::SetUp();
        // The engine's first start-up may have made its own installation the current one.
        setenv("TVLDIR", root_.path().c_str(), 1);
        qorfix::start_engine_side(64);
        raz_err();
    }
    void TearDown() override {
        closeServers();
        tvltest::close_all_channels();
        Programs::TearDown();
    }
    // The server of the table type for folder DEMO on this machine, started through the launcher.
    int start(int type) {
        const int id = serverStart(type, "", nullptr, "DEMO");
        EXPECT_GT(id, 0) << Errmes;
        raz_err();
        return id;
    }

    tvltest::TempRoot root_;
    tvltest::QorStandIn qor_{root_.path() / "qor"};
};

}  // namespace runfix
