// Key values of a 4-part key (Integer, Char(10), Date descending, Decimal): comparing them part
// by part with keycmp, and building them from the current record (pec) and from a list of values
// (per), each beside a peer in the same interleaved run:
//   keycmp beside the fair floor: the same four parts, already decoded into plain C++ values (an
//   int, a UTF-16 string view, an int, a base-100 decimal), compared by a plain function that
//   gives the same answer (first differing part, order). memcmp over the stored bytes is printed
//   too, as a reference only: it orders bytes, not keys (descending parts, negative numbers,
//   decimals of other scales).
//   pec beside a plain copy of the same bytes: the record into the record buffer, then the key
//   value's bytes into the output; per beside the copy of the key value's bytes alone.
// At the end the nanoseconds per operation of each (medians) are printed with the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <string>
#include <vector>

#include "foundation/cbu.h"
#include "foundation/memgroup.h"
#include "interleave.h"
#include "tables/fde.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "tables/keyval.h"
#include "values/convert.h"
#include "values/dcb.h"
#include "values/layout.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

constexpr int SLOT = 2;
constexpr int RECORD = 38;
constexpr int KEYS = 4096;  // distinct key values compared pairwise

varan Fields[4];
k_cst Key;
using key_value = std::vector<unsigned char>;

// The record of key i: numbers repeat in runs of 8 so that comparisons reach later parts.
void fill_record(unsigned char* r, int i) {
    std::memset(r, 0, RECORD);
    const int32_t n = i / 8;
    r[0] = static_cast<unsigned char>(n >> 24);
    r[1] = static_cast<unsigned char>(n >> 16);
    r[2] = static_cast<unsigned char>(n >> 8);
    r[3] = static_cast<unsigned char>(n);
    std::snprintf(reinterpret_cast<char*>(r) + 4, 11, "NAME%06d", (i * 7919) % 1000);
    const int32_t day = 730000 + i % 5;
    r[14] = static_cast<unsigned char>(day >> 24);
    r[15] = static_cast<unsigned char>(day >> 16);
    r[16] = static_cast<unsigned char>(day >> 8);
    r[17] = static_cast<unsigned char>(day);
    tvl::result amount{};
    amount.type = TYP_INTEGER;
    amount.int_val = 100 + i % 3;
    res_u* a = reinterpret_cast<res_u*>(&amount);
    convdcb(a);
    rs2vad(r + 18, 0, TYP_DECIMAL, 0, a, 0);
}

// A key of the four parts decoded into plain values.
struct decoded {
    int32_t number;
    std::u16string name;
    int32_t day;
    s_dcb amount;
};

