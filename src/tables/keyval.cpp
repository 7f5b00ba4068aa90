#include "tables/keyval.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "eval/calc.h"
#include "foundation/errors.h"
#include "store/grctx.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "values/convert.h"
#include "values/dcb.h"
#include "values/layout.h"
#include "values/result.h"

namespace {

constexpr unsigned char INTEGER_BYTE = TYP_INTEGER - 256;

// The typed value records of a key value: where the next one starts, bounded by the value's limit.
struct parts_reader {
    const unsigned char* value;
    int at = 1;

    // The next record, or null when it does not lie inside the key value.
    const unsigned char* next() {
        if (at + 2 > KEY_VALUE_MAX) return nullptr;
        const int size = siz_kb(value + at);
        // Every type stores at least one byte; a large object never fits a key value.
        if (size < 3 || size > KEY_VALUE_MAX - at) return nullptr;
        const unsigned char* record = value + at;
        at += size;
        return record;
    }
};

int write_record_number(unsigned char* out, int32_t number) {
    const auto n = static_cast<uint32_t>(number);
    const std::array<unsigned char, 7> bytes = {1, INTEGER_BYTE, 4,
                                                static_cast<unsigned char>(n >> 24),
                                                static_cast<unsigned char>(n >> 16),
                                                static_cast<unsigned char>(n >> 8),
                                                static_cast<unsigned char>(n)};
    std::copy(bytes.begin(), bytes.end(), out);
    return static_cast<int>(bytes.size());
}

// N (2 to 4) bytes as a big-endian number, spelt out so that the loads fold into one.
template <int N>
uint32_t big_endian(const unsigned char* p) {
    const uint32_t low = uint32_t{p[N - 2]} << 8 | p[N - 1];
    if constexpr (N == 2) return low;
    if constexpr (N == 3) return uint32_t{p[0]} << 16 | low;
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | low;
}

int sign(int64_t x, int64_t y) { return x < y ? -1 : x > y ? 1 : 0; }

// Compares two typed value records of the same type in their stored form, as the value
// comparison compares them once loaded, without making value records (which would take storage
// for texts): texts unit by unit up to their first zero unit, the shorter first; Integers and
// Dates as numbers; Decimals of a stored length through their base-100 form. False for the types
// it leaves to the value comparison.
bool compare_stored(const unsigned char* a, const unsigned char* b, int* out) {
    if (a[0] != b[0]) return false;
    switch (a[0] + 256) {
    case TYP_INTEGER:
        *out = sign(static_cast<int32_t>(big_endian<4>(a + 2)), static_cast<int32_t>(big_endian<4>(b + 2)));
        return true;
    case TYP_DATE: {
        if ((a[1] != 3 && a[1] != 4) || (b[1] != 3 && b[1] != 4)) return false;
        auto day = [](const unsigned char* v) {
            return v[1] == 3 ? static_cast<int32_t>(big_endian<3>(v + 2))
                             : static_cast<int32_t>(big_endian<4>(v + 2));
        };
        *out = sign(day(a), day(b));
        return true;
    }
    case TYP_CHARU: {
        // A unit past the end of the shorter text counts as the zero unit that ends it. Runs of
        // four units equal in both and free of zero units are passed over eight bytes at a time.
        const int common = std::min(a[1], b[1]);
        const unsigned char* x = a + 2;
        const unsigned char* y = b + 2;
        int i = 0;
        for (; i + 4 <= common; i += 4, x += 8, y += 8) {
            uint64_t u, v;
            std::memcpy(&u, x, 8);
            std::memcpy(&v, y, 8);
            constexpr uint64_t ONES = 0x0001000100010001ULL, TOPS = 0x8000800080008000ULL;
            if (u != v || ((u - ONES) & ~u & TOPS) != 0) break;
        }
        for (; i < common; ++i, x += 2, y += 2) {
            const uint32_t u = big_endian<2>(x);
            const uint32_t v = big_endian<2>(y);
            if (u != v || u == 0) {
                *out = sign(u, v);
                return true;
            }
        }
        const uint32_t u = i < a[1] ? big_endian<2>(x) : 0;
        const uint32_t v = i < b[1] ? big_endian<2>(y) : 0;
        *out = sign(u, v);
        return true;
    }
    case TYP_DECIMAL: {
        s_dcb x{}, y{};
        if (a[1] == 0 || b[1] == 0 || ldsdcb(a + 2, a[1], &x) < 0 || ldsdcb(b + 2, b[1], &y) < 0)
            return false;
        const int o = dcbcmp(&x, &y);
        *out = o < 0 ? -1 : o > 0 ? 1 : 0;
        return true;
    }
    default:
        return false;
    }
}

// Compares two typed value records loaded as values, with the value comparison: 0 or the error.
// Apart, so that the values' room stays out of the comparisons in stored form.
[[gnu::noinline]] int compare_loaded(const unsigned char* a, const unsigned char* b, int* out) {
    tvl::result va{}, vb{};
    res_u* x = reinterpret_cast<res_u*>(&va);
    res_u* y = reinterpret_cast<res_u*>(&vb);
    int rc = val_kb(x, a);
    if (rc >= 0) rc = val_kb(y, b);
    if (rc >= 0) rc = cmp_exp(x, y, out);
    va.releaseGroup();
    vb.releaseGroup();
    return rc;
}

// Number of parts to use: the key's, cut to a positive count below it.
int parts_in_use(const k_cst& k, int count) {
    const int n = std::min<int>(k.part_count, KEY_PARTS);
    return count > 0 && count < n ? count : n;
}

}  // namespace

