/*
 * Finds keys by name and switches an open table between its key contexts. The table's `keys` array
 * holds pointers into a key array owned elsewhere in the descriptor, so switching only repoints
 * it, and an array must not be freed while `keys` still points into it. razkey releases a context
 * and installs what lies below it; when st_kwl has marked the context as kept, the memory stays
 * until razkold. sv_keyctx and ld_keyctx bracket a temporary switch by ch_keyctx through one
 * process-wide save area.
 */
#include "tables/keyctx.h"

#include <cstring>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/grctx.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "tables/tblcli.h"

k_cst* SVTky[SAVED_KEYS];
int16_t SVTko[SAVED_KEYS];
int16_t SVNbk = 0;
uint8_t SVCky = 0;

namespace {

// Stored names end with a zero within their 13 bytes, so the comparison stops there: a longer name
// never matches a key that is only its beginning.
constexpr size_t NAME_COMPARED = 64;

bool empty(const char* name) { return name == nullptr || name[0] == 0; }
bool same(const k_cst* k, const char* name) {
    return k != nullptr && std::strncmp(k->name, name, NAME_COMPARED) == 0;
}
int unknown(const char* name) { return err_tvl(21, "%s", name); }

// The number (1 to count) of the key of that name among count keys, 0 when none.
int find(k_cst* const* keys, int count, const char* name) {
    // The second bound keeps a count larger than the `keys` array from reading past it; null
    // entries are passed over by same().
    for (int n = 1; n <= count && n <= CDF_KEYS; ++n)
        if (same(keys[n - 1], name)) return n;
    return 0;
}

// The live descriptor of a slot and a context number 1 to 32 (any context from 0 when `from` is
// 0): 0, or the slot's error, or error 8 for a context out of range.
int context_of(int slot, int context, int from, s_cdf** d) {
    const int st = cl_ok(slot);
    if (st < 0) return st;
    get_cdf(slot, d);
    if (context < from || context >= CDF_KEY_CONTEXTS)
        return err_tvl(8, "key context %d of %s", context, (*d)->abbrev);
    return 0;
}

// Frees what of context i belongs to the table's group (its expression context with its cells,
// its key array, its server key object), then forgets the context's keys and expression context.
// The first failing step's status.
int release_context(s_cdf* d, int i) {
    grctx* program = d->key_contexts[i];
    int st = 0;
    if (program != nullptr && d->group != 0 && program->gr_group == d->group) {
        // calclb works through the program, so it has to run before the program itself is freed.
        // Later steps run even when this one fails; st keeps the first failure.
        st = calclb(program);
        const int freed = tvg_memfree(d->group, program);
        if (st >= 0 && freed < 0) st = freed;
        if (d->key_ctx_counts[i] > 0 && d->key_ctx_keys[i] != nullptr) {
            const int keys = tvg_memfree(d->group, d->key_ctx_keys[i]);
            if (st >= 0 && keys < 0) st = keys;
        }
        if (d->sql_key_info[i] > 0) {
            const int deleted = dl_kob(d, d->sql_key_info[i]);
            if (st >= 0 && deleted < 0) st = deleted;
            d->sql_key_info[i] = 0;
        }
    }
    // A zero count is what ana_key takes as a free context, so this makes the number available
    // again. A context waiting for its release keeps its count and is not reused meanwhile.
    d->key_ctx_keys[i] = nullptr;
    d->key_ctx_counts[i] = 0;
    d->key_contexts[i] = nullptr;
    return st;
}

// Installs the keys of the highest context below i that has keys and is not waiting for its
// release, else the description's keys.
void install_below(s_cdf* d, int i) {
    k_cst* keys = d->desc_keys;
    int count = d->desc_key_count;
    int context = 0;
    // For i = 5, with context 4 waiting for its release and context 3 holding keys, context 3 is
    // installed. When none qualifies, the description's keys go in under context number 0.
    for (int j = i - 1; j >= 0; --j) {
        if (d->key_ctx_counts[j] > 0 && d->key_ctx_keys[j] != nullptr && d->key_ctx_release[j] == 0) {
            keys = d->key_ctx_keys[j];
            count = d->key_ctx_counts[j];
            context = j;
            break;
        }
    }
    if (keys == nullptr || count < 0) count = 0;
    if (count > CDF_KEYS) count = CDF_KEYS;
    for (int j = 0; j < CDF_KEYS; ++j) {
        // Entries past the count are nulled so that no pointer into the released array is left
        // behind.
        d->keys[j] = j < count ? &keys[j] : nullptr;
        d->key_expr_slot[j] = static_cast<int16_t>(j < count ? context : 0);
    }
    d->key_count = static_cast<int8_t>(count);
    d->current_key = count > 0 ? 1 : 0;
    d->current_length = 0;
}

}  // namespace

