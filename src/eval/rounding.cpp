// Signs, absolute values, integer parts, rounding and remainders.
#include <cmath>
#include <cstdint>

#include "eval/calcarg.h"
#include "eval/mathfn.h"
#include "foundation/errors.h"
#include "values/convert.h"

namespace {

constexpr double INT_LIMIT = 2147483647.0;

// A Double made Integer when its magnitude is below 2147483647, else kept.
void whole_double(res_u* v, double d) {
    if (std::fabs(d) < INT_LIMIT) {
        v->type = TYP_INTEGER;
        v->int_val = static_cast<int64_t>(d);
    } else {
        v->type = TYP_DOUBLE;
        v->dbl_val = d;
    }
}

// A whole Decimal made Integer when it fits 32 bits, else kept.
void whole_decimal(res_u* v) {
    int32_t n = 0;
    if (isldcb(&v->dcb_val, 1) != 0 && dcblng(&v->dcb_val, &n) >= 0) {
        v->type = TYP_INTEGER;
        v->int_val = n;
    }
}

// The narrower numeric types take the path of the type that carries them: Boolean, Libelle and
// Shortint as Integers, Float as Double (their values are not in the slots signf reads).
int carried(res_u* v) {
    if (v->type == TYP_FLOAT) v->type = TYP_DOUBLE;
    if (v->type == TYP_BOOLEAN || v->type == TYP_LIBELLE || v->type == TYP_SHORTINT)
        return convlong(v);
    return 0;
}

int first_argument(res_u* v, grctx* p, s_exp* cell) {
    return calcul(v, p, static_cast<unsigned>(cell->header));
}

// The rounding of arr: x (in v) to the nearest multiple of unit, halves away from zero.
int roundfjc(res_u* v, res_u* unit) {
    const int zero = ifnull(unit);
    if (zero != 0) return 0;  // a zero unit, or one ifnull refused: x unchanged
    int st = div_exp(v, unit);
    if (st < 0) return st;
    if (v->type == TYP_DECIMAL && v->dcb_val.exponent > 15) return mul_exp(v, unit);
    const bool negative = signf(v) < 0;
    if (negative && (st = uminf(v)) < 0) return st;
    tvl::result half{};
    half.type = TYP_DECIMAL;
    half.dcb_val = Pfvdcb;
    st = add_exp(v, reinterpret_cast<res_u*>(&half));
    if (st < 0) return st;
    if (v->type == TYP_DECIMAL) dcbfix(&v->dcb_val);
    else if (v->type == TYP_DOUBLE) v->dbl_val = std::floor(v->dbl_val);
    else if (v->type != TYP_INTEGER) return err_tvl(26, "roundf");
    st = mul_exp(v, unit);
    if (st >= 0 && negative) st = uminf(v);
    return st;
}

}  // namespace

int func_sgn(res_u* v, s_exp*) {
    const int sign = signf(v);
    v->type = TYP_INTEGER;
    v->int_val = sign;
    return 0;
}

int func_abs(res_u* v, s_exp* cell) {
    switch (v->type) {
    case TYP_INTEGER:
    case TYP_DOUBLE:
        // uminf turns -2147483648 into a Decimal rather than leaving it out of range.
        return signf(v) < 0 ? uminf(v) : 0;
    case TYP_DECIMAL:
        if (dcbsgn(&v->dcb_val) < 0) dcbumn(&v->dcb_val);
        return 0;
    default: return fn_error(10, cell);
    }
}

int sgn_f(res_u* v, grctx* p, s_exp* cell) {
    int st = first_argument(v, p, cell);
    if (st < 0) return st;
    if (v->type > TYP_DOUBLE) return fn_error(10, cell);
    if ((st = carried(v)) < 0) return st;
    return func_sgn(v, cell);
}

int abs_f(res_u* v, grctx* p, s_exp* cell) {
    const int st = first_argument(v, p, cell);
    return st < 0 ? st : func_abs(v, cell);
}

