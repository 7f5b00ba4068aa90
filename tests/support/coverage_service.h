// The python3 stand-in for the code-coverage service (tests/comm/fixtures/coverage_service.py)
// as a child process of the test: it listens on 127.0.0.1 on a port the system chooses and
// records every request it reads as one JSON line in its record file.
//
// Header only: the source directory (TVL_SOURCE_DIR) is known to the test programs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace tvltest {

inline const char* const COVERAGE_FIXTURE = TVL_SOURCE_DIR "/tests/comm/fixtures/coverage_service.py";

// The python3 stand-in for the coverage service, recording every request it reads in a file.
// It ends when its standard input closes.
class CoverageService {
public:
    CoverageService(const std::string& mode, const std::filesystem::path& record) : record_(record) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            execlp("python3", "python3", COVERAGE_FIXTURE, "--record", record.c_str(), "--mode",
                   mode.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        // The first line of its output is the port.
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        port = static_cast<uint16_t>(atoi(line.c_str()));
    }
    ~CoverageService() {
        if (input_ >= 0) close(input_);
        if (pid_ <= 0) return;
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    CoverageService(const CoverageService&) = delete;
    CoverageService& operator=(const CoverageService&) = delete;

    std::vector<nlohmann::json> records() const {
        std::vector<nlohmann::json> all;
        std::ifstream in(record_);
        std::string line;
        while (std::getline(in, line)) all.push_back(nlohmann::json::parse(line));
        return all;
    }

    // True once the service has closed its connection `number` (close-idle mode), within the
    // usual deadline.
    bool closed(int number) const {
        const std::filesystem::path marks = record_.string() + ".closed";
        return tvltest::wait_until([&] {
            std::ifstream in(marks);
            for (std::string line; std::getline(in, line);)
                if (line == std::to_string(number)) return true;
            return false;
        });
    }

    uint16_t port = 0;

private:
    std::filesystem::path record_;
    pid_t pid_ = -1;
    int input_ = -1;
};

}  // namespace tvltest
