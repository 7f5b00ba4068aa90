// Base-100 decimal numbers. Every routine works on caller-owned values and small stack work
// areas; nothing is allocated.
#include "values/dcb.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/strings.h"

s_dcb Onedcb;
s_dcb Zerdcb;
s_dcb Pfvdcb;
s_dcb Maxdcb;
s_dcb Mindcb;
s_dcb Mxldcb;

namespace {

const char* const SOURCE = "src/tvldcb";

// Internal error in the "%s:%d.%s" form with this unit's source name.
int internal(int16_t code, int line, const char* function) {
    return err_tvl(code, "%s:%d.%s", SOURCE, line, function);
}

bool is_zero(const s_dcb& v) { return v.length == 0; }

// Writes a value whose digit bytes are d0 (the first eight, first digit in the lowest byte) and
// d1 (the next eight), a word at a time: a later wide read of it is then served from the stores.
void put_value(s_dcb* target, int exponent, int sign, int length, uint64_t d0, uint64_t d1) {
    if constexpr (std::endian::native == std::endian::little) {
        const uint32_t head = static_cast<uint16_t>(exponent) | static_cast<uint32_t>(sign) << 16 |
                              static_cast<uint32_t>(length) << 24;
        std::memcpy(target, &head, sizeof head);
        std::memcpy(target->digits, &d0, sizeof d0);
        std::memcpy(target->digits + 8, &d1, sizeof d1);
    } else {
        target->exponent = static_cast<int16_t>(exponent);
        target->sign = static_cast<uint8_t>(sign);
        target->length = static_cast<uint8_t>(length);
        for (int i = 0; i < 8; ++i) {
            target->digits[i] = static_cast<uint8_t>(d0 >> (8 * i));
            target->digits[8 + i] = static_cast<uint8_t>(d1 >> (8 * i));
        }
    }
}

void set_zero(s_dcb* v) { put_value(v, 0, 1, 0, 0, 0); }

// Compares magnitudes: exponent first, then digits over the shorter length, then length.
int magnitude_cmp(const s_dcb& a, const s_dcb& b) {
    if (a.exponent != b.exponent) return a.exponent < b.exponent ? -1 : 1;
    const int n = std::min(a.length, b.length);
    for (int i = 0; i < n; ++i)
        if (a.digits[i] != b.digits[i]) return a.digits[i] < b.digits[i] ? -1 : 1;
    if (a.length != b.length) return a.length < b.length ? -1 : 1;
    return 0;
}

// Decimal digits of the mantissa without a leading zero digit; p is the number of decimal
// digits before the point. Returns the digit count (0 for zero).
int mantissa_digits(const s_dcb& v, char* out, int* p) {
    int n = 0;
    for (int i = 0; i < v.length && i < DCB_DIGITS; ++i) {
        out[n++] = static_cast<char>('0' + v.digits[i] / 10 % 10);
        out[n++] = static_cast<char>('0' + v.digits[i] % 10);
    }
    *p = 2 * v.exponent;
    if (n > 0 && out[0] == '0') {
        std::memmove(out, out + 1, static_cast<size_t>(n - 1));
        --n;
        --*p;
    }
    return n;
}

// Digit generator: k decimal digits of the mantissa, padded with zeros or rounded half up at
// the k-th digit (a carry out of the first digit gives "1" and raises p). out holds k + 1 bytes.
int dcbcvt(const s_dcb& v, int k, char* out, int* p, int* negative) {
    if (k > DCB_MAX_TEXT) return internal(50, 1119, "dcbcvt");
    char exact[2 * DCB_DIGITS];
    const int n = mantissa_digits(v, exact, p);
    *negative = v.sign == 0 && !is_zero(v);
    if (k <= 0) {
        out[0] = '\0';
        return 0;
    }
    for (int i = 0; i < k; ++i) out[i] = i < n ? exact[i] : '0';
    out[k] = '\0';
    if (k < n && exact[k] >= '5') {
        int i = k - 1;
        while (i >= 0 && out[i] == '9') out[i--] = '0';
        if (i >= 0) {
            ++out[i];
        } else {
            out[0] = '1';
            ++*p;
        }
    }
    return 0;
}

// Writes "e", the exponent's sign and its digits (hundreds digit only when needed).
char* write_exponent(char* out, int exponent) {
    *out++ = 'e';
    if (exponent < 0) {
        *out++ = '-';
        exponent = -exponent;
    }
    if (exponent >= 100) *out++ = static_cast<char>('0' + exponent / 100 % 10);
    *out++ = static_cast<char>('0' + exponent / 10 % 10);
    *out++ = static_cast<char>('0' + exponent % 10);
    return out;
}

// Characters an exponent form takes besides its mantissa digits: the point, "e" and two
// exponent digits, plus the minus signs and a hundreds digit where needed.
int exponent_overhead(int negative, int p) {
    const int exponent = p - 1;
    return negative + 4 + (p <= 0 ? 1 : 0) + (exponent < -99 || exponent > 99 ? 1 : 0);
}

// Exponent notation into out (n + 1 bytes, already zero-filled).
int dcbexp(const s_dcb& v, char* out, int n) {
    char digits[DCB_MAX_TEXT + 2];
    int p = 0;
    mantissa_digits(v, digits, &p);
    int negative = v.sign == 0 && !is_zero(v);
    const int k = n - exponent_overhead(negative, p);
    if (k <= 0) return internal(50, 619, "dcbexp");
    // A carry that raises the exponent (9.9e99 to 1e100) leaves the single digit 1, so the
    // text never outgrows the field.
    int rounded_p = 0;
    const int status = dcbcvt(v, k, digits, &rounded_p, &negative);
    if (status < 0) return status;
    int used = k;
    while (used > 1 && digits[used - 1] == '0') --used;
    char* w = out;
    if (negative) *w++ = '-';
    *w++ = digits[0];
    if (used > 1) {
        *w++ = '.';
        std::memcpy(w, digits + 1, static_cast<size_t>(used - 1));
        w += used - 1;
    }
    w = write_exponent(w, rounded_p - 1);
    *w = '\0';
    return 0;
}

// Pairs decimal digits (value 0.D1D2... x 10^exponent10) into base-100 digits and normalises.
int pair_decimal(s_dcb* target, int sign, long long exponent10, const char* digits, int n) {
    uint8_t work[DCB_DIGITS + 2] = {};
    const bool odd = (exponent10 % 2) != 0;
    long long exponent100 = odd ? (exponent10 + 1) / 2 : exponent10 / 2;
    int count = 0;
    int i = 0;
    if (odd && n > 0) work[count++] = static_cast<uint8_t>(digits[i++] - '0');
    while (i < n && count < static_cast<int>(sizeof work)) {
        const int high = digits[i++] - '0';
        const int low = i < n ? digits[i++] - '0' : 0;
        work[count++] = static_cast<uint8_t>(high * 10 + low);
    }
    // Far outside the range either way; keeps the exponent within int.
    exponent100 = std::clamp(exponent100, -100000LL, 100000LL);
    return dcblod(target, sign, static_cast<int>(exponent100), work, count);
}

// The sign, exponent and first n digits (n at most length - 1) of a number's stored form: bytes[0]
// holds the sign bit and the exponent, complemented for a negative, whose last non-zero digit d
// is stored as 100 - d and those before it as 99 - d, so the position of the last non-zero byte
// over the whole form counts. Returns the exponent.
int read_stored(const unsigned char* bytes, int length, int n, uint8_t* work, bool* positive) {
    *positive = (bytes[0] & 0x80) != 0;
    std::memcpy(work, bytes + 1, static_cast<size_t>(n));
    if (*positive) return (bytes[0] & 0x7F) - 64;
    int last = length - 2;
    while (last >= 0 && bytes[1 + last] == 0) --last;
    for (int i = 0; i < n && i <= last; ++i)
        work[i] = static_cast<uint8_t>((i == last ? 100 : 99) - work[i]);
    return ((~bytes[0]) & 0x7F) - 64;
}

}  // namespace

