// The debugger's breakpoint texts (the DBGBNF form) and its hit rule.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/errors.h"
#include "interp/debugger.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "support/cells.h"
#include "support/scratch_program.h"

namespace {

struct TextCase {
    const char* name;
    std::string text;
    uint32_t type;
    const char* program;
    int32_t line;
    const char* condition;
};

class BreakpointText : public ::testing::TestWithParam<TextCase> {};

TEST_P(BreakpointText, SetsTheRecord) {
    const TextCase& c = GetParam();
    s_dbgbrk record{};
    record.hit_count = 7;
    parse_breakpoint_text(c.text.data(), c.text.size(), &record);
    EXPECT_EQ(record.type, c.type);
    EXPECT_EQ(record.state, 1u);
    EXPECT_STREQ(record.program, c.program);
    EXPECT_EQ(record.line, c.line);
    EXPECT_STREQ(record.condition, c.condition);
    EXPECT_EQ(record.hit_count, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BreakpointText,
    ::testing::Values(
        TextCase{"program_and_line", "MAIN:12", 1, "MAIN", 12, ""},
        TextCase{"folder_and_program", "OTHER.MAIN:7", 1, "OTHER.MAIN", 7, ""},
        TextCase{"no_colon_reads_the_line_from_the_start", "42", 1, "", 42, ""},
        TextCase{"no_number_is_line_0", "MAIN:x", 1, "MAIN", 0, ""},
        TextCase{"blanks_and_sign_as_strtol_reads_them", "MAIN: -3z", 1, "MAIN", -3, ""},
        TextCase{"a_number_beyond_32_bits_is_line_0", "MAIN:99999999999", 1, "MAIN", 0, ""},
        TextCase{"byte_1_is_a_condition", std::string("\x01") + "N = 2", 1, "", 0, "N = 2"},
        TextCase{"byte_3_is_a_watch_without_variable", std::string("\x03") + "A", 2, "", 0, ""},
        TextCase{"empty_text", "", 1, "", 0, ""}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

struct HitCase {
    const char* name;
    int32_t value;
    int32_t condition;
    const char* stops;  // per pass, '1' stop, '0' go on
};

class HitRule : public ::testing::TestWithParam<HitCase> {};

TEST_P(HitRule, StopsAtThePassesItNames) {
    const HitCase& c = GetParam();
    s_dbgbrk record{};
    record.hit_value = c.value;
    record.hit_condition = c.condition;
    std::string got;
    for (size_t pass = 0; pass < std::string(c.stops).size(); ++pass)
        got += dbg_hit(&record, "check_breakpoints") == 1 ? '1' : '0';
    EXPECT_EQ(got, c.stops);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, HitRule,
    ::testing::Values(HitCase{"no_value", 0, 3, "1111"}, HitCase{"no_condition", 3, 0, "1111"},
                      HitCase{"at_least", 3, 1, "001111"}, HitCase{"equal", 3, 2, "001000"},
                      HitCase{"multiple", 3, 3, "001001001"}),
    [](const ::testing::TestParamInfo<HitCase>& info) { return std::string(info.param.name); });

TEST(HitRule, AnotherStoredConditionIsAnInternalErrorNamingTheCheck) {
    s_dbgbrk record{};
    record.hit_value = 2;
    record.hit_condition = 4;
    EXPECT_EQ(dbg_hit(&record, "check_watch_breakpoints"), -26);
    EXPECT_NE(std::string(Errmes).find("check_watch_breakpoints"), std::string::npos) << Errmes;
    raz_err();
}

TEST(HitRule, ConditionTexts) {
    EXPECT_EQ(dbg_hit_condition(""), 0);
    EXPECT_EQ(dbg_hit_condition(">="), 1);
    EXPECT_EQ(dbg_hit_condition("=="), 2);
    EXPECT_EQ(dbg_hit_condition("%"), 3);
    EXPECT_EQ(dbg_hit_condition("<"), -1);
}

// Descriptions of statement cells no compiler needs to make for each case: one instruction of
// the code with its first element, in a program given the names "LBL" and "NAME".
struct DescriptionCase {
    const char* name;
    int code;
    int element;  // 1 LBL, 5 NAME (their places after the names added), -1 an Integer constant
    const char* text;  // null: the keyword of the code
    int error = 0;
};

class Description : public ::testing::TestWithParam<DescriptionCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::interp_engine_start(), 0);
        scratch = std::make_unique<tvltest::scratch_program>("insdsc test");
        program = scratch->program;
        ASSERT_NE(program, nullptr);
        const char names[] = "\0LBL\0NAME";
        names_at = st_cel(&program->gr_ide, names, sizeof names);
        ASSERT_GE(names_at, 0);
        raz_err();
    }
    void TearDown() override { raz_err(); }

    std::unique_ptr<tvltest::scratch_program> scratch;
    grctx* program = nullptr;
    int names_at = 0;  // cell of the first byte of the names
};

TEST_P(Description, OfTheStatement) {
    const DescriptionCase& c = GetParam();
    int element = c.element > 0 ? names_at + c.element : c.element;
    if (element < 0) {
        const s_exp zero{};
        st_cel(&program->gr_exp, &zero, 1);
        const int32_t v = 7;
        const s_exp constant{302, 0, st_cel(&program->gr_int, &v, 1), 0, 0, 0};
        element = st_cel(&program->gr_exp, &constant, 1);
    }
    const s_ins zero{};
    st_cel(&program->gr_ins, &zero, 1);
    const s_ins ins{c.code, 0, 0, element, 0, 0, 0};
    const int node = st_cel(&program->gr_ins, &ins, 1);
    std::string text;
    EXPECT_EQ(insdsc(program, node, text), -c.error);
    if (c.error != 0) {
        EXPECT_STREQ(Errmes, "insdsc");
        return;
    }
    EXPECT_EQ(text, c.text != nullptr ? std::string(c.text) : std::string(recup_tok(3, c.code)));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Description,
    ::testing::Values(DescriptionCase{"nop", 0, 0, "Nop"},
                      DescriptionCase{"goto", 11, 1, "Goto $LBL"},
                      DescriptionCase{"gosub", 12, 1, "Gosub $LBL"},
                      DescriptionCase{"call", 99, 5, "Call NAME"},
                      DescriptionCase{"subprog", 100, 5, "Subprog NAME"},
                      DescriptionCase{"funprog", 180, 5, "Funprog NAME"},
                      DescriptionCase{"label", 254, 1, "Label $LBL"},
                      DescriptionCase{"another_statement", 17, 0, nullptr},
                      DescriptionCase{"a_code_beyond_the_table", 999, 0, "??? 999 ???"},
                      DescriptionCase{"a_negative_code", -4, 0, "??? -4 ???"},
                      DescriptionCase{"an_assignment_to_another_target", 255, -1, nullptr}),
    [](const ::testing::TestParamInfo<DescriptionCase>& info) { return std::string(info.param.name); });


// The stop dialogue of a statement that has no position to show: a stepped program without
// position cells answers 0 without loading the debugger script (none exists here, so loading it
// would fail), and a program of another kind is not stepped at all.
struct UnplacedCase {
    const char* name;
    char kind;
    int beyond;  // how far past the last instruction the node lies (0: the last one)
    int result;
    const char* detail;
};

// The engine started, and no error left behind.
class EngineCells : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tvltest::interp_engine_start(), 0); }
    void TearDown() override { raz_err(); }
};

