#include "foundation/regex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include "support/case_name.h"

namespace {

struct TRexDeleter {
    void operator()(TRex* exp) const { trex_free(exp); }
};
using Compiled = std::unique_ptr<TRex, TRexDeleter>;

Compiled compile(const std::string& pattern) {
    const char* error = nullptr;
    Compiled exp(trex_compile(pattern.c_str(), &error));
    EXPECT_NE(exp, nullptr) << "pattern " << pattern << ": " << (error ? error : "");
    return exp;
}

// A text shown in test names: bytes that are not plain printable characters (or that the test
// runner's name lists treat specially) as %XX.
std::string shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c > 0x20 && c < 0x7F && strchr("\\;[]\"#%", c) == nullptr) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out.empty() ? "(empty)" : out;
}

// ---- compilation errors

struct CompileError {
    std::string pattern;
    const char* error;
};

void PrintTo(const CompileError& c, std::ostream* os) { *os << shown(c.pattern); }

class RegexCompileError : public testing::TestWithParam<CompileError> {};

TEST_P(RegexCompileError, GivesNullAndTheErrorText) {
    const CompileError& c = GetParam();
    const char* error = nullptr;
    TRex* exp = trex_compile(c.pattern.c_str(), &error);
    EXPECT_EQ(exp, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, c.error);
    // A null error slot is accepted.
    EXPECT_EQ(trex_compile(c.pattern.c_str(), nullptr), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, RegexCompileError,
    testing::Values(
        CompileError{"[c-a]", "invalid range"},
        CompileError{"[\\d-z]", "cannot use character classes in ranges"},
        CompileError{"[a-\\w]", "cannot use character classes in ranges"},
        CompileError{"[a-]", "unfinished range"},
        CompileError{"[]", "empty class"},
        CompileError{"[^]", "empty class"},
        CompileError{"[abc", "expected paren"},
        CompileError{"[a-", "expected paren"},
        CompileError{"(ab", "expected paren"},
        CompileError{"(?x)", "expected paren"},
        CompileError{"a\tb", "letter expected"},
        CompileError{"[a\tb]", "letter expected"},
        CompileError{"caf\xe9", "letter expected"},
        CompileError{"ab\\", "letter expected"},  // nothing left to escape
        CompileError{"", "letter expected"},
        CompileError{"a|", "letter expected"},
        CompileError{"x{1234567890}", "overflow in numeric constant"},
        CompileError{"x{1,1234567890}", "overflow in numeric constant"},
        CompileError{"x{", "number expected"},
        CompileError{"x{a}", "number expected"},
        CompileError{"x{2;", ", or } expected"},
        CompileError{"x{2,", "expected paren"},
        CompileError{"x{2,3", "expected paren"},
        CompileError{"a)", "unexpected character"},
        CompileError{"(a))", "unexpected character"},
        CompileError{"*a", "unexpected character"},
        CompileError{"a**", "unexpected character"},
        CompileError{"a||b", "unexpected character"},
        CompileError{"()", "unexpected character"}),
    tvltest::case_name);

TEST(Regex, NineDigitCountsWrapToSixteenBits) {
    // 65537 wraps to 1; 999999999 (nine digits) is accepted.
    Compiled one = compile("x{65537}");
    EXPECT_EQ(trex_match(one.get(), "x"), 1);
    EXPECT_EQ(trex_match(one.get(), "xx"), 0);
    EXPECT_NE(compile("x{999999999}"), nullptr);
}

// Freeing null changes nothing: an expression compiled before keeps its nodes and its last spans,
// and compiling goes on as before.
TEST(Regex, FreeAcceptsNull) {
    Compiled kept = compile("a(b+)c");
    ASSERT_EQ(trex_match(kept.get(), "abbc"), 1);
    trex_free(nullptr);
    TRexMatch span{};
    ASSERT_EQ(trex_getsubexp(kept.get(), 1, &span), 1);
    EXPECT_EQ(std::string(span.begin, static_cast<size_t>(span.len)), "bb");
    EXPECT_EQ(trex_match(kept.get(), "abc"), 1);
    EXPECT_EQ(trex_match(kept.get(), "ac"), 0);
    EXPECT_EQ(trex_match(compile("x|y").get(), "y"), 1);
}

// ---- whole-text matching

struct MatchCase {
    std::string pattern;
    std::string text;
    int expected;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << shown(c.pattern) << " on " << shown(c.text);
}

class RegexMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(RegexMatch, MatchesTheWholeText) {
    const MatchCase& c = GetParam();
    Compiled exp = compile(c.pattern);
    ASSERT_NE(exp, nullptr);
    EXPECT_EQ(trex_match(exp.get(), c.text.c_str()), c.expected)
        << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Literals, RegexMatch,
    testing::Values(MatchCase{"abc", "abc", 1}, MatchCase{"abc", "abcd", 0},
                    MatchCase{"abc", "ab", 0}, MatchCase{"abc", "", 0},
                    MatchCase{"a.c", "abc", 1}, MatchCase{"a.c", "ac", 0},
                    MatchCase{"a.c", "a\xe9" "c", 1}, MatchCase{"\\.", ".", 1},
                    MatchCase{"\\.", "a", 0}, MatchCase{"\\L\\U", "LU", 1},
                    MatchCase{"\\t\\n\\r\\f\\v", "\t\n\r\f\v", 1},
                    MatchCase{"a\\*", "a*", 1}, MatchCase{"a\\*", "aa", 0}),
    tvltest::case_name);

INSTANTIATE_TEST_SUITE_P(
    Anchors, RegexMatch,
    testing::Values(MatchCase{"^abc$", "abc", 1}, MatchCase{"a$b", "ab", 0},
                    MatchCase{"x|^a", "a", 1}, MatchCase{"(^a)", "a", 1},
                    MatchCase{"a$", "a", 1}),
    tvltest::case_name);

INSTANTIATE_TEST_SUITE_P(
    Classes, RegexMatch,
    testing::Values(
        MatchCase{"[a-c]x", "bx", 1}, MatchCase{"[a-c]x", "dx", 0},
        MatchCase{"[^a-c]x", "dx", 1}, MatchCase{"[^a-c]x", "ax", 0},
        MatchCase{"[^a]", "", 0}, MatchCase{"[-a]+", "-a-", 1},
        MatchCase{"[a-c-]+", "b-", 1}, MatchCase{"[.*]+", ".*", 1}, MatchCase{"[.]", "a", 0},
        MatchCase{"[\\d_]+", "1_2", 1}, MatchCase{"[\\]]", "]", 1}, MatchCase{"[\\b]", "b", 1},
        MatchCase{"[\\t-\\r]+", "\t\n\r", 1},
        MatchCase{"\\d+", "123", 1}, MatchCase{"\\d+", "12a", 0}, MatchCase{"\\D", "a", 1},
        MatchCase{"\\w+", "ab_9", 1}, MatchCase{"\\W", "_", 0}, MatchCase{"\\W", "!", 1},
        MatchCase{"\\s\\S", " x", 1}, MatchCase{"\\s", "x", 0},
        MatchCase{"\\x+\\X", "fF0g", 1}, MatchCase{"\\x", "g", 0},
        MatchCase{"\\l\\u", "aB", 1}, MatchCase{"\\l", "A", 0}, MatchCase{"\\u", "a", 0},
        MatchCase{"\\a\\A", "a1", 1}, MatchCase{"\\a", "1", 0},
        MatchCase{"\\c\\C", "\x01x", 1}, MatchCase{"\\c", "x", 0},
        MatchCase{"\\p\\P", "!a", 1}, MatchCase{"\\p", "a", 0},
        // Bytes of 128 and above belong to no class.
        MatchCase{"\\w", "\xe9", 0}, MatchCase{"\\W", "\xe9", 1}, MatchCase{"\\s", "\xa0", 0},
        MatchCase{"\\S", "\xa0", 1}, MatchCase{"\\p", "\xbf", 0}, MatchCase{"[^\\w]", "\xe9", 1}),
    tvltest::case_name);

INSTANTIATE_TEST_SUITE_P(
    Repetitions, RegexMatch,
    testing::Values(
        MatchCase{"a+b", "aab", 1}, MatchCase{"a+b", "b", 0},
        // No backtracking: the repetition stops as soon as the next element matches.
        MatchCase{"a*ab", "aab", 1}, MatchCase{"a*ab", "aaab", 0}, MatchCase{"a*ab", "ab", 0},
        MatchCase{"(a*)ab", "aab", 1}, MatchCase{"(a*)ab", "aaab", 0},
        // A following repetition with minimum 0 is no stop test; one with minimum 1 is.
        MatchCase{"a*a?$", "aaa", 1}, MatchCase{"a*a+$", "aaa", 1},
        MatchCase{"x{2,3}", "x", 0}, MatchCase{"x{2,3}", "xx", 1}, MatchCase{"x{2,3}", "xxx", 1},
        MatchCase{"x{2,3}", "xxxx", 0}, MatchCase{"x{2}", "xx", 1}, MatchCase{"x{2}", "xxx", 0},
        MatchCase{"x{2,}", "x", 0}, MatchCase{"x{2,}", "xxxxxxx", 1}, MatchCase{"x{0}", "", 1},
        MatchCase{"x{0}", "x", 0}, MatchCase{"x?y", "y", 1}, MatchCase{"x?y", "xxy", 0},
        MatchCase{"(?:ab)+", "abab", 1}, MatchCase{"(?:ab)+", "aba", 0},
        MatchCase{"ls .*", "ls -l /tmp", 1},
        // Groups and boundaries that match nothing end the repetition.
        MatchCase{"(a*)*b", "b", 1}, MatchCase{"(a*)*b", "aab", 1}, MatchCase{"($)*", "", 1},
        MatchCase{"(a?){3}", "", 1}, MatchCase{"(x?)*y", "zzz", 0}),
    tvltest::case_name);

INSTANTIATE_TEST_SUITE_P(
    Alternatives, RegexMatch,
    testing::Values(MatchCase{"a|b", "a", 1}, MatchCase{"a|b", "b", 1}, MatchCase{"a|b", "ab", 0},
                    MatchCase{"a|b|c", "c", 1},
                    // The left alternative wins when it matches, even if the whole match fails.
                    MatchCase{"a|ab", "ab", 0}, MatchCase{"ab|a", "ab", 1},
                    MatchCase{"x(a|b)+y", "xabbay", 1}, MatchCase{"(a*|b)a", "aa", 1}),
    tvltest::case_name);

// \b holds at the start before a non-blank, at the end after a non-blank, and between a character
// and the next one when they differ in being blank.
INSTANTIATE_TEST_SUITE_P(
    WordBoundaries, RegexMatch,
    testing::Values(MatchCase{"\\ba", "a", 1}, MatchCase{"\\Ba", "a", 0},
                    MatchCase{"\\b a", " a", 1},  // the blank and the "a" after it differ
                    MatchCase{"a\\b", "a", 1}, MatchCase{"a\\B", "a", 0},
                    MatchCase{"a \\b", "a ", 0}, MatchCase{"a \\B", "a ", 1},
                    MatchCase{"a\\b b", "a b", 1}, MatchCase{"a\\bb", "ab", 0},
                    MatchCase{"a\\Bb", "ab", 1}, MatchCase{"\\b", "", 0},
                    MatchCase{"\\B", "", 1}),
    tvltest::case_name);

TEST(Regex, UnlimitedRepetitionOfAnEmptyMatchEnds) {
    Compiled exp = compile("(\\b)*(x?)*y");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(trex_search(exp.get(), std::string(2000, 'z').c_str(), nullptr, nullptr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Each repetition tries what follows it at every position it reaches: four nested ones on a text
// they cannot match would take some 3000^4 visits. The step budget ends both the match and the
// search with no match, and a text that matches still does.
TEST(Regex, NestedRepetitionsStopAtTheStepBudget) {
    Compiled exp = compile("a*(a*(a*(a*c)))");
    const std::string text(3000, 'a');
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(trex_match(exp.get(), text.c_str()), 0);
    EXPECT_LT(exp->_steps, 0) << "ended by the budget";
    EXPECT_EQ(trex_search(exp.get(), text.c_str(), nullptr, nullptr), 0);
    EXPECT_LT(exp->_steps, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    EXPECT_EQ(trex_match(exp.get(), (text + "c").c_str()), 1);
    const std::string inside = "x" + text + "cx";
    const char* begin = nullptr;
    const char* end = nullptr;
    ASSERT_EQ(trex_search(exp.get(), inside.c_str(), &begin, &end), 1);
    EXPECT_EQ(begin - inside.c_str(), 1);
    EXPECT_EQ(end - inside.c_str(), static_cast<long>(inside.size()) - 1);
}

TEST(Regex, LongCountsRepeatBeyondSixteenBits) {
    // 65535 as maximum means no limit.
    Compiled exp = compile("x{2,65535}");
    EXPECT_EQ(trex_match(exp.get(), std::string(70000, 'x').c_str()), 1);
    Compiled bounded = compile("x{0,65534}");
    EXPECT_EQ(trex_match(bounded.get(), std::string(65534, 'x').c_str()), 1);
    EXPECT_EQ(trex_match(bounded.get(), std::string(65535, 'x').c_str()), 0);
}

// ---- subexpressions

TEST(RegexSubexp, OptionalGroupThatTookNoPartHasNullBegin) {
    Compiled exp = compile("(a)(b)?");
    const char* text = "a";
    ASSERT_EQ(trex_match(exp.get(), text), 1);
    ASSERT_EQ(trex_getsubexpcount(exp.get()), 3);
    TRexMatch m{};
    ASSERT_EQ(trex_getsubexp(exp.get(), 0, &m), 1);
    EXPECT_EQ(m.begin, text);
    EXPECT_EQ(m.len, 1);
    ASSERT_EQ(trex_getsubexp(exp.get(), 1, &m), 1);
    EXPECT_EQ(m.begin, text);
    EXPECT_EQ(m.len, 1);
    ASSERT_EQ(trex_getsubexp(exp.get(), 2, &m), 1);
    EXPECT_EQ(m.begin, nullptr);
    EXPECT_EQ(m.len, 0);
    EXPECT_EQ(trex_getsubexp(exp.get(), 3, &m), 0);
    EXPECT_EQ(trex_getsubexp(exp.get(), -1, &m), 0);
}

struct SubexpCase {
    std::string pattern;
    std::string text;
    std::vector<std::pair<int, int>> spans;  // offset and length per subexpression, -1: none
};

void PrintTo(const SubexpCase& c, std::ostream* os) {
    *os << shown(c.pattern) << " on " << shown(c.text);
}

class RegexSubexpSpans : public testing::TestWithParam<SubexpCase> {};

TEST_P(RegexSubexpSpans, RecordsEachGroup) {
    const SubexpCase& c = GetParam();
    Compiled exp = compile(c.pattern);
    ASSERT_NE(exp, nullptr);
    ASSERT_EQ(trex_getsubexpcount(exp.get()), static_cast<int>(c.spans.size()));
    const char* text = c.text.c_str();
    ASSERT_EQ(trex_search(exp.get(), text, nullptr, nullptr), 1);
    for (size_t i = 0; i < c.spans.size(); ++i) {
        TRexMatch m{};
        ASSERT_EQ(trex_getsubexp(exp.get(), static_cast<int>(i), &m), 1);
        if (c.spans[i].first < 0) {
            EXPECT_EQ(m.begin, nullptr) << "group " << i;
            EXPECT_EQ(m.len, 0) << "group " << i;
        } else {
            EXPECT_EQ(m.begin, text + c.spans[i].first) << "group " << i;
            EXPECT_EQ(m.len, c.spans[i].second) << "group " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Groups, RegexSubexpSpans,
    testing::Values(
        SubexpCase{"((a)b)c", "abc", {{0, 3}, {0, 2}, {0, 1}}},
        SubexpCase{"(?:a)(b)", "ab", {{0, 2}, {1, 1}}},
        SubexpCase{"(b)", "abc", {{1, 1}, {1, 1}}},
        // A repeated group keeps its last repetition, not the failed try after it.
        SubexpCase{"(a)*", "aaa", {{0, 3}, {2, 1}}},
        SubexpCase{"(a)*", "aab", {{0, 2}, {1, 1}}},
        SubexpCase{"(?:(a)b)*", "aba", {{0, 2}, {0, 1}}},  // the failed second try is undone
        SubexpCase{"x(a|(b))", "xa", {{0, 2}, {1, 1}, {-1, 0}}},
        // Groups of a failed left alternative took no part, even those that matched in it.
        SubexpCase{"((a)b)|ac", "ac", {{0, 2}, {-1, 0}, {-1, 0}}},
        // ... but a group keeps the span of an earlier repetition it took part in.
        SubexpCase{"(?:(a)|b)*", "ab", {{0, 2}, {0, 1}}},
        // Spans of a failed start position do not survive into the match found later.
        SubexpCase{"(a)c", "abac", {{2, 2}, {2, 1}}},
        SubexpCase{"x*(y)z", "xxyz", {{0, 4}, {2, 1}}},
        // The stop tests of [xa]* try the groups at 1, 2 and 3 without recording; the left
        // alternative then fails and the groups took no part in the match.
        SubexpCase{"[xa]*((a)b)|xaxc", "xaxc", {{0, 4}, {-1, 0}, {-1, 0}}}),
    tvltest::case_name);

TEST(RegexSubexp, FailedMatchLeavesNoSpans) {
    Compiled exp = compile("(a)b");
    ASSERT_EQ(trex_match(exp.get(), "ab"), 1);
    EXPECT_EQ(trex_match(exp.get(), "ac"), 0);
    TRexMatch m{};
    ASSERT_EQ(trex_getsubexp(exp.get(), 1, &m), 1);
    EXPECT_EQ(m.begin, nullptr);
}

// ---- search

struct SearchCase {
    std::string pattern;
    std::string text;
    int from, to;  // range searched inside text (to -1: the whole text with trex_search)
    int expected, begin, end;
};

void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << shown(c.pattern) << " in " << shown(c.text) << " [" << c.from << "," << c.to << ")";
}

class RegexSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(RegexSearch, FindsTheLeftmostSpan) {
    const SearchCase& c = GetParam();
    Compiled exp = compile(c.pattern);
    ASSERT_NE(exp, nullptr);
    const char* text = c.text.c_str();
    const char* begin = nullptr;
    const char* end = nullptr;
    int found = c.to < 0 ? trex_search(exp.get(), text, &begin, &end)
                         : trex_searchrange(exp.get(), text + c.from, text + c.to, &begin, &end);
    ASSERT_EQ(found, c.expected);
    if (found == 1) {
        EXPECT_EQ(begin - text, c.begin);
        EXPECT_EQ(end - text, c.end);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RegexSearch,
    testing::Values(SearchCase{"b", "abc", 0, -1, 1, 1, 2}, SearchCase{"x", "abc", 0, -1, 0, 0, 0},
                    SearchCase{"a", "", 0, -1, 0, 0, 0}, SearchCase{"a+", "baaac", 0, -1, 1, 1, 4},
                    SearchCase{"c$", "abc", 0, -1, 1, 2, 3}, SearchCase{"^b", "abc", 0, -1, 0, 0, 0},
                    // The end of the text is no start position.
                    SearchCase{"$", "abc", 0, -1, 0, 0, 0},
                    SearchCase{"x*", "abc", 0, -1, 1, 0, 0},
                    SearchCase{"\\d+", "ab12cd", 0, -1, 1, 2, 4}),
    tvltest::case_name);

INSTANTIATE_TEST_SUITE_P(
    Ranges, RegexSearch,
    testing::Values(SearchCase{"a", "abcabc", 1, 4, 1, 3, 4},
                    SearchCase{"^b", "abcabc", 1, 4, 1, 1, 2},  // the range starts the text
                    SearchCase{"c$", "abcabc", 0, 3, 1, 2, 3},  // and ends it
                    SearchCase{"abc", "abcabc", 1, 5, 0, 0, 0},
                    SearchCase{"a", "abc", 1, 1, 0, 0, 0}, SearchCase{"a", "abc", 2, 1, 0, 0, 0},
                    // The character after the range is not looked at by \b.
                    SearchCase{"a\\b", "a  x", 0, 2, 1, 0, 1}),
    tvltest::case_name);

TEST(RegexSearch, SpanOutputsAreOptional) {
    Compiled exp = compile("b");
    EXPECT_EQ(trex_search(exp.get(), "abc", nullptr, nullptr), 1);
}

}  // namespace
