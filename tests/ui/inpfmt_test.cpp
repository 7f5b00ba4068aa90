// The input format language: splitting format texts, default formats, expanding and measuring
// templates, and checking typed characters against template positions and user input types.
#include "ui/inpfmt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "support/catalogue_file.h"
#include "support/formatrows.h"
#include "support/tmpdir.h"
#include "values/result.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Splitting

const std::string ROWS = std::string(TVL_SOURCE_DIR) + "/tests/ui/rows/";

// One test per table row. run_format_row gives an empty string when the row holds, so comparing
// with "" puts its own text on the difference into the failure message.
class FormatRows : public ::testing::TestWithParam<tvltest::format_row> {};

// The rows of tests/ui/rows/split.tsv, expand.tsv and check.tsv: splitting format texts,
// expanding and measuring templates, checking typed characters.
TEST_P(FormatRows, GiveWhatTheTableSays) { EXPECT_EQ(tvltest::run_format_row(GetParam()), ""); }

// Takes a bare table name: ROWS already ends in a slash, so the two are joined as they stand.
std::vector<tvltest::format_row> rows_of(const char* file) {
    return tvltest::format_rows_of(ROWS + file);
}
// GoogleTest accepts only letters, digits and underscores here and no name twice within an
// instantiation, so the names in the tables have to keep to that.
std::string row_name(const ::testing::TestParamInfo<tvltest::format_row>& info) {
    return info.param.name;
}

// The prefix becomes part of the test name, so a row name may come back in another table but not
// within its own.
INSTANTIATE_TEST_SUITE_P(Split, FormatRows, ::testing::ValuesIn(rows_of("split.tsv")), row_name);
INSTANTIATE_TEST_SUITE_P(Expand, FormatRows, ::testing::ValuesIn(rows_of("expand.tsv")), row_name);
INSTANTIATE_TEST_SUITE_P(Check, FormatRows, ::testing::ValuesIn(rows_of("check.tsv")), row_name);

// A table without rows would give no row tests and so no failure; asking for more than ten rows of
// each file makes an unread or emptied table visible.
TEST(FormatTables, AreRead) {
    for (const char* file : {"split.tsv", "expand.tsv", "check.tsv"})
        EXPECT_GT(rows_of(file).size(), 10u) << ROWS << file;
}

TEST(SplitSet, DateTemplateFromTheSet) {
    s_fpa set{};
    std::strcpy(set.date_template, "YYYY[-]MM[-]DD");
    char options[FORMAT_TEXT], tmpl[FORMAT_TEXT];
    // Nothing follows the colon, so the template comes from the set's date_template. fordef, given
    // the same set, has to yield the same text.
    EXPECT_EQ(sep_tf(options, tmpl, "D:", TYP_DATE, 4, &set), FK_DATE);
    EXPECT_STREQ(tmpl, "YYYY[-]MM[-]DD");
    EXPECT_EQ(fordef(tmpl, TYP_DATE, 4, &set), 0);
    EXPECT_STREQ(tmpl, "YYYY[-]MM[-]DD");
}

TEST(SplitSet, LongTextsAreCut) {
    // 600 characters follow "K:" and come out as FORMAT_TEXT - 1 of them plus the terminator, with
    // the kind still FK_TEXT. The second text does the same to the options in front of the colon.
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
        // The static starts the runtime once per process, while the catalogue is written anew into
        // each test's own root. That has to happen before ini_mess is called for the language.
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
    // A doubled kind letter and one digit form a shortcut: NN2 takes text 2 of chapter 49, "N:5#",
    // which is split into options N and template 5#. The sign in front of +NN2 stays in front of
    // the options found. Two digits, as in NN12, make no shortcut, so the whole text is the
    // template. NN7 ends in 9.2, although fordef gives 9# for TYP_INTEGER.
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
    // For the character types the length becomes the repeat count: 20 gives 20X and 6 gives 6X.
    const row rows[] = {
        {TYP_LIBELLE, 1, "##"}, {TYP_SHORTINT, 2, "5#"}, {TYP_INTEGER, 4, "9#"},
        {TYP_DECIMAL, 0, "9.2"}, {TYP_IBMDCB, 8, "9.2"}, {TYP_FLOAT, 4, "5.2"},
        {TYP_DOUBLE, 8, "9.2"}, {TYP_CHAR, 20, "20X"}, {TYP_CHARZ, 6, "6X"}, {TYP_CHARU, 9, "9X"},
        {TYP_DATE, 4, "DD[/]MM[/]YYYYYY[-]MM[-]DD[T]hh[:]mm[:]ss[Z]"}, {TYP_DATETIME, 8, ""},
        {TYP_CLBFILE, 0, ""}, {TYP_HANDLE, 8, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.type);
        // The filled buffer shows that fordef writes an empty string for types such as TYP_HANDLE
        // instead of leaving the old text in place.
        char out[FORMAT_TEXT] = "junk";
        EXPECT_EQ(fordef(out, r.type, r.length, nullptr), 0);
        EXPECT_STREQ(out, r.tmpl);
    }
}

