// Open-table descriptors and the slot tables. Every table Tovrel code opens (a "File" statement,
// a link, a view for a list, a table the runtime opens for itself) lives in a numbered slot 1 to
// 1023 holding its descriptor s_cdf; Abvfil names each slot's abbreviation, table name and level,
// Vfilenume its number on its table server. A descriptor belongs to the memory group recorded in
// its first field: freeing that group releases the table and empties its slot.
//
// Levels: a positive level is the program nesting level holding the table (1: a global "File"
// statement), 0 a table no level holds any more, kept as a cache for the next open, a negative
// level a table the runtime opened for itself, evicted first. Independently a group is kept while
// some program uses the table; an unkept one may be freed to make room.
#pragma once

#include <cstdint>

#include "store/grctx.h"

struct k_cst;
struct varan;

inline constexpr int MAXFILE = 1024;
inline constexpr int CDF_KEYS = 21;
inline constexpr int CDF_KEY_CONTEXTS = 33;
inline constexpr int CDF_LINKED = 13;
inline constexpr int CDF_DEPENDENTS = 8;

// Flags of a descriptor.
inline constexpr uint16_t CDF_ALWAYS_FREE = 0x10;  // freed, never cached, when released
inline constexpr uint16_t CDF_VIEW_W = 0x20;
inline constexpr uint16_t CDF_VIEW_V = 0x40;

// The extra key built from parts of another key.
struct s_extra_key {
    uint8_t from;      // index of the key it comes from, 0-based
    uint8_t keys;      // number of description keys
    int8_t shared;     // count of shared parts
    int32_t selection;  // number of the key selection
};

// One open table (or link, or cached description).
struct s_cdf {
    uint32_t group;  // owns the descriptor; 0: free
    char abbrev[9];
    int16_t record_class;  // class of the record's fields
    int16_t table_class;   // class of the table's own system variables
    int16_t base_slot;     // a table: its own slot; a link: the slot of the table it is built on
    uint16_t flags;
    int16_t link_count;  // a link: number of tables it joins
    uint16_t linked_slots[CDF_LINKED];
    uint16_t dependents[CDF_DEPENDENTS];  // a table: its links; a link: more joined slots
    uint8_t is_link;
    char name[255];  // canonical path of the description cut at the first '$'
    char canonical[255];
    char physical_name[255];
    char title[256];
    uint8_t table_type;  // a table_type_e value: 0 internal, 1 C-ISAM, 2 ORA, 3 SYS, 4 OSS, 5 DB2, 6 VAR
    int16_t server;      // channel of the table server
    int32_t record_size;
    uint64_t record_buffer;
    k_cst* keys[CDF_KEYS];
    int16_t key_expr_slot[CDF_KEYS];
    int8_t key_count;
    uint8_t current_key;
    uint8_t current_length;
    s_extra_key* extra_key;
    int16_t key_ctx2;
    int16_t selection2;
    uint16_t key_ctx;
    int16_t selection;
    int16_t sql_key_info[CDF_KEY_CONTEXTS];
    int16_t key_ctx_counts[CDF_KEY_CONTEXTS];
    grctx* key_contexts[CDF_KEY_CONTEXTS];
    k_cst* key_ctx_keys[CDF_KEY_CONTEXTS];
    uint8_t key_ctx_kept[CDF_KEY_CONTEXTS];
    uint8_t key_ctx_release[CDF_KEY_CONTEXTS];
    int16_t desc_key_count;
    uint8_t desc_option;
    k_cst* desc_keys;
    int16_t field_count;
    varan* fields;  // field_count entries, in record order
    void* var_columns;
    char16_t* sql_text;
    varan* sql_variable;
    int16_t sql_first;
    int16_t sql_last;
    grctx selection_program;
    uint32_t selection_active;
    int32_t selection_state[MAXFILE];
    int16_t selection_flag;
    char* server_text;
    uint8_t has_updtick;
    uint8_t release;
    int32_t folder_rank;
    char cache_key[255];
    char host[255];
    char folder[13];
};

// One entry of Abvfil; all zero while its slot is free.
struct s_abvfil {
    char abbrev[9];
    char name[255];
    int32_t level;
    int32_t slot;
};

extern s_abvfil Abvfil[MAXFILE];
extern int maxAbvfil;         // highest slot ever registered in Abvfil; only grows
extern uint16_t Vfilenume[MAXFILE];  // table number on its server + 1024 x the server's channel
extern int M_isam;            // highest slot that allocation and closing visit (25 at start)

// The slot check: error 20 "src/fildesc:<line>.<function>" unless the slot is 1 to 1023 and live.
int get_cdf(int slot, s_cdf** descriptor);
int set_cdf(int slot, s_cdf* descriptor);
int cl_ok(int slot);
// cl_ok, giving the live slot's descriptor too.
int cl_cdf(int slot, s_cdf** descriptor);
uint32_t gr_fil(int slot);
int fil_group(uint32_t group);
const char* abvfil(int slot);
int nomfil(int slot, char* out);
int fil_abv(const char* abbreviation);
void setMaxAbvfil(int slot);
int setfrl(int slot, int ignored, int level);
int buffic(int slot, uint64_t* buffer, int32_t* size);
int st_rcb(int slot, uint64_t buffer);
int table_is_view(const s_cdf* descriptor);
int tb_inf(int slot, int kind);
int tb_rcl(int slot);
int tb_gcl(int slot);
int rcl_tb(int cls);
int get_nkf(int slot);
int vak(int slot, int key);
int getFieldName(int slot, int field, char* out);
int numfld(const s_cdf* descriptor, const char* name);
int gt_vsk(const s_cdf* descriptor, uint32_t reference, varan* out);
int abvuni(const char* abbreviation, int level);
int gtfisl(int* next_free, int* evict);
int c_file(int slot, int mode, int level, int type);

// Keys of a live slot (tables/kcst.h). A key number outside 1 to key_count answers -21 without
// recording an error, so that callers may probe keys; a part number outside the key is error 55
// naming the key.
int nomk(int slot, int key, char* out);
int nbsk(int slot, int key);
int nbpa(int slot, int key);
int unik(int slot, int key);
int conkey(int slot, int key, k_cst* out);
// The key itself rather than a copy, for callers on a hot path: its part count with *out.
int keyref(int slot, int key, const k_cst** out);
int modsuk(int slot, int key, int part);
int lensuk(int slot, int key, int part, uint16_t* type, int* length);

// The update tick of the record: the Integer field stored under the name "~W" of the record
// class. Assignments go around the field's accessor.
int get_updtick(int slot, int32_t* value);
int set_updtick(int slot, int32_t value, int32_t* previous);
int maj_updtick(int slot);

struct res_u;

// The value of a key part into the record (st_suk) or out of it (gt_suk). A field part addresses
// the field's element in the base table's record (a Char part cut by its start and end
// positions); a computed part of st_suk must be a field reference, one of gt_suk is evaluated in
// the key's expression context. A part outside the key is error 55 naming the key; a place that
// does not lie inside the record is error 26.
int st_suk(int slot, int key, int part, res_u* value);
int gt_suk(int slot, int key, int part, res_u* value);
