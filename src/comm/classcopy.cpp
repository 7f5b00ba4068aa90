/*
 * Copies like-named variables from one class to another and keeps the list of names that such a
 * copy may pass over. trans_cl walks both sorted descriptor tables in step and hands each matching
 * pair to copy_pair, which fetches both shapes, lets fillind work out the common ranges and moves
 * one element at a time through a result value. The skip list Vtvlsti is shared state: io_tvlsti
 * reads, sets and clears its slots, and is_system_var looks names up in it.
 */
#include "comm/classcopy.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/classes.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "comm/varsvc.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/toktab.h"
#include "values/convert.h"
#include "values/result.h"

char* Vtvlsti[TVLSTI_SLOTS];

namespace {

constexpr const char* SOURCE = "src/classcopy";
constexpr int SLOT_TEXT = 63;

int internal(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", SOURCE, line, function);
}

// Leaves a null pointer behind, which is what marks a slot as empty. is_system_var stops at the
// first such slot, so names in later slots no longer count.
void free_slot(int i) {
    if (Vtvlsti[i] != nullptr) tvl_free(Vtvlsti[i]);
    Vtvlsti[i] = nullptr;
}

// Copies the common ranges of one pair; the error that ends the whole copy, else 0.
int copy_pair(varan* d, uint64_t dst_link, varan* s, uint64_t src_link, int shift, int mismatch) {
    if (d->ndim < 1 || d->ndim > 4 || s->ndim < 1 || s->ndim > 4)
        return err_tvl(26, "trans_classe 1");
    // Both descriptors work on the caller's instances until the scopes end, so each return below
    // puts the saved instances back.
    instance_scope dst_scope(d, dst_link);
    instance_scope src_scope(s, src_link);
    const int n = std::max(d->ndim, s->ndim);
    int16_t dsizes[4], dlows[4], ssizes[4], slows[4], counts[4];
    int rc = give_vrange(d, dsizes, dlows, n, 0);
    if (rc < 0) return rc;
    rc = give_vrange(s, ssizes, slows, n, 1);
    if (rc < 0) return rc;
    // The caller's line number counts from 1 and fillind's from 0. A shift of 0 thus becomes -1,
    // which fillind refuses when just one side has several elements, and nothing is copied.
    if (fillind(n, ssizes, dsizes, slows, dlows, counts, shift - 1, mismatch) == 0) return 0;
    for (int k = 0; k < n; ++k)
        if (counts[k] <= 0) return 0;
    // Stays -1 for a destination that is not dynamic, or when maxtab fails. Otherwise it records
    // what maxtab gave before the copy, and decides below how a failure is handled.
    int marker = -1;
    if (dynamic_or_static(d)) {
        tvl::result highest{};
        if (evaluator::maxtab(reinterpret_cast<res_u*>(&highest), d) < 0) {
            raz_err();
        } else {
            marker = static_cast<int>(highest.int_val);
        }
    }
    bool failed = false;
    int t[4] = {0, 0, 0, 0};
    for (;;) {
        int16_t sidx[4], didx[4];
        for (int k = 0; k < 4; ++k) {
            // Positions past n are only filler, set to the lowest index of the first dimension.
            sidx[k] = static_cast<int16_t>(slows[k < n ? k : 0] + (k < n ? t[k] : 0));
            didx[k] = static_cast<int16_t>(dlows[k < n ? k : 0] + (k < n ? t[k] : 0));
        }
        tvl::result value{};
        res_u* r = reinterpret_cast<res_u*>(&value);
        int st = get_value(s, sidx, s->ndim, r);
        if (st >= 0 && !isClassType(static_cast<uint16_t>(d->type)))
            st = rsconv(r, typconv(static_cast<int>(d->type)));
        if (st >= 0) st = assign_stored(d, didx, d->ndim, r);
        value.releaseGroup();
        // An element that cannot be read, converted or stored does not end the copy of an ordinary
        // array: its error is cleared and the next element follows. With a known marker the loop
        // stops at the first failure.
        if (st < 0) {
            raz_err();
            failed = true;
            if (marker >= 0) break;
        }
        // Steps t like an odometer with the first dimension fastest. For counts 2 and 3 it runs
        // (0,0), (1,0), (0,1), (1,1), (0,2), (1,2); the next carry brings k to n and ends the
        // loop.
        int k = 0;
        while (k < n && ++t[k] >= counts[k]) t[k++] = 0;
        if (k == n) break;
    }
    // A dynamic destination whose marker was 0 is reset after a failure, so it does not keep a
    // partly copied content.
    if (marker == 0 && failed) raz_var(d, nullptr, 0);
    return 0;
}

}  // namespace

int assign_stored(varan* var, const int16_t* indexes, int n, res_u* value) {
    const var_accessor kept = var->accessor;
    if (kept == io_updtick_f) var->accessor = nullptr;
    const int st = assign(var, indexes, n, value);
    var->accessor = kept;
    return st;
}

int is_system_var(const char* name) {
    for (int i = 0; i < TVLSTI_SLOTS && Vtvlsti[i] != nullptr; ++i)
        if (std::strcmp(Vtvlsti[i], name) == 0) return 1;
    return 0;
}

