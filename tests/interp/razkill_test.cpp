// InternalUntrustGlobal on an operand that no compiler makes: a statement cell whose operand is
// no variable reference is refused with error 10 "Variable required" and marks nothing.
#include "interp/razkill.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/grctx.h"
#include "support/case_name.h"
#include "support/cells.h"

namespace {

constexpr int NEXT = 41;

struct UntrustCase {
    const char* name;
    bool constant_operand;  // an Integer constant in place of the variable, else none at all
};

class UntrustOperand : public ::testing::TestWithParam<UntrustCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::interp_engine_start(), 0);
        group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "untrust test");
        ASSERT_NE(group, 0u);
        program = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
        ASSERT_NE(program, nullptr);
        ASSERT_EQ(init_pt_exp(program, group), 0);
        raz_err();
    }
    void TearDown() override {
        raz_err();
        tvg_unlock(group);
        tvg_free(group);
    }
    int integer(int n) {
        const int32_t v = n;
        const int at = st_cel(&program->gr_int, &v, 1);
        const s_exp e{302, 0, at, 0, 0, 0};
        return st_cel(&program->gr_exp, &e, 1);
    }

    uint32_t group = 0;
    grctx* program = nullptr;
};

TEST_P(UntrustOperand, RefusedAsNoVariable) {
    const s_exp zero_exp{};
    st_cel(&program->gr_exp, &zero_exp, 1);
    const int operand = GetParam().constant_operand ? integer(7) : 0;
    const s_ins ins{248, 0, NEXT, 0, operand, integer(1), 0};
    const s_ins zero{};
    st_cel(&program->gr_ins, &zero, 1);
    const int node = st_cel(&program->gr_ins, &ins, 1);
    EXPECT_EQ(untrust_i(nullptr, program, node), -10);
    EXPECT_EQ(Errtvl, 10);
    EXPECT_STREQ(Errmes, "Variable required");
}

INSTANTIATE_TEST_SUITE_P(Operands, UntrustOperand,
                         ::testing::Values(UntrustCase{"integer_constant", true},
                                           UntrustCase{"no_operand", false}),
                         tvltest::case_name);

}  // namespace
