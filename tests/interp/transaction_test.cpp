#include "interp/transaction.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "eval/deflist.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "interp/execute.h"
#include "interp/progctx.h"
#include "interp/progerr.h"
#include "interp/session_end.h"
#include "store/build.h"
#include "store/grctx.h"
#include "support/cbu_table.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "support/wait.h"
#include "tables/tabsession.h"
#include "values/result.h"

namespace {

constexpr int NEXT = 7;  // the next node every statement cell names

// Transactions without table servers: the servers' begin and end find none to tell, so they
// succeed and only the interpreter's side is seen. The trace of each case goes to its own file.
class Transactions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::fresh_cbu_table(1 << 16), 0);
        tvltest::trace_into(trace, tvl::log::GENERAL);
        raz_err();
        Tralck = 0;
        Traflg = 0;
        Pror.pr_level = 1;
        const int32_t tables[] = {5, 9, 0};
        ASSERT_EQ(set_def(6, tables), 0);
        group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "transaction test");
        ASSERT_EQ(Grammar_new(&program, nullptr, group), 0);
    }
    void TearDown() override {
        Tralck = 0;
        Traflg = 0;
        Pror.pr_level = 0;
        const int32_t none[] = {0};
        set_def(6, none);
        tvg_free(group);
    }
    // A statement cell of the code; `tables` stands for a table list operand.
    int statement(int code, int tables = 0) { return stfins(program, code, tables, 0, 0, 0, NEXT); }
    int run(instr_fn handler, int code, int tables = 0) {
        return handler(nullptr, program, statement(code, tables));
    }
    std::vector<int32_t> default_tables() {
        std::vector<int32_t> out(8, -1);
        out.resize(static_cast<size_t>(get_def(6, out.data(), 8)));
        return out;
    }
    std::string traced() { return tvltest::trace_text(trace); }
    bool traced(const std::string& text) { return traced().find(text) != std::string::npos; }

    tvltest::TempRoot root;
    std::filesystem::path trace = root.tmp() / "trans.tra";
    uint32_t group = 0;
    grctx* program = nullptr;
};

TEST_F(Transactions, TrbeginEmptiesTheDefaultTablesUntilCommitBringsThemBack) {
    ASSERT_EQ(run(trbegin_i, 77), NEXT) << Errmes;
    EXPECT_EQ(Tralck, 2);
    EXPECT_EQ(Pror.pr_level, 2);
    EXPECT_EQ(any_trans(), 1);
    EXPECT_TRUE(default_tables().empty());
    EXPECT_TRUE(traced("c_file(0,1,3,-1)"));
    ASSERT_EQ(run(commit_i, 78), NEXT) << Errmes;
    EXPECT_EQ(Tralck, 0);
    EXPECT_EQ(Pror.pr_level, 1);
    EXPECT_EQ(any_trans(), 0);
    EXPECT_EQ(default_tables(), (std::vector<int32_t>{5, 9, 0}));
    EXPECT_TRUE(traced("cloloc(3)"));
    EXPECT_TRUE(traced("tra_com st:0"));
}

TEST_F(Transactions, RollbackEndsItTheSameWay) {
    ASSERT_EQ(run(trbegin_i, 77), NEXT);
    ASSERT_EQ(run(rollback_i, 79), NEXT) << Errmes;
    EXPECT_EQ(Tralck, 0);
    EXPECT_EQ(Pror.pr_level, 1);
    EXPECT_EQ(default_tables(), (std::vector<int32_t>{5, 9, 0}));
    EXPECT_TRUE(traced("tra_rol st:0"));
}

