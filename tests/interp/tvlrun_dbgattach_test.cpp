// DBGATTACH in a script run by the test engine host: a real file server in own-socket mode
// (tvlfilesrv 3, its port in the notice on descriptor 3) asked to signal a registered session of
// the test account, a child of the test that traps SIGUSR1 and leaves a marker file. A process
// the file server may not signal, and a file server that cannot be reached, fail the script.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "interp/tvlrun_case.h"
#include "server/registry.h"
#include "foundation/designation.h"
#include "support/cells.h"
#include "support/holder.h"
#include "support/wait.h"

using namespace tvlrun_case;
namespace fs = std::filesystem;

namespace tvlrun_case {
// This program runs its own cases, not the shared table.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);
}  // namespace tvlrun_case

namespace {

// The registry map of the installation: registry file "users.dat".
constexpr const char* REGISTRY_MAP =
    R"({"file":"users.dat","format":[{"name":"User","length":10,"size":1,"mask":256}]})";

// The marker the session's SIGUSR1 handler creates (set before the fork).
char Marker[4096];

extern "C" void on_usr1(int) {
    const int fd = open(Marker, O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) close(fd);
}

// Registers this process in the installation's registry the way an engine process does, after
// installing the SIGUSR1 handler; the record stays while the process lives.
int register_trapping_session() {
    struct sigaction action{};
    action.sa_handler = on_usr1;
    sigaction(SIGUSR1, &action, nullptr);
    selad(nullptr);
    const int st = usrini("users$dat", 1);
    if (st < 0) return st;
    usrmap(1);
    return usradd(1);
}

// A port of this host that nothing uses at the moment.
int free_port() { return RefusingPort().port; }

// tvlfilesrv in own-socket mode on a port of TVLNSV; ended by its pid.
class OwnSocketServer {
public:
    explicit OwnSocketServer(const fs::path& root) {
        int notice[2];
        if (pipe(notice) != 0) return;
        const int first = free_port();
        const std::string range = std::to_string(first) + "," + std::to_string(first + 20);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(notice[1], 3);
            if (notice[1] != 3) close(notice[1]);
            close(notice[0]);
            setenv("TVLDIR", root.c_str(), 1);
            setenv("TVLNSV", range.c_str(), 1);
            const std::string program = std::string(TVL_BIN_DIR) + "/tvlfilesrv";
            execl(program.c_str(), "tvlfilesrv", "3", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(notice[1]);
        unsigned char bytes[3] = {};
        size_t got = 0;
        while (got < 3 && tvltest::wait_fd(notice[0], POLLIN)) {
            const ssize_t n = read(notice[0], bytes + got, 3 - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        close(notice[0]);
        if (got == 3) port = bytes[1] << 8 | bytes[2];
    }
    ~OwnSocketServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    OwnSocketServer(const OwnSocketServer&) = delete;
    OwnSocketServer& operator=(const OwnSocketServer&) = delete;

    int port = 0;

private:
    pid_t pid_ = -1;
};

class Attach : public ::testing::TestWithParam<char> {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::engine_start_core(), 0);
        lay_out(root_.path());
        fs::create_directories(root_.path() / "sem");
        std::ofstream(root_.path() / "sem" / "semaphore.map") << REGISTRY_MAP;
        std::snprintf(Marker, sizeof Marker, "%s", (root_.path() / "attached").c_str());
    }

    tvltest::Output run(int port, int pid) {
        std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src")
            << "Integer R\nR = Dbgattach(\"127.0.0.1\", " << port << ", " << pid << ")\n";
        return tvltest::run_shell(
            "TVLRUN_TRACE=512 " +
                command(root_.path(), GetParam(), "--folder DEMO --compile MAIN --run MAIN --print R"),
            root_.path() / "stderr");
    }

    std::string trace() const { return run_trace(root_.path()); }

    tvltest::TempRoot root_;
};

TEST_P(Attach, ARegisteredSessionOfTheAccountIsSignalled) {
    tvltest::Holder session(register_trapping_session);
    ASSERT_GT(session.result(), 0);
    OwnSocketServer server(root_.path());
    ASSERT_GT(server.port, 0);
    const tvltest::Output r = run(server.port, session.pid());
    EXPECT_EQ(r.out, "R=0\n") << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(tvltest::wait_until([&] { return fs::exists(Marker); }, 2000));
}

// A process that is no registered session (this test's own child, not the server's) is refused
// by the file server with 27, which the script gets as its error; each step is traced.
TEST_P(Attach, AnotherProcessIsRefused) {
    tvltest::Holder other([] { return 1; });
    ASSERT_EQ(other.result(), 1);
    OwnSocketServer server(root_.path());
    ASSERT_GT(server.port, 0);
    const tvltest::Output r = run(server.port, other.pid());
    EXPECT_EQ(r.status, 27) << r.out << r.err;
    EXPECT_EQ(kill(other.pid(), 0), 0) << "the process must still run";
    const std::string port = std::to_string(server.port);
    const std::string text = trace();
    size_t at = 0;
    for (const std::string& record :
         {std::string("dbg attach request"), std::string("host parameter : 127.0.0.1"),
          "port parameter : " + port, "pid parameter : " + std::to_string(other.pid()),
          "Connection to 127.0.0.1:" + port + "...", std::string("Connection ok"),
          std::string("Attachement sending request..."),
          std::string("Attachement request failed with error 27")}) {
        at = text.find(record, at);
        ASSERT_NE(at, std::string::npos) << record << " in order in\n" << text;
    }
    EXPECT_EQ(text.find("Attachement request sent"), std::string::npos);
}

// No file server at the port: the connection's failure is the script's error.
TEST_P(Attach, AServerThatCannotBeReachedFailsTheScript) {
    const RefusingPort refusing;
    ASSERT_GT(refusing.port, 0);
    const tvltest::Output r = run(refusing.port, getpid());
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE(trace().find("Connection failed with error"), std::string::npos) << trace();
}

// The class-based compiler reads DBGATTACH(...) as an indexed variable: the legacy path only.
INSTANTIATE_TEST_SUITE_P(Releases, Attach, ::testing::Values('R'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return std::string(1, info.param);
                         });

}  // namespace