int pec(int slot, int key, int count, unsigned char* out) {
    if (key == 0) {
        const int st = cl_ok(slot);
        return st < 0 ? st : 0;
    }
    k_cst k{};
    const int st = conkey(slot, key, &k);
    if (st < 0) return st;
    const int n = parts_in_use(k, count);
    int at = 1;
    int written = 0;
    for (int p = 1; p <= n; ++p) {
        tvl::result value{};
        res_u* v = reinterpret_cast<res_u*>(&value);
        int size = gt_suk(slot, key, p, v);
        if (size >= 0) size = rs2akp(out + at, KEY_VALUE_MAX - at, v, 0);
        value.releaseGroup();
        if (size < 0) return size;
        if (size == 0) break;  // the part would end past the key value's limit
        at += size;
        ++written;
    }
    out[0] = static_cast<unsigned char>(written);
    return at;
}

int per(int slot, int key, int count, unsigned char* out, res_u* const* values) {
    if (key == 0) {
        if (const int st = cl_ok(slot); st < 0) return st;
        if (values == nullptr || values[0] == nullptr) {
            out[0] = 0;
            return 1;
        }
        int number = 0;
        const int st = exintg(values[0], &number);
        if (st < 0) return st;
        return write_record_number(out, number);
    }
    k_cst k{};
    const int st = conkey(slot, key, &k);
    if (st < 0) return st;
    out[0] = 0;
    if (count < 0) return 1;
    const int n = parts_in_use(k, count);
    int at = 1;
    int written = 0;
    int i = 0;
    for (; values != nullptr && values[i] != nullptr && written < n; ++i) {
        const int size = rs2akp(out + at, KEY_VALUE_MAX - at, values[i], 0);
        if (size < 0) return size;
        if (size == 0) break;  // the part would end past the key value's limit
        at += size;
        ++written;
    }
    out[0] = static_cast<unsigned char>(written);
    if (count == 0 && values != nullptr && values[i] != nullptr) return err_tvl(55, "%.12s", k.name);
    return at;
}

int pefif(int slot, int key, int count, unsigned char* out, grctx* program, int first) {
    k_cst k{};
    if (key != 0) {
        const int st = conkey(slot, key, &k);
        if (st < 0) return st;
    }
    std::array<tvl::result, KEY_PARTS> results{};
    std::array<res_u*, KEY_PARTS + 1> values{};
    int n = 0;
    int next = 0;
    int st = 0;
    for (int cell = first; cell > 0 && st >= 0; cell = next) {
        if (n == KEY_PARTS) {
            st = err_tvl(55, "%.12s", k.name);
        } else if (program == nullptr || static_cast<uint32_t>(cell) > program->gr_exp.gc_cmx) {
            st = err_tvl(26, "pefif cell %d", cell);
        } else {
            values[n] = reinterpret_cast<res_u*>(&results[n]);
            next = gt_exp(program, cell)->next;
            st = evalue(values[n++], program, cell);
        }
    }
    if (st >= 0) st = per(slot, key, count, out, values.data());
    for (int i = 0; i < n; ++i) results[i].releaseGroup();
    return st < 0 ? st : next;
}

int keycmp(int* order, int slot, int key, int count, const unsigned char* a, const unsigned char* b) {
    *order = 0;
    if (key == 0) {
        if (const int st = cl_ok(slot); st < 0) return st;
        if (a[0] == 0 || b[0] == 0) return 0;
        *order = sign(static_cast<int32_t>(big_endian<4>(a + 3)), static_cast<int32_t>(big_endian<4>(b + 3)));
        return *order != 0 ? 1 : 0;
    }
    const k_cst* k = nullptr;
    const int st = keyref(slot, key, &k);
    if (st < 0) return st;
    const int n = std::min({int{a[0]}, int{b[0]}, parts_in_use(*k, count)});
    parts_reader ra{a};
    parts_reader rb{b};
    for (int p = 0; p < n; ++p) {
        const unsigned char* pa = ra.next();
        const unsigned char* pb = rb.next();
        if (pa == nullptr || pb == nullptr) return err_tvl(26, "keycmp: key value of %.12s", k->name);
        int o = 0;
        if (!compare_stored(pa, pb, &o)) {
            const int rc = compare_loaded(pa, pb, &o);
            if (rc < 0) return rc;
        }
        if (o != 0) {
            *order = (k->part_desc[p] ^ k->reversed) != 0 ? -o : o;
            return p + 1;
        }
    }
    return 0;
}

int cpc(int slot, int key, int count, const unsigned char* value) {
    unsigned char mine[KEY_VALUE_MAX + 8];
    if (key == 0) {
        // The current record's number is not part of the record: an empty value compares equal.
        mine[0] = 0;
    } else {
        const int st = pec(slot, key, count, mine);
        if (st < 0) return st;
    }
    int order = 0;
    const int st = keycmp(&order, slot, key, count, mine, value);
    return st < 0 ? st : order;
}

int dimk(int slot, int key, int count) {
    if (key == 0) {
        const int st = cl_ok(slot);
        return st < 0 ? st : 4;
    }
    k_cst k{};
    const int st = conkey(slot, key, &k);
    if (st < 0) return st;
    if (k.part_count == 0 || count < 0 || count > k.part_count) return err_tvl(8, "%.12s", k.name);
    const int n = parts_in_use(k, count);
    int size = 0;
    for (int p = 0; p < n; ++p) size += noct(k.part_type[p], k.part_length[p] & 0xFF);
    return size;
}