// Refusals change nothing: the transaction state, the level and the default tables stay.
TEST_F(Transactions, RefusedStatementsChangeNothing) {
    struct Refusal {
        const char* what;
        bool open;         // a transaction begun at level 2 first
        int level;         // the level the statement runs at
        instr_fn handler;
        int code;
        int tables;
        int status;
        const char* detail;
    };
    const Refusal cases[] = {
        {"Trbegin while one is open", true, 2, trbegin_i, 77, 0, -49, "Trbegin Tralck:2"},
        {"Commit without Trbegin", false, 1, commit_i, 78, 0, -48, "commit_i"},
        {"Rollback without Trbegin", false, 1, rollback_i, 79, 0, -48, "rollback_i"},
        {"Commit in a subprogram", true, 3, commit_i, 78, 0, -32, "commit_i"},
        {"Rollback in a subprogram", true, 3, rollback_i, 79, 0, -32, "rollback_i"},
        {"Trbegin naming tables while one is open", true, 2, trbegin_i, 77, 1, -49, "Trbegin Tralck:2"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        Pror.pr_level = 1;
        if (c.open) {
            ASSERT_EQ(run(trbegin_i, 77), NEXT);
        }
        const std::vector<int32_t> tables = default_tables();
        Pror.pr_level = static_cast<int16_t>(c.level);
        raz_err();
        EXPECT_EQ(run(c.handler, c.code, c.tables), c.status);
        EXPECT_STREQ(Errmes, c.detail);
        EXPECT_EQ(Tralck, c.open ? 2 : 0);
        EXPECT_EQ(any_trans(), c.open ? 1 : 0);
        EXPECT_EQ(Pror.pr_level, c.level);
        EXPECT_EQ(default_tables(), tables);
        // Back at the transaction's level, Commit ends it.
        if (c.open) {
            Pror.pr_level = 2;
            EXPECT_EQ(run(commit_i, 78), NEXT);
            EXPECT_EQ(Tralck, 0);
        }
    }
    EXPECT_TRUE(traced("TrBegin failed with -49"));
}

// A begin whose request failed at the servers leaves the level raised: Rollback at that level
// still ends it, with nothing to tell the servers.
TEST_F(Transactions, RollbackEndsABeginTheServersRefused) {
    ASSERT_EQ(run(trbegin_i, 77), NEXT);
    Traflg = 0;
    ASSERT_EQ(run(rollback_i, 79), NEXT) << Errmes;
    EXPECT_EQ(Tralck, 0);
    EXPECT_EQ(Pror.pr_level, 1);
    EXPECT_EQ(default_tables(), (std::vector<int32_t>{5, 9, 0}));
    EXPECT_FALSE(traced("tra_rol"));
    EXPECT_EQ(run(commit_i, 78), -48);
}

TEST_F(Transactions, RollbackAtAnotherLevelIsRefusedOnlyWhenStrict) {
    ASSERT_EQ(beg_trans(), 0);
    Pror.pr_level = 4;
    EXPECT_EQ(rlb_trans(1, 0), 0);
    EXPECT_EQ(rlb_trans(1, 1), -32);
    EXPECT_EQ(Tralck, 2);
    EXPECT_EQ(any_trans(), 1);
    raz_err();
    Pror.pr_level = 2;
    EXPECT_EQ(rlb_trans(1, 1), 0);
    EXPECT_EQ(Tralck, 0);
    EXPECT_EQ(any_trans(), 0);
    EXPECT_FALSE(traced("imp_errm"));
    // Without a transaction there is nothing to do.
    EXPECT_EQ(rlb_trans(0, 1), 0);
    EXPECT_FALSE(traced("imp_errm"));
}

// The final rollback ends the transaction at any level; its message only at the outermost run.
TEST_F(Transactions, FinalRollbackEndsItAtAnyLevel) {
    for (int top : {0, 1}) {
        SCOPED_TRACE(top);
        Pror.pr_level = 1;
        ASSERT_EQ(beg_trans(), 0);
        Pror.pr_level = 5;
        const size_t shown_before = traced().find("imp_errm");
        EXPECT_EQ(rlb_trans_final(top), 0);
        EXPECT_EQ(Tralck, 0);
        EXPECT_EQ(any_trans(), 0);
        EXPECT_EQ(Pror.pr_level, 1);
        EXPECT_TRUE(traced("cloloc(6)"));
        EXPECT_EQ(traced().find("imp_errm") != std::string::npos, top == 1);
        EXPECT_EQ(shown_before, std::string::npos);
    }
}

TEST_F(Transactions, BeginWithoutTablesIsRefusedWhileOneIsOpen) {
    ASSERT_EQ(beg_trans(), 0);
    EXPECT_EQ(Tralck, 2);
    EXPECT_EQ(default_tables(), (std::vector<int32_t>{5, 9, 0}));
    EXPECT_EQ(beg_trans(), -49);
    EXPECT_EQ(std::string(Errmes).rfind("src/trans:", 0), 0u) << Errmes;
    EXPECT_EQ(std::string(Errmes).substr(std::strlen(Errmes) - 10), ".beg_trans");
    Pror.pr_level = 3;
    EXPECT_EQ(cmt_trans(1), -32);
    Pror.pr_level = 2;
    EXPECT_EQ(cmt_trans(0), 0);
    EXPECT_EQ(Tralck, 0);
    EXPECT_EQ(Pror.pr_level, 1);
    EXPECT_TRUE(traced("imp_errm"));
}

// An error the program does not handle rolls the transaction back before the error is shown; the
// rollback message only at the outermost run.
TEST_F(Transactions, UnhandledErrorsRollBackBeforeTheReport) {
    for (int top : {0, 1}) {
        SCOPED_TRACE(top);
        std::filesystem::remove(trace);
        tvltest::trace_into(trace, tvl::log::GENERAL);
        Pror.pr_level = 1;
        ASSERT_EQ(beg_trans(), 0);
        Pror.pr_level = 3;
        const int node = statement(1);
        err_tvl(50, "failing statement");
        EXPECT_EQ(stderprg(program, node, 50, top), -50);
        EXPECT_EQ(Tralck, 0);
        EXPECT_EQ(any_trans(), 0);
        const std::string text = traced();
        const size_t rolled = text.find("tra_rol st:0");
        ASSERT_NE(rolled, std::string::npos) << text;
        const size_t shown = text.find("imp_errm");
        const size_t reported = text.find("imp_err(50)");
        if (top == 1) {
            ASSERT_NE(shown, std::string::npos) << text;
            EXPECT_LT(rolled, shown);
            ASSERT_NE(reported, std::string::npos) << text;
            EXPECT_LT(shown, reported);
        } else {
            EXPECT_EQ(shown, std::string::npos) << text;
            EXPECT_EQ(reported, std::string::npos) << text;
        }
        raz_err();
    }
}

// Reb's close-down rolls an open transaction back before the session ends. It ends the process:
// the scenario runs in a child.
TEST_F(Transactions, RebRollsBackBeforeTheSessionEnds) {
    const pid_t pid = fork();
    if (pid == 0) {
        tvltest::trace_into(trace, tvl::log::GENERAL);
        Pror.pr_level = 1;
        beg_trans();
        tvl::result n{};
        n.type = TYP_INTEGER;
        n.int_val = 4;
        reb_operand(reinterpret_cast<res_u*>(&n));
        std::fflush(nullptr);
        _exit(3);
    }
    ASSERT_GT(pid, 0);
    const int status = tvltest::wait_child(pid, 20000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string text = traced();
    const size_t rolled = text.find("tra_rol st:0 Traflg:0");
    ASSERT_NE(rolled, std::string::npos) << text;
    EXPECT_LT(rolled, text.find("exitTovrel"));
    EXPECT_EQ(text.find("imp_errm"), std::string::npos);
}

}  // namespace
