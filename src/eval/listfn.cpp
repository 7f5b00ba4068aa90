// The callbacks and handlers of the list functions.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eval/calc.h"
#include "eval/lists.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/toktab.h"
#include "values/convert.h"

// Supplies the callbacks of the list functions and the handlers that pass them to lisp. A start
// prepares the accumulator; type 0 there means that no value has come yet, and the first one then
// sets the type. The steps fold values in, keeping a count, a second record and a work area in
// tmpstru, and a finish turns these into the answer. strstk, txtstk and numstk write through Txt
// instead, moving it on and lowering Ntx, the places left, so both must be set before the walk.
char16_t* Txt = nullptr;
int Ntx = 0;
int Ltx = 0;

namespace {

constexpr int WORK_STEP = 50;  // records of uni's work area, and its growth

bool is_text(int type) { return type == TYP_CLBFILE || type == TYP_CHARU; }

tvl::result* as_result(res_u* r) { return reinterpret_cast<tvl::result*>(r); }

// An empty text in the record: its storage emptied, or new storage of one unit.
int empty_text(res_u* r, const char* label) {
    if (r->vsu != nullptr) return resultResetVsu(r);
    return resultAllocateVsu(r, 1, label);
}

// Takes the first value into an accumulator that has no type yet: a Boolean counts as an
// Integer.
int take_first(res_u* value, res_u* accumulator) {
    if (value->type == TYP_BOOLEAN) {
        accumulator->type = TYP_INTEGER;
        accumulator->int_val = value->bool_val != 0 ? 1 : 0;
        return 0;
    }
    return rescpy(accumulator, value) == 0 && value->type != 0 ? -Errtvl : 0;
}

// Compares copies of a and b as min and max do: -1, 0 or 1 in *out, or error 50 with the
// function's keyword text for a pair they do not compare.
int compare(res_u* accumulator, res_u* value, int function, int* out) {
    const int a = accumulator->type, v = value->type;
    if (is_text(a) || is_text(v)) {
        if (!is_text(a) || !is_text(v)) return err_tvl(50, "%s", recup_tok(1, function));
        *out = resultCompareVsu(accumulator, value);
        *out = *out < 0 ? -1 : (*out > 0 ? 1 : 0);
        return 0;
    }
    // The conversions change their operand, so they run on copies and leave the accumulator and
    // the value as they were.
    tvl::result x(accumulator), y(value);
    res_u* px = reinterpret_cast<res_u*>(&x);
    res_u* py = reinterpret_cast<res_u*>(&y);
    int rc = 0;
    // The wider type decides: Double before Decimal before Integer, with Boolean taken as Integer.
    // Integer 3 against Double 2.5 is compared as 3.0 and 2.5, giving 1.
    if (a == TYP_DOUBLE || v == TYP_DOUBLE) {
        rc = convdbl(px);
        if (rc >= 0) rc = convdbl(py);
        if (rc >= 0) *out = x.dbl_val < y.dbl_val ? -1 : (x.dbl_val > y.dbl_val ? 1 : 0);
    } else if (a == TYP_DECIMAL || v == TYP_DECIMAL) {
        rc = convdcb(px);
        if (rc >= 0) rc = convdcb(py);
        if (rc >= 0) *out = dcbcmp(&x.dcb_val, &y.dcb_val);
    } else if ((a == TYP_INTEGER || a == TYP_BOOLEAN) && (v == TYP_INTEGER || v == TYP_BOOLEAN)) {
        rc = convlong(px);
        if (rc >= 0) rc = convlong(py);
        if (rc >= 0) *out = x.int_val < y.int_val ? -1 : (x.int_val > y.int_val ? 1 : 0);
    } else if (a == TYP_DATE && v == TYP_DATE) {
        *out = x.date_val < y.date_val ? -1 : (x.date_val > y.date_val ? 1 : 0);
    } else {
        rc = -1;
    }
    x.releaseGroup();
    y.releaseGroup();
    if (rc < 0) {
        raz_err();
        return err_tvl(50, "%s", recup_tok(1, function));
    }
    *out = *out < 0 ? -1 : (*out > 0 ? 1 : 0);
    return 0;
}

// min (wanted -1) and max (wanted 1).
int extreme(res_u* value, res_u* accumulator, tmpstru* t, int wanted, int function) {
    bool replace = accumulator->type == 0;
    if (!replace) {
        // An empty text held by min gives way to a text that follows, which comparison alone would
        // refuse: an empty text and then b leaves b.
        if (wanted < 0 && is_text(accumulator->type) && resultLength(accumulator) == 0 &&
            is_text(value->type)) {
            replace = true;
        } else {
            int order = 0;
            const int rc = compare(value, accumulator, function, &order);
            if (rc < 0) return rc;
            // The new value was the first operand, so order is 1 when it is the larger: max
            // replaces a held 5 by a 7, and a tie keeps the one held.
            replace = order == wanted;
        }
    }
    if (replace && rescpy(accumulator, value) == 0 && value->type != 0) return -Errtvl;
    ++t->count;
    return 0;
}

// A copy of the value folded into target with operation (the copy's storage released).
int fold_copy(res_u* target, res_u* value, int (*operation)(res_u*, res_u*)) {
    // The operation may alter its second operand. The copy also lets one record be both target and
    // value, as when varend squares the sum.
    tvl::result copy(value);
    const int rc = operation(target, reinterpret_cast<res_u*>(&copy));
    copy.releaseGroup();
    return rc;
}

// Copies the accumulator into the result.
int copy_out(res_u* result, res_u* accumulator, tmpstru*, int walk_status) {
    if (walk_status < 0) return walk_status;
    rescpy(result, accumulator);
    return 0;
}

// avg: the accumulator divided by the count.
int avgend(res_u* result, res_u* accumulator, tmpstru* t, int walk_status) {
    if (walk_status < 0) return walk_status;
    if (t->count == 0) return err_tvl(53, "avg");
    // The record's storage is released before memset clears it, or it would be lost. The record
    // then holds the count as divisor: a sum of 12 over 4 values gives 3.
    as_result(&t->second)->releaseGroup();
    std::memset(&t->second, 0, sizeof t->second);
    t->second.type = TYP_INTEGER;
    t->second.int_val = t->count;
    const int rc = div_exp(accumulator, &t->second);
    if (rc < 0) return rc;
    rescpy(result, accumulator);
    return 0;
}

}  // namespace

