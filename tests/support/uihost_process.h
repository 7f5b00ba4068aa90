// The UI engine host `uihost` as a child process of a test, its standard input and output on two
// pipes the test holds, in an installation root of its own (the security configuration with the
// path checks off and a catalogue with chapter 13), the built programs first on PATH.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/bytes.h"
#include "support/catalogue_file.h"
#include "support/tmpdir.h"
#include "support/wait.h"

namespace tvltest {

class UiHostProcess : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root.path() / "cfg");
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
    // Starts uihost with the arguments and the environment settings given (a null value unsets
    // the variable).
    void start(const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, const char*>>& env = {}) {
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
            for (const auto& [name, value] : env) {
                if (value != nullptr) setenv(name.c_str(), value, 1);
                else unsetenv(name.c_str());
            }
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
    // Ends the host's standard input.
    void close_input() {
        close(to);
        to = -1;
    }
    // Everything the host wrote until its end, and its exit status (-1 when it did not exit).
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

}  // namespace tvltest
