// Mask pages whose event code runs for real, the test playing the UI client: the interpreter
// started with the data-entry system variables, a run root with the folder DEMO and its treatment
// folder TRT, the UI services registered, and a client channel at protocol version 2 over an
// in-process socket pair whose far end the test holds. Event code is compiled from a treatment
// and bound the way the treatment binds it (Onevent).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "comm/channel.h"
#include "comm/request.h"
#include "comm/sysvar.h"
#include "foundation/errors.h"
#include "foundation/signal.h"
#include "interp/keys.h"
#include "interp/run_root.h"
#include "interp/treatment.h"
#include "interp/uiservices.h"
#include "store/driver.h"
#include "support/bytes.h"
#include "support/cells.h"
#include "support/channel_pair.h"
#include "support/channels.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "ui/cepage.h"
#include "ui/identity.h"
#include "ui/mkges.h"
#include "ui/register.h"
#include "ui/sapvars.h"
#include "ui/usertypes.h"
#include "ui/window.h"

namespace tvltest {

class PageEvents : public ChannelPair {
protected:
    explicit PageEvents(const char* label) : ChannelPair(label) {}

    void SetUp() override {
        ASSERT_EQ(interp_engine_start(), 0);
        // The data-entry system variables the event code sets.
        static const int declared = ini_sap();
        ASSERT_EQ(declared, 0) << Errmes;
        root_ = std::make_unique<TempRoot>();
        ASSERT_GE(open_run_root(root_->path(), "DEMO", "TRT"), 0) << Errmes;
        std::filesystem::create_directories(root_->path() / "DEMO" / "ECR");
        former_ = get_ui_services();
        register_ui_services();
        raz_err();
        Sigflg = 0;
        join();
        client = server_fd;
        Tcomid = CLIENT;
        ASSERT_EQ(setProtocolVersion(CLIENT, 2), 0);
        Reqist = reqnis;
        Vmkstat = 0;
        Vstatus = 0;
        Pcolor = 0;
        Vzonsui[0] = 0;
        PcstAfterLeftList = 0;
    }
    void TearDown() override {
        raz_mact(&Tabact);
        c_noma(0, 1, 0);
        Tcomid = 0;
        Pcolor = 0;
        set_ui_services(former_);
        raz_err();
        ChannelPair::TearDown();
    }
    // Writes the description's mask with maskgen into DEMO and opens it: its slot.
    int build_and_open(const std::string& description, const char* name) {
        const std::filesystem::path text = root_->path() / "mask.txt";
        std::ofstream(text) << description;
        const Output made =
            run_shell(std::string(TVL_MASKGEN) + " " + shell_quoted(text.string()) + " " +
                          shell_quoted((root_->path() / "DEMO").string()),
                      root_->path() / "maskgen.err");
        EXPECT_EQ(made.status, 0) << made.err;
        mkpg request{};
        std::snprintf(request.name, sizeof request.name, "%s", name);
        EXPECT_EQ(cmifnot(&request, 1, 0), 0) << Errmes;
        return request.slot;
    }
    // Each case's treatment has its own name: the script cache keeps what it loaded.
    void bind(const std::string& source) {
        static int cases = 0;
        const std::string name = "EV" + std::to_string(++cases);
        std::ofstream(root_->path() / "DEMO" / "TRT" / (name + ".src")) << source;
        ASSERT_EQ(Script_validation(nullptr, "DEMO", name.c_str(), TS_TREATMENT, 0,
                                    getTvlDefaultVersion(), false),
                  0)
            << Errmes;
        ASSERT_EQ(x_trt(name.c_str(), 0), 0) << Errmes;
    }
    void answer(const Bytes& b) { ASSERT_TRUE(put(client, b)); }
    Bytes rest() { return available(client, 0); }

    std::unique_ptr<TempRoot> root_;
    const ui_services_ops* former_ = nullptr;
    int client = -1;
};

}  // namespace tvltest
