// The word-wide decimal add, subtract, multiply, divide and power against a digit-by-digit
// model: over many random operand pairs they must give the same 20-byte value and the same
// status as schoolbook arithmetic in base 100, one digit at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <span>
#include <string>

#include "foundation/errors.h"
#include "values/dcb.h"

namespace {

// --- The model: one base-100 digit at a time, normalised by dcblod ---------------------------

bool model_zero(const s_dcb& v) { return v.length == 0; }

int model_zero_into(s_dcb* r) {
    std::memset(r, 0, sizeof *r);
    r->sign = 1;
    return 0;
}

// The whole product, then rounded to 16 digits.
int model_mul(s_dcb* result, const s_dcb* a, const s_dcb* b) {
    if (model_zero(*a) || model_zero(*b)) return model_zero_into(result);
    int work[2 * DCB_DIGITS] = {};
    for (int i = 0; i < a->length; ++i)
        for (int j = 0; j < b->length; ++j) work[i + j + 1] += a->digits[i] * b->digits[j];
    const int n = a->length + b->length;
    for (int i = n - 1; i > 0; --i) {
        work[i - 1] += work[i] / 100;
        work[i] %= 100;
    }
    uint8_t digits[2 * DCB_DIGITS];
    for (int i = 0; i < n; ++i) digits[i] = static_cast<uint8_t>(work[i]);
    return dcblod(result, a->sign == b->sign, a->exponent + b->exponent, digits, n);
}

// Long division: 18 quotient digits, each the count of times the divisor is subtracted from
// its window, then rounded to 16.
int model_div(s_dcb* result, const s_dcb* a, const s_dcb* b) {
    if (model_zero(*b)) return err_tvl(53, "model division by zero");
    if (model_zero(*a)) return model_zero_into(result);
    const int yl = b->length;
    int rem[40] = {};  // rem[i .. i + yl] is the window of step i
    for (int i = 0; i < a->length; ++i) rem[1 + i] = a->digits[i];
    uint8_t quotient[18];
    for (int i = 0; i < 18; ++i) {
        int q = 0;
        for (;;) {  // subtract the divisor while the window holds it
            bool fits = true;
            for (int j = 0; j <= yl; ++j) {
                const int have = rem[i + j];
                const int need = j == 0 ? 0 : b->digits[j - 1];
                if (have != need) {
                    fits = have > need;
                    break;
                }
            }
            if (!fits) break;
            for (int j = yl - 1; j >= 0; --j) {
                rem[i + 1 + j] -= b->digits[j];
                if (rem[i + 1 + j] < 0) {
                    rem[i + 1 + j] += 100;
                    --rem[i + j];
                }
            }
            ++q;
        }
        quotient[i] = static_cast<uint8_t>(q);
    }
    return dcblod(result, a->sign == b->sign, a->exponent - b->exponent + 1, quotient, 18);
}

// Addition and subtraction over 17 digit places: the smaller magnitude is aligned under the
// larger, its digits past the 17th place dropped, then added with a carry place in front or
// subtracted with borrows.
int model_as(s_dcb* result, const s_dcb* a, const s_dcb* b, bool subtract) {
    const s_dcb x = *a;
    s_dcb y = *b;
    if (subtract && !model_zero(y)) y.sign ^= 1;
    if (model_zero(y)) {
        *result = x;
        return 0;
    }
    if (model_zero(x)) {
        *result = y;
        return 0;
    }
    bool y_larger = x.exponent < y.exponent;
    if (x.exponent == y.exponent) {
        for (int i = 0; i < DCB_DIGITS && !y_larger; ++i) {
            const int xd = i < x.length ? x.digits[i] : 0, yd = i < y.length ? y.digits[i] : 0;
            if (xd != yd) {
                y_larger = xd < yd;
                break;
            }
        }
    }
    const s_dcb& big = y_larger ? y : x;
    const s_dcb& small = y_larger ? x : y;
    const int shift = big.exponent - small.exponent;
    int work[18] = {};  // place 0 takes the carry, the digits start at place 1
    for (int i = 0; i < big.length; ++i) work[1 + i] = big.digits[i];
    const int direction = x.sign == y.sign ? 1 : -1;
    for (int j = 0; j < small.length && shift + j < 17; ++j)
        work[1 + shift + j] += direction * small.digits[j];
    for (int i = 17; i > 0; --i) {
        while (work[i] >= 100) {
            work[i] -= 100;
            ++work[i - 1];
        }
        while (work[i] < 0) {
            work[i] += 100;
            --work[i - 1];
        }
    }
    uint8_t digits[18];
    for (int i = 0; i < 18; ++i) digits[i] = static_cast<uint8_t>(work[i]);
    return dcblod(result, big.sign, big.exponent + 1, digits, 18);
}

// --- Operands --------------------------------------------------------------------------------

// A normalised value: n digits (at most `most`; the first and the last non-zero), exponent in
// [lo, hi]; digits drawn from a pool that favours 0, 1, 49, 50, 98 and 99 where carries,
// borrows and rounding turn.
s_dcb random_value(std::mt19937& gen, int lo, int hi, int most = DCB_DIGITS) {
    std::uniform_int_distribution<int> count(1, most), exponent(lo, hi), digit(0, 99),
        pick(0, 3);
    const int edges[] = {0, 1, 49, 50, 98, 99};
    const auto draw = [&] {
        return pick(gen) == 0 ? edges[gen() % 6] : digit(gen);
    };
    uint8_t d[DCB_DIGITS];
    const int n = count(gen);
    for (int i = 0; i < n; ++i) {
        int v = draw();
        while ((i == 0 || i == n - 1) && v == 0) v = draw();
        d[i] = static_cast<uint8_t>(v);
    }
    s_dcb r{};
    EXPECT_EQ(dcblod(&r, static_cast<int>(gen() % 2), exponent(gen), d, n), 0);
    return r;
}

std::string show(const s_dcb& v) {
    std::string s = std::to_string(v.sign) + " e" + std::to_string(v.exponent) + " [";
    for (int i = 0; i < v.length; ++i) s += (i ? " " : "") + std::to_string(v.digits[i]);
    return s + "]";
}

enum class Op { mul, div, add, sub };

int ours(Op op, s_dcb* r, const s_dcb* a, const s_dcb* b) {
    switch (op) {
    case Op::mul: return dcbmul(r, a, b);
    case Op::div: return dcbdiv(r, a, b);
    default: return dcb_as(r, a, b, op == Op::sub);
    }
}

int model(Op op, s_dcb* r, const s_dcb* a, const s_dcb* b) {
    switch (op) {
    case Op::mul: return model_mul(r, a, b);
    case Op::div: return model_div(r, a, b);
    default: return model_as(r, a, b, op == Op::sub);
    }
}

// Same status (both succeed or both fail with the same error) and the same 20 bytes.
void expect_same(Op op, const s_dcb& a, const s_dcb& b) {
    s_dcb got, want;
    std::memset(&got, 0xA5, sizeof got);
    std::memset(&want, 0xA5, sizeof want);
    const int g = ours(op, &got, &a, &b);
    raz_err();
    const int w = model(op, &want, &a, &b);
    raz_err();
    ASSERT_EQ(g < 0, w < 0) << show(a) << " op " << static_cast<int>(op) << " " << show(b);
    if (w < 0) return;
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
        << show(a) << " op " << static_cast<int>(op) << " " << show(b) << ": got " << show(got)
        << ", want " << show(want);
}

struct Range {
    const char* name;
    int lo, hi;  // exponents of the operands
};

class DcbArithmetic : public ::testing::TestWithParam<Range> {};

// 20,000 random pairs of the range's exponents, from a seed of the range; stops at a failure.
template <typename Check>
void on_random_pairs(unsigned seed, const Range& range, Check check) {
    std::mt19937 gen(seed + static_cast<unsigned>(range.lo * 31 + range.hi));
    for (int i = 0; i < 20000; ++i) {
        const s_dcb a = random_value(gen, range.lo, range.hi);
        const s_dcb b = random_value(gen, range.lo, range.hi);
        check(a, b);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Close exponents keep results inside the range; wide ones reach its overflow and underflow.
TEST_P(DcbArithmetic, MatchesTheDigitModel) {
    on_random_pairs(7919u, GetParam(), [](const s_dcb& a, const s_dcb& b) {
        for (Op op : {Op::mul, Op::div}) {
            expect_same(op, a, b);
            if (::testing::Test::HasFatalFailure()) return;
        }
    });
}

// Operands of close exponents meet digit by digit; those up to 20 places apart cross the 17th.
TEST_P(DcbArithmetic, AddsAndSubtractsAsTheDigitModel) {
    on_random_pairs(104729u, GetParam(), [](const s_dcb& a, const s_dcb& b) {
        for (Op op : {Op::add, Op::sub}) {
            expect_same(op, a, b);
            expect_same(op, b, a);
            expect_same(op, a, a);
            if (::testing::Test::HasFatalFailure()) return;
        }
    });
}

// Short operands, which are summed, multiplied and divided exactly on the integers of their
// digits: sums of up to eight digits in every order, products of up to four, and quotients of
// up to four by divisors of the form 2^i 5^j, which often divide exactly, and by any others.
TEST_P(DcbArithmetic, ShortOperandsMatchTheDigitModel) {
    const Range range = GetParam();
    std::mt19937 gen(15485863u + static_cast<unsigned>(range.lo * 31 + range.hi));
    std::uniform_int_distribution<int> exponent(range.lo, range.hi), power(0, 13);
    for (int i = 0; i < 20000 && !HasFatalFailure(); ++i) {
        const int most = 1 + i % 8;
        const s_dcb a = random_value(gen, range.lo, range.hi, most);
        const s_dcb b = random_value(gen, range.lo, range.hi, 1 + (i / 8) % 8);
        for (Op op : {Op::add, Op::sub}) {
            expect_same(op, a, b);
            expect_same(op, b, a);
            expect_same(op, a, a);
        }
        const s_dcb c = random_value(gen, range.lo, range.hi, 1 + i % 4);
        const s_dcb d = random_value(gen, range.lo, range.hi, 1 + (i / 4) % 4);
        expect_same(Op::mul, c, d);
        expect_same(Op::div, c, d);
        int64_t n = 1;
        for (int k = power(gen); k > 0 && n * 2 <= 99999999; --k) n *= 2;
        for (int k = power(gen); k > 0 && n * 5 <= 99999999; --k) n *= 5;
        s_dcb e{};
        ASSERT_EQ(lngdcb(&e, static_cast<int32_t>(n)), 0);
        e.exponent = static_cast<int16_t>(exponent(gen));
        expect_same(Op::div, c, e);
        expect_same(Op::div, e, c);
        expect_same(Op::mul, c, e);
    }
}

INSTANTIATE_TEST_SUITE_P(Exponents, DcbArithmetic,
                         ::testing::Values(Range{"close", -1, 1}, Range{"benchmark", -10, 10},
                                           Range{"range_edges", -64, 63}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every ordered pair of the texts' values under each operation.
void expect_same_on_pairs(std::span<const char* const> texts, std::initializer_list<Op> ops) {
    for (const char* x : texts) {
        for (const char* y : texts) {
            s_dcb a{}, b{};
            ASSERT_EQ(strdcb(&a, x), 0) << x;
            ASSERT_EQ(strdcb(&b, y), 0) << y;
            for (Op op : ops) expect_same(op, a, b);
        }
    }
}

// Hand-picked pairs where digits carry and results round, and full 16-digit operands.
TEST(DcbArithmeticEdges, MatchesTheDigitModel) {
    const char* const texts[] = {
        "1", "-1", "0.5", "99999999999999999999999999999999", "0.99999999999999999999999999999999",
        "1.0000000000000000000000000000001", "0.01", "3.14159265358979323846264338327950",
        "49.50505050505050505050505050505050", "-0.000000000000000000000000000001", "7",
        "1e120", "-9.99999999e79", "1e-120", "12345678901234567890123456789012", "0"};
    expect_same_on_pairs(texts, {Op::mul, Op::div});
}

// Carries out of the first digit, borrows across every digit, the 17th place and cancellation.
TEST(DcbArithmeticEdges, AddsAndSubtractsAsTheDigitModel) {
    const char* const texts[] = {
        "1", "-1", "0.5", "99999999999999999999999999999999", "0.99999999999999999999999999999999",
        "1.0000000000000000000000000000001", "0.01", "1e-32", "-1e-33", "5e-33", "4.9e-33",
        "9999999999999999999999999999999.5", "-0.000000000000000000000000000001", "7",
        "-9.99999999e79", "9.99999999999999999999999999999999e125", "1e-128", "0"};
    expect_same_on_pairs(texts, {Op::add, Op::sub});
}

// Short operands (up to seven base-100 digits) whose sums carry and whose differences borrow
// through every place of the eight, into the free first one and out of it.
TEST(DcbArithmeticEdges, ShortCarriesAndBorrowsRunThroughEveryPlace) {
    const char* const texts[] = {
        "999999.99999999", "-999999.99999999", "0.00000001", "-0.00000001", "99.999999", "0.000001",
        "1000000", "-1000000", "0.99", "0.01", "99", "1", "-1", "50.5", "49.5", "9999999999999",
        "0.00000000000099", "1e-120", "9.9e125"};
    expect_same_on_pairs(texts, {Op::add, Op::sub});
}

// The power by square and multiply, each product rounded as dcbmul rounds it, against the same
// steps through dcbmul; a product past the range stops it with 1.
TEST(DcbPower, MatchesRepeatedProducts) {
    std::mt19937 gen(15485863u);
    const auto steps = [](s_dcb* out, const s_dcb& base, uint64_t k, int max_exponent) {
        s_dcb acc{}, square = base;
        EXPECT_EQ(strdcb(&acc, "1"), 0);
        const auto product = [max_exponent](s_dcb* r, s_dcb x, s_dcb y) {
            if (x.length != 0 && y.length != 0 && x.exponent + y.exponent > max_exponent + 1)
                return false;
            if (dcbmul(r, &x, &y) < 0) return false;
            return r->length == 0 || r->exponent <= max_exponent;
        };
        for (; k != 0; k >>= 1) {
            if ((k & 1) != 0 && !product(&acc, acc, square)) return 1;
            if (k > 1 && !product(&square, square, square)) return 1;
        }
        *out = acc;
        return 0;
    };
    const uint64_t exponents[] = {0, 1, 2, 3, 7, 10, 255, 10000, 65537, 1u << 31};
    for (int i = 0; i < 3000; ++i) {
        s_dcb base = random_value(gen, -2, 2);
        if (i == 0) {  // the benchmark's power
            ASSERT_EQ(strdcb(&base, "1.0001"), 0);
        }
        const uint64_t k = i < 10 ? exponents[i == 0 ? 7 : i] : exponents[gen() % 10] + gen() % 50;
        s_dcb got, want;
        std::memset(&got, 0xA5, sizeof got);
        std::memset(&want, 0xA5, sizeof want);
        const int g = dcbpow(&got, &base, k, 40);
        const int w = steps(&want, base, k, 40);
        raz_err();
        ASSERT_EQ(g, w) << show(base) << " ^ " << k;
        if (w == 0) {
            ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
                << show(base) << " ^ " << k << ": got " << show(got) << ", want " << show(want);
        }
    }
}

}  // namespace
