// IBM packed decimal fields to and from base-100 decimals.
#include "values/ibmdcb.h"

#include <cstring>

namespace {

// Decimal digit j (0 = leftmost) of a field of n bytes.
int nibble(const unsigned char* field, int j) {
    unsigned char byte = field[j / 2];
    return j % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

}  // namespace

int lddcbibm(const unsigned char* field, int n, s_dcb* out, int s) {
    out->exponent = 0;
    out->sign = 0;
    out->length = 0;
    std::memset(out->digits, 0, sizeof out->digits);
    if (n <= 0) return 0;

    const int count = 2 * n - 1;  // digit nibbles before the sign
    const int a = count - s;      // integer digits
    int b = -1;                   // position of the first significant digit
    int half = 0;                 // half bytes of out->digits filled so far
    for (int j = 0; j < count; ++j) {
        int d = nibble(field, j);
        if (d > 9) return -1;
        if (b < 0) {
            if (d == 0) continue;
            b = j;
            // Digit pairs align on the decimal point: an odd distance puts the first digit in
            // the units half of the first byte.
            half = (b - a) % 2 != 0 ? 1 : 0;
        }
        if (half >= 2 * DCB_DIGITS) return -1;  // more digits than a decimal holds
        if (half % 2 == 0)
            out->digits[half / 2] = static_cast<uint8_t>(d * 10);
        else
            out->digits[half / 2] = static_cast<uint8_t>(out->digits[half / 2] + d);
        ++half;
    }

    int sign = field[n - 1] & 0x0F;
    if (sign != 0xC && sign != 0xD) return -1;
    out->sign = sign == 0xC ? 1 : 0;
    if (b < 0) return 0;  // all zeros: exponent 0, length 0

    int length = (half + 1) / 2;
    while (length > 0 && out->digits[length - 1] == 0) --length;
    out->length = static_cast<uint8_t>(length);
    out->exponent = static_cast<int16_t>(b < a ? (a - b + 1) / 2 : -((b - a) / 2));
    return 0;
}

int stdcbibm(const s_dcb* value, unsigned char* field, int n, int s) {
    const int length = value->length;
    if (length > DCB_DIGITS) return -1;
    for (int k = 0; k < length; ++k)
        if (value->digits[k] > 99) return -1;
    if (n <= 0) return 0;

    const int e = value->exponent;
    const int count = 2 * n - 1;
    // Decimal digit of the value at the power of ten q: base-100 digit k = e - floor(q / 2)
    // (1-based), its tens for odd q and its units for even q.
    auto digit_at = [&](int q) {
        int half = q >= 0 ? q / 2 : -((-q + 1) / 2);
        int k = e - half;
        if (k < 1 || k > length) return 0;
        int d = value->digits[k - 1];
        return q - 2 * half == 1 ? d / 10 : d % 10;
    };

    std::memset(field, 0, static_cast<size_t>(n));
    for (int j = 0; j < count; ++j) {
        int d = digit_at(count - 1 - j - s);
        field[j / 2] |= static_cast<unsigned char>(j % 2 == 0 ? d << 4 : d);
    }
    field[n - 1] |= value->sign == 1 ? 0x0C : 0x0D;

    // Integer digits above the field's highest position: powers count - s and up, to the
    // tens of the first base-100 digit.
    for (int q = count - s; q <= 2 * e - 1; ++q)
        if (digit_at(q) != 0) return IBMDCB_DIGITS_LOST;
    return 0;
}
