// Value arithmetic by operand types (Integer, Decimal, Double, texts and dates) and the zero
// tests. The left value receives the result; either operand may be converted in place.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "eval/calc.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "values/convert.h"
#include "values/date.h"

namespace {

const char* const SOURCE = "src/calcdiv";

// Last valid day number (31 December 9999).
constexpr uint32_t LAST_DAY = 3068037;

// The line is a constant chosen by the caller and printed as given, for example
// src/calcdiv:91.add_date.
int internal(int16_t code, int line, const char* function) {
    return err_tvl(code, "%s:%d.%s", SOURCE, line, function);
}

bool is_text(uint16_t t) { return t == TYP_CLBFILE || t == TYP_CHARU; }
bool is_number(uint16_t t) { return t == TYP_INTEGER || t == TYP_DECIMAL || t == TYP_DOUBLE; }

// Lets Booleans take part in arithmetic: two true operands with bool_val 1 add up to the Integer
// 2. Other types are left alone.
void boolean_to_integer(res_u* v) {
    if (v->type != TYP_BOOLEAN) return;
    v->type = TYP_INTEGER;
    v->int_val = v->bool_val;
}

// Makes sure the value has string storage and is a working text.
int ensure_text(res_u* v, int units, const char* label) {
    // Existing storage is kept even when it is smaller than units, so a caller that needs a given
    // room must reallocate afterwards. A Charu value also leaves here as Clbfile.
    if (v->vsu == nullptr || v->vsu->items == nullptr) {
        int st = resultAllocateVsu(v, units, label);
        if (st < 0) return st;
    }
    v->type = TYP_CLBFILE;
    return 0;
}

// Turns a Date value into the text of its digits (yyyymmdd).
int date_to_text(res_u* v, const char* label) {
    char16_t digits[256] = {};
    int st = toolddate(v->date_val, digits);
    if (st < 0) return st;
    st = ensure_text(v, 256, label);
    return st < 0 ? st : resultCopyString16(v, digits, 0);
}

// A value as text for the messages of unsupported pairs (at most 255 bytes).
void value_text(const res_u* v, char* out) {
    out[0] = 0;
    if (is_text(v->type)) {
        resultToShownBuffer(v, out, 256);
        return;
    }
    // nbtostr takes a modifiable record, so it gets a copy and the operand stays as it was. Only
    // plain fields are copied; without string storage or a group the copy has nothing to release.
    res_u copy{};
    copy.type = v->type;
    copy.bool_val = v->bool_val;
    copy.int_val = v->int_val;
    copy.dbl_val = v->dbl_val;
    copy.date_val = v->date_val;
    copy.dcb_val = v->dcb_val;
    copy.dtm_val = v->dtm_val;
    std::memcpy(copy.uuid_val, v->uuid_val, sizeof copy.uuid_val);
    nbtostr(&copy, out, 256);
}

// Builds the error 10 text from the types and values of both operands. Keeping it out of line
// spares the arithmetic functions its 640 bytes of buffers.
[[gnu::cold, gnu::noinline]] int unsupported(const char* operation, const res_u* left,
                                             const res_u* right) {
    char lt[64];
    char rt[64];
    char lv[256];
    char rv[256];
    debugType(left->type, resultLength(left), lt, sizeof lt);
    debugType(right->type, resultLength(right), rt, sizeof rt);
    value_text(left, lv);
    value_text(right, rv);
    return err_tvl(10, "%s(%s:%s,%s:%s) is not supported", operation, lt, lv, rt, rv);
}

// Stores a Double result with the evaluation limits.
int double_result(res_u* v, double r, int line, const char* function) {
    // A product of 1e50 and 1e40 reaches 1e90 and fails with 13, while 1e-50 times 1e-40 is stored
    // as 0. On failure the record is not touched.
    if (std::fabs(r) >= 1e80) return internal(13, line, function);
    if (std::fabs(r) < 1e-79) r = 0;
    v->type = TYP_DOUBLE;
    v->dbl_val = r;
    return 0;
}

// The left operand is converted first, so it may already be a Double when the right one fails.
int to_double(res_u* a, res_u* b) {
    int st = convdbl(a);
    return st < 0 ? st : convdbl(b);
}

int to_decimal(res_u* a, res_u* b) {
    int st = convdcb(a);
    return st < 0 ? st : convdcb(b);
}

// Moves the date by a number of days (the number made an Integer first).
int move_date(res_u* date, res_u* days, int sign, res_u* out) {
    int st = convlong(days);
    if (st < 0) return st;
    // Guards the use of int_val below: a value that convlong accepted without making it an Integer
    // is refused.
    if (days->type != TYP_INTEGER) return err_tvl(26, "add_date");
    // The new day is worked out before anything is written, so out may be the same record as
    // either operand. From day 3068030, adding 7 gives 3068037 and is accepted; adding 8 gives
    // error 56. Day 0 is accepted as well.
    const int64_t day = static_cast<int64_t>(date->date_val) + sign * days->int_val;
    if (day < 0 || day > static_cast<int64_t>(LAST_DAY)) return internal(56, 91, "add_date");
    out->type = TYP_DATE;
    out->date_val = static_cast<int32_t>(day);
    return 0;
}

// The range test must come first because it bounds the index into Caractyp. Units above 255
// therefore never count as blank.
bool blank(char16_t unit) { return unit <= 255 && (Caractyp[unit] & CT_BLANK) != 0; }

// Both operands of this type. The Integer and Decimal pairs are tested before the conversions
// and the type chains, which they would pass through unchanged.
bool both(const res_u* left, const res_u* right, uint16_t type) {
    return left->type == type && right->type == type;
}

}  // namespace

