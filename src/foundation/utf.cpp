// UTF-8 / UTF-16 conversion in two passes: the first validates and sizes the result, the second
// fills a string allocated once. Errors throw std::range_error.
#include "foundation/utf.h"

#include <cstdint>
#include <stdexcept>

namespace convert {

namespace {

// Length of the sequence that starts with lead byte b (throws for a byte that cannot lead).
size_t utf8_sequence_length(unsigned char b) {
    if (b < 0x80) return 1;
    if ((b & 0xC0) == 0x80) throw std::range_error("UTF-8 string character can never start with 10xxxxxx");
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    throw std::range_error("UTF-8 string character is not a valid UTF-8 code point");
}

// Decodes the sequence of n bytes at s (already validated).
uint32_t utf8_value(const unsigned char* s, size_t n) {
    static constexpr unsigned char lead_mask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t v = s[0] & lead_mask[n];
    for (size_t i = 1; i < n; ++i) v = (v << 6) | (s[i] & 0x3F);
    return v;
}

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

namespace utf8 {

std::u16string utf16(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t len = text.size();

    // Pass 1: validate and count the units.
    size_t units = 0;
    for (size_t i = 0; i < len;) {
        size_t n = utf8_sequence_length(s[i]);
        if (len - i < n) throw std::range_error("UTF-8 string is missing bytes");
        for (size_t k = 1; k < n; ++k)
            if ((s[i + k] & 0xC0) != 0x80)
                throw std::range_error("UTF-8 string character is not a valid continuation byte");
        if (n == 4) {
            uint32_t v = utf8_value(s + i, n);
            // Surrogate values, and values beyond U+10FFFF that no surrogate pair can carry.
            if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF)
                throw std::range_error("UTF-8 string has an invalid UTF-8 code point");
            units += v < 0x10000 ? 1 : 2;
        } else {
            units += 1;
        }
        i += n;
    }

    // Pass 2: convert.
    std::u16string out(units, u'\0');
    size_t o = 0;
    for (size_t i = 0; i < len;) {
        size_t n = utf8_sequence_length(s[i]);
        uint32_t v = utf8_value(s + i, n);
        if (v < 0x10000) {
            out[o++] = static_cast<char16_t>(v);
        } else {
            v -= 0x10000;
            out[o++] = static_cast<char16_t>(0xD800 + (v >> 10));
            out[o++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        }
        i += n;
    }
    return out;
}

std::u16string utf16_or_8bit(std::string_view text) {
    try {
        return utf16(text);
    } catch (const std::range_error&) {
        std::u16string wide;
        for (const char c : text) wide.push_back(static_cast<unsigned char>(c));
        return wide;
    }
}

}  // namespace utf8

namespace utf16 {

std::string utf8(std::u16string_view text) {
    const size_t len = text.size();

    // Pass 1: validate the surrogate pairs and count the bytes.
    size_t bytes = 0;
    for (size_t i = 0; i < len; ++i) {
        char16_t u = text[i];
        if (is_high_surrogate(u)) {
            if (i + 1 == len) throw std::range_error("UTF-16 string is missing a low surrogate");
            if (!is_low_surrogate(text[i + 1]))
                throw std::range_error("UTF-16 string has an invalid low surrogate");
            bytes += 4;
            ++i;
        } else {
            bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        }
    }

    // Pass 2: convert.
    std::string out(bytes, '\0');
    size_t o = 0;
    auto put = [&](uint32_t b) { out[o++] = static_cast<char>(b); };
    for (size_t i = 0; i < len; ++i) {
        uint32_t u = text[i];
        if (is_high_surrogate(text[i])) {
            uint32_t v = 0x10000 + ((u & 0x3FF) << 10) + (text[++i] & 0x3FF);
            put(0xF0 | (v >> 18));
            put(0x80 | ((v >> 12) & 0x3F));
            put(0x80 | ((v >> 6) & 0x3F));
            put(0x80 | (v & 0x3F));
        } else if (u < 0x80) {
            put(u);
        } else if (u < 0x800) {
            put(0xC0 | (u >> 6));
            put(0x80 | (u & 0x3F));
        } else {
            // A lone low surrogate is encoded like any other unit.
            put(0xE0 | (u >> 12));
            put(0x80 | ((u >> 6) & 0x3F));
            put(0x80 | (u & 0x3F));
        }
    }
    return out;
}

}  // namespace utf16

namespace ascii {

std::u16string utf16(std::string_view text) {
    size_t len = text.find('\0');
    if (len == std::string_view::npos) len = text.size();
    std::u16string out(len, u'\0');
    for (size_t i = 0; i < len; ++i) out[i] = static_cast<unsigned char>(text[i]);
    return out;
}

}  // namespace ascii

}  // namespace convert
