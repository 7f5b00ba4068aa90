// What keeps a running program responsive: the front-end link's liveness check every 10,001
// statements while the socket test flag is on, the once-a-second poll for a user interruption
// while Inter is on, and what an interruption does (the debugger request, the Onintgo label, the
// question to the user).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "foundation/signal.h"
#include "interp/handlers.h"
#include "interp/progerr.h"
#include "interp/session_end.h"
#include "interp/treatment.h"
#include "run_fixture.h"
#include "store/build.h"
#include "support/case_name.h"
#include "support/wait.h"

namespace {

using namespace runfix;

constexpr int LINK_ID = 50;       // channel id of the front-end link in these cases
constexpr int DEADLINE_S = 10;    // a spinning run ends after this many seconds whatever happens

// The spin's end: after `statements` statements, or once the clock has moved `seconds` times;
// always at the deadline.
int Spun = 0;
int Spin_statements = 0;
int Spin_seconds = 0;
time_t Spin_start = 0;
time_t Spin_last = 0;
int Spin_moves = 0;
bool spin_done() {
    ++Spun;
    const time_t now = std::time(nullptr);
    if (now != Spin_last) {
        if (Spin_last != 0) ++Spin_moves;
        Spin_last = now;
    }
    if (now - Spin_start >= DEADLINE_S) return true;
    if (Spin_statements > 0) return Spun >= Spin_statements;
    return Spin_moves >= Spin_seconds;
}
void spin_for(int statements, int seconds) {
    Spun = 0;
    Spin_statements = statements;
    Spin_seconds = seconds;
    Spin_start = Spin_last = std::time(nullptr);
    Spin_moves = 0;
    Spin_until = spin_done;
}

// The client's side: when it was polled, what it answers, and the question box's answer.
std::vector<time_t> Polled;
int Interrupt_at = 0;  // the poll (1-based) that reports an interruption, 0 none
int Box_answer = 0;
int Boxes = 0;
int poll_client() {
    Polled.push_back(std::time(nullptr));
    return static_cast<int>(Polled.size()) == Interrupt_at ? 1 : 0;
}
int answer_box(int kind, const char16_t*, const char16_t*, int) {
    ++Boxes;
    return kind == 4 ? Box_answer : -26;
}

class Liveness : public Programs {
protected:
    void SetUp() override {
        Programs::SetUp();
        ui_ = *get_ui_services();
        ui_.ridint = poll_client;
        ui_.im_boi = answer_box;
        set_ui_services(&ui_);
        Polled.clear();
        Interrupt_at = 0;
        Box_answer = 0;
        Boxes = 0;
        former_socket_flag_ = Test_socket;
        set_test_socket(0);
        Pipcom = 0;
    }
    void TearDown() override {
        set_test_socket(former_socket_flag_);
        Pipcom = 0;
        Interruption = 0;
        Programs::TearDown();
    }
    // A program of one statement that runs again and again until the spin ends.
    int spinner() { return ins(p, CODE_SPIN, 0); }

    ui_services_ops ui_{};
    int former_socket_flag_ = 0;
};

// --- The liveness check ------------------------------------------------------------------------

// The check runs at the 10,001st statement of the count, only while the flag is on; a dead link
// then raises SIGHUP through the signal entry point, whose handler ends the process. Each case
// runs in a child whose end the test waits for.
struct AliveCase {
    const char* name;
    bool flag;
    bool dead;
    int statements;
    int exit_status;  // 42: ended by the hang-up handler
};

class AliveCheck : public Liveness, public ::testing::WithParamInterface<AliveCase> {};

TEST_P(AliveCheck, RunsOncePer10001Statements) {
    const AliveCase& c = GetParam();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    if (c.dead) close(pair[1]);
    const int start = spinner();
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uint32_t group = tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, "front-end link");
        if (i_tcom(LINK_ID, nullptr, group, COM_PIPE, pair[0], pair[0], pair[0], pair[0], 0,
                   nullptr) != LINK_ID)
            _exit(3);
        Tcomid = LINK_ID;
        Velquist = 0;
        Asg[SIGHUP] = [](int, int) {
            std::fflush(nullptr);
            _exit(42);
        };
        set_test_socket(c.flag ? 1 : 0);
        Exe_count = 0;
        spin_for(c.statements, 0);
        const int rc = run(p, start);
        std::fflush(nullptr);
        // After the run: the count is where the statements left it.
        const int expected_count = c.flag ? c.statements % 10001 : 0;
        _exit(rc == 0 && Spun == c.statements && Exe_count == expected_count ? 0 : 4);
    }
    close(pair[0]);
    if (!c.dead) close(pair[1]);
    const int status = tvltest::wait_child(child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_status);
    const std::string trace = traced();
    const bool hung_up = trace.find("execute st:0 => sisignal(SIGHUP)") != std::string::npos;
    EXPECT_EQ(hung_up, c.exit_status == 42) << trace;
}

