// One run of the engine host `uihost` (a child process on two pipes) against the UI client
// stand-in: the stand-in's outcome, the host's wait status, the whole log for failure messages
// and the host's standard error.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/tmpdir.h"
#include "support/uiclient.h"
#include "support/wait.h"

namespace tvltest {

struct HostSession {
    uic::Outcome outcome;
    int status = -1;  // the engine's wait status
    std::string log;  // the whole log, for failure messages
    std::string err;  // the engine's standard error

    int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Starts argv (standard error into err) and runs the stand-in on it with config c.
inline HostSession host_session(uic::Config c, const std::vector<std::string>& argv,
                                const std::filesystem::path& err) {
    HostSession s;
    const uic::Engine e = uic::start_engine(argv, err.string());
    EXPECT_GT(e.pid, 0);
    if (e.pid <= 0) return s;
    s.outcome = uic::run_dialogue(std::move(c), e.from_engine, e.to_engine);
    s.status = wait_child(e.pid);
    for (const std::string& line : s.outcome.log) s.log += line + "\n";
    s.err = read_file(err);
    s.log += "standard error: " + s.err;
    return s;
}

}  // namespace tvltest
