// The pieces of ReadPatchLine that need no open table: removing quotes from a field or a name,
// the units that stand for a comma and a line feed, and what a patch line learns of a column from
// a table description (its storage-type number, elements and length, or -1, -1, 0 when the table
// has no such column).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "interp/patchline.h"
#include "tables/fildesc.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

struct QuoteCase {
    const char* name;
    std::string text;
    std::string unquoted;  // unquote
    std::string upto;      // unQuote
};

class Quotes : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(Quotes, EightAndSixteenBitTexts) {
    const QuoteCase& c = GetParam();
    std::string eight = c.text;
    unquote(&eight);
    EXPECT_EQ(eight, c.unquoted);
    std::u16string sixteen(c.text.begin(), c.text.end());
    unquote(&sixteen);
    EXPECT_EQ(sixteen, std::u16string(c.unquoted.begin(), c.unquoted.end()));
    std::vector<char> buffer(c.text.begin(), c.text.end());
    buffer.push_back(0);
    unQuote(buffer.data());
    EXPECT_EQ(std::string(buffer.data()), c.upto);
}

INSTANTIATE_TEST_SUITE_P(
    PatchLine, Quotes,
    ::testing::Values(QuoteCase{"quoted", "\"ab\"", "ab", "ab"},
                      QuoteCase{"plain", "ab", "ab", "ab"},
                      QuoteCase{"one_quote_only", "\"", "\"", ""},
                      QuoteCase{"two_quotes", "\"\"", "", ""},
                      QuoteCase{"opening_only", "\"ab", "\"ab", "ab"},
                      QuoteCase{"closing_only", "ab\"", "ab\"", "ab\""},
                      QuoteCase{"text_after_the_closing_quote", "\"a\"b", "\"a\"b", "a"},
                      QuoteCase{"inner_quotes_kept", "\"a\"b\"", "a\"b", "a"},
                      QuoteCase{"empty", "", "", ""}),
    [](const ::testing::TestParamInfo<QuoteCase>& info) { return std::string(info.param.name); });

TEST(PatchLine, UnitsForACommaAndALineFeed) {
    std::u16string text = u"a\u00FFb\u00FEc\u00FD";
    patch_field_units(&text);
    EXPECT_EQ(text, u"a,b\nc\u00FD");
}

// A description of four columns: NUM Integer, NAME Char(12), TAGS Char(3) of 5 elements, NOTE
// Clbfile of class 0.
class Columns : public ::testing::Test {
protected:
    void SetUp() override {
        add("NUM", TYP_INTEGER, 0, 0, 1);
        add("NAME", TYP_CHARU, 12, 0, 1);
        add("TAGS", TYP_CHARU, 3, 1, 5);
        add("NOTE", TYP_CLBFILE, 0, 0, 1);
        table_.field_count = static_cast<int16_t>(fields_.size());
        table_.fields = fields_.data();
    }
    void add(const char* name, unsigned type, int length, int ndim, int dim) {
        varan v{};
        std::snprintf(v.name, sizeof v.name, "%s", name);
        v.type = type;
        v.length = static_cast<uint8_t>(length);
        v.ndim = static_cast<uint8_t>(ndim);
        v.dim = static_cast<uint16_t>(dim);
        fields_.push_back(v);
    }
    std::vector<varan> fields_;
    s_cdf table_{};
};

TEST_F(Columns, TypeNumberElementsAndLength) {
    struct Row {
        const char* name;
        int type_number, elements, length;
    };
    const Row rows[] = {
        {"NUM", 4, 1, 0},     {"NAME", 22, 1, 12}, {"TAGS", 13, 5, 3},
        {"NOTE", 523, 1, 0},  {"NOPE", -1, -1, 0}, {"num", -1, -1, 0},
        {"NAMES", -1, -1, 0}, {"", -1, -1, 0},
    };
    for (const Row& r : rows) {
        patch_column got{};
        ASSERT_EQ(patch_column_of(&table_, r.name, &got), 0) << r.name;
        EXPECT_EQ(got.type_number, r.type_number) << r.name;
        EXPECT_EQ(got.elements, r.elements) << r.name;
        EXPECT_EQ(got.length, r.length) << r.name;
    }
}

}  // namespace
