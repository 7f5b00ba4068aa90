// Optvllisten over the real road to another engine server: a script run by the test engine host
// links to 127.0.0.1 through the real listener and the real launcher, which checks a real account
// and starts the interactive engine, here the UI engine host installed as "tovrel" in a bin folder
// first on PATH. In that role (without a treatment to run) it records the bytes it reads on the
// link up to the last start-up record and then closes the link, which the remote dialogue finds.
#include "interp/engine_road.h"

namespace {

using namespace listentest;

// The scripts of this program are run here, not through the shared table.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);

constexpr const char* ENGINE_PASSWORD = "engine-secret-7";

class Road : public EngineRoad {
protected:
    void SetUp() override {
        start({{"TVLLISTEN_TRACE", "-1"}, {"TVLLAUNCH_TRACE", "-1"}});
    }

    // The bytes the stand-in read on its link, once it wrote them.
    std::string link_bytes() const {
        std::string found;
        tvltest::wait_until([&] {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(stand_ins_.records, ec)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("link.", 0) == 0 && name.find('.', 5) == std::string::npos) {
                    found = read_text(entry.path());
                    return true;
                }
            }
            return false;
        });
        return found;
    }
};

TEST_F(Road, StartUpRecordsReachTheEngineAndNoTraceHoldsThePassword) {
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    std::ofstream(root_.path / "DEMO" / "TRT" / "MAIN.src")
        << "tvlcus = \"" << account_.name << "\"\n"
        << "tvlcpw = \"" << account_.password << "\"\n"
        << "password = \"" << ENGINE_PASSWORD << "\"\n"
        << "Optvllisten \"" << host << "\" With 1, \"APP\" Using [LNK]\n";
    const tvltest::Output r = tvltest::run_shell(
        "TVLRUN_TRACE=640 " + tvlrun_case::command(root_.path, 'R',
                                                  "--folder DEMO --compile MAIN --run MAIN "
                                                  "--user bob --account " + account_.name),
        root_.path / "stderr");
    // The stand-in closes the link after the start-up records: the dialogue's read finds the
    // link ended, which ends this engine as any lost channel does, naming the read.
    EXPECT_EQ(r.status, 1) << r.err << read_text(root_.path / "listener.err");
    EXPECT_NE(r.err.find("the channel to the client ended: r_pipe read"), std::string::npos)
        << r.err;

    // The application (the Integer before it skipped), protocol, message language, engine user
    // and engine password, then the fixed records.
    EXPECT_EQ(link_bytes(), std::string("APP\n150069\nENG\nbob\n") + ENGINE_PASSWORD + "\n" +
                                std::string(5, '\n') + "5\n" + std::string(6, '\n'));
    // The engine ran under the account the launcher checked.
    std::string uid;
    for (const auto& entry : fs::directory_iterator(stand_ins_.records))
        if (entry.path().extension() == ".uid") uid = read_text(entry.path());
    EXPECT_EQ(uid, std::to_string(account_.uid));

    const std::string all = traces();
    // The launcher's trace is among them: it read the account's password.
    EXPECT_NE(all.find("Classic authentication mode"), std::string::npos) << all;
    EXPECT_NE(all.find("Send Password (ucs2) : ******"), std::string::npos) << all;
    EXPECT_EQ(all.find(account_.password), std::string::npos) << all;
    EXPECT_EQ(all.find(ENGINE_PASSWORD), std::string::npos) << all;
}

}  // namespace