// --- Start ----------------------------------------------------------------------------------------

int sumini(res_u* accumulator, tmpstru* t) {
    // The type is read here and written back after the fields are cleared; on a second start lisp
    // has set it to that of the empty variable, so the zero takes the type typconv makes of it.
    const int type = typconv(accumulator->type);
    accumulator->int_val = 0;
    accumulator->dbl_val = 0;
    accumulator->date_val = 0;
    accumulator->dcb_val = s_dcb{};
    int rc = empty_text(accumulator, "chaine variable, sumini");
    if (rc < 0) return rc;
    accumulator->type = static_cast<uint16_t>(type);
    as_result(&t->second)->releaseGroup();
    std::memset(&t->second, 0, sizeof t->second);
    rescpy(&t->second, accumulator);
    t->count = 0;
    return 0;
}

int prdini(res_u* accumulator, tmpstru* t) {
    t->count = 0;
    // 1 in each numeric form, so the product over an empty Integer array is 1.
    accumulator->int_val = 1;
    accumulator->dbl_val = 1.0;
    const int rc = strdcb(&accumulator->dcb_val, "1");
    accumulator->type = static_cast<uint16_t>(typconv(accumulator->type));
    return rc < 0 ? rc : 0;
}

int minini(res_u* accumulator, tmpstru* t) {
    t->count = 0;
    // A type is present when lisp starts again after an empty walk; the answer is then whatever
    // maxval gives for it.
    if (accumulator->type != 0) return maxval(accumulator, accumulator->type);
    for (int type : {TYP_DECIMAL, TYP_CLBFILE}) {
        tvl::result largest{};
        maxval(reinterpret_cast<res_u*>(&largest), type);
        if (type == TYP_DECIMAL) accumulator->dcb_val = largest.dcb_val;
        else rescpy(accumulator, reinterpret_cast<res_u*>(&largest));
        largest.releaseGroup();
    }
    accumulator->int_val = 2147483647;
    accumulator->dbl_val = 9.99999999e79;
    accumulator->date_val = 3068037;
    // Set back to 0 after rescpy, so that extreme takes the first value without comparing it.
    accumulator->type = 0;
    return 0;
}

