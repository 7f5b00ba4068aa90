// Compiled programs in memory: the context record `grctx` and its growable containers of
// fixed-size cells (`s_gcl`). Cells are addressed by 1-based index; cell 0 is never written by a
// store, so index 0 can mean "none". Holders keep indexes, never cell addresses, across a store:
// a container's storage block moves when it grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// A growable container of fixed-size cells in a memory group (STANDARD manager).
struct s_gcl {
    uint32_t gc_group;       // group of the storage block
    unsigned char* gc_data;  // storage: cell i at byte offset i * gc_len
    uint32_t gc_max;         // capacity in cells, cell 0 included (0 while no block exists)
    uint32_t gc_cmx;         // cells in use: 1 to gc_cmx
    int32_t gc_len;          // cell length in bytes
    uint32_t gc_step;        // growth step in cells
    uint8_t gc_flags;        // bit 0: interning
};

inline constexpr uint8_t GCL_INTERNING = 1;

// Expression cell.
struct s_exp {
    int32_t code;
    int32_t type;
    int32_t objectId;
    int32_t header;
    int32_t tail;
    int32_t next;
};
static_assert(sizeof(s_exp) == 24);

// Instruction cell; chainend is a cache of the last cell of the chain starting here.
struct s_ins {
    int32_t code;
    int32_t flag;
    int32_t next;
    int32_t elt1;
    int32_t elt2;
    int32_t elt3;
    int32_t chainend;
};
static_assert(sizeof(s_ins) == 28);

// Label cell: name position of the label, of the member holding it, and the marked instruction.
struct s_lab {
    int32_t l_id;
    int32_t l_mid;
    int32_t l_no;
};
static_assert(sizeof(s_lab) == 12);

// Source position of an expression or instruction cell.
struct s_pos {
    int32_t t_line;
    int32_t t_char;
};

// Class cell: name positions of the class letter or abbreviation and of the class name.
struct s_cla {
    int32_t ca_class;
    int32_t ca_sclas;
};

// Class-identifier cell; the two reserved words are always zero when stored or loaded.
struct s_cid {
    int32_t ci_class;
    int32_t ci_iden;
    int64_t ci_reserved[2];
};
static_assert(sizeof(s_cid) == 24);

// A compiled program. The record lives in its own memory group with all container storage.
struct grctx {
    uint32_t gr_group;     // group of the record and of every container's storage
    int32_t gr_entry;      // entry node (first instruction, or root expression)
    char gr_kind;          // 't' treatment script, 's' class script, 'v' screen mask program
    uint8_t gr_untrusted;  // 0 trusted, up to 255
    char gr_name[255];     // canonical path of the program's file, at most 254 characters;
                           // written through set_program_name only
    uint8_t gr_name_length;  // characters in gr_name
    s_gcl gr_int;          // 32-bit constants
    s_gcl gr_dcb;          // decimal constants
    s_gcl gr_stu;          // string constants as UTF-16 units, zero-terminated, back to back
    s_gcl gr_ide;          // names, zero-terminated, back to back
    s_gcl gr_cla;          // class cells
    s_gcl gr_cid;          // class-identifier cells
    s_gcl gr_la;           // label cells
    s_gcl gr_exp;          // expression cells
    s_gcl gr_est;          // source position of each expression cell
    s_gcl gr_ins;          // instruction cells
    s_gcl gr_ist;          // source position of each instruction cell; cell 0 the base line
    s_gcl gr_dsc;          // source descriptor bytes (set up by the compiler, not by inigcl)
    s_gcl gr_i64;          // 64-bit constants
    unsigned char gr_md5[16];
    s_gcl gr_com;  // comment texts as UTF-16 units
    s_gcl gr_idx;  // name index: gr_ide with every terminating zero replaced by '@'
    int32_t gr_use;  // holders of the program (not stored in images)
};

struct s_chf;

// Sets the container up empty in `group`; `interning` makes a store of an equal run return the
// stored run's index.
void ini_cl(s_gcl* c, uint32_t group, int32_t cell_length, uint32_t step, bool interning);
// Appends n cells from `cells`; the 1-based index of the first (or of an equal stored run in an
// interning container), or minus the memory error when the storage cannot grow (the container
// is then unchanged).
int st_cel(s_gcl* c, const void* cells, int n);
// The 1-based index of the first cell equal to `cell`, 0 when none.
int gcl_member(const s_gcl* c, const void* cell);
// Sets up every container of the program but gr_dsc empty in the program's group (gr_group must
// be set first), with the cell length and growth step of its kind.
void inigcl(grctx* ctx);