int int_f(res_u* v, grctx* p, s_exp* cell) {
    int st = first_argument(v, p, cell);
    if (st < 0) return st;
    if (v->type > TYP_DOUBLE) return fn_error(10, cell);
    if ((st = carried(v)) < 0) return st;
    if (v->type == TYP_DOUBLE) {
        whole_double(v, std::floor(v->dbl_val));
    } else if (v->type == TYP_DECIMAL) {
        const bool negative = dcbsgn(&v->dcb_val) < 0;
        if (dcbfix(&v->dcb_val) != 0 && negative) {
            st = dcb_as(&v->dcb_val, &v->dcb_val, &Onedcb, 1);
            if (st < 0) return st;
        }
        whole_decimal(v);
    }
    return 0;
}

int fix_f(res_u* v, grctx* p, s_exp* cell) {
    const int st = first_argument(v, p, cell);
    if (st < 0) return st;
    switch (v->type) {
    case TYP_INTEGER: return 0;
    case TYP_DOUBLE: whole_double(v, std::trunc(v->dbl_val)); return 0;
    case TYP_DECIMAL:
        dcbfix(&v->dcb_val);
        whole_decimal(v);
        return 0;
    default: return fn_error(10, cell);
    }
}

int ar2_f(res_u* v, grctx* p, s_exp* cell) {
    int st = first_argument(v, p, cell);
    if (st < 0) return st;
    switch (v->type) {
    case TYP_INTEGER: return 0;
    case TYP_DOUBLE:
        // Halves go up, for negative numbers too.
        v->dbl_val = std::floor(v->dbl_val * 100 + 0.5) / 100;
        return 0;
    case TYP_DECIMAL: {
        s_dcb& d = v->dcb_val;
        // Zero, and numbers whose 16 digits are all before the point, have nothing to round.
        if (d.length == 0 || d.exponent >= DCB_DIGITS) return 0;
        // Halves go away from zero: round the magnitude, then restore the sign.
        const uint8_t sign = d.sign;
        d.sign = 1;
        ++d.exponent;
        st = dcb_as(&d, &d, &Pfvdcb, 0);
        if (st < 0) return st;
        dcbfix(&d);
        if (d.length != 0) {
            --d.exponent;
            d.sign = sign;
        }
        return 0;
    }
    default: return fn_error(10, cell);
    }
}

int arr_f(res_u* v, grctx* p, s_exp* cell) {
    tvl::result local{};
    res_u* unit = reinterpret_cast<res_u*>(&local);
    int st = computeArgument(v, p, cell, nullptr, false);
    if (st >= 0) st = computeArgument(v, p, cell, unit, false);
    if (st >= 0) st = roundfjc(v, unit);
    local.releaseGroup();
    return st;
}

int mod_f(res_u* v, grctx* p, s_exp* cell) {
    tvl::result local{};
    res_u* y = reinterpret_cast<res_u*>(&local);
    int st = compute2Arguments(v, p, cell, y, false);
    if (st < 0) {
        local.releaseGroup();
        return st;
    }
    if (v->type == TYP_INTEGER && y->type == TYP_INTEGER) {
        const int64_t a = v->int_val, b = y->int_val;
        // 64-bit slots: the most negative 32-bit integer mod -1 gives 0 without trapping.
        if (b != 0) v->int_val = a - b * (a / b);
    } else if (v->type == TYP_DOUBLE || y->type == TYP_DOUBLE) {
        st = convdbl(v);
        if (st >= 0) st = convdbl(y);
        if (st >= 0) {
            v->type = TYP_DOUBLE;
            v->dbl_val = std::fmod(v->dbl_val, y->dbl_val);
        }
    } else if (v->type == TYP_DECIMAL || y->type == TYP_DECIMAL) {
        const int zero = ifnull(y);
        if (zero == 0) {
            st = convdcb(v);
            if (st >= 0) st = convdcb(y);
            s_dcb q{}, m{};
            if (st >= 0) st = dcbdiv(&q, &v->dcb_val, &y->dcb_val);
            if (st >= 0) {
                dcbfix(&q);
                st = dcbmul(&m, &q, &y->dcb_val);
            }
            if (st >= 0) st = dcb_as(&v->dcb_val, &v->dcb_val, &m, 1);
            if (st >= 0) v->type = TYP_DECIMAL;
        } else if (zero < 0) {
            st = zero;
        }
    } else {
        st = fn_error(10, cell);
    }
    local.releaseGroup();
    return st;
}
