// Opsock in scripts run by the test engine host: a record written to a TCP echo fixture comes
// back on the same channel, a peer that sends part of a record and closes ends the reading, Opsock without a port only closes the named channel, and an untrusted
// program opens sockets only for the administrator (the origin and engine user both "admin").
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "interp/tvlrun_case.h"
#include "support/wait.h"

using namespace tvlrun_case;

namespace {

INSTANTIATE_TEST_SUITE_P(
    Opsock, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"without_port_only_closes_the_channel",
                "Openo \"DEMO.TRT/f$txt\", 0 Using [S1]\n"
                "Opsock Using [S1]\n"
                "Wrseq \"x\" Using [S1]\n",
                {}, "", 24,
                {"ERROR 24 S1 : ", "MESSAGE ...: Wrseq \"x\" Using [S1]", "...(No Label)",
                 NO_STACK}},
        RunCase{"untrusted_program_of_a_user_refused",
                "Opsock \"127.0.0.1\", 9 Using [S1]\n", {}, "", 27,
                {"ERROR 27 src/exec4.cpp:1284.ouvsock_i : ",
                 "MESSAGE ...: Opsock \"127.0.0.1\", 9 Using [S1]", "...(No Label)", NO_STACK},
                "--untrusted --user someone"},
        // Refused before anything else: the channel it names stays open.
        RunCase{"untrusted_refusal_leaves_the_channel_open",
                "Openo \"DEMO.TRT/f$txt\", 0 Using [S1]\n"
                "Onerrgo H\n"
                "Opsock Using [S1]\n"
                "End\n"
                "H:\n"
                "Wrseq \"x\" Using [S1]\n",
                {}, "", 0, {}, "--untrusted --user someone"},
        RunCase{"untrusted_program_of_the_administrator_runs",
                "Openo \"DEMO.TRT/f$txt\", 0 Using [S1]\n"
                "Opsock Using [S1]\n"
                "Wrseq \"x\" Using [S1]\n",
                {}, "", 24,
                {"ERROR 24 S1 : ", "MESSAGE ...: Wrseq \"x\" Using [S1]", "...(No Label)",
                 NO_STACK},
                "--untrusted --user Admin"}),
                       releases()),
    case_name);

inline const char* const ECHO_FIXTURE = TVL_SOURCE_DIR "/tests/interp/fixtures/echo_service.py";

// The python3 TCP peer (tests/interp/fixtures/echo_service.py) as a child of the test: its port
// is the first line it prints, read with a deadline; it ends when its standard input closes.
class EchoService {
public:
    explicit EchoService(const char* mode) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execlp("python3", "python3", ECHO_FIXTURE, "--mode", mode, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        std::string line;
        char c = 0;
        while (tvltest::wait_fd(out[0], POLLIN) && read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        port = std::atoi(line.c_str());
    }
    ~EchoService() {
        if (input_ >= 0) close(input_);
        if (pid_ > 0 && tvltest::wait_child(pid_) < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    EchoService(const EchoService&) = delete;
    EchoService& operator=(const EchoService&) = delete;

    int port = 0;  // 0 when the service did not start

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

// A script talking to the peer on channel S1 (field separator ";"), after its declarations.
struct PeerCase {
    const char* name;
    const char* mode;  // of the peer
    const char* declarations;
    const char* body;
    const char* prints;
    const char* out;
};

class OpsockPeer : public ::testing::TestWithParam<std::tuple<PeerCase, char>> {
protected:
    void SetUp() override { lay_out(root_.path()); }
    tvltest::TempRoot root_;
};

TEST_P(OpsockPeer, ReadsWhatThePeerSends) {
    const auto& [c, release] = GetParam();
    EchoService peer(c.mode);
    ASSERT_NE(peer.port, 0);
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src")
        << c.declarations << "Opsock \"127.0.0.1\", " << peer.port << " Using [S1]\n"
        << "Iomode tvlifs \";\" Using [S1]\n" << c.body;
    const tvltest::Output r = tvltest::run_shell(
        command(root_.path(), release,
                std::string("--folder DEMO --compile MAIN --run MAIN ") + c.prints),
        root_.path() / "stderr");
    EXPECT_EQ(r.out, c.out) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Peers, OpsockPeer,
    ::testing::Combine(
        ::testing::Values(
            PeerCase{"record_comes_back", "echo", "Char A(9), B(9)\n",
                     "Wrseq \"ping\", \"pong\" Using [S1]\nSeek 0 Using [S1]\n"
                     "Rdseq A, B Using [S1]\n",
                     "--print A --print B", "A=ping\nB=pong\n"},
            // The peer answers part of a record and closes: the fields it sent are read and the
            // end of the file is met.
            PeerCase{"peer_closing_after_a_partial_record", "partial",
                     "Char A(9), B(9), C(9)\nInteger F, G\n",
                     "Wrseq \"hello\" Using [S1]\nSeek 0 Using [S1]\nRdseq A, B Using [S1]\n"
                     "F = fstat\nRdseq C Using [S1]\nG = fstat\n",
                     "--print A --print B --print C --print F --print G",
                     "A=x\nB=y\nC=\nF=1\nG=1\n"}),
        releases()),
    [](const ::testing::TestParamInfo<std::tuple<PeerCase, char>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

}  // namespace
