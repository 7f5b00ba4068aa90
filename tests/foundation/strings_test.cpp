/*
 * Checks the text helpers of the foundation library by calling them with small inputs and
 * comparing results, return values and output buffers with expected ones. Many tests loop over a
 * local table of cases and stream the input into the failure message, so a failing row can be
 * identified. Several output buffers are first filled with 'X', which makes a write beyond the
 * allowed size visible. Tests that look at Errtvl and Errmes use a fixture or call raz_err before
 * a case, because that error state is shared between calls.
 */
#include "foundation/strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "foundation/errors.h"

namespace {

// Clears the error state so that each test sees only the errors it causes.
class StringsBase64 : public ::testing::Test {
protected:
    void SetUp() override { raz_err(); }
};

// The text ends at the first zero byte, so an expected value holding an embedded zero has to be
// built with an explicit length instead.
std::string u8(const char* s) { return s; }

// Big-endian 16-bit form of a text, as stored texts are given to trsjson2.
std::vector<unsigned char> be16(const std::u16string& s) {
    // The high byte comes first whatever the byte order of the host: U+20AC becomes 0x20, 0xAC.
    std::vector<unsigned char> out;
    for (char16_t u : s) {
        out.push_back(static_cast<unsigned char>(u >> 8));
        out.push_back(static_cast<unsigned char>(u & 0xFF));
    }
    // A zero unit closes the stored text. trsjson2 cases that ask for more units than the text
    // has, such as an empty text with count 4, rely on it to end the copy.
    out.push_back(0);
    out.push_back(0);
    return out;
}

// The expected words combine bits: capitals give 6 (4+2) and small letters 10 (8+2), so 2 is
// common to both. Backspace gives 48, which includes the 16 of the blank, and this agrees with
// skspaces skipping a backspace but not a tab (32). Latin-1 letters such as 0xD0, 0xDE, 0xDF,
// 0xF0, 0xFE and 0xFF have word 0 and do not count as letters here.
TEST(StringsCaractyp, ClassWordsOfTheLatin1Bytes) {
    struct Case {
        int byte;
        uint16_t word;
    };
    const std::vector<Case> cases = {
        {'0', 1},    {'9', 1},    {'A', 6},    {'Z', 6},    {'a', 10},   {'z', 10},
        {0xC0, 6},   {0xCF, 6},   {0xD0, 0},   {0xD1, 6},   {0xDD, 6},   {0xDE, 0},
        {0xDF, 0},   {0xE0, 10},  {0xE9, 10},  {0xF0, 0},   {0xF1, 10},  {0xFD, 10},
        {0xFE, 0},   {0xFF, 0},   {0x20, 16},  {0x08, 48},  {0x09, 32},  {0x00, 32},
        {0x14, 32},  {0x15, 128}, {0x1F, 128}, {0x7F, 0},   {0x80, 64},  {0x81, 96},
        {0x94, 96},  {0x95, 128}, {0x9F, 128}, {0xA0, 0},   {'_', 0},    {'-', 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Caractyp[c.byte], c.word) << "byte " << c.byte;
}

TEST(StringsTables, BlanksAndBase64Inverse) {
    // The length of this run of blanks is also the upper limit of spaces(), which is tested for
    // 768 and 769 below.
    EXPECT_EQ(std::strlen(Cspace), 768u);
    EXPECT_EQ(std::string(Cspace).find_first_not_of(' '), std::string::npos);
    for (int i = 0; i < 64; ++i) {
        auto c = static_cast<unsigned char>(b64table[i]);
        EXPECT_EQ(b64index[c], i);
        // Tolong64 starts at '+', the lowest code of the base64 alphabet, so the character code
        // must be reduced by '+' before indexing; 'A' is found at 65 - 43 = 22.
        EXPECT_EQ(Tolong64[c - '+'], i);
    }
    EXPECT_EQ(b64index[static_cast<int>('=')], -1);
    EXPECT_EQ(b64index[static_cast<int>(' ')], -1);
    // '@' lies in the gap between the digits and the capitals, inside the reduced table but
    // outside the alphabet.
    EXPECT_EQ(Tolong64['@' - '+'], -1);
}

TEST(StringsCopies, BoundedCopiesCutAndTerminate) {
    struct Case {
        const char* src;
        // Size of the destination with its terminator, so at most n - 1 characters are copied.
        // With n = 0 the terminator is still written, so the destination needs one byte even then.
        int n;
        const char* text;
        // Number of characters copied, without the terminator.
        int tvlcopn_result;
        // 0 when the whole text fitted, otherwise n: "abcdef" gives 0 for n = 7 but 6 for n = 6.
        // With n = 0 a cut text also gives 0, so that result alone does not prove a full copy.
        int tvlcopup_result;
        const char* upper;
    };
    const std::vector<Case> cases = {
        {"abcdef", 4, "abc", 3, 4, "ABC"},
        {"abcdef", 7, "abcdef", 6, 0, "ABCDEF"},
        {"abcdef", 6, "abcde", 5, 6, "ABCDE"},
        {"abcdef", 1, "", 0, 1, ""},
        {"abcdef", 0, "", 0, 0, ""},
        {"", 5, "", 0, 0, ""},
        // One character, and two cut to one.
        {"a", 2, "a", 1, 0, "A"},
        {"a", 5, "a", 1, 0, "A"},
        {"ab", 2, "a", 1, 2, "A"},
        {"ab", 3, "ab", 2, 0, "AB"},
        {"a\xe9z", 9, "a\xe9z", 3, 0, "A\xe9Z"},  // ASCII letters only are upper-cased
    };
    for (const auto& c : cases) {
        char buf[16];
        std::memset(buf, 'X', sizeof buf);
        char* end = tvlcop(buf, c.src, c.n);
        EXPECT_STREQ(buf, c.text) << c.src << " n=" << c.n;
        // tvlcop returns the address after the terminator, unlike copin, which returns the address
        // of the terminator itself.
        EXPECT_EQ(end, buf + std::strlen(c.text) + 1);
        EXPECT_EQ(buf[std::strlen(c.text) + 1], 'X') << "wrote past the terminator";

        EXPECT_EQ(tvlcopn(buf, c.src, c.n), c.tvlcopn_result);
        EXPECT_STREQ(buf, c.text);

        EXPECT_EQ(tvlcopup(buf, c.src, c.n), c.tvlcopup_result) << c.src << " n=" << c.n;
        EXPECT_STREQ(buf, c.upper);
    }
}

// Joined texts cut as one copy would be: the last part that fits whole, and the first cut.
TEST(StringsCopies, JoinedTextsCutAndTerminate) {
    // The three parts make 9 characters, so 10 is the smallest size that holds them. Size 9 loses
    // "P", size 8 loses "." as well, and size 7 cuts into the first part.
    const struct {
        int n;
        const char* text;
    } cases[] = {
        {12, "LIB$tvl.P"}, {10, "LIB$tvl.P"}, {9, "LIB$tvl."}, {8, "LIB$tvl"},
        {7, "LIB$tv"},     {1, ""},
    };
    for (const auto& c : cases) {
        char buf[16];
        std::memset(buf, 'X', sizeof buf);
        EXPECT_EQ(tvljoin(buf, c.n, {"LIB$tvl", ".", "P"}), static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(buf, c.text) << "n=" << c.n;
        EXPECT_EQ(buf[std::strlen(c.text) + 1], 'X') << "wrote past the terminator";
    }
    char buf[8];
    // Empty parts add nothing and do not end the join; the result is the length of the joined
    // text.
    EXPECT_EQ(tvljoin(buf, sizeof buf, {"", "ab", "", "c"}), 3);
    EXPECT_STREQ(buf, "abc");
}

TEST(StringsCopies, ChainingAndQuoting) {
    char buf[32];
    char* p = copin(buf, "ab");
    EXPECT_EQ(p, buf + 2);
    // Since copin returned the address of the terminator, this second copy overwrites it and the
    // two pieces join without a new search for the end.
    p = copin(p, "cd");
    EXPECT_STREQ(buf, "abcd");
    // catin is given the start of the buffer and finds the end of the text by itself, then returns
    // the new end.
    char* end = catin(buf, "ef");
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_EQ(end, buf + 6);
    EXPECT_EQ(*end, '\0');

    char quoted[16];
    // The quoted text takes three bytes more than the source: two quotes and the terminator.
    EXPECT_EQ(addcote("x y", quoted), quoted);
    EXPECT_STREQ(quoted, "\"x y\"");
    EXPECT_STREQ(addcote("", quoted), "\"\"");
}

TEST(StringsCase, AsciiAndLatin1Conversions) {
    char buf[32] = "abc\xe9\xff Z1";
    // strupp works in place and changes ASCII letters alone, so the accented byte 0xE9 stays as it
    // is.
    strupp(buf);
    EXPECT_STREQ(buf, "ABC\xe9\xff Z1");

    // strupc also converts accented Latin-1 letters, 0xE9 to 0xC9 for example. 0xFF, 0xF0 and 0xDF
    // stay unchanged, in line with their class word 0 in Caractyp.
    strupc(buf, "abz\xe9\xf1\xfd\xff\xf0\xdf 1");
    EXPECT_STREQ(buf, "ABZ\xc9\xd1\xdd\xff\xf0\xdf 1");

    strlow(buf, "ABZ\xc9\xd1\xdd\xde\xd0 1");
    EXPECT_STREQ(buf, "abz\xe9\xf1\xfd\xde\xd0 1");
}

TEST(StringsNumbers, NumWidthsSignsAndOverflow) {
    struct Case {
        int value;
        // 0 means as wide as needed. Otherwise the number is padded with zeros to this width, the
        // sign included, and a number that does not fit is replaced by that many stars: -50 needs
        // 3 places, so width 2 gives "**".
        int width;
        const char* text;
        int first_digit;  // offset of the returned address
    };
    // INT_MIN is listed because its magnitude does not fit in an int, so a plain negation would
    // overflow. Its text has 11 characters, hence stars at width 10.
    const std::vector<Case> cases = {
        {42, 5, "00042", 0},      {-42, 4, "-042", 1},   {123456, 3, "***", 0},
        {0, 0, "0", 0},           {0, 3, "000", 0},      {-7, 0, "-7", 1},
        {99, 2, "99", 0},         {100, 2, "**", 0},     {-5, 2, "-5", 1},
        {-50, 2, "**", 0},        {-5, 1, "*", 0},       {2147483647, 0, "2147483647", 0},
        {INT_MIN, 0, "-2147483648", 1}, {INT_MIN, 11, "-2147483648", 1},
        {INT_MIN, 10, "**********", 0},
    };
    for (const auto& c : cases) {
        char buf[32];
        // The returned address skips the sign, so -42 at width 4 gives "-042" with the address of
        // the first '0'. For stars it is the start of the buffer.
        char* first = num(buf, c.value, c.width);
        EXPECT_STREQ(buf, c.text) << c.value << " width " << c.width;
        EXPECT_EQ(first, buf + c.first_digit) << c.value << " width " << c.width;
    }
    char buf[16];
    // numc returns the end of the text rather than its first digit, so that more text can be
    // appended there.
    char* end = numc(buf, -7);
    EXPECT_STREQ(buf, "-7");
    EXPECT_EQ(end, buf + 2);
    end = numc(buf, 1234);
    EXPECT_STREQ(buf, "1234");
    EXPECT_EQ(end, buf + 4);
}

TEST(StringsNumbers, SpacesAndSkippingBlanks) {
    EXPECT_STREQ(spaces(0), "");
    EXPECT_STREQ(spaces(3), "   ");
    EXPECT_EQ(std::strlen(spaces(768)), 768u);
    // A length outside 0 to 768 yields a null pointer, not a shortened run, so callers with
    // computed lengths have to check.
    EXPECT_EQ(spaces(769), nullptr);
    EXPECT_EQ(spaces(-1), nullptr);

    const char* t = "  \b x";
    EXPECT_EQ(skspaces(t), t + 4);
    const char* tab = "\tx";  // a tab is not of the blank class
    EXPECT_EQ(skspaces(tab), tab);
    char text[] = "   ";
    // In a text of nothing but blanks the skip ends on the terminator.
    EXPECT_EQ(skspaces(text), text + 3);
}

TEST(StringsNumbers, ExponentForms) {
    struct Case {
        const char* text;
        int form;
    };
    // The result is 0 without a small 'e', 2 when a '-' follows the first 'e' directly or after
    // blanks, and 1 otherwise. A capital 'E' does not count, and in "1e1e-" the first 'e' decides,
    // so the later '-' is ignored.
    const std::vector<Case> cases = {
        {"12.5", 0}, {"1E-5", 0}, {"1e5", 1},  {"1e-5", 2}, {"1e+-5", 1},
        {"1e5-", 1}, {"1e", 1},   {"1e -5", 2}, {"e-", 2},  {"1e1e-", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(expform(c.text), c.form) << c.text;
}

TEST(StringsSearch, PositionsAndBaseNames) {
    // Positions count from 1, which leaves 0 free to mean that the character is absent.
    EXPECT_EQ(instring('c', "abc"), 3);
    EXPECT_EQ(instring('a', "abca"), 1);
    EXPECT_EQ(instring('x', "abc"), 0);
    // The character is passed as an int, while the text byte may be a negative char; the two match
    // only if the byte is compared as unsigned.
    EXPECT_EQ(instring(0xE9, "a\xe9"), 2);
    EXPECT_EQ(instring('a', ""), 0);

    const char* p = "/usr/bin/ls";
    EXPECT_EQ(base_name(p), p + 9);
    const char* q = "ls";
    EXPECT_EQ(base_name(q), q);
    const char* r = "dir/";
    // The result points into the argument just after the last slash, so a path ending in a slash
    // has an empty base name.
    EXPECT_STREQ(base_name(r), "");
}

// decoupe copies one item to out and returns where the next call must go on. After the last item
// it returns the address of the terminator, not null, so the loop still stores "b"; the call after
// that returns null and empties out. Two separators in a row give an empty item.
TEST(StringsSearch, DecoupeWalksAList) {
    char out[16];
    const char* p = "a::b";
    std::vector<std::string> items;
    while ((p = decoupe(out, p, ':')) != nullptr) items.push_back(out);
    EXPECT_EQ(items, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_STREQ(out, "");

    p = "  x ,  y";
    p = decoupe(out, p, ',');
    // Blanks before an item are skipped but blanks after it are kept.
    EXPECT_STREQ(out, "x ");
    p = decoupe(out, p, ',');
    EXPECT_STREQ(out, "y");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, '\0');
    EXPECT_EQ(decoupe(out, p, ','), nullptr);

    std::strcpy(out, "old");
    EXPECT_EQ(decoupe(out, nullptr, ','), nullptr);
    EXPECT_STREQ(out, "");
    std::strcpy(out, "old");
    // A rest made of blanks counts as the end of the list, not as an empty item, and out is
    // cleared as it is for a null address.
    EXPECT_EQ(decoupe(out, "   ", ','), nullptr);
    EXPECT_STREQ(out, "");
}

TEST(StringsSearch, ClientInformationText) {
    char host[32], service[32];
    EXPECT_EQ(gtinfo("(host=srv1,port=4021,service=tovrel)", host, service), 0);
    EXPECT_STREQ(host, "srv1");
    EXPECT_STREQ(service, "tovrel");

    std::strcpy(host, "keep");
    // Either output may be null when the caller does not want it; the other one is still filled.
    EXPECT_EQ(gtinfo("(host=srv1,port=4021,service=tovrel)", nullptr, service), 0);
    EXPECT_STREQ(service, "tovrel");
    EXPECT_EQ(gtinfo("(host=srv2,port=1,service=x)", host, nullptr), 0);
    EXPECT_STREQ(host, "srv2");

    // Missing pieces leave the outputs as far as they were written.
    std::strcpy(service, "untouched");
    // The result is 0 for incomplete text too, so it does not tell whether both values were found.
    // A caller that needs to know must preset the outputs. A host that runs to the end of the text
    // is still accepted.
    EXPECT_EQ(gtinfo("(host=abc", host, service), 0);
    EXPECT_STREQ(host, "abc");
    EXPECT_STREQ(service, "untouched");
    std::strcpy(host, "untouched");
    EXPECT_EQ(gtinfo("no equals here", host, service), 0);
    EXPECT_STREQ(host, "untouched");
}

// The result is exactly -1, 0 or 1. A count of zero or less compares nothing and gives 0, and a
// terminator ends the comparison early, as for "ab" with count 10. Bytes compare as unsigned, so
// 0xE9 sorts after 'a'.
TEST(StringsSearch, BoundedUnsignedCompare) {
    struct Case {
        const char* a;
        const char* b;
        int n;
        int result;
    };
    const std::vector<Case> cases = {
        {"abc", "abd", 3, -1}, {"abd", "abc", 3, 1},  {"abc", "abd", 2, 0}, {"abc", "abd", 0, 0},
        {"abc", "abd", -4, 0}, {"ab", "ab", 10, 0},   {"ab", "abc", 5, -1}, {"\xe9", "a", 1, 1},
        {"", "", 3, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(tvlstrncmp(c.a, c.b, c.n), c.result) << c.a << "/" << c.b << " " << c.n;
}

TEST(StringsSearch, WildcardMatch) {
    struct Case {
        const char* name;
        const char* pattern;
        int match;
    };
    // The pattern must cover the whole name: '!' takes a letter, '#' a digit and '*' any run, even
    // an empty one. "abcbcd" with "a*bcd" needs a retry: "bc" first matches at the second
    // character, fails at 'd', and the star must then take "bc". Letters are matched with their
    // case, and '!' refuses 0xD0, whose class word is 0.
    const std::vector<Case> cases = {
        {"AB12", "!!##", 1}, {"AB12", "A*2", 1},  {"AB12", "A?", 0},     {"", "*", 1},
        {"", "**", 1},       {"", "", 1},         {"", "?", 0},          {"A", "", 0},
        {"AB12", "!!!#", 0}, {"AB12", "*", 1},    {"AB12", "*12", 1},    {"AB12", "*1", 0},
        {"abcbcd", "a*bcd", 1}, {"abcbce", "a*bcd", 0}, {"aXbXc", "*X*X*", 1}, {"ab", "AB", 0},
        {"\xe9t\xe9", "!!!", 1}, {"\xd0", "!", 0},  {"ab", "a**b", 1},     {"abc", "a*b", 0},
        {"x.log", "*.log", 1}, {"x.lo", "*.log", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(fnpat(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

TEST(StringsTranslation, FromAndToLists) {
    struct Case {
        std::u16string in;
        const char16_t* from;
        const char16_t* to;
        std::u16string out;
    };
    // Translated units are not looked up again, so exchanging a and b turns "abca" into "bacb". A
    // null "to" list acts like an empty one: the listed units are deleted.
    const std::vector<Case> cases = {
        {u"abc", u"b", u"", u"ac"},
        {u"abc", u"b", nullptr, u"ac"},
        {u"abc", u"abc", u"xy", u"xy"},      // c has no counterpart: dropped
        {u"abca", u"ab", u"ba", u"bacb"},     // first occurrence in from decides
        {u"hello", u"xyz", u"123", u"hello"},
        {u"a\u20ac", u"\u20ac", u"E", u"aE"},
        {u"", u"a", u"b", u""},
    };
    for (const auto& c : cases) {
        char16_t out[32];
        ctrans(out, c.in.c_str(), c.from, c.to);
        EXPECT_EQ(std::u16string(out), c.out);
    }
}

TEST(StringsTranslation, OnlyTheFirst255FromUnitsCount) {
    std::u16string from, to;
    for (int i = 0; i < 300; ++i) {
        from += static_cast<char16_t>(0x1000 + i);
        to += static_cast<char16_t>('A' + i % 26);
    }
    // Index 254 is the 255th entry and the last one used; 254 % 26 = 20 makes its counterpart 'U'.
    // Entries 255 and 299 are beyond the limit, so their units pass unchanged.
    char16_t in[] = {0x1000 + 254, 0x1000 + 255, 0x1000 + 299, 0};
    char16_t out[8];
    ctrans(out, in, from.c_str(), to.c_str());
    EXPECT_EQ(std::u16string(out), (std::u16string{to[254], 0x1000 + 255, 0x1000 + 299}));
}

TEST(StringsTranslation, DefaultTableGivesAscii) {
    struct Case {
        char16_t in;
        char16_t out;
    };
    // With both lists null, units below 0x100 become plain ASCII and higher ones pass unchanged.
    // Accented letters lose their accent, and units without a replacement become a blank, so
    // nothing is dropped and the length stays the same. In these cases the controls from 0x80 to
    // 0x9F translate like those 0x80 lower: 0x15 and 0x95 both give '-'.
    const std::vector<Case> cases = {
        {'A', 'A'},  {'~', '~'},  {0x01, ' '}, {0x14, ' '}, {0x15, '-'}, {0x16, '+'}, {0x1E, '+'},
        {0x1F, '!'}, {0x7F, ' '}, {0x80, ' '}, {0x94, ' '}, {0x95, '-'}, {0x9E, '+'}, {0x9F, '!'},
        {0xA0, ' '}, {0xBF, ' '}, {0xC5, 'A'}, {0xC7, 'C'}, {0xCB, 'E'}, {0xCF, 'I'}, {0xD0, ' '},
        {0xD1, 'N'}, {0xD8, 'O'}, {0xDC, 'U'}, {0xDD, 'Y'}, {0xDE, ' '}, {0xDF, 'S'}, {0xE6, 'a'},
        {0xE7, 'c'}, {0xE9, 'e'}, {0xEF, 'i'}, {0xF0, ' '}, {0xF1, 'n'}, {0xF8, 'o'}, {0xFC, 'u'},
        {0xFD, 'y'}, {0xFE, ' '}, {0xFF, ' '}, {0x100, 0x100}, {0x20AC, 0x20AC},
    };
    for (const auto& c : cases) {
        char16_t in[] = {c.in, 0};
        // Filled with a value that no case expects, so an output unit left unwritten makes the
        // checks fail.
        char16_t out[2] = {0xFFFF, 0xFFFF};
        ctrans(out, in, nullptr, nullptr);
        EXPECT_EQ(out[0], c.out) << std::hex << static_cast<int>(c.in);
        EXPECT_EQ(out[1], 0);
    }
}

TEST(StringsCellShifts, MoveCellsFrontAndBack) {
    int cells[] = {1, 2, 3, 4, 5};
    // The count is the number of cells moved: cells 1 to 3 go to places 0 to 2, and the cells
    // behind them keep their old values, which is why 4 appears twice.
    sh_back(cells, sizeof(int), 3);
    EXPECT_EQ(std::vector<int>(cells, cells + 5), (std::vector<int>{2, 3, 4, 4, 5}));

    char area[] = "XXabcdefg";
    // Here 7 is the number of bytes moved, read from offset 2, so the area must hold 9. The last
    // two bytes are left in place and show up as the second "fg".
    shvback(area, 7, 2);
    EXPECT_STREQ(area, "abcdefgfg");

    char room[] = "abcdefg__";
    // Here 9 is the size of the whole area, not the number of bytes moved: 9 - 2 = 7 bytes go up
    // by 2. Source and destination overlap, so a copy running upwards would overwrite bytes before
    // reading them.
    shfbuf(room, 9, 2);
    EXPECT_STREQ(room, "ababcdefg");
}

// Eleven characters carry the 64 bits: ten hold 6 bits each, most significant first, and the last
// holds the remaining 4. The last character thus lies between 'A' and 'P', and 16 becomes 'B' in
// the tenth place followed by 'A'.
TEST_F(StringsBase64, CompactBase64OfIntegers) {
    char buf[12];
    ASSERT_EQ(ltostr64(buf, sizeof buf, 0), 0);
    EXPECT_STREQ(buf, "AAAAAAAAAAA");
    ASSERT_EQ(ltostr64(buf, sizeof buf, -1), 0);
    EXPECT_STREQ(buf, "//////////P");
    ASSERT_EQ(ltostr64(buf, sizeof buf, 1), 0);
    EXPECT_STREQ(buf, "AAAAAAAAAAB");
    ASSERT_EQ(ltostr64(buf, sizeof buf, 16), 0);
    EXPECT_STREQ(buf, "AAAAAAAAABA");
    ASSERT_EQ(ltostr64(buf, sizeof buf, INT64_MIN), 0);
    EXPECT_STREQ(buf, "gAAAAAAAAAA");

    const std::vector<int64_t> values = {0, 1, -1, 15, 16, 63, 64, INT64_MAX, INT64_MIN,
                                         0x0123456789ABCDEFll, -0x0123456789ABCDEFll,
                                         (int64_t{123} << 32) | 45};
    for (int64_t v : values) {
        ASSERT_EQ(ltostr64(buf, sizeof buf, v), 0);
        EXPECT_EQ(buf[10] >= 'A' && buf[10] <= 'P', true) << buf;
        // Not one of the tested values, so a call that left the output alone would be noticed.
        int64_t back = 7;
        ASSERT_EQ(str64tol(&back, buf), 0) << buf;
        EXPECT_EQ(back, v) << buf;
    }
}

TEST_F(StringsBase64, CompactBase64ShortFormAndEmptyText) {
    struct Case {
        const char* text;
        int64_t value;
    };
    // The six-character form holds 32 bits: five characters of 6 bits and a last one of 2. 'B' in
    // fifth place is therefore 1 << 2 = 4, and in first place 1 << 26. The value is not
    // sign-extended, so 32 one bits give 0xFFFFFFFF and not -1. An empty text is a valid 0.
    const std::vector<Case> cases = {
        {"", 0}, {"AAAAAA", 0}, {"AAAAAB", 1}, {"AAAABA", 4}, {"BAAAAA", int64_t{1} << 26},
        {"/////D", 0xFFFFFFFFll},
    };
    for (const auto& c : cases) {
        int64_t v = 99;
        EXPECT_EQ(str64tol(&v, c.text), 0) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    EXPECT_EQ(Errtvl, 0);
}

TEST_F(StringsBase64, CompactBase64Failures) {
    char buf[12];
    // Eleven characters and a terminator need 12 bytes. The function returns the negative of the
    // code it stores in Errtvl.
    EXPECT_EQ(ltostr64(buf, 11, 5), -25);
    EXPECT_EQ(Errtvl, 25);
    EXPECT_STREQ(Errmes, "ltostr64");

    // Two wrong lengths, two last characters with too many bits ('E' is 4 where 2 bits are left,
    // 'Q' is 16 where 4 are left), then a blank and a '=', neither of which belongs to the
    // alphabet.
    for (const char* bad : {"AAAAA", "AAAAAAAAAAAA", "AAAAAE", "AAAAAAAAAAQ", "AA AAA", "AAAA=A"}) {
        raz_err();
        int64_t v = 5;
        EXPECT_EQ(str64tol(&v, bad), -26) << bad;
        EXPECT_EQ(Errtvl, 26) << bad;
        // On failure the output is set to 0, so the caller's earlier value is lost.
        EXPECT_EQ(v, 0) << bad;
    }
}

TEST_F(StringsBase64, Base64EncodeAndDecode) {
    struct Case {
        std::string bytes;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"", ""},          {"a", "YQ=="},         {"ab", "YWI="},
        {"abc", "YWJj"},   {"abcd", "YWJjZA=="},  {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& c : cases) {
        char text[32];
        std::memset(text, 'X', sizeof text);
        EXPECT_EQ(encode64(text, sizeof text, c.bytes.data(), static_cast<int>(c.bytes.size())),
                  static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(text, c.text);

        unsigned char bytes[32];
        int n = decode64(bytes, c.text, sizeof bytes);
        ASSERT_EQ(n, static_cast<int>(c.bytes.size())) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), n), c.bytes);
        // decode64 adds a zero byte after the data and does not count it, so the buffer needs one
        // byte more than the result.
        EXPECT_EQ(bytes[n], 0);
    }

    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    char text[400];
    int len = encode64(text, sizeof text, all.data(), 256);
    // 256 bytes make 85 full groups and one of a single byte: 86 groups of 4 characters.
    ASSERT_EQ(len, 344);
    unsigned char back[300];
    ASSERT_EQ(decode64(back, text, sizeof back), 256);
    EXPECT_EQ(std::memcmp(back, all.data(), 256), 0);
    EXPECT_EQ(Errtvl, 0);
}

TEST_F(StringsBase64, Base64DecodeStopsAndPartialGroups) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    // Missing padding is accepted, and a lone last character is dropped because its 6 bits do not
    // make a byte. The first '=' ends the decoding, so what follows is not checked: the '!' after
    // "YQ==" raises no error.
    const std::vector<Case> cases = {
        {"YW", "a"},  {"YWJ", "ab"},   {"Y", ""},       {"YWJjY", "abc"},
        {"=YWJj", ""}, {"YW=Jj", "a"},  {"YQ==garbage!", "a"}, {"", ""},
    };
    for (const auto& c : cases) {
        unsigned char out[32];
        int n = decode64(out, c.text, sizeof out);
        ASSERT_EQ(n, static_cast<int>(c.bytes.size())) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.bytes) << c.text;
    }
}

TEST_F(StringsBase64, Base64Failures) {
    struct Case {
        const char* text;
        int size;
        const char* message;
    };
    // Blanks, line ends and the '-' and '_' of the URL variant are refused rather than skipped.
    // The size must cover the terminator: "YWJj" decodes to 3 bytes and needs 4, and "YQ" needs 2.
    const std::vector<Case> cases = {
        {"YW JjZA", 32, "Bad string Base64"},
        {"YW\nJj", 32, "Bad string Base64"},
        {"YW\xc3\xa9", 32, "Bad string Base64"},
        {"YW-_", 32, "Bad string Base64"},
        {"YWJj", 3, "String too big"},
        {"YQ", 1, "String too big"},
    };
    for (const auto& c : cases) {
        raz_err();
        unsigned char out[32];
        EXPECT_EQ(decode64(out, c.text, c.size), -26) << c.text;
        EXPECT_EQ(Errtvl, 26);
        EXPECT_STREQ(Errmes, c.message) << c.text;
    }
    unsigned char out[4];
    EXPECT_EQ(decode64(out, "YWJj", 4), 3);  // exactly room for the bytes and the terminator
}

TEST_F(StringsBase64, Base64EncodeNeedsSixFreeBytesPerGroup) {
    struct Case {
        const char* bytes;
        int size;
        int result;
    };
    // Before a group is written, 6 bytes must be free, although it takes 4 and a terminator. For
    // "abcd" the second group starts at offset 4, so the size must be 10 even though the result
    // and its terminator fill 9.
    const std::vector<Case> cases = {
        {"abc", 5, -26}, {"abc", 6, 4}, {"abcd", 9, -26}, {"abcd", 10, 8}, {"", 1, 0},
    };
    for (const auto& c : cases) {
        raz_err();
        char out[16];
        EXPECT_EQ(encode64(out, c.size, c.bytes, static_cast<int>(std::strlen(c.bytes))), c.result)
            << c.bytes << " size " << c.size;
        if (c.result < 0) {
            EXPECT_EQ(Errtvl, 26);
            EXPECT_STREQ(Errmes, "encode64:insufiscent buffer");
        }
    }
}

TEST(StringsJson, EscapeJsonWritesEscapes) {
    struct Case {
        std::string text;
        int length;
        std::string out;
    };
    // The length is an upper limit in bytes; a terminator found earlier ends the text, as for "ab"
    // with length 10. Slashes and bytes from 0x80 up are copied unescaped.
    const std::vector<Case> cases = {
        {"a\"b\nc", 5, "a\\\"b\\nc"},
        {"\b\t\n\f\r\"\\", 7, "\\b\\t\\n\\f\\r\\\"\\\\"},
        {"x\x01y\x1f", 4, "x\\u0001y\\u001f"},
        {"caf\xe9/", 5, "caf\xe9/"},
        {"abcd", 2, "ab"},
        {"ab", 10, "ab"},
        {"", 3, ""},
    };
    for (const auto& c : cases) {
        char out[64];
        int n = escapeJson(out, sizeof out, c.text.c_str(), c.length);
        EXPECT_EQ(std::string(out), c.out);
        EXPECT_EQ(n, static_cast<int>(c.out.size()));
    }
}

TEST(StringsJson, EscapeJsonSizeBound) {
    struct Case {
        const char* text;
        int size;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"abcdef", 5, "abc"},      // stops when the output reaches size - 2
        {"ab\"", 5, "ab\\\""},     // a two-byte escape still fits with its terminator
        {"abc\"", 5, "abc"},
        {"abc\x01", 5, "abc"},     // never a cut \u escape
        {"a\x01", 8, "a\\u0001"},
        {"a\x01", 7, "a"},
        {"abc", 1, ""},
        {"abc", 2, ""},
    };
    for (const auto& c : cases) {
        char out[16];
        std::memset(out, 'X', sizeof out);
        int n = escapeJson(out, c.size, c.text, static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(out, c.out) << c.text << " size " << c.size;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.out)));
        EXPECT_EQ(out[c.size], 'X') << "wrote past size";
    }
}

// Whatever the bound, the output is a valid JSON string body whose value is a prefix of the text.
TEST(StringsJson, EscapedOutputIsAlwaysValidJson) {
    const std::string text = std::string("q\"\x01\\\n\x1fz\x7f end\x02", 14);
    // The full escaped text is 31 bytes long, so these sizes cut it at every possible place and
    // also include sizes that hold it whole.
    for (int size = 1; size <= 48; ++size) {
        char out[64];
        escapeJson(out, size, text.c_str(), static_cast<int>(text.size()));
        ASSERT_LT(std::strlen(out), static_cast<size_t>(size));
        std::string value;
        // The parser rejects raw control characters and incomplete escapes, so a cut inside an
        // escape would throw here.
        ASSERT_NO_THROW(value = nlohmann::json::parse("\"" + std::string(out) + "\"").get<std::string>())
            << "size " << size << ": " << out;
        EXPECT_EQ(text.compare(0, value.size(), value), 0) << "size " << size;
    }

    const std::u16string wide = u"\n\"\u00e9\u20ac\u0001x\\\u001f";
    auto stored = be16(wide);
    for (int size = 1; size <= 48; ++size) {
        char out[64];
        trsjson2(out, size, stored.data(), static_cast<int>(wide.size()));
        ASSERT_LT(std::strlen(out), static_cast<size_t>(size));
        // The parser also rejects incomplete UTF-8, which covers a cut inside the two or three
        // bytes of an accented letter or the euro sign.
        ASSERT_NO_THROW(nlohmann::json::parse("\"" + std::string(out) + "\"")) << "size " << size << ": " << out;
    }
}

TEST(StringsJson, Trsjson2ConvertsBigEndianUnits) {
    struct Case {
        std::u16string text;
        int count;
        std::string out;
    };
    const std::vector<Case> cases = {
        {u"\nab", 3, "\\nab"},  // goes on after a leading escape
        {u"\u00e9\u20ac", 2, u8("\xc3\xa9\xe2\x82\xac")},
        {u"a\"\\\t", 4, "a\\\"\\\\\\t"},
        {u"x\u0001", 2, "x\\u0001"},
        {u"abcdef", 3, "abc"},
        {std::u16string(u"ab\0cd", 5), 5, "ab"},
        {u"", 4, ""},
    };
    for (const auto& c : cases) {
        auto stored = be16(c.text);
        char out[64];
        int n = trsjson2(out, sizeof out, stored.data(), c.count);
        EXPECT_EQ(std::string(out), c.out);
        EXPECT_EQ(n, static_cast<int>(c.out.size()));
    }
}

TEST(StringsJson, Trsjson2SizeBound) {
    struct Case {
        std::u16string text;
        int size;
        std::string out;
    };
    // The euro sign needs 3 bytes and the terminator, hence size 4. For "ab" and a line end, size
    // 5 leaves 3 bytes after "ab", enough for the escape; size 4 leaves 2 and the copy stops.
    const std::vector<Case> cases = {
        {u"\u20ac", 4, u8("\xe2\x82\xac")},
        {u"\u20ac", 3, ""},          // a unit that cannot be written stops the copy
        {u"a\u20acb", 5, u8("a\xe2\x82\xac")},
        {u"abcd", 4, "ab"},          // stops when fewer than 3 bytes remain
        {u"ab\n", 5, "ab\\n"},
        {u"ab\n", 4, "ab"},
        {u"a\n", 4, "a\\n"},
        {u"a\u0002", 7, "a"},
        {u"a\u0002", 8, "a\\u0002"},
    };
    for (const auto& c : cases) {
        auto stored = be16(c.text);
        char out[16];
        std::memset(out, 'X', sizeof out);
        int n = trsjson2(out, c.size, stored.data(), static_cast<int>(c.text.size()));
        EXPECT_EQ(std::string(out), c.out) << "size " << c.size;
        EXPECT_EQ(n, static_cast<int>(c.out.size()));
        EXPECT_EQ(out[c.size], 'X') << "wrote past size";
    }
}

TEST(StringsHashes, SdbmValues) {
    EXPECT_EQ(sdbm_str(""), 0u);
    EXPECT_EQ(sdbm_str("a"), 97u);
    EXPECT_EQ(sdbm_str("ab"), 97u * 65599u + 98u);
    EXPECT_EQ(sdbm_str("\xe9"), 0xE9u);  // bytes count unsigned
    uint32_t h = 0;
    // The reference hash is computed here in 32-bit unsigned arithmetic, where overflow wraps
    // around as the expected value requires.
    for (const char* p = "CUSTOMER_ORDER_LINE"; *p; ++p) h = h * 65599u + static_cast<unsigned char>(*p);
    EXPECT_EQ(sdbm_str("CUSTOMER_ORDER_LINE"), h);
    // The shift by 6 pushes the top six bits out, so they are first folded into the low six by the
    // exclusive or and still affect the result.
    EXPECT_EQ(sdbm_otype("CUSTOMER_ORDER_LINE"), (h ^ (h >> 26)) << 6);

    for (const char* name : {"", "a", "CUSTOMER", "zz_top", "\xff\xff\xff\xff"})
        EXPECT_EQ(sdbm_otype(name) & 63u, 0u) << name;
    EXPECT_NE(sdbm_otype("CUSTOMER"), sdbm_otype("CUSTOMES"));
}

}  // namespace
