// FILINFO, FILPATH and FILCOM on real files of an installation, in scripts run by the test engine
// host under both compilers: attributes of a file (and the negative value of a missing one, with
// no error left), physical paths from the parts and from folder numbers, the source head of a
// compiled image (empty for a header that cannot be read), and the failure of a missing image.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "interp/tvlrun_case.h"

using namespace tvlrun_case;
namespace fs = std::filesystem;

namespace tvlrun_case {
// This program runs its own cases, not the shared table.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);
}  // namespace tvlrun_case

namespace {

class Files : public ::testing::TestWithParam<char> {
protected:
    void SetUp() override {
        lay_out(root_.path());
        std::ofstream(root_.path() / "data.bin") << "abcdefghij";
        fs::create_directories(root_.path() / "DEMO" / "LIB");
        // A treatment image's header: its line, then the 8-byte text and the level and entry.
        std::ofstream(root_.path() / "DEMO" / "LIB" / "HEAD.tvl")
            << "#<TvltS>@(#)%I% Source head \xC3\xA9\n" << std::string("text    \0\x0b\0\x01", 12);
        // A header cut before its trailer.
        std::ofstream(root_.path() / "DEMO" / "LIB" / "CUT.tvl") << "#<TvltS>@(#)%I% Cut\nrest";
        std::ofstream(root_.path() / "DEMO" / "LIB" / "BAD.tvl") << "#not an image\n";
    }

    // Runs MAIN with `@` in the source standing for the root; the output and status.
    tvltest::Output run(const std::string& source, const std::string& prints) {
        std::string text;
        for (char c : source) text += c == '@' ? root_.path().string() : std::string(1, c);
        std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << text;
        return tvltest::run_shell(command(root_.path(), GetParam(),
                                          "--folder DEMO --compile MAIN --run MAIN " + prints),
                                  root_.path() / "stderr");
    }

    tvltest::TempRoot root_;
};

TEST_P(Files, AttributesPathsAndHeads) {
    struct stat data {};
    ASSERT_EQ(stat((root_.path() / "data.bin").c_str(), &data), 0);
    const tvltest::Output r = run(
        "Integer S, I, T, M, N\nClbfile P, Q, X, H, B\n"
        "S = filinfo(\"@/data.bin\", 7)\n"
        "I = filinfo(\"@/data.bin\", 1)\n"
        "T = filinfo(\"@/data.bin\", 9)\n"
        "M = filinfo(\"@/missing\", 7)\n"
        "N = errn\n"
        "P = filpath(\"@/sub\", \"name\", \"ext\")\n"
        "Q = filpath(\"TRT\", \"MAIN\", \"src\", \"DEMO\")\n"
        "X = filpath(\"TRT\", \"MAIN\", \"src\", 0)\n"
        "H = filcom(\"LIB\", \"HEAD\", \"tvl\", \"DEMO\")\n"
        "B = filcom(\"LIB\", \"BAD\", \"tvl\", 0) + \"|\" + filcom(\"LIB\", \"CUT\", \"tvl\", \"DEMO\")\n",
        "--print S --print I --print T --print M --print N --print P --print Q --print X "
        "--print H --print B");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string root = root_.path().string();
    EXPECT_EQ(r.out, "S=10\nI=" + std::to_string(data.st_ino) + "\nT=" +
                         std::to_string(data.st_mtime) + "\nM=-20\nN=0\nP=" + root +
                         "/sub/name.ext\nQ=" + root + "/DEMO/TRT/MAIN.src\nX=" + root +
                         "/DEMO/TRT/MAIN.src\nH=Source head \xC3\xA9\nB=|\n");
}

// FILCOM of an image that cannot be opened fails the statement with the open's error.
TEST_P(Files, FilcomOfAMissingImageFails) {
    const tvltest::Output r = run("Clbfile H\nH = filcom(\"LIB\", \"NONE\", \"tvl\", \"DEMO\")\n",
                                  "--print H");
    EXPECT_EQ(r.status, 20) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Releases, Files, ::testing::Values('R', 'S'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return std::string(1, info.param);
                         });

}  // namespace
