// Whether this test program carries source line information: call-stack frames name their file
// and line only then (a Release build has none).
#pragma once

#include <string>

namespace tvltest {

// True when the running program has a .debug_line section.
bool has_line_info();
// The " at <file>.<line>" tail of a frame line as a regular expression for a file name pattern,
// or an empty text when the program carries no line information.
std::string at_line(const std::string& file_pattern);

}  // namespace tvltest
