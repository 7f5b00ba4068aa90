/*
 * Checks the base-100 decimal routines from text parsing to in-place addition, with tables of
 * worked cases and seeded random runs. Operands mostly start as text that num turns into a value
 * through strdcb, so a fault in parsing can show up in tests of other routines. Results are
 * compared either field by field with expect_parts or as whole memory images, which works because
 * equal values have one normal form with zeroed unused digits. Failing calls leave their error in
 * shared state, so the fixture clears it before a test, and tests that provoke errors clear it
 * again before going on.
 */
#include "values/dcb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "support/tmpdir.h"

namespace {

// Expected form of a value: exponent, sign and base-100 digits.
struct Parts {
    // The value is the base-100 fraction 0.d1d2d3... times 100 to this power. 1234.5 has the
    // digits 12 34 50 and exponent 2; 0.001 has the digit 10 and exponent -1.
    int exponent;
    // 1 for positive values and for zero, 0 for negative ones. Zero has a single form: exponent 0,
    // sign 1 and no digits.
    int sign;
    // Most significant first, with no zero digit at either end: 100 is the single digit 1 at
    // exponent 2, not 1 followed by 0.
    std::vector<int> digits;
};

// Takes just the digits in use and widens them to int, so that they compare directly with the
// digits of Parts.
std::vector<int> digits_of(const s_dcb& v) { return {v.digits, v.digits + v.length}; }

// Uses non-fatal checks, so one run reports exponent, sign and digits together. Callers often fill
// the value with 0x5A first; the loop at the end then exposes digit bytes that the tested routine
// left unwritten.
void expect_parts(const s_dcb& v, const Parts& want) {
    EXPECT_EQ(v.exponent, want.exponent);
    EXPECT_EQ(v.sign, want.sign);
    EXPECT_EQ(digits_of(v), want.digits);
    // Unused digit bytes stay zero so that whole images compare and store alike.
    for (int i = v.length; i < DCB_DIGITS; ++i) EXPECT_EQ(v.digits[i], 0) << "digit " << i;
}

// Text that is not a number parses to zero with status 0, so a misspelt operand in a table is not
// caught here; it turns into 0. Of the inputs tested in this suite, strdcb refuses those whose
// exponent is too large.
s_dcb num(const char* text) {
    s_dcb v{};
    EXPECT_EQ(strdcb(&v, text), 0) << text;
    return v;
}

// The default width of 200 is the widest that dcbstr accepts, as FormatErrors shows with 201. The
// extra buffer byte is for the terminator, which the width does not count.
std::string text(const s_dcb& v, int n = 200) {
    char buffer[DCB_MAX_TEXT + 1];
    EXPECT_EQ(dcbstr(&v, buffer, n), 0);
    return buffer;
}

// The parentheses matter: with braces the vector would hold the two numbers count and digit
// instead of count copies of the digit.
std::vector<int> repeat(int digit, int count) { return std::vector<int>(count, digit); }

class DcbTest : public ::testing::Test {
protected:
    // Errors recorded by an earlier test would otherwise still be there when a test checks that
    // Errtvl is 0. The constants such as Onedcb are used after cstdcb has run; if it fails, the
    // fatal assertion keeps the test body from running.
    void SetUp() override {
        raz_err();
        ASSERT_EQ(cstdcb(), 0);
    }
    // The call under test runs while the arguments are evaluated, so its error is already recorded
    // on entry. A routine returns the negated code while Errtvl holds the positive one. Clearing
    // at the end lets several failing calls follow one another in a test, since Errtvl holds on to
    // the first error recorded.
    void expect_error(int status, int code, const char* detail) {
        EXPECT_EQ(status, -code);
        EXPECT_EQ(Errtvl, code);
        EXPECT_STREQ(Errmes, detail);
        raz_err();
    }
};

// ---- Parsing -------------------------------------------------------------------------------

struct ParseCase {
    const char* text;
    Parts want;
};

// Decimal digits are paired outward from the point: 1e5 is 10 00 00, which leaves the digit 10 at
// exponent 3, and 2.5 is 2 50 at exponent 1. Parsing stops at the first character that cannot
// continue the number and keeps what came before, so malformed text gives a shorter number or zero
// instead of an error.
TEST_F(DcbTest, ParsesTexts) {
    const std::vector<ParseCase> cases = {
        {"  -0012.3400", {1, 0, {12, 34}}},
        {"1e5", {3, 1, {10}}},
        {"12abc", {1, 1, {12}}},
        {"abc", {0, 1, {}}},
        {"+", {0, 1, {}}},
        {"", {0, 1, {}}},
        {".", {0, 1, {}}},
        {"-0", {0, 1, {}}},
        {"0.000", {0, 1, {}}},
        {"\b 7", {1, 1, {7}}},             // backspace is a blank
        {".5", {0, 1, {50}}},
        {"0.01", {0, 1, {1}}},             // odd decimal exponent: one-digit first pair
        {"0.001", {-1, 1, {10}}},
        {"1.2.3", {1, 1, {1, 20}}},        // a second point ends the number
        {"-1.5E+3", {2, 0, {15}}},
        {"25e-1", {1, 1, {2, 50}}},
        {"1e", {1, 1, {1}}},
        {"1e99999999999", {1, 1, {1}}},    // exponent beyond 32 bits counts as 0
        {"1e-2147483648", {0, 1, {}}},     // fits 32 bits: underflows to zero
        {"1e125", {63, 1, {10}}},
        {"1e-130", {-64, 1, {1}}},
        {"1e-131", {0, 1, {}}},            // below the range: zero, no error
        // 40 digits: only 32 kept, the dropped ones do not round.
        {"1111111111111111111111111111111199999999", {20, 1, repeat(11, 16)}},
        // Digits past 32 still move the point.
        {"1234567890123456789012345678901234567890.5", {20, 1,
             {12, 34, 56, 78, 90, 12, 34, 56, 78, 90, 12, 34, 56, 78, 90, 12}}},
        // 39 nines: the odd exponent gives a 17th pair 90, rounded half up through every digit.
        {"999999999999999999999999999999999999999", {20, 1, {10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        s_dcb v;
        // The pattern makes stale bytes visible: strdcb has to set the whole value, including the
        // digits it does not use.
        std::memset(&v, 0x5A, sizeof v);
        ASSERT_EQ(strdcb(&v, c.text), 0);
        expect_parts(v, c.want);
    }
    // Neither malformed text nor a value too small for the range records an error; both are
    // ordinary results.
    EXPECT_EQ(Errtvl, 0);
}

// 1e125 still fits as the digit 10 at exponent 63. 1e126 is the digit 1 at exponent 64, one past
// the top, and the sign makes no difference. The error names dcblod, the routine that normalises
// the digits and checks the range.
TEST_F(DcbTest, ParseOverflowIsError13) {
    s_dcb v{};
    expect_error(strdcb(&v, "1e126"), 13, "src/tvldcb:389.dcblod");
    expect_error(strdcb(&v, "-99999999999999999999999999999999e200"), 13, "src/tvldcb:389.dcblod");
}

// ---- Formatting ----------------------------------------------------------------------------

struct FormatCase {
    const char* value;
    // The longest text allowed, counting sign and point but not the terminator: -123 fits in 4.
    int n;
    const char* want;
};

// Fixed notation wins whenever it fits in the width. Otherwise the exponent form, with at least
// two exponent digits, gets as many mantissa digits as there is room for. 12345.6 needs 7
// characters, so at width 6 it becomes 1.2e04. Rounding can shorten the result: 9.5e9 at width 5
// has room for one mantissa digit, which rounds to 10 and gives 1e10.
TEST_F(DcbTest, FormatsFixedAndExponentNotation) {
    const std::vector<FormatCase> cases = {
        {"0.001", 10, "0.001"},
        {"1.5e40", 10, "1.5e40"},
        {"123", 5, "123"},       // fixed notation fits: never a rounded exponent form
        {"123", 3, "123"},
        {"-123", 4, "-123"},
        {"0", 1, "0"},
        {"0", 10, "0"},
        {"5", 1, "5"},
        {"-0.5", 4, "-0.5"},
        {"12.34", 5, "12.34"},
        {"100", 3, "100"},
        {"0.1", 3, "0.1"},
        {"1234.5", 5, "1e03"},   // fixed needs 6: the exponent form keeps one digit
        {"1234.5", 6, "1234.5"},
        {"12345.6", 6, "1.2e04"},
        {"12550.1", 6, "1.3e04"},  // rounded half up
        {"-12345.6", 7, "-1.2e04"},
        {"0.0012", 6, "0.0012"},
        {"0.0012", 7, "0.0012"},
        {"2", 1, "2"},
        {"1e-101", 10, "1e-101"},
        {"-1.25e-101", 12, "-1.25e-101"},
        {"1.5e-5", 7, "1.5e-05"},
        {"9.99e99", 6, "1e100"},  // rounding raises the exponent to three digits
        {"9.99e99", 5, "1e100"},
        {"9.5e9", 5, "1e10"},
        {"0.95", 4, "0.95"},
        {"0.96", 4, "0.96"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " n=" + std::to_string(c.n));
        EXPECT_EQ(text(num(c.value), c.n), c.want);
    }
}

// At width 200 even these extremes stay in fixed notation: 1e100 takes 101 characters and -1e-100
// takes 103. No digit may be lost, so the full 32 decimal digits are tried on both sides of the
// point.
TEST_F(DcbTest, FormatsWholeRangeExactlyInWideFields) {
    EXPECT_EQ(text(num("1e100")), "1" + std::string(100, '0'));
    EXPECT_EQ(text(num("-1e-100")), "-0." + std::string(99, '0') + "1");
    EXPECT_EQ(text(num("12345678901234567890123456789012")), "12345678901234567890123456789012");
    EXPECT_EQ(text(num("0.12345678901234567890123456789012")), "0.12345678901234567890123456789012");
    // Every constant round-trips through its text.
    for (const s_dcb* c : {&Onedcb, &Zerdcb, &Pfvdcb, &Maxdcb, &Mindcb, &Mxldcb}) {
        s_dcb back{};
        ASSERT_EQ(strdcb(&back, text(*c).c_str()), 0);
        // Comparing the whole image also covers the sign, the length and the unused digits, which
        // a comparison by value could miss.
        EXPECT_EQ(std::memcmp(&back, c, sizeof back), 0) << text(*c);
    }
}

// The string comparison stops at the first zero byte, so the loop is needed to show that the rest
// of the field was cleared as well and no x is left behind the text.
TEST_F(DcbTest, FormatZeroFillsTheField) {
    char buffer[21];
    std::memset(buffer, 'x', sizeof buffer);
    const s_dcb one = num("1");
    ASSERT_EQ(dcbstr(&one, buffer, 20), 0);
    EXPECT_STREQ(buffer, "1");
    for (int i = 1; i < 20; ++i) EXPECT_EQ(buffer[i], '\0') << i;
}

struct FormatErrorCase {
    const char* value;
    int n;
    // The error seen by the caller can differ from the one that caused it. When a width is too
    // small, dcbexp records 50 first, then dcbstr records and returns 13. A width above 200 is
    // refused with 50, and that code is returned unchanged.
    int code;         // returned
    int first_code;   // recorded first
    const char* first_error;
};

// A width fails when neither notation fits: 123 at width 2 needs 3 characters in fixed notation
// and 4 as 1e02. Width 0 has no room even for a single digit.
TEST_F(DcbTest, FormatErrors) {
    const std::vector<FormatErrorCase> cases = {
        {"123", 2, 13, 50, "src/tvldcb:619.dcbexp"},
        {"0.001", 4, 13, 50, "src/tvldcb:619.dcbexp"},  // fixed needs 5, exponent form 5
        {"0.95", 3, 13, 50, "src/tvldcb:619.dcbexp"},
        {"1", 0, 13, 50, "src/tvldcb:619.dcbexp"},
        {"1", 201, 50, 50, "src/tvldcb:1119.dcbcvt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " n=" + std::to_string(c.n));
        const s_dcb v = num(c.value);
        // One byte more than text uses, because the last case asks for a width of 201.
        char buffer[DCB_MAX_TEXT + 2];
        EXPECT_EQ(dcbstr(&v, buffer, c.n), -c.code);
        // Vstat1 follows the returned code, while Errtvl below keeps the first one: for 123 at
        // width 2 they are 13 and 50.
        EXPECT_EQ(Vstat1, c.code);
        // The first error recorded names the routine that found the problem.
        EXPECT_EQ(Errtvl, c.first_code);
        EXPECT_STREQ(Errmes, c.first_error);
        // Without this the next case would still see the first error of the current one.
        raz_err();
    }
}

// Errtvl and Errmes keep just the first error, so the log is where both can be seen: the cause
// from dcbexp and the consequence from dcbstr.
TEST_F(DcbTest, FormatFailureTracesBothErrors) {
    tvltest::TempRoot root;
    // The log is opened on !logs and read back from this directory under the temporary root, so it
    // is created before the log is opened.
    std::filesystem::create_directories(root.path() / "logs");
    ASSERT_EQ(tvl::log::open("dcbtrace", tvl::log::GENERAL, "test", 1, "!logs"), 1);
    const s_dcb v = num("123");
    char buffer[3];
    EXPECT_EQ(dcbstr(&v, buffer, 2), -13);
    // The log is closed before the file is read, so that nothing still buffered is missing from
    // the text.
    tvl::log::close();
    const std::string trace = tvltest::read_file(root.path() / "logs" / "dcbtrace.tra");
    const auto first = trace.find("src/tvldcb:619.dcbexp");
    const auto second = trace.find("src/tvldcb:552.dcbstr");
    // Both searches must succeed before the order is tested. npos is the largest size_t, so a
    // missing second message would still satisfy the less-than check below.
    ASSERT_NE(first, std::string::npos) << trace;
    ASSERT_NE(second, std::string::npos) << trace;
    EXPECT_LT(first, second);
}

// ---- Packed stored form --------------------------------------------------------------------

struct PackCase {
    const char* value;
    // The size of this list is also the stored length passed to stpdcb: one byte for sign and
    // exponent, the rest for one digit each.
    std::vector<unsigned char> bytes;
    const char* loaded;  // value read back
};

// Byte 0 is 0xC0 plus the exponent for a positive value, 0x3F minus the exponent for a negative
// one, and 0x80 for zero. Negative digits are complemented to 99 and the last non-zero one to 100:
// -12.34 stores 99 - 12 = 87 (0x57) and 100 - 34 = 66 (0x42). Larger negative magnitudes thus get
// smaller bytes, which lets the forms sort by plain byte comparison.
TEST_F(DcbTest, PacksAndLoads) {
    const std::vector<PackCase> cases = {
        {"1", {0xC1, 0x01, 0x00}, "1"},
        {"-1", {0x3E, 0x63, 0x00}, "-1"},
        {"0", {0x80, 0x00, 0x00, 0x00}, "0"},
        {"12.34", {0xC1, 0x0C, 0x22, 0x00, 0x00}, "12.34"},
        {"-12.34", {0x3E, 0x57, 0x42, 0x00, 0x00}, "-12.34"},
        {"-1.2", {0x3E, 0x62, 0x50, 0x00}, "-1.2"},      // trailing zero digit stays 0
        {"0.99999999999999999999999999999999", {0xC1, 0x01}, "1"},
        {"-0.99999999999999999999999999999999", {0x3E, 0x63}, "-1"},
        {"12.345", {0xC1, 0x0C, 0x23}, "12.35"},          // rounded half up on the dropped digit
        {"12.344", {0xC1, 0x0C, 0x22}, "12.34"},
        {"-12.345", {0x3E, 0x57, 0x41}, "-12.35"},
        {"0.5", {0xC1}, "0"},                             // one byte: the carry reaches byte 0
        {"0.4", {0xC0}, "0"},
        {"1e-130", {0x80, 0x01}, "1e-130"},               // smallest exponent
        {"-1e-130", {0x7F, 0x63}, "-1e-130"},
        {"5e125", {0xFF, 0x32, 0x00}, "5e125"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const s_dcb v = num(c.value);
        // The filler differs from the expected bytes, so a position that stpdcb does not write,
        // such as a trailing zero, fails the comparison.
        std::vector<unsigned char> bytes(c.bytes.size(), 0xEE);
        ASSERT_EQ(stpdcb(&v, bytes.data(), static_cast<int>(bytes.size())), 0);
        EXPECT_EQ(bytes, c.bytes);
        s_dcb back;
        std::memset(&back, 0x5A, sizeof back);
        ASSERT_EQ(ldsdcb(bytes.data(), static_cast<int>(bytes.size()), &back), 0);
        const s_dcb want = num(c.loaded);
        // The value read back is compared with c.loaded and not with the original, because a short
        // form has already been rounded: 12.345 in three bytes comes back as 12.35.
        EXPECT_EQ(std::memcmp(&back, &want, sizeof back), 0) << text(back);
    }
}

TEST_F(DcbTest, PackCarryAtTopExponentKeepsLargestMantissa) {
    // Rounding up would need exponent 64: the stored form keeps 99s instead of wrapping.
    const s_dcb v = num("9.9999e125");
    // One exponent byte and two digits. 9.9999e125 has the digits 99 99 90 at exponent 63, so the
    // dropped 90 would carry through both 99s and raise byte 0 from 0xFF, which has no successor
    // in a byte.
    unsigned char bytes[3];
    ASSERT_EQ(stpdcb(&v, bytes, 3), 0);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 99);
    EXPECT_EQ(bytes[2], 99);
    const s_dcb n = num("-9.9999e125");
    ASSERT_EQ(stpdcb(&n, bytes, 3), 0);
    // The negative mirror of the same limit: 0x3F - 63 = 0, then 99 - 99 = 0, and 100 - 99 = 1 for
    // the last digit.
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 1);
}

// Random normal values over the whole exponent range, zero and both signs included.
std::vector<s_dcb> random_values(unsigned seed, int count, int max_digits) {
    // The sequence depends on the seed alone, so a failing run can be repeated with the same
    // standard library.
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> digit(0, 99), len(1, max_digits), exp(-64, 63), coin(0, 9);
    std::vector<s_dcb> values;
    for (int i = 0; i < count; ++i) {
        // Holds a full mantissa; max_digits must not exceed 16.
        uint8_t d[16];
        const int n = len(gen);
        for (int j = 0; j < n; ++j) d[j] = static_cast<uint8_t>(digit(gen));
        // A leading zero would make dcblod lower the exponent, and at -64 it would turn the value
        // into zero. At least 1 here keeps the drawn exponent; zero digits at the end may still
        // occur and are stripped.
        d[0] = static_cast<uint8_t>(std::max<int>(d[0], 1));
        s_dcb v{};
        // Small exponent spreads make equal exponents with differing digits common.
        const int e = coin(gen) < 5 ? exp(gen) : coin(gen) - 5;
        // About one value in ten is given no digits and becomes zero, whatever sign and exponent
        // were drawn with it.
        EXPECT_EQ(dcblod(&v, coin(gen) < 5, e, d, coin(gen) == 0 ? 0 : n), 0);
        values.push_back(v);
    }
    return values;
}

// The packed bytes are meant to be ordered without unpacking, so the sign of memcmp is held
// against dcbcmp for all ordered pairs of 400 values, each value with itself included.
TEST_F(DcbTest, PackedFormsSortInNumericOrder) {
    const auto values = random_values(7, 400, 16);
    // The lengths leave room for 2, 8, 16 and 19 digits: two that round, the shortest that holds a
    // full mantissa, and one with spare bytes.
    for (int length : {3, 9, 17, 20}) {
        SCOPED_TRACE(length);
        std::vector<std::vector<unsigned char>> packed;
        for (const auto& v : values) {
            std::vector<unsigned char> b(static_cast<size_t>(length));
            ASSERT_EQ(stpdcb(&v, b.data(), length), 0);
            packed.push_back(b);
        }
        for (size_t i = 0; i < values.size(); ++i) {
            for (size_t j = 0; j < values.size(); ++j) {
                // Just the signs of dcbcmp and memcmp carry meaning; the size of either result is
                // not compared.
                const int numeric = dcbcmp(&values[i], &values[j]);
                const int bytes = std::memcmp(packed[i].data(), packed[j].data(), static_cast<size_t>(length));
                if (length >= 17) {
                    // All 16 digits fit: the order is exact and the form loads back unchanged.
                    ASSERT_EQ((numeric > 0) - (numeric < 0), (bytes > 0) - (bytes < 0))
                        << text(values[i]) << " vs " << text(values[j]);
                } else if (numeric < 0) {
                    // Rounding can make different values share one form: 12.34 and 12.344 both
                    // become C1 0C 22 in three bytes. Equal bytes are therefore accepted for a
                    // smaller value, but a reversed order is not.
                    ASSERT_LE(bytes, 0) << text(values[i]) << " vs " << text(values[j]);
                }
            }
            // Placed after the inner loop, so that a form is loaded back once per value and not
            // once per pair.
            if (length >= 17) {
                s_dcb back{};
                ASSERT_EQ(ldsdcb(packed[i].data(), length, &back), 0);
                ASSERT_EQ(std::memcmp(&back, &values[i], sizeof back), 0) << text(values[i]);
            }
        }
    }
}

// Degenerate forms must load as the normal zero. A lone exponent byte has no digits, and a
// negative exponent byte followed by zero bytes is read as zero instead of being complemented to
// digits of 99 and 100.
TEST_F(DcbTest, LoadsShortAndDegenerateForms) {
    const unsigned char one_byte[] = {0xC1};
    const unsigned char all_zero_negative[] = {0x3E, 0x00, 0x00};
    // Starts from 7, so that a load which leaves its output alone is not mistaken for one that
    // yields zero.
    s_dcb v = num("7");
    ASSERT_EQ(ldsdcb(one_byte, 1, &v), 0);
    expect_parts(v, {0, 1, {}});
    v = num("7");
    ASSERT_EQ(ldsdcb(all_zero_negative, 3, &v), 0);
    expect_parts(v, {0, 1, {}});
    // A long form rounds on the 17th digit like any other load.
    std::vector<unsigned char> long_form(30, 0);
    // Exponent 1 with seventeen digits of 99 is just below 100. The 17th digit rounds the other
    // sixteen up, the carry runs through all of them, and the result is the digit 1 at exponent 2,
    // which is 100.
    long_form[0] = 0xC1;
    for (int i = 1; i <= 17; ++i) long_form[static_cast<size_t>(i)] = 99;
    ASSERT_EQ(ldsdcb(long_form.data(), 30, &v), 0);
    expect_parts(v, {2, 1, {1}});
}

// ---- Arithmetic ----------------------------------------------------------------------------

enum class Op { Add, Sub, Mul, Div };

struct ArithCase {
    Op op;
    const char* a;
    const char* b;
    Parts want;
};

// Addition and subtraction share dcb_as and differ in its last argument, 0 to add and 1 to
// subtract.
int apply(Op op, s_dcb* r, const s_dcb* a, const s_dcb* b) {
    switch (op) {
        case Op::Add: return dcb_as(r, a, b, 0);
        case Op::Sub: return dcb_as(r, a, b, 1);
        case Op::Mul: return dcbmul(r, a, b);
        case Op::Div: return dcbdiv(r, a, b);
    }
    // Reached just for a value outside the enumeration; being non-zero, it fails the callers'
    // status checks.
    return -1;
}

// Results hold 16 base-100 digits, and the 17th decides the rounding. Taking 0.5 from thirty-two
// ones leaves a last digit of 10 followed by 50, which rounds up to 11 and gives the operand back.
// Squaring thirty-two nines gives 99...98 followed by zeros and a final 1, so the last kept digit
// is 98.
TEST_F(DcbTest, Arithmetic) {
    const std::vector<ArithCase> cases = {
        {Op::Add, "99", "1", {2, 1, {1}}},
        {Op::Add, "-5", "3", {1, 0, {2}}},
        {Op::Add, "-5", "-3", {1, 0, {8}}},
        {Op::Add, "0", "-3", {1, 0, {3}}},
        {Op::Add, "-3", "0", {1, 0, {3}}},
        {Op::Add, "0.5", "0.5", {1, 1, {1}}},
        {Op::Sub, "3", "5", {1, 0, {2}}},
        {Op::Sub, "5", "5", {0, 1, {}}},
        {Op::Sub, "-5", "-5", {0, 1, {}}},
        {Op::Sub, "0", "5", {1, 0, {5}}},
        {Op::Sub, "0", "0", {0, 1, {}}},
        {Op::Sub, "100", "0.01", {1, 1, {99, 99}}},
        {Op::Sub, "1.01", "1", {0, 1, {1}}},
        // Sixteen digits plus a carry: rounded half up on the 17th.
        {Op::Add, "99999999999999999999999999999999", "1", {17, 1, {1}}},
        {Op::Add, "11111111111111111111111111111111", "0.49", {16, 1, repeat(11, 16)}},
        {Op::Add, "11111111111111111111111111111111", "0.5", {16, 1,
             {11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 12}}},
        {Op::Sub, "11111111111111111111111111111111", "0.5", {16, 1,
             {11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11}}},
        // A tiny operand outside the working positions leaves the other unchanged.
        {Op::Add, "1", "1e-40", {1, 1, {1}}},
        {Op::Sub, "1", "1e-40", {1, 1, {1}}},
        {Op::Sub, "1e-40", "1", {1, 0, {1}}},
        {Op::Mul, "1.5", "-2", {1, 0, {3}}},
        {Op::Mul, "-1.5", "-2", {1, 1, {3}}},
        {Op::Mul, "0", "-2", {0, 1, {}}},
        {Op::Mul, "1e-66", "1e-66", {0, 1, {}}},    // exponent -65: zero
        {Op::Mul, "1e-62", "1e-64", {-62, 1, {1}}},
        {Op::Mul, "1e-64", "1e-66", {-64, 1, {1}}},
        {Op::Mul, "99999999999999999999999999999999", "99999999999999999999999999999999",
             {32, 1, {99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 98}}},
        {Op::Mul, "12345678901234567890123456789012", "3",
             {16, 1, {37, 3, 70, 36, 70, 37, 3, 70, 36, 70, 37, 3, 70, 36, 70, 36}}},
        {Op::Div, "1", "3", {0, 1, repeat(33, 16)}},
        {Op::Div, "-1", "3", {0, 0, repeat(33, 16)}},
        {Op::Div, "-1", "-3", {0, 1, repeat(33, 16)}},
        {Op::Div, "2", "3", {0, 1, {66, 66, 66, 66, 66, 66, 66, 66, 66, 66, 66, 66, 66, 66, 66, 67}}},
        {Op::Div, "1", "7", {0, 1, {14, 28, 57, 14, 28, 57, 14, 28, 57, 14, 28, 57, 14, 28, 57, 14}}},
        {Op::Div, "22", "7", {1, 1, {3, 14, 28, 57, 14, 28, 57, 14, 28, 57, 14, 28, 57, 14, 28, 57}}},
        {Op::Div, "1", "98", {0, 1, {1, 2, 4, 8, 16, 32, 65, 30, 61, 22, 44, 89, 79, 59, 18, 37}}},
        // The two-digit estimate is one too high here: the correction step is needed.
        {Op::Div, "1.99", "1.9999", {0, 1, {99, 50, 49, 75, 24, 87, 62, 43, 81, 21, 90, 60, 95, 30, 47, 65}}},
        {Op::Div, "5", "99.99999999999999999999999999999", {0, 1, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}},
        {Op::Div, "99999999999999999999999999999999", "99999999999999999999999999999998", {1, 1, {1}}},
        {Op::Div, "123456789", "0.0003", {6, 1, {41, 15, 22, 63}}},
        {Op::Div, "10", "4", {1, 1, {2, 50}}},
        {Op::Div, "0", "4", {0, 1, {}}},
        {Op::Div, "1e-100", "1e100", {0, 1, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " op" + std::to_string(static_cast<int>(c.op)) + " " + c.b);
        const s_dcb a = num(c.a);
        const s_dcb b = num(c.b);
        s_dcb r;
        std::memset(&r, 0x5A, sizeof r);
        ASSERT_EQ(apply(c.op, &r, &a, &b), 0);
        expect_parts(r, c.want);
    }
    // Products and quotients too small for the range became zero above, and that must not count as
    // an error.
    EXPECT_EQ(Errtvl, 0);
}

struct ArithErrorCase {
    Op op;
    const char* a;
    const char* b;
    int code;
    const char* detail;
};

// Two times 9e125 is the digit 90 doubled to 180 at exponent 63; the carry needs exponent 64,
// which does not exist. The overflow cases of all four operations report dcblod, so the range
// check is common to them. A zero divisor is detected first, which is why 0 / 0 gives 53 and not
// 0.
TEST_F(DcbTest, ArithmeticErrors) {
    const std::vector<ArithErrorCase> cases = {
        {Op::Div, "1", "0", 53, "src/tvldcb:1043.dcbdiv"},
        {Op::Div, "0", "0", 53, "src/tvldcb:1043.dcbdiv"},
        {Op::Add, "9e125", "9e125", 13, "src/tvldcb:389.dcblod"},      // carry out of exponent 63
        {Op::Sub, "-9e125", "9e125", 13, "src/tvldcb:389.dcblod"},
        {Op::Mul, "1e100", "1e100", 13, "src/tvldcb:389.dcblod"},
        {Op::Div, "1e100", "1e-100", 13, "src/tvldcb:389.dcblod"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " op" + std::to_string(static_cast<int>(c.op)) + " " + c.b);
        const s_dcb a = num(c.a);
        const s_dcb b = num(c.b);
        s_dcb r{};
        expect_error(apply(c.op, &r, &a, &b), c.code, c.detail);
    }
}

// Exact decimal text of v / 10^scale.
std::string scaled_text(__int128 v, int scale) {
    const bool negative = v < 0;
    // Works on the unsigned magnitude and peels off decimal digits by hand, because std::to_string
    // has no overload for 128-bit integers.
    unsigned __int128 m = negative ? static_cast<unsigned __int128>(-v) : static_cast<unsigned __int128>(v);
    std::string digits;
    // The body runs at least once, so zero gives the digit 0 and not an empty mantissa.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    // The scale goes into the exponent instead of placing a point: -123 with scale 2 becomes
    // -123e-2, which strdcb reads as -1.23.
    return std::string(negative ? "-" : "") + digits + "e-" + std::to_string(scale);
}

// Integers serve as an independent reference. Mantissas stay below 10^9 and scales at or below 12,
// so aligned sums stay below 2 x 10^21 and products below 10^18. These fit in 32 decimal digits
// even with an odd exponent, so no rounding occurs and the images must match exactly.
TEST_F(DcbTest, ExactResultsMatchIntegerArithmetic) {
    std::mt19937_64 gen(42);
    std::uniform_int_distribution<long long> mantissa(-999999999LL, 999999999LL);
    std::uniform_int_distribution<int> scale(0, 12);
    for (int i = 0; i < 2000; ++i) {
        const long long x = mantissa(gen), y = mantissa(gen);
        const int i_scale = scale(gen), j_scale = scale(gen);
        const s_dcb a = num(scaled_text(x, i_scale).c_str());
        const s_dcb b = num(scaled_text(y, j_scale).c_str());
        // Both operands are brought to the larger scale before they are added: 1.5 and 0.25 become
        // 150 and 25 at scale 2. The scaled values can reach 10^21, beyond 64 bits, hence the
        // 128-bit type.
        const int m = std::max(i_scale, j_scale);
        __int128 xs = x, ys = y;
        for (int k = i_scale; k < m; ++k) xs *= 10;
        for (int k = j_scale; k < m; ++k) ys *= 10;
        struct {
            Op op;
            std::string want;
        } checks[] = {
            {Op::Add, scaled_text(xs + ys, m)},
            {Op::Sub, scaled_text(xs - ys, m)},
            {Op::Mul, scaled_text(static_cast<__int128>(x) * y, i_scale + j_scale)},
        };
        for (const auto& c : checks) {
            s_dcb r{};
            ASSERT_EQ(apply(c.op, &r, &a, &b), 0);
            const s_dcb want = num(c.want.c_str());
            ASSERT_EQ(std::memcmp(&r, &want, sizeof r), 0)
                << text(a) << " op" << static_cast<int>(c.op) << " " << text(b) << " = " << text(r)
                << ", want " << c.want;
        }
        // A random divisor can be zero, which dcbdiv refuses with an error; the other three
        // operations have been checked by then.
        if (y != 0) {
            // The quotient times the divisor gives the dividend back to within rounding.
            s_dcb q{}, back{}, diff{};
            ASSERT_EQ(dcbdiv(&q, &a, &b), 0);
            ASSERT_EQ(dcbmul(&back, &q, &b), 0);
            ASSERT_EQ(dcb_as(&diff, &back, &a, 1), 0);
            // An exact match leaves zero, whose exponent of 0 says nothing about size, so the
            // bound applies to non-zero differences.
            if (diff.length != 0) {
                const int a_top = 2 * a.exponent;
                const int diff_top = 2 * diff.exponent;
                // A base-100 exponent counts two decimal places, so 30 decimal places mean that
                // the difference starts at least 15 of the 16 digits below the dividend.
                ASSERT_LE(diff_top, a_top - 30) << text(a) << " / " << text(b) << " = " << text(q);
            }
        }
    }
}

// The result may be the same object as the first operand, the second or both, so the routines must
// not overwrite an operand before they have finished reading it. The steps build on one another:
// 10 / 4 = 2.5, 2.5 x 4 = 10, 2.5 + 2.5 = 5, then 5 - 5 = 0.
TEST_F(DcbTest, ResultMayAliasOperands) {
    s_dcb a = num("10");
    s_dcb b = num("4");
    ASSERT_EQ(dcbdiv(&a, &a, &b), 0);
    expect_parts(a, {1, 1, {2, 50}});
    ASSERT_EQ(dcbmul(&b, &a, &b), 0);
    expect_parts(b, {1, 1, {10}});
    ASSERT_EQ(dcb_as(&a, &a, &a, 0), 0);
    expect_parts(a, {1, 1, {5}});
    ASSERT_EQ(dcb_as(&a, &a, &a, 1), 0);
    expect_parts(a, {0, 1, {}});
    s_dcb c = num("3");
    ASSERT_EQ(dcbdiv(&c, &Onedcb, &c), 0);
    expect_parts(c, {0, 1, repeat(33, 16)});
}

// ---- Comparison and small operations -------------------------------------------------------

struct CmpCase {
    const char* a;
    const char* b;
    int want;  // -1, 0, 1
};

// For equal signs the exponent outranks the digits: 100 is the digit 1 at exponent 2 and beats 99,
// the digit 99 at exponent 1. At equal exponents the digits decide, with a missing one counting as
// zero, and for two negative values the outcome is reversed.
TEST_F(DcbTest, Compares) {
    const std::vector<CmpCase> cases = {
        {"0", "0", 0},      {"0", "1", -1},      {"0", "-1", 1},     {"1", "0", 1},
        {"-1", "0", -1},    {"1", "-1", 1},      {"-1", "1", -1},    {"1", "1", 0},
        {"100", "99", 1},   {"-100", "-99", -1}, {"0.5", "0.05", 1}, {"12.34", "12.3", 1},
        {"12.3", "12.34", -1}, {"-12.3", "-12.34", 1}, {"12.34", "12.35", -1},
        {"1e-128", "0", 1}, {"0", "1e-128", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const s_dcb a = num(c.a), b = num(c.b);
        const int r = dcbcmp(&a, &b);
        // Callers may rely on the sign of dcbcmp but not on its size, so the result is reduced to
        // -1, 0 or 1 first.
        EXPECT_EQ((r > 0) - (r < 0), c.want);
    }
}

struct SmallOpCase {
    const char* value;
    // The return value of dcbfix: 1 when a fraction was cut off, 0 when the value was already
    // whole.
    int fix_result;
    const char* fixed;
    // The result of dcbsgn, which is -1, 0 or 1 and thus differs from the stored sign of 0 or 1.
    int sign;
    const char* negated;
};

TEST_F(DcbTest, TruncatesSignsAndNegates) {
    const std::vector<SmallOpCase> cases = {
        {"12.34", 1, "12", 1, "-12.34"},
        {"-12.34", 1, "-12", -1, "12.34"},
        {"100.5", 1, "100", 1, "-100.5"},   // trailing zero digit removed after the cut
        {"1234", 0, "1234", 1, "-1234"},
        {"1e10", 0, "1e10", 1, "-1e10"},
        {"0.75", 1, "0", 1, "-0.75"},
        {"-0.75", 1, "0", -1, "0.75"},
        {"0", 0, "0", 0, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        s_dcb v = num(c.value);
        EXPECT_EQ(dcbsgn(&v), c.sign);
        // dcbumn and dcbfix both change their argument in place, so the negation works on a copy
        // and v is still whole for the truncation below.
        s_dcb neg = v;
        EXPECT_EQ(dcbumn(&neg), 0);
        s_dcb want = num(c.negated);
        EXPECT_EQ(std::memcmp(&neg, &want, sizeof neg), 0) << text(neg);
        EXPECT_EQ(dcbfix(&v), c.fix_result);
        want = num(c.fixed);
        // The cut goes towards zero, and the cut digits must be zeroed too. -0.75 has to end as
        // the normal zero with sign 1, not as a negative value without digits.
        EXPECT_EQ(std::memcmp(&v, &want, sizeof v), 0) << text(v);
    }
}

// Leading zeros are removed before the range is checked: exponent 64 with the digits 0 5 becomes
// exponent 63 and is valid, while -64 with the same digits falls to -65 and becomes zero. Rounding
// looks at the 17th digit alone, so 49 followed by 99 does not round up.
TEST_F(DcbTest, NormalisesRawDigits) {
    struct Case {
        int sign;
        int exponent;
        std::vector<uint8_t> digits;
        Parts want;
    };
    const std::vector<Case> cases = {
        {1, 3, {0, 0, 12, 0, 0}, {1, 1, {12}}},
        {0, 0, {0, 0, 0}, {0, 1, {}}},
        {0, 2, {}, {0, 1, {}}},
        {1, 1, {99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 50}, {2, 1, {1}}},
        {1, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 49, 99}, {1, 1, {1}}},
        {0, -63, {0, 5}, {-64, 0, {5}}},
        {0, -64, {0, 5}, {0, 1, {}}},
        {1, 63, {5}, {63, 1, {5}}},
        {1, 64, {0, 5}, {63, 1, {5}}},
    };
    for (const auto& c : cases) {
        s_dcb v;
        std::memset(&v, 0x5A, sizeof v);
        // The empty case passes a count of 0, and data() may then be null, so dcblod must not read
        // a digit there.
        ASSERT_EQ(dcblod(&v, c.sign, c.exponent, c.digits.data(), static_cast<int>(c.digits.size())), 0);
        expect_parts(v, c.want);
    }
    s_dcb v{};
    const uint8_t five[] = {5};
    // The same exponent of 64 with no leading zero to remove is a real overflow.
    expect_error(dcblod(&v, 1, 64, five, 1), 13, "src/tvldcb:389.dcblod");
}

// ---- Integer and double conversions --------------------------------------------------------

struct LongCase {
    const char* value;
    int status;
    // Compared just when the conversion succeeds; on failure the output must keep its old content.
    int32_t want;
    int in_range;  // isldcb(v, 0)
    int whole;     // isldcb(v, 1)
};

// The fraction is cut towards zero, so -0.7 gives 0, but the range is tested on the value before
// the cut: 2147483647.5 is refused although its whole part would fit. The limits are symmetrical,
// so -2147483648 is refused too, even though int32_t can hold it.
TEST_F(DcbTest, ConvertsToInteger) {
    const std::vector<LongCase> cases = {
        {"2147483646.9", 0, 2147483646, 1, 0},
        {"2147483647", 0, 2147483647, 1, 1},
        {"-2147483647", 0, -2147483647, 1, 1},
        {"-0.7", 0, 0, 1, 0},
        {"0", 0, 0, 1, 1},
        {"12", 0, 12, 1, 1},
        {"1200", 0, 1200, 1, 1},
        {"-99.5", 0, -99, 1, 0},
        {"1e9", 0, 1000000000, 1, 1},
        {"2147483647.5", -50, 0, 0, 0},
        {"-2147483648", -50, 0, 0, 0},
        {"9999999999", -50, 0, 0, 0},
        {"1e10", -50, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const s_dcb v = num(c.value);
        // A marker that is no expected result, which shows below that a refused conversion writes
        // nothing.
        int32_t out = 12345;
        const int status = dcblng(&v, &out);
        EXPECT_EQ(status, c.status);
        if (status == 0) {
            EXPECT_EQ(out, c.want);
        } else {
            EXPECT_EQ(out, 12345);
            EXPECT_EQ(Errtvl, 50);
            EXPECT_STREQ(Errmes, "dcblng");
            raz_err();
        }
        EXPECT_EQ(isldcb(&v, 0), c.in_range);
        EXPECT_EQ(isldcb(&v, 1), c.whole);
    }
    EXPECT_EQ(Errtvl, 0);  // isldcb records nothing
}

// This direction takes the full int32_t range, including the minimum that dcblng refuses to give
// back. Its magnitude does not fit in int32_t, so negating it in that type would overflow.
TEST_F(DcbTest, ConvertsFromInteger) {
    const std::vector<std::pair<int32_t, Parts>> cases = {
        {0, {0, 1, {}}},
        {1, {1, 1, {1}}},
        {-100, {2, 0, {1}}},
        {2147483647, {5, 1, {21, 47, 48, 36, 47}}},
        {std::numeric_limits<int32_t>::min(), {5, 0, {21, 47, 48, 36, 48}}},
    };
    for (const auto& [value, want] : cases) {
        SCOPED_TRACE(value);
        s_dcb v;
        std::memset(&v, 0x5A, sizeof v);
        ASSERT_EQ(lngdcb(&v, value), 0);
        expect_parts(v, want);
    }
}

// A double is taken to ten significant decimal digits: 123456789012 becomes 1234567890 followed by
// two zeros, and 123456789062 rounds up to 1234567891 followed by two zeros. Negative zero gives
// the normal zero with sign 1, and tiny values give zero without an error.
TEST_F(DcbTest, ConvertsDoubles) {
    const std::vector<std::pair<double, Parts>> cases = {
        {0.1, {0, 1, {10}}},
        {-0.1, {0, 0, {10}}},
        {0.0, {0, 1, {}}},
        {-0.0, {0, 1, {}}},
        {1.0 / 3.0, {0, 1, {33, 33, 33, 33, 33}}},
        {123456789012.0, {6, 1, {12, 34, 56, 78, 90}}},  // ten significant digits
        {123456789062.0, {6, 1, {12, 34, 56, 78, 91}}},
        {9.99999999e79, {40, 1, {99, 99, 99, 99, 90}}},
        {1e-300, {0, 1, {}}},
        {5e-324, {0, 1, {}}},
    };
    for (const auto& [value, want] : cases) {
        SCOPED_TRACE(value);
        s_dcb v;
        std::memset(&v, 0x5A, sizeof v);
        ASSERT_EQ(dbldcb(&v, value), 0);
        expect_parts(v, want);
    }
    s_dcb v{};
    expect_error(dbldcb(&v, 1e300), 13, "src/tvldcb:389.dcblod");
    // Infinity counts as a value out of range, with the same error as 1e300, while NaN on the next
    // line has an error of its own.
    expect_error(dbldcb(&v, std::numeric_limits<double>::infinity()), 13, "src/tvldcb:389.dcblod");
    expect_error(dbldcb(&v, std::numeric_limits<double>::quiet_NaN()), 50, "dbldcb");

    const std::vector<std::pair<const char*, double>> back = {
        {"12.5", 12.5}, {"-0.001", -0.001}, {"0", 0.0}, {"1e125", 1e125}, {"1e-128", 1e-128},
        {"0.1", 0.1}, {"12345678901234567890123456789012", 1.2345678901234568e31},
    };
    for (const auto& [value, want] : back) {
        SCOPED_TRACE(value);
        const s_dcb d = num(value);
        // Starts at -1, so that the case expecting 0.0 proves that dcbdbl wrote its output.
        double out = -1;
        ASSERT_EQ(dcbdbl(&out, &d), 0);
        EXPECT_DOUBLE_EQ(out, want);
    }
}

// SetUp has already called cstdcb, so the constants can be read directly. Maxdcb and Mindcb are
// opposite bounds of equal magnitude, 9.99999999e79, well inside the range the type can hold, and
// Mxldcb is 2147483647, the largest integer that dcblng accepts.
TEST_F(DcbTest, BuildsConstants) {
    expect_parts(Onedcb, {1, 1, {1}});
    expect_parts(Zerdcb, {0, 1, {}});
    expect_parts(Pfvdcb, {0, 1, {50}});
    expect_parts(Maxdcb, {40, 1, {99, 99, 99, 99, 90}});
    expect_parts(Mindcb, {40, 0, {99, 99, 99, 99, 90}});
    expect_parts(Mxldcb, {5, 1, {21, 47, 48, 36, 47}});
    // The limits are the very values of the doubles they stand for, byte for byte.
    const std::pair<const s_dcb*, double> limits[] = {{&Maxdcb, 9.99999999e79},
                                                       {&Mindcb, -9.99999999e79}};
    for (const auto& [limit, value] : limits) {
        s_dcb from_double;
        ASSERT_EQ(dbldcb(&from_double, value), 0);
        EXPECT_EQ(std::memcmp(limit, &from_double, sizeof from_double), 0) << value;
    }
}

// ---- Adding into the stored form -----------------------------------------------------------

// The general road the in-place addition stands for: load the stored form, add, store it back.
// The status of that road; the bytes are those it leaves.
int add_through_values(std::vector<unsigned char>* bytes, const s_dcb& addend, int subtract) {
    // A negative status skips the remaining steps, so the bytes stay as they were if the load or
    // the sum fails. The store rounds to the digits that fit in the given length.
    s_dcb value{};
    int rc = ldsdcb(bytes->data(), static_cast<int>(bytes->size()), &value);
    if (rc >= 0) rc = dcb_as(&value, &value, &addend, subtract);
    if (rc >= 0) rc = stpdcb(&value, bytes->data(), static_cast<int>(bytes->size()));
    // A failure on this road is an accepted outcome in some cases and must not leave its error
    // behind for later checks.
    raz_err();
    return rc;
}

// Rounds the value to length - 1 digits if it has more, so what the bytes hold can already differ
// from the text.
std::vector<unsigned char> stored(const char* value, int length) {
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    const s_dcb v = num(value);
    EXPECT_EQ(stpdcb(&v, bytes.data(), length), 0) << value;
    return bytes;
}

// The addend of an in-place addition: n, or the Decimal addend as m x 100^scale.
bool addend_parts(const s_dcb& addend, bool integer, int32_t n, int subtract, int64_t* m,
                  int* scale) {
    *m = n;
    *scale = 0;
    // A Decimal that dcb_plain cannot express as an integer times a power of 100 has no in-place
    // road at all.
    if (!integer && !dcb_plain(addend, m, scale)) return false;
    // Subtraction becomes addition of the opposite. Doing this in 64 bits matters for an addend of
    // -2147483648, whose opposite does not fit in int32_t.
    if (subtract != 0) *m = -*m;
    return true;
}

// Adds in place, into the stored form and into the image of the value it holds; where the
// in-place road takes the sum, the result must be exactly that of the general road (which must
// succeed); where it declines, nothing may be written. True when the stored form took it.
bool expect_like_general_road(const std::vector<unsigned char>& before, const s_dcb& addend,
                              int subtract, bool integer, int32_t n) {
    int64_t m = 0;
    int scale = 0;
    const bool plain = addend_parts(addend, integer, n, subtract, &m, &scale);
    // Both roads start from their own copy of the same bytes, and before itself stays unchanged as
    // the reference for a declined sum.
    std::vector<unsigned char> general = before;
    const int general_rc = add_through_values(&general, addend, subtract);
    std::vector<unsigned char> in_place = before;
    const bool taken =
        plain && dcb_add_stored(in_place.data(), static_cast<int>(in_place.size()), m, scale);
    if (taken) {
        EXPECT_EQ(general_rc, 0);
        EXPECT_EQ(in_place, general);
    } else {
        EXPECT_EQ(in_place, before);
    }
    s_dcb image{};
    // Bytes that cannot be loaded hold no value to add to, so the second comparison is skipped.
    if (ldsdcb(before.data(), static_cast<int>(before.size()), &image) < 0) return taken;
    s_dcb image_general = image;
    const int image_rc = dcb_as(&image_general, &image_general, &addend, subtract);
    raz_err();
    s_dcb image_in_place = image;
    // The image has room for 16 digits whatever the stored length, so it may take a sum that the
    // stored form declined: 9999 + 2 does not fit in two digits but does fit here. The two
    // outcomes are therefore judged separately.
    if (plain && dcb_add_exact(&image_in_place, m, scale)) {
        EXPECT_EQ(image_rc, 0);
        EXPECT_EQ(std::memcmp(&image_in_place, &image_general, sizeof image), 0)
            << text(image_in_place) << ", want " << text(image_general);
    } else {
        EXPECT_EQ(std::memcmp(&image_in_place, &image, sizeof image), 0);
    }
    // Reports the stored form alone; whether the image took the sum does not affect the result.
    return taken;
}

struct StoredSumCase {
    const char* name;
    const char* value;  // the Decimal before, stored in `length` bytes
    int length;
    const char* addend;  // a Decimal, or an Integer when `integer`
    bool integer;
    int subtract;
    // Pins down which road is used, because a needless refusal would still give the right sum
    // through the general road.
    bool in_place;     // the sum is exact in the stored digits
    const char* want;  // what the general road leaves
};

// What counts is the number of digits the sum needs once normalised. In three bytes 9999 + 1 =
// 10000 is taken, because it is the single digit 1 at exponent 3. 9999 + 2 = 10001 needs the three
// digits 1 00 01, so it is declined and the general road rounds it to 10000.
TEST_F(DcbTest, AddsIntoStoredDigitsAsTheGeneralRoadWould) {
    const std::vector<StoredSumCase> cases = {
        {"small", "0", 18, "7", true, 0, true, "7"},
        {"small_twice", "7", 18, "93", true, 0, true, "100"},
        {"subtracted", "100", 18, "1", true, 1, true, "99"},
        {"to_zero", "55", 18, "55", true, 1, true, "0"},
        {"negative_from_zero", "0", 18, "-12", true, 0, true, "-12"},
        {"negative_plus_positive", "-12", 18, "5", true, 0, true, "-7"},
        {"negative_crossing_zero", "-12", 18, "20", true, 0, true, "8"},
        {"positive_crossing_zero", "3", 18, "-2000000000", true, 0, true, "-1999999997"},
        {"carry_across_digit_groups", "99999999", 18, "1", true, 0, true, "100000000"},
        {"borrow_across_digit_groups", "100000000", 18, "1", true, 1, true, "99999999"},
        {"negative_carry", "-99999999", 18, "-1", true, 0, true, "-100000000"},
        {"large", "123456789012345678", 18, "2147483647", true, 0, true,
         "123456791159829325"},
        {"integer_limit_taken_away", "0", 18, "-2147483648", true, 1, true, "2147483648"},
        {"with_decimals", "1.25", 18, "3", true, 0, true, "4.25"},
        {"with_decimals_negative", "-0.0001", 18, "1", true, 0, true, "0.9999"},
        {"decimal_addend", "1.5", 18, "0.125", false, 0, true, "1.625"},
        {"decimal_taken_away", "1.5", 18, "2.75", false, 1, true, "-1.25"},
        {"decimal_addend_zero", "-3.5", 18, "0", false, 0, true, "-3.5"},
        {"at_the_declared_size", "9998", 3, "1", true, 0, true, "9999"},
        {"limit_carried_to_one_digit", "9999", 3, "1", true, 0, true, "10000"},
        // Three digits into two: the general road rounds when it stores.
        {"beyond_the_declared_size", "9999", 3, "2", true, 0, false, "10000"},
        {"decimals_beyond_the_declared_size", "0.01", 2, "1", true, 0, false, "1"},
        // More than nine significant digits, or a magnitude of 10^18 and more: left to the
        // general road, which adds them exactly.
        {"ten_digit_groups", "12345678901234567890", 18, "1", true, 0, false,
         "12345678901234567891"},
        {"far_above_the_units", "1e40", 18, "1", true, 0, false, "1e40"},
        {"far_below_the_units", "1e-40", 18, "1", true, 0, false, "1"},
        {"top_of_the_range", "9e125", 18, "9e125", false, 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> before = stored(c.value, c.length);
        const s_dcb addend = num(c.addend);
        const int32_t n = c.integer ? static_cast<int32_t>(std::stoll(c.addend)) : 0;
        // The general road adds Decimal values, so an integer addend is converted for it, while
        // the in-place road uses n directly.
        s_dcb as_decimal{};
        if (c.integer) {
            ASSERT_EQ(lngdcb(&as_decimal, n), 0);
        }
        EXPECT_EQ(expect_like_general_road(before, c.integer ? as_decimal : addend, c.subtract,
                                           c.integer, n),
                  c.in_place);
        // The check above shows that the two roads agree; running the general road again here ties
        // its result to a written expectation, so that both cannot be wrong in the same way
        // unnoticed.
        std::vector<unsigned char> general = before;
        const int rc = add_through_values(&general, c.integer ? as_decimal : addend, c.subtract);
        if (*c.want == 0) {
            EXPECT_EQ(rc, -13);  // the sum leaves the exponent range
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(general, stored(c.want, c.length));
    }
}

TEST_F(DcbTest, AddsIntoStoredFormsNotWrittenByStore) {
    // These bytes break the form that stpdcb writes. C2 00 05 is exponent 2 with the digits 0 and
    // 5, which is 5, and 3D 63 5F is its negative, since 99 - 0x63 = 0 and 100 - 0x5F = 5. Such
    // forms may be added to in place, but the result must be normalised as the general road leaves
    // it. Bytes that are no valid digit have to be declined untouched.
    struct {
        const char* name;
        std::vector<unsigned char> bytes;
        bool in_place;
    } cases[] = {
        {"leading_zero_digit", {0xC2, 0x00, 0x05, 0x00}, true},     // 5, not normalised
        {"negative_leading_zero_digit", {0x3D, 0x63, 0x5F, 0x00}, true},
        {"zero_with_an_exponent", {0xC7, 0x00, 0x00}, true},
        {"digit_above_99", {0xC1, 0x64, 0x00}, false},
        {"negative_digit_above_99", {0x3E, 0x63, 0xF0}, false},
        {"below_the_exponent_range", {0x80, 0x00, 0x07}, false},  // read as zero
    };
    s_dcb one{};
    ASSERT_EQ(lngdcb(&one, 1), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expect_like_general_road(c.bytes, one, 0, true, 1), c.in_place);
    }
}

TEST_F(DcbTest, AddsIntoStoredDigitsLikeTheGeneralRoadOverManyValues) {
    std::mt19937_64 gen(78);
    std::uniform_int_distribution<long long> mantissa(-99999999999LL, 99999999999LL);
    // Lengths of 2 to 20 bytes leave room for 1 to 19 digits, so some stored values are rounded at
    // the start and others have space to spare.
    std::uniform_int_distribution<int> scale(0, 14), length(2, 20), kind(0, 3);
    std::uniform_int_distribution<int32_t> integer(INT32_MIN, INT32_MAX);
    // A routine that declined everything would pass all the comparisons, so the accepted sums are
    // counted and checked at the end.
    int taken = 0;
    for (int i = 0; i < 4000; ++i) {
        const int bytes = length(gen);
        const std::vector<unsigned char> before =
            stored(scaled_text(mantissa(gen), scale(gen)).c_str(), bytes);
        const int subtract = i % 2;
        const int addend_kind = kind(gen);
        // One kind in four is a Decimal addend. Of the integers, kind 0 spans the full 32-bit
        // range, and kinds 2 and 3 stay between -999 and 999.
        const bool is_integer = addend_kind != 1;
        const int32_t n = addend_kind == 0 ? integer(gen) : integer(gen) % 1000;
        s_dcb addend{};
        if (is_integer) {
            ASSERT_EQ(lngdcb(&addend, n), 0);
        } else {
            addend = num(scaled_text(mantissa(gen), scale(gen)).c_str());
        }
        if (expect_like_general_road(before, addend, subtract, is_integer, n)) ++taken;
        // The helper uses non-fatal checks, so the loop has to stop here itself; the message adds
        // the length and the addend of the first failing sum.
        if (HasFailure()) FAIL() << "bytes " << bytes << " addend " << text(addend);
    }
    // Most of these sums are exact in their digits: the in-place road must take them.
    EXPECT_GT(taken, 1000);
}

}  // namespace
