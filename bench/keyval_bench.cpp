// Key values of a 4-part key (Integer, Char(10), Date, Decimal): building them from the current
// record (pec) and from a list of values (per), and comparing them part by part with keycmp,
// against glibc's memcmp over the same stored bytes, in the same interleaved run. At the end the
// nanoseconds per operation of each (medians) are printed, with the ratio keycmp/memcmp and the
// build time per key.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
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

struct fixture {
    std::vector<key_value> keys;  // pec's key values of the KEYS records
    std::vector<unsigned char> records;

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

void BM_keycmp(benchmark::State& state) {
    fixture& f = data();
    size_t i = 0;
    for (auto _ : state) {
        const key_value& a = f.keys[i % KEYS];
        const key_value& b = f.keys[(i + 1) % KEYS];
        int order = 0;
        benchmark::DoNotOptimize(keycmp(&order, SLOT, 1, 0, a.data(), b.data()));
        benchmark::DoNotOptimize(order);
        ++i;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_memcmp(benchmark::State& state) {
    fixture& f = data();
    size_t i = 0;
    for (auto _ : state) {
        const key_value& a = f.keys[i % KEYS];
        const key_value& b = f.keys[(i + 1) % KEYS];
        benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), std::min(a.size(), b.size())));
        ++i;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_pec(benchmark::State& state) {
    fixture& f = data();
    unsigned char out[KEY_VALUE_MAX + 8];
    int i = 0;
    // Each build first copies its 38-byte record into the record buffer, as a read would.
    for (auto _ : state) {
        f.load(i++ % KEYS);
        benchmark::DoNotOptimize(pec(SLOT, 1, 0, out));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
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
BENCHMARK(BM_memcmp);
BENCHMARK(BM_pec);
BENCHMARK(BM_per);

}  // namespace

int main(int argc, char** argv) {
    bench::median_reporter keeper;
    bench::run_interleaved(argc, argv, keeper);
    const double cmp = keeper["BM_keycmp"];
    const double mem = keeper["BM_memcmp"];
    std::printf("\nmedians of the interleaved runs, ns per operation, %d key values of a 4-part key "
                "(Integer, Char(10), Date descending, Decimal), %zu bytes each\n",
                KEYS, data().keys[0].size());
    std::printf("keycmp: adjacent key values compared part by part (texts, Integers and Dates in "
                "their stored form, Decimals through the value comparison)\n");
    std::printf("memcmp: glibc's memcmp over the same stored bytes\n");
    std::printf("%-10s %10s\n", "operation", "ns");
    for (const char* name : {"BM_keycmp", "BM_memcmp", "BM_pec", "BM_per"})
        std::printf("%-10s %10.1f\n", name + 3, keeper[name]);
    std::printf("keycmp/memcmp: %.1f\n", mem > 0 ? cmp / mem : 0);
    std::printf("build per key: pec %.1f ns (with the record copy), per %.1f ns\n", keeper["BM_pec"],
                keeper["BM_per"]);
    return 0;
}
