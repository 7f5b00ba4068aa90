#include "win/entry.h"

#include <algorithm>

namespace tvl::win {

bool next_word(std::string_view line, size_t* at, std::string* word) {
    size_t i = *at;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) {
        *at = i;
        return false;
    }
    size_t end;
    if (line[i] == '"' || line[i] == '\'') {
        const char quote = line[i++];
        end = line.find(quote, i);
    } else {
        end = line.find(' ', i);
    }
    if (end == std::string_view::npos) end = line.size();
    word->assign(line.substr(i, end - i));
    *at = std::min(end + 1, line.size());
    return true;
}

std::vector<std::string> split_command_line(std::string_view line) {
    const std::string_view kept = line.substr(0, std::min(line.size(), COMMAND_LINE_SIZE - 1));
    std::vector<std::string> words;
    size_t at = 0;
    std::string word;
    while (words.size() < COMMAND_WORDS_MAX && next_word(kept, &at, &word)) words.push_back(word);
    return words;
}

bool wants_console(const std::vector<std::string>& words) {
    return words.size() >= 2 && words[0] == "tovrel" && words[1] == "-c";
}

}  // namespace tvl::win
