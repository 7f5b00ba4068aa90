// Runs `exprcheck gen -s` (or, with the option -t, `exprcheck gen -t`) as a process on a script
// text in a fresh installation root and reads back the records of the generation trace (channel
// 512).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell_run.h"
#include "support/tmpdir.h"

namespace tvltest {

class Script : public ::testing::Test {
protected:
    Output run(const std::string& text) {
        const auto input = root_.path() / "script";
        std::ofstream(input) << text;
        return run_shell("EXPRCHECK_TRACE=512 " + std::string(TVL_EXPRCHECK) + " gen " +
                             generator_ + " < " + input.string(),
                         root_.tmp() / "err");
    }
    // The records of the driver's trace, without their channel prefix.
    std::vector<std::string> records() {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(root_.tmp())) {
            if (e.path().filename().string().rfind("zqdiary_exprcheck_", 0) != 0) continue;
            std::istringstream text(read_file(e.path()));
            for (std::string line; std::getline(text, line);)
                if (line.rfind("<channel 512>", 0) == 0) out.push_back(line.substr(13));
                else if (!out.empty()) out.back() += "\n" + line;
        }
        return out;
    }
    // The script is refused with status -5 and the generation entry's three records carrying
    // the message.
    void expectRefused(const std::string& text, const std::string& message) {
        const Output r = run(text);
        ASSERT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out.rfind("STATUS -5\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("ENTRY 0\n"), std::string::npos) << r.out;
        const std::vector<std::string> trace = records();
        const auto at = std::find(trace.begin(), trace.end(),
                                  "Exception in Generator::generate:" + message);
        ASSERT_NE(at, trace.end()) << "no entry record for: " << message;
        ASSERT_GE(trace.end() - at, 3);
        EXPECT_EQ(*(at + 1), "Script error:" + message);
        EXPECT_EQ(*(at + 2), "Script source:" + text);
    }
    TempRoot root_;
    std::string generator_ = "-s";  // the exprcheck option choosing the generator
};

// A script and the whole listing `exprcheck gen -s` prints for it ("E … NAME", "I n code flag next
// p1 p2 p3 NAME line L", constants, names, "ENTRY e").
struct ListingCase {
    const char* name;
    const char* text;
    const char* expected;
};

// Tables of listing cases: each script compiles, and its listing is exactly the expected one.
class ListingScript : public Script, public ::testing::WithParamInterface<ListingCase> {
protected:
    void expectListing() {
        const ListingCase& c = GetParam();
        const Output r = run(c.text);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.expected);
    }
};

}  // namespace tvltest