uint32_t be(const unsigned char* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

int order_of(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

// The fair floor of keycmp: the first differing part (1-based, 0 when equal) and the order, the
// date descending.
int plain_compare(const decoded& a, const decoded& b, int* order) {
    if (a.number != b.number) return *order = a.number < b.number ? -1 : 1, 1;
    if (const int c = a.name.compare(b.name); c != 0) return *order = order_of(c), 2;
    if (a.day != b.day) return *order = a.day < b.day ? 1 : -1, 3;
    if (const int c = dcbcmp(&a.amount, &b.amount); c != 0) return *order = order_of(c), 4;
    return *order = 0, 0;
}

struct fixture {
    std::vector<key_value> keys;  // pec's key values of the KEYS records
    std::vector<unsigned char> records;
    std::vector<decoded> plain;       // the same keys decoded

    fixture() {
        ini_malloc(1 << 16);
        obj_ini_malloc(1 << 16);
        cstdcb();
        cbu_ini(512);
        const uint32_t group = tvg_get(nullptr, nullptr, tvg::TABLES, "keyval bench");
        auto* d = static_cast<s_cdf*>(tvg_malloc(group, sizeof(s_cdf)));
        std::memset(d, 0, sizeof *d);
        d->group = group;
        d->base_slot = SLOT;
        Fields[0] = table_field("N", TYP_INTEGER, 0, 1, 0);
        Fields[1] = table_field("NAME", TYP_CHAR, 10, 1, 4);
        Fields[2] = table_field("D", TYP_DATE, 0, 1, 14);
        Fields[3] = table_field("AMOUNT", TYP_DECIMAL, 0, 1, 18);
        d->fields = Fields;
        d->field_count = 4;
        d->record_size = RECORD;
        cbu_new(1, group, RECORD, &d->record_buffer, "record");
        std::strcpy(Key.name, "ALL");
        Key.number = 1;
        Key.part_count = 4;
        for (int p = 0; p < 4; ++p) {
            Key.part_field[p] = static_cast<uint16_t>(p + 1);
            Key.part_type[p] = static_cast<uint16_t>(Fields[p].type);
            Key.part_length[p] = Fields[p].length;
        }
        Key.part_desc[2] = 1;
        d->keys[0] = &Key;
        d->key_count = 1;
        set_cdf(SLOT, d);
        records.resize(static_cast<size_t>(KEYS) * RECORD);
        for (int i = 0; i < KEYS; ++i) {
            unsigned char* r = records.data() + static_cast<size_t>(i) * RECORD;
            fill_record(r, i);
            load(i);
            key_value k(KEY_VALUE_MAX + 8);
            k.resize(static_cast<size_t>(pec(SLOT, 1, 0, k.data())));
            keys.push_back(std::move(k));
        }
        for (const key_value& k : keys) plain.push_back(decode(k.data()));
    }
    // The parts of a key value as pec writes them: Integer, UTF-16 text, Date of 3 bytes, Decimal.
    decoded decode(const unsigned char* k) {
        decoded d{};
        const unsigned char* p = k + 1;
        d.number = static_cast<int32_t>(be(p + 2, 4));
        p += 6;
        for (int u = 0; u < p[1] && be(p + 2 + 2 * u, 2) != 0; ++u)
            d.name.push_back(static_cast<char16_t>(be(p + 2 + 2 * u, 2)));
        p += 2 + 2 * p[1] + 2;
        d.day = static_cast<int32_t>(be(p + 2, p[1]));
        p += 2 + p[1];
        ldsdcb(p + 2, p[1], &d.amount);
        return d;
    }
    void load(int i) {
        s_cdf* d = nullptr;
        get_cdf(SLOT, &d);
        std::memcpy(cbu_bu(d->record_buffer), records.data() + static_cast<size_t>(i) * RECORD, RECORD);
    }
};

fixture& data() {
    static fixture f;
    return f;
}

// Runs compare over each pair of adjacent items, in turn.
template <typename T, typename F>
void over_adjacent_pairs(benchmark::State& state, const std::vector<T>& items, F compare) {
    size_t i = 0;
    for (auto _ : state) {
        compare(items[i % KEYS], items[(i + 1) % KEYS]);
        ++i;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Runs work for each key number in turn, into an output buffer.
template <typename F>
void over_keys(benchmark::State& state, F work) {
    unsigned char out[KEY_VALUE_MAX + 8];
    size_t i = 0;
    for (auto _ : state) {
        work(i++ % KEYS, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_keycmp(benchmark::State& state) {
    over_adjacent_pairs(state, data().keys, [](const key_value& a, const key_value& b) {
        int order = 0;
        benchmark::DoNotOptimize(keycmp(&order, SLOT, 1, 0, a.data(), b.data()));
        benchmark::DoNotOptimize(order);
    });
}

void BM_memcmp(benchmark::State& state) {
    over_adjacent_pairs(state, data().keys, [](const key_value& a, const key_value& b) {
        benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), std::min(a.size(), b.size())));
    });
}

void BM_floor(benchmark::State& state) {
    over_adjacent_pairs(state, data().plain, [](const decoded& a, const decoded& b) {
        int order = 0;
        benchmark::DoNotOptimize(plain_compare(a, b, &order));
        benchmark::DoNotOptimize(order);
    });
}

// Each build first copies its 38-byte record into the record buffer, as a read would.
void BM_pec(benchmark::State& state) {
    fixture& f = data();
    over_keys(state, [&f](size_t k, unsigned char* out) {
        f.load(static_cast<int>(k));
        benchmark::DoNotOptimize(pec(SLOT, 1, 0, out));
    });
}

// pec's peer: the record copied as pec's benchmark copies it, then its key value's bytes.
void BM_copy_record_and_key(benchmark::State& state) {
    fixture& f = data();
    over_keys(state, [&f](size_t k, unsigned char* out) {
        f.load(static_cast<int>(k));
        std::memcpy(out, f.keys[k].data(), f.keys[k].size());
    });
}

// per's peer: the key value's bytes copied.
void BM_copy_key(benchmark::State& state) {
    fixture& f = data();
    over_keys(state, [&f](size_t k, unsigned char* out) {
        std::memcpy(out, f.keys[k].data(), f.keys[k].size());
    });
}

void BM_per(benchmark::State& state) {
    data();
    tvl::result values[4]{};
    values[0].type = TYP_INTEGER;
    values[0].int_val = 42;
    res_u* v[5];
    for (int p = 0; p < 4; ++p) v[p] = reinterpret_cast<res_u*>(&values[p]);
    v[4] = nullptr;
    resultAllocateVsu(v[1], 11, "bench text");
    resultCopyString(v[1], "NAME000042", 10);
    values[1].type = TYP_CLBFILE;
    values[2].type = TYP_DATE;
    values[2].int_val = 730001;
    values[3].type = TYP_INTEGER;
    values[3].int_val = 101;
    convdcb(v[3]);
    unsigned char out[KEY_VALUE_MAX + 8];
    for (auto _ : state) benchmark::DoNotOptimize(per(SLOT, 1, 0, out, v));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    values[1].releaseGroup();
}

BENCHMARK(BM_keycmp);
BENCHMARK(BM_floor);
BENCHMARK(BM_memcmp);
BENCHMARK(BM_pec);
BENCHMARK(BM_copy_record_and_key);
BENCHMARK(BM_per);
BENCHMARK(BM_copy_key);

}  // namespace

int main(int argc, char** argv) {
    // The floor answers as keycmp does, pair by pair, or it is not the same work.
    fixture& f = data();
    for (size_t i = 0; i < KEYS; ++i) {
        const size_t j = (i + 1) % KEYS;
        int ours = 0, plain = 0;
        const int part = keycmp(&ours, SLOT, 1, 0, f.keys[i].data(), f.keys[j].data());
        if (part != plain_compare(f.plain[i], f.plain[j], &plain) || ours != plain) {
            std::fprintf(stderr, "keyval_bench: the floor differs from keycmp at key %zu\n", i);
            return 1;
        }
    }
    bench::median_reporter keeper;
    bench::run_interleaved(argc, argv, keeper);
    auto ratio = [&](const char* ours, const char* peer) {
        return keeper[peer] > 0 ? keeper[ours] / keeper[peer] : 0;
    };
    std::printf("\nmedians of the interleaved runs, ns per operation, %d key values of a 4-part key "
                "(Integer, Char(10), Date descending, Decimal), %zu bytes each\n",
                KEYS, data().keys[0].size());
    std::printf("keycmp: adjacent key values compared part by part from their stored bytes\n");
    std::printf("floor: the same parts already decoded (int, UTF-16 string view, int, base-100 "
                "decimal) compared by a plain function\n");
    std::printf("memcmp: glibc's memcmp over the stored bytes (orders bytes, not keys: a reference)\n");
    std::printf("pec: the record copied into the record buffer, then its key value built\n");
    std::printf("copy_record_and_key: the same record copy, then the key value's bytes copied\n");
    std::printf("per: the key value of four values; copy_key: the key value's bytes copied\n");
    std::printf("%-22s %10s\n", "operation", "ns");
    for (const char* name : {"BM_keycmp", "BM_floor", "BM_memcmp", "BM_pec", "BM_copy_record_and_key",
                             "BM_per", "BM_copy_key"})
        std::printf("%-22s %10.1f\n", name + 3, keeper[name]);
    std::printf("keycmp/floor: %.2f  (keycmp/memcmp: %.1f)\n", ratio("BM_keycmp", "BM_floor"),
                ratio("BM_keycmp", "BM_memcmp"));
    std::printf("pec/copy_record_and_key: %.1f\n", ratio("BM_pec", "BM_copy_record_and_key"));
    std::printf("per/copy_key: %.1f\n", ratio("BM_per", "BM_copy_key"));
    return 0;
}