int dcblod(s_dcb* target, int sign, int exponent, const uint8_t* digits, int n) {
    // The digits are read one byte at a time: the callers have just written them as bytes, and
    // a wide load over narrower stores waits for them to reach the cache.
    int first = 0;
    int last = n;  // one past the last digit kept
    while (last > 0 && digits[last - 1] == 0) --last;
    while (first < last && digits[first] == 0) ++first;
    exponent -= first;
    if (first == last) {
        set_zero(target);
        return 0;
    }
    uint8_t work[DCB_DIGITS];
    int length = std::min(last - first, DCB_DIGITS);
    for (int i = 0; i < length; ++i) work[i] = digits[first + i];
    if (last - first > DCB_DIGITS && digits[first + DCB_DIGITS] >= 50) {
        int i = DCB_DIGITS - 1;
        while (i >= 0 && work[i] == 99) work[i--] = 0;
        if (i >= 0) {
            ++work[i];
        } else {
            work[0] = 1;
            length = 1;
            ++exponent;
        }
    }
    while (length > 0 && work[length - 1] == 0) --length;
    if (exponent > DCB_MAX_EXP) return internal(13, 389, "dcblod");
    if (exponent < DCB_MIN_EXP) {
        set_zero(target);
        return 0;
    }
    uint64_t d0 = 0, d1 = 0;
    for (int i = 0; i < length; ++i) {
        const uint64_t digit = uint64_t{work[i]} << (8 * (i % 8));
        if (i < 8) d0 |= digit;
        else d1 |= digit;
    }
    put_value(target, exponent, sign != 0 ? 1 : 0, length, d0, d1);
    return 0;
}

int ldsdcb(const unsigned char* bytes, int length, s_dcb* target) {
    if (length <= 1) {
        set_zero(target);
        return 0;
    }
    // Digits past the 255th lie below 100^-191 and cannot survive normalisation.
    const int n = std::min(length - 1, 255);
    uint8_t work[255];
    bool positive = false;
    const int exponent = read_stored(bytes, length, n, work, &positive);
    return dcblod(target, positive ? 1 : 0, exponent, work, n);
}

int stpdcb(const s_dcb* value, unsigned char* bytes, int length) {
    if (length <= 0) return 0;
    std::memset(bytes, 0, static_cast<size_t>(length));
    if (is_zero(*value)) {
        bytes[0] = 0x80;
        return 0;
    }
    const int stored = length - 1;
    int exponent = value->exponent;
    uint8_t* digits = bytes + 1;
    for (int i = 0; i < stored && i < value->length; ++i) digits[i] = value->digits[i];
    if (value->length > stored && value->digits[stored] >= 50) {
        int i = stored - 1;
        while (i >= 0 && digits[i] == 99) digits[i--] = 0;
        if (i >= 0) {
            ++digits[i];
        } else if (exponent < DCB_MAX_EXP) {
            if (stored > 0) digits[0] = 1;
            ++exponent;
        } else {
            // The carry would leave the exponent range: keep the largest mantissa instead.
            for (int j = 0; j < stored; ++j) digits[j] = 99;
        }
    }
    const int biased = (exponent + 64) & 0x7F;
    if (value->sign != 0) {
        bytes[0] = static_cast<unsigned char>(0x80 + biased);
        return 0;
    }
    bytes[0] = static_cast<unsigned char>(biased ^ 0x7F);
    int i = stored - 1;
    while (i >= 0 && digits[i] == 0) --i;
    if (i >= 0) {
        digits[i] = static_cast<uint8_t>(100 - digits[i]);
        while (--i >= 0) digits[i] = static_cast<uint8_t>(99 - digits[i]);
    }
    return 0;
}

