// Memory groups: every allocation of the runtime lives in a numbered group, and a whole group is
// released at once. Two process-wide managers: STANDARD (tvg_ functions, default group) and
// INSTANCE (obj_tvg_ functions, storage of object instances).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvg {

// Group categories, printed by name in the memory dump; 255 at creation leaves it unset.
enum category : uint8_t {
    SERVER = 0, SCRIPTS = 1, MENUS = 2, TABLES = 3, MASKS = 4, VARIABLES = 5, MISC_BUFFERS = 6,
    REPORT = 7, STACK_BUFFERS = 8, SCREENS = 9, LIBELLES = 10, ORACLE_BUFFERS = 11,
    DEBUG_BUFFERS = 13, COMMUNICATIONS = 16, PRINTERS = 17, SCREEN_BUFFERS = 18,
    HELP_WINDOWS = 19, SEQUENTIAL_FILES = 20, CLASSES = 21, NO_CATEGORY = 255
};

}  // namespace tvg

struct ss_sgm;  // a growable segment of a group; its data is `data`
using tvg_release_fn = int (*)(uint32_t group);
using tvg_releasable_fn = int (*)(uint32_t group);

struct ss_sgm {
    uint32_t slot;
    std::vector<unsigned char> data;
    ss_sgm* next;
    ss_sgm* prev;
};

// STANDARD manager.
int ini_malloc(uint32_t limit_kib);
uint32_t tvg_get(tvg_release_fn release, tvg_releasable_fn releasable, uint8_t category,
                 const char* name);
int tvg_free(uint32_t group);
void* tvg_malloc(uint32_t group, size_t size);
void* tvg_realloc(uint32_t group, void* block, size_t size);
int tvg_memfree(uint32_t group, void* block);
ss_sgm* tvg_malloc2(uint32_t group, size_t size);
int tvg_realloc2(ss_sgm* segment, size_t size);
int tvg_realloc3(ss_sgm* segment, size_t size);
void* tvg_2realloc(uint32_t group, void* data, size_t size);
int tvg_sgmfree(ss_sgm* segment);
int tvg_if(uint32_t group);
int tvg_siz(uint32_t group);
int tvg_ikeep(uint32_t group);
int tvg_ilock(uint32_t group);
int tvg_keep(uint32_t group);
int tvg_unkeep(uint32_t group);
int tvg_lock(uint32_t group);
int tvg_unlock(uint32_t group);
int tvg_getfic(uint32_t group);
int tvg_setfic(uint32_t group, int handle);
uint32_t usemem();
uint32_t maxmem();
int setmem(uint32_t limit_kib);
uint32_t tvl_group();
void* tvl_malloc(size_t size);
void* tvl_realloc(void* block, size_t size);
int tvl_free(void* block);

// INSTANCE manager.
int obj_ini_malloc(uint32_t limit_kib);
uint32_t obj_tvg_get(tvg_release_fn release, tvg_releasable_fn releasable);
int obj_tvg_di(uint32_t group, uint8_t category, const char* name);
int freeInstanceGroup(uint32_t group);
void* obj_tvg_malloc(uint32_t group, size_t size);
int tvg_allocation_check(uint32_t group, size_t size);
void* obj_tvg_realloc(uint32_t group, void* block, size_t size);
int obj_tvg_memfree(uint32_t group, void* block);
ss_sgm* obj_tvg_malloc2(uint32_t group, size_t size);
int obj_tvg_realloc2(ss_sgm* segment, size_t size);
int obj_tvg_sgmfree(ss_sgm* segment);
int obj_tvg_if(uint32_t group);
int obj_tvg_siz(uint32_t group);
uint32_t obj_usemem();
uint32_t obj_maxmem();
int obj_setmem(uint32_t limit_kib);

// Writes the memory dump file of the STANDARD manager (see memdump).
void tvg_dump();

// Scope owner of one STANDARD group, freed when destroyed.
class tvgMemoryGroup {
public:
    tvgMemoryGroup() = default;
    tvgMemoryGroup(const tvgMemoryGroup&) = delete;
    tvgMemoryGroup& operator=(const tvgMemoryGroup&) = delete;
    ~tvgMemoryGroup();
    int get(uint8_t category, const char* name);
    uint32_t group() const { return id_; }

private:
    uint32_t id_ = 0;
};
