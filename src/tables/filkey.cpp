// Key and update-tick accessors of the open-table slots.
#include <cstring>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

// The key of a live slot: 0 with *k, -21 unrecorded for a key out of range, or the slot error.
int key_of(int slot, int key, const k_cst** k) {
    s_cdf* d = nullptr;
    if (const int st = cl_ok(slot); st < 0) return st;
    get_cdf(slot, &d);
    if (key < 1 || key > d->key_count || key > CDF_KEYS || d->keys[key - 1] == nullptr) return -21;
    *k = d->keys[key - 1];
    return 0;
}

// The key's part: 0 with *p its index, or error 55 naming the key.
int part_of(const k_cst* k, int part, int* p) {
    if (part < 1 || part > k->part_count || part > KEY_PARTS) return err_tvl(55, "%.12s", k->name);
    *p = part - 1;
    return 0;
}

// Stored name of the update-tick field: a tilde and the keyword code of UPDTICK.
constexpr char UPDTICK_NAME[] = {'~', 87, 0};

// The update-tick field of a live slot's record class, or the error.
int tick_field(int slot, varan** v) {
    s_cdf* d = nullptr;
    if (const int st = cl_ok(slot); st < 0) return st;
    get_cdf(slot, &d);
    if (test_var(d->record_class, UPDTICK_NAME, v) == 0)
        return err_tvl(26, "No updtick in updticked table");
    return 0;
}

int read_tick(varan* v, int32_t* value) {
    tvl::result r{};
    const int st = get_value(v, nullptr, 0, reinterpret_cast<res_u*>(&r));
    if (st < 0) return st;
    if (r.type != TYP_INTEGER) {
        r.releaseGroup();
        return err_tvl(26, "UPDTICK is not an integer");
    }
    *value = static_cast<int32_t>(r.int_val);
    return 0;
}

int write_tick(varan* v, int32_t value) {
    tvl::result r{};
    r.type = TYP_INTEGER;
    r.int_val = value;
    const var_accessor accessor = v->accessor;
    v->accessor = nullptr;
    const int st = assign(v, nullptr, 0, reinterpret_cast<res_u*>(&r));
    v->accessor = accessor;
    return st;
}

}  // namespace

int nomk(int slot, int key, char* out) {
    const k_cst* k = nullptr;
    const int st = key_of(slot, key, &k);
    if (st < 0) return st;
    tvlcop(out, k->name, sizeof k->name);
    return 0;
}

int nbsk(int slot, int key) {
    const k_cst* k = nullptr;
    const int st = key_of(slot, key, &k);
    return st < 0 ? st : k->part_count;
}

int nbpa(int slot, int key) {
    if (key == 0) return cl_ok(slot);
    const k_cst* k = nullptr;
    const int st = key_of(slot, key, &k);
    return st < 0 ? st : k->part_count2;
}

int unik(int slot, int key) {
    const k_cst* k = nullptr;
    const int st = key_of(slot, key, &k);
    return st < 0 ? st : k->unique;
}

int conkey(int slot, int key, k_cst* out) {
    const k_cst* k = nullptr;
    const int st = key_of(slot, key, &k);
    if (st < 0) return st;
    *out = *k;
    return k->part_count;
}

int modsuk(int slot, int key, int part) {
    if (key == 0) return 0;
    const k_cst* k = nullptr;
    int p = 0;
    int st = key_of(slot, key, &k);
    if (st == 0) st = part_of(k, part, &p);
    return st < 0 ? st : (k->part_desc[p] ^ k->reversed);
}

int lensuk(int slot, int key, int part, uint16_t* type, int* length) {
    const k_cst* k = nullptr;
    int p = 0;
    int st = key_of(slot, key, &k);
    if (st == 0) st = part_of(k, part, &p);
    if (st < 0) return st;
    *type = k->part_type[p];
    *length = k->part_length[p] & 0xFF;
    return 0;
}

int get_updtick(int slot, int32_t* value) {
    varan* v = nullptr;
    if (const int st = tick_field(slot, &v); st < 0) return st;
    if (value == nullptr) return err_tvl(26, "No updtick val pointer");
    return read_tick(v, value);
}

int set_updtick(int slot, int32_t value, int32_t* previous) {
    varan* v = nullptr;
    int st = tick_field(slot, &v);
    if (st == 0 && previous != nullptr) st = read_tick(v, previous);
    return st < 0 ? st : write_tick(v, value);
}

int maj_updtick(int slot) {
    varan* v = nullptr;
    int32_t tick = 0;
    int st = tick_field(slot, &v);
    if (st == 0) st = read_tick(v, &tick);
    return st < 0 ? st : write_tick(v, tick < 0 ? 1 : tick + 1);
}