int strdcb(s_dcb* target, const char* text) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    while ((Caractyp[*s] & CT_BLANK) != 0) ++s;
    int sign = 1;
    if (*s == '+' || *s == '-') sign = *s++ == '+';

    char digits[32];
    int count = 0;          // significant digits kept
    long long point = 0;    // decimal exponent: value = 0.D1D2... x 10^point
    bool any_digit = false;
    bool after_point = false;
    for (;; ++s) {
        if (*s == '.' && !after_point) {
            after_point = true;
        } else if (*s >= '0' && *s <= '9') {
            any_digit = true;
            if (count == 0 && *s == '0') {
                if (after_point) --point;  // leading zeros after the point lower the exponent
            } else {
                if (count < 32) digits[count++] = static_cast<char>(*s);
                if (!after_point) ++point;
            }
        } else {
            break;
        }
    }
    if (!any_digit) {
        set_zero(target);
        return 0;
    }
    if (*s == 'e' || *s == 'E') {
        ++s;
        bool negative = false;
        if (*s == '+' || *s == '-') negative = *s++ == '-';
        long long e = 0;
        bool fits = true;
        for (; *s >= '0' && *s <= '9'; ++s) {
            if (fits) {
                e = e * 10 + (*s - '0');
                if (e > 2147483648LL) fits = false;
            }
        }
        if (negative) e = -e;
        if (!fits || e > 2147483647LL) e = 0;
        point += e;
    }
    if (count == 0) {
        set_zero(target);
        return 0;
    }
    return pair_decimal(target, sign, point, digits, count);
}

int dcbstr(const s_dcb* value, char* buffer, int n) {
    // The digit generator refuses a field above 200 before the buffer is touched.
    char digits[DCB_MAX_TEXT + 2];
    int p = 0;
    int negative = 0;
    const int status = dcbcvt(*value, n, digits, &p, &negative);
    if (status < 0) return status;
    if (n > 0) std::memset(buffer, 0, static_cast<size_t>(n));
    buffer[0] = '\0';

    // Fractional digits of the exact value.
    int f = 0;
    if (!is_zero(*value)) {
        f = 2 * (value->length - value->exponent);
        if (value->digits[value->length - 1] % 10 == 0) --f;
        f = std::max(f, 0);
    }
    const int needed = negative + std::max(p, 1) + (f > 0 ? f + 1 : 0);
    if (needed <= n) {
        // Fixed notation; n >= needed >= significant digits, so the digits above are exact.
        char* w = buffer;
        if (negative) *w++ = '-';
        if (p > 0) {
            std::memcpy(w, digits, static_cast<size_t>(p));
            w += p;
        } else {
            *w++ = '0';
        }
        if (f > 0) {
            *w++ = '.';
            const int zeros = p < 0 ? -p : 0;
            std::memset(w, '0', static_cast<size_t>(zeros));
            w += zeros;
            const int significant = f - zeros;
            std::memcpy(w, digits + std::max(p, 0), static_cast<size_t>(significant));
            w += significant;
        }
        *w = '\0';
        return 0;
    }
    if (dcbexp(*value, buffer, n) < 0) return internal(13, 552, "dcbstr");
    return 0;
}

int lngdcb(s_dcb* target, int32_t value) {
    long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
    uint8_t work[5];
    int count = 0;
    for (; magnitude > 0; magnitude /= 100) work[count++] = static_cast<uint8_t>(magnitude % 100);
    std::reverse(work, work + count);
    return dcblod(target, value >= 0, count, work, count);
}

namespace {

// Integer part of a value with exponent 0..5 (missing digits count as zeros).
long long integer_part(const s_dcb& v) {
    long long r = 0;
    for (int i = 0; i < v.exponent; ++i) r = r * 100 + (i < v.length ? v.digits[i] : 0);
    return r;
}

// The integer range test: |value| <= 2147483647, fraction included.
bool in_long_range(const s_dcb& v) {
    if (v.exponent > 5) return false;
    if (v.exponent < 5) return true;
    const long long whole = integer_part(v);
    return whole < 2147483647LL || (whole == 2147483647LL && v.length <= 5);
}

}  // namespace

int dcblng(const s_dcb* value, int32_t* out) {
    if (!in_long_range(*value)) return err_tvl(50, "dcblng");
    if (value->exponent <= 0) {
        *out = 0;
        return 0;
    }
    const long long whole = integer_part(*value);
    *out = static_cast<int32_t>(value->sign != 0 ? whole : -whole);
    return 0;
}

int isldcb(const s_dcb* value, int whole) {
    if (!in_long_range(*value)) return 0;
    if (whole != 0 && value->length > std::max<int>(value->exponent, 0)) return 0;
    return 1;
}

int dbldcb(s_dcb* target, double value) {
    if (std::isnan(value)) return err_tvl(50, "dbldcb");
    if (std::isinf(value)) return internal(13, 389, "dcblod");
    if (value == 0.0) {
        set_zero(target);
        return 0;
    }
    // Ten significant digits, rounded to nearest: "d.ddddddddde[+-]x".
    char text[32];
    std::snprintf(text, sizeof text, "%.9e", std::fabs(value));
    char digits[10];
    digits[0] = text[0];
    std::memcpy(digits + 1, text + 2, 9);
    const long long exponent10 = std::strtol(text + 12, nullptr, 10) + 1;
    return pair_decimal(target, value > 0, exponent10, digits, 10);
}

int dcbdbl(double* out, const s_dcb* value) {
    char text[41];
    const int status = dcbstr(value, text, 40);
    if (status < 0) return status;
    errno = 0;
    const double d = std::strtod(text, nullptr);
    if (errno == ERANGE && std::fabs(d) > DBL_MAX) return internal(13, 745, "dcbdbl");
    *out = d;
    return 0;
}

int dcbcmp(const s_dcb* a, const s_dcb* b) {
    if (is_zero(*b)) return is_zero(*a) ? 0 : (a->sign != 0 ? 1 : -1);
    if (a->sign != b->sign) return a->sign != 0 ? 1 : -1;
    if (is_zero(*a)) return b->sign != 0 ? -1 : 1;
    const int m = magnitude_cmp(*a, *b);
    return a->sign != 0 ? m : -m;
}

