// getbit and setbit: one bit of a 32-bit Integer, numbered 1 (least significant) to 32.
#include <cstdint>
#include <cstring>

#include "eval/calcarg.h"
#include "eval/mathfn.h"
#include "foundation/errors.h"

namespace {

// Arguments are evaluated in order and the first failure ends the call, so setbit's third is
// evaluated only once the value and bit number are accepted.
int getOrSetBit(res_u* v, grctx* p, s_exp* cell, bool set) {
    int st = calcul(v, p, static_cast<unsigned>(arg_cell(p, cell, 0)));
    if (st < 0) return st;
    if (v->type != TYP_INTEGER) return fn_error(10, cell);
    tvl::result local{};
    res_u* arg = reinterpret_cast<res_u*>(&local);
    st = calcul(arg, p, static_cast<unsigned>(arg_cell(p, cell, 1)));
    if (st < 0) return local.releaseGroup(), st;
    if (arg->type != TYP_INTEGER) return local.releaseGroup(), fn_error(10, cell);
    const int64_t bit = arg->int_val;
    // Keeps the shift below within 0 to 31; shifting a 32-bit value by 32 would be undefined.
    if (bit < 1 || bit > 32) return local.releaseGroup(), fn_error(50, cell);
    const uint32_t value = static_cast<uint32_t>(v->int_val);
    const uint32_t mask = uint32_t{1} << (bit - 1);
    if (!set) {
        local.releaseGroup();
        v->int_val = (value & mask) != 0 ? 1 : 0;
        return 0;
    }
    local.releaseGroup();
    // The temporary is reused for the third argument, so its storage is released before the
    // zeroing wipes the fields that refer to it.
    std::memset(static_cast<void*>(arg), 0, sizeof(res_u));
    st = calcul(arg, p, static_cast<unsigned>(arg_cell(p, cell, 2)));
    bool on = false;
    if (st >= 0) {
        // The new bit may be a Boolean or the Integer 0 or 1; 2 gives error 50.
        if (arg->type == TYP_BOOLEAN) on = arg->bool_val != 0;
        else if (arg->type != TYP_INTEGER) st = fn_error(10, cell);
        else if (arg->int_val != 0 && arg->int_val != 1) st = fn_error(50, cell);
        else on = arg->int_val == 1;
    }
    local.releaseGroup();
    if (st < 0) return st;
    // The signed cast keeps the result a 32-bit Integer: setting bit 32 of 0 gives -2147483648,
    // not 2147483648.
    v->int_val = static_cast<int32_t>(on ? value | mask : value & ~mask);
    return 0;
}

}  // namespace

int getbit_f(res_u* v, grctx* p, s_exp* cell) { return getOrSetBit(v, p, cell, false); }
int setbit_f(res_u* v, grctx* p, s_exp* cell) { return getOrSetBit(v, p, cell, true); }
