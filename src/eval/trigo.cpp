// Random numbers, roots, circular and hyperbolic functions, exponential and logarithms.
#include <cmath>
#include <cstdlib>

#include "eval/angle.h"
#include "eval/calcarg.h"
#include "eval/mathfn.h"
#include "foundation/errors.h"
#include "values/convert.h"

namespace {

constexpr double HYPERBOLIC_LIMIT = 184.89995462;  // beyond, sh, ch, th and exp overflow
constexpr double EXP_FLOOR = -181.904222346;       // below, exp is under the Double range used

// The argument is read out before this call writes, so a caller may pass a result computed from
// the same v->dbl_val.
void set_double(res_u* v, double d) {
    v->type = TYP_DOUBLE;
    v->dbl_val = d;
}

int chk_sqr(res_u* v, s_exp*) {
    if (v->dbl_val < 0) return err_tvl(11, "%s:%d.%s", "src/afnc3", 163, "chk_sqr_f");
    return 0;
}

// Accepts codes 11 to 13, the first three slots of the table in trigo_f.
int chk_trigo(res_u* v, s_exp* cell) {
    if (cell->code < 11 || cell->code > 13) return err_tvl(26, "chk_trigo");
    // The raw argument, before the unit is applied.
    if (std::fabs(v->dbl_val) > 1e9) return fn_error(50, cell);
    return 0;
}

// The domain limit depends on the code: 1.5 under code 14 or 15 is error 12, while under code 16,
// the arc tangent, it passes. Exactly 1 and -1 are accepted.
int chk_trigo_arc(res_u* v, s_exp* cell) {
    if (cell->code < 14 || cell->code > 16) return err_tvl(26, "chk_trigo_arc");
    if (cell->code != 16 && std::fabs(v->dbl_val) > 1) return fn_error(12, cell);
    return 0;
}

// Bounds both signs, since sh and ch grow in magnitude either way. The code itself is not tested
// here; trigo_f refuses one outside its table.
int chk_trigo_hyp(res_u* v, s_exp* cell) {
    if (std::fabs(v->dbl_val) > HYPERBOLIC_LIMIT) return fn_error(13, cell);
    return 0;
}

// With the magnitude held to 1e40, the square taken in func_trigo_arc_hyp stays near 1e80, well
// inside a double. Code 21 also needs at least 1, or its square root would have a negative
// operand.
int chk_trigo_arc_hyp(res_u* v, s_exp* cell) {
    if (cell->code != 20 && cell->code != 21) return err_tvl(26, "chk_trigo_arc_hyp");
    if (std::fabs(v->dbl_val) > 1e40) return fn_error(13, cell);
    if (cell->code == 21 && v->dbl_val < 1) return fn_error(15, cell);
    return 0;
}

// The bound is strict: at 1 the quotient in func_tan_arc_hyp divides by zero, and at -1 it takes
// the logarithm of zero.
int chk_tan_arc_hyp(res_u* v, s_exp* cell) {
    if (std::fabs(v->dbl_val) >= 1) return fn_error(15, cell);
    return 0;
}

// Tests the upper side only; a very negative argument is no error, because func_exp turns it into
// 0.
int chk_exp(res_u* v, s_exp* cell) {
    if (v->dbl_val > HYPERBOLIC_LIMIT) return fn_error(13, cell);
    return 0;
}

// Zero and negative arguments are told apart by their error numbers, 52 and 14.
int chk_log(res_u* v, s_exp* cell) {
    if (v->dbl_val < 0) return fn_error(14, cell);
    if (v->dbl_val == 0) return fn_error(52, cell);
    return 0;
}

}  // namespace

int trigo_f(const s_exp* cell, double (**out)(double)) {
    // The order is tied to the call codes: slot 0 is code 11 (sin), slot 3 is code 14 (asin), slot
    // 6 is code 17 (sinh). Moving an entry changes which function a code runs.
    static double (*const functions[])(double) = {::sin,  ::cos,  ::tan,  ::asin, ::acos,
                                                 ::atan, ::sinh, ::cosh, ::tanh};
    if (cell->code < 11 || cell->code > 19) return fn_error(50, cell);
    *out = functions[cell->code - 11];
    return 0;
}

// The generator is never seeded, so every process draws the same sequence.
int func_rnd(res_u* v, s_exp*) {
    // drand48 yields a value from 0 up to but excluding 1, so an argument of 10 gives a result in
    // [0, 10) and a negative one a result of its own sign or zero.
    set_double(v, v->dbl_val * drand48());
    return 0;
}

int func_sqr(res_u* v, s_exp*) {
    set_double(v, std::sqrt(v->dbl_val));
    return 0;
}

int func_trigo(res_u* v, s_exp* cell) {
    double (*f)(double) = nullptr;
    const int st = trigo_f(cell, &f);
    if (st < 0) return st;
    // The C functions work in radians, so the factor for the current angle mode multiplies the
    // argument here and divides the result in func_trigo_arc.
    set_double(v, f(v->dbl_val * Kang[Modang]));
    return 0;
}

