// Memory groups: every allocation of the runtime lives in a numbered group, and a whole group is
// released at once. Two process-wide managers: STANDARD (tvg_ functions, default group) and
// INSTANCE (obj_tvg_ functions, storage of object instances).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <unordered_map>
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

using tvg_release_fn = int (*)(uint32_t group);     // negative refuses the release
using tvg_releasable_fn = int (*)(uint32_t group);  // nonzero: may be released automatically
using tvg_freemem_fn = int (*)(uint32_t missing);   // nonzero: enough bytes were released
using tvf_free_fn = void (*)(int first_handle);     // closes a group's file-handle chain

// A growable segment of a group, chained to it (newest at the head of the group's list).
struct ss_sgm {
    uint32_t slot;  // slot of the group, not its id
    std::vector<unsigned char> data;
    ss_sgm* next;
    ss_sgm* prev;
};

// Group flags.
inline constexpr uint8_t TVG_INUSE = 1;
inline constexpr uint8_t TVG_KEPT = 2;
inline constexpr uint8_t TVG_LOCKED = 4;
inline constexpr uint8_t TVG_CLASSES = 8;  // a variable class has been made in the group

inline constexpr int TVG_SLOTS = 32768;           // slots per manager; 0 and 1 are reserved
inline constexpr uint32_t TVG_SLOT_MASK = 0x7FFF;  // low 15 bits of an id: its slot

// One group, one per slot.
struct s_grp {
    uint8_t category;
    char name[259];
    uint32_t id;   // current id of the slot; grows by 32768 each time the slot is freed
    int32_t used;  // bytes of blocks and segments counted for this group
    ss_sgm* sgm;   // segment list head
    tvg_release_fn release;
    tvg_releasable_fn releasable;
    int next;      // free-list link, -1 at the end
    uint8_t fic;   // first engine file handle owned by the group, 0 for none
    uint8_t flags;
};

namespace tvg {

// A memory-group manager: the group table, its limit and byte count, and the four block
// operations that a concrete manager implements.
class memory {
public:
    memory(const char* name, tvg_freemem_fn free_mem, int (*free_group)(uint32_t));
    virtual ~memory();
    memory(const memory&) = delete;
    memory& operator=(const memory&) = delete;

    virtual void* allocate(uint32_t id, size_t size) = 0;
    virtual void* reallocate(uint32_t id, void* block, size_t size) = 0;
    virtual int release(uint32_t id, void* block) = 0;
    virtual int free(uint32_t id) = 0;

    void iniGroup();
    int setMaxMemory(uint32_t limit_kib);
    uint32_t getGroup(tvg_release_fn release, tvg_releasable_fn releasable, uint8_t category,
                      const char* name);
    int freeGroup();
    // The slot when the id is live, else 0.
    int getGroupSlot(uint32_t id) const {
        const int slot = static_cast<int>(id & TVG_SLOT_MASK);
        if (slot == 0) return 0;
        const s_grp& g = groups[slot];
        return (g.id == id && (g.flags & TVG_INUSE)) ? slot : 0;
    }
    bool isGroupLocked(uint32_t id) const;
    bool isReleasable(int slot) const;    // no test, or the test answers nonzero
    int checkAllocation(uint32_t id, size_t size);
    int try_get(size_t size);
    ss_sgm* allocWithSegment(uint32_t id, size_t size);
    int segmentFree(ss_sgm* segment);
    int buffer_realloc(int slot, std::vector<unsigned char>& vector, size_t size);

    // Accounting (channel 8192) and decisions (channel 512).
    void log_memory(int slot, char operation, size_t bytes);
    void add_used(int slot, size_t bytes);
    void adjust_used(int slot, size_t bytes);
    void remove_used(int slot, size_t bytes);
    void debug_message(const char* operation, const char* fmt, ...)
        __attribute__((format(printf, 3, 4)));

private:
    struct release_table {
        void operator()(s_grp* table) const { std::free(table); }
    };
    // The table's storage, obtained zeroed from the system: pages no slot has used yet stay
    // untouched, so a manager costs nothing at start however many slots it has.
    std::unique_ptr<s_grp, release_table> table_;

public:
    std::span<s_grp> groups;    // TVG_SLOTS records
    tvg_freemem_fn freeMem;
    const char* name;           // "STANDARD" or "INSTANCE"
    uint32_t limit = 0;         // bytes
    uint32_t used = 0;          // bytes in use
    int firstFree = -1;         // head of the free list, -1 when empty
    // The free list ends in the slots never handed out since iniGroup, freshSlot and every slot
    // after it in order; their links are implied rather than stored. TVG_SLOTS when none is left.
    int freshSlot = TVG_SLOTS;
    // Slots below this one have been set up or handed out; the records above it are still all
    // zero, so the walks over the table stop here.
    int touchedSlots = 0;
    bool dumpWhenExhausted = true;
    int (*freeGroupById)(uint32_t id);  // tvg_free or freeInstanceGroup
};

// The manager of both instances: blocks recorded per group id, block address -> size.
class hash_memory : public memory {
public:
    using memory::memory;
    ~hash_memory() override;

    void* allocate(uint32_t id, size_t size) override;
    void* reallocate(uint32_t id, void* block, size_t size) override;
    int release(uint32_t id, void* block) override;
    int free(uint32_t id) override;

private:
    std::unordered_map<uint32_t, std::unordered_map<void*, size_t>> blocks_;
};

}  // namespace tvg

tvg::memory& tvlcMem();  // STANDARD
tvg::memory& tvloMem();  // INSTANCE
int tvlcFreeMem(uint32_t missing);
int tvloFreeMem(uint32_t missing);

// The file handle layer registers the closing of a group's handle chain here; until then freeing
// a group closes nothing.
void set_tvf_free_hook(tvf_free_fn hook);

// Advances whenever memory that a kept address may point into goes: a group freed or no longer
// kept here, an instance buffer freed, deleted or resized (cbu.h). A holder of such an address
// compares it with the value it saw.
extern uint32_t Storage_epoch;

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
// The same for a group that may have gone: 1 when it was live, 0 (nothing recorded) when not.
int tvg_unkeep_if_live(uint32_t group);
// Marks the group as holding a variable class: it then moves Storage_epoch when it stops being
// kept or goes, as the general access road checks a class's group for being kept.
int tvg_mark_classes(uint32_t group);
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
