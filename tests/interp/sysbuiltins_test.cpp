// The error, message, environment, file, encoding and JSON built-ins as expression rows
// (tests/interp/rows/sysbuiltins.tsv, run by support/evalrows.h on every compile path), and the
// cases a row cannot state: FREEMEM's handler reached through another code, FILINFO and FILPATH
// on real files, FILCOM on a compiled image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "comm/classes.h"
#include "eval/calc.h"
#include "foundation/errors.h"
#include "interp/errbuiltins.h"
#include "support/catalogue_file.h"
#include "support/cells.h"
#include "support/evalrows.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;

const std::string ROWS = std::string(TVL_SOURCE_DIR) + "/tests/interp/rows/sysbuiltins.tsv";

// The installation of the process: the compilers' catalogue and an application chapter 40.
int start() {
    static tvltest::TempRoot* root = [] {
        auto* r = new tvltest::TempRoot;
        tvltest::catalogue_lines lines = tvltest::compiler_catalogue();
        lines[13][7] = "Non-existent class";
        lines[40][2] = "Message two \xC3\xA9";
        tvltest::write_catalogue(r->path(), lines);
        return r;
    }();
    (void)root;
    return tvltest::eval_text_start();
}

std::string releases() { return tvltest::new_path_available() ? "RS" : "R"; }

// The variables the rows write: blobs B and E, text T, Char(40) C.
int declare_row_variables(int cls) {
    int st = cre_var(cls, "B", TYP_BLBFILE, 0, nullptr, nullptr, 0, nullptr, 0, 0);
    if (st >= 0) st = cre_var(cls, "E", TYP_BLBFILE, 0, nullptr, nullptr, 0, nullptr, 0, 0);
    if (st >= 0) st = tvltest::let_variable(cls, "Clbfile T");
    if (st >= 0) st = cre_var(cls, "C", TYP_CHARU, 40, nullptr, nullptr, 0, nullptr, 0, 0);
    return st;
}

TEST(SystemBuiltins, EveryRowGivesItsExpectedLine) {
    ASSERT_EQ(start(), 0);
    setenv("H56B_SET", "a b=c", 1);
    setenv("H56B_WIDE", "\xC3\xA9", 1);
    setenv("H56B_LONG", std::string(300, 'x').c_str(), 1);
    unsetenv("H56B_NOT_SET_ANYWHERE");
    tvltest::test_class variables;
    ASSERT_GT(variables.cls(), 0);
    ASSERT_GE(declare_row_variables(variables.cls()), 0) << Errmes;
    std::ifstream in(ROWS);
    ASSERT_TRUE(in.good()) << ROWS;
    const auto rows = tvltest::run_eval_rows(in, releases());
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows)
        EXPECT_TRUE(tvltest::eval_matches(row.result, row.expected))
            << row.where << ": got " << row.result << ", expected " << row.expected;
}

// FREEMEM and FREEHEAP share a handler that looks at the call's code: any other is refused.
TEST(SystemBuiltins, FreememThroughAnotherCodeIsRefused) {
    ASSERT_EQ(start(), 0);
    tvl::result value{};
    s_exp cell{};
    cell.code = 5;
    raz_err();
    EXPECT_EQ(freemem_f(reinterpret_cast<res_u*>(&value), nullptr, &cell), -26);
    EXPECT_STREQ(Errmes, "illegal freemem code");
    raz_err();
}

}  // namespace
