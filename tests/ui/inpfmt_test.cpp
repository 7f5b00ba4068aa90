// The input format language: splitting format texts, default formats, expanding and measuring
// templates, and checking typed characters against template positions and user input types.
#include "ui/inpfmt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "support/catalogue_file.h"
#include "support/tmpdir.h"
#include "values/result.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Splitting

struct split_case {
    const char* name;
    const char* text;
    int type;
    int length;
    const char* options;
    const char* tmpl;
    int kind;
};

const split_case SPLITS[] = {
    {"options_and_template", "N:10#", TYP_INTEGER, 4, "N", "10#", FK_NUMBER},
    {"template_only_takes_type_options", "10#", TYP_INTEGER, 4, "N", "10#", FK_NUMBER},
    {"sign_stays_with_options", "+N:5#", TYP_INTEGER, 4, "+N", "5#", FK_NUMBER},
    {"sign_dropped_without_options", "+5#", TYP_INTEGER, 4, "N", "5#", FK_NUMBER},
    {"literal_after_colon", "K:[Ref ]5X", TYP_CHAR, 5, "K", "[Ref ]5X", FK_TEXT},
    {"bracket_before_colon_means_no_options", "[Ref]:5X", TYP_CHAR, 5, "K", "[Ref]:5X", FK_TEXT},
    {"empty_date_takes_date_defaults", "", TYP_DATE, 4, "DZ",
     "DD[/]MM[/]YYYYYY[-]MM[-]DD[T]hh[:]mm[:]ss[Z]", FK_DATE},
    {"empty_number_template_from_entry_3", "NZ:", TYP_DECIMAL, 0, "NZ", "9.2", FK_NUMBER},
    {"text_template_from_length", "K", TYP_CHAR, 12, "K", "K", FK_TEXT},
    {"text_default_template", "", TYP_CHAR, 12, "K", "12X", FK_TEXT},
    {"list_default_template", "L:", TYP_INTEGER, 4, "L", "##", FK_LIST},
    {"datetime_default", "", TYP_DATETIME, 8, "T", "", FK_DATETIME},
    {"unknown_kind_letter", "Q:5#", TYP_INTEGER, 4, "Q", "5#", FK_NONE},
    {"two_digit_kind_is_no_shortcut", "NN12", TYP_INTEGER, 4, "N", "NN12", FK_NUMBER},
    {"shortint_defaults", "", TYP_SHORTINT, 2, "N", "9.2", FK_NUMBER},
    {"boolean_label_defaults", "", TYP_LIBELLE, 1, "N", "9.2", FK_NUMBER},
    {"float_defaults", "", TYP_FLOAT, 4, "NZ", "9.2", FK_NUMBER},
    {"double_defaults", "", TYP_DOUBLE, 8, "NZ", "9.2", FK_NUMBER},
    {"ibm_defaults", "", TYP_IBMDCB, 8, "NZ", "9.2", FK_NUMBER},
    {"charz_defaults", "", TYP_CHARZ, 3, "K", "3X", FK_TEXT},
    {"charu_defaults", "", TYP_CHARU, 3, "K", "3X", FK_TEXT},
    {"clob_defaults", "", TYP_CLBFILE, 7, "K", "7X", FK_TEXT},
    {"unknown_type_has_no_options", "", TYP_HANDLE, 8, "", "", FK_NONE},
    {"unbalanced_bracket", "[abc", TYP_CHAR, 3, "K", "[abc", FK_TEXT},
};

class Split : public ::testing::TestWithParam<split_case> {};

TEST_P(Split, OptionsTemplateKind) {
    const split_case& c = GetParam();
    char options[FORMAT_TEXT], tmpl[FORMAT_TEXT];
    EXPECT_EQ(sep_tf(options, tmpl, c.text, c.type, c.length, nullptr), c.kind);
    EXPECT_STREQ(options, c.options);
    EXPECT_STREQ(tmpl, c.tmpl);
}

