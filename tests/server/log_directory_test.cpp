// A trace directory is a designation: a folder of the installation root or an absolute path,
// resolved (and checked by the sandbox) like any other directory. One that cannot be used opens
// no file and leaves no error behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "server/security.h"
#include "support/tmpdir.h"

namespace fs = std::filesystem;
namespace lg = tvl::log;

namespace {

// The trace files of program "dir" of this process in a folder.
std::vector<fs::path> trace_files(const fs::path& folder) {
    const std::string prefix = "zqdiary_dir_" + std::to_string(getpid()) + "_";
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path());
    return found;
}

TEST(TraceDirectory, DesignationsAreResolved) {
    tvltest::TempRoot root;
    selad(nullptr);
    fs::create_directory(root.path() / "logs");
    fs::create_directory(root.path() / "abs");
    const struct {
        const char* name;
        std::string directory;
        bool sandbox_off;
        fs::path place;  // empty: no file
    } cases[] = {
        {"installation folder", "!logs", false, root.path() / "logs"},
        {"absolute path", (root.path() / "abs").string(), true, root.path() / "abs"},
        {"absolute path with a final slash", (root.path() / "abs").string() + "/", true,
         root.path() / "abs"},
        {"absolute path the sandbox refuses", (root.path() / "abs").string(), false, ""},
        {"missing folder", "!nowhere", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IsWhitelistDisabled = c.sandbox_off;
        raz_err();
        const int opened = lg::open(lg::UI, "dir", 0, c.directory);
        lg::trace(lg::UI, "in %s", c.name);
        lg::close();
        IsWhitelistDisabled = false;
        EXPECT_TRUE(trace_files(root.tmp()).empty());
        if (c.place.empty()) {
            EXPECT_EQ(opened, 0);
            EXPECT_EQ(Errtvl, 0) << Errmes;
            EXPECT_TRUE(trace_files(root.path() / "abs").empty());
            EXPECT_TRUE(trace_files(root.path() / "logs").empty());
            continue;
        }
        EXPECT_EQ(opened, 1);
        const std::vector<fs::path> files = trace_files(c.place);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(tvltest::read_file(files[0]), "<channel 32>in " + std::string(c.name) + "\n");
        fs::remove(files[0]);
    }
}

}  // namespace
