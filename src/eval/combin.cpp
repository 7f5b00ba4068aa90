// Factorials, arrangements and combinations through the combinatorial accumulator.
#include <cmath>
#include <cstdint>

#include "eval/calcarg.h"
#include "eval/mathfn.h"
#include "foundation/errors.h"
#include "values/convert.h"

// False while dcbDivider holds divisors still to be applied. Both variables carry state between
// calls of divideWithInt32, so one run must finish before another starts.
bool wasInt = true;
s_dcb dcbDivider{};

namespace {

constexpr int32_t INT32_TOP = 2147483647;
constexpr int FAC_LIMIT = 58;  // 58! is the largest factorial below the Decimal maximum

}  // namespace

int multInt32WithDcb(s_dcb* target, int32_t n, const s_dcb* d) {
    s_dcb factor{};
    int st = lngdcb(&factor, n);
    if (st >= 0) st = dcbmul(target, &factor, d);
    return st;
}

// The product is held in two parts: int_val is a pending 32-bit factor and, once the type is
// Decimal, dcb_val holds the rest. A null factor starts at 1, a factor of 0 folds the pending part
// in, and other factors must be positive. For 13!, the pending 1037836800 cannot take the factor
// 3, so it moves to dcb_val; 3 and 2 then collect as 6, and the final fold gives 6227020800.
int multiplyWithInt32(res_u* v, const int32_t* factor) {
    if (factor == nullptr) {
        v->type = TYP_INTEGER;
        v->int_val = 1;
        return 0;
    }
    const int32_t f = *factor;
    const int32_t pending = static_cast<int32_t>(v->int_val);
    if (f == 0) {
        if (v->type == TYP_DECIMAL) return multInt32WithDcb(&v->dcb_val, pending, &v->dcb_val);
        return 0;
    }
    // Dividing the limit tests for overflow without performing the multiplication.
    if (pending <= INT32_TOP / f) {
        v->int_val = static_cast<int64_t>(pending) * f;
        return 0;
    }
    if (v->type == TYP_DECIMAL) {
        const int st = multInt32WithDcb(&v->dcb_val, pending, &v->dcb_val);
        if (st < 0) return st;
    } else {
        const int st = lngdcb(&v->dcb_val, pending);
        if (st < 0) return st;
        v->type = TYP_DECIMAL;
    }
    v->int_val = f;
    return 0;
}

int divideWithInt32(res_u* v, const int32_t* divisor) {
    if (divisor == nullptr) {
        if (!wasInt) return dcbdiv(&v->dcb_val, &v->dcb_val, &dcbDivider);
        return 0;
    }
    const int32_t d = *divisor;
    if (v->type == TYP_INTEGER) {
        // Exact in cnp_f, where the value after step i is itself a combination: for 5 and 2, 5 / 1
        // = 5, then 5 * 4 / 2 = 10.
        v->int_val = static_cast<int32_t>(v->int_val) / d;
        wasInt = true;
        return 0;
    }
    // The first divisor after the switch to Decimal starts dcbDivider; later ones are multiplied
    // into it.
    if (wasInt) {
        wasInt = false;
        return lngdcb(&dcbDivider, d);
    }
    return multInt32WithDcb(&dcbDivider, d, &dcbDivider);
}

int fac_f(res_u* v, grctx* p, s_exp* cell) {
    int st = calcul(v, p, static_cast<unsigned>(cell->header));
    if (st < 0) return st;
    if (v->type == TYP_DECIMAL) {
        if (isldcb(&v->dcb_val, 1) == 0) return fn_error(50, cell);
        if ((st = convlong(v)) < 0) return st;
    } else if (v->type == TYP_DOUBLE) {
        // A not-a-number has no whole value either.
        if (!(std::fmod(v->dbl_val, 1.0) == 0)) return fn_error(50, cell);
        if ((st = convlong(v)) < 0) return st;
    } else if (v->type != TYP_INTEGER) {
        return fn_error(10, cell);
    }
    const int64_t n = v->int_val;
    // 0 and 1 skip the loop below and give 1.
    if (n < 0) return fn_error(50, cell);
    if (n > FAC_LIMIT) return fn_error(13, cell);
    multiplyWithInt32(v, nullptr);
    for (int32_t i = static_cast<int32_t>(n); i > 1; --i)
        if ((st = multiplyWithInt32(v, &i)) < 0) return st;
    const int32_t finish = 0;
    return multiplyWithInt32(v, &finish);
}

int anp_f(res_u* v, grctx* p, s_exp* cell) {
    int k = 0;
    int st = cal_2i(v, p, cell, &k);
    if (st < 0) return st;
    const int32_t n = static_cast<int32_t>(v->int_val);
    multiplyWithInt32(v, nullptr);
    for (int32_t i = 0; i < k; ++i) {
        const int32_t f = n - i;
        if ((st = multiplyWithInt32(v, &f)) < 0) return st;
    }
    const int32_t finish = 0;
    return multiplyWithInt32(v, &finish);
}

int cnp_f(res_u* v, grctx* p, s_exp* cell) {
    int k = 0;
    int st = cal_2i(v, p, cell, &k);
    if (st < 0) return st;
    const int32_t n = static_cast<int32_t>(v->int_val);
    // Choosing k or n - k gives the same count, so 50 and 48 need two steps instead of 48.
    if (k > n / 2) k = n - k;
    multiplyWithInt32(v, nullptr);
    if (k == 0) return 0;
    for (int32_t i = 1; i <= k; ++i) {
        const int32_t f = n - i + 1;
        if ((st = multiplyWithInt32(v, &f)) < 0) return st;
        if ((st = divideWithInt32(v, &i)) < 0) return st;
    }
    const int32_t finish = 0;
    // The pending factor must be folded in before the collected divisors are applied, or the
    // quotient would lack it.
    if ((st = multiplyWithInt32(v, &finish)) < 0) return st;
    return divideWithInt32(v, nullptr);
}
