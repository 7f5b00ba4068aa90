// String built-ins over variables: SEG2$ reading a piece of a stored text (also one spread over
// extents), XGETCHAR and LEN2 on variables, and evalue of a variable or of an array range.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "foundation/errors.h"
#include "store/driver.h"
#include "support/cells.h"
#include "support/evalrows.h"

namespace {

// Declares a variable of the test class with one text value (or none).
void declare(int cls, const char* name, unsigned type, int length, const std::u16string* text) {
    ASSERT_GE(cre_var(cls, name, type, length, nullptr, nullptr, 0, nullptr, 0, 0), 0) << name;
    if (text == nullptr) return;
    varan* var = cher_var(cls, name);
    ASSERT_NE(var, nullptr);
    tvl::result value{};
    ASSERT_GE(value.allocateClob(static_cast<int>(text->size()) + 1, "test text"), 0);
    ASSERT_GE(value.copyString16(std::u16string_view(*text)), 0);
    value.type = TYP_CLBFILE;
    ASSERT_GE(assign(var, nullptr, 0, reinterpret_cast<res_u*>(&value)), 0) << Errmes;
    value.releaseGroup();
}

class StringVariables : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::eval_engine_start(), 0);
        cls = std::make_unique<tvltest::test_class>();
        // A long text: "0123456789" repeated, so that character k (1-based) is (k - 1) % 10.
        for (int i = 0; i < 700; ++i) long_text += static_cast<char16_t>(u'0' + i % 10);
        const std::u16string six = u"abcdef";
        declare(cls->cls(), "T", TYP_CHARU, 20, &six);
        declare(cls->cls(), "C", TYP_CLBFILE, 0, &long_text);
        declare(cls->cls(), "N", TYP_INTEGER, 0, nullptr);
        ASSERT_EQ(tvltest::let_variable(cls->cls(), "Char(10) E(1..3) = 1, +, 2"), 0);
        ASSERT_EQ(tvltest::let_variable(cls->cls(), "Char(10) S = 4*5"), 0);
    }
    static std::string run(const std::string& text) { return tvltest::eval_text(text, 'R'); }
    void check(std::initializer_list<std::pair<const char*, const char*>> rows) {
        for (const auto& [text, expected] : rows) EXPECT_EQ(run(text), expected) << text;
    }

    std::unique_ptr<tvltest::test_class> cls;
    std::u16string long_text;
};

TEST_F(StringVariables, Seg2TakesAPieceOfTheStoredText) {
    check({
        {"seg2$(T,2,4)", "T=381 V=bcd"},
        {"seg2$(T,4,2)", "T=381 V="},
        {"seg2$(T,0,3)", "T=381 V="},
        {"seg2$(T,5,99)", "T=381 V=ef"},
        {"seg2$(T,7,9)", "T=381 V="},
        {"seg2$(T,1,-1)", "E=50 M=seg2$"},
        {"seg2$(T,-1,2)", "E=50 M=seg2$"},
        // A Clbfile longer than its inline part continues in the extents of its buffer.
        {"seg2$(C,1,3)", "T=381 V=012"},
        {"seg2$(C,598,603)", "T=381 V=789012"},
        {"seg2$(C,699,750)", "T=381 V=89"},
        {"seg2$(C,701,702)", "T=381 V="},
        {"len(seg2$(C,1,700))", "T=302 V=700"},
        {R"(seg2$("abc",1,2))", "E=10 M=Variable required"},
        {"seg2$(N,1,2)", "E=70 M=N"},
        {"seg2$(NOPE,1,2)", "E=6 M=NOPE"},
    });
}

