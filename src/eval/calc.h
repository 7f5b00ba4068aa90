// The expression evaluator core: one cell of a compiled program's expression tree becomes one
// value through the handler that the active evaluation table holds for the cell's code. Also the
// operators, the value arithmetic, the zero tests, the type names and the literal loaders.
//
// Every handler takes (value to fill, program, cell) and returns minus an engine code on
// failure, 0 or positive on success. Errors are recorded by err_tvl (the first one is kept).
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "foundation/errors.h"
#include "store/grctx.h"
#include "values/result.h"

using calc_fn = int (*)(res_u* value, grctx* program, s_exp* cell);

// Slots of an evaluation table: codes 0 to 386.
inline constexpr int CALC_SLOTS = 387;

// The active evaluation table; every dispatch goes through it. Whoever switches it restores
// the former table on every exit path.
extern calc_fn* Calculator;

// The general table: at each code the handler the evaluator has for it, err_f elsewhere.
// Filled on the first call; the same table after.
calc_fn* general_calculator();
// Binds a built-in function of a higher layer to its code in the general table, at start-up:
// 0, or error 26 for a code outside 0 to 386 or a null handler.
int bind_calculator(int code, calc_fn handler);
// A table of err_f everywhere but the operators, the literal loaders and the functions that a
// table server keeps (its own handlers are stored by its owner).
void fill_reduced_calculator(calc_fn table[CALC_SLOTS]);

// An operand read as text where it lies, without making a value: n 8-bit characters (each
// its own UTF-16 unit) or n UTF-16 units.
struct text_in_place {
    const unsigned char* bytes = nullptr;
    const char16_t* units = nullptr;
    size_t n = 0;
};
// Reads the cell's operand as text: 1 when it did, 0 when the operand must be evaluated as a
// value (its checks, errors and other types stay with its handler). Never records an error.
using text_view_fn = int (*)(const grctx* program, const s_exp* cell, text_in_place* out);
// Lets the comparisons read the operands of a handler as text in place: two such operands
// compare as their strings would, at the same evaluation steps. At start-up: 0, or error 26
// past eight handlers.
int set_text_view(calc_fn handler, text_view_fn view);
// The text view of `loadstu`'s string literals.
int view_string_literal(const grctx* program, const s_exp* cell, text_in_place* out);

// --- Dispatch --------------------------------------------------------------------------------

// Evaluates node with the range checks: Decimal exponent above 40 and Double magnitude from
// 1e80 are error 13, a Decimal exponent below -40 becomes the Integer 0. The type code, or
// minus the error.
int evalue(res_u* value, grctx* program, int node);
// An Integer literal at node read as evalue reads it, its evaluation step counted the same: 1
// with the value in *out; 0, nothing counted, when node is no readable Integer literal (evalue
// reads it then, errors included); or minus the error of the step.
int evalue_int_literal(grctx* program, int node, int32_t* out);
// The text of a string literal where it lies (its units up to their terminating zero), when
// node is one that an outermost evaluation would load: 1, counting the evaluation's step; 0 when
// the node must be evaluated; minus the error when the step is over the budget.
int string_literal_at(const grctx* program, int node, std::u16string_view* out);
// The step string_literal_at counts for a literal, for a caller that knows the literal's text
// already: 1 when counted; 0, nothing counted, where no literal is read in place (within an
// evaluation, or with no calculator); minus the error when the step is over the budget.
int count_literal_step();
// Deepest nesting of operands that calcul follows (error 26 beyond, as for a cycle of cells).
inline constexpr int CALC_MAX_DEPTH = 1024;
// Most cells dispatched for one outermost evaluation, nested evaluations included (error 26
// beyond). 16,777,216 unless a test lowers it.
extern long Calc_max_steps;

// The budget of one request, from its construction to its end: a read that tests conditions
// over many records bounds their work together. Every cell dispatched and the matching work of
// `pat` and `like` count against `steps`; past them, or past the time limit, the evaluation under
// way answers error 26. A budget made while one is in force leaves that one in force.
class calc_budget {
public:
    calc_budget(long steps, long milliseconds);
    ~calc_budget();
    calc_budget(const calc_budget&) = delete;
    calc_budget& operator=(const calc_budget&) = delete;

private:
    bool owner_ = false;
};
// Steps of work the budget in force still allows (LONG_MAX without one).
long calc_work_left();
// Counts work done outside the dispatch against the budget in force: 0, or error 26 once the
// budget's steps or time are spent.
int calc_charge(long work);

// Evaluates node without range checks: 0 or minus the error.
int calcul(res_u* value, grctx* program, unsigned node);
// Evaluates node as evalue does into a 32-bit integer (*out is 0 first).
int evaint(grctx* program, int node, int* out);
// Evaluates the cell's first operand into value and the second into a zeroed temporary, then
// applies the operation; the temporary's storage is released on every path.
int executeOperation(res_u* value, grctx* program, s_exp* cell,
                     int (*operation)(res_u*, res_u*));

// --- Operators -------------------------------------------------------------------------------

int uminu(res_u* value, grctx* program, s_exp* cell);
int unot(res_u* value, grctx* program, s_exp* cell);
int sum(res_u* value, grctx* program, s_exp* cell);
int sub(res_u* value, grctx* program, s_exp* cell);
int prd(res_u* value, grctx* program, s_exp* cell);
int tvldiv(res_u* value, grctx* program, s_exp* cell);
int dpow(res_u* value, grctx* program, s_exp* cell);
int dor(res_u* value, grctx* program, s_exp* cell);
int dxor(res_u* value, grctx* program, s_exp* cell);
int dand(res_u* value, grctx* program, s_exp* cell);
int cgrth(res_u* value, grctx* program, s_exp* cell);
int cgreq(res_u* value, grctx* program, s_exp* cell);
int clsth(res_u* value, grctx* program, s_exp* cell);
int clseq(res_u* value, grctx* program, s_exp* cell);
int cequa(res_u* value, grctx* program, s_exp* cell);
int cdiff(res_u* value, grctx* program, s_exp* cell);
// The default handler: error 4 with the cell's code as text.
int err_f(res_u* value, grctx* program, s_exp* cell);

