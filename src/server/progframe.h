// Program frame of the command-line tools: turns the command line into an option map and a list
// of positional arguments.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tvl {

class application {
public:
    // What the command line said of one option.
    struct option_value {
        bool given = false;
        std::string value;
    };

    // letters: the option letters, a letter followed by ":" taking a value ("a:dfn:rtvx?").
    // A group "-dn20" gives the option tokens "-d", "-n" and the token "20"; an option letter
    // not in letters records the help option "-?".
    application(int argc, const char* const* argv, std::string_view letters);
    virtual ~application() = default;

    const std::string& program() const { return program_; }
    // The arguments after the program name.
    const std::vector<std::string_view>& arguments() const { return arguments_; }
    // Every "-x" form met on the command line, in order.
    const std::vector<std::string>& option_tokens() const { return option_tokens_; }
    // The tokens left once the options and their values are bound.
    const std::vector<std::string>& positional() const { return positional_; }
    const std::map<std::string, option_value>& options() const { return options_; }

    bool given(const std::string& option) const;
    // The option's value, empty when it has none.
    std::string value(const std::string& option) const;

private:
    std::string program_;
    std::vector<std::string_view> arguments_;
    std::vector<std::string> option_tokens_;
    std::vector<std::string> positional_;
    std::map<std::string, option_value> options_;
};

}  // namespace tvl
