// "cmake --install build --prefix DIR" installs every program into DIR/bin and the English
// catalogue into DIR/lan, and the installed programs run; scripts/run lays out the rest of a root
// there from the installed programs, as the README says.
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

    // The registry needs its map: refused before the root is laid out, listed after.
    const std::string stat =
        "TVLDIR='" + prefix.path().string() + "' '" + (prefix.path() / "bin" / "tvlstat").string() + "'";
    EXPECT_EQ(tvltest::run_shell(stat, err).status, 1);
    const tvltest::Output laid = tvltest::run_shell(
        "bash '" + std::string(TVL_SOURCE_DIR) + "/scripts/run' --no-setup --no-build --build-dir '" +
            prefix.path().string() + "' --root '" + prefix.path().string() + "' --no-listen",
        err);
    ASSERT_EQ(laid.status, 0) << laid.out << laid.err;
    EXPECT_NE(laid.out.find("kept in " + prefix.path().string() + ": lan/ENG"), std::string::npos) << laid.out;
    const tvltest::Output listed = tvltest::run_shell(stat, err);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "Uid         \n----------- \n0 user(s)\n");
}

}  // namespace
