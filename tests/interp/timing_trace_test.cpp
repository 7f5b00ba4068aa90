// The treatment timing trace: which nesting levels write a line, the line's form, and switching
// the trace off.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "interp/progctx.h"
#include "interp/treatment.h"
#include "support/tmpdir.h"

namespace {

class TimingTrace : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (root_.path() / "timing.txt").string();
        settrttra(std::fopen(path_.c_str(), "w"));
        saved_level_ = Pror.pr_level;
    }
    void TearDown() override {
        settrttra(nullptr);
        trttnv(0);
        Pror.pr_level = saved_level_;
    }
    std::string text() const {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Writes one line of each kind at the given level.
    static void write_at(int level) {
        Pror.pr_level = level;
        trttec("PRG", "LBL", 1);
        trttec("PRG", "LBL", 2);
        trttec("PRG", "LBL", 0);
    }

    tvltest::TempRoot root_;
    std::string path_;
    int saved_level_ = 0;
};

TEST_F(TimingTrace, DepthZeroWritesOnlyAtLevelZero) {
    trttnv(0);
    write_at(1);
    write_at(3);
    EXPECT_EQ(text(), "");
    write_at(0);
    EXPECT_NE(text(), "");
}

// Lines are complete in the file as soon as written: flushed each, before the trace is closed.
TEST_F(TimingTrace, LinesUpToTheDepthFlushedEach) {
    trttnv(1);
    write_at(1);
    write_at(2);
    const std::string lines = text();
    const std::regex form("PRG, LBL\\(1\\) : (-?[0-9]+)\nPRG, LBL\\(2\\) : -?[0-9]+\n"
                          "PRG, LBL\\(0\\) : -?[0-9]+\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines, m, form)) << lines;
    // Epoch milliseconds kept in 32 bits (wrapped): within a minute of now, in the same wrap.
    const int64_t now = static_cast<int64_t>(std::time(nullptr)) * 1000;
    const int32_t expected = static_cast<int32_t>(static_cast<uint32_t>(now));
    const int64_t written = std::stoll(m[1].str());
    EXPECT_LT(std::llabs(static_cast<int64_t>(static_cast<int32_t>(written - expected))), 60000)
        << written << " " << expected;
}

TEST_F(TimingTrace, NoFileWritesNothing) {
    trttnv(5);
    settrttra(nullptr);
    write_at(0);
    EXPECT_EQ(text(), "");
}

}  // namespace
