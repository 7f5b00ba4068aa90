/*
 * Copies a message, writing a NUL byte as two characters: a, NUL, b becomes four characters.
 */
#include "parser/grammar_exception.h"

namespace grammar {

grammar_exception::~grammar_exception() = default;

std::string shown_nul(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        if (c == '\0') shown += "\\0";
        else shown += c;
    }
    return shown;
}

}  // namespace grammar