// There is no Decimal fallback here: when add_integers reports failure, the sum ends in error 13.
// mul_exp treats its Integer pair differently.
int add_integer(res_u* left, res_u* right) {
    return add_integers(left, right) ? 0 : internal(13, 110, "add_integer");
}

int sub_integer(res_u* left, res_u* right) {
    return sub_integers(left, right) ? 0 : internal(13, 119, "sub_integer");
}

// Dispatches on the operand types: texts are joined, a Date next to a text becomes its digits
// first, a number moves a Date, and numbers are added. Pairs without a branch, such as two Dates
// or a text and a number, reach unsupported.
int add_exp(res_u* left, res_u* right) {
    if (both(left, right, TYP_DECIMAL))
        return dcb_as(&left->dcb_val, &left->dcb_val, &right->dcb_val, 0);
    boolean_to_integer(left);
    boolean_to_integer(right);
    // Taken after the Boolean conversion and kept as copies, so the later tests see the types from
    // before any in-place conversion.
    const uint16_t l = left->type;
    const uint16_t r = right->type;
    if (l == TYP_INTEGER && r == TYP_INTEGER) return add_integer(left, right);
    if (is_text(l) && is_text(r)) {
        int st = ensure_text(left, 256, "chaine variable, add_exp 0");
        return st < 0 ? st : resultCatString16(left, right);
    }
    if (is_text(l) && r == TYP_DATE) {
        int st = date_to_text(right, "chaine variable, add_exp 0");
        if (st >= 0) st = ensure_text(left, 256, "chaine variable, add_exp 0");
        return st < 0 ? st : resultCatString16(left, right);
    }
    if (l == TYP_DATE && is_text(r)) {
        int st = date_to_text(left, "chaine variable, add_exp 0");
        return st < 0 ? st : resultCatString16(left, right);
    }
    if (l == TYP_DATE && is_number(r)) return move_date(left, right, 1, left);
    // The Date is on the right, but the result still has to land in the left record, so the
    // operands swap and left is passed as out.
    if (is_number(l) && r == TYP_DATE) return move_date(right, left, 1, left);
    if (is_number(l) && is_number(r)) {
        // One Double makes the whole operation Double. The pairs left after that hold at least one
        // Decimal, since two Integers returned earlier.
        if (l == TYP_DOUBLE || r == TYP_DOUBLE) {
            int st = to_double(left, right);
            return st < 0 ? st : double_result(left, left->dbl_val + right->dbl_val, 155, "add_exp");
        }
        int st = to_decimal(left, right);
        return st < 0 ? st : dcb_as(&left->dcb_val, &left->dcb_val, &right->dcb_val, 0);
    }
    return unsupported("add_exp", left, right);
}

