// The variables driven from outside: varprobe runs as a child process with its commands on
// standard input.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/shell_run.h"
#include "support/tmpdir.h"

using namespace tvltest;

namespace {

// One script for the probe: commands holds one command per line and output the whole text expected
// on standard output, so a single wrong or extra line fails the case. The text in what is both the
// failure message and, once its spaces are replaced, the test name.
struct ScriptCase {
    const char* what;
    const char* commands;
    const char* output;
};

class Probe : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(Probe, AnswersEachCommand) {
    TempRoot root;
    const auto script = root.tmp() / "commands";
    std::ofstream(script) << GetParam().commands;
    const Output r = run_shell(std::string(TVL_VARPROBE) + " < " + script.string(), root.tmp() / "err");
    // A command that failed ends the probe with status 1.
    const std::string out = std::string("\n") + GetParam().output;
    // The expected status is read off the expected output. The newline put in front lets an error
    // on the first line match the same search as one further down. An error does not stop the
    // script: in "index errors" three error lines are followed by ok and 9, and the status is
    // still 1.
    EXPECT_EQ(r.status, out.find("\nerror") != std::string::npos ? 1 : 0) << r.err;
    EXPECT_EQ(r.out, GetParam().output) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, Probe,
    ::testing::Values(
        ScriptCase{"dynamic array",
                   "class C ext 4096 32\nvar C D 302 0 32767:1\nset C D 1001 7\nchunks C D\n"
                   "get C D 1001\nget C D 2001\nchunks C D\nreset C D\nchunks C D\nget C D 1001\n",
                   "class C 1\nok\nok\n13\n7\n0\n13\nok\n\n0\n"},
        ScriptCase{"buffer growth",
                   "class C ext 4096 32\nvar C BIG 302 0 1250\ninfo C 6\nclass F fixed 4096 32\n"
                   "var F BIG 302 0 1250\ninfo F 6\ninfo F 1\n",
                   "class C 1\nok\n8192\nclass F 2\nerror 31 [F]\n4096\n0\n"},
        ScriptCase{"index errors",
                   "class C ext 4096 32\nvar C T 302 0 5:1\nset C T 0 1\nset C T 6 1\nget C T 1 1\n"
                   "set C T 5 9\nget C T 5\n",
                   "class C 1\nok\nerror 8 T(0)\nerror 8 T(6)\nerror 55 T\nok\n9\n"},
        ScriptCase{"deletion",
                   "class C ext 4096 32\nvar C A 302 0\nvar C B 378 10\nvar C C 302 0\n"
                   "set C A 1\nset C B hello\nset C C 3\ndel C B\nget C A\nget C C\nget C B\n"
                   "info C 5\n",
                   "class C 1\nok\nok\nok\nok\nok\nok\nok\n1\n3\nerror 6 B\n8\n"}),
    [](const auto& info) {
        std::string n = info.param.what;
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "dynamic
        // array" has to become dynamic_array.
        for (char& c : n)
            if (c == ' ') c = '_';
        return n;
    });

}  // namespace
