// Evaluation dispatch, the range checks of evalue, and the operators.
#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "eval/calc.h"
#include "foundation/errors.h"
#include "values/convert.h"

calc_fn* Calculator = nullptr;
long Calc_max_steps = 1L << 24;

namespace {

const char* const SOURCE = "src/acalc";

int internal(int16_t code, int line, const char* function) {
    return err_tvl(code, "%s:%d.%s", SOURCE, line, function);
}

void set_boolean(res_u* v, bool b) {
    v->type = TYP_BOOLEAN;
    v->bool_val = b ? 1 : 0;
    v->int_val = 0;
}

void set_integer(res_u* v, int64_t n) {
    v->type = TYP_INTEGER;
    v->int_val = n;
}

// Range checks of evalue and evaint on a value already computed.
int check_range(res_u* v) {
    if (v->type == TYP_DECIMAL && v->dcb_val.length != 0) {
        if (v->dcb_val.exponent > 40) return internal(13, 61, "evalue");
        if (v->dcb_val.exponent < -40) set_integer(v, 0);
    } else if (v->type == TYP_DOUBLE) {
        if (v->dbl_val >= 1e80 || v->dbl_val <= -1e80) return internal(13, 64, "evalue");
    }
    return 0;
}

// --- Dispatch --------------------------------------------------------------------------------

// A damaged program whose cells form a cycle must not exhaust the stack, and one whose cells
// share operands must not take exponential time: the nesting and the cells dispatched for one
// outermost evaluation are bounded, and so is the work of a request's budget.
int depth = 0;
long steps = 0;       // cells dispatched by the process so far
long eval_end = 0;    // the outermost evaluation's own bound, in steps
long next_check = 0;  // steps at which over_limit runs next

// The request budget in force: the steps at which it ends (matching work moves it closer) and
// its deadline, checked every CLOCK_EVERY cells.
using clock_type = std::chrono::steady_clock;
constexpr long CLOCK_EVERY = 1L << 14;
struct request_budget {
    bool active = false;
    long steps = 0;         // as given, for the message
    long milliseconds = 0;  // as given, for the message
    long end = 0;
    clock_type::time_point deadline;
} Budget;

long following_check() {
    return Budget.active ? std::min({eval_end, Budget.end, steps + CLOCK_EVERY}) : eval_end;
}

// Error 26 once the budget's steps or time are spent, else 0.
int budget_status() {
    if (!Budget.active) return 0;
    if (steps > Budget.end)
        return err_tvl(26, "evaluation work over the request's budget of %ld steps", Budget.steps);
    if (clock_type::now() > Budget.deadline)
        return err_tvl(26, "evaluation over the request's time limit of %ld ms", Budget.milliseconds);
    return 0;
}

// Reached when the steps pass next_check: error 26 past a bound, else the next check is set.
int over_limit() {
    if (steps > eval_end) return err_tvl(26, "calcul steps:%ld", Calc_max_steps);
    if (const int st = budget_status(); st < 0) return st;
    next_check = following_check();
    return 0;
}

// One cell through the active table. calcul is this; the operators inline it for their
// operands, which saves a call and a return per operand.
inline int dispatch(res_u* value, grctx* program, unsigned node) {
    if (depth == 0) {
        eval_end = steps + Calc_max_steps;
        next_check = following_check();
    }
    if (depth >= CALC_MAX_DEPTH) return err_tvl(26, "calcul depth:%d", depth);
    if (++steps > next_check)
        if (const int st = over_limit(); st < 0) return st;
    const unsigned count = program != nullptr ? program->gr_exp.gc_cmx : 0;
    if (node == 0 || node > count || program->gr_exp.gc_data == nullptr)
        return err_tvl(26, "calcul nod:%d gc_cmx:%d", static_cast<int>(node),
                       static_cast<int>(count));
    s_exp* cell = gt_exp(program, static_cast<int>(node));
    if (Calculator == nullptr || cell->code < 0 || cell->code >= CALC_SLOTS)
        return err_f(value, program, cell);
    const calc_fn handler = Calculator[cell->code];
    // Literals, the most frequent operands, are read here without a call; they nest nothing.
    if (handler == loadint) return load_integer(value, program, cell);
    if (handler == loaddcb) return load_decimal(value, program, cell);
    struct nesting {
        nesting() { ++depth; }
        ~nesting() { --depth; }
    } level;
    const int st = handler(value, program, cell);
    return st > 0 ? 0 : st;
}

// The first operand into value, the second into a temporary, then the operation; the
// temporary's storage is released on every path (a call only when it holds some).
template <typename Operation>
[[gnu::always_inline]] inline int operate(res_u* value, grctx* program, s_exp* cell,
                                          Operation operation) {
    int st = dispatch(value, program, static_cast<unsigned>(cell->header));
    if (st < 0) return st;
    tvl::result right;
    res_u* r = reinterpret_cast<res_u*>(&right);
    resempty(r);
    st = dispatch(r, program, static_cast<unsigned>(cell->tail));
    if (st >= 0) st = operation(value, r);
    if (right.vsu != nullptr || right.res_group != 0) right.releaseGroup();
    return st;
}

// Handlers whose operands the comparisons may read as text in place.
struct text_view_slot {
    calc_fn handler;
    text_view_fn view;
};
std::array<text_view_slot, 8> Text_views{};
size_t Text_view_count = 0;

text_view_fn view_of(calc_fn handler) {
    for (size_t i = 0; i < Text_view_count; ++i)
        if (Text_views[i].handler == handler) return Text_views[i].view;
    return nullptr;
}

// The operand cell at node, when dispatch would reach its handler; null otherwise (dispatch
// then gives the error).
const s_exp* operand_cell(const grctx* p, unsigned node, text_view_fn* view) {
    if (node == 0 || node > p->gr_exp.gc_cmx || p->gr_exp.gc_data == nullptr) return nullptr;
    const s_exp* cell = gt_exp(const_cast<grctx*>(p), static_cast<int>(node));
    if (cell->code < 0 || cell->code >= CALC_SLOTS) return nullptr;
    *view = view_of(Calculator[cell->code]);
    return *view != nullptr ? cell : nullptr;
}

char16_t unit_at(const text_in_place& t, size_t i) { return t.units != nullptr ? t.units[i] : t.bytes[i]; }

// Two text operands compared where they lie, as two strings compare (unit by unit, then the
// shorter first), counting the two operand steps dispatch would have counted. 1 when the
// operands are not both texts read in place: the caller evaluates them.
int compare_in_place(grctx* p, s_exp* cell, int* out) {
    if (Text_view_count == 0 || depth >= CALC_MAX_DEPTH) return 1;
    text_view_fn left_view = nullptr, right_view = nullptr;
    const s_exp* left = operand_cell(p, static_cast<unsigned>(cell->header), &left_view);
    if (left == nullptr) return 1;
    const s_exp* right = operand_cell(p, static_cast<unsigned>(cell->tail), &right_view);
    if (right == nullptr) return 1;
    text_in_place a, b;
    if (left_view(p, left, &a) != 1 || right_view(p, right, &b) != 1) return 1;
    for (int i = 0; i < 2; ++i)
        if (++steps > next_check)
            if (const int st = over_limit(); st < 0) return st;
    *out = compare_unit_runs([&a](size_t i) { return unit_at(a, i); }, a.n,
                             [&b](size_t i) { return unit_at(b, i); }, b.n);
    return 0;
}

// Compares the two operands of a comparison cell; *out gets -1, 0 or 1.
int compare(res_u* v, grctx* p, s_exp* cell, int* out) {
    if (const int st = compare_in_place(p, cell, out); st <= 0) return st;
    return operate(v, p, cell,
                   [out](res_u* left, res_u* right) { return cmp_exp(left, right, out); });
}

template <typename Test>
int comparison(res_u* v, grctx* p, s_exp* cell, Test test) {
    int r = 0;
    int st = compare(v, p, cell, &r);
    if (st < 0) return st;
    set_boolean(v, test(r));
    return 0;
}

}  // namespace

