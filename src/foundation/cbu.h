// Instance buffers: the values of object instances (mode 2, INSTANCE manager) and of classes of
// variables (mode 1, STANDARD manager). A buffer is a main data segment plus numbered extents,
// named by a 64-bit id: table index in the high 32 bits, check serial in the low 32 bits.
// Index 1 is a fixed 256-byte buffer that is never freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/memgroup.h"

// Flag bits of a table entry.
enum cbu_flag : uint16_t {
    CBU_USED = 1,
    CBU_SNAP1 = 2,  // this buffer is a snapshot of type 1
    CBU_SNAP2 = 4,  // this buffer is a snapshot of type 2
    CBU_READONLY = 8,
    CBU_SNAP1_ENABLED = 16,
    CBU_SNAP2_ENABLED = 32,
    CBU_DELETED = 64,
    CBU_ACC1_ENABLED = 128,
    CBU_ACC2_ENABLED = 256,
    CBU_NOEXTENT = 512,
    CBU_FROZEN = 1024,
};

// One table entry.
struct s_cbu {
    ss_sgm* sgm;     // main data; none for index 1 and free entries
    ss_sgm** ext;    // extent table, slots 1..cbu_nmx (slot 0 unused)
    uint64_t snap1;  // snapshot id of type 1, 0 for none
    uint64_t snap2;  // snapshot id of type 2
    uint32_t next;   // free list or used list of the mode
    uint32_t prev;   // used list only
    uint32_t serial;
    uint32_t group;
    int32_t refcount;
    int32_t updtick;
    uint32_t objtype;  // object type code of the instance's class
    int32_t cls;       // class number of the instance's class, 0 for none
    uint16_t cbu_nmx;  // number of extent slots
    uint16_t bitsize;  // bytes of bit area at the end of the main data
    uint16_t flags;
    uint8_t mode;
};

// Per-class memory list node filled by cbu_upd_mem.
struct s_sus {
    int cls;
    uint32_t size;
    uint32_t count;
    s_sus* next;
};

// The seven memory functions of one mode.
struct s_cbualloc {
    void* (*block_alloc)(uint32_t group, size_t size);
    void* (*block_realloc)(uint32_t group, void* block, size_t size);
    int (*block_free)(uint32_t group, void* block);
    ss_sgm* (*sgm_alloc)(uint32_t group, size_t size);
    int (*sgm_grow)(ss_sgm* segment, size_t size);
    int (*sgm_free)(ss_sgm* segment);
    int (*grp_if)(uint32_t group);
};

// Dump callback: (text buffer of 264 bytes, second text or null, name); fills the text.
using cbu_dump_fn = int (*)(char* text, const char* second, const char* name);
// Callback of cbu_grp_free_next: (buffer id, class number), called before the buffer is freed.
using cbu_grp_fn = int (*)(uint64_t id, int cls);

// Accessor stack of one buffer: 64 levels (1..64) of (accessor, type 1 or 2).
struct s_cbulevel {
    void* accessor;
    int type;
};
struct s_cbustk {
    uint64_t id;
    s_cbulevel* stack;  // 64 levels, level l at stack[l - 1]
    s_cbustk* next;
};

inline constexpr int CBU_STACK_LEVELS = 64;

extern s_cbu* Cbu;
extern uint32_t Maxcbu;
extern uint32_t Grpcbu;
extern uint32_t Cbuflb;
extern uint32_t Cbufut[3];
extern uint32_t Cbunut[3];
extern unsigned char Trash[256];
extern cbu_dump_fn Fn_dump;
extern const s_cbualloc Cbualloc[3];
extern s_cbustk* Stk;

// The entry of a valid id, else null (no error).
inline s_cbu* cbu_entry(uint64_t id) {
    const auto index = static_cast<uint32_t>(id >> 32);
    if (Cbu == nullptr || index < 1 || index > Maxcbu) return nullptr;
    s_cbu& e = Cbu[index];
    return e.serial == static_cast<uint32_t>(id) ? &e : nullptr;
}
// The table index of a valid id, else 0.
inline uint32_t cbu_if(uint64_t id) { return cbu_entry(id) ? static_cast<uint32_t>(id >> 32) : 0; }

// Table, creation and release.
int cbu_ini(int count);
int cbu_new(int mode, uint32_t group, uint32_t size, uint64_t* id, const char* name);
int cbu_free(uint64_t id);
int cbu_grp_free_next(uint32_t group, int mode, cbu_grp_fn callback, uint32_t* cursor, int* cls);
// Freeing, resizing and deleting a buffer advance Storage_epoch: its data may move or go.
int cbu_realloc(uint64_t id, uint32_t size);
int cbu_copy(uint64_t destination, uint64_t source);
int cbu_load(uint64_t id, const unsigned char* const* pieces, const uint32_t* lengths, int count);
int cbu_raz(uint64_t id);

