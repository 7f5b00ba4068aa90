// A dialogue between the engine host (uihost, a child process) and the UI client stand-in, which
// answers from a script: what the host reported on standard error from its own line on, the
// stand-in's log and the edit requests it saw.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/uiclient.h"
#include "support/uihost_session.h"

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
    uic::Config config;
    config.version = version;
    config.write_startup = false;
    config.expect_end = false;
    config.rules = uic::parse_answers(answers);
    const HostSession s = host_session(std::move(config), argv, err);
    HostDialogue d;
    for (const std::string& line : s.outcome.log) {
        d.log += line + "\n";
        if (line.find(" 14/30 ") != std::string::npos) ++d.asked;
    }
    EXPECT_TRUE(s.exit_code() == 0) << s.err;
    EXPECT_TRUE(s.outcome.faults.empty()) << d.log;
    const size_t from = s.err.find(tag);
    d.report = from == std::string::npos ? s.err : s.err.substr(from);
    return d;
}

}  // namespace tvltest
