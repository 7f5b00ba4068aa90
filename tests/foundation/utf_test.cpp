/*
 * Checks conversion between UTF-8 and UTF-16 with tables of good pairs, tables of malformed input
 * with the exact exception text, and random text compared with iconv. The parameterised suites
 * draw their rows from the tables below them, and each row's name becomes the name of its test.
 * UTF-16 text meets iconv as raw memory, so that comparison relies on a little-endian machine.
 */
#include "foundation/utf.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <stdexcept>
#include <string>

namespace {

// Takes ints because values above 0x7F may not narrow to char in a braced list. It also avoids hex
// escapes in literals, which would swallow a following hex digit.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

// Converts with the C library's iconv (outside oracle); UTF-16 in machine (little-endian) order.
std::string iconv_convert(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Four bytes per input byte cover both directions: an ASCII byte becomes two in UTF-16, and a
    // two-byte unit at most three in UTF-8. The extra 16 keep the buffer non-empty for empty
    // input.
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    EXPECT_NE(rc, static_cast<size_t>(-1));
    // iconv lowered dst_left by what it wrote. For "A" to UTF-16LE the buffer is 20 bytes, 18
    // remain and 2 are kept.
    out.resize(out.size() - dst_left);
    return out;
}

// Copies the units in memory order with an explicit length, so zero bytes survive: u"A" gives 41
// 00 on a little-endian machine.
std::string u16_bytes(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// Well-formed pairs that convert both ways.
struct RoundTrip {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the row's name in place of
// a dump of the struct.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class UtfRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(UtfRoundTrip, BothDirections) {
    const RoundTrip& c = GetParam();
    EXPECT_EQ(convert::utf8::utf16(c.utf8), c.utf16);
    EXPECT_EQ(convert::utf16::utf8(c.utf16), c.utf8);
}

// The four_bytes row carries U+1F600: less 0x10000 this is 0xF600, whose upper ten bits 0x3D give
// D83D and lower ten 0x200 give DE00. The mixed row holds the last code points of the two-byte and
// three-byte ranges. The embedded_zero row needs explicit lengths, or both literals would end at
// the zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtfRoundTrip,
    testing::Values(RoundTrip{"empty", "", u""},
                    RoundTrip{"ascii", "Abc~", u"Abc~"},
                    RoundTrip{"two_bytes", bytes({0xC3, 0xA9}), u"\u00E9"},
                    RoundTrip{"three_bytes", bytes({0xE2, 0x82, 0xAC}), u"\u20AC"},
                    RoundTrip{"four_bytes", bytes({0xF0, 0x9F, 0x98, 0x80}),
                              std::u16string{char16_t(0xD83D), char16_t(0xDE00)}},
                    RoundTrip{"highest", bytes({0xF4, 0x8F, 0xBF, 0xBF}),
                              std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}},
                    RoundTrip{"mixed", "a" + bytes({0xDF, 0xBF, 0xEF, 0xBF, 0xBF}) + "z",
                              u"a\u07FF\uFFFFz"},
                    RoundTrip{"embedded_zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
    [](const testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// Forms the decoder accepts as they are, without repair.
TEST(UtfDecode, AcceptsOverlongAndSurrogateForms) {
    // Payload bits are joined with no shortest-form check: C1 81 gives (1 << 6) | 1 = 0x41, and ED
    // A0 BD gives 0xD83D.
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {bytes({0xC1, 0x81}), u"A"},                                 // overlong two-byte
        {bytes({0xE0, 0x80, 0x80}), std::u16string(1, u'\0')},       // overlong three-byte zero
        {bytes({0xED, 0xA0, 0xBD}), std::u16string(1, char16_t(0xD83D))},  // surrogate, three bytes
        {bytes({0xF0, 0x80, 0x81, 0x81}), u"A"},  // four-byte form below U+10000: one unit
    };
    for (const Case& c : cases) EXPECT_EQ(convert::utf8::utf16(c.in), c.out);
}

// Only a high surrogate demands a partner. A low one met on its own is encoded like any other
// three-byte unit, so DE00 becomes ED B8 80.
TEST(UtfEncode, LoneLowSurrogateIsThreeBytes) {
    EXPECT_EQ(convert::utf16::utf8(std::u16string(1, char16_t(0xDE00))), bytes({0xED, 0xB8, 0x80}));
    EXPECT_EQ(convert::utf16::utf8(std::u16string{u'x', char16_t(0xDC00), u'y'}),
              "x" + bytes({0xED, 0xB0, 0x80}) + "y");
}

struct Malformed8 {
    const char* name;
    std::string in;
    const char* what;
};

void PrintTo(const Malformed8& c, std::ostream* os) { *os << c.name; }

class UtfDecodeError : public testing::TestWithParam<Malformed8> {};

// FAIL returns from the test when nothing is thrown. An exception of another type is not caught
// here and fails the test through GoogleTest.
TEST_P(UtfDecodeError, ThrowsRangeErrorWithText) {
    try {
        convert::utf8::utf16(GetParam().in);
        FAIL() << "no exception";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), GetParam().what);
    }
}

// The cut rows announce more bytes than remain, while the bad_continuation rows have enough bytes
// but a wrong one among them. The last three rows are well shaped and fail on the decoded value:
// F0 8D A0 80 is 0xD800, F4 90 80 80 is 0x110000 and F7 BF BF BF is 0x1FFFFF. The surrogate is
// refused here although its three-byte form is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtfDecodeError,
    testing::Values(
        Malformed8{"lone_continuation", bytes({0x80}), "UTF-8 string character can never start with 10xxxxxx"},
        Malformed8{"continuation_after_char", "a" + bytes({0xBF}),
                   "UTF-8 string character can never start with 10xxxxxx"},
        Malformed8{"cut_three", bytes({0xE2, 0x82}), "UTF-8 string is missing bytes"},
        Malformed8{"cut_two", "ab" + bytes({0xC3}), "UTF-8 string is missing bytes"},
        Malformed8{"cut_four", bytes({0xF0, 0x9F, 0x98}), "UTF-8 string is missing bytes"},
        Malformed8{"bad_continuation", bytes({0xE2, 0x41, 0x42}),
                   "UTF-8 string character is not a valid continuation byte"},
        Malformed8{"bad_last_continuation", bytes({0xF0, 0x9F, 0x98, 0x41}),
                   "UTF-8 string character is not a valid continuation byte"},
        Malformed8{"five_byte_lead", bytes({0xF8}), "UTF-8 string character is not a valid UTF-8 code point"},
        Malformed8{"ff_lead", bytes({0xFF, 0x80}), "UTF-8 string character is not a valid UTF-8 code point"},
        Malformed8{"four_byte_surrogate", bytes({0xF0, 0x8D, 0xA0, 0x80}),
                   "UTF-8 string has an invalid UTF-8 code point"},
        Malformed8{"beyond_10ffff", bytes({0xF4, 0x90, 0x80, 0x80}),
                   "UTF-8 string has an invalid UTF-8 code point"},
        Malformed8{"f7_lead", bytes({0xF7, 0xBF, 0xBF, 0xBF}),
                   "UTF-8 string has an invalid UTF-8 code point"}),
    [](const testing::TestParamInfo<Malformed8>& info) { return std::string(info.param.name); });