INSTANTIATE_TEST_SUITE_P(
    Links, AliveCheck,
    ::testing::Values(AliveCase{"dead_10000_statements", true, true, 10000, 0},
                      AliveCase{"dead_10001st_statement", true, true, 10001, 42},
                      AliveCase{"live_30003_statements", true, false, 30003, 0},
                      AliveCase{"dead_flag_off", false, true, 30003, 0}),
    tvltest::case_name);

// --- The interruption poll ---------------------------------------------------------------------

TEST_F(Liveness, InterPollsAtMostOncePerSecond) {
    set_interruptible(true);
    spin_for(0, 2);
    EXPECT_EQ(run(p, spinner()), 0);
    ASSERT_GE(Polled.size(), 1u);
    ASSERT_LE(Polled.size(), 3u);
    for (size_t i = 1; i < Polled.size(); ++i) EXPECT_LT(Polled[i - 1], Polled[i]);
    // Far more statements ran than polls were made.
    EXPECT_GT(Spun, static_cast<int>(Polled.size()) * 10);
}

// The roads that switch the poll on within a process: an Inter statement in the run, and a
// saved program context put back after a Nointer (as at the end of a Call).
struct PollOnCase {
    const char* name;
    bool inter_statement;  // else the context put back after a Nointer
};

class PollOn : public Liveness, public ::testing::WithParamInterface<PollOnCase> {};