namespace {

// The arithmetic below works in wide words: a mantissa is read as the integer of its 16 digits
// (missing digits are zeros) in four words of 10^8. Results are rounded in words as dcblod
// rounds digits, and written out once; a power keeps its values in words between the steps.
// The values are those of schoolbook base-100 arithmetic on the same digits.

constexpr uint32_t LIMB = 100000000;  // four base-100 digits
constexpr uint32_t GUARD = 1000000;   // the first base-100 digit of a word

// A mantissa in words: 0.m1 m2 m3 m4 (each word four base-100 digits) x 100^exponent.
struct wide {
    int exponent;
    int sign;  // 1 positive or zero, 0 negative
    uint32_t limb[4];
};

bool wide_zero(const wide& v) { return (v.limb[0] | v.limb[1] | v.limb[2] | v.limb[3]) == 0; }

// Four digits to a word for each half of the eight digit bytes in w (first digit in the lowest
// byte): pairs of digits into 16-bit lanes, then pairs of pairs into 32-bit lanes.
uint64_t pack_limbs(uint64_t w) {
    constexpr uint64_t BYTES = 0x00FF00FF00FF00FFULL, PAIRS = 0x0000FFFF0000FFFFULL;
    w = (w & BYTES) * 100 + ((w >> 8) & BYTES);
    return (w & PAIRS) * 10000 + ((w >> 16) & PAIRS);
}

// The first k bytes of a word (k from 0 to 8).
uint64_t byte_mask(int k) {
    return k <= 0 ? 0 : k >= 8 ? ~0ULL : (1ULL << (8 * k)) - 1;
}

// The 16 digits of v as four words of four digits, most significant first (the digit bytes past
// the length are never used).
void to_limbs(const s_dcb& v, uint32_t limb[4]) {
    const int n = std::min<int>(v.length, DCB_DIGITS);
    if constexpr (std::endian::native == std::endian::little) {
        // Loads that each lie within one store of a whole-value copy (16 bytes, then 4) or of
        // from_wide, so that they are served from the stores.
        uint64_t w0;
        uint32_t w1[2];
        std::memcpy(&w0, v.digits, sizeof w0);
        std::memcpy(&w1[0], v.digits + 8, sizeof w1[0]);
        std::memcpy(&w1[1], v.digits + 12, sizeof w1[1]);
        const uint64_t high = pack_limbs(w0 & byte_mask(n));
        const uint64_t low = pack_limbs((w1[0] | uint64_t{w1[1]} << 32) & byte_mask(n - 8));
        limb[0] = static_cast<uint32_t>(high);
        limb[1] = static_cast<uint32_t>(high >> 32);
        limb[2] = static_cast<uint32_t>(low);
        limb[3] = static_cast<uint32_t>(low >> 32);
    } else {
        for (int k = 0; k < 4; ++k) {
            uint32_t word = 0;
            for (int i = 4 * k; i < 4 * k + 4; ++i) word = word * 100 + (i < n ? v.digits[i] : 0);
            limb[k] = word;
        }
    }
}

wide to_wide(const s_dcb& v) {
    wide w;
    w.exponent = v.exponent;
    w.sign = v.sign;
    to_limbs(v, w.limb);
    return w;
}

// The eight digit bytes of two words below 10^8, high then low, first digit in the lowest byte.
// Each word is split by 10^4 and the four halves by 100, two halves at once in the 32-bit lanes
// of a word: (v * 5243) >> 19 is v / 100 below 43,699 and stays within its lane.
uint64_t words_bytes(uint32_t high, uint32_t low) {
    const auto split = [](uint32_t w) {
        const uint64_t first = w / 10000;
        const uint64_t v = first | (w - first * 10000) << 32;
        const uint64_t q = (v * 5243 >> 19) & 0x0000007F0000007FULL;
        const uint64_t t = q | (v - q * 100) << 8;  // two digit bytes in each lane
        return (t | t >> 16) & 0xFFFFFFFFULL;
    };
    return split(high) | split(low) << 32;
}

// Writes a rounded wide value (first digit non-zero, or zero) as the 20-byte form. The small
// steps here and below keep to named words rather than indexed arrays, which the compiler keeps
// in registers.
[[gnu::always_inline]] inline void from_wide(s_dcb* target, const wide& v) {
    if (wide_zero(v)) {
        set_zero(target);
        return;
    }
    const uint64_t d0 = words_bytes(v.limb[0], v.limb[1]), d1 = words_bytes(v.limb[2], v.limb[3]);
    // The digits in use end with the last non-zero byte.
    const int length = d1 != 0 ? 8 + (63 - std::countl_zero(d1)) / 8 + 1
                               : (63 - std::countl_zero(d0)) / 8 + 1;
    put_value(target, v.exponent, v.sign, length, d0, d1);
}

// Moves the digits of five words up by z places, D = 100^(4 - z): each word keeps its last
// 4 - z digits and takes the first z of the next.
template <uint32_t D>
void raise_digits(uint32_t& a0, uint32_t& a1, uint32_t& a2, uint32_t& a3, uint32_t& a4) {
    constexpr uint32_t M = LIMB / D;
    a0 = a0 % D * M + a1 / D;
    a1 = a1 % D * M + a2 / D;
    a2 = a2 % D * M + a3 / D;
    a3 = a3 % D * M + a4 / D;
    a4 = a4 % D * M;
}

// What dcblod makes of the base-100 digits of the words w[0 .. n) (four a word, most
// significant first) with this sign and exponent: leading zeros dropped, 16 digits kept and
// rounded half up at the 17th, the exponent range applied.
[[gnu::always_inline]] inline int round_words(wide* out, int sign, int exponent,
                                              const uint32_t* w, int n) {
    int f = 0;
    while (f < n && w[f] == 0) ++f;
    if (f == n) {
        *out = wide{0, 1, {0, 0, 0, 0}};
        return 0;
    }
    exponent -= 4 * f;
    // The 16 digits and the rounding digit lie within the five words from the first non-zero
    // one; its leading zero digits are moved out.
    uint32_t a0 = w[f], a1 = f + 1 < n ? w[f + 1] : 0, a2 = f + 2 < n ? w[f + 2] : 0,
             a3 = f + 3 < n ? w[f + 3] : 0, a4 = f + 4 < n ? w[f + 4] : 0;
    if (a0 < 100) {
        raise_digits<100>(a0, a1, a2, a3, a4);
        exponent -= 3;
    } else if (a0 < 10000) {
        raise_digits<10000>(a0, a1, a2, a3, a4);
        exponent -= 2;
    } else if (a0 < GUARD) {
        raise_digits<GUARD>(a0, a1, a2, a3, a4);
        exponent -= 1;
    }
    if (a4 / GUARD >= 50 && ++a3 == LIMB) {
        a3 = 0;
        if (++a2 == LIMB) {
            a2 = 0;
            if (++a1 == LIMB) {
                a1 = 0;
                if (++a0 == LIMB) {  // all 16 digits were 99
                    a0 = GUARD;
                    ++exponent;
                }
            }
        }
    }
    if (exponent > DCB_MAX_EXP) return internal(13, 389, "dcblod");
    if (exponent < DCB_MIN_EXP) {
        *out = wide{0, 1, {0, 0, 0, 0}};
        return 0;
    }
    *out = wide{exponent, sign != 0 ? 1 : 0, {a0, a1, a2, a3}};
    return 0;
}

// The product of two mantissas of nx and ny words into the words word[0 .. nx + ny): 0.x1..x16
// times 0.y1..y16 is 0.p1..p32, column by column in words of 10^8 (a column sums at most four
// products below 10^16; word 0 takes the last carry).
void product_words(const uint32_t* x, int nx, const uint32_t* y, int ny, uint32_t* word) {
    uint64_t column[8] = {};
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) column[i + j + 1] += uint64_t{x[i]} * y[j];
    const int n = nx + ny;
    // Each column splits into a word and a carry on its own; only the small sums of the
    // neighbours' carries (below 6 x 10^8) then ripple.
    uint32_t low[8], high[9];
    high[n] = 0;
    for (int k = 0; k < n; ++k) {
        high[k] = static_cast<uint32_t>(column[k] / LIMB);
        low[k] = static_cast<uint32_t>(column[k] - uint64_t{high[k]} * LIMB);
    }
    uint32_t carry = 0;
    for (int k = n - 1; k >= 0; --k) {
        const uint32_t t = low[k] + high[k + 1] + carry;
        carry = t / LIMB;
        word[k] = t - carry * LIMB;
    }
}