int func_trigo_arc(res_u* v, s_exp* cell) {
    double (*f)(double) = nullptr;
    const int st = trigo_f(cell, &f);
    if (st < 0) return st;
    set_double(v, f(v->dbl_val) / Kang[Modang]);
    return 0;
}

int func_trigo_hyp(res_u* v, s_exp* cell) {
    double (*f)(double) = nullptr;
    const int st = trigo_f(cell, &f);
    if (st < 0) return st;
    set_double(v, f(v->dbl_val));
    return 0;
}

int func_trigo_arc_hyp(res_u* v, s_exp* cell) {
    const double x = v->dbl_val;
    if (cell->code == 21) {
        // At the smallest accepted argument, 1, the root is 0 and the result is log(1) = 0.
        set_double(v, std::log(x + std::sqrt(x * x - 1)));
    } else {
        // Odd: ash(-x) is -ash(x), computed on the magnitude so no precision is lost.
        const double m = std::fabs(x);
        // For x = -3, m is 3, r is log(3 + sqrt(10)), about 1.818, and the stored result is
        // -1.818.
        const double r = std::log(m + std::sqrt(m * m + 1));
        set_double(v, x < 0 ? -r : r);
    }
    return 0;
}

int func_tan_arc_hyp(res_u* v, s_exp*) {
    const double x = v->dbl_val;
    // For x = 0.5 the quotient is 1.5 / 0.5 = 3, giving half of log(3), about 0.549.
    set_double(v, 0.5 * std::log((1 + x) / (1 - x)));
    return 0;
}

int func_log(res_u* v, s_exp* cell) {
    // Code 25 selects base 10, so 100 gives 2; any other code gets the natural logarithm.
    set_double(v, cell->code == 25 ? std::log10(v->dbl_val) : std::log(v->dbl_val));
    return 0;
}

int func_exp(res_u* v, s_exp*) {
    set_double(v, v->dbl_val < EXP_FLOOR ? 0.0 : std::exp(v->dbl_val));
    return 0;
}

int pi_f(res_u* v, grctx*, s_exp*) {
    // Converted from text because a double could not carry this many digits. The type is set only
    // once the conversion has succeeded.
    const int st = strdcb(&v->dcb_val, "3.1415926535897932384626433832795");
    if (st < 0) return st;
    v->type = TYP_DECIMAL;
    return 0;
}

int rnd_f(res_u* v, grctx* p, s_exp* cell) {
    return compute_func(v, p, cell, true, nullptr, func_rnd);
}
int sqr_f(res_u* v, grctx* p, s_exp* cell) {
    return compute_func(v, p, cell, true, chk_sqr, func_sqr);
}
int sin_f(res_u* v, grctx* p, s_exp* cell) {
    return compute_func(v, p, cell, true, chk_trigo, func_trigo);
}
int asin_f(res_u* v, grctx* p, s_exp* cell) {
    return compute_func(v, p, cell, true, chk_trigo_arc, func_trigo_arc);
}
int sh_f(res_u* v, grctx* p, s_exp* cell) {
    return compute_func(v, p, cell, true, chk_trigo_hyp, func_trigo_hyp);
}
int ash_f(res_u* v, grctx* p, s_exp* cell) {
    return compute_func(v, p, cell, true, chk_trigo_arc_hyp, func_trigo_arc_hyp);
}
int ath_f(res_u* v, grctx* p, s_exp* cell) {
    return compute_func(v, p, cell, true, chk_tan_arc_hyp, func_tan_arc_hyp);
}
int exp_f(res_u* v, grctx* p, s_exp* cell) {
    return compute_func(v, p, cell, true, chk_exp, func_exp);
}
int log_f(res_u* v, grctx* p, s_exp* cell) {
    return compute_func(v, p, cell, true, chk_log, func_log);
}

// Taking both operands separately keeps the quadrant: 1 and -1 give three quarters of pi before
// the unit is applied, where their quotient alone would give minus a quarter. Two zeros define no
// angle and are error 50.
int atan2_f(res_u* v, grctx* p, s_exp* cell) {
    tvl::result local{};
    res_u* x = reinterpret_cast<res_u*>(&local);
    int st = compute2Arguments(v, p, cell, x, true);
    if (st >= 0) {
        if (v->dbl_val == 0 && x->dbl_val == 0) st = fn_error(50, cell);
        else set_double(v, std::atan2(v->dbl_val, x->dbl_val) / Kang[Modang]);
    }
    // Reached on success and failure alike, so whatever the second operand holds is released on
    // each path.
    local.releaseGroup();
    return st;
}

int atxinfo_f(res_u*, grctx*, s_exp*) { return err_tvl(26, "atxinfo_f obsolete function"); }
