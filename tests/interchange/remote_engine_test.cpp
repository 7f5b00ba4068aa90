// A remote exchange with another engine server, end to end: a script run by the test engine host
// links to 127.0.0.1 through the real listener and the real launcher, which starts the UI engine
// host installed as "tovrel"; there it runs a treatment waiting in Execws, which serves the
// linked engine's funciu calls on the link and asks for the next call after each.
#include "interp/engine_road.h"
#include "support/scoped_env.h"
#include "support/uihost_session.h"

namespace {

using namespace listentest;

// The scripts of this program are run here, not through the shared table.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);

// The served treatment: MAIN waits for calls; DOUBLE doubles its first argument into its second
// and returns the first plus 100.
const char* const SERVED =
    "End\n"
    "Subprog MAIN()\nExecws\nEnd\n"
    "Subprog DOUBLE(A, B)\nVariable Integer B\nB = A * 2\nEnd A + 100\n";

class RemoteEngine : public EngineRoad {
protected:
    void SetUp() override {
        start({{"TVL_VERSION", "S"},
               {"UIHOST_TOVREL_RUN", "DEMO SERVE MAIN"},
               {"TOVREL_TRACE", "672"},
               {"TVL_LOG_LINES_WITHOUT_FLUSH", "1"}});
        if (IsSkipped() || HasFatalFailure()) return;
        std::ofstream(root_.path / "DEMO" / "TRT" / "SERVE.src") << SERVED;
        // The engine the launcher starts, under the account, compiles the served treatment there.
        fs::permissions(root_.path / "DEMO" / "TRT", fs::perms::all, fs::perm_options::add);
    }

    // Runs the subprogram MAIN of the treatment (declarations, then body after the link is
    // made) in the UI engine host with a client of protocol 69.
    tvltest::HostSession run(const std::string& declarations, const std::string& body) {
        std::ofstream(root_.path / "DEMO" / "TRT" / "MAIN.src")
            << "End\nSubprog MAIN()\n"
            << declarations << "tvlcus = \"" << account_.name << "\"\n"
            << "tvlcpw = \"" << account_.password << "\"\n"
            << "Optvllisten \"127.0.0.1:" << port_ << "\" With 1, \"DEMO\" Using [LNK]\n"
            << body << "End\n";
        tvltest::ScopedEnv letter("TVL_VERSION", "S");
        tvltest::ScopedEnv dir("TVLDIR", root_.path.string());
        tvltest::ScopedEnv trace("UIHOST_TRACE", "672");
        tvltest::ScopedEnv flush("TVL_LOG_LINES_WITHOUT_FLUSH", "1");
        tvltest::uic::Config c;
        c.startup = {"Main", "150069"};
        return tvltest::host_session(std::move(c),
                                     {TVL_UIHOST, "--account", account_.name, "--folder", "DEMO", "run",
                                      "MAIN", "MAIN"},
                                     root_.path / "engine.err");
    }
};

// The call's by-reference argument and return value come back; a call of a label that fails on
// the linked engine is error 129 with the linked engine's message. The linked engine ends when
// this engine closes the link at its end, which ends this engine as any lost channel does.
TEST_F(RemoteEngine, FunciuRunsTheLabelOnTheLinkedEngine) {
    const tvltest::HostSession r =
        run("Integer N, M, R\n",
            "N = 5\nM = 0\nR = Funciu \"SERVE:DOUBLE\" Using [LNK] With (N, M)\n"
            "If M = 10\nNap \"M10\"\nEndif\nIf R = 105\nNap \"R105\"\nEndif\n"
            "R = Funciu \"SERVE:NOSUCH\" Using [LNK] With (N)\n");
    EXPECT_NE(r.log.find("s=\"M10\""), std::string::npos) << r.log << r.err;
    EXPECT_NE(r.log.find("s=\"R105\""), std::string::npos) << r.log << r.err;
    EXPECT_NE(r.log.find("NOSUCH : Invalid label"), std::string::npos) << r.log << r.err;
    EXPECT_NE(r.err.find("the run failed: error 129"), std::string::npos) << r.err;
    const std::string all = traces();
    for (const char* line : {"Node NDGIST (115) expected to end properly the communication",
                             "inexui BEFORE calling execui_serv2serv : cid:",
                             "inexui AFTER call - errbuf:", "End communication loop"})
        EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
    EXPECT_EQ(r.exit_code(), 1) << r.err;
    EXPECT_NE(r.err.find("the channel to the client ended"), std::string::npos) << r.err;
}

// A link name that no Optvllisten opened is error 131 with the name, before anything is sent.
TEST_F(RemoteEngine, FunciuOnANameWithoutALinkIsError131) {
    const tvltest::HostSession r =
        run("Integer N, R\n", "N = 5\nR = Funciu \"SERVE:DOUBLE\" Using [NOLINK] With (N)\n");
    EXPECT_NE(r.log.find("s=\"NOLINK : "), std::string::npos) << r.log << r.err;
    EXPECT_NE(r.err.find("the run failed: error 131"), std::string::npos) << r.err;
    EXPECT_EQ(traces().find("inexui BEFORE"), std::string::npos);
}

}  // namespace
