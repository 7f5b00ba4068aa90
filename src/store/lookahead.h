// The look-ahead the hand-written scanners keep over the source reader (`getNewCar`): bytes read
// but not yet consumed, in a window trimmed as tokens are consumed; and the ASCII character classes
// their tokens are made of (a byte above 127 is in none of them).
#pragma once

#include <cstddef>
#include <string>

class source_lookahead {
public:
    // The byte k places past the position, -1 past the end of the source.
    int peek(size_t k);
    // Consumes n bytes (all of them peeked before).
    void advance(size_t n);
    // Forgets what was read: the next peek reads a new source.
    void reset();
    // The peeked bytes from k places past the position; valid until the next peek or advance.
    const char* at(size_t k) const { return input_.data() + position_ + k; }

private:
    std::string input_;
    size_t position_ = 0;
    bool ended_ = false;
};

namespace scan_chars {
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_word(int c) { return is_letter(c) || is_digit(c) || c == '_'; }
}  // namespace scan_chars
