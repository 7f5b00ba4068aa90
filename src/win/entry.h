// The command line of the Windows server programs, which split it themselves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvl::win {

inline constexpr size_t COMMAND_LINE_SIZE = 256;  // the copy of the command line, with its end
inline constexpr size_t COMMAND_WORDS_MAX = 256;

// The next word of a command line from *at, which moves past it: blanks skipped, a word opened
// by a double or single quote runs to the next same quote (the quotes left out), any other to
// the next blank. False at the end of the line.
bool next_word(std::string_view line, size_t* at, std::string* word);

// The words of a command line (next_word); only the first 255 characters and the first 256 words
// are kept.
std::vector<std::string> split_command_line(std::string_view line);

// True when the words are those of "tovrel -c", the one program that gets a console.
bool wants_console(const std::vector<std::string>& words);

}  // namespace tvl::win
