/*
 * Exercises the text conversion routines between Latin-1, UTF-16 units in host order, big-endian
 * stored UTF-16 and UTF-8, along with the blank, search, pattern and number helpers on UTF-16
 * text. Most tests run a table of cases through one routine and compare the returned count, the
 * bytes written and often a guard byte just past the permitted area. The encoders are also checked
 * against iconv on random text, and the results are decoded back. The fixtures clear the shared
 * error state first, because the failing cases read Errtvl, Errmes and Vstat1 afterwards. The
 * memory group fixture additionally needs its allocator, group and buffer set up in that order.
 */
#include "foundation/encodings.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "support/tmpdir.h"

namespace {

// Takes ints so that values above 0x7F can be listed without a narrowing error where char is
// signed.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

// Stored (big-endian) form of a UTF-16 text with its zero unit.
std::vector<unsigned char> stored(const std::u16string& s) {
    std::vector<unsigned char> v;
    for (char16_t u : s) {
        // High byte first whatever the host order: U+20AC becomes 0x20, 0xAC.
        v.push_back(static_cast<unsigned char>(u >> 8));
        v.push_back(static_cast<unsigned char>(u));
    }
    v.push_back(0);
    v.push_back(0);
    return v;
}

std::string iconv_utf16_to_utf8(const std::u16string& text) {
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // The units are passed as they lie in memory, so the UTF-16LE name given to iconv_open fits a
    // little-endian host.
    std::string in(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    // A single unit needs at most 3 UTF-8 bytes, and a surrogate pair needs 4 for two units, so
    // this size suffices. The extra byte keeps the buffer non-empty for an empty text.
    std::string out(text.size() * 3 + 1, '\0');
    char* src = in.data();
    size_t src_left = in.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    EXPECT_NE(iconv(cd, &src, &src_left, &dst, &dst_left), static_cast<size_t>(-1));
    iconv_close(cd);
    // iconv lowers dst_left by what it writes, so the difference is the encoded length.
    out.resize(out.size() - dst_left);
    return out;
}

// Random BMP text without surrogates or zero units, mixing the 1-, 2- and 3-byte classes.
std::u16string random_bmp(std::mt19937& rng, int len) {
    std::u16string s;
    for (int i = 0; i < len; ++i) {
        char16_t u;
        // The three ranges are 1 to 0x7F, 0x80 to 0x7FF and 0x800 to 0xFFFF, which need 1, 2 and 3
        // bytes in UTF-8. Surrogates are drawn again because iconv rejects unpaired ones.
        switch (rng() % 3) {
        case 0: u = static_cast<char16_t>(1 + rng() % 0x7F); break;
        case 1: u = static_cast<char16_t>(0x80 + rng() % 0x780); break;
        default:
            do u = static_cast<char16_t>(0x800 + rng() % 0xF800);
            while (u >= 0xD800 && u <= 0xDFFF);
        }
        s.push_back(u);
    }
    return s;
}

// Each test starts with an empty error state, also when the program runs whole.
class Encodings : public testing::Test {
protected:
    void SetUp() override { raz_err(); }
};

// --- Latin-1 and stored text ---

TEST_F(Encodings, Latin1RoundTripThroughUtf16) {
    char latin1[256];
    for (int i = 1; i < 256; ++i) latin1[i - 1] = static_cast<char>(i);
    latin1[255] = '\0';
    char16_t units[256];
    // The bound counts the terminator: 255 characters and the zero fill the 256 units exactly.
    ASSERT_EQ(strtoptu(units, latin1, 256), 255);
    // Value i sits at index i - 1, so index 0xE8 holds 0xE9. Widening through a signed char would
    // give 0xFFE9 instead.
    EXPECT_EQ(units[0xE8], 0x00E9);
    char back[256];
    ASSERT_EQ(stutoptr(back, units, 256), 255);
    EXPECT_STREQ(back, latin1);
}

TEST_F(Encodings, NarrowingKeepsLowByteAndStopsAtZeroLowByte) {
    char out[16];
    std::memset(out, 'X', sizeof out);
    EXPECT_EQ(stutoptr(out, u"a\u0141b\u0100cd", 16), 3);  // U+0141 keeps 0x41; U+0100 ends it
    EXPECT_STREQ(out, "aAb");
    EXPECT_EQ(stutoptr(out, u"abcdef", 4), 3);
    EXPECT_STREQ(out, "abc");
}

TEST_F(Encodings, WideningStopsAtBound) {
    char16_t out[8];
    EXPECT_EQ(strtoptu(out, "abcdef", 4), 3);
    EXPECT_EQ(std::u16string(out), u"abc");
    EXPECT_EQ(strtoptu(out, "", 4), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(charstuc(out, "\xE9"), 1);
    EXPECT_EQ(out[0], 0x00E9);
}

TEST_F(Encodings, FixedFieldIsZeroFilledAndUnterminatedWhenFull) {
    char field[6];
    std::memset(field, 'X', sizeof field);
    // The 5 is the field width. Two characters are followed by three zero bytes, and the sixth
    // byte must keep its X.
    EXPECT_EQ(stutovag(field, u"ab", 5), 2);
    EXPECT_EQ(std::string(field, 6), std::string("ab\0\0\0X", 6));
    std::memset(field, 'X', sizeof field);
    EXPECT_EQ(stutovag(field, u"abcdefgh", 5), 5);
    EXPECT_EQ(std::string(field, 6), "abcdeX");
    std::memset(field, 'X', sizeof field);
    // U+0200 has a zero low byte, which ends the text as it does in stutoptr; the b after it is
    // not copied and the rest of the field is zeroed.
    EXPECT_EQ(stutovag(field, u"a\u0200b", 5), 1);
    EXPECT_EQ(std::string(field, 6), std::string("a\0\0\0\0X", 6));
}

TEST_F(Encodings, StoredTextForms) {
    unsigned char vad[16];
    std::memset(vad, 0xEE, sizeof vad);
    // The result counts bytes without the final zero unit: 3 characters give 6, the zero unit
    // fills bytes 6 and 7, and byte 8 must be untouched.
    EXPECT_EQ(strtovad(vad, std::string("a\0\xE9", 3).c_str(), 3), 6);  // zero bytes included
    const unsigned char expect[] = {0, 'a', 0, 0, 0, 0xE9, 0, 0, 0xEE};
    EXPECT_EQ(std::memcmp(vad, expect, sizeof expect), 0);

    auto text = stored(u"h\u00E9\u20ACllo");
    EXPECT_EQ(cstulen(text.data()), 6);
    char16_t units[8];
    // Here the bound includes the terminator, so 4 leaves room for 3 units. With a bound of 1, as
    // below, only the zero unit is written.
    EXPECT_EQ(vadtostu2(units, text.data(), 4), 3);
    EXPECT_EQ(std::u16string(units), u"h\u00E9\u20AC");
    vadtostu(units, text.data(), 1);
    EXPECT_EQ(units[0], 0);
    char narrow[8];
    EXPECT_EQ(vadtoptr(narrow, text.data(), 8), 6);
    // The euro sign U+20AC is reduced to its low byte 0xAC.
    EXPECT_EQ(std::string(narrow), "h\xE9\xACllo");

    unsigned char out[16];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(stutovad(out, u"h\u20ACllo", 2), 2);  // n counts units without the terminator
    const unsigned char expect2[] = {0, 'h', 0x20, 0xAC, 0, 0, 0xEE};
    EXPECT_EQ(std::memcmp(out, expect2, sizeof expect2), 0);
    // Even with n = 0 a zero unit is written, so the destination needs two bytes.
    EXPECT_EQ(stutovad(out, u"abc", 0), 0);
    EXPECT_EQ(out[0] | out[1], 0);
}

TEST_F(Encodings, SturcatAppendsWidenedText) {
    char16_t buf[16] = u"ab";
    // The result counts the appended units with the terminator: two characters give 3, and an
    // empty text gives 1.
    EXPECT_EQ(sturcat(buf, "c\xE9"), 3);
    EXPECT_EQ(std::u16string(buf), u"abc\u00E9");
    EXPECT_EQ(sturcat(buf, ""), 1);
    EXPECT_EQ(std::u16string(buf), u"abc\u00E9");
}

// --- UTF-16 utilities ---

TEST_F(Encodings, CopiesRespectBoundsAndTerminators) {
    char16_t buf[8];
    std::fill(std::begin(buf), std::end(buf), u'X');
    char16_t* end = stucpy(buf, u"abc");
    EXPECT_EQ(end, buf + 3);
    EXPECT_EQ(*end, 0);

    std::fill(std::begin(buf), std::end(buf), u'X');
    // stucop keeps the last of its 4 units for the terminator, whereas stuncpy below treats n as a
    // field width: it pads with zeros and writes no terminator once the field is full.
    stucop(buf, u"abcdef", 4);
    EXPECT_EQ(std::u16string(buf), u"abc");

    std::fill(std::begin(buf), std::end(buf), u'X');
    stuncpy(buf, u"ab", 5);
    EXPECT_EQ(std::u16string(buf, 6), std::u16string(u"ab\0\0\0X", 6));
    std::fill(std::begin(buf), std::end(buf), u'X');
    stuncpy(buf, u"abcdef", 3);
    EXPECT_EQ(std::u16string(buf, 4), u"abcX");  // no terminator when full
}

// The result is the difference of the first two units that differ, not just a sign. The end of a
// text counts as 0, so "ab" against "abc" gives 0 - 'c', and a null first text compares like an
// empty one.
TEST_F(Encodings, StucmpComparesUnsignedUnits) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int expect;
    } cases[] = {
        {u"abc", u"abc", 0},
        {u"", u"", 0},
        {u"abc", u"abd", -1},
        {u"abd", u"abc", 1},
        {u"ab", u"abc", -'c'},
        {u"abc", u"ab", 'c'},
        {u"\uFFFF", u"a", 0xFFFF - 'a'},  // units compare as unsigned 16-bit values
        {nullptr, u"b", -'b'},
    };
    for (const Case& c : cases) EXPECT_EQ(stucmp(c.a, c.b), c.expect);
}

TEST_F(Encodings, SearchPositions) {
    // Positions count from 1, the last occurrence wins and 0 means not found. The terminator
    // itself is not found either.
    EXPECT_EQ(instun(u'c', u"abcabc"), 3);
    EXPECT_EQ(instun(u'z', u"abc"), 0);
    EXPECT_EQ(instun(0, u"abc"), 0);

    // Results are positions in the whole text, not relative to start: from 3 in "abcabc" the next
    // "bc" is at 5. A start beyond the text gives 0 even for an empty sought text, as the last
    // case shows with an empty text and start 1.
    struct Case {
        int start;
        const char16_t* text;
        const char16_t* sought;
        int expect;
    } cases[] = {
        {0, u"abcabc", u"bc", 2},   // a start below 1 counts as 1
        {-5, u"abcabc", u"bc", 2},
        {3, u"abcabc", u"bc", 5},
        {6, u"abcabc", u"c", 6},
        {7, u"abcabc", u"c", 0},    // beyond the text
        {1, u"abcabc", u"cab", 3},
        {5, u"abcabc", u"bcd", 0},  // would run past the end
        {4, u"abcabc", u"", 4},     // empty sought text gives the start
        {1, u"", u"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fninstu(c.start, c.text, c.sought), c.expect) << c.start;
}

TEST_F(Encodings, BlankRemovalModes) {
    const std::u16string src = u"  a  b  ";
    // Mode 0 drops leading blanks, 1 trailing ones, 2 both. Mode 3 drops leading blanks and cuts
    // at the next blank, 4 removes every blank, and 5 reduces each run to one. The unlisted mode 9
    // gives the same result as 0.
    struct Case {
        int mode;
        std::u16string expect;
    } cases[] = {
        {0, u"a  b  "}, {1, u"  a  b"}, {2, u"a  b"}, {3, u"a"},
        {4, u"ab"},     {5, u" a b "},  {9, u"a  b  "},
    };
    for (const Case& c : cases) {
        char16_t out[16];
        EXPECT_EQ(virublc(out, src.c_str(), c.mode), static_cast<int>(c.expect.size())) << c.mode;
        EXPECT_EQ(std::u16string(out), c.expect) << c.mode;
        // In place, as callers that clean a buffer do.
        char16_t inplace[16];
        stucpy(inplace, src.c_str());
        virublc(inplace, inplace, c.mode);
        EXPECT_EQ(std::u16string(inplace), c.expect) << c.mode;
    }
    char16_t out[4];
    EXPECT_EQ(virublc(out, u"   ", 2), 0);
    // Mode 5 keeps one blank of a run even when the text holds nothing else.
    EXPECT_EQ(virublc(out, u"   ", 5), 1);
}

TEST_F(Encodings, PatternMatching) {
    // The pattern must cover the whole text, % may stand for nothing, and _ needs exactly one
    // unit. In "abcbc" with "%bc" the first "bc" leaves text over, so the matcher has to go back
    // and let % take more.
    struct Case {
        const char16_t* text;
        const char16_t* pattern;
        int sql;   // find_pattern
    } sql_cases[] = {
        {u"abc", u"a%c", 1}, {u"abc", u"a_c", 1}, {u"abc", u"a_", 0},   {u"ac", u"a%c", 1},
        {u"abc", u"%", 1},   {u"", u"%", 1},      {u"", u"_", 0},       {u"abcbc", u"%bc", 1},
        {u"abcbd", u"%bc", 0}, {u"aXbXc", u"a%b%c", 1}, {u"abc", u"abc%", 1}, {u"abc", u"ab", 0},
    };
    for (const Case& c : sql_cases)
        EXPECT_EQ(find_pattern(c.text, c.pattern), c.sql)
            << std::string(c.text, c.text + stulen(c.text));

    // In fnupat patterns * stands for a run that may be empty, ? for one unit, # for a digit and !
    // for a letter.
    struct Wild {
        const char16_t* text;
        const char16_t* pattern;
        int expect;
    } wild_cases[] = {
        {u"A1", u"!#", 1},      {u"1A", u"!#", 0},     {u"\u00E91", u"!#", 1},  // Latin-1 letter
        {u"\u0101", u"!", 0},   // above 255: not a letter for the class table
        {u"abc", u"a*", 1},     {u"abc", u"?b?", 1},   {u"ab", u"?b?", 0},
        {u"x12y", u"x##y", 1},  {u"x1ay", u"x##y", 0}, {u"a%c", u"a%c", 1},
        {u"abxbc", u"*bc", 1},  {u"", u"*", 1},
    };
    for (const Wild& c : wild_cases)
        EXPECT_EQ(fnupat(c.text, c.pattern), c.expect)
            << std::string(c.pattern, c.pattern + stulen(c.pattern));
}

// With a work bound, a match takes at most the product of the two lengths in steps (plus the
// pattern), answers as without one while the bound holds, and -1 once it is spent.
TEST_F(Encodings, PatternMatchingWithinAWorkBound) {
    const std::u16string text(2000, u'a');
    // The text holds no b, so the match can only fail, and only after long runs of a have been
    // compared again from successive positions. That makes it a costly input for a matcher that
    // backtracks.
    const std::u16string pattern = u"*" + std::u16string(1000, u'a') + u"b";
    const int64_t product = static_cast<int64_t>(text.size()) * static_cast<int64_t>(pattern.size());
    // Both matchers have the same signature, so their pointers fit in one list. A function pointer
    // carries no default arguments, which is why the work bound is passed in each call here.
    for (auto matcher : {fnupat, find_pattern}) {
        const std::u16string p = matcher == fnupat ? pattern : u"%" + pattern.substr(1);
        // 2000 units times 1002 pattern units, plus 1002, gives a bound of 2005002 steps.
        int64_t work = product + static_cast<int64_t>(p.size());
        EXPECT_EQ(matcher(text.c_str(), p.c_str(), &work), 0);
        EXPECT_GT(work, 0) << "the steps passed the product of the lengths";
        // The matcher counts work down, so the starting value minus the remainder is the number of
        // steps used. The next two runs use it to probe both sides of the limit.
        const int64_t taken = product + static_cast<int64_t>(p.size()) - work;
        EXPECT_GT(taken, product / 4) << "this pattern backtracks at every position";
        int64_t short_of = taken - 1;
        EXPECT_EQ(matcher(text.c_str(), p.c_str(), &short_of), -1);
        EXPECT_EQ(short_of, 0);
        // Spending the last step is not a failure: with exactly enough work the answer is still 0,
        // and only a further step would give -1.
        int64_t exact = taken;
        EXPECT_EQ(matcher(text.c_str(), p.c_str(), &exact), 0);
        EXPECT_EQ(exact, 0);
    }
    int64_t work = 10;
    EXPECT_EQ(fnupat(u"abc", u"a?c", &work), 1);
    // Three units matched cost three steps, 10 - 3 = 7.
    EXPECT_EQ(work, 7);
    int64_t none = 0;
    EXPECT_EQ(fnupat(u"abc", u"a?c", &none), -1);
    EXPECT_EQ(fnupat(u"", u"*", &none), 1) << "an empty text takes no step";
}

// A minus sign uses one column of the width and the digits get the rest, so -5 in 3 columns is
// "-05" and -123 in 3 is "-**". Stars replace the digits when they do not fit, and width 0 means
// as many digits as needed. INT64_MIN is listed because its magnitude does not fit in int64_t.
TEST_F(Encodings, UnumWidths) {
    struct Case {
        int64_t value;
        int width;
        std::u16string expect;
    } cases[] = {
        {123, 5, u"00123"}, {123, 3, u"123"},  {123, 2, u"**"},   {-5, 3, u"-05"},
        {-5, 0, u"-5"},     {0, 0, u"0"},      {0, 3, u"000"},    {-123, 3, u"-**"},
        {-5, 1, u"-5"},     // the width shrinks to 0: minimal digits
        {INT64_MIN, 0, u"-9223372036854775808"},
    };
    for (const Case& c : cases) {
        char16_t out[32];
        EXPECT_EQ(unum(out, c.value, c.width), out);
        EXPECT_EQ(std::u16string(out), c.expect) << c.value << "/" << c.width;
    }
}

// --- UTF-8 encoders ---

struct Bounded {
    std::u16string text;
    // Bytes available in the output, terminator included: U+00E9 needs 2 bytes, so it fits from n
    // = 3 on, and an x after it needs n = 4.
    int n;
    std::string expect;
    // Number of UTF-16 units encoded, not of bytes; a surrogate pair counts as 2.
    int count;
};

TEST_F(Encodings, BoundedEncodingNeverSplitsACharacter) {
    const Bounded cases[] = {
        {u"\u00E9x", 3, bytes({0xC3, 0xA9}), 1},
        {u"\u00E9x", 2, "", 0},
        {u"\u00E9x", 4, bytes({0xC3, 0xA9, 'x'}), 2},
        {u"\u20AC", 4, bytes({0xE2, 0x82, 0xAC}), 1},
        {u"\u20AC", 3, "", 0},
        {u"ab\u20ACc", 5, "ab", 2},  // stops at the first character that does not fit
        {u"\u07FF\u0800", 7, bytes({0xDF, 0xBF, 0xE0, 0xA0, 0x80}), 2},
        {std::u16string{char16_t(0xD83D), char16_t(0xDE00)}, 7,  // surrogates one unit at a time
         bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), 2},
        {u"abc", 1, "", 0},
    };
    for (const Bounded& c : cases) {
        char out[16];
        std::memset(out, 'X', sizeof out);
        // Starts at a value no case expects, so a count left unwritten shows up.
        int count = -1;
        EXPECT_EQ(stutoput(out, c.text.c_str(), c.n, &count), static_cast<int>(c.expect.size()));
        EXPECT_EQ(std::string(out), c.expect);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(out[c.n], 'X') << "wrote past n";

        // The same table must hold for big-endian input, which ties vadtoput to the results of
        // stutoput.
        auto vad = stored(c.text);
        std::memset(out, 'X', sizeof out);
        count = -1;
        EXPECT_EQ(vadtoput(out, vad.data(), c.n, &count), static_cast<int>(c.expect.size()));
        EXPECT_EQ(std::string(out), c.expect);
        EXPECT_EQ(count, c.count);
    }
    char out[4];
    // The count pointer may be null when the caller does not need it.
    EXPECT_EQ(stutoput(out, u"a", 3, nullptr), 1);
}

TEST_F(Encodings, Latin1ToUtf8) {
    char out[16];
    int count = 0;
    EXPECT_EQ(strtoput(out, "\xE9", 16, &count), 2);
    EXPECT_EQ(std::string(out), bytes({0xC3, 0xA9}));
    // The literal is split because b is a hex digit and would otherwise extend the \xFF escape. a,
    // two bytes for U+00FF and the zero fill the 4 bytes, so b is left out and the count is 2.
    EXPECT_EQ(strtoput(out, "a\xFF" "b", 4, &count), 3);
    EXPECT_EQ(std::string(out), "a" + bytes({0xC3, 0xBF}));
    EXPECT_EQ(count, 2);
}

TEST_F(Encodings, EncodersMatchIconv) {
    // The fixed seed gives the same texts on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 100; ++round) {
        std::u16string text = random_bmp(rng, rng() % 50);
        std::string expect = iconv_utf16_to_utf8(text);
        // Exactly the encoded length plus the terminator, so an encoder that asked for one spare
        // byte would cut the text short.
        std::vector<char> out(expect.size() + 1);
        int count = 0;
        ASSERT_EQ(stutoput(out.data(), text.c_str(), static_cast<int>(out.size()), &count),
                  static_cast<int>(expect.size()));
        EXPECT_EQ(std::string(out.data()), expect);
        EXPECT_EQ(count, static_cast<int>(text.size()));
        EXPECT_EQ(char16tostring(text.c_str()), expect);
        // The bound reaches one unit past the text, but counting stops at the zero unit.
        EXPECT_EQ(count_stutoutf(text.c_str(), static_cast<int>(text.size())),
                  static_cast<int>(expect.size()));

        std::vector<char16_t> back(text.size() + 1);
        EXPECT_EQ(utftoptu(back.data(), expect.c_str(), static_cast<int>(back.size())),
                  static_cast<int>(text.size()));
        EXPECT_EQ(std::u16string(back.data()), text);
    }
}

TEST_F(Encodings, CountStutoutfBounds) {
    // Bound 2 covers units 0 to 2, that is 1 + 2 + 3 = 6 bytes. A bound of -1 therefore covers
    // nothing.
    EXPECT_EQ(count_stutoutf(u"a\u00E9\u20AC", 2), 6);
    EXPECT_EQ(count_stutoutf(u"a\u00E9\u20AC", 1), 3);  // counts n + 1 units
    EXPECT_EQ(count_stutoutf(u"a\u00E9\u20AC", 0), 1);
    EXPECT_EQ(count_stutoutf(u"abc", -1), 0);
    EXPECT_EQ(count_stutoutf(u"", 5), 0);
    EXPECT_EQ(char16tostring(nullptr), "");
}

TEST_F(Encodings, Ucs2utfNeedsRoom) {
    struct Case {
        char16_t unit;
        int room;
        int expect;
    } cases[] = {{u'a', 1, 1}, {u'a', 0, 0}, {0x00E9, 2, 2}, {0x00E9, 1, 0},
                 {0x20AC, 3, 3}, {0x20AC, 2, 0}};
    // Room is for the character's bytes alone. When it is too small the result is 0 and nothing is
    // written, so the guard check then falls on out[0].
    for (const Case& c : cases) {
        char out[4] = {'X', 'X', 'X', 'X'};
        EXPECT_EQ(ucs2utf(out, c.room, c.unit), c.expect);
        EXPECT_EQ(out[c.expect], 'X') << "no terminator, nothing beyond the bytes";
    }
}

// Unlike stutoput, jvadtoput does not stop at a character that lacks room but goes on to the next.
// The count is of characters written, so an escape such as \n counts 2 and the euro sign 1. With n
// = 3, x takes one byte, the escaped quote would need two plus the zero, and y still fits.
TEST_F(Encodings, JsonEscapes) {
    struct Case {
        std::u16string text;
        int n;
        std::string expect;
        int count;
    } cases[] = {
        {u"\n", 3, "\\n", 2},
        {u"\n", 2, "", 0},
        {u"\b\t\n\f\r\"\\", 64, "\\b\\t\\n\\f\\r\\\"\\\\", 14},
        {u"\u0001a", 8, "\x01" "a", 2},                    // other controls unchanged
        {u"\u00E9a", 2, "a", 1},                           // é does not fit: skipped, a tried
        {u"x\"y", 4, "x\\\"", 3},
        {u"x\"y", 3, "xy", 2},                             // escape skipped, y still fits
        {u"\u20AC", 8, bytes({0xE2, 0x82, 0xAC}), 1},
    };
    for (const Case& c : cases) {
        auto vad = stored(c.text);
        char out[64];
        int count = -1;
        EXPECT_EQ(jvadtoput(out, vad.data(), c.n, &count), static_cast<int>(c.expect.size()));
        EXPECT_EQ(std::string(out), c.expect);
        EXPECT_EQ(count, c.count);
    }
}

// Characters above ASCII become decimal references: U+20AC is 8364, 7 bytes, so it needs n = 8
// with the terminator. The count is of source units, so a whole reference counts 1.
TEST_F(Encodings, HtmlReferences) {
    struct Case {
        std::u16string text;
        int n;
        std::string expect;
        int count;
    } cases[] = {
        {u"\u20AC", 8, "&#8364;", 1},
        {u"\u20AC", 7, "", 0},
        {u"a\u20ACb", 9, "a&#8364;", 2},  // b would need one more byte
        {u"a\u00E9", 16, "a&#233;", 2},
    };
    for (const Case& c : cases) {
        char out[32];
        int count = -1;
        EXPECT_EQ(stutohtm(out, c.text.c_str(), c.n, &count), static_cast<int>(c.expect.size()));
        EXPECT_EQ(std::string(out), c.expect);
        EXPECT_EQ(count, c.count);
    }
}

// Growing a buffer of a memory group in 255-byte steps. A failed growth writes a memory dump,
// which goes into the temporary installation root.
class GroupBuffer : public Encodings {
protected:
    // Declared first, so it exists before SetUp runs and is destroyed after the group.
    tvltest::TempRoot root;
    void SetUp() override {
        // The override hides the base version, so the error state is cleared only through this
        // call. A failed ASSERT below ends SetUp, and gtest then skips the test body.
        Encodings::SetUp();
        ASSERT_EQ(ini_malloc(4096), 0);
        ASSERT_GE(group.get(tvg::MISC_BUFFERS, "stutoputex test"), 0);
        buffer = static_cast<char*>(tvg_malloc(group.group(), size));
        ASSERT_NE(buffer, nullptr);
        // Marks the byte before the write offset 1 that the tests use; growing the buffer must
        // preserve it.
        buffer[0] = '@';
    }
    tvgMemoryGroup group;
    // Current capacity of buffer. stutoputex receives both by address, since growth changes the
    // size and may move the block.
    int size = 8;
    char* buffer = nullptr;
};

TEST_F(GroupBuffer, GrowsUntilTheWholeTextFits) {
    std::u16string text(200, u'\u00E9');  // 400 bytes
    text += u"\u20ACz";
    int written = stutoputex(&buffer, 1, text.c_str(), &size, group.group());
    std::string expect = iconv_utf16_to_utf8(text);
    EXPECT_EQ(written, static_cast<int>(expect.size()));
    // The text takes 400 + 3 + 1 = 404 bytes; with the offset and the terminator 406 are needed.
    // One step gives 263, the second 518.
    EXPECT_EQ(size, 8 + 2 * 255);
    EXPECT_EQ(buffer[0], '@');
    EXPECT_EQ(std::string(buffer + 1), expect);
}

TEST_F(GroupBuffer, NoGrowthWhenItFits) {
    EXPECT_EQ(stutoputex(&buffer, 1, u"abc", &size, group.group()), 3);
    EXPECT_EQ(size, 8);
    EXPECT_STREQ(buffer, "@abc");
}

TEST_F(GroupBuffer, ResizeFailureReturnsStatus) {
    // Locking the group makes the resize fail. The 20 characters do not fit in 8 bytes, so a
    // resize is certain to be tried, and the size must stay 8 afterwards.
    ASSERT_GE(tvg_lock(group.group()), 0);
    std::u16string text(20, u'x');
    EXPECT_EQ(stutoputex(&buffer, 1, text.c_str(), &size, group.group()), -31);
    EXPECT_EQ(Vstat1, 31);
    EXPECT_EQ(size, 8);
    // The checks above are EXPECT, not ASSERT, so this line is reached even if one fails and the
    // group is unlocked before the fixture destroys it.
    tvg_unlock(group.group());
}

// --- UTF-8 decoders ---

TEST_F(Encodings, DecodeBoundsAndCutSequences) {
    char16_t out[8];
    EXPECT_EQ(utftoptu(out, "a\xC3\xA9\xE2\x82\xAC", 8), 3);
    EXPECT_EQ(std::u16string(out), u"a\u00E9\u20AC");
    EXPECT_EQ(utftoptu(out, "abcdef", 3), 2);
    EXPECT_EQ(std::u16string(out), u"ab");
    EXPECT_EQ(utftoptu(out, "a\xE2\x82", 8), 1);  // cut by the end of the text
    EXPECT_EQ(std::u16string(out), u"a");
    // C0 80 decodes to a unit of value 0, so the result is 1 although the text then looks empty.
    EXPECT_EQ(utftoptu(out, "\xC0\x80", 8), 1);  // continuation bytes are not checked
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(utftoptu(out, "\xE2\x41\x42", 8), 1);
    // The lead byte gives 2 << 12, and the low six bits of 0x41 and 0x42 are 1 and 2, which makes
    // 0x2042.
    EXPECT_EQ(out[0], 0x2000 | (0x01 << 6) | 0x02);
    EXPECT_EQ(Errtvl, 0);
}

struct BadLead {
    const char* name;
    std::string text;
    // The text before the bad byte is ASCII, so this number serves as a byte offset too.
    int units_before;  // units written before the bad byte
};

// gtest finds this by argument lookup and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const BadLead& c, std::ostream* os) { *os << c.name; }

class DecodeBadLead : public testing::TestWithParam<BadLead> {
protected:
    void SetUp() override { raz_err(); }
};

TEST_P(DecodeBadLead, AllDecodersFailWithError50AndTheRestOfTheText) {
    const BadLead& c = GetParam();
    // The part from the bad byte to the end, bad byte included. For "four_byte" the size is 6 and
    // 5 bytes remain after the a, so it starts at index 1.
    const std::string rest = c.text.substr(c.text.size() - std::strlen(c.text.c_str() + c.units_before));
    const char* text = c.text.c_str();
    const int len = static_cast<int>(c.text.size());

    char16_t units[16];
    std::fill(std::begin(units), std::end(units), u'X');
    EXPECT_EQ(utftoptu(units, text, 16), -50);
    EXPECT_EQ(Errtvl, 50);
    EXPECT_EQ(std::string(Errmes), rest);
    EXPECT_EQ(units[c.units_before], u'X') << "no terminator after a failure";

    // Cleared so that the message checked next comes from utfntoptu and not from the call before.
    raz_err();
    EXPECT_EQ(utfntoptu(units, text, len, 16), -50);
    EXPECT_EQ(std::string(Errmes), rest);
    unsigned char vad[32];
    // utftovad takes the bound before the byte count, the reverse of utfntoptu above. Both are
    // ints, so a swap would compile.
    EXPECT_EQ(utftovad(vad, text, 16, len), -50);
    char narrow[16];
    EXPECT_EQ(utftoptr(narrow, text, 16), -50);
    // No case contains &, so the stop byte cannot end the decoding before the bad byte is reached.
    EXPECT_EQ(httptovad(vad, text, 16, "&", len, 0), -50);
    EXPECT_EQ(utflen(text), -50);
    char qp[16];
    // utf2qp and utf2ucs handle a single sequence, so they are pointed straight at the bad byte.
    EXPECT_EQ(utf2qp(qp, text + c.units_before, 16), -50);
    char16_t one;
    EXPECT_EQ(utf2ucs(&one, text + c.units_before), -50);
    EXPECT_EQ(Vstat1, 50);
}

// 0x80 and 0xBF are the ends of the continuation byte range, and 0xF0 starts a four-byte sequence,
// which one 16-bit unit cannot hold. The names become part of the test names, so they must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBadLead,
    testing::Values(BadLead{"four_byte", "a" + bytes({0xF0, 0x9F, 0x98, 0x80}) + "z", 1},
                    BadLead{"continuation", bytes({0x80}) + "bc", 0},
                    BadLead{"continuation_bf", "ab" + bytes({0xBF}), 2},
                    BadLead{"f8", bytes({0xF8}) + "x", 0},
                    BadLead{"ff", "x" + bytes({0xFF}), 1}),
    [](const testing::TestParamInfo<BadLead>& info) { return std::string(info.param.name); });