TEST_P(PollOn, ClientIsPolled) {
    int start = spinner();
    if (GetParam().inter_statement) {
        start = ins(p, 54, start);
    } else {
        set_interruptible(true);
        const saved_context saved = progSaveEnvironment();
        tvl::result result{};
        inter_i(reinterpret_cast<res_u*>(&result), p, ins(p, 55, ins(p, CODE_COUNT, 0)));
        ASSERT_EQ(Pror.pr_inter, 0);
        progLoadEnvironment(saved.get());
    }
    spin_for(0, 2);
    EXPECT_EQ(run(p, start), 0);
    EXPECT_GE(Polled.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Roads, PollOn,
                         ::testing::Values(PollOnCase{"inter_statement", true},
                                           PollOnCase{"context_put_back_after_nointer", false}),
                         tvltest::case_name);

// Without Inter, or after Nointer with a true condition, or when the client's flags have the bit
// of value 4 (Inter then changes nothing), the client is never polled.
struct NoPollCase {
    const char* name;
    int inter_before;
    int pipcom;
    int first_code;  // 0: none, 54 Inter, 55 Nointer (with a true condition)
};

class NoPoll : public Liveness, public ::testing::WithParamInterface<NoPollCase> {};

TEST_P(NoPoll, ClientNeverAsked) {
    const NoPollCase& c = GetParam();
    set_interruptible(c.inter_before != 0);
    Pipcom = c.pipcom;
    const int spin = spinner();
    const int start = c.first_code != 0 ? ins(p, c.first_code, spin, integer(p, 1)) : spin;
    spin_for(0, 2);
    EXPECT_EQ(run(p, start), 0);
    EXPECT_EQ(Spin_moves, 2) << "the spin ended at its deadline";
    EXPECT_TRUE(Polled.empty()) << Polled.size();
}

INSTANTIATE_TEST_SUITE_P(Modes, NoPoll,
                         ::testing::Values(NoPollCase{"without_inter", 0, 0, 0},
                                           NoPollCase{"nointer_true", 1, 0, 55},
                                           NoPollCase{"inter_with_bit_4", 0, 4, 54}),
                         tvltest::case_name);

// An interruption without a label asks the user: 4 or 5 stops the run with 0 (the run ends at
// the first poll), any other answer lets it go on (to the second poll, where the spin stops).
struct AnswerCase {
    const char* name;
    int answer;
    size_t polls;
    int rc;
};

class Interrupted : public Liveness, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Interrupted, AnswerDecides) {
    const AnswerCase& c = GetParam();
    set_interruptible(true);
    Interrupt_at = 1;
    Box_answer = c.answer;
    spin_for(0, 2);
    Spin_until = [] { return Polled.size() >= 2 || spin_done(); };
    EXPECT_EQ(run(p, spinner()), c.rc);
    EXPECT_EQ(Polled.size(), c.polls);
    EXPECT_EQ(Boxes, 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, Interrupted,
                         ::testing::Values(AnswerCase{"stop_4", 4, 1, 0},
                                           AnswerCase{"stop_5", 5, 1, 0},
                                           AnswerCase{"go_on_1", 1, 2, 0},
                                           AnswerCase{"box_fails", -31, 1, -31}),
                         tvltest::case_name);

TEST_F(Liveness, InterruptionLabelRunsAsGosubAndResumes) {
    // INT: counts once, then Resume continues after the interrupted statement (its next: 0).
    const int resume = ins(p, 52, 0);
    const int label = ins(p, CODE_COUNT, resume);
    ASSERT_GT(stfelb(p, stfide(p, "INT"), label, 0), 0);
    std::snprintf(Pror.pr_intlab, sizeof Pror.pr_intlab, "%s", "INT");
    std::snprintf(Pror.pr_intscr, sizeof Pror.pr_intscr, "%s", p->gr_name);
    set_interruptible(true);
    Interrupt_at = 1;
    p->gr_use = 1;
    const int depth = gt_gtop();
    spin_for(0, 3);
    EXPECT_EQ(run(p, spinner()), 0) << Errmes;
    EXPECT_EQ(Polled.size(), 1u);
    EXPECT_EQ(Ran, 1);
    EXPECT_EQ(Boxes, 0);
    EXPECT_EQ(gt_gtop(), depth);
    EXPECT_EQ(p->gr_use, 1);
}

TEST_F(Liveness, DebuggerRequestIsTakenBeforeTheNextStatement) {
    request_interruption();
    err_tvl(50, "pending");
    const int node = ins(p, CODE_COUNT, 0);
    EXPECT_EQ(run(p, node), 0);
    EXPECT_EQ(Interruption, 0);
    EXPECT_EQ(Errtvl, 0);
    EXPECT_EQ(Ran, 1);
    EXPECT_NE(traced().find("Program interruption : inidbg is launched"), std::string::npos);
}

// --- Inter and Nointer -------------------------------------------------------------------------

struct InterCase {
    const char* name;
    int code;       // 54 Inter, 55 Nointer
    int condition;  // -1 none, 0 false, 1 true, 2 a text
    int pipcom;
    int before;
    int after;
    int rc;         // 0: the cell's next
};

class InterNointer : public Liveness, public ::testing::WithParamInterface<InterCase> {};

TEST_P(InterNointer, SetsTheFlag) {
    const InterCase& c = GetParam();
    const int condition = c.condition < 0   ? 0
                          : c.condition == 2 ? text(p, u"1")
                                             : integer(p, c.condition);
    const int next = ins(p, CODE_COUNT, 0);
    const int node = ins(p, c.code, next, condition);
    Pipcom = c.pipcom;
    set_interruptible(c.before != 0);
    tvl::result result{};
    EXPECT_EQ(inter_i(reinterpret_cast<res_u*>(&result), p, node), c.rc == 0 ? next : c.rc);
    EXPECT_EQ(Pror.pr_inter, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, InterNointer,
    ::testing::Values(InterCase{"inter", 54, -1, 0, 0, 1, 0},
                      InterCase{"nointer", 55, -1, 0, 1, 0, 0},
                      InterCase{"inter_true", 54, 1, 0, 0, 1, 0},
                      InterCase{"inter_false", 54, 0, 0, 1, 0, 0},
                      InterCase{"nointer_true", 55, 1, 0, 1, 0, 0},
                      InterCase{"nointer_false", 55, 0, 0, 0, 1, 0},
                      InterCase{"inter_bit_4", 54, -1, 4, 0, 0, 0},
                      InterCase{"nointer_bit_4", 55, 1, 4, 1, 1, 0},
                      InterCase{"text_condition", 54, 2, 0, 0, 0, -10}),
    tvltest::case_name);

// The question to the user: its answer as stdinter gives it.
struct QuestionCase {
    const char* name;
    int answer;
    int rc;
};

class Question : public Liveness, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(Question, AnswerGivesStopOrGoOn) {
    Box_answer = GetParam().answer;
    EXPECT_EQ(stdinter(p, 1), GetParam().rc);
    EXPECT_EQ(stdinter(p, 0), GetParam().rc);
    EXPECT_EQ(Boxes, 2);
}

INSTANTIATE_TEST_SUITE_P(Answers, Question,
                         ::testing::Values(QuestionCase{"four_stops", 4, 0},
                                           QuestionCase{"five_stops", 5, 0},
                                           QuestionCase{"zero_goes_on", 0, 1},
                                           QuestionCase{"six_goes_on", 6, 1},
                                           QuestionCase{"failure", -31, -31}),
                         tvltest::case_name);

}  // namespace
