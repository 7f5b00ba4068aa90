// Conversions between UTF-8, UTF-16 and 8-bit text held in standard strings. Malformed input
// throws std::range_error; nothing is recorded in the engine error state.
#pragma once

#include <string>
#include <string_view>

namespace convert {

namespace utf8 {
// UTF-8 to UTF-16 (machine order); characters above U+FFFF become surrogate pairs.
std::u16string utf16(std::string_view text);
// The same for a text that is UTF-8; any other (8-bit text) gives each byte the character of its
// value. Never throws for malformed input.
std::u16string utf16_or_8bit(std::string_view text);
}  // namespace utf8

namespace utf16 {
// UTF-16 to UTF-8; a surrogate pair becomes one four-byte sequence.
std::string utf8(std::u16string_view text);
}  // namespace utf16

namespace ascii {
// Widens each byte to the unit of the same value, stopping at the first zero byte.
std::u16string utf16(std::string_view text);
}  // namespace ascii

}  // namespace convert