// ---------------------------------------------------------------------------------------------
// Expanding and measuring


TEST(Options, Letters) {
    s_inp r{};
    // A digit after v gives a blank_mode one higher: v2 gives 3, and the bare v further down gives
    // 1. The * becomes the fill character, and the last number in the braces, 9, is above 8 and so
    // sets line_ends.
    read_options(&r, "-K+-3ABDTXZztv2*{1,2,3,9}", "DNKLT", 0, true, Inpstc);
    EXPECT_EQ(r.kind, FK_TEXT);
    EXPECT_TRUE(r.positive && r.sign_always && r.group3 && r.no_case && r.blank_literals);
    EXPECT_TRUE(r.sign_end && r.tokenize && !r.keyword_refused && r.masked && r.zero_date);
    EXPECT_TRUE(r.blank_zero && r.t_option && r.line_ends);
    EXPECT_EQ(r.blank_mode, 3);
    EXPECT_EQ(r.fill, u'*');

    s_inp td{};
    // D stands before T in the string above and tokenize is set; here T comes first and
    // keyword_refused is set instead.
    read_options(&td, "KTD0v", "DNKLT", 0, true, Inpstc);
    EXPECT_TRUE(td.keyword_refused && !td.tokenize && !td.sign_end);
    EXPECT_EQ(td.fill, u'0');
    EXPECT_EQ(td.blank_mode, 1);

    s_inp braces{};   // braces are read for K only, and d must pass 8
    // 9 would pass the limit, so the kind N alone refuses here; the next string has the right kind
    // and fails on its 8.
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
    // The test puts the separator into value itself. Typing it again at position 1 replaces it and
    // passes, while at position 2 the value already holds one in front, so '.' is refused.
    r.value[1] = u',';
    EXPECT_EQ(ver_in(&r, 'F', ',', nullptr), ',');
    r.value_pos = 2;
    EXPECT_EQ(ver_in(&r, 'F', '.', nullptr), 0);
    EXPECT_EQ(ver_in(&r, 'F', 'x', nullptr), 0);
}

// With line_ends set, line ends pass even at a digit position. An M position takes letters only
// while month_name is set, and a control character not even then.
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
    // The three arrays are parallel, one slot per type. snprintf cuts a long text to the array
    // size and keeps the terminator.
    set.type_letters[slot] = letter;
    std::snprintf(set.type_types[slot], USER_TYPE_LETTERS, "%s", types);
    std::snprintf(set.type_chars[slot], USER_TYPE_CHARS, "%s", chars);
}

// R reaches '-' and '9' through the included Q, 'K' through the built-in a, which stores it as
// 'k', and the space through its own characters. A adds '+' and otherwise still behaves as the
// built-in letter, so 'b' is stored as 'B'.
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
    // Without a set the types come from these process-wide arrays, so the slot is emptied again
    // below; otherwise W would stay defined for later tests. The last check shows that the emptied
    // slot no longer matches.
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

// A cycle refuses the whole type, even where a member would have matched: U includes '#', yet
// refuses '1', and W names A before itself, yet refuses 'a'. Y includes V and '#' without a cycle,
// so both 'x' and '7' pass.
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
        // The last type includes '#' instead of the first type, so the chain has no cycle and only
        // the bound on steps can end it.
        const char next = static_cast<char>('a' + (i + 1) % USER_TYPES);
        user_type(set, i, static_cast<char>('a' + i), std::string(16, i + 1 < USER_TYPES ? next : '#').c_str(), "");
    }
    s_inp r{};
    // '!' fits no '#' position, so no early match cuts the walk short.
    EXPECT_EQ(ver_in(&r, 'a', '!', &set), 0);
    EXPECT_EQ(valblc('a', &set), 0);
}

TEST(Valblc, BuiltInLetters) {
    // 32 is the space character: these letter positions can be blank-filled, while the positions
    // in the next line give 0.
    for (char c : std::string("ABa")) EXPECT_EQ(valblc(c, nullptr), 32) << c;
    for (char c : std::string("bX#%&LC ")) EXPECT_EQ(valblc(c, nullptr), 0) << c;
}

}  // namespace
