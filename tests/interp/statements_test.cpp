#include "interp/statements.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/sysvar.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "interp/menu.h"
#include "interp/uiservices.h"
#include "interp/value.h"
#include "store/grctx.h"
#include "support/cells.h"
#include "support/trace_file.h"
#include "support/case_name.h"
#include "values/varstr.h"

namespace {

// One operand: an Integer, a text, or absent; `then` is a second Integer chained after it.
struct Operand {
    enum Kind { none, integer, text, boolean } kind = none;
    int number = 0;
    std::u16string chars;
    bool chained = false;
    int then = 0;
};
Operand I(int n) { return {Operand::integer, n, u"", false, 0}; }
Operand T(const std::string& s) {
    return {Operand::text, 0, std::u16string(s.begin(), s.end()), false, 0};
}
Operand U(const std::u16string& s) { return {Operand::text, 0, s, false, 0}; }
Operand B() { return {Operand::boolean, 210, u"", false, 0}; }
Operand Pair(int a, int b) { return {Operand::integer, a, u"", true, b}; }
const Operand None{};

constexpr int NEXT = 41;  // the node after the statement

// The editor on the client: each call answers the next step of the script (its result, the name
// the user leaves with, the mask status it leaves); past the script it answers 1 and an empty
// name, so that a statement that asks too often still ends.
struct EditStep {
    int rc;
    const char* name;
    int mkstat;
};
std::vector<EditStep> Edit_script;
size_t Edit_calls = 0;
int scripted_editor(int mode, char* name) {
    tvl::log::trace(tvl::log::GENERAL, "editmode(%d,'%s')", mode, name);
    const EditStep step = Edit_calls < Edit_script.size() ? Edit_script[Edit_calls] : EditStep{1, "", 0};
    ++Edit_calls;
    std::snprintf(name, 256, "%s", step.name);
    Vmkstat = step.mkstat;
    return step.rc < 0 ? err_tvl(static_cast<int16_t>(-step.rc), "editor") : step.rc;
}

// A program holding one instruction (node 1) and its operands' expression cells.
class Statements : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::interp_engine_start(), 0);
        group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "statement test");
        ASSERT_NE(group, 0u);
        program = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
        ASSERT_NE(program, nullptr);
        ASSERT_EQ(init_pt_exp(program, group), 0);
        raz_err();
        Vstat1 = 0;
        Vmenchoix = 5;
        former_ui = get_ui_services();
        ui = *former_ui;
        ui.editmode = scripted_editor;
        set_ui_services(&ui);
        Edit_script.clear();
        Edit_calls = 0;
    }
    void TearDown() override {
        set_ui_services(former_ui);
        Vmkstat = 0;
        tvg_unlock(group);
        tvg_free(group);
        std::filesystem::remove(file);
    }
    int cell(const s_exp& e) { return st_cel(&program->gr_exp, &e, 1); }
    int integer(int n, int next = 0) {
        const int32_t v = n;
        const int at = st_cel(&program->gr_int, &v, 1);
        return cell({302, 0, at, 0, 0, next});
    }
    int operand(const Operand& o, int next = 0) {
        switch (o.kind) {
        case Operand::integer:
            return o.chained ? integer(o.number, integer(o.then, next)) : integer(o.number, next);
        case Operand::text: {
            std::u16string units = o.chars + u'\0';
            const int at = st_cel(&program->gr_stu, units.data(), static_cast<int>(units.size()));
            return cell({378, 0, at, 0, 0, next});
        }
        case Operand::boolean: return cell({299, 0, o.number, 0, 0, next});
        default: return 0;
        }
    }
    // Node 1: the instruction with up to four operands (the fourth in its flag field, where the
    // compilers put it).
    int statement(int code, const std::vector<Operand>& ops) {
        std::vector<Operand> o = ops;
        o.resize(4);
        s_ins ins{code, operand(o[3]), NEXT, operand(o[0]), operand(o[1]), operand(o[2]), 0};
        s_ins zero{};
        st_cel(&program->gr_ins, &zero, 1);
        return st_cel(&program->gr_ins, &ins, 1);
    }
    std::filesystem::path traced() {
        file = std::filesystem::temp_directory_path() /
               ("statements" + std::to_string(getpid()) + ".tra");
        return tvltest::trace_into(file, tvl::log::GENERAL);
    }

    uint32_t group = 0;
    grctx* program = nullptr;
    std::filesystem::path file;
    const ui_services_ops* former_ui = nullptr;
    ui_services_ops ui{};
};