TEST_F(Encodings, CountedDecodingIncludesZeroBytes) {
    char16_t out[8];
    // Four bytes give a, the zero byte and U+00E9, so the result is 3 and zz is not read. The
    // fourth unit compared is the terminator.
    EXPECT_EQ(utfntoptu(out, "a\0\xC3\xA9zz", 4, 8), 3);
    EXPECT_EQ(std::u16string(out, 4), std::u16string(u"a\0\u00E9\0", 4));
    EXPECT_EQ(utfntoptu(out, "a\xC3\xA9", 2, 8), 1);  // a sequence cut by len ends it
    EXPECT_EQ(utfntoptu(out, "abcdef", 6, 3), 2);
    std::fill(std::begin(out), std::end(out), u'X');
    EXPECT_EQ(utfntoptu(out, "abc", 0, 8), 0);
    EXPECT_EQ(out[0], 0);
    out[0] = u'X';
    // A bound of 1 has room only for the terminator, which is still written.
    EXPECT_EQ(utfntoptu(out, "abc", 3, 1), 0);
    EXPECT_EQ(out[0], 0);

    unsigned char vad[16];
    // The result counts units, not the 4 bytes they occupy in stored form.
    EXPECT_EQ(utftovad(vad, "a\xE2\x82\xAC", 8, 4), 2);
    const unsigned char expect[] = {0, 'a', 0x20, 0xAC, 0, 0};
    EXPECT_EQ(std::memcmp(vad, expect, sizeof expect), 0);
}

