// Every program loads at its start only the shared libraries its own work calls: the C library,
// libuuid where its static archive is not linked in and, for the launcher, libcrypt. Libraries
// that only some paths need (the XML library, the crash reporter's debug-information reader, the
// crypto library) are loaded when first used, so a start does not map and relocate them and what
// they bring.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "support/shell_run.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;

// The NEEDED entries of the program's dynamic section.
std::set<std::string> needed(const fs::path& program, const fs::path& err) {
    const tvltest::Output out =
        tvltest::run_shell("readelf -d --wide " + tvltest::shell_quoted(program.string()), err);
    EXPECT_EQ(out.status, 0) << out.err;
    std::set<std::string> names;
    std::istringstream lines(out.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(NEEDED)") == std::string::npos) continue;
        const size_t open = line.find('[');
        const size_t close = line.find(']', open);
        if (open != std::string::npos && close != std::string::npos)
            names.insert(line.substr(open + 1, close - open - 1));
    }
    return names;
}

TEST(ProgramLibraries, EveryProgramNeedsOnlyWhatItsStartCalls) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "sanitizer builds link the shared runtimes";
#endif
    const std::set<std::string> allowed = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2",
                                           "libuuid.so.1", "libcrypt.so.1"};
    tvltest::TempRoot scratch;
    int programs = 0;
    for (const auto& dir : fs::directory_iterator(fs::path(TVL_SOURCE_DIR) / "tvlbin" / "src")) {
        const std::string name = dir.path().filename();
        SCOPED_TRACE(name);
        for (const std::string& library : needed(fs::path(TVL_BIN_DIR) / name, scratch.path() / "err"))
            EXPECT_TRUE(allowed.count(library)) << name << " needs " << library;
        ++programs;
    }
    EXPECT_GT(programs, 0);
}

}  // namespace