// Negates in place: Boolean -> Integer 0 or -1, Integer, Decimal, Double; else error 10.
// -2147483648 becomes the Decimal 2147483648.
int uminf(res_u* value);
// Converts in place to Boolean (numbers: non-zero); else error 10.
int to_boolean(res_u* value);
// Records the memory group that the value's string storage uses.
void setgroup(res_u* value, unsigned group);
// Makes the value the Integer 0; returns 0.
int resetDpowError(res_u* value);

// --- Value arithmetic (the left value receives the result; the right may be converted) -------

int add_exp(res_u* left, res_u* right);
int sub_exp(res_u* left, res_u* right);
int mul_exp(res_u* left, res_u* right);
int div_exp(res_u* left, res_u* right);
int add_integer(res_u* left, res_u* right);
int sub_integer(res_u* left, res_u* right);

// The sum and the difference of two Integers into left when they are Integers: true, else
// false (left as it was).
inline bool add_integers(res_u* left, const res_u* right) {
    const int64_t a = left->int_val, b = right->int_val;
    if ((b > 0 && a > INT32_MAX - b) || (b < 0 && a < INT32_MIN - b)) return false;
    left->int_val = a + b;
    return true;
}
inline bool sub_integers(res_u* left, const res_u* right) {
    const int64_t a = left->int_val, b = right->int_val;
    if ((b < 0 && a > b + INT32_MAX) || (b > 0 && a < b + INT32_MIN)) return false;
    left->int_val = a - b;
    return true;
}
// The product of two Integers into left when it is an Integer: true, else false (left as it was).
inline bool mul_integers(res_u* left, const res_u* right) {
    const double p = static_cast<double>(left->int_val) * static_cast<double>(right->int_val);
    if (p < -2147483648.0 || p > 2147483647.0) return false;
    left->int_val *= right->int_val;
    return true;
}
// The quotient of two Integers into left when it is an exact Integer (-2147483648 / -1 is not)
// and the divisor is not zero: true, else false (left as it was).
inline bool div_integers(res_u* left, const res_u* right) {
    if (right->int_val == 0) return false;
    const int64_t q = left->int_val / right->int_val;
    if (left->int_val % right->int_val != 0 || q < INT32_MIN || q > INT32_MAX) return false;
    left->int_val = q;
    return true;
}

// 1 when the number is zero or the Boolean false, 0 when not; error 10 for other types.
int ifnull(res_u* value);
// ifnull over more types: object, Libelle, Date, texts and blob too.
int is_null(res_u* value);

// Display name of a type code into the zero-filled buffer; returns 0.
int debugType(int type, int length, char* buffer, int size);
// The value as 8-bit text.
void debugValue(res_u* value, char* buffer, int size);
// Storage-type number of a type code as an Integer in out; error 26 "type_f" for an unknown code.
int caltyp(int type, int length, res_u* out);
// Evaluates node, which must give a text, into buffer as UTF-8 (size counts the terminator).
int str_ev(char* buffer, int size, grctx* program, int node);

struct s_chf;
// Object type number of the name part of a file designation; the name argument is not used.
int getStcType(s_chf* file, const char* name, unsigned* out);

// --- Literal loaders ---------------------------------------------------------------------------

// Cell n of a numeric container (1 <= n <= count), or null.
inline const unsigned char* numeric_cell(const s_gcl& c, int n) {
    if (n < 1 || static_cast<uint32_t>(n) > c.gc_cmx || c.gc_data == nullptr) return nullptr;
    return c.gc_data + static_cast<size_t>(n) * static_cast<size_t>(c.gc_len);
}

// The 32-bit constant of a literal cell into *n: 0, or error 26 naming the loader.
inline int int32_literal(grctx* program, s_exp* cell, const char* loader, int32_t* n) {
    const unsigned char* c = numeric_cell(program->gr_int, cell->objectId);
    if (c == nullptr) return err_tvl(26, "%s", loader);
    std::memcpy(n, c, sizeof *n);
    return 0;
}

// The bodies of loadint and loaddcb, which the dispatch also reaches without a call.
inline int load_integer(res_u* value, grctx* program, s_exp* cell) {
    int32_t n = 0;
    if (const int st = int32_literal(program, cell, "loadint", &n); st < 0) return st;
    value->type = TYP_INTEGER;
    value->int_val = n;
    return 0;
}
inline int load_decimal(res_u* value, grctx* program, s_exp* cell) {
    const unsigned char* c = numeric_cell(program->gr_dcb, cell->objectId);
    if (c == nullptr) return err_tvl(26, "loaddcb");
    std::memcpy(&value->dcb_val, c, sizeof value->dcb_val);
    value->type = TYP_DECIMAL;
    return 0;
}

int loadbool(res_u* value, grctx* program, s_exp* cell);
int loadint(res_u* value, grctx* program, s_exp* cell);
int loaddte(res_u* value, grctx* program, s_exp* cell);
int loaddcb(res_u* value, grctx* program, s_exp* cell);
int loadint64(res_u* value, grctx* program, s_exp* cell);
int loaddtm(res_u* value, grctx* program, s_exp* cell);
int loadstu(res_u* value, grctx* program, s_exp* cell);
int loaduuid(res_u* value, grctx* program, s_exp* cell);
int liden(res_u* value, grctx* program, s_exp* cell);
int lexpr(res_u* value, grctx* program, s_exp* cell);
