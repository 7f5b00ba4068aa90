// Scripts compiled and run by the test engine host: each case lays out its own installation (the
// security configuration, the catalogue, folder DEMO), writes DEMO/TRT/MAIN.src, compiles and
// runs it under one release letter, and checks the printed variables, the exit status and the
// error display. Every table runs under both compilers ('R' and 'S'). A test program includes
// this header once and instantiates Run with its tables.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "run_root.h"
#include "support/loopback.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

namespace tvlrun_case {

namespace fs = std::filesystem;

inline const tvltest::catalogue_lines& catalogue() {
    static const tvltest::catalogue_lines lines = {
        {13,
         {{0, "Errors"},
          {4, "Unknown function"},
          {5, "Syntax error"},
          {6, "Undefined variable"},
          {7, "Non-existent class"},
          {8, "Incorrect index"},
          {10, "Invalid calcul mode"},
          {26, "Internal error"},
          {32, "For/Ret invalid imbrication"},
          {38, "Too many running programs"},
          {39, "Invalid label"},
          {41, "Step value is null"},
          {50, "Domain error"},
          {53, "Divide by zero error"},
          {55, "Too many dimensions"},
          {70, "Invalid parameter type"},
          {110, "Variable is not a structure"},
          {133, "Null or invalid reference"}}},
    };
    return lines;
}

struct RunCase {
    const char* name;
    const char* source;               // DEMO/TRT/MAIN.src
    std::vector<const char*> prints;  // --print options
    const char* out;                  // standard output, exactly
    int status;
    std::vector<const char*> err;     // lines of standard error, in order
    const char* options = "";         // further options
    // Further scripts of DEMO/TRT (name, source), compiled before MAIN.
    std::vector<std::pair<const char*, const char*>> scripts = {};
};

// Compiles the class script `text` as DEMO/STC/<name> of root with the class-based compiler; the
// compile probe's answer ("status 0\n" when it compiled).
inline tvltest::Output compile_class(const fs::path& root, const char* name, const char* text) {
    fs::create_directories(root / "DEMO" / "STC");
    std::ofstream(root / "DEMO" / "STC" / (std::string(name) + ".stc")) << text;
    return tvltest::run_shell("TVLDIR=" + tvltest::shell_quoted(root.string()) +
                                  " TVL_VERSION=S " + TVL_COMPILE_PROBE + " validate DEMO " +
                                  name + " s",
                              root / "probe");
}

// Lays out an installation whose cases touch only their own folder.
inline void lay_out(const fs::path& root) { tvltest::lay_out_run_root(root, catalogue()); }

// A loopback port bound here and not listening: a connection to it is refused while it lives
// (its `port` is 0 when none could be had).
using RefusingPort = tvltest::LoopbackPort;

// The trace files a run wrote anywhere under root (TVLRUN_TRACE=<mask> opens one in its tmp/),
// joined.
inline std::string run_trace(const fs::path& root) {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().extension() == ".tra") all += tvltest::read_file(entry.path());
    return all;
}

// tvlrun on the installation at root with the release letter, then the options.
inline std::string command(const fs::path& root, char release, const std::string& options) {
    return std::string("TVL_VERSION=") + release + " " + TVL_TVLRUN + " --tvldir " +
           tvltest::shell_quoted(root.string()) + " " + options;
}

class Run : public ::testing::TestWithParam<std::tuple<RunCase, char>> {
protected:
    void SetUp() override { lay_out(root_.path()); }

    tvltest::Output run(const RunCase& c, char release) {
        std::string options = "--folder DEMO";
        for (const auto& [name, source] : c.scripts) {
            std::ofstream(root_.path() / "DEMO" / "TRT" / (std::string(name) + ".src")) << source;
            options += std::string(" --compile ") + name;
        }
        std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << c.source;
        options += " --compile MAIN --run MAIN";
        for (const char* p : c.prints) options += std::string(" --print ") + p;
        options += std::string(" ") + c.options;
        return tvltest::run_shell(command(root_.path(), release, options),
                                  root_.path() / "stderr");
    }

    tvltest::TempRoot root_;
};

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// Standard output and status exactly; each expected line of standard error is matched whole,
// or, with "...", by its text before (the start of the line) and after (the end of the line).
inline void expect_run(const RunCase& c, const tvltest::Output& r) {
    EXPECT_EQ(r.out, c.out) << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::vector<std::string> got = lines_of(r.err);
    ASSERT_EQ(got.size(), c.err.size()) << r.err;
    for (size_t i = 0; i < got.size(); ++i) {
        const std::string want = c.err[i];
        const size_t dots = want.find("...");
        const std::string head = dots == std::string::npos ? want : want.substr(0, dots);
        const std::string tail = dots == std::string::npos ? "" : want.substr(dots + 3);
        EXPECT_EQ(got[i].rfind(head, 0), 0u) << got[i] << " in\n" << r.err;
        EXPECT_GE(got[i].size(), head.size() + tail.size()) << got[i];
        if (got[i].size() >= tail.size()) {
            EXPECT_EQ(got[i].substr(got[i].size() - tail.size()), tail) << r.err;
        }
    }
}

// The one check of every table (each table's program includes this header once).
TEST_P(Run, PrintsStatusAndErrors) {
    const auto& [c, release] = GetParam();
    expect_run(c, run(c, release));
}

// The releases every table runs under: the legacy compiler and the class-based one.
inline auto releases() { return ::testing::Values('R', 'S'); }

// "<case>_<release>".
inline std::string case_name(const ::testing::TestParamInfo<std::tuple<RunCase, char>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

// "R" or "S", for tables of the releases alone.
inline std::string release_name(const ::testing::TestParamInfo<char>& info) {
    return std::string(1, info.param);
}

// The stack text of an error outside any call.
inline const char* const NO_STACK = "Failed to collect call stack";

}  // namespace tvlrun_case
