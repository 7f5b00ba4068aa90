// IBM packed decimal fields: reading into and writing from base-100 decimals.
#include "values/ibmdcb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/errors.h"

namespace {

using Bytes = std::vector<unsigned char>;

// strdcb's status is checked with EXPECT because gtest's ASSERT macros return without a value and
// cannot stand in a function that returns one. A refused text marks the test as failed, naming the
// text, and the run goes on.
s_dcb num(const char* text) {
    s_dcb v{};
    EXPECT_EQ(strdcb(&v, text), 0) << text;
    return v;
}

// Takes only the first v.length digits, so slots behind them play no part in the comparison; the
// read test checks those slots on its own.
std::vector<int> digits_of(const s_dcb& v) { return {v.digits, v.digits + v.length}; }

std::string text_of(const s_dcb& v) {
    char buffer[DCB_MAX_TEXT + 1];
    EXPECT_EQ(dcbstr(&v, buffer, 60), 0);
    return buffer;
}

// --- Reading ------------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    Bytes field;
    // Number of decimal digits after the point. It decides how the digits pair up: 00123 with
    // scale 1 is 12.3, which gives the base-100 digits 12 and 30, not 1 and 23.
    int scale;
    // Number of base-100 digits in front of the point: 123.45 is 1, 23, 45 with exponent 2. It
    // goes negative when the first pair after the point is zero, so 0.005, in pairs 00 and 50, is
    // the single digit 50 with exponent -1.
    int exponent;
    // 1 for positive, 0 for negative. A zero field with sign nibble D keeps sign 0.
    int sign;
    std::vector<int> digits;
};

class IbmReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IbmReadTest, GivesNormalisedDecimal) {
    const ReadCase& c = GetParam();
    s_dcb out;
    std::memset(&out, 0x55, sizeof out);  // stale contents must not leak through
    ASSERT_EQ(lddcbibm(c.field.data(), static_cast<int>(c.field.size()), &out, c.scale), 0);
    EXPECT_EQ(out.exponent, c.exponent);
    EXPECT_EQ(out.sign, c.sign);
    EXPECT_EQ(digits_of(out), c.digits);
    for (int i = out.length; i < DCB_DIGITS; ++i) EXPECT_EQ(out.digits[i], 0) << "digit " << i;
}

std::vector<int> nines_field_digits() {
    std::vector<int> d{9};
    d.insert(d.end(), 15, 99);
    return d;
}