int maxini(res_u* accumulator, tmpstru* t) {
    t->count = 0;
    if (accumulator->type != 0) return minval(accumulator, accumulator->type);
    tvl::result smallest{};
    minval(reinterpret_cast<res_u*>(&smallest), TYP_DECIMAL);
    accumulator->dcb_val = smallest.dcb_val;
    smallest.releaseGroup();
    accumulator->int_val = -2147483648LL;
    accumulator->dbl_val = -9.99999999e79;
    accumulator->date_val = 0;
    const int rc = empty_text(accumulator, "chaine variable, maxini");
    accumulator->type = 0;
    return rc < 0 ? rc : 0;
}

int uniini(res_u* accumulator, tmpstru* t) {
    t->count = 0;
    accumulator->int_val = 0;
    // A second start keeps the area it finds. The area stays allocated until uniend frees it,
    // which lisp calls even when this start fails.
    if (t->work == nullptr) {
        t->work = static_cast<res_u*>(tvl_malloc(sizeof(res_u) * WORK_STEP));
        if (t->work == nullptr) return err_tvl(31, "uni");
        std::memset(static_cast<void*>(t->work), 0, sizeof(res_u) * WORK_STEP);
    }
    accumulator->type = static_cast<uint16_t>(typconv(accumulator->type));
    return 0;
}

// --- Steps -----------------------------------------------------------------------------------------

int sumcalc(res_u* value, res_u* accumulator, tmpstru* t) {
    ++t->count;
    if (accumulator->type == 0) return take_first(value, accumulator);
    return fold_copy(accumulator, value, add_exp);
}

int prdcalc(res_u* value, res_u* accumulator, tmpstru* t) {
    ++t->count;
    if (accumulator->type == 0) return take_first(value, accumulator);
    return fold_copy(accumulator, value, mul_exp);
}

int mincalc(res_u* value, res_u* accumulator, tmpstru* t) {
    return extreme(value, accumulator, t, -1, 73);
}

int maxcalc(res_u* value, res_u* accumulator, tmpstru* t) {
    return extreme(value, accumulator, t, 1, 74);
}

int varcalc(res_u* value, res_u* accumulator, tmpstru* t) {
    tvl::result square(value);
    res_u* sq = reinterpret_cast<res_u*>(&square);
    int rc = fold_copy(sq, value, mul_exp);
    // The accumulator gathers the sum and t->second the sum of squares: 2 and 4 leave 6 and 20.
    // The first value sets both types; count must still be 0 here, so it is raised last.
    if (rc >= 0 && t->count == 0) {
        rc = take_first(value, accumulator);
        if (rc >= 0) rc = take_first(sq, &t->second);
    } else if (rc >= 0) {
        rc = fold_copy(accumulator, value, add_exp);
        if (rc >= 0) rc = add_exp(&t->second, sq);
    }
    square.releaseGroup();
    ++t->count;
    return rc < 0 ? rc : 0;
}

int findcalc(res_u* value, res_u* accumulator, tmpstru* t) {
    // The first value is the one to look for; it is kept aside and not counted, with 0 as the
    // answer if nothing matches.
    if (t->second.type == 0) {
        rescpy(&t->second, value);
        accumulator->type = TYP_INTEGER;
        accumulator->int_val = 0;
        return 0;
    }
    ++t->count;
    tvl::result target(&t->second), copy(value);
    int order = 0;
    const int rc = cmp_exp(reinterpret_cast<res_u*>(&copy), reinterpret_cast<res_u*>(&target), &order);
    target.releaseGroup();
    copy.releaseGroup();
    if (rc < 0) return rc;
    if (order != 0) return 0;
    // Elements whose object is gone still hold a place: looking for 5 in 3, a gone one and 5 gives
    // 2 + 1 = 3.
    accumulator->int_val = t->count + t->skipped;
    return 1;
}