struct Malformed16 {
    const char* name;
    std::u16string in;
    const char* what;
};

void PrintTo(const Malformed16& c, std::ostream* os) { *os << c.name; }

class UtfEncodeError : public testing::TestWithParam<Malformed16> {};

TEST_P(UtfEncodeError, ThrowsRangeErrorWithText) {
    try {
        convert::utf16::utf8(GetParam().in);
        FAIL() << "no exception";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), GetParam().what);
    }
}

// In two_highs the second D83D is judged as the partner of the first, so the text fails even
// though a valid pair starts there.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtfEncodeError,
    testing::Values(
        Malformed16{"high_at_end", std::u16string{u'a', char16_t(0xD83D)},
                    "UTF-16 string is missing a low surrogate"},
        Malformed16{"high_then_letter", std::u16string{char16_t(0xD83D), u'A'},
                    "UTF-16 string has an invalid low surrogate"},
        Malformed16{"two_highs", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
                    "UTF-16 string has an invalid low surrogate"}),
    [](const testing::TestParamInfo<Malformed16>& info) { return std::string(info.param.name); });

TEST(UtfAscii, WidensBytesAndStopsAtZero) {
    // Bytes must widen as unsigned values; sign extension would turn E9 into FFE9.
    EXPECT_EQ(convert::ascii::utf16(std::string("a\xE9\xFF", 3)), u"a\u00E9\u00FF");
    EXPECT_EQ(convert::ascii::utf16(std::string("ab\0cd", 5)), u"ab");
    // The view ends before the z with no zero there, so its length must bound the reading too.
    EXPECT_EQ(convert::ascii::utf16(std::string_view("xyz", 2)), u"xy");
    EXPECT_EQ(convert::ascii::utf16(""), u"");
}

// UTF-8 is decoded as such; anything malformed is taken byte by byte, the whole text alike.
TEST(UtfOr8Bit, DecodesUtf8ElseWidensEachByte) {
    EXPECT_EQ(convert::utf8::utf16_or_8bit("a\xC3\xA9"), u"a\u00E9");
    // The leading C3 A9 is valid, but the cut E9 at the end makes the whole text fall back, so it
    // yields two units instead of one.
    EXPECT_EQ(convert::utf8::utf16_or_8bit("\xC3\xA9\xE9"), u"\u00C3\u00A9\u00E9");
    // Unlike the ascii conversion, the fallback carries on past a zero byte.
    EXPECT_EQ(convert::utf8::utf16_or_8bit(std::string("a\0\xFF", 3)), std::u16string(u"a\0\u00FF", 3));
    EXPECT_EQ(convert::utf8::utf16_or_8bit(""), u"");
}

// Random well-formed text of every length class, checked against iconv in both directions.
TEST(UtfOracle, MatchesIconvOnRandomText) {
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        std::u16string text;
        int len = rng() % 40;
        for (int i = 0; i < len; ++i) {
            switch (rng() % 4) {
            case 0: text.push_back(static_cast<char16_t>(1 + rng() % 0x7F)); break;
            case 1: text.push_back(static_cast<char16_t>(0x80 + rng() % 0x780)); break;
            case 2: {
                char16_t u;
                // Draws from 0x800 to 0xFFFF and repeats on surrogates, which would make the text
                // malformed.
                do u = static_cast<char16_t>(0x800 + rng() % 0xF800);
                while (u >= 0xD800 && u <= 0xDFFF);
                text.push_back(u);
                break;
            }
            default: {
                // Covers 0x10000 to 0x10FFFF; the offset from 0x10000 then fits the 20 bits that
                // the two surrogates share.
                uint32_t v = 0x10000 + rng() % 0x100000;
                text.push_back(static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10)));
                text.push_back(static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF)));
            }
            }
        }
        std::string expected8 = iconv_convert("UTF-8", "UTF-16LE", u16_bytes(text));
        ASSERT_EQ(convert::utf16::utf8(text), expected8);
        std::u16string back = convert::utf8::utf16(expected8);
        // Naming the byte order keeps iconv from putting a byte order mark in front, which would
        // break the comparison.
        ASSERT_EQ(u16_bytes(back), iconv_convert("UTF-16LE", "UTF-8", expected8));
        ASSERT_EQ(back, text);
    }
}

}  // namespace