// The null arguments choose the operation: no value clears (the whole list when n is 0, else one
// slot), a value without mode reads, and both together write.
int io_tvlsti(varan* var, int16_t* ind, int n, res_u* value, res_u* mode) {
    const int index = n == 0 || ind == nullptr ? 0 : ind[0];
    if (n > 1 || index < 0 || index >= TVLSTI_SLOTS) return err_tvl(8, "%.64s", var->name);
    if (value == nullptr) {
        if (n == 0) {
            for (int i = 0; i < TVLSTI_SLOTS; ++i) free_slot(i);
        } else {
            free_slot(index);
        }
        return 0;
    }
    if (mode == nullptr) {
        value->type = TYP_CLBFILE;
        if (resultAllocateVsu(value, 255, "chaine variable, iotvlsti") < 0)
            return Vstat1 != 0 ? -Vstat1 : -31;
        const char* slot = Vtvlsti[index];
        std::string text;
        if (slot != nullptr && slot[0] == '~' && slot[1] != 0 && slot[2] == 0) {
            const char* word = recup_tok(2, static_cast<unsigned char>(slot[1]));
            text = word != nullptr ? word : "";
        } else if (slot != nullptr) {
            text = slot;
        }
        return resultCopyString(value, text.c_str(), static_cast<int>(text.size()));
    }
    if (value->type != TYP_CLBFILE) return err_tvl(10, "%.64s", var->name);
    char utf8[256] = {};
    const int rc = resultToUtf8Buffer(value, utf8, sizeof utf8);
    if (rc < 0) return rc;
    // Storing an empty text empties the slot, so the list ends there for is_system_var.
    if (utf8[0] == 0) {
        free_slot(index);
        return 0;
    }
    if (Vtvlsti[index] == nullptr) {
        Vtvlsti[index] = static_cast<char*>(tvl_malloc(SLOT_TEXT + 2));
        if (Vtvlsti[index] == nullptr) return Vstat1 != 0 ? -Vstat1 : -31;
    }
    std::string upper(utf8);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    int code = 0, token = 0;
    // The keyword is looked up in upper case, but other text is stored as it was given. The code
    // must fit one byte and not be 0, since 0 would end the stored string.
    if (findToken(upper.c_str(), &code, &token) != 0 && code > 0 && code < 256) {
        Vtvlsti[index][0] = '~';
        Vtvlsti[index][1] = static_cast<char>(code);
        Vtvlsti[index][2] = 0;
    } else {
        const size_t kept = std::min<size_t>(std::strlen(utf8), SLOT_TEXT);
        std::memcpy(Vtvlsti[index], utf8, kept);
        Vtvlsti[index][kept] = 0;
    }
    return 0;
}

int fillind(int ndim, const int16_t* src_sizes, const int16_t* dst_sizes, int16_t* src_lows,
            int16_t* dst_lows, int16_t* counts, int s, int /*flag*/) {
    if (ndim < 1 || ndim > 4) return 0;
    // The last dimension in which either side has more than one element; s is applied to that one
    // alone. With source sizes 1,5, destination sizes 1,1 and s = 2, the second source index rises
    // by 2 and the counts are 1,1.
    int decisive = -1;
    for (int d = 0; d < ndim; ++d) {
        counts[d] = std::min(src_sizes[d], dst_sizes[d]);
        if (src_sizes[d] > 1 || dst_sizes[d] > 1) decisive = d;
    }
    if (decisive < 0) return ndim;
    const int d = decisive;
    const bool many_src = src_sizes[d] > 1, many_dst = dst_sizes[d] > 1;
    if (many_src && !many_dst) {
        if (s < 0 || s >= src_sizes[d]) return 0;
        src_lows[d] = static_cast<int16_t>(src_lows[d] + s);
        counts[d] = 1;
    } else if (!many_src && many_dst) {
        if (s < 0 || s >= dst_sizes[d]) return 0;
        dst_lows[d] = static_cast<int16_t>(dst_lows[d] + s);
        counts[d] = 1;
    }
    return ndim;
}

int trans_cl(int dst, uint64_t dst_link, int src, uint64_t src_link, int shift, int mismatch,
             int skip) {
    s_cls* D = kept_class(dst);
    s_cls* S = kept_class(src);
    if (D == nullptr || S == nullptr) return internal(7, __LINE__, "trans_cl");
    int i = 0, j = 0;
    // A merge walk: the side with the smaller name advances alone, which finds all pairs only
    // because both tables are sorted by the same limited comparison.
    while (i < D->var_count && j < S->var_count) {
        varan* d = D->vars + i;
        varan* s = S->vars + j;
        const int cmp = std::strncmp(d->name, s->name, VAR_NAME_MAX);
        if (cmp < 0) {
            ++i;
            continue;
        }
        if (cmp > 0) {
            ++j;
            continue;
        }
        ++i;
        ++j;
        if (skip && is_system_var(d->name)) continue;
        if (d->ndim >= 1 && d->ndim <= 4 && s->ndim >= 1 && s->ndim <= 4 &&
            std::abs(d->ndim - s->ndim) > 1 && mismatch == 0)
            return 0;
        const int rc = copy_pair(d, dst_link, s, src_link, shift, mismatch);
        if (rc < 0) return rc;
    }
    return 0;
}