int calcul(res_u* value, grctx* program, unsigned node) { return dispatch(value, program, node); }

int set_text_view(calc_fn handler, text_view_fn view) {
    for (size_t i = 0; i < Text_view_count; ++i)
        if (Text_views[i].handler == handler) {
            Text_views[i].view = view;
            return 0;
        }
    if (Text_view_count == Text_views.size())
        return err_tvl(26, "set_text_view: more than %zu handlers", Text_views.size());
    Text_views[Text_view_count++] = {handler, view};
    return 0;
}

calc_budget::calc_budget(long steps_allowed, long milliseconds) {
    if (Budget.active) return;
    owner_ = true;
    Budget.active = true;
    Budget.steps = steps_allowed;
    Budget.milliseconds = milliseconds;
    // Both ends saturate: a budget larger than the counters hold is no budget at all.
    Budget.end = steps_allowed > LONG_MAX - steps ? LONG_MAX : steps + steps_allowed;
    const auto now = clock_type::now();
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::time_point::max() - now);
    Budget.deadline = milliseconds >= room.count() ? clock_type::time_point::max()
                                                   : now + std::chrono::milliseconds(milliseconds);
    next_check = following_check();
}

calc_budget::~calc_budget() {
    if (!owner_) return;
    Budget.active = false;
    next_check = eval_end;
}