TEST_F(Encodings, Utf8ToLatin1) {
    char out[8];
    EXPECT_EQ(utftoptr(out, "a\xC3\xA9\xC5\x81", 8), 5);  // returns the bytes consumed
    EXPECT_EQ(std::string(out), "a\xE9\x41");             // U+0141 keeps its low byte
    EXPECT_EQ(utftoptr(out, "abcdef", 4), 3);
    EXPECT_EQ(std::string(out), "abc");
    // The result can reach n itself: a takes one byte and the euro sign three, though just two
    // characters and the zero are written.
    EXPECT_EQ(utftoptr(out, "a\xE2\x82\xAC" "b", 4), 4);  // bounded by bytes consumed
    EXPECT_EQ(std::string(out), "a\xAC");
    EXPECT_EQ(utftoptr(out, nullptr, 8), -1);
}

// Decoding ends at a stop byte, after len bytes or when n units including the terminator are used,
// whichever comes first. With inclusive set the stop character is kept in the output.
TEST_F(Encodings, HttpDecodingStopsAtStopBytes) {
    struct Case {
        const char* text;
        int n;
        const char* stops;
        int len;
        int inclusive;
        std::u16string expect;
    } cases[] = {
        {"ab&cd", 16, "&=", 5, 0, u"ab"},
        {"ab&cd", 16, "&=", 5, 1, u"ab&"},
        {"a\xC3\xA9=x", 16, "&=", 5, 0, u"a\u00E9"},
        {"abcdef", 3, "&", 6, 0, u"ab"},
        {"abcdef", 16, "&", 4, 0, u"abcd"},
        {"abcdef", 16, "", 6, 0, u"abcdef"},
    };
    for (const Case& c : cases) {
        unsigned char vad[40];
        EXPECT_EQ(httptovad(vad, c.text, c.n, c.stops, c.len, c.inclusive),
                  static_cast<int>(c.expect.size()));
        auto expect = stored(c.expect);
        // stored() appends the zero unit, so this also checks the terminator.
        EXPECT_EQ(std::vector<unsigned char>(vad, vad + expect.size()), expect) << c.text;
    }
}

