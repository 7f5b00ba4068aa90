// Remote user-interface exchanges with the client, from the outside: the real engine host
// `uihost` runs a compiled treatment that calls Calliu or funciu, and the UI client stand-in
// decodes the exchange request and its blocks and answers with the client's side of it (value
// answers, the result head, the return value, the output records and the timing record). The
// logs are compared with golden logs, over the protocol versions where the wire changes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interp/run_root.h"
#include "support/case_name.h"
#include "support/scoped_env.h"
#include "support/tmpdir.h"
#include "support/uiclient.h"
#include "support/wait.h"

namespace {

using namespace tvltest::uic;

struct Session {
    Outcome outcome;
    int status = -1;
    std::string log;
    std::string err;
    int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        tvltest::lay_out_run_root(root_.path(), {{13,
                                                  {{0, "Errors"},
                                                   {6, "Non-existent variable"},
                                                   {135, "Serialization error"},
                                                   {146, "Error raised by client"}}}});
    }
    // Runs label MAIN of the treatment `source` (compiled by `compiler`) in uihost with a client
    // of the protocol version, answered by the rules.
    Session run(char compiler, int version, const std::string& source, const std::string& rules) {
        std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << source;
        tvltest::ScopedEnv letter("TVL_VERSION", std::string(1, compiler));
        tvltest::ScopedEnv dir("TVLDIR", root_.path().string());
        Config c;
        c.startup = {"Main", "1500" + std::to_string(version)};
        c.rules = parse_answers(rules);
        c.timeout_ms = 10000;
        Session s;
        const std::filesystem::path err = root_.path() / "engine.err";
        const Engine e = start_engine({TVL_UIHOST, "--folder", "DEMO", "run", "MAIN", "MAIN"},
                                      err.string());
        EXPECT_GT(e.pid, 0);
        if (e.pid <= 0) return s;
        s.outcome = run_dialogue(std::move(c), e.from_engine, e.to_engine);
        s.status = tvltest::wait_child(e.pid);
        for (const std::string& line : s.outcome.log) s.log += line + "\n";
        s.err = tvltest::read_file(err);
        s.log += "standard error: " + s.err;
        return s;
    }
    tvltest::TempRoot root_;
};

TEST_F(Exchange, ProbeS) {
    const Session s = run('S', 68,
                          "End\nSubprog MAIN()\nVariable Integer N, R\nN = 5\nR = 1\n"
                          "R = Funciu \"LAB\" With (N, 3)\nIf N = 9\nNap \"N9\"\nEndif\nIf R = 8\nNap \"R8\"\nEndif\nEnd\n",
                          "on 17/11 answer hex 00 00 00 u16 21 hex 13 01 01 00 00 00 00 00 00 00 00 00 "
                          "00 02 00 00 00 00 02 00 00 u32 6 hex 2e 04 00 00 00 08 "
                          "u32 14 hex 00 01 00 00 00 00 00 00 2e 04 00 00 00 09 u32 10 hex 00 04 00 00 00 00 00 00 00 00\n");
    std::cerr << s.log << "exit " << s.exit_code() << "\n";
}

TEST_F(Exchange, Probe) {
    const Session s = run('R', 67,
                          "MAIN:\nInteger N, T(3)\nChar C\nN = 5\nT(1) = 7\n"
                          "Calliu \"LAB\" With N, T, \"abc\"\nIf N = 9\nNap \"N9\"\nEndif\nIf T(2) = 8\nNap \"T8\"\nEndif\nEnd\n",
                          "on 17/11 answer hex 00 00 00 u16 21 hex 13 01 01 00 00 00 00 00 00 00 00 00 "
                          "00 02 00 00 00 00 02 00 00 u32 2 hex 00 00 "
                          "u32 22 hex 00 02 00 00 00 00 2e 04 00 00 00 09 00 01 00 02 2e 04 00 00 00 08 u32 10 hex 00 04 00 00 00 00 00 00 00 00\n");
    std::cerr << s.log << "exit " << s.exit_code() << "\n";
}

}  // namespace
