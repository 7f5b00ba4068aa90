// Environment variables and system commands.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace environment {

// Value of the variable, empty when unset; traced on channel GENERAL (secret values masked).
std::string get_variable(std::string_view name);
// The variable read as a whole number of at most six digits from low to high; fallback when it
// is unset or reads otherwise.
int whole_number(std::string_view name, int fallback, int low, int high);
// True only for a value of exactly three characters reading "YES" in any letter case.
bool is_variable_enabled(std::string_view name);
// The value to write in a trace: "***" for CONNECTSTR and for names holding PASSWORD, PASSWD,
// SECRET, TOKEN or KEY (any letter case), the value itself otherwise.
std::string_view traced_value(std::string_view name, std::string_view value);

}  // namespace environment

// Runs a command text through the shell: its exit status, or a negative status.
using command_runner = std::function<int(const char* text)>;
// Command whitelist check run by exorsyst in front of the shell: the negative refusal status
// (already recorded with err_tvl), or, for an allowed command, what `run` answers for the text to
// run in its place (a script the check read is named there by a copy of the text it judged,
// which lasts while `run` runs). Installed by the file layer; while none is installed every
// command runs as given.
using command_check_function = int (*)(const char* command, const command_runner& run);
void setCommandCheckFunction(command_check_function check);

// Runs a shell command after the whitelist check; returns its exit code (0 when it ended by a
// signal or the start was interrupted), the refusal, or the mapped system error.
int exorsyst(const char* command);
// Renames a file; the rename's result or the mapped system error (source path as text).
int move_file(const char* from, const char* to);
// Finds a program file (PATH search unless the name is a path) into out (256 bytes, empty when
// not found). Returns 1, or 0 with out cleared when the file lacks the owner-write bit.
int reproche(char* out, const char* name);
// Splits line in place into at most max words (quotes honoured); returns the word count.
int cutcmd2(char* line, char* words[], int max);

// Ends the program with status 1 and one line on standard error ("<program>: TVLDIR is not
// set", or that it names no directory) unless TVLDIR names a directory: without it the
// installation's files would be looked for, and written, under "/". `program` is the program's
// path; its last component names it.
void require_installation_root(const char* program);
