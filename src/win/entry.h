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

// Gives the program its standard streams for the words of its command line: "tovrel -c" a new
// console (input on "CONIN$", output and error on "CONOUT$", unbuffered); any other program the
// null device "NUL" on descriptor 0 and/or 1 where standard input or output has none, the
// standard stream then bound to it. 0, or the negative engine error (26 with "CreateFile",
// "_open_osfhandle" or "_fdopen").
int standard_streams(const std::vector<std::string>& words);

// The Windows programs' entry (what their WinMain returns): the command line split, the standard
// streams set up, then the program's main with the words; main's result, or the error of the
// set-up without running main.
int windows_entry(int (*program_main)(int argc, char** argv));

}  // namespace tvl::win