INSTANTIATE_TEST_SUITE_P(Formats, Split, ::testing::ValuesIn(SPLITS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SplitSet, DateTemplateFromTheSet) {
    s_fpa set{};
    std::strcpy(set.date_template, "YYYY[-]MM[-]DD");
    char options[FORMAT_TEXT], tmpl[FORMAT_TEXT];
    EXPECT_EQ(sep_tf(options, tmpl, "D:", TYP_DATE, 4, &set), FK_DATE);
    EXPECT_STREQ(tmpl, "YYYY[-]MM[-]DD");
    EXPECT_EQ(fordef(tmpl, TYP_DATE, 4, &set), 0);
    EXPECT_STREQ(tmpl, "YYYY[-]MM[-]DD");
}

TEST(SplitSet, LongTextsAreCut) {
    const std::string text = "K:" + std::string(600, 'X');
    char options[FORMAT_TEXT], tmpl[FORMAT_TEXT];
    EXPECT_EQ(sep_tf(options, tmpl, text.c_str(), TYP_CHAR, 3, nullptr), FK_TEXT);
    EXPECT_EQ(std::strlen(tmpl), FORMAT_TEXT - 1u);
    const std::string opts = std::string(600, 'N') + ":#";
    EXPECT_EQ(sep_tf(options, tmpl, opts.c_str(), TYP_CHAR, 3, nullptr), FK_NUMBER);
    EXPECT_EQ(std::strlen(options), FORMAT_TEXT - 1u);
}

// The catalogue shortcuts: chapters 48 to 52 hold the texts of D, N, K, L, T.
class Shortcut : public ::testing::Test {
protected:
    void SetUp() override {
        static const int started = tvltest::start_compiler_runtime(4096);
        ASSERT_EQ(started, 0);
        tvltest::write_catalogue(root_.path(), {{48, {{1, "DZ:DD[.]MM"}}},
                                                {49, {{2, "N:5#"}, {3, "[x]"}}},
                                                {50, {{1, "K:4X"}}}});
        selad(nullptr);
        ASSERT_EQ(ini_mess("ENG"), 0);
    }
    tvltest::TempRoot root_;
};

TEST_F(Shortcut, ReplacedByTheCatalogueText) {
    struct row {
        const char* text;
        const char* options;
        const char* tmpl;
        int kind;
    };
    const row rows[] = {
        {"NN2", "N", "5#", FK_NUMBER},
        {"+NN2", "+N", "5#", FK_NUMBER},
        {"DD1", "DZ", "DD[.]MM", FK_DATE},
        {"KK1", "K", "4X", FK_TEXT},
        {"NN3", "N", "[x]", FK_NUMBER},        // no options in the text: the type's
        {"NN7", "N", "9.2", FK_NUMBER},        // a missing text: the defaults
        {"NN12", "N", "NN12", FK_NUMBER},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        char options[FORMAT_TEXT], tmpl[FORMAT_TEXT];
        EXPECT_EQ(sep_tf(options, tmpl, r.text, TYP_INTEGER, 4, nullptr), r.kind);
        EXPECT_STREQ(options, r.options);
        EXPECT_STREQ(tmpl, r.tmpl);
    }
}

// ---------------------------------------------------------------------------------------------
// Default templates

TEST(Fordef, ByType) {
    struct row {
        int type;
        int length;
        const char* tmpl;
    };
    const row rows[] = {
        {TYP_LIBELLE, 1, "##"}, {TYP_SHORTINT, 2, "5#"}, {TYP_INTEGER, 4, "9#"},
        {TYP_DECIMAL, 0, "9.2"}, {TYP_IBMDCB, 8, "9.2"}, {TYP_FLOAT, 4, "5.2"},
        {TYP_DOUBLE, 8, "9.2"}, {TYP_CHAR, 20, "20X"}, {TYP_CHARZ, 6, "6X"}, {TYP_CHARU, 9, "9X"},
        {TYP_DATE, 4, "DD[/]MM[/]YYYYYY[-]MM[-]DD[T]hh[:]mm[:]ss[Z]"}, {TYP_DATETIME, 8, ""},
        {TYP_CLBFILE, 0, ""}, {TYP_HANDLE, 8, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.type);
        char out[FORMAT_TEXT] = "junk";
        EXPECT_EQ(fordef(out, r.type, r.length, nullptr), 0);
        EXPECT_STREQ(out, r.tmpl);
    }
}

// ---------------------------------------------------------------------------------------------
// Expanding and measuring

struct expand_case {
    const char* name;
    const char* options;
    const char* tmpl;
    const char* expanded;
    int positions;
    int total;
    int decimal;
    bool all_f;
};

const expand_case EXPANSIONS[] = {
    {"count_alone_repeats_hash", "N", "9", "#########", 9, 9, 10, false},
    {"count_and_character", "K", "3X2.2#", "XXX##.##", 8, 8, 6, false},
    {"decimal_default", "N", "9.2", "#########.##", 12, 12, 10, false},
    {"literal_counts_in_width_only", "K", "[Ref ]5X", "[Ref ]XXXXX", 5, 9, 6, false},
    {"count_before_bracket_is_hash", "N", "2[-]3", "##[-]###", 5, 6, 6, false},
    {"count_before_greater_is_nothing", "N", "4>5#", "#####", 5, 5, 6, false},
    {"greater_alone_skipped", "K", ">X>X", "XX", 2, 2, 3, false},
    {"all_f", "N", "4F", "FFFF", 4, 4, 5, true},
    {"all_f_broken_by_point", "N", "2F.F", "FF.F", 4, 4, 3, false},
    {"last_point_counts", "N", "#.#.#", "#.#.#", 5, 5, 4, false},
    {"grouping_counts_for_dates_only", "D3", "6#", "######", 6, 8, 7, false},
    {"grouping_not_counted_for_numbers", "N3", "6#", "######", 6, 6, 7, false},
    {"unclosed_literal", "K", "[abc", "[abc", 0, 3, 1, true},
    {"empty", "K", "", "", 0, 0, 1, true},
    {"huge_count_stops_at_the_buffer", "K", "99999999999X", nullptr, 255, 255, 256, false},
};

class Expand : public ::testing::TestWithParam<expand_case> {};

TEST_P(Expand, TemplateAndMeasures) {
    const expand_case& c = GetParam();
    s_inp record{};
    read_options(&record, c.options, "DNKL", 1, false, Inpstc);
    forgeant(&record, c.tmpl);
    if (c.expanded != nullptr) {
        EXPECT_STREQ(record.tmpl, c.expanded);
    }
    EXPECT_EQ(record.positions, c.positions);
    EXPECT_EQ(record.total_width, c.total);
    EXPECT_EQ(record.visible_width, c.total);
    EXPECT_EQ(record.decimal_pos, c.decimal);
    EXPECT_EQ(record.all_f, c.all_f);
    EXPECT_EQ(ls_for(c.options, c.tmpl), c.total);
}

INSTANTIATE_TEST_SUITE_P(Templates, Expand, ::testing::ValuesIn(EXPANSIONS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Options, Letters) {
    s_inp r{};
    read_options(&r, "-K+-3ABDTXZztv2*{1,2,3,9}", "DNKLT", 0, true, Inpstc);
    EXPECT_EQ(r.kind, FK_TEXT);
    EXPECT_TRUE(r.positive && r.sign_always && r.group3 && r.no_case && r.blank_literals);
    EXPECT_TRUE(r.sign_end && r.tokenize && !r.keyword_refused && r.masked && r.zero_date);
    EXPECT_TRUE(r.blank_zero && r.t_option && r.line_ends);
    EXPECT_EQ(r.blank_mode, 3);
    EXPECT_EQ(r.fill, u'*');

    s_inp td{};
    read_options(&td, "KTD0v", "DNKLT", 0, true, Inpstc);
    EXPECT_TRUE(td.keyword_refused && !td.tokenize && !td.sign_end);
    EXPECT_EQ(td.fill, u'0');
    EXPECT_EQ(td.blank_mode, 1);

    s_inp braces{};   // braces are read for K only, and d must pass 8
    read_options(&braces, "N{1,2,3,9}", "DNKLT", 0, true, Inpstc);
    EXPECT_FALSE(braces.line_ends);
    read_options(&braces, "K{1,2,3,8}", "DNKLT", 0, true, Inpstc);
    EXPECT_FALSE(braces.line_ends);

    s_inp no_removal{};   // a mode of 7 and more removes nothing
    read_options(&no_removal, "Kv7", "DNKLT", 0, true, Inpstc);
    EXPECT_EQ(no_removal.blank_mode, 0);
}

// ---------------------------------------------------------------------------------------------
// Checking characters

struct check_case {
    const char* name;
    char tc;
    int c;
    int stored;        // 0: refused
    int stored_no_case; // under option 'A'
};

const check_case CHECKS[] = {
    {"space_accepts_space", ' ', ' ', ' ', ' '},
    {"space_refuses_letter", ' ', 'a', 0, 0},
    {"hash_digit", '#', '7', '7', '7'},
    {"hash_letter", '#', 'a', 0, 0},
    {"day_digit", 'D', '3', '3', '3'},
    {"percent_lower_to_upper", '%', 'q', 'Q', 0},
    {"percent_digit", '%', '1', '1', '1'},
    {"B_upper_kept", 'B', 'Q', 'Q', 'Q'},
    {"A_lower_to_upper", 'A', 'b', 'B', 0},
    {"A_digit_refused", 'A', '1', 0, 0},
    {"amp_upper", '&', 'Z', 'Z', 'Z'},
    {"a_upper_to_lower", 'a', 'B', 'b', 0},
    {"b_digit", 'b', '5', '5', '5'},
    {"b_upper_to_lower", 'b', 'K', 'k', 0},
    {"C_as_typed", 'C', 'k', 'k', 'k'},
    {"C_refuses_punct", 'C', '.', 0, 0},
    {"L_letter_as_typed", 'L', 'k', 'k', 'k'},
    {"L_digit_refused", 'L', '4', 0, 0},
    {"underscore", '_', '_', '_', '_'},
    {"underscore_letter", '_', 'x', 'x', 'x'},
    {"H_hex_lower_to_upper", 'H', 'c', 'C', 'c'},
    {"H_not_hex", 'H', 'g', 0, 0},
    {"minus_accepts_plus", '-', '+', '+', '+'},
    {"minus_refuses_digit", '-', '1', 0, 0},
    {"O_yes_lower", 'O', 'o', 'O', 0},
    {"O_no", 'O', 'N', 'N', 'N'},
    {"O_other", 'O', 'Y', 0, 0},
    {"X_any_printable", 'X', '!', '!', '!'},
    {"X_control_refused", 'X', 0x07, 0, 0},
    {"X_latin1", 'X', 0xE9, 0xE9, 0xE9},
    {"X_latin1_control", 'X', 0x85, 0, 0},
    {"X_wide", 'X', 0x4E2D, 0x4E2D, 0x4E2D},
    {"A_latin1_letter_refused", 'A', 0xE9, 0, 0},
    {"unknown_position", 'Q', 'a', 0, 0},
    {"line_end_not_allowed", 'X', '\n', 0, 0},
};

class Check : public ::testing::TestWithParam<check_case> {};

TEST_P(Check, AgainstTheTable) {
    const check_case& c = GetParam();
    s_inp r{};
    EXPECT_EQ(ver_in(&r, c.tc, c.c, nullptr), c.stored);
    r.no_case = true;
    EXPECT_EQ(ver_in(&r, c.tc, c.c, nullptr), c.stored_no_case);
}

INSTANTIATE_TEST_SUITE_P(Positions, Check, ::testing::ValuesIn(CHECKS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckRecord, FPositions) {
    s_inp r{};
    r.tmpl_pos = 0;
    EXPECT_EQ(ver_in(&r, 'F', '-', nullptr), '-');
    r.tmpl_pos = 1;
    EXPECT_EQ(ver_in(&r, 'F', '-', nullptr), 0);
    // The first separator is taken; a second one elsewhere is refused; the same place again is not.
    r.value[0] = u'1';
    r.value_pos = 1;
    EXPECT_EQ(ver_in(&r, 'F', ',', nullptr), ',');
    EXPECT_EQ(r.decimal, u',');
    r.value[1] = u',';
    EXPECT_EQ(ver_in(&r, 'F', ',', nullptr), ',');
    r.value_pos = 2;
    EXPECT_EQ(ver_in(&r, 'F', '.', nullptr), 0);
    EXPECT_EQ(ver_in(&r, 'F', 'x', nullptr), 0);
}

TEST(CheckRecord, LineEndsAndMonthNames) {
    s_inp r{};
    r.line_ends = true;
    EXPECT_EQ(ver_in(&r, '#', '\n', nullptr), '\n');
    EXPECT_EQ(ver_in(&r, '#', '\r', nullptr), '\r');
    s_inp m{};
    EXPECT_EQ(ver_in(&m, 'M', 'J', nullptr), 0);
    m.month_name = true;
    EXPECT_EQ(ver_in(&m, 'M', 'J', nullptr), 'J');
    EXPECT_EQ(ver_in(&m, 'M', 0x01, nullptr), 0);
}

// ---------------------------------------------------------------------------------------------
// User input types

void user_type(s_fpa& set, int slot, char letter, const char* types, const char* chars) {
    set.type_letters[slot] = letter;
    std::snprintf(set.type_types[slot], USER_TYPE_LETTERS, "%s", types);
    std::snprintf(set.type_chars[slot], USER_TYPE_CHARS, "%s", chars);
}

TEST(UserTypes, IncludedLettersAndCharacters) {
    s_fpa set{};
    user_type(set, 0, 'Q', "#", "-");
    user_type(set, 1, 'R', "Qa", " ");
    user_type(set, 2, 'A', "", "+");      // a type over a built-in letter is checked first
    s_inp r{};
    struct row {
        char tc;
        int c;
        int stored;
    } rows[] = {
        {'Q', '5', '5'}, {'Q', '-', '-'}, {'Q', 'x', 0}, {'Q', '+', 0},
        {'R', '-', '-'}, {'R', '9', '9'}, {'R', 'K', 'k'}, {'R', ' ', ' '}, {'R', '.', 0},
        {'A', '+', '+'}, {'A', 'b', 'B'}, {'A', '1', 0},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(std::string(1, w.tc) + " " + std::to_string(w.c));
        EXPECT_EQ(ver_in(&r, w.tc, w.c, &set), w.stored);
    }
    EXPECT_EQ(valblc('Q', &set), 0);
    EXPECT_EQ(valblc('R', &set), 32);   // through 'a', and through its space
}

TEST(UserTypes, GlobalsWhenNoSet) {
    Tyredl[5] = 'W';
    std::strcpy(Tyredt[5], "#");
    std::strcpy(Tyredc[5], "-");
    s_inp r{};
    EXPECT_EQ(ver_in(&r, 'W', '-', nullptr), '-');
    EXPECT_EQ(ver_in(&r, 'W', '3', nullptr), '3');
    Tyredl[5] = 0;
    Tyredt[5][0] = Tyredc[5][0] = 0;
    EXPECT_EQ(ver_in(&r, 'W', '-', nullptr), 0);
}

TEST(UserTypes, SelfInclusionIsRefused) {
    s_fpa set{};
    user_type(set, 0, 'P', "P", "");          // directly
    user_type(set, 1, 'S', "U", "");          // through another type
    user_type(set, 2, 'U', "S#", "");
    user_type(set, 3, 'V', "A", "x");         // no cycle, a letter position
    user_type(set, 4, 'W', "AW", "");         // a letter first, then itself
    user_type(set, 5, 'Y', "V#", "");         // through a type without a cycle
    s_inp r{};
    EXPECT_EQ(ver_in(&r, 'P', 'a', &set), 0);
    EXPECT_EQ(ver_in(&r, 'S', '1', &set), 0);
    EXPECT_EQ(ver_in(&r, 'U', '1', &set), 0);
    EXPECT_EQ(valblc('P', &set), 0);
    EXPECT_EQ(valblc('S', &set), 0);
    EXPECT_EQ(ver_in(&r, 'W', 'a', &set), 0);
    EXPECT_EQ(valblc('W', &set), 0);
    EXPECT_EQ(ver_in(&r, 'V', 'x', &set), 'x');
    EXPECT_EQ(valblc('V', &set), 32);
    EXPECT_EQ(ver_in(&r, 'Y', 'x', &set), 'x');
    EXPECT_EQ(ver_in(&r, 'Y', '7', &set), '7');
}

TEST(UserTypes, WideInclusionIsBounded) {
    // Every type includes the next one sixteen times: without a bound on the steps the walk
    // would take 16^31 of them before refusing.
    s_fpa set{};
    for (int i = 0; i < USER_TYPES; ++i) {
        const char next = static_cast<char>('a' + (i + 1) % USER_TYPES);
        user_type(set, i, static_cast<char>('a' + i), std::string(16, i + 1 < USER_TYPES ? next : '#').c_str(), "");
    }
    s_inp r{};
    EXPECT_EQ(ver_in(&r, 'a', '!', &set), 0);
    EXPECT_EQ(valblc('a', &set), 0);
}

TEST(Valblc, BuiltInLetters) {
    for (char c : std::string("ABa")) EXPECT_EQ(valblc(c, nullptr), 32) << c;
    for (char c : std::string("bX#%&LC ")) EXPECT_EQ(valblc(c, nullptr), 0) << c;
}

}  // namespace
