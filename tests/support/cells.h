// Evaluator test programs written as text ("cells"), and the engine start-up the evaluator's
// tests and the exprcheck driver share.
//
// Lines (blank lines and lines starting with "# " are skipped):
//   case NAME                       starts a new, empty program
//   int V | dcb TEXT | str TEXT     appends a constant (integers and decimals take the next cell,
//                                   1-based; a string, its bytes widened to units, takes the cells
//                                   from the next one on)
//   exp code type obj header tail next   appends an expression cell (the next node, 1-based)
//   cla CLASS [ABBREVIATION]        appends a class cell (11 on): CLASS a kind letter (V, S, C,
//                                   M, F, G, L, R, X), "-" for an abbreviation without kind, or a
//                                   class name (with an abbreviation: a cell left unresolved)
//   cid CLASS NAME                  appends a class-identifier cell: class cell CLASS (0 none)
//                                   and the variable name NAME
//   #let TYPE NAME[(LOW..HIGH)] [= v1, v2, ...]   declares a variable in the case's test class:
//                                   TYPE as debugType writes it, in any case (Integer, Decimal,
//                                   Char(20), ...),
//                                   one dimension LOW..HIGH when given, the values from the lowest
//                                   element on
//   eval N                          evaluates node N with evalue and gives one result line
//   => RESULT                       the result line expected of the eval before it
// A result line is "T=type V=value", or "E=code M=text" with the first recorded error; a
// success that left an error recorded adds " R=code". Values: Decimal as nbtostu writes it,
// Double %.15g, Boolean 0/1, Date yyyymmdd, Uuident as its text, texts with \ as \\, line feed
// as \n and other controls as \xHH.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

struct grctx;
struct res_u;

namespace tvltest {

// The engine start-up of the evaluator's tests, once per process: memory groups, file handles,
// decimal constants, keywords, instance buffers, the system class "S" and the global class "V",
// the catalogue "ENG" (month and day names, error texts) of a private installation, the definition
// lists (kind 1 "V", kind 2 "S", the default search list) with every kind's resolver and
// converter (support/definitions.h), the trace log (channel GENERAL) in a
// file of that installation, the release letter 'S', and the general evaluation table as
// Calculator. frozen_clock sets Tvltest. 0 or the first failure; the
// same answer after the first call.
int eval_engine_start(bool frozen_clock = false);
// eval_engine_start, then the interpreter's start-up (ini_trt without a hook), once per process.
int interp_engine_start();
// Its steps without the installation and the release letter: memory groups, file handles,
// decimal constants, keywords, the variables' start-up and the general evaluation table as
// Calculator. Once per process; 0 or the first failure.
int engine_start_core();
// Opens the installation that TVLDIR names: its catalogue "ENG". 0 or the failure.
int engine_open_installation();

// The variables' part of that start-up, for processes whose memory and keywords another start-up
// set up: instance buffers, the classes "S" and "V", the definition lists and their resolvers
// and converter. Once per process.
int eval_variables_start();

// A class of variables "V" of kind 1 for one test: while it lives it is the current definition of
// kind 1, found through the default search list, and receives variables declared by default;
// afterwards the class is freed and the lists are as before.
class test_class {
public:
    test_class();
    ~test_class();
    test_class(const test_class&) = delete;
    test_class& operator=(const test_class&) = delete;
    int cls() const { return cls_; }

private:
    uint32_t group_ = 0;
    int cls_ = 0;
    int former_clacr_ = 0;
};

// Declares a variable in the class from the text after "#let ": "TYPE NAME[(DIMS)][ = v, ...]",
// DIMS being one to four "low..high" separated by commas, the first possibly "low..*" (a dynamic
// array); the values fill the elements first index fastest. 0 or the failure (-1 for a line that
// cannot be read, or more values than elements).
int let_variable(int cls, const std::string& text);

struct cells_row {
    std::string where;     // "case NAME, line N"
    std::string result;    // the result line of the eval
    std::string expected;  // its "=>" line, empty when none followed
};

// Runs a cells text. Every eval gives one row; a line that cannot be read gives a row whose
// result is "BAD <line>". Memory and groups are the same before and after (checked by the
// callers with memory_in_use).
std::vector<cells_row> run_cells(std::istream& in);

// A value as the result lines print it after "V=".
std::string value_text(res_u* v);

// Result line of an evaluation as described above.
std::string eval_line(grctx* program, int node);

}  // namespace tvltest
