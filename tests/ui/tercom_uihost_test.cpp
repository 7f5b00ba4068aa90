// The engine's own reader of UI requests in the engine host: a session without client, whose
// every request is decoded in the process, and request 17/10 decoded on a client channel, which
// starts the real listener and answers its port once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/catalogue_file.h"
#include "support/tmpdir.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace tvltest;

class DecodingHost : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root.path() / "cfg");
        std::ofstream(root.path() / "cfg" / "configRuntime.json")
            << R"({"IsWhitelistDisabled": true})";
        write_catalogue(root.path(), {{13, {{0, "Errors"}}}});
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            wait_child(pid);
        }
        for (int fd : {to, from})
            if (fd >= 0) close(fd);
    }
    // Starts uihost with the arguments, the built programs first on PATH.
    void start(const std::vector<std::string>& args) {
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            setenv("TVLDIR", root.path().c_str(), 1);
            const char* path = std::getenv("PATH");
            setenv("PATH", (std::string(TVL_BIN_DIR) + ":" + (path != nullptr ? path : "")).c_str(),
                   1);
            std::vector<char*> argv{const_cast<char*>(TVL_UIHOST)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(TVL_UIHOST, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to = in[1];
        from = out[0];
    }
    // Everything the host wrote until its end, and its exit status.
    int finish(Bytes* written) {
        const std::string all = chars::read_all(from);
        *written = Bytes(all.begin(), all.end());
        const int status = wait_child(pid);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TempRoot root;
    pid_t pid = -1;
    int to = -1, from = -1;
};

TEST_F(DecodingHost, SessionWithoutClientWritesOnlyItsNotice) {
    start({"--mode", "6", "session"});
    std::string lines = "Main\n150066\n";
    for (int i = 3; i <= 17; ++i) lines += "\n";
    ASSERT_TRUE(put(to, Bytes(lines.begin(), lines.end())));
    close(to);
    to = -1;
    Bytes written;
    // The window, its activation (answered by the decoder), its title and the close all went
    // through the decoder in the process: standard output holds the notice alone.
    EXPECT_EQ(finish(&written), 0);
    EXPECT_EQ(hex(written), hex(bytes({0x01, 0x03, 0x0E, 0x32, 0x00})));
}

TEST_F(DecodingHost, ClientConnectAnswersTheListenersPortOnce) {
    start({"decode", "--window", "1", "--hex", "110A"});
    Bytes written;
    EXPECT_EQ(finish(&written), 0);
    ASSERT_EQ(written.size(), 3u) << "one notice, once: " << hex(written);
    EXPECT_EQ(written[0], 2);
    const int port = written[1] << 8 | written[2];
    ASSERT_GT(port, 0);
    // A file server listens there.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
    close(s);
}

}  // namespace