// Words of a mantissa in use (those after the last non-zero one are left out).
int words_used(const uint32_t limb[4]) {
    int n = 4;
    while (n > 0 && limb[n - 1] == 0) --n;
    return n;
}

// x times y, rounded as dcbmul rounds it.
int wide_mul(wide* out, const wide& x, const wide& y) {
    const int nx = words_used(x.limb), ny = words_used(y.limb);
    uint32_t word[8];
    product_words(x.limb, nx, y.limb, ny, word);
    return round_words(out, x.sign == y.sign, x.exponent + y.exponent, word, nx + ny);
}

// What dcblod makes of the digits of the words w[0 .. n), written to target.
int put_words(s_dcb* target, int sign, int exponent, const uint32_t* w, int n) {
    wide r{};
    const int status = round_words(&r, sign, exponent, w, n);
    if (status < 0) return status;
    from_wide(target, r);
    return 0;
}

// A value whose first digit is zero (never made by dcblod) is normalised first, so that the
// mantissa integers below keep their range.
s_dcb normalised(const s_dcb& v) {
    if (v.length == 0 || v.digits[0] != 0) return v;
    s_dcb r;
    if (dcblod(&r, v.sign, v.exponent, v.digits, std::min<int>(v.length, DCB_DIGITS)) < 0) return v;
    return r;
}

// The 16 digits of v as one integer below 10^32.
unsigned __int128 mantissa(const s_dcb& v) {
    uint32_t limb[4];
    to_limbs(v, limb);
    const uint64_t high = uint64_t{limb[0]} * LIMB + limb[1];
    const uint64_t low = uint64_t{limb[2]} * LIMB + limb[3];
    return static_cast<unsigned __int128>(high) * 10000000000000000ULL + low;
}

// v (below 2^127) as a double, through signed conversions, which take one instruction each;
// the lowest bit dropped is far below the double's precision.
double to_double(unsigned __int128 v) {
    return static_cast<double>(static_cast<int64_t>(v >> 64)) * 18446744073709551616.0 +
           static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(v) >> 1)) * 2.0;
}


// Short operands: a value of at most eight digits (the first one non-zero, every digit below 100)
// is the integer of its digits, padded to eight, times 100^(exponent - 8). Sums, products and
// exact quotients of such values that fit in eight digits again are computed on those integers
// and written at once; they are exactly what the digit-by-digit forms give, without rounding.

// The eight digit bytes of v (first digit in the lowest byte) when v is short: length 1 to
// limit, first digit non-zero, every digit below 100; else false.
bool short_digits(const s_dcb& v, int limit, uint64_t* bytes) {
    if (v.length == 0 || v.length > limit || v.digits[0] == 0) return false;
    uint64_t w;
    std::memcpy(&w, v.digits, sizeof w);
    w &= byte_mask(v.length);
    // A byte of 100 or more sets its top bit after adding 28 (or has it set already).
    constexpr uint64_t ONES = 0x0101010101010101ULL;
    if ((((w & ONES * 0x7F) + ONES * 28) | w) & ONES * 0x80) return false;
    *bytes = w;
    return true;
}

