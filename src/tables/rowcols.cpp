/*
 * Reads and writes columns of a table's current record by name. row_column finds the variable
 * through the slot's record class, row_put and row_get move a value through it, and the integer
 * and text forms wrap these two with a temporary result. The text and reading forms release that
 * temporary on failure as well as on success.
 */
#include "tables/rowcols.h"

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "foundation/errors.h"
#include "tables/fildesc.h"
#include "values/convert.h"

int text_value(tvl::result* value, const std::string& text) {
    int st = value->allocateClob(static_cast<int>(text.size()) + 1, "folder table");
    // The recorded error is preferred to the raw status; the status is returned only when Errtvl
    // is 0.
    if (st < 0) return Errtvl != 0 ? -Errtvl : st;
    value->type = TYP_CLBFILE;
    st = value->copyStringUtf(text);
    return st < 0 ? st : 0;
}

varan* row_column(int slot, const char* name) {
    s_cdf* d = nullptr;
    if (get_cdf(slot, &d) < 0) return nullptr;
    return cher_var(d->record_class, name);
}

int row_put(int slot, const char* name, res_u* value) {
    varan* v = row_column(slot, name);
    if (v == nullptr) return Errtvl != 0 ? -Errtvl : -6;
    // The variable's own lower bound serves as its single index, so the element addressed is its
    // first one.
    const int16_t index = v->low;
    return assign(v, &index, 1, value);
}

int row_put_integer(int slot, const char* name, int n) {
    tvl::result value{};
    res_u* r = reinterpret_cast<res_u*>(&value);
    r->type = TYP_INTEGER;
    r->int_val = n;
    return row_put(slot, name, r);
}

int row_put_text(int slot, const char* name, const std::string& text) {
    tvl::result value{};
    int st = text_value(&value, text);
    if (st >= 0) st = row_put(slot, name, reinterpret_cast<res_u*>(&value));
    // Reached even when text_value failed, so whatever it had allocated is released.
    value.releaseGroup();
    return st < 0 ? st : 0;
}

int row_get(int slot, const char* name, res_u* out) {
    varan* v = row_column(slot, name);
    if (v == nullptr) return Errtvl != 0 ? -Errtvl : -6;
    const int16_t index = v->low;
    return get_value(v, &index, 1, out);
}

int row_get_integer(int slot, const char* name, int* out) {
    tvl::result value{};
    res_u* r = reinterpret_cast<res_u*>(&value);
    int st = row_get(slot, name, r);
    if (st >= 0) st = exintg(r, out);
    value.releaseGroup();
    // Positive statuses become 0, so callers need only test for a negative result.
    return st < 0 ? st : 0;
}

int row_get_text(int slot, const char* name, std::string* out) {
    tvl::result value{};
    res_u* r = reinterpret_cast<res_u*>(&value);
    int st = row_get(slot, name, r);
    if (st >= 0) st = resultToUtf8(r, out);
    value.releaseGroup();
    return st < 0 ? st : 0;
}
