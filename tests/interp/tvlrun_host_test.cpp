// The test engine host around a run: the front-end link it checks (--alive-fd) and a compiled
// image damaged on disk. Each case lays out its
// own installation and runs tvlrun as a child process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "run_root.h"
#include "support/case_name.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

class Host : public ::testing::Test {
protected:
    void SetUp() override {
        tvltest::lay_out_run_root(root_.path(), {{13,
                                                  {{0, "Errors"},
                                                   {26, "Internal error"},
                                                   {32, "For/Ret invalid imbrication"},
                                                   {53, "Divide by zero error"}}}});
    }
    void script(const std::string& name, const std::string& source) {
        std::ofstream(root_.path() / "DEMO" / "TRT" / (name + ".src")) << source;
    }
    tvltest::Output tvlrun(const std::string& options) {
        return tvltest::run_shell(std::string(TVL_TVLRUN) + " --tvldir " +
                                      tvltest::shell_quoted(root_.path().string()) +
                                      " --folder DEMO " + options,
                                  root_.path() / "stderr");
    }
    fs::path image(const std::string& name) const {
        return root_.path() / "DEMO" / "TRT" / (name + ".tvl");
    }
    // Compiles MAIN, then sets the two bytes of its image's entry node (big-endian), which
    // follow the header line, an 8-byte text and the format level.
    void compile_with_entry(unsigned char high, unsigned char low) {
        script("MAIN", "Integer A\nA = 1\n");
        ASSERT_EQ(tvlrun("--compile MAIN --run MAIN").status, 0);
        std::string bytes;
        {
            std::ifstream in(image("MAIN"), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        const size_t line_end = bytes.find('\n');
        ASSERT_NE(line_end, std::string::npos);
        const size_t entry = line_end + 1 + 8 + 2;
        ASSERT_LT(entry + 1, bytes.size());
        ASSERT_EQ(bytes[entry], 0);
        bytes[entry] = static_cast<char>(high);
        bytes[entry + 1] = static_cast<char>(low);
        std::ofstream(image("MAIN"), std::ios::binary | std::ios::trunc) << bytes;
    }

    tvltest::TempRoot root_;
};

// About 40,000 statements: the link is checked four times.
const char* const LONG_LOOP = "Integer I, N\nFor I = 1 To 20000\n  N += 1\nNext\n";

TEST_F(Host, LiveFrontEndLinkLetsTheRunEnd) {
    script("LOOP", LONG_LOOP);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const tvltest::Output r = tvlrun("--compile LOOP --run LOOP --print N --alive-fd " +
                                     std::to_string(pair[0]));
    close(pair[0]);
    close(pair[1]);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "N=20000\n");
}

TEST_F(Host, DeadFrontEndLinkEndsTheProcessThroughTheHangUp) {
    script("LOOP", LONG_LOOP);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    close(pair[1]);
    const tvltest::Output r = tvlrun("--compile LOOP --run LOOP --print N --alive-fd " +
                                     std::to_string(pair[0]));
    close(pair[0]);
    // Ended by the servers' hang-up handler before the run could print anything.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("ended by signal 1"), std::string::npos) << r.err;
}

TEST_F(Host, ImageWhoseEntryLiesOutsideItsInstructionsIsRefused) {
    ASSERT_NO_FATAL_FAILURE(compile_with_entry(0x7f, 0x01));
    const tvltest::Output r = tvlrun("--run MAIN");
    EXPECT_EQ(r.status, 26) << r.err;
    // The run by name checks the entry before it runs: one shown error line.
    EXPECT_EQ(r.err.rfind("ERROR 26 prg_run: instruction 32513 out of range", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// An image whose entry is 0 holds no statement to run: the run ends at once with status 0.
TEST_F(Host, ImageWithoutAnEntryRunsNothing) {
    ASSERT_NO_FATAL_FAILURE(compile_with_entry(0, 0));
    const tvltest::Output r = tvlrun("--run MAIN --print A");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A=(error 6)\n") << r.err;
    EXPECT_EQ(r.err, "");
}

}  // namespace

// The error text takes its source line from the script's source file: a file that is gone, or
// that no longer holds the failing line, leaves the text without it, and the error is shown
// all the same.
struct SourceCase {
    const char* name;
    const char* source_after;  // null: removed
    const char* message;
};

class ChangedSource : public Host, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(ChangedSource, ErrorShownWithoutTheLine) {
    const SourceCase& c = GetParam();
    script("MAIN", "Integer A\nA = 1\nA = A / 0\n");
    ASSERT_EQ(tvlrun("--compile MAIN --run MAIN").status, 53);
    const fs::path source = root_.path() / "DEMO" / "TRT" / "MAIN.src";
    if (c.source_after == nullptr) {
        fs::remove(source);
    } else {
        script("MAIN", c.source_after);
    }
    const tvltest::Output r = tvlrun("--run MAIN");
    EXPECT_EQ(r.status, 53) << r.err;
    EXPECT_EQ(r.err.rfind("ERROR 53 ", 0), 0u) << r.err;
    const size_t at = r.err.find("\nMESSAGE ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string line = r.err.substr(at + 9, r.err.find('\n', at + 1) - at - 9);
    EXPECT_EQ(line.substr(line.find("$tvl(")), c.message) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Files, ChangedSource,
                         ::testing::Values(SourceCase{"removed", nullptr, "$tvl(3) : "},
                                           SourceCase{"shorter", "Integer A\n", "$tvl(3) : "},
                                           SourceCase{"other_text", "X\nY\n  Z = 0\n",
                                                      "$tvl(3) : Z = 0"}),
                         tvltest::case_name);