// The integer of eight digit bytes, first digit most significant (below 10^16).
uint64_t digits_integer(uint64_t w) {
    const uint64_t p = pack_limbs(w);
    return (p & 0xFFFFFFFF) * LIMB + (p >> 32);
}

// The integer of the first four of them (below 10^8).
uint64_t first_word(uint64_t w) { return pack_limbs(w) & 0xFFFFFFFF; }

// Writes 0.w1 .. w8 x 100^exponent, w the eight digit bytes (first digit in the lowest byte), as
// dcblod writes the same digits.
int put_bytes(s_dcb* target, int sign, int exponent, uint64_t w) {
    if (w == 0) {
        set_zero(target);
        return 0;
    }
    const int leading = std::countr_zero(w) / 8;  // zero digits before the first
    w >>= 8 * leading;
    exponent -= leading;
    if (exponent > DCB_MAX_EXP) return internal(13, 389, "dcblod");
    if (exponent < DCB_MIN_EXP) {
        set_zero(target);
        return 0;
    }
    put_value(target, exponent, sign != 0 ? 1 : 0, (63 - std::countl_zero(w)) / 8 + 1, w, 0);
    return 0;
}

// Writes s x 100^(exponent - 8), s below 10^16, as dcblod writes the same digits.
int put_short(s_dcb* target, int sign, int exponent, uint64_t s) {
    const uint64_t w = words_bytes(static_cast<uint32_t>(s / LIMB), static_cast<uint32_t>(s % LIMB));
    return put_bytes(target, sign, exponent, w);
}

// Sums and differences digit by digit in one word: the digits (each below 100) one to a byte,
// the first in the highest byte, so that carries and borrows run between the bytes as between
// the base-100 places. A byte's carry or borrow is read from a ^ b ^ result at the next byte's
// first bit.
constexpr uint64_t BYTE_ONES = 0x0101010101010101ULL;

// a + b, the first byte of each zero (it takes the carry). Every byte is raised by 156, so that
// a place's sum of 100 or more carries out of its byte; the bytes that did not carry give the
// 156 back.
uint64_t add_digits(uint64_t a, uint64_t b) {
    const uint64_t raised = a + BYTE_ONES * 156;
    const uint64_t t = raised + b;
    const uint64_t carried = ((raised ^ b ^ t) >> 8) & BYTE_ONES;
    return t - (carried ^ BYTE_ONES) * 156;
}

// a - b for a >= b: a byte that borrowed took 256 where its place takes 100.
uint64_t sub_digits(uint64_t a, uint64_t b) {
    const uint64_t t = a - b;
    const uint64_t borrowed = ((a ^ b ^ t) >> 8) & BYTE_ONES;
    return t - borrowed * 156;
}

// x + y, or x - y when subtract is not 0, when both are short and the result's digits lie
// within eight places, the first of them free for the carry; false when not (zeros are not short).
bool short_sum(s_dcb* result, const s_dcb& x, const s_dcb& y, int subtract, int* status) {
    uint64_t wx, wy;
    if (!short_digits(x, 7, &wx) || !short_digits(y, 7, &wy)) return false;
    // The frame's first place is above both first digits, so that a carry fits.
    const int top = std::max<int>(x.exponent, y.exponent) + 1;
    const int sx = top - x.exponent, sy = top - y.exponent;
    if (x.length + sx > 8 || y.length + sy > 8) return false;
    const uint64_t a = __builtin_bswap64(wx << (8 * sx)), b = __builtin_bswap64(wy << (8 * sy));
    const int x_sign = x.sign, y_sign = subtract != 0 ? y.sign ^ 1 : y.sign;
    // Compared as integers, the words compare as the magnitudes.
    uint64_t digits;
    int sign = x_sign;
    if (x_sign == y_sign) {
        digits = add_digits(a, b);
    } else if (a >= b) {
        digits = sub_digits(a, b);
    } else {
        digits = sub_digits(b, a);
        sign = y_sign;
    }
    *status = put_bytes(result, sign, top, __builtin_bswap64(digits));
    return true;
}

// x times y when both have at most four digits: the product has at most eight.
bool short_product(s_dcb* result, const s_dcb& x, const s_dcb& y, int* status) {
    uint64_t wx, wy;
    if (!short_digits(x, 4, &wx) || !short_digits(y, 4, &wy)) return false;
    // 0.x1..x4 x 0.y1..y4 = 0.p1..p8 x 100^(ex + ey); each factor is its first word.
    const uint64_t p = first_word(wx) * first_word(wy);
    *status = put_short(result, x.sign == y.sign, x.exponent + y.exponent, p);
    return true;
}

// x / y when both have at most four digits, X and Y the integers of those four, and X x 100^4
// is a multiple of Y: the quotient q / 100^4 is then exact, and so what dcbdiv rounds it to
// (X / Y lies between 1/100 and 100, so q has at most five digits).
bool short_quotient(s_dcb* result, const s_dcb& x, const s_dcb& y, int* status) {
    uint64_t wx, wy;
    if (!short_digits(x, 4, &wx) || !short_digits(y, 4, &wy)) return false;
    const uint64_t n = digits_integer(wx), d = first_word(wy);
    if (n % d != 0) return false;
    *status = put_short(result, x.sign == y.sign, x.exponent - y.exponent + 4, n / d);
    return true;
}

