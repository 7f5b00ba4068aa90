// The system functions, as rows of expression texts (support/evalrows.h) evaluated in this
// process with the interpreter's functions bound as the engine binds them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "comm/socket.h"
#include "eval/calc.h"
#include "foundation/errors.h"
#include "foundation/designation.h"
#include "interp/sysbuiltins.h"
#include "server/registry.h"
#include "support/catalogue_file.h"
#include "support/evalrows.h"
#include "support/tmpdir.h"

namespace {

const std::string ROWS = std::string(TVL_SOURCE_DIR) + "/tests/interp/rows/sysfunctions.tsv";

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

// SERVICE has no keyword: the engine programs bind it at a code of their own, where the
// evaluation table reaches it.
TEST(SystemFunctions, ServiceGivesTheListenerPort) {
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(general_calculator()[SERVICE_CODE], &service_f);
    const struct {
        const char* setting;
        int result;
    } cases[] = {{"4567", 4567}, {"", 0}, {"70000", -26}, {"no-such-service-name", -1}};
    for (const auto& c : cases) {
        setasr(c.setting);
        tvl::result value{};
        s_exp cell{SERVICE_CODE, 0, 0, 0, 0, 0};
        const int rc = service_f(reinterpret_cast<res_u*>(&value), nullptr, &cell);
        if (c.result >= 0) {
            EXPECT_EQ(rc, 0) << c.setting;
            EXPECT_EQ(value.type, TYP_INTEGER);
            EXPECT_EQ(value.int_val, c.result) << c.setting;
        } else if (c.result == -26) {
            EXPECT_EQ(rc, -26) << c.setting;
        } else {
            EXPECT_LT(rc, 0) << c.setting;
        }
        raz_err();
    }
    setasr(nullptr);
}

// NBRUSER counts the live processes of registry file 2; under the session manager it asks the
// session-manager tables.
TEST(SystemFunctions, NbruserCountsRegistryTwoOrNamesWhatIsMissing) {
    ASSERT_EQ(start(), 0);
    tvltest::TempRoot root;
    std::filesystem::create_directories(root.path() / "sem");
    std::ofstream(root.path() / "sem" / "users.dat");  // registry files past 1 are not created
    selad(nullptr);
    razusr();
    ASSERT_GE(usrini("users$dat", 2), 0) << Errmes;
    usrmap(2);
    ASSERT_GT(usradd(2), 0) << Errmes;
    s_exp cell{88, 0, 0, 0, 0, 0};
    tvl::result value{};
    EXPECT_EQ(nbrusr_f(reinterpret_cast<res_u*>(&value), nullptr, &cell), 0) << Errmes;
    EXPECT_EQ(value.type, TYP_INTEGER);
    EXPECT_EQ(value.int_val, 1);
    // Under the session manager the count is the session table's (session_info_test); here the
    // folder has no such table, and that failure is the result.
    ASSERT_GT(zqsm_set_tvluid(tvluid(2)), 0);
    EXPECT_LT(nbrusr_f(reinterpret_cast<res_u*>(&value), nullptr, &cell), 0);
    razusr();
    raz_err();
}

}  // namespace