// Sixteen bytes are 32 nibbles, the last of them the sign, so 31 nines remain. That odd count is
// why nines_field_digits starts with a lone 9 before its fifteen 99s: 1 + 30 = 31.
Bytes nines(unsigned char sign) {
    Bytes f(16, 0x99);
    f[15] = static_cast<unsigned char>(0x90 | sign);
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, IbmReadTest,
    ::testing::Values(
        ReadCase{"Fraction", {0x12, 0x34, 0x5C}, 2, 2, 1, {1, 23, 45}},
        ReadCase{"NegativeZero", {0x00, 0x0D}, 0, 0, 0, {}},
        ReadCase{"PositiveZero", {0x00, 0x0C}, 0, 0, 1, {}},
        ReadCase{"ZerosWithScaleKeepExponentZero", {0x00, 0x00, 0x0D}, 3, 0, 0, {}},
        ReadCase{"Negative", {0x12, 0x3D}, 0, 2, 0, {1, 23}},
        ReadCase{"TrailingZeroDigitsDropped", {0x10, 0x00, 0x0C}, 0, 3, 1, {1}},
        ReadCase{"HundredthsUnitsDigit", {0x00, 0x5C}, 2, 0, 1, {5}},
        ReadCase{"ThousandthsTensDigit", {0x00, 0x5C}, 3, -1, 1, {50}},
        ReadCase{"LeadingZerosOddAlignment", {0x00, 0x12, 0x3C}, 1, 1, 1, {12, 30}},
        ReadCase{"ScaleBeyondDigits", {0x1C}, 4, -1, 1, {1}},
        ReadCase{"ThirtyOneNines", nines(0xC), 0, 16, 1, nines_field_digits()},
        ReadCase{"ThirtyOneNinesNegative", nines(0xD), 0, 16, 0, nines_field_digits()},
        ReadCase{"LongFieldLeadingZeros",
                 {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x2C}, 0, 1, 1,
                 {12}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IbmRead, ValuesMatchTheDigitString) {
    struct Case {
        Bytes field;
        int scale;
        const char* value;
    };
    const std::vector<Case> cases = {
        {{0x12, 0x34, 0x5C}, 2, "123.45"}, {{0x12, 0x34, 0x5D}, 3, "-12.345"},
        {{0x00, 0x01, 0x0C}, 4, "0.001"},  {{0x99, 0x9C}, 0, "999"},
        {nines(0xC), 0, "9999999999999999999999999999999"},
        {nines(0xD), 5, "-99999999999999999999999999.99999"},
    };
    for (const Case& c : cases) {
        s_dcb out{};
        ASSERT_EQ(lddcbibm(c.field.data(), static_cast<int>(c.field.size()), &out, c.scale), 0);
        s_dcb want = num(c.value);
        EXPECT_EQ(dcbcmp(&out, &want), 0) << c.value << " read as " << text_of(out);
    }
}

TEST(IbmRead, RefusesBadNibblesWithoutRecordingAnError) {
    const std::vector<Bytes> bad = {
        {0x12, 0x3F},        // sign nibble F
        {0x12, 0x30},        // sign nibble 0
        {0x1A, 0x3C},        // digit nibble above 9
        {0xA0, 0x0C},        // in the first position
        Bytes(17, 0x99),     // 33 significant digits: more than a decimal holds
    };
    raz_err();
    for (const Bytes& f : bad) {
        s_dcb out{};
        Bytes field = f;
        // Filled with 0x99 the field would end in sign nibble 9 and could be refused for that
        // alone. A valid C leaves the 33 digits, 17 in base 100, as the reason for the refusal.
        if (field.size() == 17) field[16] = 0x9C;
        EXPECT_EQ(lddcbibm(field.data(), static_cast<int>(field.size()), &out, 0), -1);
    }
    // The -1 is the reader's whole report: Errtvl, cleared before the loop, must still be 0, so
    // recording an error is left to the caller.
    EXPECT_EQ(Errtvl, 0);
}

TEST(IbmRead, EmptyFieldIsClearedZero) {
    // Holds a readable 5, so a reader that looked at the byte despite a count of zero or less
    // would return a length of 1 and be noticed.
    const unsigned char field[1] = {0x5C};
    for (int n : {0, -1, -16}) {
        s_dcb out;
        std::memset(&out, 0x55, sizeof out);
        EXPECT_EQ(lddcbibm(field, n, &out, 0), 0) << n << " bytes";
        EXPECT_EQ(out.exponent, 0) << n << " bytes";
        EXPECT_EQ(out.sign, 0) << n << " bytes";
        EXPECT_EQ(out.length, 0) << n << " bytes";
    }
}

// --- Writing ------------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    const char* value;
    int bytes;
    int scale;
    // Stays 0 when only digits below the scale are cut: 123.456 with scale 2 is stored as 123.45,
    // not rounded. IBMDCB_DIGITS_LOST means that a digit above the field's top position was
    // dropped. That can be a fraction digit too: one byte with scale 3 has room for thousandths
    // only, so the 5 of 0.5 is lost.
    int status;
    Bytes field;
};

class IbmWriteTest : public ::testing::TestWithParam<WriteCase> {};

// A field of n bytes takes 2n - 1 digits, filled from the right: -110.5 with scale 1 is 1105, of
// which two bytes keep 105 and the sign D.
TEST_P(IbmWriteTest, WritesDigitsFromTheRight) {
    const WriteCase& c = GetParam();
    s_dcb v = num(c.value);
    Bytes field(c.bytes + 1, 0xEE);  // one guard byte past the field
    EXPECT_EQ(stdcbibm(&v, field.data(), c.bytes, c.scale), c.status);
    EXPECT_EQ(Bytes(field.begin(), field.end() - 1), c.field);
    EXPECT_EQ(field.back(), 0xEE) << "wrote past the field";
}

INSTANTIATE_TEST_SUITE_P(
    Values, IbmWriteTest,
    ::testing::Values(
        WriteCase{"FractionDigitCut", "123.456", 3, 2, 0, {0x12, 0x34, 0x5C}},
        WriteCase{"MissingFractionZero", "1.5", 3, 2, 0, {0x00, 0x15, 0x0C}},
        WriteCase{"Negative", "-1.5", 3, 2, 0, {0x00, 0x15, 0x0D}},
        WriteCase{"Zero", "0", 2, 0, 0, {0x00, 0x0C}},
        WriteCase{"IntegerFits", "100", 2, 0, 0, {0x10, 0x0C}},
        WriteCase{"SmallFractionCutToZero", "0.001", 2, 2, 0, {0x00, 0x0C}},
        WriteCase{"HighExponentTrailingZeros", "120000", 4, 1, 0, {0x12, 0x00, 0x00, 0x0C}},
        WriteCase{"OneByteField", "7", 1, 0, 0, {0x7C}},
        // Integer digits that do not fit are left out but reported.
        WriteCase{"IntegerDigitsLost", "12345", 2, 0, IBMDCB_DIGITS_LOST, {0x34, 0x5C}},
        WriteCase{"LostAboveScale", "1000", 2, 0, IBMDCB_DIGITS_LOST, {0x00, 0x0C}},
        WriteCase{"LostWithFraction", "-110.5", 2, 1, IBMDCB_DIGITS_LOST, {0x10, 0x5D}},
        WriteCase{"FractionAboveTopPosition", "0.5", 1, 3, IBMDCB_DIGITS_LOST, {0x0C}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IbmWrite, RefusesBadDecimalsAndWritesNothing) {
    s_dcb bad = num("12.34");
    // A base-100 digit ends at 99, and a decimal has at most 16 of them, so 100 here and length 17
    // below each break one bound.
    bad.digits[1] = 100;
    s_dcb too_long = num("1");
    too_long.length = 17;
    for (const s_dcb& v : {bad, too_long}) {
        Bytes field(3, 0xEE);
        EXPECT_EQ(stdcbibm(&v, field.data(), 3, 2), -1);
        EXPECT_EQ(field, Bytes(3, 0xEE));
    }
}

TEST(IbmWrite, RoundTripsThroughTheField) {
    struct Case {
        const char* value;
        int bytes;
        int scale;
    };
    const std::vector<Case> cases = {
        {"123.45", 3, 2},  {"-123.45", 3, 2}, {"0.05", 2, 2},  {"-0.005", 2, 3},
        {"98765432.1", 6, 1}, {"1", 1, 0},    {"0", 4, 2},     {"-42", 8, 0},
        {"9999999999999999999999999999999", 16, 0},
        {"-1234567890123456789012345.678901", 16, 6},
    };
    for (const Case& c : cases) {
        s_dcb in = num(c.value);
        // Large enough for the widest cases: 25 digits before the point and 6 after it make 31,
        // which with the sign nibble fill 16 bytes.
        unsigned char field[16];
        ASSERT_EQ(stdcbibm(&in, field, c.bytes, c.scale), 0) << c.value;
        s_dcb out{};
        ASSERT_EQ(lddcbibm(field, c.bytes, &out, c.scale), 0) << c.value;
        EXPECT_EQ(dcbcmp(&in, &out), 0) << c.value << " came back as " << text_of(out);
    }
}

}  // namespace