// --- Containers ------------------------------------------------------------------------------

// Makes sure n more cells fit (the growth rule of st_cel); stores nothing. 0 or minus the error.
int gc_ext(s_gcl* c, int n);
// Counts one more cell at the end, for the caller to fill in place (its bytes are those the
// storage last held there); the new cell's 1-based index, or minus the memory error when the
// storage cannot grow (the container is then unchanged).
int gcl_push(s_gcl* c);
// Address of cell i, null when i lies outside 0 to gc_cmx (or there is no storage).
unsigned char* gcl_get_element_at(const s_gcl* c, int i);
// Copies cell i to `out` when given, moves the cells after it down one place and counts one
// cell less. 0, or error 26 for an index outside 1 to gc_cmx.
int gcl_remove_element_at(s_gcl* c, int i, void* out);
int gcl_container_length(const s_gcl* c);
// Frees the container's whole group when it is live and clears the container; a container whose
// group is not live is left as it is (0). A failed free is internal error 26.
int reset_container(s_gcl* c);
// Releases the container's storage from `group` when it has storage, a group and a capacity.
int grm_memfree_cells(uint32_t group, s_gcl* c);

// --- Program lifecycle -----------------------------------------------------------------------

// A program record, zero-filled, in `group`, named after the designation's canonical path (empty
// without one), its containers set up empty. 0, or minus the error with *out null.
int Grammar_new(grctx** out, const s_chf* chf, uint32_t group);
// Prepares a record for compilation: cleared, in `group` (a new "Init Analyseur Syntaxique"
// group when 0), containers set up, the preset names, name index and classes stored.
int init_pt_exp(grctx* ctx, uint32_t group);
// Stores the preset one-letter names, their index and the ten predefined classes.
int gravin(grctx* ctx);
// Rewinds a program for a new compilation in the same storage.
void ringct(grctx* ctx);
// Release the storage of the compiled containers (calclb) or of every container (gramlb, which
// then clears the record); 0 or the first failure.
int calclb(grctx* ctx);
int gramlb(grctx* ctx);
// Frees the program's group, record and storage with it.
int Grammar_free(grctx* ctx);
int Grammar_keep(grctx* ctx);
int Grammar_ikeep(grctx* ctx);
int Grammar_lock(grctx* ctx);
// Use count: prusse adds a holder, Grctx_release removes one; at zero, a program of `kind` whose
// group is still live is no longer kept and *counter (when given) drops by one.
inline void prusse(grctx* ctx) { ++ctx->gr_use; }
// Names the program, cut at 254 characters, and keeps the length with it: each Gosub and Call
// into it reads the length instead of measuring the name.
inline void set_program_name(grctx* ctx, const char* name) {
    const size_t length = strnlen(name, sizeof ctx->gr_name - 1);
    std::memcpy(ctx->gr_name, name, length);
    ctx->gr_name[length] = '\0';
    ctx->gr_name_length = static_cast<uint8_t>(length);
}
void Grctx_release(int* counter, grctx* ctx, char kind);

// --- Unchecked accessors (0 <= n <= gc_cmx) ---------------------------------------------------

inline s_exp* gt_exp(const grctx* ctx, int n) {
    return reinterpret_cast<s_exp*>(ctx->gr_exp.gc_data) + n;
}
inline s_ins* gt_ins(const grctx* ctx, int n) {
    return reinterpret_cast<s_ins*>(ctx->gr_ins.gc_data) + n;
}
inline s_cid* gt_cid(const grctx* ctx, int n) {
    return reinterpret_cast<s_cid*>(ctx->gr_cid.gc_data) + n;
}
inline s_cla* gt_cla(const grctx* ctx, int n) {
    return reinterpret_cast<s_cla*>(ctx->gr_cla.gc_data) + n;
}
inline int32_t gt_int(const grctx* ctx, int n) {
    return reinterpret_cast<const int32_t*>(ctx->gr_int.gc_data)[n];
}
inline s_pos* gt_ist(const grctx* ctx, int n) {
    return reinterpret_cast<s_pos*>(ctx->gr_ist.gc_data) + n;
}
inline const char* gt_cide(const grctx* ctx, int n) {
    return reinterpret_cast<const char*>(ctx->gr_ide.gc_data) + n;
}
// Line (relative to the base line of position cell 0) and column of an instruction; both 0 for
// a null program, instruction 0 or one above the count of gr_ist.
void posnod(const grctx* ctx, int instruction, int* line, int* column);
