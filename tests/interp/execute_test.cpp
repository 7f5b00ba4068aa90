// The statement executor on programs built cell by cell: where a run starts and ends, what it
// hands to the hook, which status it keeps, what it unwinds; the handler table and its start-up;
// the gosub and call stacks.
#include "interp/execute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "eval/calc.h"
#include "foundation/signal.h"
#include "interp/handlers.h"
#include "interp/progerr.h"
#include "interp/treatment.h"
#include "run_fixture.h"
#include "store/build.h"
#include "store/driver.h"
#include "support/memory_use.h"
#include "support/tmpdir.h"
#include "support/case_name.h"
#include "support/trace_file.h"
#include "tables/srvtrace.h"

namespace {

using namespace runfix;

class Executor : public Programs {};

TEST_F(Executor, NodeZeroRunsNothingAndStillCallsTheHookWithNull) {
    ins(p, CODE_COUNT, 0);
    Trtpfn = record_hook;
    EXPECT_EQ(run(p, 0), 0);
    EXPECT_EQ(Ran, 0);
    EXPECT_EQ(Hooked, (std::vector<grctx*>{p, nullptr}));
    EXPECT_EQ(traced().find("execute return"), std::string::npos);
}

TEST_F(Executor, CodeWithoutHandlerGoesOnWithNextAndNextZeroEnds) {
    // 2 (To) only marks a place in a statement: its cell passes on to its next.
    const int counted = ins(p, CODE_COUNT, 0);
    const int to = ins(p, 2, counted);
    const int last = ins(p, 2, 0);
    ins(p, CODE_COUNT, 0);  // never reached: the cell before ends the run
    EXPECT_EQ(run(p, to), 0);
    EXPECT_EQ(Ran, 1);
    Ran = 0;
    EXPECT_EQ(run(p, last), 0);
    EXPECT_EQ(Ran, 0);
    // A handler taken away, or left out of a table put in place, passes on the same way.
    set_instr(CODE_COUNT, nullptr);
    EXPECT_EQ(run(p, to), 0);
    EXPECT_EQ(Ran, 0);
    instr_fn table[INSTR_SLOTS] = {};
    table[0] = nop_i;
    ini_instr(table);
    EXPECT_EQ(run(p, counted), 0);
    EXPECT_EQ(Ran, 0);
}

TEST_F(Executor, PositionGoesBackToTheCallersWhenTheRunEnds) {
    // A nested run's program may be freed after it: a later error must not read it.
    Prgcur = Dbgprgcur = q;
    Nodcur = Dbgnodcur = 3;
    const int failing = ins(p, CODE_FAIL, 0);
    EXPECT_EQ(run(p, ins(p, CODE_COUNT, failing)), -50);
    EXPECT_EQ(Prgcur, q);
    EXPECT_EQ(Nodcur, 3);
    EXPECT_EQ(Dbgprgcur, q);
    EXPECT_EQ(Dbgnodcur, 3);
    Prgcur = Dbgprgcur = nullptr;
    Nodcur = Dbgnodcur = 0;
}

// The rare work around a statement is skipped while its switch is off and done from the first
// statement after it went on, whoever switched it: the server trace writes the statement's
// position, the statement trace records it.
struct WatchCase {
    const char* name;
    void (*on)(const std::filesystem::path& trace);
    bool (*seen)(const std::string& traced);
};

class WatchSwitch : public Programs, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(WatchSwitch, SeenFromTheNextStatement) {
    const WatchCase& c = GetParam();
    // The other rare work off: the link is not checked in a test.
    const int link = test_socket_is_on();
    set_test_socket(0);
    const int counted = ins(p, CODE_COUNT, 0);
    std::snprintf(Srvtrs, sizeof Srvtrs, "%s", "");
    ASSERT_EQ(run(p, counted), 0);
    EXPECT_FALSE(c.seen(traced())) << "seen with the switch off";
    c.on(trace_file());
    ASSERT_EQ(run(p, counted), 0);
    EXPECT_EQ(Ran, 2);
    EXPECT_TRUE(c.seen(traced())) << traced();
    settrs(nullptr);
    set_test_socket(link);
}

INSTANTIATE_TEST_SUITE_P(
    Executor, WatchSwitch,
    ::testing::Values(
        WatchCase{"ServerTrace", [](const std::filesystem::path&) { settrs(""); },
                  [](const std::string&) { return std::string(Srvtrs).rfind("PROG$tvl(", 0) == 0; }},
        WatchCase{"StatementTrace",
                  [](const std::filesystem::path& file) {
                      tvltest::trace_into(file, tvl::log::GENERAL | tvl::log::EXEC_STATEMENT);
                  },
                  [](const std::string& traced) {
                      return traced.find("PROG$tvl(") != std::string::npos;
                  }}),
    tvltest::case_name);

// While the debugger runs its own code the statements leave the position it reports where it
// was; otherwise each statement moves it to itself.
grctx* Seen_program = nullptr;
int Seen_node = 0;

TEST_F(Executor, DebuggerOwnCodeLeavesTheReportedPosition) {
    // The other rare work off: the link is not checked in a test.
    const int link = test_socket_is_on();
    set_test_socket(0);
    constexpr int CODE_SEE = 311;
    set_instr(CODE_SEE, [](res_u*, grctx* program, int node) {
        Seen_program = Dbgprgcur;
        Seen_node = Dbgnodcur;
        return gt_ins(program, node)->next;
    });
    const int node = ins(p, CODE_SEE, 0);
    Dbgprgcur = q;
    Dbgnodcur = 3;
    set_dbgdbg(1);
    EXPECT_EQ(run(p, node), 0);
    EXPECT_EQ(Seen_program, q);
    EXPECT_EQ(Seen_node, 3);
    set_dbgdbg(0);
    EXPECT_EQ(run(p, node), 0);
    EXPECT_EQ(Seen_program, p);
    EXPECT_EQ(Seen_node, node);
    Dbgprgcur = nullptr;
    Dbgnodcur = 0;
    set_test_socket(link);
}

// A node outside the program ends the run with error 26 of the executor itself, whether it is
// where the run starts or where a cell points; no handler is said to have failed.
struct OutOfRange {
    const char* name;
    bool from_next;  // reached through a cell's next, else the start node
};

class NodeOutOfRange : public Programs, public ::testing::WithParamInterface<OutOfRange> {};

TEST_P(NodeOutOfRange, EndsWithInternalErrorOfExecute) {
    const int first = ins(p, CODE_COUNT, 0);
    ins(p, CODE_COUNT, 0);
    if (GetParam().from_next) gt_ins(p, first)->next = 3;
    const int start = GetParam().from_next ? first : 3;
    EXPECT_EQ(run(p, start), -26);
    EXPECT_NE(std::string(Errmes).find("execute"), std::string::npos) << Errmes;
    const std::string trace = traced();
    EXPECT_NE(trace.find("execute return -26"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Instruct["), std::string::npos) << trace;
    EXPECT_EQ(Ran, GetParam().from_next ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Starts, NodeOutOfRange,
                         ::testing::Values(OutOfRange{"start_node", false},
                                           OutOfRange{"next_of_a_cell", true}),
                         tvltest::case_name);

TEST_F(Executor, CodeOutsideTheTableIsAnInternalError) {
    // A damaged cell whose code lies beyond the table's 385 entries runs nothing.
    const int bad = ins(p, INSTR_SLOTS, 0);
    ins(p, CODE_COUNT, 0);
    gt_ins(p, bad)->next = 2;
    EXPECT_EQ(run(p, bad), -26);
    EXPECT_EQ(Ran, 0);
    gt_ins(p, bad)->code = -1;
    raz_err();
    EXPECT_EQ(run(p, bad), -26);
    EXPECT_EQ(Ran, 0);
}

TEST_F(Executor, FailingHandlerInNestedRunAnswersMinusCodeAndShowsNothing) {
    static int shown = 0;
    shown = 0;
    static ui_services_ops ui{};
    ui = *get_ui_services();
    ui.imp_err = [](int) { return ++shown, 0; };
    ui.imp_errm = [](const char*, const char*) { return ++shown, 0; };
    set_ui_services(&ui);
    const int counted = ins(p, CODE_COUNT, 0);
    const int failing = ins(p, CODE_FAIL, counted);
    EXPECT_EQ(run(p, failing, 0), -50);
    EXPECT_EQ(Ran, 0);
    EXPECT_EQ(shown, 0);
    EXPECT_NE(traced().find("Instruct[301] failed with error -50"), std::string::npos)
        << traced();
    Errprg[0] = 0;
    Stkstr[0] = 0;
    // The outermost run shows it: the code's message, then the program error with the stack.
    raz_err();
    EXPECT_EQ(run(p, failing, 1), -50);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(Errprg[0], 0);
    EXPECT_EQ(Stkstr[0], 0);
}

TEST_F(Executor, SwitchToAnotherProgramCallsTheHookWithNullThenIt) {
    Switch_to = q;
    Switch_node = ins(q, CODE_COUNT, 0);
    const int start = ins(p, CODE_SWITCH, 0);
    Trtpfn = record_hook;
    EXPECT_EQ(run(p, start), 0);
    EXPECT_EQ(Ran, 1);
    EXPECT_EQ(Hooked, (std::vector<grctx*>{p, nullptr, q, nullptr}));
    EXPECT_EQ(Newgmr, nullptr);
    // A handler that names the running program again switches nothing.
    Hooked.clear();
    Switch_to = p;
    Switch_node = ins(p, CODE_COUNT, 0);
    EXPECT_EQ(run(p, start), 0);
    EXPECT_EQ(Hooked, (std::vector<grctx*>{p, nullptr}));
}

TEST_F(Executor, UnwindsOnlyWhatTheRunLeftOpen) {
    s_for1 outer{};
    outer.kind = 1;
    ASSERT_EQ(pushFor1(&outer), 0);
    ASSERT_EQ(st_gosub(p, 0, 1, nullptr, 0, 0, ""), 0);
    const int for_depth = getFor1Top();
    const int gosub_depth = gt_gtop();
    const int second = ins(p, CODE_PUSH, 0);
    const int first = ins(p, CODE_PUSH, second);
    EXPECT_EQ(run(p, first), 0);
    EXPECT_EQ(getFor1Top(), for_depth);
    EXPECT_EQ(gt_gtop(), gosub_depth);
}

// The executor's own status: the first failure is kept. A statement may not take a gosub frame
// that was there before the run: it is refused with 32 before anything after it runs, and the
// frame stays for the caller.
// A loop frame taken from below the run's entry (a Break in a called script finds its caller's
// loop) fails the run with error 32 when it ends; the frame stays taken.
TEST_F(Executor, LoopTakenFromBelowTheEntryIsError32) {
    s_for1 outer{};
    outer.kind = 1;
    ASSERT_EQ(pushFor1(&outer), 0);
    const int depth = getFor1Top();
    constexpr int CODE_TAKE_LOOP = 310;
    set_instr(CODE_TAKE_LOOP, [](res_u*, grctx* program, int node) {
        const int rc = popFor1();
        return rc < 0 ? rc : gt_ins(program, node)->next;
    });
    EXPECT_EQ(run(p, ins(p, CODE_TAKE_LOOP, 0)), -32);
    EXPECT_EQ(getFor1Top(), depth - 1);
}

struct StatusCase {
    const char* name;
    bool pop_below_entry;
    bool node_out_of_range;
    int rc;
    bool own;  // the executor's own failure, traced as it returns
};

class Status : public Programs, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Status, FirstFailureIsKept) {
    const StatusCase& c = GetParam();
    ASSERT_EQ(st_gosub(p, 0, 1, nullptr, 0, 0, ""), 0);
    const int depth = gt_gtop();
    const int start = ins(p, c.pop_below_entry ? CODE_POP : CODE_COUNT, c.node_out_of_range ? 9 : 0);
    EXPECT_EQ(run(p, start), c.rc);
    EXPECT_EQ(traced().find("execute return " + std::to_string(c.rc)) != std::string::npos, c.own);
    EXPECT_EQ(gt_gtop(), depth);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Status,
    ::testing::Values(StatusCase{"frame_of_the_caller_refused", true, false, -32, false},
                      StatusCase{"refused_before_the_next_node", true, true, -32, false},
                      StatusCase{"node_alone", false, true, -26, true}),
    tvltest::case_name);

// --- The handler table -------------------------------------------------------------------------

class Table : public Programs {};

TEST_F(Table, HoldsExactly198HandlersAndInstructIsItsCopy) {
    int handlers = 0;
    for (int code = 0; code < INSTR_SLOTS; ++code) {
        ASSERT_NE(Inst_set[code], nullptr) << code;
        if (Inst_set[code] != nop_i) ++handlers;
    }
    EXPECT_EQ(handlers, 198);
    ini_instr(Inst_set);
    for (int code = 0; code < INSTR_SLOTS; ++code) EXPECT_EQ(Instruct[code], Inst_set[code]) << code;
    // Places in a statement keep nop_i; statements have their handlers.
    for (int code : {2, 4, 8, 9, 10, 56, 75, 76, 88, 92, 96, 100, 180}) EXPECT_EQ(Inst_set[code], nop_i);
    EXPECT_EQ(Inst_set[1], for_i);
    EXPECT_EQ(Inst_set[229], clbexecute_i);
    EXPECT_EQ(Inst_set[6], Inst_set[11]);
}

TEST_F(Table, IniInstrWithEmptyFirstEntryChangesNothing) {
    instr_fn before[INSTR_SLOTS];
    std::copy(Instruct, Instruct + INSTR_SLOTS, before);
    instr_fn table[INSTR_SLOTS] = {};
    for (int code = 1; code < INSTR_SLOTS; ++code) table[code] = count_i;
    ini_instr(table);
    for (int code = 0; code < INSTR_SLOTS; ++code) EXPECT_EQ(Instruct[code], before[code]) << code;
    ini_instr(nullptr);
    EXPECT_EQ(Instruct[1], for_i);
}

TEST_F(Table, SetTraceReplacesAndSavesAndIniInstrRestores) {
    ini_instr(Inst_set);
    instr_fn save[INSTR_SLOTS] = {};
    set_trace(7, save);
    const instr_fn tracer = Instruct[7];
    EXPECT_NE(tracer, if_i);
    EXPECT_EQ(save[7], if_i);
    for (int code = 0; code < INSTR_SLOTS; ++code) {
        if (code == 7) continue;
        EXPECT_EQ(Instruct[code], Inst_set[code]) << code;
        EXPECT_EQ(save[code], nullptr) << code;
    }
    ini_instr(Inst_set);
    instr_fn all[INSTR_SLOTS] = {};
    set_trace(0, all);
    for (int code = 0; code < INSTR_SLOTS; ++code) {
        EXPECT_EQ(Instruct[code], tracer) << code;
        EXPECT_EQ(all[code], Inst_set[code]) << code;
    }
    ini_instr(all);
    for (int code = 0; code < INSTR_SLOTS; ++code) EXPECT_EQ(Instruct[code], Inst_set[code]) << code;
    // Without a save table the entry is replaced all the same.
    set_trace(13, nullptr);
    EXPECT_EQ(Instruct[13], tracer);
}

TEST_F(Table, ProvisionalHandlerFailsWithError4NamingTheKeyword) {
    // 210 Insli, as a build without the layer that registers its handler has it.
    const int node = ins(p, 210, 0);
    EXPECT_NE(Inst_set[210], nop_i);
    tvl::result result{};
    EXPECT_EQ(provisional_i(reinterpret_cast<res_u*>(&result), p, node), -4);
    EXPECT_NE(std::string(Errmes).find("Insli"), std::string::npos) << Errmes;
}

// A registration made before the start-up is kept by it; one made after goes in at once. Run
// in a process of its own, started afresh: a registration lasts for the process, and the
// start-up runs once per process.
TEST(Registration, KeptByIniTrtAndStoredAtOnceAfterIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = reg_instr(21, count_i) == 0 && Inst_set[21] == nullptr;
            ok = ok && tvltest::interp_engine_start() == 0 && Inst_set[21] == count_i &&
                 Instruct[21] == count_i;
            int handlers = 0;
            for (int code = 0; code < INSTR_SLOTS; ++code) handlers += Inst_set[code] != nop_i;
            ok = ok && handlers == 198 && reg_instr(23, fail_i) == 0 && Inst_set[23] == fail_i &&
                 Instruct[23] == fail_i;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ASSERT_EQ(tvltest::interp_engine_start(), 0);
    raz_err();
    EXPECT_EQ(reg_instr(INSTR_SLOTS, count_i), -26);
    EXPECT_EQ(reg_instr(-1, count_i), -26);
    EXPECT_EQ(reg_instr(21, nullptr), -26);
    EXPECT_NE(Inst_set[21], count_i);
    raz_err();
}

// --- The stacks ----------------------------------------------------------------------------------

// Next, Return and Resume without a frame of their own fail with error 32 and change nothing.
struct Misuse {
    const char* name;
    instr_fn handler;
    int code;
};

class EmptyStack : public Programs, public ::testing::WithParamInterface<Misuse> {};

TEST_P(EmptyStack, Error32AndNothingChanged) {
    const int node = ins(p, GetParam().code, 0);
    std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s", "PROG$tvl.HERE");
    const int level = gt_stack_level();
    tvl::result result{};
    const int fors = getFor1Top();
    const int gosubs = gt_gtop();
    ASSERT_EQ(GetParam().code == 3 ? fors : gosubs, 0);
    EXPECT_EQ(GetParam().handler(reinterpret_cast<res_u*>(&result), p, node), -32);
    EXPECT_EQ(Errtvl, 32);
    EXPECT_EQ(getFor1Top(), fors);
    EXPECT_EQ(gt_gtop(), gosubs);
    EXPECT_EQ(gt_stack_level(), level);
    EXPECT_STREQ(CurrentLabel, "PROG$tvl.HERE");
    EXPECT_EQ(Newgmr, nullptr);
    CurrentLabel[0] = 0;
}

INSTANTIATE_TEST_SUITE_P(Statements, EmptyStack,
                         ::testing::Values(Misuse{"next", next_i, 3},
                                           Misuse{"return", return_i, 14},
                                           Misuse{"resume", resume_i, 52}),
                         tvltest::case_name);

class Stacks : public Programs {};

TEST_F(Stacks, CallStackFramesAndTheirLines) {
    const int base = gt_stack_level();
    ASSERT_EQ(base, 0);
    const int first = st_subpro(p, 12, 0, 4, "PROG$tvl.FIRST", 0, 0);
    const int second = st_subpro(q, 99, 0, 9, "no point", 0, 0);
    const int third = st_subpro(nullptr, 80, 0, 0, "X.Y.Z", 0, 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(third, 3);
    EXPECT_EQ(gt_stack_level(), 3);
    // Programs built in memory have no position base: their lines count from 1, as the lines
    // of a text compiled at run time.
    EXPECT_EQ(stack_line(1), "(0):Y.Z");
    EXPECT_EQ(stack_line(2), "OTHER$tvl(9):(No Label)");
    EXPECT_EQ(stack_line(3), "PROG$tvl(4):FIRST");
    EXPECT_EQ(stack_line(0), "");
    EXPECT_EQ(stack_line(4), "");
    EXPECT_EQ(gen_stack(0), "(0):Y.Z\nOTHER$tvl(9):(No Label)\nPROG$tvl(4):FIRST\n");
    EXPECT_EQ(gen_stack(1), "(0):Y.Z\\nOTHER$tvl(9):(No Label)\\nPROG$tvl(4):FIRST\\n");
    // gt_subpro removes from the top down to and including the level given; a level no longer
    // on the stack leaves it as it is.
    EXPECT_EQ(gt_subpro(second), 0);
    EXPECT_EQ(gt_stack_level(), 1);
    EXPECT_EQ(gt_subpro(second), 0);
    EXPECT_EQ(gt_stack_level(), 1);
    EXPECT_EQ(gt_subpro(third), 0);
    EXPECT_EQ(gt_stack_level(), 1);
    EXPECT_EQ(gt_subpro(first), 0);
    EXPECT_EQ(gt_stack_level(), 0);
    EXPECT_EQ(gt_subpro(first), 0);
    EXPECT_EQ(gen_stack(0), "");
}

TEST_F(Stacks, DebuggerOwnCodePushesNoCallFrame) {
    set_dbgdbg(1);
    EXPECT_EQ(st_subpro(p, 12, 0, 1, "PROG$tvl.A", 0, 0), 0);
    EXPECT_EQ(gt_stack_level(), 0);
    set_dbgdbg(0);
}

// Stacks set up without a group have no room: a push is refused with error 26 naming the
// stack, and nothing is pushed. Set up again, they take frames.
TEST_F(Stacks, PushesOnStacksWithoutAGroupAreRefused) {
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, "stacks set up again");
    ASSERT_NE(group, 0u);
    ASSERT_EQ(gt_gtop(), 0);
    ASSERT_EQ(gt_stack_level(), 0);
    ini_gosub_stacks(0);
    const std::pair<const char*, std::function<int()>> pushes[] = {
        {"st_subpro", [this] { return st_subpro(p, 12, 0, 1, "PROG$tvl.A", 0, 0); }},
        {"push_call_frame", [this] { return push_call_frame(p, 1, 12); }},
        {"st_gosub", [this] { return st_gosub(p, 1, 1, nullptr, 0, 0, ""); }},
    };
    for (const auto& [name, push] : pushes) {
        SCOPED_TRACE(name);
        raz_err();
        EXPECT_EQ(push(), -26);
        EXPECT_NE(std::string(Errmes).find("the interpreter is not started"), std::string::npos)
            << Errmes;
        EXPECT_EQ(gt_gtop(), 0);
        EXPECT_EQ(gt_stack_level(), 0);
    }
    // The group lives as long as the process: the stacks keep it for the tests after this one.
    ini_gosub_stacks(group);
    EXPECT_EQ(st_subpro(p, 12, 0, 1, "PROG$tvl.A", 0, 0), 1);
    EXPECT_EQ(st_gosub(p, 1, 1, nullptr, 0, 1, ""), 0);
    EXPECT_EQ(gt_gtop(), 1);
    EXPECT_EQ(dep_gs(nullptr, 0), 0);
    EXPECT_EQ(gt_stack_level(), 0);
    raz_err();
}

TEST_F(Stacks, ErrstackGivesOneLineOrEmpty) {
    ASSERT_GT(st_subpro(p, 12, 0, 4, "PROG$tvl.FIRST", 0, 0), 0);
    for (const auto& [depth, want] :
         std::vector<std::pair<int, std::string>>{{1, "PROG$tvl(4):FIRST"}, {0, ""}, {2, ""},
                                                  {-1, ""}}) {
        grctx call{};
        ASSERT_EQ(init_pt_exp(&call, 0), 0);
        const int argument = integer(&call, depth);
        s_exp cell{0, 0, 0, argument, 0, 0};
        tvl::result value{};
        EXPECT_EQ(errstack_f(reinterpret_cast<res_u*>(&value), &call, &cell), 0) << Errmes;
        EXPECT_EQ(value.type, TYP_CLBFILE);
        EXPECT_EQ(value.toU16string(), std::u16string(want.begin(), want.end())) << depth;
        value.releaseGroup();
        Grammar_free(&call);
    }
    gt_subpro(1);
}

// go_sub within one program: the box position becomes the calling position and is kept in the
// frame; the untrust count rises only from 1 to 254 and saturates, the use count rises with
// every Gosub; the unwinding puts them back as Return does (a saturated count stays).
struct TrustCase {
    const char* name;
    int before;
    int during;
    int after;
};

class GosubTrust : public Programs, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(GosubTrust, RaisedInsideAndRestoredByUnwinding) {
    const int label = stfide(p, "LBL");
    const int target = ins(p, CODE_COUNT, 0);
    ASSERT_GT(stfelb(p, label, target, 0), 0);
    const int box = ins(p, CODE_COUNT, 0);
    p->gr_untrusted = static_cast<uint8_t>(GetParam().before);
    p->gr_use = 1;
    set_box_nod(p, box);
    std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s", "PROG$tvl.OUTER");
    const int depth = gt_gtop();
    Trtpfn = record_hook;
    EXPECT_EQ(go_sub(p, "", "LBL", 0, box, box, 0), target) << Errmes;
    EXPECT_TRUE(Hooked.empty());  // within the program: no hook
    EXPECT_EQ(Newgmr, nullptr);   // nor a switch: the run goes on in p
    EXPECT_EQ(p->gr_untrusted, GetParam().during);
    EXPECT_EQ(p->gr_use, 2);
    grctx* box_program = nullptr;
    int box_node = -1;
    get_box_nod(&box_program, &box_node);
    EXPECT_EQ(box_program, nullptr);
    EXPECT_EQ(box_node, 0);
    EXPECT_STREQ(CurrentLabel, "PROG$tvl.LBL");
    EXPECT_EQ(gt_stack_level(), 1);
    // The Gosub on position line 0 of a program without a position base.
    EXPECT_EQ(stack_line(1), "PROG$tvl(0):OUTER");
    // At the depth it has, nothing is unwound.
    EXPECT_EQ(dep_gs(p, depth + 1), depth + 1);
    EXPECT_EQ(gt_stack_level(), 1);
    EXPECT_EQ(dep_gs(p, depth), depth);
    EXPECT_EQ(gt_stack_level(), 0);
    get_box_nod(&box_program, &box_node);
    EXPECT_EQ(box_program, p);
    EXPECT_EQ(box_node, box);
    EXPECT_EQ(p->gr_use, 1);
    EXPECT_EQ(p->gr_untrusted, GetParam().after);
    raz_box_nod();
    CurrentLabel[0] = 0;
}

// Return's timing line names the part of the current label after its first point, or the whole
// label when it has none.
struct ReturnTimingCase {
    const char* name;
    const char* label;
    const char* line;
};

class ReturnTiming : public Programs, public ::testing::WithParamInterface<ReturnTimingCase> {};

TEST_P(ReturnTiming, NamesTheLabel) {
    const tvltest::TempRoot root;
    const std::string path = (root.path() / "timing.txt").string();
    settrttra(std::fopen(path.c_str(), "w"));
    const int level = Pror.pr_level;
    Pror.pr_level = 0;
    const int next = ins(p, CODE_COUNT, 0);
    const int node = ins(p, 14, 0);
    p->gr_use = 2;
    ASSERT_EQ(st_gosub(p, next, node, nullptr, 0, 0, ""), 0);
    std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s", GetParam().label);
    tvl::result result{};
    EXPECT_EQ(return_i(reinterpret_cast<res_u*>(&result), p, node), next) << Errmes;
    Newgmr = nullptr;
    settrttra(nullptr);
    Pror.pr_level = level;
    CurrentLabel[0] = 0;
    const std::string text = tvltest::read_file(path);
    EXPECT_EQ(text.rfind(GetParam().line, 0), 0u) << text;
}

INSTANTIATE_TEST_SUITE_P(Labels, ReturnTiming,
                         ::testing::Values(ReturnTimingCase{"with_a_point", "PROG$tvl.LBL",
                                                            "PROG$tvl, LBL(0) : "},
                                           ReturnTimingCase{"without_a_point", "PLAIN",
                                                            "PROG$tvl, PLAIN(0) : "}),
                         tvltest::case_name);

// A program's cells for a Gosub to a label of its own and the label's Return.
struct gosub_cells {
    int target, after, gosub, back;
};

class GosubPrograms : public Programs {
protected:
    // The Gosub's label joins the program's names; the program is held once, as a run holds it.
    static gosub_cells gosub_to_label(grctx* program, const std::string& name) {
        const int label = st_cel(&program->gr_ide, name.c_str(), static_cast<int>(name.size()) + 1);
        EXPECT_GT(label, 0);
        gosub_cells cells{};
        cells.target = ins(program, CODE_COUNT, 0);
        cells.after = ins(program, CODE_COUNT, 0);
        cells.gosub = ins(program, 12, cells.after, label, 0, cells.target);
        cells.back = ins(program, 14, 0);
        program->gr_use = 1;
        return cells;
    }
};

// The caller's label comes back whole on every way out of a Gosub, however long it is (the
// call-stack frame keeps 254 characters of it, the gosub frame 511), through a nested Gosub;
// inside, the label is the program's name and the Gosub's label cut at 255 characters.
enum class LabelExit { Return, NestedReturn, Resume };

struct LabelCase {
    const char* name;
    int caller_length;  // characters after "PROG$tvl."; -1: none, the main program's empty label
    int target_length;
    LabelExit exit;
};

class GosubLabels : public GosubPrograms, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(GosubLabels, TheCallersLabelComesBackWhole) {
    const LabelCase& c = GetParam();
    const std::string caller =
        c.caller_length < 0 ? ""
                            : "PROG$tvl." + std::string(static_cast<size_t>(c.caller_length), 'C');
    const std::string shown = c.caller_length < 0 ? "(No Label)" : caller.substr(9, 254 - 9);
    const std::string name(static_cast<size_t>(c.target_length), 'T');
    // Written into the name pool as it stands, as a loaded image may hold it.
    const auto [target, after, gosub, back] = gosub_to_label(p, name);
    const std::string inside = "PROG$tvl." + name.substr(0, 255);
    std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s", caller.c_str());
    tvl::result result{};
    auto* r = reinterpret_cast<res_u*>(&result);
    if (c.exit == LabelExit::Resume) {
        ASSERT_EQ(go_sub(p, "", name.c_str(), target, -after, after, 0), target) << Errmes;
        std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s", "PROG$tvl.ERRLBL");
        EXPECT_EQ(resume_i(r, p, back), 0) << Errmes;
    } else {
        ASSERT_EQ(gosub_i(r, p, gosub), target) << Errmes;
        EXPECT_EQ(CurrentLabel, inside);
        EXPECT_EQ(stack_line(1), "PROG$tvl(0):" + shown);
        if (c.exit == LabelExit::NestedReturn) {
            ASSERT_EQ(gosub_i(r, p, gosub), target) << Errmes;
            std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s", "PROG$tvl.DEEPER");
            EXPECT_EQ(return_i(r, p, back), after) << Errmes;
            EXPECT_EQ(CurrentLabel, inside);
        }
        std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s", "PROG$tvl.INSIDE");
        EXPECT_EQ(return_i(r, p, back), after) << Errmes;
    }
    Newgmr = nullptr;
    EXPECT_EQ(CurrentLabel, caller);
    EXPECT_EQ(gt_stack_level(), 0);
    // Each Gosub held the program once more, each way out released it once.
    EXPECT_EQ(p->gr_use, 1);
    CurrentLabel[0] = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, GosubLabels,
    ::testing::Values(LabelCase{"main_program", -1, 3, LabelExit::Return},
                      LabelCase{"short", 5, 3, LabelExit::Return},
                      LabelCase{"caller_fills_the_call_frame", 245, 3, LabelExit::Return},
                      LabelCase{"caller_beyond_the_call_frame", 246, 3, LabelExit::Return},
                      LabelCase{"caller_of_500", 491, 3, LabelExit::Return},
                      LabelCase{"target_of_1", 5, 1, LabelExit::Return},
                      LabelCase{"target_of_7", 5, 7, LabelExit::Return},
                      LabelCase{"target_of_8", 5, 8, LabelExit::Return},
                      LabelCase{"target_of_9", 5, 9, LabelExit::Return},
                      LabelCase{"target_of_255", 5, 255, LabelExit::Return},
                      LabelCase{"target_beyond_255", 5, 300, LabelExit::Return},
                      LabelCase{"nested_short", 5, 3, LabelExit::NestedReturn},
                      LabelCase{"nested_from_the_main_program", -1, 3, LabelExit::NestedReturn},
                      LabelCase{"nested_long_caller", 300, 3, LabelExit::NestedReturn},
                      LabelCase{"nested_long_target", 5, 300, LabelExit::NestedReturn},
                      LabelCase{"resume_short", 5, 3, LabelExit::Resume},
                      LabelCase{"resume_long_caller", 300, 3, LabelExit::Resume}),
    tvltest::case_name);

// A Gosub's label begins with its program's whole name, whatever the name's length and
// whatever a longer name before it left in the record.
TEST_F(GosubPrograms, GosubLabelCarriesTheWholeProgramName) {
    struct name_case {
        const char* name;
        std::string former, program, label;
    };
    const std::string long_name(300, 'N');
    const name_case cases[] = {
        {"one_character", "", "P", "T"},
        {"below_a_block", "", std::string(31, 'P'), "T"},
        {"a_block", "", std::string(32, 'P'), "T"},
        {"beyond_a_block", "", std::string(33, 'P'), "T"},
        {"longest_name_and_long_label", "", long_name.substr(0, 254), std::string(300, 'T')},
        {"after_a_longer_name", long_name, "SHORT", "T"},
        {"after_a_longer_name_of_a_block", long_name, std::string(32, 'P'), "T"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        grctx* program = make(c.former.empty() ? c.program.c_str() : c.former.c_str());
        ASSERT_NE(program, nullptr);
        set_program_name(program, c.program.c_str());
        const gosub_cells cells = gosub_to_label(program, c.label);
        CurrentLabel[0] = '\0';
        tvl::result result{};
        auto* r = reinterpret_cast<res_u*>(&result);
        ASSERT_EQ(gosub_i(r, program, cells.gosub), cells.target) << Errmes;
        const std::string whole = c.program + "." + c.label.substr(0, 255);
        EXPECT_EQ(std::string(CurrentLabel), whole.substr(0, CURRENT_LABEL_SIZE - 1));
        EXPECT_EQ(return_i(r, program, cells.back), cells.after) << Errmes;
        EXPECT_STREQ(CurrentLabel, "");
        Newgmr = nullptr;
    }
}

// While the debugger runs its own code a Gosub and its Return leave the label and the call
// stack as they are.
TEST_F(GosubPrograms, GosubInTheDebuggersOwnCodeLeavesLabelAndCallStack) {
    const gosub_cells cells = gosub_to_label(p, "G");
    std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s", "PROG$tvl.DEBUGGER");
    set_dbgdbg(1);
    tvl::result result{};
    auto* r = reinterpret_cast<res_u*>(&result);
    EXPECT_EQ(gosub_i(r, p, cells.gosub), cells.target) << Errmes;
    EXPECT_STREQ(CurrentLabel, "PROG$tvl.DEBUGGER");
    EXPECT_EQ(gt_stack_level(), 0);
    EXPECT_EQ(return_i(r, p, cells.back), cells.after) << Errmes;
    set_dbgdbg(0);
    EXPECT_STREQ(CurrentLabel, "PROG$tvl.DEBUGGER");
    EXPECT_EQ(gt_stack_level(), 0);
    EXPECT_EQ(p->gr_use, 1);
    Newgmr = nullptr;
    CurrentLabel[0] = '\0';
}

// The call-stack frame of a Gosub, or one pushed at a box position, lies at the dialogue-box
// statement current when there is one (its record is handed over and cleared), else at the
// calling statement, and says whether it holds the caller's label uncut; while the debugger runs
// its own code none is pushed. Return puts the box record and the caller's label back.
enum class BoxPush { Frame, Gosub };

struct BoxFrameCase {
    const char* name;
    BoxPush via;
    bool box;          // a box statement of the other program is current
    bool debugger;     // the debugger runs its own code
    int label_length;  // characters of the caller's label after "PROG$tvl."
    bool stacked;      // a call-stack frame is pushed
    bool box_cleared;  // the box record is cleared while the frame is on the stack
};

class BoxFrames : public GosubPrograms, public ::testing::WithParamInterface<BoxFrameCase> {};

TEST_P(BoxFrames, FrameAtTheBoxOrTheCall) {
    const BoxFrameCase& c = GetParam();
    const gosub_cells cells = gosub_to_label(p, "G");
    const int box = ins(q, CODE_COUNT, 0);
    const std::string caller = "PROG$tvl." + std::string(static_cast<size_t>(c.label_length), 'C');
    std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s", caller.c_str());
    grctx* const box_program = c.box ? q : nullptr;
    const int box_node = c.box ? box : 0;
    set_box_nod(box_program, box_node);
    set_dbgdbg(c.debugger ? 1 : 0);
    tvl::result result{};
    auto* r = reinterpret_cast<res_u*>(&result);
    grctx* handed_program = nullptr;
    int handed_node = -1;
    // The call-stack frame keeps 254 characters of a label.
    const bool uncut = caller.size() < sizeof call_frame::label;
    int level = 0;
    if (c.via == BoxPush::Frame) {
        bool whole = !(c.stacked && uncut);
        level = push_box_frame(p, cells.gosub, 12, &handed_program, &handed_node, &whole);
        EXPECT_EQ(whole, c.stacked && uncut);
        EXPECT_EQ(handed_program, box_program);
        EXPECT_EQ(handed_node, box_node);
    } else {
        ASSERT_EQ(gosub_i(r, p, cells.gosub), cells.target) << Errmes;
        level = gt_stack_level();
    }
    EXPECT_EQ(level, c.stacked ? 1 : 0);
    EXPECT_EQ(gt_stack_level(), level);
    const call_frame* frame = call_frame_at(1);
    if (c.stacked) {
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->program, c.box ? q : p);
        EXPECT_EQ(frame->node, c.box ? box : cells.gosub);
        EXPECT_EQ(frame->kind, 12);
        EXPECT_EQ(frame->label_whole, uncut);
        EXPECT_EQ(std::string(frame->label), caller.substr(0, sizeof frame->label - 1));
    } else {
        EXPECT_EQ(frame, nullptr);
    }
    grctx* now_program = nullptr;
    int now_node = -1;
    get_box_nod(&now_program, &now_node);
    EXPECT_EQ(now_program, c.box_cleared ? nullptr : box_program);
    EXPECT_EQ(now_node, c.box_cleared ? 0 : box_node);
    if (c.via == BoxPush::Frame) {
        set_box_nod(handed_program, handed_node);
        if (level > 0) gt_subpro(level);
    } else {
        std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s", "PROG$tvl.G");
        EXPECT_EQ(return_i(r, p, cells.back), cells.after) << Errmes;
        // The debugger's own code keeps whatever label it set.
        EXPECT_EQ(std::string(CurrentLabel), c.stacked ? caller : "PROG$tvl.G");
        EXPECT_EQ(p->gr_use, 1);
    }
    set_dbgdbg(0);
    get_box_nod(&now_program, &now_node);
    EXPECT_EQ(now_program, box_program);
    EXPECT_EQ(now_node, box_node);
    EXPECT_EQ(gt_stack_level(), 0);
    raz_box_nod();
    Newgmr = nullptr;
    CurrentLabel[0] = '\0';
}

INSTANTIATE_TEST_SUITE_P(
    Positions, BoxFrames,
    ::testing::Values(
        BoxFrameCase{"frame_at_the_call", BoxPush::Frame, false, false, 5, true, true},
        BoxFrameCase{"frame_at_the_box", BoxPush::Frame, true, false, 5, true, true},
        BoxFrameCase{"frame_of_a_label_too_long", BoxPush::Frame, false, false, 300, true, true},
        BoxFrameCase{"frame_in_the_debuggers_code", BoxPush::Frame, true, true, 5, false, true},
        BoxFrameCase{"gosub_at_the_call", BoxPush::Gosub, false, false, 5, true, true},
        BoxFrameCase{"gosub_at_the_box", BoxPush::Gosub, true, false, 5, true, true},
        BoxFrameCase{"gosub_at_the_box_label_too_long", BoxPush::Gosub, true, false, 300, true,
                     true},
        BoxFrameCase{"gosub_in_the_debuggers_code", BoxPush::Gosub, true, true, 5, false,
                     false}),
    tvltest::case_name);

// A Gosub's entry goes to the trace of returns and to that of statements, its return to the
// trace of returns only; with neither channel open nothing is written.
struct GosubTraceCase {
    const char* name;
    tvl::log::channel mask;
    bool entry;
    bool back;
};

class GosubTrace : public GosubPrograms, public ::testing::WithParamInterface<GosubTraceCase> {};

TEST_P(GosubTrace, EntryAndReturnOnTheirChannels) {
    const GosubTraceCase& c = GetParam();
    // The other rare work off: the link is not checked in a test.
    const int link = test_socket_is_on();
    set_test_socket(0);
    const gosub_cells cells = gosub_to_label(p, "G");
    tvltest::trace_into(trace_file(), c.mask);
    tvl::result result{};
    auto* r = reinterpret_cast<res_u*>(&result);
    ASSERT_EQ(gosub_i(r, p, cells.gosub), cells.target) << Errmes;
    EXPECT_EQ(return_i(r, p, cells.back), cells.after) << Errmes;
    Newgmr = nullptr;
    const std::string text = traced();
    EXPECT_EQ(text.find("Gosub G") != std::string::npos, c.entry) << text;
    EXPECT_EQ(text.find("End Gosub") != std::string::npos, c.back) << text;
    CurrentLabel[0] = 0;
    set_test_socket(link);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, GosubTrace,
    ::testing::Values(GosubTraceCase{"returns", tvl::log::EXEC_RETURN, true, true},
                      GosubTraceCase{"statements", tvl::log::EXEC_STATEMENT, true, false},
                      GosubTraceCase{"neither", tvl::log::GENERAL, false, false}),
    tvltest::case_name);

INSTANTIATE_TEST_SUITE_P(Counts, GosubTrust,
                         ::testing::Values(TrustCase{"trusted", 0, 0, 0}, TrustCase{"one", 1, 2, 1},
                                           TrustCase{"almost_full", 254, 255, 255},
                                           TrustCase{"full", 255, 255, 255}),
                         tvltest::case_name);

TEST_F(Stacks, FailedGosubLeavesBothStacksAsTheyWere) {
    const int subprog = ins(p, 100, 0);
    ASSERT_GT(stfelb(p, stfide(p, "SUB"), subprog, 0), 0);
    const int funprog = ins(p, 180, 0);
    ASSERT_GT(stfelb(p, stfide(p, "FUN"), funprog, 0), 0);
    p->gr_use = 1;
    const int depth = gt_gtop();
    for (const char* label : {"SUB", "FUN", "MISSING"}) {
        raz_err();
        EXPECT_EQ(go_sub(p, "", label, 0, 1, 1, 0), -39) << label;
        EXPECT_NE(std::string(Errmes).find(label), std::string::npos) << Errmes;
        EXPECT_EQ(gt_gtop(), depth);
        EXPECT_EQ(gt_stack_level(), 0);
        EXPECT_EQ(p->gr_use, 1);
        EXPECT_EQ(Newgmr, nullptr);
    }
}

}  // namespace

// --- Clbexecute ----------------------------------------------------------------------------------

// The text is compiled into the scratch program, run as a nested run of its own (named "Just In
// Time Script", kind 't'; a failure is answered, not shown) and freed whatever happens.
struct ClbCase {
    const char* name;
    const char16_t* text;  // null: an Integer operand
    int rc;                // 0: the cell's next
    bool runs;
};

class Clbexecute : public Programs,
                   public ::testing::WithParamInterface<std::tuple<ClbCase, char>> {};

std::vector<std::string> Hooked_names;
void record_name(grctx* program) {
    if (program != nullptr) Hooked_names.push_back(std::string(program->gr_name) + "/" +
                                                   program->gr_kind);
}

TEST_P(Clbexecute, CompilesRunsNestedAndFrees) {
    const auto& [c, release] = GetParam();
    static int shown = 0;
    shown = 0;
    static ui_services_ops ui{};
    ui = *get_ui_services();
    ui.imp_err = [](int) { return ++shown, 0; };
    ui.imp_errm = [](const char*, const char*) { return ++shown, 0; };
    set_ui_services(&ui);
    const int operand = c.text != nullptr ? text(p, c.text) : integer(p, 5);
    const int next = ins(p, CODE_COUNT, 0);
    const int node = ins(p, 229, next, 0, operand);
    Hooked_names.clear();
    Trtpfn = record_name;
    // The release letter picks the compiler: the legacy grammar and its second pass ('R') or the
    // class-based generator ('S').
    const char former = setTvlDefaultVersion(release);
    // The loop variable exists before: the run creates nothing that outlives it.
    tvltest::test_class variables;
    ASSERT_EQ(tvltest::let_variable(variables.cls(), "Integer K"), 0);
    const tvltest::memory_use before = tvltest::memory_in_use();
    tvl::result result{};
    EXPECT_EQ(clbexecute_i(reinterpret_cast<res_u*>(&result), p, node), c.rc == 0 ? next : c.rc)
        << Errmes;
    result.releaseGroup();
    Trtpfn = nullptr;
    setTvlDefaultVersion(former);
    EXPECT_EQ(Gct.gr_group, 0u);
    EXPECT_EQ(tvltest::memory_in_use(), before);
    EXPECT_EQ(shown, 0);
    if (c.runs) {
        EXPECT_EQ(Hooked_names, std::vector<std::string>{"Just In Time Script/t"});
    } else {
        EXPECT_TRUE(Hooked_names.empty());
    }
    if (c.text == nullptr) {
        EXPECT_NE(std::string(Errmes).find("clbexecute_i"), std::string::npos) << Errmes;
    }
    Errprg[0] = 0;
    Stkstr[0] = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Clbexecute,
    ::testing::Combine(
        ::testing::Values(ClbCase{"runs", u"If 1 = 1\nEndif\n", 0, true},
                          ClbCase{"false_if_then_more", u"If 1 = 2\n  K = 1\nEndif\nK = 2\n", 0,
                                  true},
                          ClbCase{"block_before_its_end", u"For K = 1 To 3\nNext\n", 0, true},
                          ClbCase{"fails_inside", u"If 1 / 0 = 1\nEndif\n", -53, true},
                          ClbCase{"does_not_compile", u"If\n", -5, false},
                          ClbCase{"integer_operand", nullptr, -26, false}),
        ::testing::Values('R', 'S')),
    [](const ::testing::TestParamInfo<std::tuple<ClbCase, char>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

// --- Case ----------------------------------------------------------------------------------------

namespace {

// The selector, bound for the case at the code of a built-in without arguments: counts its reads.
int Selector_reads = 0;
int counted_selector(res_u* value, grctx*, s_exp*) {
    ++Selector_reads;
    value->type = TYP_INTEGER;
    value->int_val = 2;
    return 0;
}

// The selector is read once however many When values are compared with it; the values of one
// When are tried in turn.
TEST_F(Executor, CaseReadsItsSelectorOnce) {
    constexpr int ERRP = 3;
    struct Rebound {
        ~Rebound() { bind_calculator(ERRP, errp_f); }
    } rebound;
    ASSERT_EQ(bind_calculator(ERRP, counted_selector), 0);
    Selector_reads = 0;
    const int selector = an_expr(p, "@errp");
    ASSERT_GT(selector, 0) << Errmes;
    const int target = ins(p, CODE_COUNT, 0);
    const int missed = ins(p, CODE_COUNT, 0);
    const int one = integer(p, 1), three = integer(p, 3), four = integer(p, 4), two = integer(p, 2);
    gt_exp(p, one)->next = three;
    gt_exp(p, four)->next = two;
    const int second = ins(p, 92, 0, four, target);
    const int first = ins(p, 92, second, one, missed);
    const int node = ins(p, 84, first, selector);
    tvl::result result{};
    EXPECT_EQ(case_i(reinterpret_cast<res_u*>(&result), p, node), target) << Errmes;
    result.releaseGroup();
    EXPECT_EQ(Selector_reads, 1);
}

}  // namespace

// --- Damaged programs ------------------------------------------------------------------------------

// A compiled program may come from another host: a cell that points outside its container ends
// the run with error 26 naming the function that found it, with the stacks as the run found them.
struct DamageCase {
    const char* name;
    int code;
    int flag;
    int next;
    int e1, e2, e3;  // 99 points outside every container; -1: a valid Integer 0 expression
    const char* where;
};

class Damaged : public Programs, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(Damaged, EndsWithError26NamingTheFunction) {
    const DamageCase& c = GetParam();
    p->gr_kind = 'v';  // no source file to read for the error text
    const int zero = integer(p, 0);
    auto field = [zero](int v) { return v == -1 ? zero : v; };
    const int node = ins(p, c.code, c.next, field(c.e1), field(c.e2), field(c.e3));
    gt_ins(p, node)->flag = c.flag;
    const int fors = getFor1Top();
    const int gosubs = gt_gtop();
    const int level = gt_stack_level();
    EXPECT_EQ(run(p, node), -26);
    EXPECT_NE(std::string(Errmes).find(c.where), std::string::npos) << Errmes;
    EXPECT_EQ(getFor1Top(), fors);
    EXPECT_EQ(gt_gtop(), gosubs);
    EXPECT_EQ(gt_stack_level(), level);
    Errprg[0] = 0;
    Stkstr[0] = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Cells, Damaged,
    ::testing::Values(
        DamageCase{"if_condition", 7, 0, 0, 99, 0, 0, "calcul"},
        DamageCase{"if_false_next", 7, 0, 99, -1, 0, 0, "if_i"},
        DamageCase{"while_condition", 5, 0, 0, 99, 0, 0, "calcul"},
        DamageCase{"until_condition", 91, 0, 0, 99, 0, 0, "calcul"},
        DamageCase{"case_when_chain", 84, 0, 99, -1, 0, 0, "case_i"},
        DamageCase{"goto_target", 11, 0, 0, 0, 0, 99, "execute"},
        DamageCase{"end_expression", 13, 0, 0, 99, 0, 0, "calcul"},
        DamageCase{"gosub_label_name", 12, 0, 0, 100000, 0, 0, "gosub_i"},
        DamageCase{"gosub_start_node", 12, 0, 0, 1, 0, 99, "go_sub"},
        DamageCase{"onerrgo_label_name", 51, 0, 0, 100000, 0, 0, "onerrgo_i"},
        DamageCase{"onintgo_label_name", 80, 0, 0, 100000, 0, 0, "onintgo_i"},
        DamageCase{"for_start", 1, 1, 0, 0, 0, 99, "for1_i"},
        DamageCase{"for_form", 1, 7, 0, 0, 0, -1, "for_i"},
        DamageCase{"clbexecute_text", 229, 0, 0, 0, 99, 0, "calcul"},
        DamageCase{"no_handler_next", 2, 0, 99, 0, 0, 0, "execute"}),
    tvltest::case_name);

// An Elsif chain that comes back to itself ends the run with error 26 instead of testing its
// conditions without end.
TEST_F(Programs, CyclicElsifChainIsError26) {
    p->gr_kind = 'v';
    const int zero = integer(p, 0);
    const int elsif = ins(p, 56, 0, zero);
    gt_ins(p, elsif)->next = elsif;
    const int node = ins(p, 7, elsif, zero);
    EXPECT_EQ(run(p, node), -26);
    EXPECT_NE(std::string(Errmes).find("if_i"), std::string::npos) << Errmes;
    Errprg[0] = 0;
    Stkstr[0] = 0;
}