class UnplacedStop : public EngineCells, public ::testing::WithParamInterface<UnplacedCase> {};

TEST_P(UnplacedStop, CallsNoScript) {
    const UnplacedCase& c = GetParam();
    tvltest::scratch_program scratch("traceins test");
    grctx* program = scratch.program;
    ASSERT_NE(program, nullptr);
    program->gr_kind = c.kind;
    const s_ins zero{};
    st_cel(&program->gr_ins, &zero, 1);
    const s_ins ins{17, 0, 0, 0, 0, 0, 0};
    const int node = st_cel(&program->gr_ins, &ins, 1);
    Dbgccr = 5;
    raz_err();
    EXPECT_EQ(traceins(program, node + c.beyond), c.result);
    EXPECT_STREQ(Errmes, c.detail);
    if (c.result == 0 && c.kind == 't') {
        EXPECT_EQ(Dbgccr, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, UnplacedStop,
    ::testing::Values(UnplacedCase{"treatment_without_positions", 't', 0, 0, ""},
                      UnplacedCase{"mask_program", 'v', 0, 0, ""},
                      UnplacedCase{"mask_program_beyond_its_last_instruction", 'v', 1, -26, "step_i"}),
    [](const ::testing::TestParamInfo<UnplacedCase>& info) { return std::string(info.param.name); });

// The trace handler refuses a node past the program's last instruction and a statement code
// outside the handler table before it looks at anything else.
TEST_F(EngineCells, TheTraceHandlerRefusesCellsOutsideTheProgramOrTheTable) {
    tvltest::scratch_program scratch("trac_i test");
    grctx* program = scratch.program;
    ASSERT_NE(program, nullptr);
    program->gr_kind = 't';
    const s_ins zero{};
    st_cel(&program->gr_ins, &zero, 1);
    const s_ins unknown{999, 0, 0, 0, 0, 0, 0};
    const int node = st_cel(&program->gr_ins, &unknown, 1);
    for (const int at : {node + 1, node}) {
        raz_err();
        EXPECT_EQ(trac_i(nullptr, program, at), -26) << at;
        EXPECT_EQ(std::string(Errmes).rfind("trac_i", 0), 0u) << Errmes;
    }
}

}  // namespace
