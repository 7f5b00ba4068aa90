// Decoding of variable references, and the second pass reaching it through the operation the
// evaluator registers.
#include "eval/varinf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "eval/register.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/driver.h"
#include "store/pass2.h"

namespace {

// Each test builds its expression cells in a fresh memory group, and TearDown releases them with
// that single group. The tests also change state that outlives a test, such as the error record
// and the registered operations, so both are restored there.
class VarInf : public ::testing::Test {
protected:
    void SetUp() override {
        // The function-local static makes the allocator start once per process. Later tests only
        // check the remembered status again.
        static const int started = ini_malloc(1 << 16);
        ASSERT_EQ(started, 0);
        raz_err();
        group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "var_inf test");
        p = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
        ASSERT_EQ(init_pt_exp(p, group), 0);
    }
    void TearDown() override {
        // Tests leave a null table or the address of a local one registered. This puts the
        // evaluator's own operations back before another test runs the pass.
        register_evaluator_services();
        tvg_free(group);
        raz_err();
    }
    uint32_t group = 0;
    grctx* p = nullptr;
};

TEST_F(VarInf, ReferencesOfEachKind) {
    const int variable = stfexp(p, 309, 7, 0, 0, 0, 0);
    const int system = stfexp(p, 310, 12, 0, 0, 4, 0);
    // The second element is built before the first, because the first takes the second's cell
    // number as its last argument.
    const int second = stfexp(p, 309, 9, 0, 0, 0, 0);
    const int first = stfexp(p, 309, 8, 0, 0, 0, second);
    const int chain = stfexp(p, 329, first, 0, 0, 0, 0);
    // Two hops are needed here: this cell names chain, and chain names first, so identifier 8 and
    // base first are expected.
    const int chain_of_chain = stfexp(p, 329, chain, 0, 0, 0, 0);
    const int constant = stfexp(p, 302, 1, 0, 0, 0, 0);
    const int looping = stfexp(p, 329, 0, 0, 0, 0, 0);
    // A cell's number is known only once stfexp has returned it, so the self-reference is patched
    // in afterwards.
    gt_exp(p, looping)->objectId = looping;
    const int outside = stfexp(p, 329, 999, 0, 0, 0, 0);
    const struct {
        const char* what;
        int reference;
        int status;
        unsigned cls, identifier;
        int base;
    } cases[] = {
        {"a variable", variable, 0, 0, 7, variable},
        {"a system variable: its type plus one", system, 0, 5, 12, system},
        {"an element chain: its first element", chain, 0, 0, 8, first},
        {"a chain naming a chain", chain_of_chain, 0, 0, 8, first},
        {"a constant", constant, -26, 0, 0, 0},
        {"a chain naming itself", looping, -26, 0, 0, 0},
        {"a chain naming no cell", outside, -26, 0, 0, 0},
    };
    for (const auto& c : cases) {
        raz_err();
        // The outputs start at 99, which no case expects, so an output left unwritten on success
        // cannot pass for an expected 0.
        unsigned cls = 99;
        unsigned identifier = 99;
        s_exp* base = nullptr;
        EXPECT_EQ(var_inf(p, gt_exp(p, c.reference), &cls, &identifier, &base), c.status)
            << c.what;
        if (c.status == 0) {
            EXPECT_EQ(cls, c.cls) << c.what;
            EXPECT_EQ(identifier, c.identifier) << c.what;
            EXPECT_EQ(base, gt_exp(p, c.base)) << c.what;
        } else {
            EXPECT_STREQ(Errmes, "var_inf") << c.what;
        }
    }
}

TEST_F(VarInf, ThePassNamesTheOperationWhenNotRegistered) {
    ASSERT_EQ(ini_pt_loop(group), 0);
    ASSERT_EQ(valpin(p), 0);
    s_cid cid{1, stfide(p, "AB"), {0, 0}};
    const int variable = stfexp(p, 309, stfcid(p, &cid), 0, 0, 0, 0);
    // The answer 1 is the number of the stored statement, which the calls of Grammar_pass2 below
    // pass on.
    ASSERT_EQ(stfins(p, 36, 0, 0, variable, 3, 0), 1);
    set_pass2_operations(nullptr);
    EXPECT_EQ(Grammar_pass2(p, 1, 't'), -26);
    EXPECT_STREQ(Errmes, "var_inf: the operation is not registered");
    raz_err();
    // The same statement is run again with only the registration changed, so the earlier failure
    // can come only from the absent operation.
    register_evaluator_services();
    EXPECT_EQ(Grammar_pass2(p, 1, 't'), 0) << Errmes;
    EXPECT_EQ(p->gr_dsc.gc_cmx, 4u);
    // Pt_loop is global, so it is cleared before TearDown frees the group given to ini_pt_loop.
    Pt_loop = nullptr;
}

// Operations that throw, as an evaluator's may: the pass fails with the exception's status and
// its group is freed all the same.
int throws_memory(grctx*, s_exp*, unsigned*, unsigned*, s_exp**) { throwException(31); }
int throws_other(grctx*, s_exp*, unsigned*, unsigned*, s_exp**) {
    // A std::runtime_error carries no status number. Error 26 is recorded before the throw, and
    // the pass is expected to answer -26.
    err_tvl(26, "decoding");
    throw std::runtime_error("decoding");
}

TEST_F(VarInf, ExceptionsOfTheOperationEndThePass) {
    ASSERT_EQ(ini_pt_loop(group), 0);
    ASSERT_EQ(valpin(p), 0);
    s_cid cid{1, stfide(p, "AB"), {0, 0}};
    const int variable = stfexp(p, 309, stfcid(p, &cid), 0, 0, 0, 0);
    ASSERT_EQ(stfins(p, 36, 0, 0, variable, 3, 0), 1);
    const pass2_operations memory{throws_memory};
    const pass2_operations other{throws_other};
    const struct {
        const pass2_operations* ops;
        int status;
    } cases[] = {{&memory, -31}, {&other, -26}};
    for (const auto& c : cases) {
        raz_err();
        set_pass2_operations(c.ops);
        // Memory in use is sampled just before the pass. An equal figure afterwards shows that
        // nothing the pass allocated outlives the exception.
        const uint32_t before = usemem();
        EXPECT_EQ(Grammar_pass2(p, 1, 't'), c.status);
        EXPECT_EQ(usemem(), before);
    }
    Pt_loop = nullptr;
}

}  // namespace
