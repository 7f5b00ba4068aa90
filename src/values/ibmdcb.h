// IBM packed decimal fields: n bytes holding 2n - 1 decimal digits, two per byte (high nibble
// first), and a sign in the low nibble of the last byte (0xC positive, 0xD negative). The
// last s digits are the fraction.
#pragma once

#include "values/dcb.h"

// stdcbibm's result when non-zero digits above the field's first position (integer digits)
// did not fit and were left out. The field is written all the same; callers that must not lose digits treat it as an
// overflow, the others as success (it is not negative).
inline constexpr int IBMDCB_DIGITS_LOST = 1;

// Reads a field of n bytes with s decimal places into out. Returns 0, or -1 (no error
// recorded) when a digit nibble is above 9, the sign nibble is neither 0xC nor 0xD, or the
// significant digits exceed the 32 a decimal holds. A field of n <= 0 bytes gives zero
// (exponent 0, sign 0, length 0).
int lddcbibm(const unsigned char* field, int n, s_dcb* out, int s);

// Writes value into a field of n bytes with s decimal places: fraction digits beyond s are
// dropped, missing positions are 0, the sign nibble is 0xC for sign 1 and 0xD otherwise.
// Returns 0; IBMDCB_DIGITS_LOST when non-zero integer digits did not fit; -1 (nothing
// written, no error recorded) when a digit byte is 100 or more or the length exceeds 16.
int stdcbibm(const s_dcb* value, unsigned char* field, int n, int s);
