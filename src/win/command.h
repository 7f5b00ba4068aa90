// Commands on Windows: the quoting of a command for the launcher's command mode and its undoing,
// the launcher's command mode itself, and the search of a program's full path.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tvl::win {

inline constexpr int DIRECTORY_SIZE = 256;  // the current or system directory, at most

// The command quoted for the launcher's command line (undo false): a double quote becomes a
// single quote, a single quote "#" and a single quote, and "#" itself "##" (so that a "#" before
// a double quote cannot read back as a single quote). With undo true, exactly the reverse.
std::string cmdquote(std::string_view text, bool undo);

// The command pipe: starts "tvllaunch "<command quoted>"" (the launcher of the installation's
// program directory when TVLDIR names one) with an empty standard input and pipes on its standard
// output and error, waits for the launcher, and gives a stream (of `mode`) on the command's
// output. 0 with *stream, or the mapped error "popenw32(line N)" with every handle closed.
int popenw32(const char* command, const char* mode, FILE** stream);

// The launcher's command mode: undoes the quoting of `quoted`, then starts its program with the
// launcher's standard handles, trying ".cmd", ".bat", ".exe", ".com" after a program word without
// a dot. 0 whether or not a start succeeded; error 26 "gocmd" for a command without a word, or
// the mapped error "gocmd" when a standard handle cannot be duplicated.
int gocmd(const char* quoted);

// The program word of a command: blanks skipped, a word opened by a double or single quote runs
// to the next same quote (the quotes left out), any other to the next blank. False when the
// command holds none.
bool program_word(std::string_view command, std::string* word);

// Where whichw32 looks first: the current directory, or (for the command check, where a peer may
// plant a program under a known name) not there.
enum class search_from { current_directory, system_directory };

// The full path of a program: a name holding a backslash as it is; otherwise the first of the
// current directory (unless left out), the system directory and the PATH entries that holds it
// (tryexe). 1 with the path, 0 when no directory holds it.
int whichw32(std::string* path, const char* name,
             search_from from = search_from::current_directory);

// "<directory>\<name>" when that file exists, trying ".exe", ".com", ".bat", ".cmd" after a name
// without an extension: 1 with the path, 0 otherwise.
int tryexe(std::string* path, std::string_view directory, std::string_view name,
           bool has_extension);

}  // namespace tvl::win