int numk(int slot, const char* name) {
    const int st = cl_ok(slot);
    if (st < 0) return st;
    if (empty(name)) return 0;
    s_cdf* d = nullptr;
    get_cdf(slot, &d);
    const int n = find(d->keys, d->key_count, name);
    return n > 0 ? n : unknown(name);
}

int cdfkey(const s_cdf* descriptor, const char* name) {
    if (descriptor->key_count < 0) return descriptor->key_count;
    if (empty(name)) return 0;
    const int n = find(descriptor->keys, descriptor->key_count, name);
    return n > 0 ? n : unknown(name);
}

int findKeyByName(const s_cdf* descriptor, const char* name, k_cst** out) {
    const char* shown = name != nullptr ? name : "";
    if (out == nullptr || empty(name)) return unknown(shown);
    // The bound is desc_key_count, not key_count as in numk and cdfkey; this is the lookup that
    // follows a switch made by ch_keyctx.
    const int n = find(descriptor->keys, descriptor->desc_key_count, name);
    if (n == 0) return unknown(name);
    *out = descriptor->keys[n - 1];
    return n;
}

int knbase(int slot, const char* name) {
    const int st = cl_ok(slot);
    if (st < 0) return st;
    if (empty(name)) return 0;
    s_cdf* d = nullptr;
    get_cdf(slot, &d);
    // Reads context 0's own array, so the answer does not depend on which context is installed.
    const k_cst* keys = d->key_ctx_keys[0];
    for (int n = 0; keys != nullptr && n < d->key_ctx_counts[0]; ++n)
        if (same(&keys[n], name)) return keys[n].number;
    return unknown(name);
}

int razkey(int slot, int context) {
    s_cdf* d = nullptr;
    const int st = context_of(slot, context, 1, &d);
    if (st < 0) return st;
    if (d->key_contexts[context] == nullptr) return 0;
    int released = 0;
    // A kept context loses its place but not its memory: its keys and expression cells stay valid
    // for whoever set the flag, until razkold is called.
    if (d->key_ctx_kept[context] != 0) {
        d->key_ctx_release[context] = 1;
    } else {
        released = release_context(d, context);
    }
    install_below(d, context);
    return released;
}

int razkold(int slot, int context) {
    s_cdf* d = nullptr;
    const int st = context_of(slot, context, 1, &d);
    if (st < 0) return st;
    if (d->key_ctx_release[context] == 0) return 0;
    // No keys are installed here: razkey already did that when it marked the context.
    const int released = release_context(d, context);
    d->key_ctx_kept[context] = 0;
    d->key_ctx_release[context] = 0;
    return released;
}

int st_kwl(int slot, int context) {
    if (context < 1) return 0;
    s_cdf* d = nullptr;
    const int st = context_of(slot, context, 1, &d);
    if (st < 0) return st;
    d->key_ctx_kept[context] = 1;
    return 0;
}

int rz_kwl(int slot, int context) {
    if (context < 1) return 0;
    s_cdf* d = nullptr;
    const int st = context_of(slot, context, 1, &d);
    if (st < 0) return st;
    // Only the kept flag goes; a release already marked by razkey stays pending for razkold.
    d->key_ctx_kept[context] = 0;
    return 0;
}

int sv_keyctx(int slot) {
    const int st = cl_ok(slot);
    if (st < 0) return st;
    s_cdf* d = nullptr;
    get_cdf(slot, &d);
    for (int j = 0; j < SAVED_KEYS; ++j) {
        // Pointers are saved, not the keys themselves, so the key arrays must stay allocated until
        // ld_keyctx puts the pointers back.
        SVTky[j] = d->keys[j];
        SVTko[j] = d->key_expr_slot[j];
    }
    SVNbk = d->desc_key_count;
    SVCky = d->current_key;
    return 0;
}

int ld_keyctx(int slot) {
    const int st = cl_ok(slot);
    if (st < 0) return st;
    s_cdf* d = nullptr;
    get_cdf(slot, &d);
    for (int j = 0; j < SAVED_KEYS; ++j) {
        d->keys[j] = SVTky[j];
        d->key_expr_slot[j] = SVTko[j];
    }
    d->desc_key_count = SVNbk;
    d->current_key = SVCky;
    return 0;
}

int ch_keyctx(int slot, int context) {
    s_cdf* d = nullptr;
    const int st = context_of(slot, context, 0, &d);
    if (st < 0) return st;
    const int count = d->key_ctx_counts[context];
    k_cst* keys = d->key_ctx_keys[context];
    // A context without keys hides them all through the zero count; the pointers in `keys` are
    // left untouched.
    if (count <= 0 || keys == nullptr) {
        d->desc_key_count = 0;
        d->current_key = 0;
        return 0;
    }
    const int n = count < CDF_KEYS ? count : CDF_KEYS;
    for (int j = 0; j < n; ++j) {
        d->keys[j] = &keys[j];
        d->key_expr_slot[j] = static_cast<int16_t>(context);
    }
    d->desc_key_count = static_cast<int16_t>(n);
    d->current_key = 1;
    return 0;
}
