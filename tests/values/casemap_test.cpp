/*
 * Checks toupper_u and tolower_u, which write the mapping of one UTF-16 unit into the caller's
 * array and return how many units they wrote. A parameterised suite pins single mappings, one
 * named row each. The plain tests then sweep the whole 16-bit range for totals and send Latin and
 * Greek capitals down and up again. The last test runs the Python generator and compares its
 * output with the checked-in table, so a table edited by hand shows up there.
 */
#include "values/casemap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/tmpdir.h"

namespace {

// One row of the suite. A result of 0 means that the unit is dropped and nothing is written, so
// out is then empty.
struct CaseMapping {
    const char* name;
    bool upper;
    char16_t unit;
    int result;
    std::u16string out;  // expected units when result > 0
};

// GoogleTest finds this overload by argument lookup and prints the row name on a failure; without
// it the record would appear as raw bytes.
void PrintTo(const CaseMapping& c, std::ostream* os) { *os << c.name; }

class CaseMap : public testing::TestWithParam<CaseMapping> {};

TEST_P(CaseMap, MapsOneUnit) {
    const CaseMapping& c = GetParam();
    char16_t out[16];
    // Units that the call claims but does not write then show up as '?' instead of an
    // indeterminate value.
    std::fill(std::begin(out), std::end(out), u'?');
    int n = c.upper ? toupper_u(out, c.unit) : tolower_u(out, c.unit);
    // This has to stop the test on a mismatch, because n is the length of the string built next
    // and a negative n would turn into a huge size.
    ASSERT_EQ(n, c.result);
    EXPECT_EQ(std::u16string(out, n), c.out);
}

// Each number is exactly one UTF-16 unit, so marks, unassigned units and lone surrogates can be
// written without depending on the source encoding.
std::u16string units(std::initializer_list<char16_t> l) { return std::u16string(l); }

// The lambda at the end makes the row name part of the test name, so names must be unique and hold
// only letters, digits and underscores. Note that the two directions treat marks differently:
// 0x0300 gives 0 units in lower case but maps to itself in upper case.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaseMap,
    testing::Values(
        CaseMapping{"upper_a", true, u'a', 1, u"A"},
        CaseMapping{"upper_A", true, u'A', 1, u"A"},
        CaseMapping{"lower_A", false, u'A', 1, u"a"},
        CaseMapping{"upper_sharp_s", true, 0x00DF, 2, u"SS"},
        CaseMapping{"lower_sharp_s", false, 0x00DF, 1, units({0x00DF})},
        CaseMapping{"upper_n_apostrophe", true, 0x0149, 2, units({0x02BC, 0x004E})},
        CaseMapping{"upper_ypogegrammeni", true, 0x0345, 1, units({0x0399})},  // a mark
        CaseMapping{"upper_ffi", true, 0xFB03, 3, u"FFI"},
        CaseMapping{"upper_iota_dialytika_tonos", true, 0x0390, 3, units({0x0399, 0x0308, 0x0301})},
        CaseMapping{"upper_omega_psili_ypogegrammeni", true, 0x1F80, 2, units({0x1F08, 0x0399})},
        CaseMapping{"upper_titlecase_alpha", true, 0x1F88, 2, units({0x1F08, 0x0399})},
        CaseMapping{"lower_titlecase_alpha", false, 0x1F88, 1, units({0x1F80})},
        CaseMapping{"lower_I_dot", false, 0x0130, 1, u"i"},  // not i + combining dot
        CaseMapping{"lower_sigma", false, 0x03A3, 1, units({0x03C3})},  // cased: non-final
        CaseMapping{"upper_final_sigma", true, 0x03C2, 1, units({0x03A3})},
        CaseMapping{"upper_lunate_sigma", true, 0x03F2, 1, units({0x03A3})},  // 3.1 mapping
        CaseMapping{"upper_dz_title", true, 0x01C5, 1, units({0x01C4})},
        CaseMapping{"lower_dz_title", false, 0x01C5, 1, units({0x01C6})},
        CaseMapping{"upper_dotless_i", true, 0x0131, 1, u"I"},
        CaseMapping{"upper_cyrillic", true, 0x0436, 1, units({0x0416})},
        CaseMapping{"upper_fullwidth", true, 0xFF41, 1, units({0xFF21})},
        CaseMapping{"lower_roman_numeral", false, 0x2160, 1, units({0x2170})},
        CaseMapping{"lower_circled_A", false, 0x24B6, 1, units({0x24D0})},
        CaseMapping{"lower_grave_mark", false, 0x0300, 0, u""},  // non-spacing mark
        CaseMapping{"lower_hebrew_mark", false, 0x05B0, 0, u""},
        CaseMapping{"upper_grave_mark", true, 0x0300, 1, units({0x0300})},
        CaseMapping{"upper_digit", true, u'7', 1, u"7"},
        CaseMapping{"lower_blank", false, u' ', 1, u" "},
        CaseMapping{"upper_unassigned", true, 0x0378, 1, units({0x0378})},
        CaseMapping{"lower_private_use", false, 0xE000, 1, units({0xE000})},
        CaseMapping{"lower_surrogate", false, 0xD800, 1, units({0xD800})},
        // Mappings and characters newer than 3.1 are not there.
        CaseMapping{"upper_b_stroke_5_0", true, 0x0180, 1, units({0x0180})},
        CaseMapping{"lower_georgian_4_1", false, 0x10A0, 1, units({0x10A0})},
        CaseMapping{"lower_cherokee_8_0", false, 0x13A0, 1, units({0x13A0})},
        CaseMapping{"upper_georgian_11_0", true, 0x10D0, 1, units({0x10D0})},
        CaseMapping{"lower_capital_sharp_s_5_1", false, 0x1E9E, 1, units({0x1E9E})},
        CaseMapping{"upper_latin_ext_c_5_0", true, 0x2C61, 1, units({0x2C61})}),
    [](const testing::TestParamInfo<CaseMapping>& info) { return std::string(info.param.name); });