// The sums and differences that are not short, digit by digit.
[[gnu::noinline]] int long_sum(s_dcb* result, const s_dcb* a, const s_dcb* b, int subtract) {
    const s_dcb x = *a;
    s_dcb y = *b;
    if (subtract != 0 && !is_zero(y)) y.sign ^= 1;
    if (is_zero(y)) {
        *result = x;
        return 0;
    }
    if (is_zero(x)) {
        *result = y;
        return 0;
    }
    const bool y_larger = magnitude_cmp(x, y) < 0;
    const s_dcb& big = y_larger ? y : x;
    const s_dcb& small = y_larger ? x : y;
    const int shift = big.exponent - small.exponent;  // >= 0
    const int extent = std::min(std::max<int>(big.length, shift + small.length), 17);

    int work[18] = {};
    if (x.sign == y.sign) {
        // Position 0 takes the carry; big's digits start at position 1.
        for (int i = 0; i < big.length; ++i) work[1 + i] = big.digits[i];
        for (int j = 0; j < small.length && shift + j < extent; ++j) work[1 + shift + j] += small.digits[j];
        for (int i = extent; i > 0; --i) {
            if (work[i] >= 100) {
                work[i] -= 100;
                ++work[i - 1];
            }
        }
        uint8_t digits[18];
        for (int i = 0; i <= extent; ++i) digits[i] = static_cast<uint8_t>(work[i]);
        return dcblod(result, big.sign, big.exponent + 1, digits, extent + 1);
    }
    for (int i = 0; i < big.length; ++i) work[i] = big.digits[i];
    for (int j = 0; j < small.length && shift + j < extent; ++j) work[shift + j] -= small.digits[j];
    for (int i = extent - 1; i > 0; --i) {
        if (work[i] < 0) {
            work[i] += 100;
            --work[i - 1];
        }
    }
    uint8_t digits[17];
    for (int i = 0; i < extent; ++i) digits[i] = static_cast<uint8_t>(work[i]);
    return dcblod(result, big.sign, big.exponent, digits, extent);
}

// The products that are not short, in words.
[[gnu::noinline]] int long_product(s_dcb* result, const s_dcb* a, const s_dcb* b) {
    if (is_zero(*a) || is_zero(*b)) {
        set_zero(result);
        return 0;
    }
    const s_dcb x = normalised(*a);
    const s_dcb y = normalised(*b);
    if (is_zero(x) || is_zero(y)) {  // digits that were all zeros
        set_zero(result);
        return 0;
    }
    // 0.x1..x16 times 0.y1..y16 is 0.p1..p32: the product of the mantissa integers, column by
    // column in words of 10^8 (a column sums at most four products below 10^16).
    uint32_t xl[4], yl[4];
    to_limbs(x, xl);
    to_limbs(y, yl);
    const int nx = (std::min<int>(x.length, DCB_DIGITS) + 3) / 4;
    const int ny = (std::min<int>(y.length, DCB_DIGITS) + 3) / 4;
    const int n = nx + ny;
    uint32_t word[8];
    product_words(xl, nx, yl, ny, word);
    return put_words(result, x.sign == y.sign, x.exponent + y.exponent, word, n);
}

// The quotients that are not short (and the zero operands), in words.
[[gnu::noinline]] int long_quotient(s_dcb* result, const s_dcb* a, const s_dcb* b) {
    if (is_zero(*b)) return internal(53, 1043, "dcbdiv");
    if (is_zero(*a)) {
        set_zero(result);
        return 0;
    }
    const s_dcb x = normalised(*a);
    const s_dcb y = normalised(*b);
    // 18 quotient digits: floor(X * 100^17 / Y) of the mantissa integers X < 10^32 and
    // 10^30 <= Y < 10^32, found six decimal digits at a time (the remainder times 10^6 stays
    // below 2^128). Each step's estimate from a double is exact or one off, and is corrected.
    const unsigned __int128 divisor = mantissa(y);
    if (divisor == 0) return internal(53, 1043, "dcbdiv");
    const double inverse = 1.0 / to_double(divisor);
    unsigned __int128 rem = mantissa(x);
    uint32_t chunk[6] = {};  // three digits each; once the remainder is zero the rest are zeros
    for (int step = 0; step < 6 && (step == 0 || rem != 0); ++step) {
        // The first step brings in 10^4 (X / Y < 100 gives three digits), the others 10^6.
        const unsigned __int128 t = rem * (step == 0 ? 10000u : 1000000u);
        const double estimate = to_double(t) * inverse;
        uint64_t q = estimate > 0 ? static_cast<uint64_t>(static_cast<int64_t>(estimate)) : 0;
        unsigned __int128 product = divisor * q;
        if (product > t) {
            --q;
            product -= divisor;
        }
        rem = t - product;
        if (rem >= divisor) {
            ++q;
            rem -= divisor;
        }
        chunk[step] = static_cast<uint32_t>(q);
    }
    // Six chunks of three digits into words of four.
    const uint32_t word[5] = {chunk[0] * 100 + chunk[1] / 10000,
                              chunk[1] % 10000 * 10000 + chunk[2] / 100,
                              chunk[2] % 100 * GUARD + chunk[3], chunk[4] * 100 + chunk[5] / 10000,
                              chunk[5] % 10000 * 10000};
    return put_words(result, x.sign == y.sign, x.exponent - y.exponent + 1, word, 5);
}

// A plain number: the digits first..last (0-based, both non-zero) of a mantissa whose first
// place has the exponent given, read as m x 100^scale. False when they are more than nine
// (m then stays below 10^18), when one is above 99 or when the first of them lies outside the
// exponent range.
bool plain_number(const uint8_t* digits, int n, int exponent, int negative, int64_t* m,
                  int* scale) {
    int first = 0, last = n - 1;
    while (last >= 0 && digits[last] == 0) --last;
    *m = 0;
    *scale = 0;
    if (last < 0) return true;
    while (digits[first] == 0) ++first;
    if (last - first >= 9 || exponent - first < DCB_MIN_EXP || exponent - first > DCB_MAX_EXP)
        return false;
    for (int i = first; i <= last; ++i) {
        if (digits[i] > 99) return false;
        *m = *m * 100 + digits[i];
    }
    if (negative != 0) *m = -*m;
    *scale = exponent - 1 - last;
    return true;
}

// m x 100^k, false when the product would reach 10^18.
bool scale_up(int64_t* m, int k) {
    constexpr int64_t LIMIT = 10000000000000000;  // 10^16: below it a product stays below 10^18
    for (; k > 0 && *m != 0; --k) {
        if (*m >= LIMIT || *m <= -LIMIT) return false;
        *m *= 100;
    }
    return true;
}


