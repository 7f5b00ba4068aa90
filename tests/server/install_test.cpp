// "cmake --install build --prefix DIR" installs every program into DIR/bin and the English
// catalogue into DIR/lan, and the installed programs run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/shell_run.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;

TEST(Install, EveryProgramGoesToBinAndRuns) {
    const fs::path build = fs::path(TVL_BIN_DIR).parent_path();
    tvltest::TempRoot prefix;
    const fs::path err = prefix.path() / "install.err";
    const tvltest::Output installed =
        tvltest::run_shell(std::string(TVL_CMAKE_COMMAND) + " --install '" + build.string() +
                               "' --prefix '" + prefix.path().string() + "' > /dev/null",
                           err);
    ASSERT_EQ(installed.status, 0) << installed.err;

    int programs = 0;
    for (const auto& dir : fs::directory_iterator(fs::path(TVL_SOURCE_DIR) / "tvlbin" / "src")) {
        const std::string name = dir.path().filename();
        SCOPED_TRACE(name);
        const fs::path file = prefix.path() / "bin" / name;
        EXPECT_TRUE(fs::is_regular_file(file));
        EXPECT_EQ(access(file.c_str(), X_OK), 0);
        ++programs;
    }
    EXPECT_GT(programs, 0);

    // The installed probe runs on its own: without arguments it prints its usage.
    const tvltest::Output usage =
        tvltest::run_shell((prefix.path() / "bin" / "tvlprobe").string(), err);
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out, "\nUsage : tvlprobe [VAR] Service\n");

    // The English catalogue lies where the installed programs read it, under TVLDIR=DIR: their
    // errors carry its texts, not bare numbers.
    EXPECT_TRUE(fs::is_regular_file(prefix.path() / "lan" / "ENG"));
    const tvltest::Output stop = tvltest::run_shell(
        "TVLDIR='" + prefix.path().string() + "' '" + (prefix.path() / "bin" / "tvlstop").string() +
            "' 2147483647",
        err);
    EXPECT_EQ(stop.status, 1);
    EXPECT_NE((stop.out + stop.err).find("2147483647 : Non-existent process!(3)"), std::string::npos)
        << stop.out << stop.err;
}

}  // namespace
