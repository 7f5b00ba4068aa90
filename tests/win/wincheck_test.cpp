// The Windows layer's scenarios run from the shell through the test driver wincheck.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "win/scripted_peer.h"

namespace {

using tvltest::Bytes;
using tvltest::ScriptedPeer;

// Each test runs the TVL_WINCHECK program through a shell and compares its exit status and its
// printed text with fixed expectations. The handshake cases pair a list of peer steps with the
// expected output: a ScriptedPeer is built first, its port goes into the command line, and its own
// verdict is asked for once the program has ended. The lock and usage tests need no peer.
Bytes b(std::initializer_list<unsigned char> bytes) { return Bytes(bytes.begin(), bytes.end()); }

const Bytes REQUEST = b({0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x06}) + "AP-REQ";

class Wincheck : public ::testing::Test {
protected:
    // The arguments reach the shell as they are, so a path has to go through shell_quoted first.
    tvltest::Output run(const std::string& arguments) {
        return tvltest::run_shell(std::string(TVL_WINCHECK) + " " + arguments, root_.tmp() / "err");
    }
    tvltest::TempRoot root_;
};

struct shell_case {
    const char* name;
    std::vector<tvltest::peer_step> steps;
    // An empty string adds no argument; two codes with a space between them add two.
    const char* statuses;  // the provider's results, in hex
    const char* out;
};

class WincheckHandshake : public Wincheck, public ::testing::WithParamInterface<shell_case> {};

TEST_P(WincheckHandshake, AgainstAScriptedServer) {
    const shell_case& c = GetParam();
    ScriptedPeer peer(c.steps, false);
    const auto r = run("krbcon " + std::to_string(peer.port()) + " HOST/srv1 " + c.statuses);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(peer.finish(), 0);
}

// In logon_denied_twice the step's first half is an error record where the other cases have
// REQUEST, and its second half is empty. The record's text is a single line feed, hence the blank
// line in the expected output.
INSTANTIATE_TEST_SUITE_P(
    Cases, WincheckHandshake,
    ::testing::Values(
        shell_case{"accepted", {{REQUEST, b({0x00, 0x00, 0x20, 0x00})}}, "",
                   "result 0 error 0 text \nhandles 0\n"},
        shell_case{"refused",
                   {{REQUEST, b({0x00, 0x60, 0x10, 0x00, 0x00, 0x07}) + "refused"}}, "",
                   "result -96 error 96 text refused\nhandles 0\n"},
        shell_case{"logon_denied_twice",
                   {{b({0x00, 0x60, 0x10, 0x00, 0x00, 0x01, 0x0A}), ""}}, "8009030C 8009030C",
                   "result -96 error 96 text \n\nhandles 0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Wincheck, LockScenario) {
    const std::string file = (root_.path() / "locked").string();
    // The temporary stream closes at the end of this statement, so the 64 bytes are in the file
    // before the program starts.
    std::ofstream(file) << std::string(64, '.');
    const auto r = run(tvltest::shell_quoted(file) + " 0:2:0:10 1:2:5:10 1:3:40:5 1:3:0:1 0:0:0:10 1:1:0:10");
    EXPECT_EQ(r.status, 2) << "lock needs its word first";
    const auto ok = run("lock " + tvltest::shell_quoted(file) +
                        " 0:2:0:10 1:2:5:10 1:3:40:5 1:3:0:1 0:0:0:10 1:1:0:10");
    EXPECT_EQ(ok.status, 0) << ok.err;
    // One line for each step, in order: 1:2:5:10 and 1:3:0:1 print 0 after 0:2:0:10 printed 1, and
    // 1:1:0:10 prints 1 once 0:0:0:10 has run.
    EXPECT_EQ(ok.out, "1\n0\n1\n0\n1\n1\n");
}

TEST_F(Wincheck, Usage) {
    EXPECT_EQ(run("").status, 2);
    EXPECT_EQ(run("krbcon 0 x").status, 2);
    EXPECT_EQ(run("--help").status, 0);
}

}  // namespace
