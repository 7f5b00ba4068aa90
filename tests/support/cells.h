// Evaluator test programs written as text ("cells"), and the engine start-up the evaluator's
// tests and the exprcheck driver share.
//
// Lines (blank lines and lines starting with "# " are skipped):
//   case NAME                       starts a new, empty program
//   int V | dcb TEXT | str TEXT     appends a constant (integers and decimals take the next cell,
//                                   1-based; a string, its bytes widened to units, takes the cells
//                                   from the next one on)
//   exp code type obj header tail next   appends an expression cell (the next node, 1-based)
//   eval N                          evaluates node N with evalue and gives one result line
//   => RESULT                       the result line expected of the eval before it
// A result line is "T=type V=value", or "E=code M=text" with the first recorded error; a
// success that left an error recorded adds " R=code". Values: Decimal as nbtostu writes it,
// Double %.15g, Boolean 0/1, Date yyyymmdd, Uuident as its text, texts with \ as \\, line feed
// as \n and other controls as \xHH.
#pragma once

#include <istream>
#include <string>
#include <vector>

struct grctx;

namespace tvltest {

// Memory groups, decimal constants, and the general evaluation table as Calculator. 0 or the
// first failure; the same answer after the first call.
int eval_engine_start();

struct cells_row {
    std::string where;     // "case NAME, line N"
    std::string result;    // the result line of the eval
    std::string expected;  // its "=>" line, empty when none followed
};

// Runs a cells text. Every eval gives one row; a line that cannot be read gives a row whose
// result is "BAD <line>". Memory is the same before and after (checked by the callers with
// usemem).
std::vector<cells_row> run_cells(std::istream& in);

// Result line of an evaluation as described above.
std::string eval_line(grctx* program, int node);

}  // namespace tvltest
