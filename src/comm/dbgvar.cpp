/*
 * Makes control bytes visible in a text by rewriting it inside its own buffer.
 */
#include "comm/dbgvar.h"

#include <algorithm>
#include <cstring>

size_t imprimable(char* text, size_t capacity) {
    if (text == nullptr || capacity == 0) return 0;
    constexpr size_t READ_MAX = 255;
    char source[READ_MAX + 1];
    // The copy is needed because each pair makes the output longer than the input read so far, so
    // writing would destroy unread bytes.
    const size_t length = strnlen(text, std::min(READ_MAX, capacity));
    std::memcpy(source, text, length);
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(source[i]);
        const bool control = c >= 1 && c <= 20;
        if (out + (control ? 2 : 1) >= capacity) break;
        if (control) {
            text[out++] = '^';
            text[out++] = static_cast<char>(c + 64);
        } else {
            text[out++] = static_cast<char>(c);
        }
    }
    text[out] = 0;
    return out;
}
