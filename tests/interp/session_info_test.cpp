// Setgus and NBRUSER under the session manager, on the session table of folder DEMO on the
// database table-server stand-in: this process registered in registry file 1, its number taken
// as its session number, and its session row seeded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "eval/calc.h"
#include "foundation/memgroup.h"
#include "interp/procinfo.h"
#include "interp/sysbuiltins.h"
#include "store/grctx.h"
#include "tables/folderfix.h"

namespace {

class SessionRow : public folderfix::OwnSession {
protected:
    // "login|function" of every session row, in session order.
    std::string session_rows() { return rows("ASYSSMINTERN", {"ALOGIN", "FONCTION"}); }
};

// Under the session manager Setgus writes the login into this session's row, and NBRUSER gives
// the session table's count.
TEST_F(SessionRow, SetgusAndNbruserUseItUnderTheSessionManager) {
    seed_session(session_, "old", "job");
    seed_session(session_ + 1, "other", "job");
    ASSERT_GT(zqsm_set_tvluid(session_), 0);
    Calculator = general_calculator();
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "setgus test");
    ASSERT_NE(group, 0u);
    grctx* program = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(init_pt_exp(program, group), 0);
    // Node 1: Setgus (200) of the text "alice", then node 41.
    const std::u16string units = u"alice";
    const int at = st_cel(&program->gr_stu, units.c_str(), static_cast<int>(units.size() + 1));
    const s_exp text{378, 0, at, 0, 0, 0};
    const int operand = st_cel(&program->gr_exp, &text, 1);
    const s_ins zero{};
    st_cel(&program->gr_ins, &zero, 1);
    const s_ins setgus{200, 0, 41, operand, 0, 0, 0};
    const int node = st_cel(&program->gr_ins, &setgus, 1);
    tvl::result result{};
    EXPECT_EQ(stinfops_i(reinterpret_cast<res_u*>(&result), program, node), 41) << Errmes;
    EXPECT_EQ(session_rows(), "alice|job\nother|job\n");
    EXPECT_EQ(any_trans(), 0);
    tvg_unlock(group);
    tvg_free(group);

    s_exp nbruser{88, 0, 0, 0, 0, 0};
    tvl::result count{};
    EXPECT_EQ(nbrusr_f(reinterpret_cast<res_u*>(&count), nullptr, &nbruser), 0) << Errmes;
    EXPECT_EQ(count.type, TYP_INTEGER);
    EXPECT_EQ(count.int_val, 1);  // the stand-in's answer, not registry 2's
    const std::vector<int> requests = qor_.requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), 25), requests.end());
}

}  // namespace
