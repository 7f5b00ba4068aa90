// Base-100 decimal numbers: the in-memory form, its packed stored form, text forms,
// integer and double conversions, comparison and the four operations.
#pragma once

#include <cstdint>

// Value = (sign) 0.d1 d2 ... dn (base 100) x 100^exponent.
// Normal form: first and last digit non-zero, at most 16 digits, exponent -64..63;
// zero has length 0, sign 1, exponent 0.
struct s_dcb {
    int16_t exponent;    // base-100 digit positions before the point
    uint8_t sign;        // 1 positive or zero, 0 negative
    uint8_t length;      // digits in use, 0..16; 0 is the value zero
    uint8_t digits[16];  // base-100 digits 0..99, most significant first
};
static_assert(sizeof(s_dcb) == 20, "s_dcb is a 20-byte stored image");

inline constexpr int DCB_DIGITS = 16;     // base-100 digits of a mantissa
inline constexpr int DCB_MAX_EXP = 63;    // above: overflow (error 13)
inline constexpr int DCB_MIN_EXP = -64;   // below: zero
inline constexpr int DCB_MAX_TEXT = 200;  // largest field width of dcbstr

// Constants built by cstdcb.
extern s_dcb Onedcb;  // 1
extern s_dcb Zerdcb;  // 0
extern s_dcb Pfvdcb;  // 0.5
extern s_dcb Maxdcb;  // 9.99999999e79
extern s_dcb Mindcb;  // -9.99999999e79
extern s_dcb Mxldcb;  // 2147483647

// All functions return >= 0 on success, minus an engine error code on failure.
int dcblod(s_dcb* target, int sign, int exponent, const uint8_t* digits, int n);
int ldsdcb(const unsigned char* bytes, int length, s_dcb* target);
int stpdcb(const s_dcb* value, unsigned char* bytes, int length);
int strdcb(s_dcb* target, const char* text);
int dcbstr(const s_dcb* value, char* buffer, int n);  // buffer of n + 1 bytes
int lngdcb(s_dcb* target, int32_t value);
int dcblng(const s_dcb* value, int32_t* out);
int isldcb(const s_dcb* value, int whole);
int dbldcb(s_dcb* target, double value);
int dcbdbl(double* out, const s_dcb* value);
int dcbcmp(const s_dcb* a, const s_dcb* b);
int dcb_as(s_dcb* result, const s_dcb* a, const s_dcb* b, int subtract);
// The in-place additions below stand for loading a Decimal, adding with dcb_as and storing it
// back, and leave exactly what that does; they decline (false, nothing written) where that road
// rounds or fails or where the numbers are not plain: more than nine significant digits, a
// digit above 99, an exponent out of range, an operand of 10^18 and more once aligned, a sum
// that needs more digits than the value holds.
// A value as m x 100^scale.
bool dcb_plain(const s_dcb& value, int64_t* m, int* scale);
// *value + m x 100^scale into *value, for a value as a Decimal image holds it (raw digits).
bool dcb_add_exact(s_dcb* value, int64_t m, int scale);
// The same into a Decimal held in its stored form of length bytes (ldsdcb, stpdcb).
bool dcb_add_stored(unsigned char* bytes, int length, int64_t m, int scale);
int dcbmul(s_dcb* result, const s_dcb* a, const s_dcb* b);
int dcbdiv(s_dcb* result, const s_dcb* a, const s_dcb* b);
// base^k by repeated dcbmul products; returns 1 (result untouched) when a product's exponent
// would pass max_exponent.
int dcbpow(s_dcb* result, const s_dcb* base, uint64_t k, int max_exponent);
int dcbfix(s_dcb* value);
int dcbsgn(const s_dcb* value);
int dcbumn(s_dcb* value);
int cstdcb();
