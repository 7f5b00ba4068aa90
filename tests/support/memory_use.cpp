#include "support/memory_use.h"

#include <new>

#include "foundation/memgroup.h"

namespace tvltest {

namespace {

int groups_in_use(const tvg::memory& manager) {
    int n = 0;
    for (int slot = 0; slot < manager.touchedSlots; ++slot)
        if ((manager.groups[slot].flags & TVG_INUSE) != 0) ++n;
    return n;
}

}  // namespace

memory_use memory_in_use() {
    return {usemem(), groups_in_use(tvlcMem()), obj_usemem(), groups_in_use(tvloMem())};
}

}  // namespace tvltest

namespace tvltest {

void fresh_standard_memory() {
    // The manager is rebuilt in place: its blocks are released and its table, limit and counts
    // start over.
    auto* m = static_cast<tvg::hash_memory*>(&tvlcMem());
    m->~hash_memory();
    new (m) tvg::hash_memory("STANDARD", tvlcFreeMem, tvg_free);
}

}  // namespace tvltest
