// The one exception of the class-based compiler: the parsers, the code builder and the
// generators throw it with a message text, and the generation entry catches it. It lives with
// the parsers, the lowest layer that throws it; the generators above use this same header.
#pragma once

#include <exception>
#include <string>

namespace grammar {

// The text with each NUL byte shown as \0, so that it survives as a C string whole.
std::string shown_nul(const std::string& text);

class grammar_exception : public std::exception {
public:
    // A NUL of the source in the message is kept, shown as \0: the message is read as a C string.
    explicit grammar_exception(const std::string& message) : message_(shown_nul(message)) {}
    ~grammar_exception() override;
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace grammar
