// Opsock in scripts run by the test engine host: a record written to a TCP echo fixture comes
// back on the same channel, Opsock without a port only closes the named channel, and an untrusted
// program opens sockets only for the administrator (the origin and engine user both "admin").
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "interp/tvlrun_case.h"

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

// A listener on a free loopback port that echoes what one client sends in its first read.
class EchoFixture {
public:
    EchoFixture() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~EchoFixture() {
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    int port() const { return port_; }

private:
    // Every wait has a deadline of 30 seconds.
    void serve() {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 30000) != 1) return;
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        pollfd c{client, POLLIN, 0};
        char buffer[256];
        if (poll(&c, 1, 30000) == 1) {
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n > 0) (void)!write(client, buffer, static_cast<size_t>(n));
        }
        close(client);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

class OpsockEcho : public ::testing::TestWithParam<char> {
protected:
    void SetUp() override { lay_out(root_.path()); }
    tvltest::TempRoot root_;
};

TEST_P(OpsockEcho, RecordComesBack) {
    EchoFixture echo;
    ASSERT_NE(echo.port(), 0);
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src")
        << "Char A(9), B(9)\n"
        << "Opsock \"127.0.0.1\", " << echo.port() << " Using [S1]\n"
        << "Iomode tvlifs \";\" Using [S1]\n"
        << "Wrseq \"ping\", \"pong\" Using [S1]\n"
        << "Seek 0 Using [S1]\n"
        << "Rdseq A, B Using [S1]\n";
    const tvltest::Output r =
        tvltest::run_shell(command(root_.path(), GetParam(),
                                   "--folder DEMO --compile MAIN --run MAIN --print A --print B"),
                           root_.path() / "stderr");
    EXPECT_EQ(r.out, "A=ping\nB=pong\n") << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Releases, OpsockEcho, releases());

}  // namespace