// Sizes, pointers and ids.
int cbu_len(uint64_t id);
int cbu_rec_len(uint64_t id);
int cbu_max_ext(uint64_t id);
int cbu_get_ptr(uint64_t id, unsigned char** pointers, uint32_t* lengths);
unsigned char* cbu_bu(uint64_t id);
uint32_t cbu_grp(uint64_t id);
uint32_t cbu_get_maxi();
uint32_t cbu_get_grp();
// The class number (and object type code) stored in the buffer; outputs may be null.
int cbu_vobj(uint64_t id, int* cls, uint32_t* object_type = nullptr);
int cbu_set_obj_info(uint64_t id, int cls, uint32_t object_type, uint16_t bit_size);
std::string cbu_log(uint64_t id);

// Extents.
int cbu_extent(uint64_t id, int number, unsigned char** data, uint32_t* length);
int cbu_set_extent(uint64_t id, int* number, uint32_t size);
int cbu_app_extent(uint64_t id, uint32_t size, int* number);
int cbu_tab_extent(uint64_t id, uint32_t size, uint32_t extra, int* number);
int cbu_free_extent(uint64_t id, int number);
int cbu_free_tab_extent(uint64_t id, int number);

int cbu_upd_mem(uint32_t group, s_sus* list);
void cbu_fndump(cbu_dump_fn callback);

// Common frame of the flag operations: invalid id error 26, buffer not in use 0.
int withCbuUsed(uint64_t id, const std::function<int(s_cbu&)>& op);

// Internal steps, shared by the two source files.
int cbu_new_extent(s_cbu& entry, int* number);
int cbu_free_all_extent(s_cbu& entry);
int alloc_error(int mode, int status, const char* text);
// Code of the failure a memory function just reported (31 when it reported none).
int cbu_pending_code();

// Flags (cbu_flags.cpp).
int has_flag(s_cbu& entry, uint16_t bits);
int set_flag(s_cbu& entry, uint16_t bits);
int clear_flag(s_cbu& entry, uint16_t bits);
using cbu_flag_fn = int (*)(s_cbu& entry, uint16_t bits);

int cbu_freeze(uint64_t id);
int cbu_is_freezed(uint64_t id);
int cbu_set_readonly(uint64_t id, int on);
int cbu_is_readonly(uint64_t id);
int cbu_snapshot_operation(uint64_t id, int type, cbu_flag_fn fn);
int cbu_snap_enable(uint64_t id, int type);
int cbu_snap_disable(uint64_t id, int type);
int cbu_snap_isenable(uint64_t id, int type);
int cbu_accessor_operation(uint64_t id, int type, cbu_flag_fn fn);
int cbu_accessor_enable(uint64_t id, int type);
int cbu_accessor_disable(uint64_t id, int type);
int cbu_accessor_isenabled(uint64_t id, int type);
int cbu_issnap(uint64_t id, int type);
int cbu_snap_free(uint64_t id, int type);
int cbu_set_updtick(uint64_t id, int32_t tick);
int cbu_get_updtick(uint64_t id, int32_t* tick);

int cbu_deleted(uint64_t id);
int cbu_undeleted(uint64_t id);
int cbu_isdeleted(uint64_t id);
int cbu_set_noextent(uint64_t id, int on);
int cbu_is_noextent(uint64_t id);
int cbu_get_snapshot(const s_cbu& entry, int type, uint64_t* snapshot);
int cbu_snap_get(uint64_t id, int type, uint64_t* snapshot);
int cbu_snap_refd(uint64_t id, int increment);
int cbu_updtick_recover(uint64_t id, int type);
int cbu_snap_create(uint64_t id, int type, uint64_t* snapshot);
int cbu_snap_recover(uint64_t id, int type);

// Accessor stack.
int cbu_stack_push(uint64_t id, int type, void* accessor);
int cbu_stack_pop(uint64_t id, int level);
int cbu_stack_last(uint64_t id, void** accessor);

// 1 when an object of type may stand where expected is required (both whole type codes).
int find_inherit(uint32_t type, uint32_t expected);
// The class registry, above this layer, keeps the type code of the root object class and
// registers where it lives; 0 until then. Returns the place registered before (null for none).
const uint32_t* set_root_object_type(const uint32_t* type);
