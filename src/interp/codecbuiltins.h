// Built-in functions that encode and decode texts and blobs: B64ENCODE and B64DECODE (standard
// base64), STRENCODE and STRDECODE (UTF-8, 8-bit or big-endian UTF-16 bytes of a text), ESCJSON
// and UNESCJSON (JSON string escapes). The conversions themselves are plain functions over
// texts and bytes, which the handlers and the fuzz harnesses share.
//
// A blob value holds a 4-byte big-endian byte count followed by the bytes. Handlers take (value
// to fill, program, call cell) and return 0 or minus an engine code (recorded by err_tvl).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/grctx.h"
#include "values/result.h"

// Encodings of STRENCODE and STRDECODE.
inline constexpr int ENCODING_UTF8 = 0;
inline constexpr int ENCODING_8BIT = 50;
inline constexpr int ENCODING_UTF16BE = 122;

// The bytes of a text in an encoding into *out: UTF-8 of whole characters, the low byte of each
// unit (up to the first unit whose low byte is 0), or big-endian units. The text ends at its
// first zero unit. The count the function gives (bytes, or characters for UTF-16), or error 26
// "strencode" for another encoding, 31 when there is no room.
int encode_text(std::u16string_view text, int encoding, std::vector<unsigned char>* out);
// The text of bytes in an encoding into *out: UTF-8 one sequence a unit (a sequence cut by the
// end is dropped; a bad lead byte is error 50), each byte one character, or big-endian pairs
// (an odd last byte is dropped). 0, or error 26 "strdecode" for another encoding.
int decode_text(const unsigned char* bytes, size_t size, int encoding, std::u16string* out);

// Standard base64 of the bytes (no line breaks; the empty text for none).
int base64_text(const unsigned char* bytes, size_t size, std::string* out);
// The bytes of a base64 text, read up to its first "=" or its end: error 26 "Bad string Base64"
// for a character outside the alphabet, 26 "String too big" past length / 4 x 3 + 6 bytes.
int base64_bytes(const std::string& text, std::vector<unsigned char>* out);

// JSON escaping: each character below 32 as \u00XX (lower-case digits), the double quote and the
// backslash behind a backslash, every other character as it is. Writes the escaped text to
// destination when it is given; the escaped length either way.
size_t escape2_var(std::u16string_view text, char16_t* destination);
// The text with its JSON escapes resolved: \b \f \n \r \t, \u and four hexadecimal digits (any
// other character counts as 0), any other escaped character standing for itself; an escape cut
// short by the end of the text is dropped.
std::u16string unescape_json(std::u16string_view text);

int base64_encode_f(res_u* value, grctx* program, s_exp* cell);
int base64_decode_f(res_u* value, grctx* program, s_exp* cell);
int str_encode_f(res_u* value, grctx* program, s_exp* cell);
int str_decode_f(res_u* value, grctx* program, s_exp* cell);
int escjson_f(res_u* value, grctx* program, s_exp* cell);
int unescjson_f(res_u* value, grctx* program, s_exp* cell);

// Binds the handlers above to their codes in the general evaluation table; 0 or the first failure.
int bind_codec_functions();
