// Evaluator tests written as expression texts: each row is compiled through an_expr and
// evaluated with evalue, and its result line (support/cells.h) is compared with the expected one.
//
// A row file is read line by line; blank lines and lines starting with "# " are skipped.
//   TEXT <TAB> EXPECTED [<TAB> PATH]   a row: TEXT is the expression (the "@" marker is put in
//                                      front); EXPECTED is "T=type V=value" or "E=code[ M=text]"
//                                      (without M only the code is compared); PATH is both (the
//                                      default), new (release 'S' only) or legacy ('R' only)
//   #let DECLARATION                   declares a test variable through Let_declare
//   #fixed-date                        freezes the clock (Tvltest = 1) for the rows that follow
//   #clock YYYY-MM-DD hh:mm:ss         sets the clock every clock function reads from then on
//   #unit N                            sets the angle unit through tvlmda's setter
// A row marked both runs on each path asked for and must give the same line on each. The clock
// and the angle unit that a file's setup lines change are restored after its last row.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "support/cells.h"

namespace tvltest {

// Declares the variable of a "#let" line (the text after "#let "); 0 or minus an engine code.
// Null until the variables' test support sets it: a "#let" line then gives a BAD row.
extern int (*Let_declare)(const std::string& declaration);
// Frees what the "#let" lines of a file declared; called at the end of every row file when set.
extern void (*Let_release)();

// Starts the runtime for compiling and evaluating texts, once per process: memory, file handles,
// decimal constants, the keyword table, the message catalogue of TVLDIR when there is one, and
// the general evaluation table. 0 or the first failure.
int eval_text_start();

// True when the release 'S' compile path of an_expr is registered in this process.
bool new_path_available();

// Compiles "@" + text under the release letter and evaluates its entry node: the result line,
// or "E=code M=text" of the compile failure. The program is freed before it returns.
std::string eval_text(const std::string& text, char release);

// Runs a row file: every row once per release letter of `releases` that its PATH admits (in
// that order). Each result row's `where` is "line N (letter)"; a line that cannot be read gives
// a row whose result is "BAD <line>".
std::vector<cells_row> run_eval_rows(std::istream& in, const std::string& releases);

// True when a result line satisfies an expected one (an E= without M= compares the code only).
bool eval_matches(const std::string& result, const std::string& expected);

// A value's result line as `exprcheck eval` prints it, the type's name after its code
// ("T=302 V=14" becomes "T=302 LINTG V=14"), and back; other lines are left as they are.
std::string named_result(const std::string& result);
std::string unnamed_result(const std::string& line);

}  // namespace tvltest