using handler = int (*)(res_u*, grctx*, int);

struct StatementCase {
    const char* name;
    handler run;
    int code;
    std::vector<Operand> operands;
    int rc;                            // NEXT for the next node
    std::string detail;                // the error detail's ending when rc < 0
    std::vector<std::string> records;  // trace records expected, in order
    int stat1;                         // Vstat1 afterwards
};
void PrintTo(const StatementCase& c, std::ostream* os) { *os << c.name; }

class Handlers : public Statements, public ::testing::WithParamInterface<StatementCase> {};

TEST_P(Handlers, NextNodeOrErrorAndWhatWasAsked) {
    const StatementCase& c = GetParam();
    const int node = statement(c.code, c.operands);
    const auto trace = traced();
    tvl::result result{};
    EXPECT_EQ(c.run(reinterpret_cast<res_u*>(&result), program, node), c.rc) << Errmes;
    if (c.rc < 0) {
        const std::string detail = Errmes;
        EXPECT_EQ(detail.rfind("src/menu:", 0), 0u) << detail;
        EXPECT_GE(detail.size(), c.detail.size());
        EXPECT_EQ(detail.substr(detail.size() - c.detail.size()), c.detail);
    }
    const std::string text = tvltest::trace_text(trace);
    size_t from = 0;
    for (const std::string& r : c.records) {
        const size_t at = text.find(r, from);
        EXPECT_NE(at, std::string::npos) << r << " in\n" << text;
        if (at != std::string::npos) from = at + r.size();
    }
    EXPECT_EQ(Vstat1, c.stat1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Handlers,
    ::testing::Values(
        // A failing script is shown and the caller goes on with the next node.
        StatementCase{"run_failing_script", trt_i, STMT_RUN, {T("HELLO")}, NEXT, "",
                      {"x_trt(HELLO,0) return -20", "inidbg(0)",
                       "cloloc(2)", "imp_err(20)"},
                      20},
        StatementCase{"run_other_code", trt_i, 99, {T("HELLO")}, NEXT, "",
                      {"cloloc(2)", "imp_err(26): trt_i"}, 26},
        StatementCase{"run_integer_operand", trt_i, STMT_RUN, {I(4)}, -10, ".trt_i", {}, 10},
        StatementCase{"nap_text", nap_i, STMT_NAP, {T("STATUS")}, NEXT, "", {"napter('STATUS')"}, 0},
        StatementCase{"nap_absent", nap_i, STMT_NAP, {}, NEXT, "", {"napter('')"}, 0},
        StatementCase{"nap_integer", nap_i, STMT_NAP, {I(1)}, -10, ".nap_i", {}, 10},
        StatementCase{"men_title", amen_i, STMT_MEN, {T("MAIN")}, NEXT, "",
                      {"amen('MAIN')", "mensel"}, 0},
        // Operand errors of Men are shown, and the program goes on.
        StatementCase{"men_absent", amen_i, STMT_MEN, {}, NEXT, "", {"imp_err(5): src/menu:"}, 0},
        StatementCase{"men_integer", amen_i, STMT_MEN, {I(3)}, NEXT, "", {"imp_err(10): src/menu:"},
                      0},
        StatementCase{"additm", itm_i, STMT_ADDITM, {T("Entry"), Pair(7, 8), I(3), I(2)}, NEXT, "",
                      {"appitm(0x36300,0x36102,24,2,7,8)"}, 0},
        StatementCase{"additm_without_n2", itm_i, STMT_ADDITM, {T("Entry"), I(7), I(300), I(2)},
                      NEXT, "", {"appitm(0x12c,0x12c6102,24,2,7,0)"}, 0},
        StatementCase{"addmen", itm_i, STMT_ADDMEN, {T("Entry"), Pair(12, 4), I(3), I(2)}, NEXT, "",
                      {"appitm(0x36300,0xc,16,2,0,4)"}, 0},
        StatementCase{"additm_no_label", itm_i, STMT_ADDITM, {None, I(1), I(3), I(2)}, -5, ".itm_i",
                      {}, 5},
        StatementCase{"additm_integer_label", itm_i, STMT_ADDITM, {I(9), I(1), I(3), I(2)}, -10,
                      ".itm_i", {}, 10},
        StatementCase{"additm_no_n4", itm_i, STMT_ADDITM, {T("Entry"), I(1), I(3)}, -5, ".itm_i",
                      {}, 5},
        StatementCase{"edi_leaves_after_one_edit", edt_i, STMT_EDI, {T("PROG")}, NEXT, "",
                      {"editmode(0,'PROG')", "ini_pr(", "freeprc"}, 0},
        StatementCase{"pmt_empty_name_leaves", edt_i, STMT_PMT, {T("PROG")}, NEXT, "",
                      {"editmode(1,'PROG')", "freeprc"}, 0},
        StatementCase{"edt_other_code", edt_i, 12, {T("PROG")}, NEXT, "", {"imp_err(26): edt_i"},
                      0},
        StatementCase{"edt_integer", edt_i, STMT_EDI, {I(2)}, -10, ".edt_i", {}, 10},
        // Neither an Integer nor a text: refused before anything closes.
        StatementCase{"reb_boolean_refused", reb_i, STMT_REB, {B()}, -10, ".reb_i", {}, 10}),
    tvltest::case_name);

// The editor is asked again while it fails with its client still there, or while the mask asks
// to stay; a failure once the client's channel is gone (or was never there) ends the statement
// through the hang-up path, with that failure, instead of asking again for ever.
enum class Client { none, open, gone };
struct EditCase {
    const char* name;
    int code;
    Client client;
    std::vector<EditStep> script;
    int rc;
    size_t calls;
    bool hangup;
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class EditorAskedAgain : public Statements, public ::testing::WithParamInterface<EditCase> {
protected:
    static constexpr int LINK = 50;
    void TearDown() override {
        if (Tcomid != 0) freecms(Tcomid);
        Tcomid = 0;
        for (int fd : ends)
            if (fd >= 0) close(fd);
        Statements::TearDown();
    }
    // The client's channel on two pipes: the engine reads answers from the first and writes
    // requests to the second. A client that has gone has closed its ends of both.
    void connect(Client c) {
        if (c == Client::none) return;
        int answers[2], requests[2];
        ASSERT_EQ(pipe(answers), 0);
        ASSERT_EQ(pipe(requests), 0);
        ends = {answers[0], answers[1], requests[0], requests[1]};
        if (c == Client::gone) {
            close(answers[1]);
            close(requests[0]);
            ends[1] = ends[2] = -1;
        }
        const uint32_t link_group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "client link");
        ASSERT_NE(link_group, 0u);
        ASSERT_EQ(i_tcom(LINK, nullptr, link_group, COM_PIPE, requests[1], answers[0], requests[1],
                         answers[0], 2, nullptr),
                  LINK);
        Tcomid = LINK;
    }
    std::vector<int> ends;
};

TEST_P(EditorAskedAgain, UntilLeftOrTheClientIsGone) {
    const EditCase& c = GetParam();
    connect(c.client);
    Edit_script = c.script;
    const int node = statement(c.code, {T("PROG")});
    const auto trace = traced();
    tvl::result result{};
    EXPECT_EQ(edt_i(reinterpret_cast<res_u*>(&result), program, node), c.rc) << Errmes;
    EXPECT_EQ(Edit_calls, c.calls);
    const std::string text = tvltest::trace_text(trace);
    EXPECT_EQ(text.find("edt_i: client channel lost => sisignal(SIGHUP)") != std::string::npos,
              c.hangup)
        << text;
    if (c.hangup) {
        EXPECT_NE(text.find("sisignal(1)"), std::string::npos) << text;
    }
}

const EditStep FAILS{-30, "", 0};
const EditStep LEFT{1, "", 0};

INSTANTIATE_TEST_SUITE_P(
    Table, EditorAskedAgain,
    ::testing::Values(
        EditCase{"failure_with_the_client_there", STMT_EDI, Client::open, {FAILS, FAILS, LEFT},
                 NEXT, 3, false},
        EditCase{"mask_asks_to_stay", STMT_PMT, Client::none, {{1, "", 1}, LEFT}, NEXT, 2, false},
        EditCase{"lost_client_answer_is_no_failure", STMT_EDI, Client::gone, {{0, "", 0}}, NEXT, 1,
                 false},
        EditCase{"failure_without_client", STMT_EDI, Client::none, {FAILS, LEFT}, -30, 1, true},
        EditCase{"failure_after_the_client_left", STMT_PMT, Client::gone, {FAILS, LEFT}, -30, 1,
                 true}),
    tvltest::case_name);

// A text operand holding a high surrogate without its pair has no UTF-8 form: the statement is
// refused with error 10 naming the fault before it does anything (Men shows the error).
struct UnitsCase {
    const char* name;
    handler run;
    int code;
    int rc;
    int stat1;  // showing the error clears it
};
void PrintTo(const UnitsCase& c, std::ostream* os) { *os << c.name; }

class TextWithoutUtf8Form : public Statements, public ::testing::WithParamInterface<UnitsCase> {};

TEST_P(TextWithoutUtf8Form, IsRefusedBeforeAnythingRuns) {
    const UnitsCase& c = GetParam();
    const int node = statement(c.code, {U(u"AB\xD800")});
    const auto trace = traced();
    tvl::result result{};
    EXPECT_EQ(c.run(reinterpret_cast<res_u*>(&result), program, node), c.rc);
    EXPECT_EQ(Vstat1, c.stat1);
    const std::string text = tvltest::trace_text(trace);
    EXPECT_NE(text.find("err_tvl(10,UTF-16 string is missing a low surrogate)"), std::string::npos)
        << text;
    if (c.rc == NEXT) {
        EXPECT_NE(text.find("imp_err(10)"), std::string::npos) << text;
    }
    for (const char* started : {"napter(", "x_trt(", "editmode(", "amen(", "closeTovrel"})
        EXPECT_EQ(text.find(started), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Table, TextWithoutUtf8Form,
                         ::testing::Values(UnitsCase{"run", trt_i, STMT_RUN, -10, 10},
                                           UnitsCase{"nap", nap_i, STMT_NAP, -10, 10},
                                           UnitsCase{"edi", edt_i, STMT_EDI, -10, 10},
                                           UnitsCase{"reb", reb_i, STMT_REB, -10, 10},
                                           UnitsCase{"men", amen_i, STMT_MEN, NEXT, 0}),
    tvltest::case_name);

// The menu statement ends with no choice shown.
// A statement reads a text literal where it lies instead of evaluating it: the same UTF-8 text,
// the same error for units with no UTF-8 form, the same evaluation step against a budget. Read
// into a buffer (an ASCII literal goes there directly), the text is cut as the evaluated one
// would be: never inside a character, and refused for a unit with no UTF-8 form past the cut.
TEST_F(Statements, ALiteralTextReadsAsItsEvaluation) {
    struct row {
        const char* what;
        std::u16string units;
        int code;       // the literal's cell code
        long budget;    // evaluation steps allowed, -1 none
        int rc;         // of every road
        std::string text;
        int size;       // of the buffer
        std::string cut;  // the text in that buffer
    } rows[] = {
        {"plain", u"LIB", 378, -1, 0, "LIB", 256, "LIB"},
        {"empty", u"", 378, -1, 0, "", 256, ""},
        {"an 8-bit literal", u"caf\u00e9", 306, -1, 0, "caf\xc3\xa9", 256, "caf\xc3\xa9"},
        {"three-byte and four-byte forms", u"\u20ac\U0001F600", 378, -1, 0,
         "\xe2\x82\xac\xf0\x9f\x98\x80", 256, "\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"ends at a zero unit", std::u16string(u"ab\0cd", 5), 378, -1, 0, "ab", 256, "ab"},
        {"a lone surrogate", u"a\xD800", 378, -1, -10, "", 256, ""},
        {"a budget without a step left", u"LIB", 378, 0, -26, "", 256, ""},
        {"ASCII filling the buffer", u"LIBRARY", 378, -1, 0, "LIBRARY", 8, "LIBRARY"},
        {"ASCII cut at the buffer", u"LIBRARY", 378, -1, 0, "LIBRARY", 4, "LIB"},
        {"a character that the cut would split", u"caf\u00e9", 378, -1, 0, "caf\xc3\xa9", 5,
         "caf"},
        {"a lone surrogate past the cut", u"ab\xD800", 378, -1, -10, "", 2, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::u16string stored = r.units + u'\0';
        const int at = st_cel(&program->gr_stu, stored.data(), static_cast<int>(stored.size()));
        const int node = cell({r.code, 0, at, 0, 0, 0});
        std::u16string_view view;
        EXPECT_EQ(string_literal_at(program, node, &view), 1);  // the road taken
        std::string fast = "unset", evaluated = "unset";
        std::string buffer(static_cast<size_t>(r.size), 'x');
        int fast_rc = 0, evaluated_rc = 0, buffer_rc = 0;
        {
            const calc_budget budget(r.budget < 0 ? LONG_MAX : r.budget, 60000);
            fast_rc = eval_text(program, node, &fast);
        }
        raz_err();
        {
            const calc_budget budget(r.budget < 0 ? LONG_MAX : r.budget, 60000);
            buffer_rc = text_of(program, node, "test", buffer.data(), r.size);
        }
        raz_err();
        {
            const calc_budget budget(r.budget < 0 ? LONG_MAX : r.budget, 60000);
            owned_value value;
            evaluated_rc = evalue(value.get(), program, node);
            if (evaluated_rc >= 0) evaluated_rc = resultToUtf8(value.get(), &evaluated);
        }
        raz_err();
        EXPECT_EQ(fast_rc, r.rc);
        EXPECT_EQ(evaluated_rc, r.rc);
        EXPECT_EQ(buffer_rc, r.rc);
        EXPECT_EQ(std::string(buffer.c_str()), r.cut);
        if (r.rc == 0) {
            EXPECT_EQ(fast, r.text);
            EXPECT_EQ(evaluated, r.text);
        }
    }
}

// A value record frees at its end the group its text lives in: a text that outgrew the inline
// buffer, one made larger than it, and none for a text in the inline buffer.
TEST_F(Statements, AValueFreesTheGroupOfItsText) {
    struct row {
        const char* name;
        int allocated;  // units asked at first
        int appended;   // units appended after
        bool grouped;   // the text then lives in a group
    } rows[] = {
        {"inline", 10, 10, false},
        {"grown_past_the_inline_buffer", 10, 600, true},
        {"made_large", 1000, 5, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        uint32_t group = 0;
        {
            owned_value value;
            ASSERT_EQ(resultAllocateVsu(value.get(), r.allocated, "test"), 0);
            for (int i = 0; i < r.appended; ++i) ASSERT_EQ(vsuadd(value.get()->vsu, u'x'), 0);
            group = value.get()->res_group;
            EXPECT_EQ(group != 0, r.grouped);
            if (group != 0) {
                EXPECT_NE(tvg_if(group), 0);
            }
        }
        if (group != 0) {
            EXPECT_EQ(tvg_if(group), 0);
        }
    }
}

TEST_F(Statements, MenuLeavesTheChoiceAtZero) {
    const int node = statement(STMT_MEN, {T("MAIN")});
    tvl::result result{};
    ASSERT_EQ(amen_i(reinterpret_cast<res_u*>(&result), program, node), NEXT);
    EXPECT_EQ(Vmenchoix, 0);
}

// tvlpam gives a copy of the chosen entry's parameter.
TEST_F(Statements, ParameterOfTheChosenEntry) {
    tvl::result kept{};
    kept.type = TYP_INTEGER;
    kept.int_val = 77;
    ASSERT_EQ(rescpy(&Paramen, reinterpret_cast<res_u*>(&kept)), TYP_INTEGER);
    tvl::result out{};
    ASSERT_EQ(tvlpam_f(reinterpret_cast<res_u*>(&out), program, nullptr), 0);
    EXPECT_EQ(out.type, TYP_INTEGER);
    EXPECT_EQ(out.int_val, 77);
}

}  // namespace