// For texts this is a join with one space: trailing blanks of the left and leading blanks of the
// right are dropped, so "ab  " and "  cd" give "ab cd". Dates can be joined to a text in the same
// way, as digits. Two Dates give the days between them, and a number moves a left Date back.
int sub_exp(res_u* left, res_u* right) {
    if (both(left, right, TYP_DECIMAL))
        return dcb_as(&left->dcb_val, &left->dcb_val, &right->dcb_val, 1);
    boolean_to_integer(left);
    boolean_to_integer(right);
    if (left->type == TYP_INTEGER && right->type == TYP_INTEGER) return sub_integer(left, right);
    if (is_text(left->type) || is_text(right->type)) {
        if (!is_text(left->type) && left->type != TYP_DATE) return internal(10, 172, "sub_exp");
        if (!is_text(right->type) && right->type != TYP_DATE) return internal(10, 173, "sub_exp");
        int st = 0;
        if (left->type == TYP_DATE) st = date_to_text(left, "chaine variable, sub_exp 0");
        if (st >= 0 && right->type == TYP_DATE) st = date_to_text(right, "chaine variable, sub_exp 1");
        if (st < 0) return st;
        // Both texts are copied out before the left storage is resized and overwritten.
        std::u16string a = resultToU16string(left);
        const std::u16string b = resultToU16string(right);
        while (!a.empty() && blank(a.back())) a.pop_back();
        size_t skip = 0;
        while (skip < b.size() && blank(b[skip])) ++skip;
        a.push_back(u' ');
        a.append(b, skip, std::u16string::npos);
        // An upper bound based on the untrimmed lengths. In the "ab  " and "  cd" case it is 4 + 4
        // + 2 = 10 units for a result of 5.
        const int room = static_cast<int>(resultLength(left) + b.size() + 2);
        st = ensure_text(left, room, "chaine variable, sub_exp 0");
        // ensure_text leaves existing storage at its old size, so the room has to be requested
        // separately.
        if (st >= 0) st = resultReallocateVsu(left, room);
        return st < 0 ? st : resultCopyString16(left, std::span<const char16_t>(a));
    }
    const uint16_t l = left->type;
    const uint16_t r = right->type;
    if (l == TYP_DATE && r == TYP_DATE) {
        // The difference is taken in 64 bits and is negative when the left date is the earlier
        // one.
        left->int_val = static_cast<int64_t>(left->date_val) - right->date_val;
        left->type = TYP_INTEGER;
        return 0;
    }
    if (l == TYP_DATE && is_number(r)) return move_date(left, right, -1, left);
    if (is_number(l) && is_number(r)) {
        if (l == TYP_DOUBLE || r == TYP_DOUBLE) {
            int st = to_double(left, right);
            return st < 0 ? st : double_result(left, left->dbl_val - right->dbl_val, 198, "sub_exp");
        }
        int st = to_decimal(left, right);
        return st < 0 ? st : dcb_as(&left->dcb_val, &left->dcb_val, &right->dcb_val, 1);
    }
    return unsupported("sub_exp", left, right);
}

