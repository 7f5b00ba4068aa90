// Each program run with a mistake an operator makes: the exit status is not 0 and the text says
// what was wrong. A program that waits instead of ending fails its case at the deadline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <regex>

#include "server/listen_fixture.h"

namespace {

using namespace listentest;

// What TVLDIR holds for the program: SET is the case's temporary directory, UNSET hands
// environment_with an empty string, and NOT_A_DIRECTORY is a path named missing under that
// directory, which the fixture does not create.
enum class Root { SET, UNSET, NOT_A_DIRECTORY };
// ENDS compares just the tail of standard error, so text printed ahead of the expected line does
// not fail the case; the two tvldirlist refusals use it.
enum class Match { EXACT, ENDS };

// One command line and what it must leave behind. The arguments after argv[0] and the err text
// pass through expand; argv[0], status and out are used as they stand.
struct MistakeCase {
    const char* label;
    std::vector<std::string> argv;  // argv[0]: a program of bin/, or a script path
    Root root;
    std::string status;
    std::string err;  // standard error; "<held>" stands for the held port, "<root>" for TVLDIR
    Match match;
    std::string out;  // standard output, whole
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const MistakeCase& c, std::ostream* os) { *os << c.label; }

// GoogleTest builds a new fixture object for each case, so each case has its own root directory
// and its own held port.
class Mistakes : public ::testing::TestWithParam<MistakeCase> {
protected:
    static void SetUpTestSuite() { become_subreaper(); }
    void SetUp() override {
        // A port in use: bound and listening for the length of the case.
        held_ = Fd(socket(AF_INET, SOCK_STREAM, 0));
        // The zeroed address leaves sin_port at 0, so the kernel picks a free port and parallel
        // runs do not collide. expand reads the number back from the socket.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // A wildcard bind conflicts with a later bind of the same port on whichever IPv4 address
        // the listener asks for.
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(bind(held_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(held_.get(), 1), 0);
    }
    // Runs after failed and skipped cases as well, which matters for a program that is still
    // waiting at its deadline.
    void TearDown() override { stop_all_children(); }

    // With port 40123 held, the argument <held> becomes 40123, and <root>/secret becomes the path
    // of secret in the temporary directory. It needs held_ to be bound already; text without a
    // placeholder comes back unchanged.
    std::string expand(std::string text) const {
        const std::string held = std::to_string(local_port(held_.get()));
        text = std::regex_replace(text, std::regex("<held>"), held);
        return std::regex_replace(text, std::regex("<root>"), root_.path.string());
    }

    // Serves as TVLDIR and also receives the program's out and err files.
    TempDir root_{"tvlmistake"};
    // A member and not a local of SetUp: closing the descriptor would free the port before the
    // program tries to take it.
    Fd held_;
};

// Resolves the program, runs it once and compares exit status, standard error and standard output.
// The comparisons are EXPECTs, so a wrong status still shows the texts that explain it.
TEST_P(Mistakes, EndNonZeroAndSayWhatWasWrong) {
    const MistakeCase& c = GetParam();
    std::string file = c.argv[0];
    // A bare name is a built program and skips the case when it is absent; a name with a slash,
    // such as /bin/sh, is run as given.
    if (file.find('/') == std::string::npos) {
        if (!built(file)) GTEST_SKIP() << file << " is not built";
        file = program(file);
    }
    // The whole argument vector is compared, so just the case without -s is held back. Its
    // expected message, unknown service, can appear only on a host that has no tcp entry for
    // tovrel.
    const bool default_service = c.argv == std::vector<std::string>{"tvllisten"};
    if (default_service && getservbyname("tovrel", "tcp") != nullptr)
        GTEST_SKIP() << "this host defines the tovrel service";

    std::string tvldir = root_.path.string();
    if (c.root == Root::UNSET) tvldir = "";
    if (c.root == Root::NOT_A_DIRECTORY) tvldir = (root_.path / "missing").string();
    Spawn s;
    s.argv = {file};
    // Starts at 1 because s.argv already holds the resolved path in the place of argv[0].
    for (size_t i = 1; i < c.argv.size(); ++i) s.argv.push_back(expand(c.argv[i]));
    // The empty settings override what the caller's shell may export, so a run does not depend on
    // it. BIN_DIR stands first on PATH so that the exec tvlfilesrv inside the /bin/sh case finds
    // the built program.
    s.env = environment_with({{"TVLDIR", tvldir},
                              {"PATH", BIN_DIR + ":/usr/bin:/bin"},
                              {"TVLLISTEN_TRACE", ""},
                              {"TVLLAUNCH_TRACE", ""},
                              {"TVLFILESRV_TRACE", ""},
                              {"TVLHOSTSRV_TRACE", ""},
                              {"TVLRUA", ""}});
    s.out_path = (root_.path / "out").string();
    s.err_path = (root_.path / "err").string();
    // No input is set in s, so the cases on an empty input depend on what spawn supplies by
    // default.
    pid_t pid = spawn(s);

    // The wait comes before the reads: until the program has ended, its two output files may be
    // incomplete.
    EXPECT_EQ(wait_child(pid), c.status);
    const std::string err = read_text(s.err_path);
    if (c.match == Match::EXACT)
        EXPECT_EQ(err, expand(c.err));
    else
        EXPECT_THAT(err, ::testing::EndsWith(expand(c.err)));
    // Checked in each case, so a message sent to standard output by mistake fails even when
    // standard error is right. One case expects the byte 0xE6 here, which is 230, the same number
    // as its exit status.
    EXPECT_EQ(read_text(s.out_path), c.out);
}

const std::string TESTS = std::string(TVL_SOURCE_DIR) + "/scripts/test";
// Adjacent literals join, so the split before notify-fd is no line break in the output. The cases
// compare the text whole, column spacing included.
const std::string FILESRV_USAGE =
    "usage: tvlfilesrv [-k] [-q]                      serve standard input and output\n"
    "       tvlfilesrv [-k] [-q] notify-fd            listen on a port of TVLNSV, tell it on "
    "notify-fd\n"
    "       tvlfilesrv [-k] [-q] in-fd out-fd close-fd [client-information]\n";
const std::string HOSTSRV_USAGE =
    "usage: tvlhostsrv [-k] [-q]                      serve standard input and output\n"
    "       tvlhostsrv [-k] [-q] notify-fd            listen on a port of TVLNSV, tell it on "
    "notify-fd\n"
    "       tvlhostsrv [-k] [-q] in-fd out-fd close-fd [client-information]\n";

// Each label becomes part of a test name, so it must be unique and hold just letters, digits and
// underscores. The number and text of EADDRINUSE come from the host's headers and strerror. Port
// 70002 would turn into the valid port 4466 (70002 - 65536) if it were cut to 16 bits, and the
// port of twenty nines does not fit in 64 bits, so both must be refused by value and not after a
// conversion.
INSTANTIATE_TEST_SUITE_P(
    Programs, Mistakes,
    ::testing::Values(
        // The listener: the port or service it cannot listen on.
        MistakeCase{"ListenerPortInUse", {"tvllisten", "-s", "<held>"}, Root::SET, "exit 1",
                    "ecoutsok[" + std::to_string(EADDRINUSE) + "] : " + strerror(EADDRINUSE) + "\n",
                    Match::EXACT, ""},
        MistakeCase{"ListenerDefaultServiceUnknown", {"tvllisten"}, Root::SET, "exit 1",
                    "tvllisten: unknown service: tovrel\n", Match::EXACT, ""},
        MistakeCase{"ListenerServiceUnknown", {"tvllisten", "-s", "no-such-tvl-service"}, Root::SET,
                    "exit 1", "tvllisten: unknown service: no-such-tvl-service\n", Match::EXACT,
                    ""},
        MistakeCase{"ListenerPortAboveTheRange", {"tvllisten", "-s", "70002"}, Root::SET, "exit 1",
                    "tvllisten: port 70002 is out of range 1-65535\n", Match::EXACT, ""},
        MistakeCase{"ListenerPortZero", {"tvllisten", "-s", "0"}, Root::SET, "exit 1",
                    "tvllisten: port 0 is out of range 1-65535\n", Match::EXACT, ""},
        MistakeCase{"ListenerPortOfManyDigits", {"tvllisten", "-s", "99999999999999999999"},
                    Root::SET, "exit 1",
                    "tvllisten: port 99999999999999999999 is out of range 1-65535\n", Match::EXACT,
                    ""},
        MistakeCase{"ListenerServiceEmpty", {"tvllisten", "-s", ""}, Root::SET, "exit 1",
                    "tvllisten: no service name or port given\n", Match::EXACT, ""},
        MistakeCase{"ListenerServiceReadAsPortZero", {"tvllisten", "-s", "0x"}, Root::SET,
                    "exit 1", "tvllisten: unknown service: 0x\n", Match::EXACT, ""},
        // The probe: the same port check on the client side.
        MistakeCase{"ProbePortAboveTheRange", {"tvlprobe", "70002"}, Root::SET, "exit 1",
                    "\ntvlprobe : Tovrel error -26, System Error 0\n"
                    "tvlprobe: port 70002 is out of range 1-65535\n",
                    Match::EXACT, ""},
        // Programs that read or write under the installation root refuse to start without it.
        MistakeCase{"StatWithoutRoot", {"tvlstat"}, Root::UNSET, "exit 1",
                    "tvlstat: TVLDIR is not set\n", Match::EXACT, ""},
        MistakeCase{"StatWithAMissingRoot", {"tvlstat"}, Root::NOT_A_DIRECTORY, "exit 1",
                    "tvlstat: TVLDIR <root>/missing is not a directory\n", Match::EXACT, ""},
        MistakeCase{"StopWithoutRoot", {"tvlstop", "-e", "1"}, Root::UNSET, "exit 1",
                    "tvlstop: TVLDIR is not set\n", Match::EXACT, ""},
        MistakeCase{"DirlistWithoutRoot", {"tvldirlist", "-a", "demo", "data"}, Root::UNSET,
                    "exit 1", "tvldirlist: TVLDIR is not set\n", Match::EXACT, ""},
        MistakeCase{"FileServerWithoutRoot", {"tvlfilesrv"}, Root::UNSET, "exit 1",
                    "tvlfilesrv: TVLDIR is not set\n", Match::EXACT, ""},
        MistakeCase{"SystemServerWithoutRoot", {"tvlhostsrv"}, Root::UNSET, "exit 1",
                    "tvlhostsrv: TVLDIR is not set\n", Match::EXACT, ""},
        // The lister: a directory the sandbox refuses, absolute as well as relative.
        MistakeCase{"DirlistAbsoluteRefused", {"tvldirlist", "/etc"}, Root::SET, "exit 229",
                    "tvldirlist: File access error: /etc\n", Match::ENDS, ""},
        MistakeCase{"DirlistRelativeRefused", {"tvldirlist", "secret"}, Root::SET, "exit 229",
                    "tvldirlist: File access error: <root>/secret\n", Match::ENDS, ""},
        // Arguments the program cannot read: the usage, not a wait for a client.
        MistakeCase{"FileServerHelp", {"tvlfilesrv", "--help"}, Root::SET, "exit 2", FILESRV_USAGE,
                    Match::EXACT, ""},
        MistakeCase{"FileServerDescriptorNotANumber", {"tvlfilesrv", "3", "4", "x"}, Root::SET,
                    "exit 2", FILESRV_USAGE, Match::EXACT, ""},
        MistakeCase{"FileServerOptionsOutOfOrder", {"tvlfilesrv", "-q", "-k"}, Root::SET,
                    "exit 2", FILESRV_USAGE, Match::EXACT, ""},
        MistakeCase{"SystemServerHelp", {"tvlhostsrv", "--help"}, Root::SET, "exit 2",
                    HOSTSRV_USAGE, Match::EXACT, ""},
        MistakeCase{"SystemServerDescriptorNotANumber", {"tvlhostsrv", "3", "4", "x"}, Root::SET,
                    "exit 2", HOSTSRV_USAGE, Match::EXACT, ""},
        // Started by hand on an empty standard input: no client, and one line that says so. The
        // file server whose hang-up was ignored at start ends through the failed read instead,
        // after its status byte.
        MistakeCase{"FileServerOnAnEmptyInput", {"tvlfilesrv"}, Root::SET, "exit 1",
                    "tvlfilesrv: the channel to the client ended: r_pipe read(id:0 type:UNKNOWN) "
                    "ended-up with no data\n",
                    Match::EXACT, ""},
        MistakeCase{"SystemServerOnAnEmptyInput", {"tvlhostsrv"}, Root::SET, "exit 1",
                    "tvlhostsrv: the channel to the client ended: r_pipe read(id:0 type:UNKNOWN) "
                    "ended-up with no data\n",
                    Match::EXACT, ""},
        MistakeCase{"FileServerOnAnEmptyInputHangUpIgnored",
                    {"/bin/sh", "-c", "trap '' HUP; exec tvlfilesrv"}, Root::SET, "exit 230",
                    "tvlfilesrv: the channel to the client ended: r_pipe read(id:0 type:UNKNOWN) "
                    "ended-up with no data\n",
                    Match::EXACT, "\xE6"},
        MistakeCase{"LauncherOnAnEmptyInput", {"tvllaunch"}, Root::SET, "exit 1",
                    "tvllaunch: the request input ended before a service was asked for\n",
                    Match::EXACT, ""},
        MistakeCase{"LauncherByHand", {"tvllaunch", "--help"}, Root::SET, "exit 2",
                    "usage: tvllaunch [request-read request-write reply-read reply-write]\n"
                    "       tvllaunch b request-socket reply-socket listening-socket client-info "
                    "- [-]\n"
                    "The listener and the engine start it; it is not run by hand.\n",
                    Match::EXACT, ""},
        // The test script refuses an option it does not know before it builds anything.
        MistakeCase{"TestScriptUnknownOption", {"/bin/bash", TESTS, "--asna"}, Root::SET, "exit 2",
                    "scripts/test: unknown option --asna\nusage: scripts/test [--asan]\n",
                    Match::EXACT, ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
