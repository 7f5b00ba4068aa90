// The standard error treatment in-process: the first program error is kept until it is shown,
// an error while the error label is being started ends the run, the debugger session ends unless
// the debugger runs its own code, and the stack text falls back when no stack can be made. The
// application's error hook is run through tvlrun (tvlrun_errors_test).
#include "interp/progerr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm/sysvar.h"
#include "interp/treatment.h"
#include "run_fixture.h"
#include "support/case_name.h"

namespace {

using namespace runfix;

class ProgramErrors : public Programs {
protected:
    void SetUp() override {
        Programs::SetUp();
        static ui_services_ops ui{};
        ui = *get_ui_services();
        ui.imp_err = [](int) { return ++Shown, 0; };
        ui.imp_errm = [](const char* text, const char*) { return Message = text, ++Shown, 0; };
        set_ui_services(&ui);
        Shown = 0;
        Message.clear();
    }
    void TearDown() override {
        Hgup3 = 0;
        Errnode = 0;
        set_dbgdbg(0);
        Programs::TearDown();
    }
    // Occurrences of text in the case's trace.
    size_t traced_count(const std::string& text) const {
        const std::string all = traced();
        size_t count = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++count;
        return count;
    }

    static inline int Shown = 0;
    static inline std::string Message;
};

TEST_F(ProgramErrors, FirstErrorKeepsItsLineAndProgramUntilShown) {
    const int node = ins(p, CODE_COUNT, 0);
    Verrl = 0;
    Verrp[0] = 0;
    EXPECT_EQ(execerprg(p, node, 50, 0), -50);
    EXPECT_STREQ(Verrp, "PROG$tvl");
    EXPECT_EQ(std::string(Errprg), "PROG$tvl(0) : ");
    // A second error of the same report, in another program, changes none of them.
    const int other = ins(q, CODE_COUNT, 0);
    Verrl = 7;
    EXPECT_EQ(execerprg(q, other, 53, 0), -53);
    EXPECT_STREQ(Verrp, "PROG$tvl");
    EXPECT_EQ(Verrl, 7);
    EXPECT_EQ(std::string(Errprg), "PROG$tvl(0) : ");
    // The outermost report shows it once and clears it.
    EXPECT_EQ(execerprg(q, other, 53, 1), -53);
    EXPECT_EQ(Shown, 2);
    EXPECT_EQ(Message.rfind("PROG$tvl(0) : \n", 0), 0u) << Message;
    EXPECT_EQ(Errprg[0], 0);
    EXPECT_EQ(Stkstr[0], 0);
}

TEST_F(ProgramErrors, ErrorWhileTheLabelStartsEndsTheRun) {
    const int node = ins(p, CODE_COUNT, 0);
    std::snprintf(Pror.pr_errlab, sizeof Pror.pr_errlab, "%s", "H");
    std::snprintf(Pror.pr_errscr, sizeof Pror.pr_errscr, "%s", "PROG$tvl");
    Errnode = 3;
    const int depth = gt_gtop();
    EXPECT_EQ(execerprg(p, node, 50, 1), 0);
    EXPECT_EQ(gt_gtop(), depth);
    EXPECT_EQ(Shown, 0);
    EXPECT_EQ(Errnode, 3);
}

// The error text keeps its line number whatever the program name's length; a name too long for
// both is cut instead.
TEST_F(ProgramErrors, LongProgramNameKeepsTheLineNumber) {
    for (const size_t length : {200u, 238u, 239u, 240u, 254u}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'N');
        set_program_name(p, name.c_str());
        Errprg[0] = 0;
        Verrl = 12345;
        EXPECT_EQ(err_prg(p), 0);
        const std::string text(Errprg);
        EXPECT_EQ(text, name.substr(0, 239) + "(12345) : ");
    }
    Errprg[0] = 0;
}

// err_prg ends the debugger session unless the debugger runs its own code; either way the first
// error text stays.
struct DebugCase {
    const char* name;
    int own_code;
    size_t ended;
};

class DebuggerSession : public ProgramErrors, public ::testing::WithParamInterface<DebugCase> {};

TEST_P(DebuggerSession, EndedUnlessItsOwnCode) {
    const DebugCase& c = GetParam();
    set_dbgdbg(c.own_code);
    Verrl = 4;
    EXPECT_EQ(err_prg(p), 0);
    EXPECT_EQ(std::string(Errprg), "PROG$tvl(4) : ");
    EXPECT_EQ(traced_count("inidbg(0)"), c.ended);
    Verrl = 9;
    EXPECT_EQ(err_prg(q), 0);
    EXPECT_EQ(std::string(Errprg), "PROG$tvl(4) : ");
    EXPECT_EQ(traced_count("inidbg(0)"), c.ended);
}

INSTANTIATE_TEST_SUITE_P(Modes, DebuggerSession,
                         ::testing::Values(DebugCase{"program_code", 0, 1},
                                           DebugCase{"debugger_own_code", 1, 0}),
                         tvltest::case_name);

// A program without a source file to read (not a script) records nothing more: with no frame on
// the call stack the stack text is the fallback.
TEST_F(ProgramErrors, EmptyStackFallsBackToItsText) {
    ASSERT_EQ(gt_stack_level(), 0);
    p->gr_kind = 'o';
    Stkstr[0] = 0;
    EXPECT_EQ(stderprg(p, 0, 50, 0), -50);
    EXPECT_EQ(std::string(Stkstr), "Stack generation error");
    EXPECT_EQ(stderprg(p, 0, 50, 1), -50);
    EXPECT_EQ(Message, "PROG$tvl(0) : \nStack generation error");
}

}  // namespace
