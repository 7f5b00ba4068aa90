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
    // A syntax error of the parsers: the cause, its line and column in the source (1-based),
    // and the excerpt of the source around it; what() is the cause followed by the excerpt.
    grammar_exception(const std::string& cause, int line, int column, const std::string& excerpt)
        : message_(shown_nul(cause + " " + excerpt)), cause_(shown_nul(cause)),
          excerpt_(shown_nul(excerpt)), line_(line), column_(column) {}
    ~grammar_exception() override;
    const char* what() const noexcept override { return message_.c_str(); }
    // The cause alone (the whole message for an error without a place), the excerpt, and the
    // place (0 when the error has none).
    const std::string& cause() const { return line_ != 0 ? cause_ : message_; }
    const std::string& excerpt() const { return excerpt_; }
    int line() const { return line_; }
    int column() const { return column_; }

private:
    std::string message_;
    std::string cause_;
    std::string excerpt_;
    int line_ = 0;
    int column_ = 0;
};

}  // namespace grammar
