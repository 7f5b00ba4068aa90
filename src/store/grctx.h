// Compiled programs in memory: the context record `grctx` and its growable containers of
// fixed-size cells (`s_gcl`). Cells are addressed by 1-based index; cell 0 is never written by a
// store, so index 0 can mean "none". Holders keep indexes, never cell addresses, across a store:
// a container's storage block moves when it grows.
#pragma once

#include <cstdint>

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
    char gr_name[255];     // canonical path of the program's file, at most 254 characters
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
};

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
