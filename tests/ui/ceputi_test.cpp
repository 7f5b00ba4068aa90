#include "ui/ceputi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "comm/sysvar.h"
#include "interp/uiservices.h"
#include "support/case_name.h"
#include "interp/sysvar_start.h"
#include "eval/deflist.h"
#include "support/cells.h"
#include "ui/mkges.h"
#include "ui/pageinput.h"
#include "ui/register.h"
#include "ui/sapvars.h"
#include "ui_channel.h"
#include "foundation/memgroup.h"
#include "values/result.h"

namespace {

using namespace tvltest;

// The client's answer at protocol version 2: no value, then the acknowledgement of the code with
// the identity of window 3 (so a request sent again goes to that window too).
Bytes ack(int code) {
    return bytes({0, 0, 0, 8, (code >> 8) & 255, code & 255, 3, 0, 0, 0, 0, 0});
}
// The same with the payload of a field identity and a value text.
Bytes ack_with_value(int code, const std::string& text) {
    const int n = 2 + 6 + static_cast<int>(text.size());
    Bytes b = bytes({0, 0, n >> 8, n & 255, (code >> 8) & 255, code & 255, 'A', 'B', 0, 0, 0, 1});
    for (char c : text) b.push_back(static_cast<unsigned char>(c));
    return b;
}

// The table of the input whose key code runs.
mktbl* Current_table = nullptr;

// The special-key handlers a case installs: each counts its runs and leaves mkstat as the case
// says.
int Runs = 0;
int Leave = 0;
int special_key(const char*, int) {
    ++Runs;
    Vmkstat = Leave;
    return 0;
}

class InputRequest : public UiChannel {
protected:
    void SetUp() override {
        UiChannel::SetUp();
        // Key handlers run inside the engine: its system variables hold the current field.
        static const int variables = [] {
            const int st = eval_variables_start();
            return st < 0 ? st : initTovrelSysVar();
        }();
        ASSERT_EQ(variables, 0);
        Runs = 0;
        Leave = 0;
        std::memcpy(saved_sai, Sai_fn, sizeof saved_sai);
        std::memset(answer_buffer, 0xEE, sizeof answer_buffer);
    }
    void TearDown() override {
        std::memcpy(Sai_fn, saved_sai, sizeof saved_sai);
        value.releaseGroup();
        UiChannel::TearDown();
    }
    // The request 17/23 for the list box of window 3.
    int run() {
        s_mis field{};
        field.text[0] = 3;
        return gt_inp(REQUEST, sizeof REQUEST, reinterpret_cast<res_u*>(&value), &field,
                      answer_buffer, sizeof answer_buffer);
    }
    // The request went out this many times, and nothing else did.
    // With `menu` the context menu the client asked for comes after the first.
    void expect_requests(int n, bool menu = false) {
        for (int i = 0; i < n; ++i) {
            expect_sent(frame(3, bytes({17, 23})));
            if (menu && i == 0)
                expect_sent(frame(0, bytes({14, 1, 94, 64, 0, 0, 0, 2, 0, 0, 0, 0, 0, 2, 0, 0})));
        }
        EXPECT_EQ(rest(), Bytes{});
    }

