// Program frame of the command-line tools.
#include "server/progframe.h"

#include <cctype>

namespace tvl {

namespace {

struct token {
    std::string text;
    bool option;
    bool bound = false;  // taken as an option or as an option's value
};

}  // namespace

// Works in two passes: arguments are first split into tokens, then options claim their values from
// the tokens after them. With letters "n:", "-n12" splits into "-n" and "12", and the second pass
// makes "12" the value of "-n".
application::application(int argc, const char* const* argv, std::string_view letters) {
    if (argc > 0 && argv[0] != nullptr) program_ = argv[0];
    std::vector<token> sequence;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        arguments_.push_back(arg);
        if (arg.size() > 2 && arg[0] == '-') {
            // A group: one option token per letter, one plain token per run of digits.
            for (size_t k = 1; k < arg.size();) {
                const auto c = static_cast<unsigned char>(arg[k]);
                if (std::isdigit(c)) {
                    size_t end = k;
                    while (end < arg.size() && std::isdigit(static_cast<unsigned char>(arg[end])))
                        ++end;
                    sequence.push_back({std::string(arg.substr(k, end - k)), false});
                    k = end;
                    continue;
                }
                // Other characters in a group yield no token, so "--help" becomes -h, -e, -l and
                // -p.
                if (std::isalpha(c)) sequence.push_back({std::string("-") + arg[k], true});
                ++k;
            }
        } else {
            // Arguments of at most two characters stay whole, so "-" and "-5" are option tokens
            // too.
            sequence.push_back({std::string(arg), !arg.empty() && arg[0] == '-'});
        }
    }

    for (size_t i = 0; i < sequence.size(); ++i) {
        token& t = sequence[i];
        if (!t.option) continue;
        // Recorded before the bound test, so this list also holds option tokens that served as
        // values.
        option_tokens_.push_back(t.text);
        // A token already taken as the value of an earlier option is that value only.
        if (t.bound) continue;
        t.bound = true;
        const char letter = t.text.size() > 1 ? t.text[1] : '\0';
        // The colon is excluded because in letters it marks an option that takes a value.
        const size_t at = letter != '\0' && letter != ':' ? letters.find(letter) : std::string_view::npos;
        if (at == std::string_view::npos) {
            options_["-?"].given = true;
            continue;
        }
        option_value& o = options_[t.text];
        o.given = true;
        if (at + 1 < letters.size() && letters[at + 1] == ':') {
            size_t next = i + 1;
            while (next < sequence.size() && sequence[next].bound) ++next;
            if (next < sequence.size()) {
                // The next token is taken even if it looks like an option: with "a:b", "-ab" gives
                // -a the value "-b", and -b is not marked given. A repeated option keeps its last
                // value.
                o.value = sequence[next].text;
                sequence[next].bound = true;
            }
        }
    }
    // The loop above leaves every option token bound, so only unclaimed plain tokens remain, in
    // command-line order.
    for (const token& t : sequence)
        if (!t.bound) positional_.push_back(t.text);
}

bool application::given(const std::string& option) const {
    const auto it = options_.find(option);
    return it != options_.end() && it->second.given;
}

// Empty both for an absent option and for one without a value; given() tells them apart.
std::string application::value(const std::string& option) const {
    const auto it = options_.find(option);
    return it != options_.end() ? it->second.value : std::string();
}

}  // namespace tvl