long calc_work_left() { return Budget.active ? std::max(0L, Budget.end - steps) : LONG_MAX; }

int calc_charge(long work) {
    if (!Budget.active) return 0;
    // Never below the steps already taken: the budget is then spent, whatever the work.
    Budget.end -= std::clamp(work, 0L, std::max(0L, Budget.end - steps) + 1);
    next_check = following_check();
    return budget_status();
}

int string_literal_at(const grctx* program, int node, std::u16string_view* out) {
    if (Calculator == nullptr || depth != 0 || program == nullptr || node <= 0 ||
        static_cast<unsigned>(node) > program->gr_exp.gc_cmx || program->gr_exp.gc_data == nullptr)
        return 0;
    const s_exp* cell = gt_exp(const_cast<grctx*>(program), node);
    if (cell->code < 0 || cell->code >= CALC_SLOTS || Calculator[cell->code] != loadstu) return 0;
    text_in_place text;
    if (view_string_literal(program, cell, &text) != 1) return 0;
    if (const int st = count_literal_step(); st != 1) return st;
    *out = std::u16string_view(text.units, text.n);
    return 1;
}

int count_literal_step() {
    if (Calculator == nullptr || depth != 0) return 0;
    // The one step of an outermost evaluation, as dispatch counts it.
    eval_end = steps + Calc_max_steps;
    next_check = following_check();
    if (++steps > next_check)
        if (const int st = over_limit(); st < 0) return st;
    return 1;
}

int evalue(res_u* value, grctx* program, int node) {
    int st = calcul(value, program, static_cast<unsigned>(node));
    if (st < 0) return st;
    st = check_range(value);
    return st < 0 ? st : value->type;
}

int evalue_int_literal(grctx* program, int node, int32_t* out) {
    const auto n = static_cast<unsigned>(node);
    if (depth >= CALC_MAX_DEPTH || n == 0 || n > program->gr_exp.gc_cmx ||
        program->gr_exp.gc_data == nullptr || Calculator == nullptr)
        return 0;
    const s_exp* cell = gt_exp(program, node);
    if (cell->code < 0 || cell->code >= CALC_SLOTS || Calculator[cell->code] != loadint) return 0;
    const unsigned char* literal = numeric_cell(program->gr_int, cell->objectId);
    if (literal == nullptr) return 0;
    if (depth == 0) {
        eval_end = steps + Calc_max_steps;
        next_check = following_check();
    }
    if (++steps > next_check)
        if (const int st = over_limit(); st < 0) return st;
    std::memcpy(out, literal, sizeof *out);
    return 1;
}

int evaint(grctx* program, int node, int* out) {
    *out = 0;
    tvl::result temp{};
    res_u* t = reinterpret_cast<res_u*>(&temp);
    int st = evalue(t, program, node);
    if (st >= 0) st = exintg(t, out);
    temp.releaseGroup();
    return st < 0 ? st : 0;
}

int executeOperation(res_u* value, grctx* program, s_exp* cell,
                     int (*operation)(res_u*, res_u*)) {
    return operate(value, program, cell, operation);
}

int err_f(res_u*, grctx*, s_exp* cell) { return err_tvl(4, "%d", cell != nullptr ? cell->code : 0); }

void setgroup(res_u* value, unsigned group) { value->res_group = group; }

int resetDpowError(res_u* value) {
    set_integer(value, 0);
    return 0;
}

// --- Unary operators -------------------------------------------------------------------------

int uminf(res_u* v) {
    switch (v->type) {
    case TYP_BOOLEAN: set_integer(v, -static_cast<int64_t>(v->bool_val)); return 0;
    case TYP_INTEGER:
        if (v->int_val == INT32_MIN) {  // its negation is no 32-bit Integer
            v->type = TYP_DECIMAL;
            int st = lngdcb(&v->dcb_val, INT32_MIN);
            return st < 0 ? st : dcbumn(&v->dcb_val);
        }
        v->int_val = -v->int_val;
        return 0;
    case TYP_DECIMAL: return dcbumn(&v->dcb_val);
    case TYP_DOUBLE: v->dbl_val = -v->dbl_val; return 0;
    default: return internal(10, 139, "uminf");
    }
}

int uminu(res_u* value, grctx* program, s_exp* cell) {
    int st = calcul(value, program, static_cast<unsigned>(cell->header));
    return st < 0 ? st : uminf(value);
}

