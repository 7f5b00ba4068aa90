// A compilation that runs out of memory ends with error 31 and the process goes on: a 30 MB
// treatment script of `A = A + 1` lines compiled by the compile probe under an address-space
// limit, on both compile paths. The probe must end normally (no signal) and print the status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/catalogue_file.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

namespace fs = std::filesystem;
using namespace tvltest;

namespace {

const std::string PROBE = TVL_COMPILE_PROBE;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

struct memory_case {
    const char* name;
    char release;
    long limit_kib;  // ulimit -v
};

// The class-based path holds the parse tree of the whole script: 2 GiB is not enough for it. The
// legacy path compiles the same script in about 650 MB, so it gets a smaller limit to run out.
const memory_case CASES[] = {
    {"ClassBasedPathAt2GiB", 'S', 2L * 1024 * 1024},
    {"LegacyPathAt400MiB", 'R', 400L * 1024},
};

class CompileMemory : public ::testing::TestWithParam<memory_case> {};

TEST_P(CompileMemory, RunningOutEndsTheCompilationWithError31) {
    if (SANITIZED)
        GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
    const memory_case& c = GetParam();
    TempRoot root;
    write_catalogue(root.path(), compiler_catalogue());
    fs::create_directories(root.path() / "DEMO" / "TRT");
    {
        std::ofstream out(root.path() / "DEMO" / "TRT" / "BIG.src", std::ios::binary);
        const std::string block = [] {
            std::string b;
            for (int i = 0; i < 10000; ++i) b += "A = A + 1\n";
            return b;
        }();
        for (int i = 0; i < 300; ++i) out << block;  // 3,000,000 lines, 30 MB
    }
    const Output r = run_shell("ulimit -v " + std::to_string(c.limit_kib) + " && TVL_VERSION=" +
                                   std::string(1, c.release) + " " + PROBE + " validate DEMO BIG t",
                               root.tmp() / "err");
    // The driver ends normally with the status of a failed job, never by a signal.
    EXPECT_EQ(r.status, 1) << r.err.substr(0, 2000);
    EXPECT_EQ(r.out.rfind("status -31 ", 0), 0u) << r.out.substr(0, 400) << r.err.substr(0, 2000);
    EXPECT_FALSE(fs::exists(root.path() / "DEMO" / "TRT" / "BIG.tvl"));
}

INSTANTIATE_TEST_SUITE_P(Paths, CompileMemory, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<memory_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