// The whole table: 782 code points with an upper-case list and 697 with a lower-case list, as in
// Unicode 3.1.0; every list is a real change and fits the caller's 16 units.
TEST(CaseMapTable, CountsOfMappedCodePoints) {
    int upper = 0;
    int lower = 0;
    // The counter is wider than 16 bits on purpose of the end test: a char16_t would wrap from
    // 0xFFFF to 0 and the loop would not end.
    for (unsigned u = 0; u <= 0xFFFF; ++u) {
        char16_t out[16];
        const auto unit = static_cast<char16_t>(u);
        int n = toupper_u(out, unit);
        ASSERT_GE(n, 1) << std::hex << u;
        ASSERT_LE(n, 3) << std::hex << u;
        // A unit counts as mapped unless the result is that same single unit: 0x00DF gives two
        // units and counts, 'A' gives 'A' and does not.
        if (n != 1 || out[0] != unit) ++upper;

        n = tolower_u(out, unit);
        // There is no lower bound of 1 here, since lower-casing returns 0 for non-spacing marks.
        ASSERT_LE(n, 3) << std::hex << u;
        // The n > 0 test keeps dropped marks out of the total; with n at 0, n != 1 alone would
        // count them.
        if (n > 0 && (n != 1 || out[0] != unit)) ++lower;
    }
    EXPECT_EQ(upper, 782);
    EXPECT_EQ(lower, 697);
}

TEST(CaseMapTable, LowerUpperRoundTripForSimpleLetters) {
    for (char16_t u = u'A'; u <= u'Z'; ++u) {
        char16_t lo[16], up[16];
        // Exactly one unit is required before lo[0] is read and mapped back.
        ASSERT_EQ(tolower_u(lo, u), 1);
        ASSERT_EQ(toupper_u(up, lo[0]), 1);
        EXPECT_EQ(up[0], u);
    }
    for (char16_t u = 0x0391; u <= 0x03A9; ++u) {  // Greek capitals
        if (u == 0x03A2) continue;                 // unassigned
        char16_t lo[16], up[16];
        ASSERT_EQ(tolower_u(lo, u), 1);
        ASSERT_EQ(toupper_u(up, lo[0]), 1);
        EXPECT_EQ(up[0], u);
    }
}

// The checked-in table is what the generator makes from the Unicode data package, when present.
TEST(CaseMapTable, CheckedInTableMatchesGenerator) {
    // The data file is looked for first, so python3 is started only if there is something to
    // generate from.
    if (!std::filesystem::exists("/usr/share/unicode/UnicodeData.txt") ||
        std::system("python3 --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "unicode-data package or python3 not installed";
    // The generated file goes below a temporary root, which leaves the checked-in table untouched.
    tvltest::TempRoot root;
    const std::string out = (root.path() / "casemap_table.inc").string();
    const std::string cmd = std::string("python3 ") + TVL_SOURCE_DIR +
                            "/scripts/gen_casemap.py /usr/share/unicode " + out + " > /dev/null";
    // Without a zero exit status there may be no output to read, so the comparison is not
    // attempted.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(tvltest::read_file(out),
              tvltest::read_file(std::string(TVL_SOURCE_DIR) + "/src/values/casemap_table.inc"));
}

}  // namespace