// A stored count that promises more than the chain of extents holds is refused, not read past.
TEST_F(StringVariables, Seg2RefusesAChainThatEndsTooEarly) {
    varan* var = cher_var(cls->cls(), "C");
    ASSERT_NE(var, nullptr);
    unsigned char* at = recup_var(var, nullptr, 0, 'w');
    ASSERT_NE(at, nullptr);
    ASSERT_NE((at[4] << 8) | at[5], 0) << "the text continues in an extent";
    const uint32_t bytes = 2 * 60000;  // 60,000 units where 700 are stored
    at[0] = static_cast<unsigned char>(bytes >> 24);
    at[1] = static_cast<unsigned char>(bytes >> 16);
    at[2] = static_cast<unsigned char>(bytes >> 8);
    at[3] = static_cast<unsigned char>(bytes);
    EXPECT_EQ(run("seg2$(C,690,700)"), "T=381 V=90123456789");
    EXPECT_EQ(run("seg2$(C,59990,60000)"), "E=26 M=not enough extention to get substring");
}

TEST_F(StringVariables, CharactersAndLengthsOfVariables) {
    check({
        {"xgetchar(T,2)", "T=381 V=b"},
        {"xgetchar(T,7)", "T=381 V="},
        {"xgetchar(C,650)", "T=381 V=9"},
        // Not a text variable: the value is read as any other, and must be a text.
        {"xgetchar(N,1)", "E=10 M=xgetchar"},
        {"len(T)", "T=302 V=6"},
        {"len2(T)", "T=302 V=6"},
        {"len2(C)", "T=302 V=700"},
        {"len(N)", "E=10 M=len unexpected type :302"},
        {"len2(NOPE)", "E=6 M=NOPE"},
    });
}

// A reference is followed to its original variable; once that is gone LEN2 and SEG2$ say so.
TEST_F(StringVariables, ReferencesReachTheirOriginalVariable) {
    param covered{};
    covered.ndim = 1;
    covered.low[0] = 0;
    covered.size[0] = 1;
    ASSERT_EQ(cre_ver(cher_var(cls->cls(), "T"), cls->cls(), "R", "", TYP_CHARU, 20, nullptr, nullptr,
                      0, nullptr, nullptr, &covered),
              0)
        << Errmes;
    check({{"len2(R)", "T=302 V=6"}, {"seg2$(R,2,3)", "T=381 V=bc"}});
    raz_err();
    ASSERT_GE(eff_var(cher_var(cls->cls(), "T")), 0) << Errmes;
    check({
        {"len2(R)", "E=26 M=null original variable"},
        {"seg2$(R,1,2)", "E=26 M=seg2$ : unable to retrieve original variable"},
    });
}

TEST_F(StringVariables, EvalueOfVariablesAndRanges) {
    check({
        // The elements of a range are put together with nothing between them.
        {"evalue(E(1..3))", "T=302 V=3"},
        {"evalue(E)", "T=302 V=3"},
        {"evalue(E(2..3),1)", "T=302 V=2"},
        {"evalue(E(1..1))", "T=302 V=1"},
        {"evalue(S)", "T=302 V=20"},
        {"evalue(E(1..4))", "E=8 M=E(4)"},
    });
}

// An element holding a high surrogate without its pair has no UTF-8 form: the range is refused.
TEST_F(StringVariables, EvalueRefusesARangeWithATextThatHasNoUtf8Form) {
    const int16_t two = 2, one = 1;
    ASSERT_EQ(cre_var(cls->cls(), "W", TYP_CHARU, 10, &two, &one, 1, nullptr, 0, 0), 0);
    for (const auto& [at, text] : {std::pair<int16_t, std::u16string>{1, u"1"}, {2, u"2\xD800"}}) {
        tvl::result value{};
        ASSERT_GE(value.allocateClob(static_cast<int>(text.size()) + 1, "test text"), 0);
        ASSERT_GE(value.copyString16(std::u16string_view(text)), 0);
        value.type = TYP_CLBFILE;
        ASSERT_GE(assign(cher_var(cls->cls(), "W"), &at, 1, reinterpret_cast<res_u*>(&value)), 0)
            << Errmes;
        value.releaseGroup();
    }
    check({
        {"evalue(W(1..1))", "T=302 V=1"},
        {"evalue(W(1..2))", "E=10 M=UTF-16 string is missing a low surrogate"},
        {"evalue(W(2..2),1)", "E=10 M=UTF-16 string is missing a low surrogate"},
    });
}

}  // namespace
