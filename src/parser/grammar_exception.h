// The one exception of the class-based compiler: the parsers, the code builder and the
// generators throw it with a message text, and the generation entry catches it. It lives with
// the parsers, the lowest layer that throws it; the generators above use this same header.
#pragma once

#include <exception>
#include <string>

namespace grammar {

class grammar_exception : public std::exception {
public:
    explicit grammar_exception(std::string message) : message_(std::move(message)) {}
    ~grammar_exception() override;
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace grammar
