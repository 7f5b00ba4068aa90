// The system functions, as rows of expression texts (support/evalrows.h) evaluated in this
// process with the interpreter's functions bound as the engine binds them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/catalogue_file.h"
#include "support/evalrows.h"
#include "support/tmpdir.h"

namespace {

const std::string ROWS = std::string(TVL_SOURCE_DIR) + "/tests/interp/rows/sysbuiltins.tsv";

int start() {
    static tvltest::TempRoot* root = [] {
        auto* r = new tvltest::TempRoot;
        tvltest::write_catalogue(r->path(), tvltest::compiler_catalogue());
        return r;
    }();
    (void)root;
    return tvltest::eval_text_start();
}

TEST(SystemFunctionRows, EveryRowGivesItsExpectedLine) {
    ASSERT_EQ(start(), 0);
    std::ifstream in(ROWS);
    ASSERT_TRUE(in.good()) << ROWS;
    const auto rows =
        tvltest::run_eval_rows(in, tvltest::new_path_available() ? "RS" : "R");
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows)
        EXPECT_TRUE(tvltest::eval_matches(row.result, row.expected))
            << row.where << ": got " << row.result << ", expected " << row.expected;
}

}  // namespace