int mul_exp(res_u* left, res_u* right) {
    if (both(left, right, TYP_DECIMAL))
        return dcbmul(&left->dcb_val, &left->dcb_val, &right->dcb_val);
    boolean_to_integer(left);
    boolean_to_integer(right);
    const uint16_t l = left->type;
    const uint16_t r = right->type;
    // When mul_integers reports failure, control falls through to the Decimal product below, so a
    // large Integer product is not an error by itself.
    if (l == TYP_INTEGER && r == TYP_INTEGER && mul_integers(left, right)) return 0;
    if (!is_number(l) || !is_number(r)) return unsupported("mul_exp", left, right);
    if (l == TYP_DOUBLE || r == TYP_DOUBLE) {
        int st = to_double(left, right);
        return st < 0 ? st : double_result(left, left->dbl_val * right->dbl_val, 222, "mul_exp");
    }
    int st = to_decimal(left, right);
    return st < 0 ? st : dcbmul(&left->dcb_val, &left->dcb_val, &right->dcb_val);
}

// Zero divisors are caught here for Integer pairs and for Double division, with error 53. Decimal
// division leaves that case to dcbdiv.
int div_exp(res_u* left, res_u* right) {
    if (both(left, right, TYP_DECIMAL))
        return dcbdiv(&left->dcb_val, &left->dcb_val, &right->dcb_val);
    boolean_to_integer(left);
    boolean_to_integer(right);
    const uint16_t l = left->type;
    const uint16_t r = right->type;
    if (l == TYP_INTEGER && r == TYP_INTEGER) {
        // This must precede div_integers, whose failure means something else here: the pair goes
        // on to Decimal division.
        if (right->int_val == 0) return internal(53, 242, "div_exp");
        if (div_integers(left, right)) return 0;
    }
    if (!is_number(l) || !is_number(r)) return unsupported("div_exp", left, right);
    if (l == TYP_DOUBLE || r == TYP_DOUBLE) {
        int st = to_double(left, right);
        if (st < 0) return st;
        // Tested after the conversion, so an Integer or Decimal zero under a Double dividend is
        // caught too.
        if (right->dbl_val == 0) return internal(53, 237, "div_exp");
        return double_result(left, left->dbl_val / right->dbl_val, 238, "div_exp");
    }
    int st = to_decimal(left, right);
    return st < 0 ? st : dcbdiv(&left->dcb_val, &left->dcb_val, &right->dcb_val);
}

// Returns 1 for zero, 0 for any other number, and the error status for a type without a zero test.
// Callers have to tell the three apart.
int ifnull(res_u* v) {
    switch (v->type) {
    case TYP_BOOLEAN: return v->bool_val == 0 ? 1 : 0;
    case TYP_INTEGER: return v->int_val == 0 ? 1 : 0;
    case TYP_DECIMAL: return dcbsgn(&v->dcb_val) == 0 ? 1 : 0;
    case TYP_DOUBLE: return v->dbl_val == 0 ? 1 : 0;
    default: return internal(10, 262, "ifnull");
    }
}

// Extends ifnull to other types: a class reference is null when obj_ref is 0, a text when its
// length is 0. Class types are tested first because the switch has no case for them.
int is_null(res_u* v) {
    if (isClassType(v->type)) return v->obj_ref == 0 ? 1 : 0;
    switch (v->type) {
    case TYP_BOOLEAN:
    case TYP_INTEGER:
    case TYP_DECIMAL:
    case TYP_DOUBLE: return ifnull(v);
    case TYP_LIBELLE: return v->int_val == 0 ? 1 : 0;
    case TYP_DATE: return v->date_val == 0 ? 1 : 0;
    case TYP_CHARU:
    case TYP_CLBFILE: return resultLength(v) == 0 ? 1 : 0;
    case TYP_BLBFILE: {
        if (v->blob == nullptr) return 1;
        const unsigned char* b = v->blob;
        // A blob counts as null when its first four bytes are zero, so a non-null pointer must
        // refer to at least four readable bytes.
        return (b[0] | b[1] | b[2] | b[3]) == 0 ? 1 : 0;
    }
    default: return internal(10, 285, "is_null");
    }
}