// a x 100^a_scale + b x 100^b_scale into *result when exact in `room` digits and the exponent
// range; false, *result untouched, when not or when an operand scaled reaches 10^18.
bool exact_sum(int64_t a, int a_scale, int64_t b, int b_scale, int room, s_dcb* result) {
    if (a == 0) a_scale = b_scale;
    if (b == 0) b_scale = a_scale;
    const int common = std::min(a_scale, b_scale);
    if (!scale_up(&a, a_scale - common) || !scale_up(&b, b_scale - common)) return false;
    const int64_t sum = a + b;
    if (sum == 0) {
        set_zero(result);
        return true;
    }
    uint64_t magnitude = sum < 0 ? static_cast<uint64_t>(-sum) : static_cast<uint64_t>(sum);
    int place = common;
    while (magnitude % 100 == 0) {
        magnitude /= 100;
        ++place;
    }
    // The digits from the last: each shifts those after it up a byte, so that the first lands
    // in the lowest byte, as put_value takes them.
    unsigned __int128 bytes = 0;
    int k = 0;
    for (; magnitude != 0; magnitude /= 100, ++k) bytes = bytes << 8 | magnitude % 100;
    if (k > room || place + k > DCB_MAX_EXP || place + k < DCB_MIN_EXP) return false;
    put_value(result, place + k, sum > 0 ? 1 : 0, k, static_cast<uint64_t>(bytes),
              static_cast<uint64_t>(bytes >> 64));
    return true;
}

}  // namespace

int dcb_as(s_dcb* result, const s_dcb* a, const s_dcb* b, int subtract) {
    if (int status = 0; short_sum(result, *a, *b, subtract, &status)) return status;
    return long_sum(result, a, b, subtract);
}

bool dcb_plain(const s_dcb& value, int64_t* m, int* scale) {
    return value.length <= DCB_DIGITS &&
           plain_number(value.digits, value.length, value.exponent, value.sign ^ 1, m, scale);
}

bool dcb_add_exact(s_dcb* value, int64_t m, int scale) {
    int64_t held = 0;
    int held_scale = 0;
    return dcb_plain(*value, &held, &held_scale) &&
           exact_sum(held, held_scale, m, scale, DCB_DIGITS, value);
}

bool dcb_add_stored(unsigned char* bytes, int length, int64_t m, int scale) {
    if (length < 2 || length > 256) return false;
    const int n = length - 1;
    for (int i = 0; i < n; ++i)
        if (bytes[1 + i] > 99) return false;
    uint8_t work[255];
    bool positive = false;
    const int exponent = read_stored(bytes, length, n, work, &positive);
    int64_t held = 0;
    int held_scale = 0;
    s_dcb value;
    return plain_number(work, n, exponent, positive ? 0 : 1, &held, &held_scale) &&
           exact_sum(held, held_scale, m, scale, n, &value) && stpdcb(&value, bytes, length) >= 0;
}

int dcbmul(s_dcb* result, const s_dcb* a, const s_dcb* b) {
    if (int status = 0; short_product(result, *a, *b, &status)) return status;
    return long_product(result, a, b);
}

int dcbdiv(s_dcb* result, const s_dcb* a, const s_dcb* b) {
    if (int status = 0; short_quotient(result, *a, *b, &status)) return status;
    return long_quotient(result, a, b);
}

int dcbpow(s_dcb* result, const s_dcb* base, uint64_t k, int max_exponent) {
    // Square and multiply, each product rounded as dcbmul rounds it; the values stay in words
    // between the steps.
    wide acc = {1, 1, {GUARD, 0, 0, 0}};  // 1
    wide square = to_wide(normalised(*base));
    const auto product = [max_exponent](wide* out, const wide& x, const wide& y) {
        if (wide_zero(x) || wide_zero(y)) {
            *out = wide{0, 1, {0, 0, 0, 0}};
            return true;
        }
        if (x.exponent + y.exponent > max_exponent + 1) return false;
        if (wide_mul(out, x, y) < 0) return false;
        return wide_zero(*out) || out->exponent <= max_exponent;
    };
    while (k != 0) {
        if ((k & 1) != 0 && !product(&acc, acc, square)) return 1;
        k >>= 1;
        if (k != 0 && !product(&square, square, square)) return 1;
    }
    from_wide(result, acc);
    return 0;
}

int dcbfix(s_dcb* value) {
    if (value->exponent <= 0) {
        const int dropped = is_zero(*value) ? 0 : 1;
        set_zero(value);
        return dropped;
    }
    if (value->exponent >= value->length) return 0;
    int length = value->exponent;
    while (length > 0 && value->digits[length - 1] == 0) --length;
    std::memset(value->digits + length, 0, static_cast<size_t>(DCB_DIGITS - length));
    value->length = static_cast<uint8_t>(length);
    return 1;
}

int dcbsgn(const s_dcb* value) {
    if (is_zero(*value)) return 0;
    return value->sign != 0 ? 1 : -1;
}

int dcbumn(s_dcb* value) {
    if (is_zero(*value)) {
        value->sign = 1;
        return 0;
    }
    value->sign ^= 1;
    return 0;
}

int cstdcb() {
    int status;
    if ((status = strdcb(&Onedcb, "1")) < 0) return status;
    if ((status = strdcb(&Zerdcb, "0")) < 0) return status;
    if ((status = strdcb(&Pfvdcb, "0.5")) < 0) return status;
    // The limits are written as text: the same digits as the doubles 9.99999999e79 and
    // -9.99999999e79 give, without formatting a double at every start.
    if ((status = strdcb(&Maxdcb, "9.99999999e79")) < 0) return status;
    if ((status = strdcb(&Mindcb, "-9.99999999e79")) < 0) return status;
    return lngdcb(&Mxldcb, 2147483647);
}