    static constexpr unsigned char REQUEST[2] = {17, 23};
    sai_handler saved_sai[SAI_SLOTS];
    unsigned char answer_buffer[32];
    tvl::result value{};
};

struct RequestCase {
    const char* name;
    std::vector<Bytes> answers;  // the client's answers, in order
    int special;                 // the code that has a special-key handler, -1 none
    int leave;                   // what that handler leaves in mkstat
    int result;
    int requests;                // times the request is sent
    int runs;                    // runs of the handler
    bool menu = false;           // the context menu is sent after the first request
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class Codes : public InputRequest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Codes, EndWithTheCodeTheCallerHandles) {
    const RequestCase& c = GetParam();
    if (c.special >= 0) Sai_fn[c.special] = special_key;
    Leave = c.leave;
    for (const Bytes& a : c.answers) answer(a);
    EXPECT_EQ(run(), c.result);
    expect_requests(c.requests, c.menu);
    EXPECT_EQ(Runs, c.runs);
    EXPECT_EQ(Errtvl, 0) << Errmes;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Codes,
    ::testing::Values(
        RequestCase{"plain_code_at_once", {ack(1)}, -1, 0, 1, 1, 0},
        RequestCase{"button_code", {ack(1024 + 4)}, -1, 0, 4, 1, 0},
        RequestCase{"popup_menu_asks_again", {ack(50), ack(4)}, -1, 0, 4, 2, 0, true},
        RequestCase{"quick_list_choice_as_it_is", {ack(45)}, 45, 0, 45, 1, 0},
        RequestCase{"tree_line_as_it_is", {ack(38)}, 38, 0, 38, 1, 0},
        RequestCase{"calculator_returns_its_code", {ack(17)}, 17, 0, 17, 1, 1},
        RequestCase{"key_leaves_ask_again", {ack(17), ack(4)}, 17, 1024 + 255, 4, 2, 1},
        RequestCase{"key_leaves_next_field", {ack(17)}, 17, 1024 + 1, 1, 1, 1},
        RequestCase{"ask_again", {ack(255), ack(3)}, -1, 0, 3, 2, 0}),
    case_name);

TEST_F(InputRequest, ErrorStatusOfTheAnswerReachesTheKeyHandler) {
    Sai_fn[17] = [](const char*, int) {
        Runs = Vstat1;
        return 0;
    };
    answer(ack_with_value(17, std::string("ab\x01\x02", 4)));
    EXPECT_EQ(run(), 17);
    EXPECT_EQ(Runs, 0x0102) << "the signed u16 at answer bytes 4 and 5";
    expect_requests(1);
}

// The value the code sees as the current field, changed or not, and a code that fails.
res_u* Field_value = nullptr;
struct ActionCase {
    const char* name;
    action_runner runner;
    int result;
};
void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

class Actions : public InputRequest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(Actions, TellWhetherTheValueChanged) {
    const ActionCase& c = GetParam();
    value.type = TYP_INTEGER;
    value.int_val = 5;
    Field_value = reinterpret_cast<res_u*>(&value);
    EXPECT_EQ(clientExecuteActionDataEntry(nullptr, Field_value, c.runner, 17, nullptr), c.result);
    EXPECT_EQ(accessZoncour(nullptr, 0), -26) << "the current field was taken back";
    raz_err();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Actions,
    ::testing::Values(ActionCase{"unchanged", [](const char*, int) { return 0; }, 0},
                      ActionCase{"changed",
                                 [](const char*, int) {
                                     Field_value->int_val = 6;
                                     return 0;
                                 },
                                 1},
                      ActionCase{"failed", [](const char*, int) { return err_tvl(50, "key"); },
                                 -50}),
    case_name);

// A code that throws: the program context and the current field come back, and the copy of the
// value taken to tell a change is released.
struct ThrowCase {
    const char* name;
    action_runner runner;
};
void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

class Throwing : public InputRequest, public ::testing::WithParamInterface<ThrowCase> {};

// What the code changes before it throws.
void disturb_context() {
    Pror.pr_level = 77;
    err_tvl(40, "thrown");
}

TEST_P(Throwing, LeavesNothingBehind) {
    value.type = TYP_CLBFILE;
    ASSERT_GE(value.allocateClob(512, "ceputi test"), 0);
    ASSERT_GE(value.copyStringUtf(std::string(400, 'v')), 0);
    // A first run sets up what every run shares (the current field's stack, for one).
    const action_runner plain = [](const char*, int) { return 0; };
    ASSERT_EQ(clientExecuteActionDataEntry(nullptr, reinterpret_cast<res_u*>(&value), plain, 17, nullptr), 0);
    const int level = Pror.pr_level;
    const uint32_t used = usemem();
    EXPECT_EQ(clientExecuteActionDataEntry(nullptr, reinterpret_cast<res_u*>(&value), GetParam().runner,
                                           17, nullptr),
              -40);
    EXPECT_EQ(Pror.pr_level, level) << "the program context was restored";
    EXPECT_EQ(usemem(), used) << "the copy of the value was released";
    EXPECT_EQ(accessZoncour(nullptr, 0), -26) << "the current field was taken back";
    raz_err();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Throwing,
    ::testing::Values(ThrowCase{"standard", [](const char*, int) -> int {
                                    disturb_context();
                                    throw std::runtime_error("bad key");
                                }},
                      ThrowCase{"undefined", [](const char*, int) -> int {
                                    disturb_context();
                                    throw ERDEFException();
                                }},
                      ThrowCase{"out_of_memory", [](const char*, int) -> int {
                                    disturb_context();
                                    throw PLUMEMException();
                                }}),
    case_name);

// A blob value entered: mkstat tells whether its bytes changed.
TEST_F(InputRequest, ChangedBlobIsMarkedInMkstat) {
    struct Row {
        Bytes entered;
        int mark;
    };
    for (const Row& r :
         {Row{bytes({9, 8, 7}), 0}, Row{bytes({9, 8, 6}), 4}, Row{bytes({9, 8}), 4}}) {
        value.releaseGroup();
        resempty(reinterpret_cast<res_u*>(&value));
        value.type = TYP_BLBFILE;
        value.res_group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "test blob");
        value.blob = static_cast<unsigned char*>(tvg_malloc(value.res_group, 7));
        const unsigned char before[7] = {0, 0, 0, 3, 9, 8, 7};
        std::memcpy(value.blob, before, sizeof before);
        const int n = static_cast<int>(r.entered.size());
        answer(bytes({0x7C, 0x00, 0, 0, 0, n}) + r.entered + bytes({0, 8, 0, 1, 3, 0, 0, 0, 0, 0}));
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(Vmkstat & 4, r.mark) << hex(r.entered);
        expect_requests(1);
    }
}

