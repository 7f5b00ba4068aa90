// A dialogue between the engine host (uihost, a child process) and the UI client stand-in, which
// answers from a script: what the host reported on standard error from its own line on, the
// stand-in's log and the edit requests it saw.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/tmpdir.h"
#include "support/uiclient.h"
#include "support/wait.h"

namespace tvltest {

struct HostDialogue {
    std::string report;  // from the first "tag" on, or all of standard error without one
    std::string log;     // the stand-in's log, a line per request
    int asked = 0;       // edit requests (14/30)
};

// Runs uihost with argv, its standard error into err, against the stand-in at that version;
// the host must end with status 0 and the stand-in find no fault.
inline HostDialogue host_dialogue(const std::vector<std::string>& argv, const std::string& err,
                                  int version, const char* answers, const char* tag) {
    using namespace uic;
    HostDialogue d;
    const Engine e = start_engine(argv, err);
    EXPECT_GT(e.pid, 0);
    if (e.pid <= 0) return d;
    Config config;
    config.version = version;
    config.write_startup = false;
    config.expect_end = false;
    config.rules = parse_answers(answers);
    const Outcome outcome = run_dialogue(config, e.from_engine, e.to_engine);
    const int status = wait_child(e.pid);
    const std::string all = read_file(err);
    for (const std::string& line : outcome.log) {
        d.log += line + "\n";
        if (line.find(" 14/30 ") != std::string::npos) ++d.asked;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << all;
    EXPECT_TRUE(outcome.faults.empty()) << d.log;
    const size_t from = all.find(tag);
    d.report = from == std::string::npos ? all : all.substr(from);
    return d;
}

}  // namespace tvltest