int unicalc(res_u* value, res_u* accumulator, tmpstru* t) {
    // Each value is compared with all those kept: the work grows with the square of the list.
    if (const int rc = calc_charge(t->count); rc < 0) return rc;
    for (int i = 0; i < t->count; ++i) {
        tvl::result kept(&t->work[i]), copy(value);
        int order = 0;
        const int rc = cmp_exp(reinterpret_cast<res_u*>(&copy), reinterpret_cast<res_u*>(&kept), &order);
        kept.releaseGroup();
        copy.releaseGroup();
        if (rc < 0) return rc;
        if (order == 0) {
            accumulator->type = TYP_INTEGER;
            // The place of the first repeat: in 4, 7, 4 two values are kept, so the answer is 2 +
            // 0 + 1 = 3.
            accumulator->int_val = t->count + t->skipped + 1;
            return 1;
        }
    }
    // The area is full at each multiple of 50: with 50 kept, it grows to 100 before the 51st is
    // stored.
    if (t->count > 0 && t->count % WORK_STEP == 0) {
        // A larger area; the kept values are copied over (a record is never moved byte for
        // byte: its text descriptor may point into the record itself).
        const size_t records = static_cast<size_t>(t->count + WORK_STEP);
        auto* grown = static_cast<res_u*>(tvl_malloc(sizeof(res_u) * records));
        if (grown == nullptr) return err_tvl(31, "uni");
        std::memset(static_cast<void*>(grown), 0, sizeof(res_u) * records);
        for (int i = 0; i < t->count; ++i) {
            rescpy(&grown[i], &t->work[i]);
            as_result(&t->work[i])->releaseGroup();
        }
        tvl_free(t->work);
        t->work = grown;
    }
    rescpy(&t->work[t->count], value);
    ++t->count;
    return 0;
}

// --- Finish ----------------------------------------------------------------------------------------

int varend(res_u* result, res_u* accumulator, tmpstru* t, int walk_status) {
    if (walk_status < 0) return walk_status;
    if (t->count == 0) return err_tvl(53, "var");
    tvl::result n{};
    n.type = TYP_INTEGER;
    n.int_val = t->count;
    // Computes (squares - sum * sum / n) / n. For 2 and 4: 36 / 2 = 18, 20 - 18 = 2, 2 / 2 = 1.
    // The accumulator is overwritten on the way, so the plain sum is gone after this line.
    int rc = fold_copy(accumulator, accumulator, mul_exp);
    if (rc >= 0) rc = fold_copy(accumulator, reinterpret_cast<res_u*>(&n), div_exp);
    if (rc >= 0) rc = sub_exp(&t->second, accumulator);
    if (rc >= 0) rc = fold_copy(&t->second, reinterpret_cast<res_u*>(&n), div_exp);
    if (rc < 0) return rc;
    rescpy(result, &t->second);
    return 0;
}

int uniend(res_u* result, res_u* accumulator, tmpstru* t, int walk_status) {
    // Comes before the status test, so the kept values and the area are freed after a failed walk
    // as well.
    if (t->work != nullptr) {
        for (int i = 0; i < t->count; ++i) as_result(&t->work[i])->releaseGroup();
        tvl_free(t->work);
        t->work = nullptr;
    }
    if (walk_status < 0) return walk_status;
    result->type = TYP_INTEGER;
    // 0 means no repeat; unicalc sets an Integer only when it finds one.
    result->int_val = accumulator->type == TYP_INTEGER ? accumulator->int_val : 0;
    return 0;
}

int sumend(res_u* result, res_u* accumulator, tmpstru* t, int walk_status) {
    return copy_out(result, accumulator, t, walk_status);
}

// --- Collecting steps -------------------------------------------------------------------------------

