// The power operator: an integer power by square-and-multiply (in decimal arithmetic for Integer
// and Decimal bases, in doubles for a Double base), a logarithmic path for exponents beyond 32
// bits, and a fractional part of the exponent applied as a Double power of a positive base.
#include <cmath>
#include <cstdint>

#include "eval/calc.h"
#include "foundation/errors.h"
#include "values/convert.h"

namespace {

const char* const SOURCE = "src/acalc";

int internal(int16_t code, int line, const char* function) {
    return err_tvl(code, "%s:%d.%s", SOURCE, line, function);
}

// Largest base-100 exponent of a value the evaluator accepts (1e80).
constexpr int EVAL_MAX_EXP = 40;

bool numeric(uint16_t t) { return t == TYP_INTEGER || t == TYP_DECIMAL || t == TYP_DOUBLE; }

double as_double(const res_u* v) {
    switch (v->type) {
    case TYP_INTEGER: return static_cast<double>(v->int_val);
    case TYP_DECIMAL: {
        double d = 0;
        dcbdbl(&d, &v->dcb_val);
        return d;
    }
    default: return v->dbl_val;
    }
}

// Splits the exponent into n (integer part, floor) and f (0 <= f < 1); *fits when n is a
// 32-bit integer.
int split(res_u* x, double* n, double* f, bool* fits) {
    switch (x->type) {
    case TYP_INTEGER:
        *n = static_cast<double>(x->int_val);
        *f = 0;
        *fits = true;
        return 0;
    case TYP_DECIMAL: {
        s_dcb whole = x->dcb_val;
        const int dropped = dcbfix(&whole);
        if (dropped > 0 && dcbsgn(&x->dcb_val) < 0) {
            s_dcb less;
            int st = dcb_as(&less, &whole, &Onedcb, 1);
            if (st < 0) return st;
            whole = less;
        }
        s_dcb fraction;
        int st = dcb_as(&fraction, &x->dcb_val, &whole, 1);
        if (st < 0) return st;
        dcbdbl(f, &fraction);
        dcbdbl(n, &whole);
        *fits = isldcb(&whole, 1) != 0;
        return 0;
    }
    default:
        *n = std::floor(x->dbl_val);
        *f = x->dbl_val - *n;
        *fits = *n >= -2147483648.0 && *n <= 2147483647.0;
        return 0;
    }
}

// Integer power of an Integer or Decimal base in decimal arithmetic. *done when v is final.
int decimal_power(res_u* v, int64_t n, double f, double* ipow, bool* done) {
    s_dcb base;
    int st = v->type == TYP_DECIMAL ? (base = v->dcb_val, 0)
                                    : lngdcb(&base, static_cast<int32_t>(v->int_val));
    if (st < 0) return st;
    if (f != 0 && dcbsgn(&base) < 0) return internal(50, 116, "dpow");
    s_dcb acc;
    const uint64_t k = n < 0 ? static_cast<uint64_t>(-n) : static_cast<uint64_t>(n);
    if (dcbpow(&acc, &base, k, EVAL_MAX_EXP) != 0) {  // a product passed the evaluation range
        if (n < 0) {
            *done = true;
            return resetDpowError(v);
        }
        return internal(13, 132, "dpow");
    }
    if (n < 0) {
        s_dcb inverse;
        st = dcbdiv(&inverse, &Onedcb, &acc);
        if (st < 0) return st;
        acc = inverse;
    }
    if (f != 0) {
        dcbdbl(ipow, &acc);
        return 0;
    }
    *done = true;
    int32_t small = 0;
    if (v->type == TYP_INTEGER && isldcb(&acc, 1) != 0 && dcblng(&acc, &small) >= 0) {
        v->int_val = small;
        return 0;
    }
    v->type = TYP_DECIMAL;
    v->dcb_val = acc;
    return 0;
}

// Integer power of a Double base. *done when v is final.
int double_power(res_u* v, int64_t n, double f, double* ipow, bool* done) {
    const double b = v->dbl_val;
    if (b < 0 && f != 0) return internal(50, 160, "dpow");
    double acc = 1;
    double square = std::fabs(b);
    uint64_t k = n < 0 ? static_cast<uint64_t>(-n) : static_cast<uint64_t>(n);
    while (k != 0) {
        bool ok = true;
        if ((k & 1) != 0) ok = (acc *= square) <= 1e80;
        k >>= 1;
        if (ok && k != 0) ok = (square *= square) <= 1e80;
        if (!ok) {
            if (n < 0) {
                *done = true;
                return resetDpowError(v);
            }
            return internal(13, 173, "dpow");
        }
    }
    if (b < 0 && (n & 1) != 0) acc = -acc;
    if (n < 0) {
        if (acc == 0) return internal(53, 179, "dpow");
        acc = 1 / acc;
    }
    if (f != 0) {
        *ipow = acc;
        return 0;
    }
    *done = true;
    v->dbl_val = acc;
    return 0;
}

int power(res_u* v, res_u* x) {
    if (!numeric(v->type) || !numeric(x->type)) return internal(10, 192, "dpow");
    if (ifnull(v) == 1) {
        if (ifnull(x) == 1) return err_tvl(50, "0^0");
        if (signf(x) < 0) return err_tvl(53, "0^-n");
        const uint16_t base_type = v->type;
        resetDpowError(v);
        if (base_type == TYP_DECIMAL) {  // the base keeps its type for the steps below
            v->type = TYP_DECIMAL;
            v->dcb_val = Zerdcb;
        } else if (base_type == TYP_DOUBLE) {
            v->type = TYP_DOUBLE;
            v->dbl_val = 0;
        }
    }
    double n = 0;
    double f = 0;
    bool fits = false;
    int st = split(x, &n, &f, &fits);
    if (st < 0) return st;
    double ipow = 1;
    bool done = false;
    if (fits) {
        const int64_t whole = static_cast<int64_t>(n);
        st = v->type == TYP_DOUBLE ? double_power(v, whole, f, &ipow, &done)
                                   : decimal_power(v, whole, f, &ipow, &done);
        if (st < 0 || done) return st;
    } else {
        const double b = as_double(v);
        const double m = std::log(std::fabs(b)) * n;
        if (m > 184.89995462) return internal(13, 219, "dpow");
        if (m < -181.904222346) return resetDpowError(v);
        double r = std::exp(m);
        if (b < 0 && std::fmod(n, 2) == 1) r = -r;
        if (b < 0 && f != 0) return internal(50, 223, "dpow");
        if (f == 0) {
            v->type = TYP_DOUBLE;
            v->dbl_val = r;
            return 0;
        }
        ipow = r;
    }
    const double b = as_double(v);
    if (!(b > 0)) return err_tvl(50, "dpow");
    v->type = TYP_DOUBLE;
    v->dbl_val = std::pow(b, f) * ipow;
    return 0;
}

}  // namespace

int dpow(res_u* value, grctx* program, s_exp* cell) {
    int st = calcul(value, program, static_cast<unsigned>(cell->header));
    if (st < 0) return st;
    tvl::result exponent;
    resempty(reinterpret_cast<res_u*>(&exponent));
    st = calcul(reinterpret_cast<res_u*>(&exponent), program, static_cast<unsigned>(cell->tail));
    if (st >= 0) st = power(value, reinterpret_cast<res_u*>(&exponent));
    exponent.releaseGroup();
    return st;
}
