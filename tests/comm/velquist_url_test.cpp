#include "comm/velquist_url.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

#include <map>
#include <string>
#include <vector>

namespace {

struct split_case {
    const char* url;
    const char* prefix;
    std::vector<std::string> entities;
    std::map<std::string, std::string> params;
};
void PrintTo(const split_case& c, std::ostream* os) { *os << c.url; }

class SplitUrl : public ::testing::TestWithParam<split_case> {};

TEST_P(SplitUrl, PrefixEntitiesAndParameters) {
    const split_case& c = GetParam();
    const velquist_url u = vlq_split_url(c.url);
    EXPECT_EQ(u.prefix, c.prefix);
    EXPECT_EQ(u.entities, c.entities);
    const std::map<std::string, std::string> params(u.params.begin(), u.params.end());
    EXPECT_EQ(params, c.params);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, SplitUrl,
    ::testing::Values(
        split_case{"/a/b/c/d/e/f?x=1&y", "/a/b/c/d", {"e", "f"}, {{"x", "1"}, {"y", "y"}}},
        // Entities are cut here, decoded only when stored.
        split_case{"/a/b/c/d/e%41/f", "/a/b/c/d", {"e%41", "f"}, {}},
        split_case{"/a/b", "/a/b", {}, {}},
        split_case{"", "", {}, {}},
        split_case{"/", "", {}, {}},
        split_case{"//a///b//c/d//e/", "/a/b/c/d", {"e"}, {}},
        // A group keeps its slashes; a "(" without ")" takes the rest of the path.
        split_case{"/a/b/c/d/x(a/b)y/z", "/a/b/c/d", {"x(a/b)y", "z"}, {}},
        split_case{"/a(b/c/d/e", "/a(b/c/d/e", {}, {}},
        split_case{"/(a/b)/c", "/(a/b)/c", {}, {}},
        // The "?" inside a group still ends the path: the path is cut before the groups.
        split_case{"/a/(b?c)/d", "/a/(b", {}, {{"c)/d", "c)/d"}}},
        // A later item wins; "&&" gives an empty item; nothing after a final "&".
        split_case{"/p?a=1&a=2&b=x=y", "/p", {}, {{"a", "2"}, {"b", "x=y"}}},
        split_case{"/p?a&&b&", "/p", {}, {{"a", "a"}, {"", ""}, {"b", "b"}}},
        split_case{"/p?", "/p", {}, {}},
        split_case{"/p?=v", "/p", {}, {{"", "v"}}},
        split_case{"?k=%2f", "", {}, {{"k", "%2f"}}}),
    tvltest::case_name);

struct unescape_case {
    const char* in;
    std::string out;
};
void PrintTo(const unescape_case& c, std::ostream* os) { *os << c.in; }

class UnescapeUrl : public ::testing::TestWithParam<unescape_case> {};

TEST_P(UnescapeUrl, Decodes) {
    EXPECT_EQ(vlq_unescape_url(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UnescapeUrl,
    ::testing::Values(unescape_case{"e%41", "eA"}, unescape_case{"a%2fb", "a/b"},
                      unescape_case{"a%2Fb", "a/b"}, unescape_case{"a+b", "a+b"},
                      unescape_case{"%c3%a9", "\xc3\xa9"}, unescape_case{"%ff", "\xff"},
                      unescape_case{"%00x", std::string("\0x", 2)},
                      // Not hexadecimal: lower-case code minus 87, kept to 8 bits.
                      unescape_case{"%zz", std::string(1, static_cast<char>(((35 << 4) | 35) & 255))},
                      unescape_case{"%G0", std::string(1, static_cast<char>((16 << 4) & 255))},
                      // Too short: the "%" is dropped, a single character kept.
                      unescape_case{"ab%4", "ab4"}, unescape_case{"ab%", "ab"},
                      unescape_case{"%", ""},
                      // "%" counts 37 - 87: the byte is the low 8 bits of -50 * 16 | 4.
                      unescape_case{"%%41", "\xe4" "1"},
                      unescape_case{"", ""}),
    tvltest::case_name);

}  // namespace