int txtcpt(res_u* value, res_u* accumulator, tmpstru*) {
    // A type other than Integer marks the first value and resets the count and Ltx.
    if (accumulator->type != TYP_INTEGER) {
        accumulator->type = TYP_INTEGER;
        accumulator->int_val = 0;
        Ltx = 0;
    }
    ++accumulator->int_val;
    if (is_text(value->type)) Ltx = std::max(Ltx, resultLength(value));
    return 0;
}

int concatenate_clob(res_u* value, res_u* accumulator, tmpstru*) {
    if (!is_text(value->type)) return err_tvl(10, "src/afnsum:%d.%s", __LINE__, "concatenate_clob");
    if (accumulator->vsu == nullptr) {
        const int rc = resultAllocateVsu(accumulator, resultLength(value) + 1, "concatenate_clob");
        if (rc < 0) return rc;
        accumulator->type = TYP_CLBFILE;
    }
    int rc = as_result(accumulator)->catString16(*as_result(value));
    // Follows the last text too: ab and c give ab, newline, c, newline.
    if (rc >= 0) rc = as_result(accumulator)->addChar16(u'\n');
    return rc < 0 ? rc : 0;
}

int strstk(res_u* value, res_u*, tmpstru*) {
    // Ltx is the room left here, and a newline with one unit needs 2. A value that does not fit is
    // passed over without an error.
    if (!is_text(value->type) || Ntx <= 0 || Ltx <= 1 || Txt == nullptr) return 0;
    const std::u16string units = as_result(value)->toU16string();
    // Cut to leave room for the newline. With Ltx 10, abcd takes 5 units and leaves 5; no
    // terminator is written.
    const int n = std::min(static_cast<int>(units.size()), Ltx - 1);
    *Txt++ = u'\n';
    std::memcpy(Txt, units.data(), sizeof(char16_t) * static_cast<size_t>(n));
    Txt += n;
    Ltx -= n + 1;
    --Ntx;
    return 0;
}

int txtstk(res_u* value, res_u*, tmpstru*) {
    if (!is_text(value->type) || Ntx <= 0 || Txt == nullptr) return 0;
    const std::u16string units = as_result(value)->toU16string();
    const size_t n = std::min<size_t>(units.size(), 256);
    std::memcpy(Txt, units.data(), sizeof(char16_t) * n);
    // Slots have a fixed 256 units; a text that fills its slot has no terminator, so a reader must
    // stop at 256.
    if (n < 256) Txt[n] = 0;
    Txt += 256;
    --Ntx;
    return 0;
}

int numstk(res_u* value, res_u*, tmpstru*) {
    tvl::result copy(value);
    int n = 0;
    const int rc = exintg(reinterpret_cast<res_u*>(&copy), &n);
    copy.releaseGroup();
    if (rc < 0) {
        // A value that exintg cannot convert takes no place and does not stop the walk.
        raz_err();
        return 0;
    }
    if (Ntx > 0 && Txt != nullptr) {
        *Txt++ = static_cast<char16_t>(n);
        --Ntx;
    }
    return 0;
}

// --- Handlers ---------------------------------------------------------------------------------------

int min_f(res_u* v, grctx* p, s_exp* c) { return lisp(v, p, c, minini, mincalc, nullptr); }
int max_f(res_u* v, grctx* p, s_exp* c) { return lisp(v, p, c, maxini, maxcalc, nullptr); }
int sum_f(res_u* v, grctx* p, s_exp* c) { return lisp(v, p, c, sumini, sumcalc, nullptr); }
int prd_f(res_u* v, grctx* p, s_exp* c) { return lisp(v, p, c, prdini, prdcalc, nullptr); }
int avg_f(res_u* v, grctx* p, s_exp* c) { return lisp(v, p, c, sumini, sumcalc, avgend); }
int var_f(res_u* v, grctx* p, s_exp* c) { return lisp(v, p, c, sumini, varcalc, varend); }
// sumini leaves t->second without a type, which is how findcalc knows its first value.
int find_f(res_u* v, grctx* p, s_exp* c) { return lisp(v, p, c, sumini, findcalc, nullptr); }
// uniend is required here, since lisp does not release t->work itself.
int uni_f(res_u* v, grctx* p, s_exp* c) { return lisp(v, p, c, uniini, unicalc, uniend); }
