// The text and blob decoders of the built-in functions: B64DECODE, UNESCJSON and STRDECODE in
// each encoding over arbitrary input, with the property that each gives back what its encoder
// made (B64ENCODE, ESCJSON, STRENCODE in the same encoding).
//
// The input is read both as bytes (the blob or base64 text a decoder reads) and as 16-bit
// units, two bytes each, low byte first (the text an encoder or UNESCJSON reads).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "interp/codecbuiltins.h"
#include "support.h"

namespace {

[[noreturn]] void broken(const char* property) {
    std::fprintf(stderr, "broken property: %s\n", property);
    std::abort();
}

// The text before its first zero unit: encoders read a text up to there.
std::u16string before_zero(const std::u16string& text) { return text.substr(0, text.find(u'\0')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    tvlfuzz::next_input();
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    const std::u16string text = before_zero(units);

    // Decoders over the raw input.
    std::u16string decoded;
    for (const int encoding : {ENCODING_UTF8, ENCODING_8BIT, ENCODING_UTF16BE})
        decode_text(data, size, encoding, &decoded);
    std::vector<unsigned char> bytes;
    base64_bytes(std::string(reinterpret_cast<const char*>(data), size), &bytes);
    unescape_json(units);

    // Each encoder's output decodes back to its input.
    for (const int encoding : {ENCODING_UTF8, ENCODING_UTF16BE}) {
        std::vector<unsigned char> encoded;
        if (encode_text(text, encoding, &encoded) < 0) broken("the encoder refused a text");
        if (decode_text(encoded.data(), encoded.size(), encoding, &decoded) < 0 || decoded != text)
            broken("decode(encode(text)) differs from the text");
    }
    std::u16string narrow;
    for (const char16_t c : text) narrow.push_back(c & 0xFF);
    narrow = before_zero(narrow);
    std::vector<unsigned char> encoded;
    if (encode_text(narrow, ENCODING_8BIT, &encoded) < 0 ||
        decode_text(encoded.data(), encoded.size(), ENCODING_8BIT, &decoded) < 0 || decoded != narrow)
        broken("8-bit decode(encode(text)) differs from the text");

    std::string base64;
    if (base64_text(data, size, &base64) < 0 || base64_bytes(base64, &bytes) < 0 ||
        bytes != std::vector<unsigned char>(data, data + size))
        broken("base64 decode(encode(bytes)) differs from the bytes");

    std::u16string escaped(escape2_var(units, nullptr), u'\0');
    escape2_var(units, escaped.data());
    if (unescape_json(escaped) != units) broken("unescape(escape(text)) differs from the text");
    return 0;
}