TEST_F(InputRequest, LostClientEndsTheRequestWithTheError) {
    close(client);
    client = server_fd = -1;
    const int saved = signalIgnored;
    signalIgnored = 1;
    const int r = run();
    signalIgnored = saved;
    EXPECT_LT(r, 0);
}

TEST_F(InputRequest, StatementsReachTheClientThroughTheirEntry) {
    const ui_services_ops* former = get_ui_services();
    register_ui_services();
    answer(ack(1));
    const s_mis field = window_identity(3);
    unsigned char line[8] = {};
    EXPECT_EQ(ui_ops::gt_inp(REQUEST, sizeof REQUEST, reinterpret_cast<res_u*>(&value), &field,
                             line, sizeof line),
              1);
    set_ui_services(former);
    expect_requests(1);
}

// With an input state: the box of the page decides whether a list code is the box's own, and the
// code runs with the data-entry system variables and the table's fields of the input.
class StateRequest : public InputRequest {
protected:
    void SetUp() override {
        InputRequest::SetUp();
        table.t_lig = 4;
        table.t_col = 2;
        table.t_act = 9;
        table.t_entered = 1;
        table.t_end = 12;
        state.p_mkp = &page;
        state.p_tbl = &table;
        state.p_cst = 92;
    }
    int run_with_state() {
        s_mis field{};
        field.text[0] = 3;
        return clientExecuteRequest(&state, REQUEST, sizeof REQUEST,
                                    reinterpret_cast<res_u*>(&value), &field, answer_buffer,
                                    sizeof answer_buffer);
    }
    mkpg page{};
    mktbl table{};
    stpg state{};
};

// A quick choice or an opened node from a field of the page's own box that no list window shows
// comes back as it is, no key handler run; from another box it is an ordinary code.
TEST_F(StateRequest, ListCodeOfAnotherBoxIsAnOrdinaryCode) {
    Sai_fn[45] = special_key;
    Sai_fn[38] = special_key;
    for (const int code : {45, 38})
        for (const auto& [box, runs] : {std::pair{3, 0}, std::pair{2, 1}}) {
            SCOPED_TRACE("code " + std::to_string(code) + " page in box " + std::to_string(box));
            Runs = 0;
            page.box = static_cast<uint8_t>(box);
            answer(ack(code));
            EXPECT_EQ(run_with_state(), code);
            EXPECT_EQ(Runs, runs);
            expect_requests(1);
        }
    EXPECT_EQ(state.p_fby, 1) << "a request ran for this input";
}

// What the key code saw of the input, and what it moved in the table.
int Seen_status = 0, Seen_action = 0, Seen_line = 0;
int moves_the_table(const char*, int) {
    Seen_status = Vstatus;
    Seen_action = Current_table->t_act;
    Seen_line = Vnolign;
    Current_table->t_lig = 7;
    Current_table->t_col = 5;
    Current_table->t_act = 1;
    Current_table->t_entered = 0;
    return 0;
}

TEST_F(StateRequest, KeyCodeSeesTheInputAndTheTableComesBack) {
    Current_table = &table;
    Sai_fn[17] = moves_the_table;
    answer(ack(17));
    EXPECT_EQ(run_with_state(), 17);
    EXPECT_EQ(Seen_status, 92) << "status is the input's";
    EXPECT_EQ(Seen_line, 4);
    EXPECT_EQ(Seen_action, 4) << "the action line is the current line while the code runs";
    EXPECT_EQ(table.t_lig, 4);
    EXPECT_EQ(table.t_col, 2);
    EXPECT_EQ(table.t_act, 9);
    EXPECT_EQ(table.t_entered, 1);
    Current_table = nullptr;
    expect_requests(1);
}

}  // namespace
