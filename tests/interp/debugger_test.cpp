// The debugger's breakpoint texts (the DBGBNF form) and its hit rule.
#include <gtest/gtest.h>

#include <string>

#include "foundation/errors.h"
#include "interp/debugger.h"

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

}  // namespace
