/*
 * Checks that log_version traces the text built by version() when the general channel is on, and
 * not when the mask holds only the security channel. Each case reads its trace back, then closes
 * the log before removing the file.
 */
#include "foundation/version.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/log.h"
#include "support/trace_file.h"

namespace {

namespace fs = std::filesystem;

// The version record goes to the general channel only when that channel is on.
TEST(LogVersion, WritesTheVersionTextOnTheGeneralChannel) {
    char text[128];
    version(text, sizeof text, 0);
    // With start position 0, rfind can match only at the beginning, making this a prefix test.
    EXPECT_EQ(std::string(text).rfind(std::string("Version ") + TVL_VERSION_NUMBER + " - SHA=", 0),
              0u);
    const struct {
        tvl::log::channel mask;
        bool written;
    } cases[] = {{tvl::log::GENERAL, true}, {tvl::log::SECURITY, false}};
    for (const auto& c : cases) {
        const fs::path file =
            fs::temp_directory_path() / ("version" + std::to_string(getpid()) + ".tra");
        tvltest::trace_into(file, c.mask);
        log_version();
        const std::string traced = tvltest::trace_text(file);
        tvl::log::close();
        fs::remove(file);
        EXPECT_EQ(traced.find(text) != std::string::npos, c.written) << traced;
    }
}

}  // namespace