int to_boolean(res_u* v) {
    bool b;
    switch (v->type) {
    case TYP_BOOLEAN: return 0;
    case TYP_LIBELLE:
    case TYP_SHORTINT:
    case TYP_INTEGER:
    case TYP_HANDLE: b = v->int_val != 0; break;
    case TYP_DECIMAL: b = v->dcb_val.length != 0; break;
    case TYP_FLOAT:
    case TYP_DOUBLE: b = v->dbl_val != 0.0; break;
    default: return internal(10, 164, "to_boolean");
    }
    set_boolean(v, b);
    return 0;
}

int unot(res_u* value, grctx* program, s_exp* cell) {
    int st = calcul(value, program, static_cast<unsigned>(cell->header));
    if (st < 0) return st;
    st = ifnull(value);
    if (st < 0) return st;
    set_boolean(value, st == 1);
    return 0;
}

// --- Arithmetic operators --------------------------------------------------------------------

namespace {

// Two Integers whose result is an Integer are computed here; every other pair, and the errors,
// go to the value arithmetic, which gives the same for them.
template <bool (*integers)(res_u*, const res_u*), int (*general)(res_u*, res_u*)>
int arithmetic(res_u* value, grctx* program, s_exp* cell) {
    return operate(value, program, cell, [](res_u* left, res_u* right) {
        return left->type == TYP_INTEGER && right->type == TYP_INTEGER && integers(left, right)
                   ? 0
                   : general(left, right);
    });
}

}  // namespace

int sum(res_u* value, grctx* program, s_exp* cell) {
    return arithmetic<add_integers, add_exp>(value, program, cell);
}
int sub(res_u* value, grctx* program, s_exp* cell) {
    return arithmetic<sub_integers, sub_exp>(value, program, cell);
}
int prd(res_u* value, grctx* program, s_exp* cell) {
    return arithmetic<mul_integers, mul_exp>(value, program, cell);
}
int tvldiv(res_u* value, grctx* program, s_exp* cell) {
    return arithmetic<div_integers, div_exp>(value, program, cell);
}

// --- Logical operators -----------------------------------------------------------------------

int dor(res_u* value, grctx* program, s_exp* cell) {
    int st = calcul(value, program, static_cast<unsigned>(cell->header));
    if (st >= 0) st = to_boolean(value);
    if (st < 0 || value->bool_val != 0) return st;
    st = calcul(value, program, static_cast<unsigned>(cell->tail));
    return st < 0 ? st : to_boolean(value);
}

int dand(res_u* value, grctx* program, s_exp* cell) {
    int st = calcul(value, program, static_cast<unsigned>(cell->header));
    if (st >= 0) st = to_boolean(value);
    if (st < 0 || value->bool_val == 0) return st;
    st = calcul(value, program, static_cast<unsigned>(cell->tail));
    return st < 0 ? st : to_boolean(value);
}

int dxor(res_u* value, grctx* program, s_exp* cell) {
    tvl::result left{};
    tvl::result right{};
    res_u* a = reinterpret_cast<res_u*>(&left);
    res_u* b = reinterpret_cast<res_u*>(&right);
    const int sa = calcul(a, program, static_cast<unsigned>(cell->header));
    const int sb = calcul(b, program, static_cast<unsigned>(cell->tail));
    int st = sa < sb ? sa : sb;
    if (st >= 0) st = to_boolean(a);
    if (st >= 0) st = to_boolean(b);
    if (st >= 0) set_boolean(value, (a->bool_val != 0) != (b->bool_val != 0));
    left.releaseGroup();
    right.releaseGroup();
    return st;
}

// --- Comparisons -----------------------------------------------------------------------------

int cgrth(res_u* value, grctx* program, s_exp* cell) {
    return comparison(value, program, cell, [](int r) { return r > 0; });
}
int cgreq(res_u* value, grctx* program, s_exp* cell) {
    return comparison(value, program, cell, [](int r) { return r >= 0; });
}
int clsth(res_u* value, grctx* program, s_exp* cell) {
    return comparison(value, program, cell, [](int r) { return r < 0; });
}
int clseq(res_u* value, grctx* program, s_exp* cell) {
    return comparison(value, program, cell, [](int r) { return r <= 0; });
}
int cequa(res_u* value, grctx* program, s_exp* cell) {
    return comparison(value, program, cell, [](int r) { return r == 0; });
}
int cdiff(res_u* value, grctx* program, s_exp* cell) {
    return comparison(value, program, cell, [](int r) { return r != 0; });
}