// utf2ucs returns the bytes used by one sequence. An empty text still gives 1, with unit 0, and a
// sequence cut by the end gives the bytes present, also with unit 0. utflen leaves a cut sequence
// out of its count.
TEST_F(Encodings, SingleSequenceAndLength) {
    struct Case {
        const char* text;
        int size;
        char16_t unit;
    } cases[] = {{"a", 1, u'a'}, {"\xC3\xA9", 2, 0x00E9}, {"\xE2\x82\xAC", 3, 0x20AC},
                 {"", 1, 0}, {"\xE2\x82", 2, 0}};
    for (const Case& c : cases) {
        char16_t u = u'X';
        EXPECT_EQ(utf2ucs(&u, c.text), c.size) << c.text;
        EXPECT_EQ(u, c.unit);
    }
    EXPECT_EQ(utflen("a\xC3\xA9\xE2\x82\xAC"), 3);
    EXPECT_EQ(utflen(""), 0);
    EXPECT_EQ(utflen("ab\xE2\x82"), 2);
}

// Each escaped byte takes three characters, so U+00E9 needs 6 and U+20AC needs 9. Room counts only
// these, as no terminator is written.
TEST_F(Encodings, QuotedPrintable) {
    struct Case {
        std::string text;
        int room;
        std::string expect;
    } cases[] = {
        {"=", 3, "=3D"},   {" ", 1, " "},     {"a", 1, "a"},     {"_", 3, "=5F"},
        {"?", 3, "=3F"},   {"\x1F", 3, "=1F"}, {"\x7F", 1, "\x7F"},
        {bytes({0xC3, 0xA9}), 6, "=C3=A9"},
        {bytes({0xE2, 0x82, 0xAC}), 9, "=E2=82=AC"},
    };
    for (const Case& c : cases) {
        char out[16];
        std::memset(out, 'X', sizeof out);
        EXPECT_EQ(utf2qp(out, c.text.c_str(), c.room), static_cast<int>(c.expect.size()));
        EXPECT_EQ(std::string(out, c.expect.size()), c.expect);
        EXPECT_EQ(out[c.expect.size()], 'X') << "no terminator";
        EXPECT_EQ(Errtvl, 0);
    }
}

TEST_F(Encodings, QuotedPrintableOverflow) {
    struct Case {
        std::string text;
        int room;
    } cases[] = {{"=", 2}, {"a", 0}, {bytes({0xC3, 0xA9}), 5}, {bytes({0xE2, 0x82, 0xAC}), 8}};
    // Each room is one byte short of what the character needs, for example 5 where U+00E9 takes 6.
    for (const Case& c : cases) {
        // Without this, the error left by the previous case would satisfy the checks on Errtvl and
        // Errmes.
        raz_err();
        char out[16];
        EXPECT_EQ(utf2qp(out, c.text.c_str(), c.room), -26);
        EXPECT_EQ(Errtvl, 26);
        EXPECT_STREQ(Errmes, "UTF8 to Quoted printable overflow");
    }
}

}  // namespace
