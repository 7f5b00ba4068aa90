// The table description reader over arbitrary file bytes: the input is written as FIL/T.fde of
// the current folder and loaded through the description cache.
//
// Properties: a refused description leaves nothing in the cache; an accepted one is cached under
// its key, its field offsets lie inside its record and its key parts name loaded fields.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/designation.h"
#include "foundation/memgroup.h"
#include "support.h"
#include "tables/fde.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "values/layout.h"
#include "values/varan.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "table descriptions property: %s\n", what);
    std::abort();
}

void start() {
    static const bool started = [] {
        tvlfuzz::start();
        selad(nullptr);
        std::memset(Vnomap, 0, sizeof Vnomap);
        // The folder "out" of the root, which the root's sandbox lets the harness write.
        std::strcpy(Vnomap[0], "out");
        mkdir((tvlfuzz::root() + "/out/FIL").c_str(), 0700);
        return true;
    }();
    (void)started;
}

void check(const s_cdf& d) {
    for (int i = 0; i < d.field_count; ++i) {
        const varan& f = d.fields[i];
        const int64_t end = f.offset + int64_t{f.dim} * noct(f.type, f.length);
        if (f.offset < 0 || end > d.record_size) fail("field outside the record");
    }
    const int keys = d.desc_key_count + (d.extra_key != nullptr ? 1 : 0);
    if (keys > CDF_KEYS) fail("more keys than the descriptor holds");
    for (int k = 0; k < keys; ++k) {
        const k_cst& key = d.desc_keys[k];
        if (key.part_count > KEY_PARTS) fail("more parts than a key holds");
        for (int p = 0; p < key.part_count; ++p)
            if (key.part_field[p] < 1 || key.part_field[p] > d.field_count) fail("part field");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    start();
    tvlfuzz::next_input();
    const std::string path = tvlfuzz::root() + "/out/FIL/T.fde";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) fail("description file");
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    const uint32_t group = tvg_get(nullptr, nullptr, 3, "fuzz");
    if (group == 0) fail("group");
    s_cdf d{};
    const int st = loadFDE(&d, "T", group, nullptr, "", 0);
    s_cdf* cached = findFde("@out.FIL/T");
    if (st < 0 && cached != nullptr) fail("a refused description stays cached");
    if (st == 0) {
        if (cached == nullptr) fail("an accepted description is not cached");
        check(d);
    }
    fde::unloadFde("@out.FIL/T");
    if (CachedTables.size() != 0) fail("cache not empty");
    tvg_free(group);
    return 0;
}
